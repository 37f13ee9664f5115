#pragma once
// What the POSIX seams (the _posix files) take from the system they run on:
// the few calls POSIX leaves to each system, or that a system does without a
// race. Each system writes these once, in the file of its end
// (posix_system_linux.cc; a macOS port writes posix_system_mac.cc with the
// same declarations). Any thread.

#include <spawn.h>
#include <sys/stat.h>

#include <ctime>

namespace velmora::platform::posix_system {

// A pipe whose two ends are close-on-exec from the moment they exist, so a
// child another thread starts meanwhile never inherits them. 0 or the errno.
int open_pipe(int ends[2]);

// A TCP socket of that address family, close-on-exec from the moment it
// exists, whose sends never raise SIGPIPE. The descriptor, or -1 with errno.
int open_stream_socket(int family);

// The flags every send() on such a socket carries (on Linux MSG_NOSIGNAL;
// where the socket itself says it, 0).
int send_flags();

// Makes the spawn leave the child no descriptor above standard error but
// those its file actions place, also one a library opened without
// close-on-exec. May add to the flags passed to posix_spawnattr_setflags.
void close_other_descriptors(posix_spawn_file_actions_t& actions, short& flags);

// A file's last modification and last status change, to the nanosecond the
// file system keeps.
timespec modified_time(const struct stat& info);
timespec changed_time(const struct stat& info);

// The wall clock as fine as the file system's own stamps, so a file changed
// after this reading never shows an earlier time than it.
timespec file_clock_now();

}  // namespace velmora::platform::posix_system
