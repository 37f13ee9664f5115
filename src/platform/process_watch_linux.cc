// A child's end seen through a pidfd: it turns readable when the process
// ends, holds no claim on the exit status (the Child still collects it), and
// names that one process for its whole life, so a pid used again later is
// never mistaken for it.

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"
#include "platform/process.h"

namespace velmora::platform {

Result<ExitWatch> watch_exit(const Child& child) {
  if (child.reaped() || child.pid() <= 0) return fail(os_error_text(ESRCH));
  // A pidfd is close-on-exec from the start. Called through syscall():
  // glibc's <sys/pidfd.h> declares pidfd_open without C linkage for C++.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0));
  if (fd < 0) return fail(last_os_error());
  ExitWatch watch;
  watch.fd_ = Fd(fd);
  return watch;
}

void ExitWatch::wait() const {
  if (!fd_) return;
  pollfd ready = {fd_.get(), POLLIN, 0};
  // A passing shortage is tried again, so the end is never seen early; any
  // other error means there is nothing to wait for.
  while (::poll(&ready, 1, -1) < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOMEM)) {
  }
}

bool ExitWatch::ended() const {
  if (!fd_) return true;
  pollfd ready = {fd_.get(), POLLIN, 0};
  int answer;
  do {
    answer = ::poll(&ready, 1, 0);
  } while (answer < 0 && errno == EINTR);
  return answer != 0;
}

}  // namespace velmora::platform
