/*
 * Starts child processes, moves bytes through their pipes and collects their ends. spawn turns a
 * Command into file actions and attributes for posix_spawn and returns a Child holding the
 * program's pipe ends; run_to_completion builds on it with one poll loop over those pipes,
 * followed by a wait. In Child, running, wait and kill share pid_ and reaped_: once the end is
 * collected the kernel may give the pid to another process, so each checks reaped_ before using
 * it. Failed system calls are mostly turned into the system's error text, and calls a signal
 * interrupted are repeated.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/os_error.h"
#include "platform/posix_system.h"
#include "platform/process.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace velmora::platform {

namespace {

// Unpacks the packed value waitpid fills in. On Linux exit(3) arrives as 0x0300 and gives code 3,
// while a SIGKILL arrives as 9 and gives signal 9 with exited left false.
ExitStatus decode_status(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.exited = true;
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  return status;
}

// The spawn attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

// Prepares one standard stream: the child's descriptor (kept open until the
// child started) and, for a pipe, the program's end.
int prepare_stream(const Stream& stream, bool child_reads, Fd& child_end, Fd& parent_end) {
  switch (stream.kind) {
    case Stream::Kind::inherit:
      // Both ends stay empty, so spawn adds no dup2 and the child keeps the program's own
      // descriptor.
      return 0;
    case Stream::Kind::null: {
      child_end = Fd(::open("/dev/null", (child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
      break;
    }
    case Stream::Kind::append_file: {
      child_end = Fd(::open(stream.file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
      break;
    }
    case Stream::Kind::pipe: {
      int ends[2];
      if (const int error = posix_system::open_pipe(ends)) return error;
      // Both ends get an owner at once; the child reads from ends[0] for its input and writes to
      // ends[1] for its outputs.
      Fd read_end(ends[0]), write_end(ends[1]);
      child_end = child_reads ? std::move(read_end) : std::move(write_end);
      parent_end = child_reads ? std::move(write_end) : std::move(read_end);
      break;
    }
  }
  // errno is still the one from open: moving into an empty Fd closes nothing, so no other system
  // call came between.
  if (!child_end) return errno;
  return 0;
}

}  // namespace

Environment Environment::current() {
  Environment environment;
  // A null environ gives an empty list.
  for (char** entry = environ; entry && *entry; ++entry) environment.entries_.emplace_back(*entry);
  return environment;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  // Marking it empty keeps the destructor from closing a number that may by then belong to another
  // descriptor.
  fd_ = -1;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    // A short write leaves the rest for the next round: if 4 of 10 bytes were taken, the next
    // write starts at the fifth with 6 to go.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return ok_status();
}

Result<std::size_t> read_some(int fd, char* into, std::size_t size) {
  while (true) {
    const ssize_t got = ::read(fd, into, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(last_os_error());
  }
}

Result<std::size_t> read_some_until(int fd, char* into, std::size_t size, int until, bool& until_reached) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {until, POLLIN, 0}};
    // Before the watch fires, poll waits on both descriptors without limit; afterwards it looks at
    // fd alone and returns at once.
    const int ready = ::poll(fds, until_reached ? 1 : 2, until_reached ? 0 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (!until_reached && fds[1].revents != 0) until_reached = true;
    // Readable, at its end or in error: the read answers at once.
    if (fds[0].revents != 0) return read_some(fd, into, size);
    if (until_reached) return std::size_t{0};
  }
}

Status set_non_blocking(int fd) {
  // The present flags are read first so that setting O_NONBLOCK keeps the others. They belong to
  // the open file, so duplicates of the descriptor become non-blocking too.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return fail(last_os_error());
  return ok_status();
}

Result<std::size_t> write_now(int fd, std::string_view bytes) {
  for (;;) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written >= 0) return static_cast<std::size_t>(written);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
    if (errno != EINTR) return fail(last_os_error());
  }
}

Status write_all_until(int fd, std::string_view bytes, int until) {
  while (!bytes.empty()) {
    auto written = write_now(fd, bytes);
    if (!written) return fail(written.error());
    bytes.remove_prefix(*written);
    if (bytes.empty()) break;
    // Only reached with bytes left over. If fd itself fails, poll returns as well and the next
    // write_now reports the error.
    pollfd fds[2] = {{fd, POLLOUT, 0}, {until, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    // Nobody will read what is left once the reader is gone.
    if (fds[1].revents != 0) return fail(os_error_text(EPIPE));
  }
  return ok_status();
}

// EPERM means the process exists but may not be signalled. The pid must be positive, as kill takes
// zero and negative values for process groups.
bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    in = std::move(other.in);
    out = std::move(other.out);
    err = std::move(other.err);
    // A process this object held before is forgotten here, neither signalled nor waited for.
    pid_ = other.pid_;
    own_group_ = other.own_group_;
    reaped_ = other.reaped_;
    status_ = other.status_;
    other.pid_ = -1;
    // Together with the pid of -1 this turns running, wait and kill on the moved-from object into
    // no-ops, so one process never has two owners.
    other.reaped_ = true;
    other.status_.reset();
  }
  return *this;
}

bool Child::running() {
  if (reaped_ || pid_ <= 0) return false;
  int raw = 0;
  const pid_t answer = ::waitpid(pid_, &raw, WNOHANG);
  // With WNOHANG, 0 means the child exists and has not ended yet.
  if (answer == 0) return true;
  if (answer == pid_) {
    reaped_ = true;
    status_ = decode_status(raw);
  } else if (errno == ECHILD) {
    // Not our child any more: its pid may be reused, never signal it.
    reaped_ = true;
  }
  return false;
}

ExitStatus Child::wait() {
  if (reaped_ || pid_ <= 0) return status_.value_or(ExitStatus{});
  int raw = 0;
  pid_t answer;
  do {
    answer = ::waitpid(pid_, &raw, 0);
  } while (answer < 0 && errno == EINTR);
  // Set even when waitpid failed, so nobody asks for or signals this pid again. The result is then
  // a default ExitStatus, whose success() is false.
  reaped_ = true;
  if (answer == pid_) status_ = decode_status(raw);
  return status_.value_or(ExitStatus{});
}

void Child::kill() {
  if (reaped_ || pid_ <= 0) return;
  if (own_group_) ::killpg(pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  // Collects the killed child so that no zombie stays behind.
  wait();
}

Result<Child> spawn(const Command& command) {
  SpawnSetup setup;
  // These close when spawn returns, whether it failed or not. If the program kept a child's write
  // end open, reading that pipe would never reach its end.
  Fd child_in, child_out, child_err;
  Child child;
  const Stream* streams[3] = {&command.in, &command.out, &command.err};
  Fd* child_ends[3] = {&child_in, &child_out, &child_err};
  Fd* parent_ends[3] = {&child.in, &child.out, &child.err};
  for (int target = 0; target < 3; ++target) {
    if (const int error = prepare_stream(*streams[target], target == 0, *child_ends[target], *parent_ends[target])) {
      return fail(os_error_text(error));
    }
    // The copy made by dup2 is not close-on-exec, so it survives into the new program while the
    // original closes. File actions run in the order added, so these come before the closing of
    // everything from 3 up.
    if (*child_ends[target]) posix_spawn_file_actions_adddup2(&setup.actions, child_ends[target]->get(), target);
  }
  // Flags are gathered here and handed over once, further down, because later steps may still add
  // to them.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // Belt and braces for descriptors a library opened without close-on-exec.
  posix_system::close_other_descriptors(setup.actions, flags);
  if (command.working_dir) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_dir->c_str());
  }

  // Ignored signals and the signal mask both survive exec, so without this a child would inherit
  // the program's ignored SIGPIPE.
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setsigmask(&setup.attributes, &mask);
  if (command.group == Group::own) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 asks for a new group numbered like the child's own pid, which is what lets
    // Child::kill pass pid_ to killpg.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
  }
  posix_spawnattr_setflags(&setup.attributes, flags);

  std::vector<char*> argv;
  // The spawn functions want non-const pointers but do not change the texts. The pointers borrow
  // from command, which outlives the call.
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& argument : command.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : command.environment.entries()) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  // "xdg-open" is searched for in PATH, "/usr/bin/open" is taken as it stands.
  const bool search = command.program.find('/') == std::string::npos;
  const int error =
      search ? posix_spawnp(&pid, command.program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data())
             : posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  // The spawn functions return the error number themselves instead of setting errno. On this path
  // child still has no pid, and dropping it closes the pipe ends.
  if (error != 0) return fail(os_error_text(error));
  child.pid_ = pid;
  child.own_group_ = command.group == Group::own;
  return child;
}

Result<Completion> run_to_completion(const Command& command, std::string_view input) {
  auto started = spawn(command);
  if (!started) return fail(started.error());
  Child& child = *started;
  Completion completion;
  // With nothing to send, the child sees end of file on its input right away.
  if (child.in && input.empty()) child.in.reset();
  // Never block on a full input pipe while the outputs wait to be read.
  if (child.in) ::fcntl(child.in.get(), F_SETFL, ::fcntl(child.in.get(), F_GETFL) | O_NONBLOCK);

  // Poll the output pipes and the input pipe together until all are closed.
  while (child.in || child.out || child.err) {
    // The three arrays are rebuilt each round from the pipes still open and share one index; a
    // null sink marks the input pipe.
    pollfd fds[3];
    Fd* owners[3];
    std::string* sinks[3];
    nfds_t count = 0;
    if (child.in) {
      fds[count] = {child.in.get(), POLLOUT, 0};
      owners[count] = &child.in;
      sinks[count++] = nullptr;
    }
    if (child.out) {
      fds[count] = {child.out.get(), POLLIN, 0};
      owners[count] = &child.out;
      sinks[count++] = &completion.out;
    }
    if (child.err) {
      fds[count] = {child.err.get(), POLLIN, 0};
      owners[count] = &child.err;
      sinks[count++] = &completion.err;
    }
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      const std::string text = last_os_error();
      // Without this the child would run on with nobody left to collect it.
      child.kill();
      return fail(text);
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (!sinks[i]) {
        // The child closed its input. That is no failure, as it may end well without reading
        // everything; the rest of the input is dropped.
        if (fds[i].revents & (POLLERR | POLLHUP)) {
          owners[i]->reset();
          continue;
        }
        const ssize_t written = ::write(fds[i].fd, input.data(), input.size());
        if (written < 0) {
          if (errno != EINTR && errno != EAGAIN) owners[i]->reset();
          continue;
        }
        input.remove_prefix(static_cast<size_t>(written));
        // Closing after the last byte is what gives the child its end of file.
        if (input.empty()) owners[i]->reset();
        continue;
      }
      char buffer[65536];
      // Also reached on a hangup alone: bytes left in the pipe come out first, and only a read of
      // 0 closes it.
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        owners[i]->reset();
      }
    }
  }
  // Waiting comes last: a child blocked on a full output pipe could not end before its output was
  // read.
  completion.status = child.wait();
  return completion;
}

}  // namespace velmora::platform
