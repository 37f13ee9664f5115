#pragma once
// When files last changed, to the nanosecond the file system keeps. Any
// thread.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velmora::platform {

struct FileTime {
  std::int64_t seconds = 0;      // since the epoch
  std::int64_t nanoseconds = 0;  // within that second
};

// The modification time of path (a link followed); nothing when it cannot
// be read (missing, no permission).
std::optional<FileTime> modification_time(const std::filesystem::path& path);

}  // namespace velmora::platform
