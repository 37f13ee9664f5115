#include "platform/file_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "base/os_error.h"
#include "platform/process.h"

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> STAGE_COUNTER{0};

// Hidden, and unique to this process and call, so overlapping copies into
// one folder never share a temporary file.
fs::path temporary_in(const fs::path& folder) {
  const std::string name =
      ".velmora-copy-" + std::to_string(::getpid()) + "-" + std::to_string(STAGE_COUNTER.fetch_add(1) + 1) + ".part";
  return folder.empty() ? fs::path(name) : folder / name;
}

// Plain read and write, for file systems without copy_file_range.
Status copy_by_reading(int from, int to, off_t offset) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::pread(from, buffer, sizeof buffer, offset);
    if (got == 0) return ok_status();
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (auto written = write_all(to, std::string_view(buffer, static_cast<std::size_t>(got))); !written) {
      return written;
    }
    offset += got;
  }
}

Status copy_bytes(int from, int to, off_t expected_size) {
  if (::ioctl(to, FICLONE, from) == 0) return ok_status();
  off_t copied = 0;
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n > 0) {
      copied += n;
      continue;
    }
    if (n == 0) {
      // Some file systems answer 0 at once instead of refusing.
      if (copied == 0 && expected_size > 0) break;
      return ok_status();
    }
    if (errno == EINTR) continue;
    if (copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF ||
                        errno == EPERM)) {
      break;
    }
    return fail(last_os_error());
  }
  if (::ftruncate(to, 0) != 0 || ::lseek(to, 0, SEEK_SET) < 0) return fail(last_os_error());
  return copy_by_reading(from, to, 0);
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
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    path_.clear();
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(last_os_error());
  // No exclusive rename here: a hard link is just as exclusive.
  if (::link(path_.c_str(), target.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return fail(last_os_error());
  }
  ::unlink(path_.c_str());
  path_.clear();
  return true;
}

Result<StagedCopy> stage_copy(const fs::path& source, const fs::path& folder, Durability durability,
                              const fs::path& mode_from) {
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
  if (auto copied = copy_bytes(from.get(), to.get(), info.st_size); !copied) return fail(copied.error());
  if (durability == Durability::synced && ::fsync(to.get()) != 0) return fail(last_os_error());
  if (::close(to.release()) != 0) return fail(last_os_error());
  return staged;
}

Status copy_file_over(const fs::path& source, const fs::path& target, Durability durability) {
  auto staged = stage_copy(source, target.parent_path(), durability, target);
  if (!staged) return fail(staged.error());
  return staged->replace(target);
}

}  // namespace velmora::platform
