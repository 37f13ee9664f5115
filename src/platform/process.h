#pragma once
// The one way the program starts child processes. The program is
// multi-threaded, so children are started with posix_spawn (nothing runs
// between fork and exec), every descriptor of the program is close-on-exec,
// the child gets SIGPIPE back at its default with an empty signal mask, and
// its environment is a list of its own (the program never calls setenv).

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmora::platform {

// A child's environment: a copied list of "NAME=value" entries.
class Environment {
 public:
  // A snapshot of this process's environment, taken now.
  static Environment current();
  static Environment empty() { return Environment(); }

  // Replaces an existing entry of that name or appends one.
  void set(const std::string& name, const std::string& value);
  void remove(const std::string& name);
  std::optional<std::string> get(const std::string& name) const;

  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

// Where one standard stream of a child goes.
struct Stream {
  enum class Kind { null, pipe, inherit, append_file };
  Kind kind = Kind::null;
  std::filesystem::path file;  // append_file only

  static Stream to_null() { return {Kind::null, {}}; }
  static Stream to_pipe() { return {Kind::pipe, {}}; }
  static Stream inherit() { return {Kind::inherit, {}}; }
  // Opened for appending, created with 0666 before the umask when missing.
  static Stream append_to(std::filesystem::path path) { return {Kind::append_file, std::move(path)}; }
};

enum class Group {
  inherit,  // the child stays in the program's process group
  own,      // the child leads a new group whose id is its pid
};

struct Command {
  // A path, or a bare name (no '/') looked up in this process's PATH.
  std::string program;
  // The arguments after argv[0]; argv[0] is `program`.
  std::vector<std::string> arguments;
  Environment environment = Environment::current();
  // Empty: the program's own working folder.
  std::optional<std::filesystem::path> working_dir;
  Group group = Group::inherit;
  Stream in = Stream::to_null();
  Stream out = Stream::to_null();
  Stream err = Stream::to_null();
};

struct ExitStatus {
  bool exited = false;  // ended normally (exit or return from main)
  int code = -1;        // its exit code when exited
  int signal = 0;       // the signal that ended it otherwise (0: unknown)
  bool success() const { return exited && code == 0; }
};

struct Completion {
  ExitStatus status;
  std::string out;  // all of standard output, when piped
  std::string err;  // all of standard error, when piped
};

// Starts the command and waits for its end, reading standard output and
// standard error together while it waits (so a chatty child never blocks on
// a full pipe). A piped standard input receives `input`, then end of file.
// Fails only when the child cannot be started (or waited for): the OS text.
Result<Completion> run_to_completion(const Command& command, std::string_view input = {});

// An owned file descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

// Writes all bytes (retrying short writes and EINTR); the OS text on failure,
// for instance "Broken pipe" once the reader has ended.
Status write_all(int fd, std::string_view bytes);

// Reads what is there, up to size bytes (retrying EINTR); 0 only at the end.
// The OS text on failure.
Result<std::size_t> read_some(int fd, char* into, std::size_t size);

// Reads like read_some until the descriptor `until` turns readable (an
// ExitWatch's: the writer is gone); from then on only what is waiting at once,
// answering 0 as soon as nothing is. until_reached turns true with it. A
// grandchild that holds the pipe then keeps no reader waiting. The OS text on
// failure.
Result<std::size_t> read_some_until(int fd, char* into, std::size_t size, int until, bool& until_reached);

// Makes writes to fd answer at once instead of waiting for room. The OS text
// on failure.
Status set_non_blocking(int fd);

// Writes what fits now to a non-blocking descriptor: the bytes taken, 0 when
// it is full. The OS text on failure ("Broken pipe" once the reader ended).
Result<std::size_t> write_now(int fd, std::string_view bytes);

// Writes all bytes to a non-blocking descriptor, waiting for room, until the
// descriptor `until` turns readable (an ExitWatch's: the reader is gone),
// which gives up with "Broken pipe". The OS text on failure.
Status write_all_until(int fd, std::string_view bytes, int until);

// The descriptor of this process's standard error, for write_all.
inline constexpr int kStandardError = 2;

// A started child. Not locked: its owner keeps it behind a lock of its own.
// Dropping a Child closes the pipe ends it still holds; it neither signals
// nor waits for the process.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool own_group() const { return own_group_; }

  // The program's ends of the piped streams (empty when not piped). Move
  // them out to hand them to reader threads.
  Fd in, out, err;

  // Asks without waiting whether the child still runs. An end is collected
  // and remembered; an error of the question counts as ended (and a child
  // that is not ours any more is remembered as gone).
  bool running();
  // True once the end was collected (or the child is known to be gone).
  bool reaped() const { return reaped_; }
  // The collected end, when it was collected by running() or wait().
  const std::optional<ExitStatus>& exit_status() const { return status_; }

  // Waits for the end unless it was already collected.
  ExitStatus wait();

  // SIGKILL to the child's own group (when it has one) and to the child,
  // by kill()/killpg() and only while the end was not collected, then
  // waits for it. Never fails.
  void kill();

 private:
  friend Result<Child> spawn(const Command& command);

  pid_t pid_ = -1;
  bool own_group_ = false;
  bool reaped_ = false;
  std::optional<ExitStatus> status_;
};

// Sees a child's end without collecting it: its pid stays the child's own
// (and its group id in use) until Child::running or wait collects the end, so
// whoever holds the Child may still signal the group once the watch fired.
// A grandchild holding the child's pipes does not delay it. On Linux a pidfd
// (process_watch_linux.cc); a port gives the same descriptor semantics.
class ExitWatch {
 public:
  ExitWatch() = default;
  // Readable (for poll) once the process ended; -1 for an empty watch.
  int descriptor() const { return fd_.get(); }
  // Blocks until the process ended. Any thread.
  void wait() const;
  // Whether the process has ended, without waiting. Any thread.
  bool ended() const;

 private:
  friend Result<ExitWatch> watch_exit(const Child& child);
  Fd fd_;
};

// A watch on a child whose end was not collected yet: made under the lock
// its owner keeps it behind, before anyone can reap it. The OS text on
// failure.
Result<ExitWatch> watch_exit(const Child& child);

// Starts the command; the OS error text when it cannot be started (a missing
// program gives "No such file or directory", never exit status 127).
Result<Child> spawn(const Command& command);

// Whether a process of that id exists, of this user or another: kill() with
// signal 0, which sends nothing. Only for a pid that is no child of ours
// (a child's end is asked with Child::running).
bool process_runs(pid_t pid);

}  // namespace velmora::platform
