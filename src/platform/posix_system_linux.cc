// What the POSIX seams take from Linux: pipe2 and SOCK_CLOEXEC for
// descriptors close-on-exec from the start, MSG_NOSIGNAL, glibc's closefrom
// for a spawn, the stat's nanosecond times and the coarse clock the kernel
// stamps files with.

#include "platform/posix_system.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::platform::posix_system {

int open_pipe(int ends[2]) { return ::pipe2(ends, O_CLOEXEC) == 0 ? 0 : errno; }

int open_stream_socket(int family) { return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int send_flags() { return MSG_NOSIGNAL; }

void close_other_descriptors(posix_spawn_file_actions_t& actions, short&) {
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
}

timespec modified_time(const struct stat& info) { return info.st_mtim; }

timespec changed_time(const struct stat& info) { return info.st_ctim; }

timespec file_clock_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

}  // namespace velmora::platform::posix_system
