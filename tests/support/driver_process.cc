/*
 * Starts the driver binary with pipes on its three standard streams and lets a test talk to it
 * line by line. send() writes requests, read_line() cuts the output into lines through buffer_,
 * and answer_for() builds on it, setting events aside in events_. finish() closes the driver's
 * input first, so that it sees end of file, then polls for the exit. pid_ drops to -1 once
 * finish() or kill_now() has reaped the child, so later calls neither signal nor wait for it
 * again.
 */
#include "support/driver_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velmora::testing {

namespace {

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

DriverProcess::DriverProcess(std::vector<std::string> flags, std::vector<std::string> extra_env) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the child, while the dup2 copies at 0, 1 and
  // 2 stay open. If the child inherited the write end of its own input, it would not see end of
  // file when finish() closes in_.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe2");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> args{VELMORA_DRIVER_PATH};
  args.insert(args.end(), flags.begin(), flags.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // With extra_env holding "HOME=/tmp/x", an inherited "HOME=/root" is left out here, so the
    // child gets one HOME.
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& extra : extra_env) replaced |= extra.substr(0, extra.find('=')) == name;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // posix_spawn returns the error number itself, so strerror is given rc and not errno.
  if (rc != 0) throw std::runtime_error(std::string("cannot start the driver: ") + std::strerror(rc));
  // stderr_text() reads until nothing is left, which would block on a running driver without
  // O_NONBLOCK.
  fcntl(err_, F_SETFL, O_NONBLOCK);
}

DriverProcess::~DriverProcess() {
  if (pid_ > 0) {
    if (finish(3000) == -1 && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) ::close(fd);
  }
}

void DriverProcess::send(const std::string& line) {
  const std::string data = line + "\n";
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(in_, data.data() + done, data.size() - done);
    if (n <= 0) throw std::runtime_error("driver input closed");
    done += static_cast<size_t>(n);
  }
}

std::optional<std::string> DriverProcess::read_line(int timeout_ms) {
  const long long deadline = now_ms() + timeout_ms;
  for (;;) {
    // One read can bring several lines or half of one, so buffered text is used up before the pipe
    // is polled, even when timeout_ms is 0.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const long long left = deadline - now_ms();
    if (left <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::optional<nlohmann::json> DriverProcess::answer_for(const nlohmann::json& id, int timeout_ms) {
  const long long deadline = now_ms() + timeout_ms;
  while (now_ms() < deadline) {
    auto line = read_line(static_cast<int>(deadline - now_ms()));
    if (!line) return std::nullopt;
    auto value = nlohmann::json::parse(*line);
    if (value.contains("event")) {
      events_.push_back(value);
    } else if (value.value("id", nlohmann::json()) == id) {
      return value;
    }
  }
  return std::nullopt;
}

int DriverProcess::finish(int timeout_ms) {
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
  if (pid_ <= 0) return -1;
  const long long deadline = now_ms() + timeout_ms;
  for (;;) {
    int status = 0;
    struct rusage usage {};
    const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
    if (done == pid_) {
      pid_ = -1;
      peak_kib_ = usage.ru_maxrss;
      // Death by signal is reported as a shell does it: SIGKILL, number 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (now_ms() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void DriverProcess::kill_now() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string DriverProcess::stderr_text() {
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(err_, chunk, sizeof chunk)) > 0) stderr_.append(chunk, static_cast<size_t>(n));
  return stderr_;
}

}  // namespace velmora::testing
