// What the copies take from Linux: a reflink (FICLONE), the in-kernel copy
// of copy_file_range and the exclusive rename of renameat2.

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/os_error.h"
#include "platform/file_copy_system.h"

namespace velmora::platform::file_copy_system {

bool clone_file(int from, int to) { return ::ioctl(to, FICLONE, from) == 0; }

Result<off_t> copy_in_kernel(int from, int to, off_t offset, off_t end) {
  loff_t in = offset, out = offset;
  while (end < 0 || in < end) {
    const std::size_t want =
        end < 0 ? std::size_t{1} << 30 : static_cast<std::size_t>(std::min<off_t>(off_t{1} << 30, end - in));
    const ssize_t n = ::copy_file_range(from, &in, to, &out, want, 0);
    if (n > 0) continue;
    // The end of the file, or a file system that answers 0 at once instead
    // of refusing: the rest goes by reading, which tells them apart.
    if (n == 0) return in;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF ||
        errno == EPERM) {
      return in;
    }
    return fail(last_os_error());
  }
  return in;
}

Result<std::optional<bool>> rename_exclusive(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return std::optional(true);
  if (errno == EEXIST) return std::optional(false);
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return std::optional<bool>();
  return fail(last_os_error());
}

}  // namespace velmora::platform::file_copy_system
