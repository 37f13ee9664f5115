#pragma once
// The running program itself: its user, name and executable, its
// environment, SIGPIPE, a thread with a stack of a chosen size, and the two
// ways out that skip every exit handler: ending at once (_exit) and replacing
// the program by exec (every descriptor of the program is close-on-exec, so
// the new program inherits none but the standard streams).
// program_posix.cc holds what every POSIX system has; program_linux.cc how
// Linux names the running executable (/proc/self/exe).

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace velmora::platform {

// The real user id of this process. Any thread.
uid_t own_user_id();

// The value of the environment variable name, nothing when it is unset (set
// but empty gives an empty text). Read only: the program never changes its
// own environment. Any thread.
std::optional<std::string> environment_variable(const char* name);

// The running executable's path; empty when it cannot be read. Any thread.
std::filesystem::path executable_path();

// The file name of the running executable as it was started (read from
// /proc/self/exe, without the kernel's " (deleted)" once it was replaced);
// empty when it cannot be read. Any thread.
std::string running_program_name();

// Writing to a pipe or socket whose reader has ended fails with a text
// instead of ending the program, for the life of the process. Once, first
// thing, before any child or thread exists: children get SIGPIPE back (see
// process.h).
void ignore_broken_pipes();

// Runs job on a new thread whose stack holds stack_bytes and waits for its
// end. The OS text when the thread cannot be started (job did not run then).
// An exception leaving job ends the program, as on any thread.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& job);

// Ends the process now with status, running no exit handler and flushing no
// stream. Any thread.
[[noreturn]] void end_now(int status);

// Replaces this process by program with the one argument first_argument
// (argv[0]), in the same process id and environment. Returns only when exec
// failed: the OS text. Main thread, after the run loop ended.
Error exec_program(const std::filesystem::path& program, const std::string& first_argument);

// The same for the executable this process runs (/proc/self/exe, which still
// names the old file after a self-update swapped its folder away).
Error exec_self(const std::string& first_argument);

}  // namespace velmora::platform
