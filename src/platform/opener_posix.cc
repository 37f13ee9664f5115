// Runs the opener and reads its last error line, on every POSIX system; which
// program opens is the system's (opener_system.h).

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/text.h"
#include "platform/opener.h"
#include "platform/opener_system.h"
#include "platform/process.h"

namespace velmora::platform {

namespace {

// An opener that still runs after this long counts as a success: it is left running and no error
// text is reported.
constexpr auto kOpenerBound = std::chrono::seconds(10);
constexpr int kLookMs = 20;

// Takes what the pipe holds now without waiting: a browser started by the
// opener may keep its write end open long after the opener has ended.
void drain(int fd, std::string& into) {
  char chunk[4096];
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    // The zero timeout makes poll answer at once, so the read below finds bytes or the end and
    // does not wait. POLLHUP is let through because a closed pipe can still hold bytes; read then
    // gives 0, which ends the loop.
    if (::poll(&entry, 1, 0) <= 0 || !(entry.revents & (POLLIN | POLLHUP))) return;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // Reading goes on past the cap and drops the bytes, so the opener is not stuck on a full pipe.
    // The size is checked before the append, so the text can reach 65535 + 4096 = 69631 bytes.
    if (into.size() < 65536) into.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<OpenerRun> run_opener(const std::string& program, const std::string& target) {
  Command command;
  command.program = opener_system::opener_program(program);
  command.arguments = {target};
  command.in = Stream::to_null();
  command.out = Stream::to_null();
  command.err = Stream::to_pipe();
  auto started = spawn(command);
  if (!started) return fail(started.error());
  Child child = std::move(started.value());
  Fd err = std::move(child.err);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + kOpenerBound;
  while (child.running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // An ended child stays a zombie until someone waits for it, so the Child moves to a detached
      // thread that does only that.
      std::thread([late = std::move(child)]() mutable {
        try {
          late.wait();
        } catch (...) {
        }
      }).detach();
      return OpenerRun{true, {}};
    }
    // This is the pause between two looks at the child: output ends it early, otherwise it lasts
    // 20 ms.
    pollfd entry{err.get(), POLLIN, 0};
    (void)::poll(&entry, 1, kLookMs);
    drain(err.get(), text);
  }
  // Bytes written between the last drain in the loop and the child's end are still in the pipe.
  drain(err.get(), text);
  OpenerRun run;
  // The status is absent when the end could not be collected; that counts as failure, like a
  // signal or a nonzero code.
  run.succeeded = child.exit_status() && child.exit_status()->success();
  run.last_error_line = last_text_line(valid_utf8(text)).value_or("");
  return run;
}

Status open_url(const std::string& program, const std::string& url) {
  auto run = run_opener(program, url);
  if (!run) return fail(run.error());
  if (run->succeeded) return ok_status();
  if (!run->last_error_line.empty()) return fail(run->last_error_line);
  return fail("The system could not open the link.");
}

Status reveal_in_file_manager(const std::string& program, const std::filesystem::path& item) {
  std::error_code ec;
  if (!std::filesystem::exists(item, ec)) return fail("The item to show does not exist.");
  if (!item.is_absolute()) return fail("The item to show must be given by an absolute path.");
  // For /data/a.txt this opens /data; a directory is opened itself.
  const auto folder = std::filesystem::is_directory(item, ec) ? item : item.parent_path();
  return open_url(program, folder.string());
}

}  // namespace velmora::platform
