// The assistant's standard input, written by a thread of the process's own.

#include "engine/assistant_input.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/os_error.h"
#include "shell/main_loop.h"

namespace velmora {

namespace {

void input_writer(std::shared_ptr<AssistantInput> input, std::shared_ptr<const platform::ExitWatch> watch) {
  std::unique_lock guard(input->lock);
  for (;;) {
    input->wake.wait(guard, [&] { return input->closed || !input->pieces.empty(); });
    if (input->closed) break;
    std::string piece = std::move(input->pieces.front());
    input->pieces.pop_front();
    const int fd = input->pipe.get();
    guard.unlock();
    const Status written = platform::write_all_until(fd, piece, watch->descriptor());
    guard.lock();
    if (input->closed) break;  // what waited was dropped with its count
    input->waiting -= piece.size();
    if (!written) {
      input->failure = written.error();
      input->pieces.clear();
      input->waiting = 0;
      break;
    }
  }
  input->pipe.reset();
}

}  // namespace

Result<std::shared_ptr<AssistantInput>> start_input_writer(platform::Fd pipe,
                                                           std::shared_ptr<const platform::ExitWatch> watch) {
  if (!pipe) return fail(os_error_text(EBADF));
  if (auto made = platform::set_non_blocking(pipe.get()); !made) return fail(made.error());
  auto input = std::make_shared<AssistantInput>();
  input->pipe = std::move(pipe);
  try {
    start_detached([input, watch = std::move(watch)] { input_writer(input, watch); });
  } catch (const std::system_error& problem) {
    return fail(os_error_text(problem.code().value()));
  }
  return input;
}

Status queue_input(AssistantInput& input, std::string text) {
  std::lock_guard guard(input.lock);
  if (input.failure) return fail(*input.failure);
  // A closed input belongs to a process that ended or was stopped.
  if (input.closed || !input.pipe) return fail(os_error_text(EPIPE));
  if (text.empty()) return ok_status();
  if (input.waiting == 0) {
    // Nothing waits: straight to the pipe, so a process that has ended is
    // reported now, and the writer gets only what did not fit.
    auto written = platform::write_now(input.pipe.get(), text);
    if (!written) return fail(written.error());
    if (*written == text.size()) return ok_status();
    text.erase(0, *written);
  } else if (input.waiting + text.size() > AssistantInput::kBound) {
    return fail(kNotReadingText);
  }
  input.waiting += text.size();
  input.pieces.push_back(std::move(text));
  input.wake.notify_one();
  return ok_status();
}

void close_input(AssistantInput& input) {
  {
    std::lock_guard guard(input.lock);
    input.closed = true;
    input.pieces.clear();
    input.waiting = 0;
  }
  input.wake.notify_all();
}

}  // namespace velmora
