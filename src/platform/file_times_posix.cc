/*
 * Reads a file's modification time through stat, turning every failure alike into no value and
 * widening both fields to 64 bits.
 */
#include <sys/stat.h>

#include "platform/file_times.h"

namespace velmora::platform {

std::optional<FileTime> modification_time(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileTime{static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

}  // namespace velmora::platform
