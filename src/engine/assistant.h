#pragma once
// The one state object handed to commands: the assistant process and its
// counters. Locks are taken in the order child, code_time, authed_at, and
// all of them before the session lock ACCESS.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "engine/assistant_input.h"
#include "platform/process.h"
#include "shell/app.h"

namespace velmora {

// A file's modification time to the nanosecond.
struct CodeTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  friend bool operator==(const CodeTime&, const CodeTime&) = default;
};

// Shared by one process's two readers and the code that writes to it: the
// last standard-error line, whether the error reader has reached the end,
// and the tokens the process was given, which are cut out of anything it
// prints before that reaches the log.
struct ProcessCell {
  std::mutex lock;
  std::condition_variable error_read;  // signalled when error_ended turns true
  bool error_ended = false;
  std::optional<std::string> last_line;
  std::vector<std::string> secrets;
};

struct AssistantChild {
  platform::Child process;                // its output pipes are handed to the readers
  std::shared_ptr<AssistantInput> input;  // its standard input, written by a thread of its own
  // Sees the process's end while a grandchild still holds its pipes.
  std::shared_ptr<const platform::ExitWatch> watch;
  std::shared_ptr<ProcessCell> cell;
};

struct Assistant {
  std::atomic<bool> busy{false};             // an answer is in progress
  std::atomic<std::uint64_t> generation{0};  // assistant starts; each reader keeps its own start number

  std::mutex child_lock;
  std::optional<AssistantChild> child;  // the current process, or the last one if it ended by itself

  std::mutex authed_at_lock;
  std::optional<std::chrono::steady_clock::time_point> authed_at;  // last token hand-over

  std::atomic<std::uint64_t> turn{0};  // user messages

  std::mutex code_time_lock;
  std::optional<CodeTime> code_time;  // agent_code_time when the current process started
};

// The one instance, registered at start-up and never destroyed.
Assistant& the_assistant();

// Writes message as one compact line to the assistant, starting it (or, for
// a context line after its code changed, replacing it) first and handing
// over a fresh token when the last one is older than 2400 s. Blocks while it
// waits for a token: the assistant commands' lane, never the main thread.
Result<nlohmann::json> send_line(App& app, Assistant& assistant, const nlohmann::json& message);

// Where send_line takes the access token from: the account's session, handed
// in where the program is wired. Until then a start fails with "Not signed
// in.". Main thread, at start-up, before the first command.
using TokenSource = std::function<Result<std::string>()>;
void set_assistant_token_source(TokenSource source);

// Stops the assistant process, if any, and clears busy. Never fails.
void stop_child(Assistant& assistant);

// SIGKILL to the process's whole group, then to the process, then reaps it;
// by killpg()/kill() only. Never fails.
void kill_tree(platform::Child& process);

// The later modification time of agent.py and APP_PROMPT.md in the engine's
// assistant folder; nothing when neither can be read.
std::optional<CodeTime> agent_code_time();

// Queues one line for the process: the compact JSON text (sorted keys) and
// "\n", handed to the pipe at once when it has room, never waiting for the
// process. Fails as queue_input does: the OS error text of a failed write,
// or kNotReadingText when the process has not read what waits.
Status write_message(AssistantInput& input, const nlohmann::json& message);

}  // namespace velmora
