#pragma once
// Unpacking an update package: a gzip-compressed tar archive holding exactly
// one top-level folder, whose contents become the new installation. Every
// member is checked before anything is written: no absolute names, no "..",
// no links that leave the folder, no hard links, devices or pipes, nothing
// written through a link. Blocking; any thread.

#include <filesystem>
#include <string_view>

#include "shell/result.h"

namespace velmora {

// Unpacks the archive's top-level folder into `target`, an existing empty
// folder, so that target holds the folder's contents. Fails with
// "The update package is not a valid .tar.gz archive.",
// "The update package must hold exactly one top-level folder.",
// "The update package holds an unsafe member: <name>",
// "The update package is too large to unpack." or
// "Could not unpack the update: <the system's text>". On failure target may
// hold part of the contents; the caller removes it.
Status unpack_package(std::string_view gzip_bytes, const std::filesystem::path& target);

}  // namespace velmora
