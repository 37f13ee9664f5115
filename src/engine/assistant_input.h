#pragma once
// The assistant's standard input: lines wait in a bounded queue of the
// process's own and a writer thread of that process hands them to the pipe,
// so a caller never waits for an assistant that stopped reading.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/process.h"

namespace velmora {

inline constexpr const char* kNotReadingText =
    "The assistant is not reading its messages, so this one was not sent. Try again in a moment.";

struct AssistantInput {
  // Bytes that may wait for the process at once.
  static constexpr std::size_t kBound = 8u << 20;

  std::mutex lock;
  std::condition_variable wake;  // a piece was queued, or the input closed
  std::deque<std::string> pieces;
  std::size_t waiting = 0;  // bytes queued or being written
  bool closed = false;
  std::optional<std::string> failure;  // the first write error; nothing is written after it
  // Written by the caller only while nothing waits, by the writer otherwise;
  // closed by the writer, under the lock, when it ends.
  platform::Fd pipe;
};

// Starts the writer thread of one process with the writing end of its
// standard input; the writer ends, closing the pipe, when the input is
// closed or the watched process ended. The OS text when the thread or the
// pipe's set-up fails (nothing was started then).
Result<std::shared_ptr<AssistantInput>> start_input_writer(platform::Fd pipe,
                                                           std::shared_ptr<const platform::ExitWatch> watch);

// Queues text (whole lines) whole or not at all, behind what waits; written
// at once when nothing waits and the pipe has room. Fails with the write error
// once a write failed (the OS text, "Broken pipe" once the process ended,
// and after close_input), and kNotReadingText when the
// text would take the waiting bytes past kBound (a text alone in the queue
// is always taken). Any thread; never waits for the process.
Status queue_input(AssistantInput& input, std::string text);

// Drops what waits and ends the writer; a write under way gives up once the
// process is gone. Never fails. Any thread.
void close_input(AssistantInput& input);

}  // namespace velmora
