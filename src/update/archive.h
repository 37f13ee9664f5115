#pragma once
// Unpacking an update package: the policy over the gzip stream
// (gzip_stream.h) and the tar headers (tar_reader.h). The package is a
// gzip-compressed tar archive (one gzip member or several in a row) holding
// exactly one top-level folder, whose contents become the new installation.
// The archive is read member by member and each member is checked before
// it is written: no absolute names, no "..", no links that leave the
// folder, no hard links, devices, pipes or sparse files, nothing written
// through a link, nothing deeper than 64 folders or named longer than 4,096
// bytes. Memory stays small whatever the archive's size. Blocking; any
// thread.

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "update/gzip_stream.h"

namespace velmora {

// Unpacks the archive's top-level folder into `target`, an existing empty
// folder, so that target holds the folder's contents. Fails with
// "The update package is not a valid .tar.gz archive.",
// "The update package must hold exactly one top-level folder.",
// "The update package holds an unsafe member: <name>",
// "The update package holds a member nested too deeply (more than 64
// folders or 4,096 bytes): <name>",
// "The update package holds a sparse file, which is not supported.",
// "The update package is too large to unpack.",
// "Could not unpack the update: <the system's text>" or the source's own
// text; <name> is quoted as valid UTF-8 with control bytes and backslashes
// as "\xNN", cut with "…" after 200 characters. Nothing is written outside
// target; on failure target may hold part of the contents, and the caller
// throws it away whole.
Status unpack_package(const ArchiveSource& source, const std::filesystem::path& target);

// The same for an archive held in memory.
Status unpack_package(std::string_view gzip_bytes, const std::filesystem::path& target);

}  // namespace velmora
