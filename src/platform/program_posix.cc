/*
 * Thin wrappers over POSIX process calls: user id, environment, signals, exit, exec and a thread
 * with a chosen stack size. Calls that can fail hand back an Error or Status instead of throwing.
 */
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "base/os_error.h"
#include "platform/program.h"

namespace velmora::platform {

namespace {

void* run_job(void* job) {
  (*static_cast<const std::function<void()>*>(job))();
  return nullptr;
}

// The text given becomes argv[0], and no further arguments follow.
Error exec_with(const char* program, const std::string& first_argument) {
  std::string argument = first_argument;
  char* arguments[] = {argument.data(), nullptr};
  ::execv(program, arguments);
  // execv returns only when it failed, so no check is needed before this.
  return fail(last_os_error());
}

}  // namespace

uid_t own_user_id() { return ::getuid(); }

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& job) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  // The thread borrows the caller's job by pointer, which holds because the join below outlasts
  // it.
  const int started = pthread_create(&thread, &attributes, run_job, const_cast<std::function<void()>*>(&job));
  pthread_attr_destroy(&attributes);
  // pthread_create returns its error number and leaves errno alone.
  if (started != 0) return fail(os_error_text(started));
  pthread_join(thread, nullptr);
  return ok_status();
}

void end_now(int status) { ::_exit(status); }

Error exec_program(const std::filesystem::path& program, const std::string& first_argument) {
  return exec_with(program.c_str(), first_argument);
}

}  // namespace velmora::platform
