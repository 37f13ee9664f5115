// Copies that keep a sparse file's holes, refuse to fill the disk and land
// by rename, on every POSIX system; the system's own faster ways in
// file_copy_system.h.

#include "platform/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "base/os_error.h"
#include "base/text.h"
#include "platform/file_copy_system.h"
#include "platform/files.h"
#include "platform/process.h"

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> STAGE_COUNTER{0};

// Hidden, and unique to this process and call, so overlapping copies into
// one folder never share a temporary file.
fs::path temporary_in(const fs::path& folder) {
  const std::string name = staged_copy_name(::getpid(), STAGE_COUNTER.fetch_add(1) + 1);
  return folder.empty() ? fs::path(name) : folder / name;
}

// Plain read and write of [offset, end), for what the kernel does not copy;
// end -1: to the end of the file.
Status copy_by_reading(int from, int to, off_t offset, off_t end) {
  char buffer[1 << 16];
  while (end < 0 || offset < end) {
    const std::size_t want =
        end < 0 ? sizeof buffer : static_cast<std::size_t>(std::min<off_t>(sizeof buffer, end - offset));
    const ssize_t got = ::pread(from, buffer, want, offset);
    if (got == 0) return ok_status();
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (::lseek(to, offset, SEEK_SET) < 0) return fail(last_os_error());
    if (auto written = write_all(to, std::string_view(buffer, static_cast<std::size_t>(got))); !written) {
      return written;
    }
    offset += got;
  }
  return ok_status();
}

// [offset, end) of from to the same place in to; end -1: to the end of the
// file. In the kernel as far as the system does it, the rest by reading.
Status copy_range(int from, int to, off_t offset, off_t end) {
  auto reached = file_copy_system::copy_in_kernel(from, to, offset, end);
  if (!reached) return fail(reached.error());
  return copy_by_reading(from, to, *reached, end);
}

// A stretch of data, [start, end); end -1: to the end of the file.
struct Stretch {
  off_t start = 0, end = 0;
};

// The file's stretches of data, in order: holes are left out. Where the
// file system keeps no map of holes, the whole file is one stretch.
Result<std::vector<Stretch>> data_map(int fd) {
  std::vector<Stretch> map;
  off_t offset = 0;
  for (;;) {
    const off_t start = ::lseek(fd, offset, SEEK_DATA);
    if (start < 0) {
      if (errno == ENXIO) return map;
      if ((errno == EINVAL || errno == ESPIPE) && offset == 0) return std::vector<Stretch>{Stretch{0, -1}};
      return fail(last_os_error());
    }
    const off_t end = ::lseek(fd, start, SEEK_HOLE);
    if (end < 0) return fail(last_os_error());
    map.push_back(Stretch{start, end});
    offset = end;
  }
}

// "1.2 GB" and the like, in decimal units as file managers show them.
std::string amount(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
    value /= 1000;
    ++unit;
  }
  return fixed_decimal(value, 1) + " " + kUnits[unit];
}

// The data only: a hole in the source stays a hole in the copy, so a
// sparse file costs what it holds, not its length. A copy that would not
// leave kCopyHeadroom free is refused before a byte is written. A reflink
// costs no space and goes first.
Status copy_bytes(int from, int to, off_t size, const fs::path& folder, const FreeBytes& free_space) {
  if (file_copy_system::clone_file(from, to)) return ok_status();
  auto map = data_map(from);
  if (!map) return fail(map.error());
  std::uint64_t needed = 0;
  for (const Stretch& stretch : *map) {
    needed +=
        static_cast<std::uint64_t>((stretch.end < 0 ? std::max(size, stretch.start) : stretch.end) - stretch.start);
  }
  if (needed > 0) {
    auto room = free_space(folder);
    if (!room) return fail(room.error());
    // The headroom counts as part of what the copy needs, so the text never
    // shows a need below the free space.
    if (needed > UINT64_MAX - kCopyHeadroom || needed + kCopyHeadroom > *room) {
      return fail(std::string(kNoRoomForCopy) + " (the copy needs " + amount(needed + kCopyHeadroom) + ", " +
                  amount(*room) + " is free)");
    }
  }
  for (const Stretch& stretch : *map) {
    if (Status copied = copy_range(from, to, stretch.start, stretch.end); !copied) return copied;
  }
  // A file that ends in a hole keeps its length.
  struct stat source {};
  struct stat copy {};
  if (::fstat(from, &source) != 0 || ::fstat(to, &copy) != 0) return fail(last_os_error());
  if (copy.st_size < source.st_size && ::ftruncate(to, source.st_size) != 0) return fail(last_os_error());
  return ok_status();
}

}  // namespace

StagedCopy::~StagedCopy() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

Status StagedCopy::replace(const fs::path& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0) return fail(last_os_error());
  path_.clear();
  return ok_status();
}

Result<bool> StagedCopy::publish_new(const fs::path& target) {
  auto renamed = file_copy_system::rename_exclusive(path_, target);
  if (!renamed) return fail(renamed.error());
  if (*renamed) {
    if (**renamed) path_.clear();
    return **renamed;
  }
  // No exclusive rename here: a hard link is just as exclusive.
  if (::link(path_.c_str(), target.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return fail(last_os_error());
  }
  ::unlink(path_.c_str());
  path_.clear();
  return true;
}

Result<std::uint64_t> free_bytes(const fs::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &info) != 0) return fail(last_os_error());
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

Result<StagedCopy> stage_copy(const fs::path& source, const fs::path& folder, Durability durability,
                              const fs::path& mode_from, const FreeBytes& free_space) {
  // What a killed copy left here would otherwise stay for good, as large as
  // the set it copied.
  remove_stale_copies(folder);
  // Non-blocking, so a FIFO in place of the set cannot hang the copy.
  Fd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!from) return fail(last_os_error());
  struct stat info {};
  if (::fstat(from.get(), &info) != 0) return fail(last_os_error());
  if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(os_error_text(EINVAL));
  mode_t mode = info.st_mode & 07777;
  struct stat existing {};
  if (!mode_from.empty() && ::stat(mode_from.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

  const fs::path temporary = temporary_in(folder);
  Fd to(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!to) return fail(last_os_error());
  StagedCopy staged(temporary);
  if (auto copied = copy_bytes(from.get(), to.get(), info.st_size, folder, free_space); !copied) {
    return fail(copied.error());
  }
  if (durability == Durability::synced && ::fsync(to.get()) != 0) return fail(last_os_error());
  if (::close(to.release()) != 0) return fail(last_os_error());
  return staged;
}

Status copy_file_over(const fs::path& source, const fs::path& target, Durability durability,
                      const FreeBytes& free_space) {
  auto staged = stage_copy(source, target.parent_path(), durability, target, free_space);
  if (!staged) return fail(staged.error());
  return staged->replace(target);
}

}  // namespace velmora::platform
