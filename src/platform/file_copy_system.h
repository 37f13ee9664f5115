#pragma once
// What the copies of file_copy_posix.cc take from each system: its faster
// ways, each allowed to decline so the plain POSIX way goes on. Written in
// the file of the system's end (file_copy_linux.cc; a macOS port writes
// file_copy_mac.cc with clonefile and renamex_np). Any thread.

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "base/result.h"

namespace velmora::platform::file_copy_system {

// Makes the empty file `to` share the blocks of `from` (a reflink); false
// where the file system cannot, with nothing written.
bool clone_file(int from, int to);

// Copies [offset, end) of from to the same place in to in the kernel (end
// -1: to the end of the file) as far as the file systems take it, and
// answers where that stopped: the rest is copied by reading. Fails with the
// system's text on a fault that reading would meet as well.
Result<off_t> copy_in_kernel(int from, int to, off_t offset, off_t end);

// Renames from to `to` only if nothing is there: true when renamed, false
// when `to` exists, nothing when the file system has no such rename. Fails
// with the system's text.
Result<std::optional<bool>> rename_exclusive(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace velmora::platform::file_copy_system
