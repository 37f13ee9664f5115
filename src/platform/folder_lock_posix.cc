#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/os_error.h"
#include "platform/folder_lock.h"

namespace velmora::platform {

namespace {

// The held folder's descriptor; never closed, so the lock lasts as long as
// the process.
int HELD = -1;

}  // namespace

Result<bool> hold_folder_lock(const std::filesystem::path& folder) {
  if (HELD >= 0) return true;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return false;
    return fail(os_error_text(error));
  }
  HELD = fd;
  return true;
}

}  // namespace velmora::platform
