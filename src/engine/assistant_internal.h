#pragma once
// Seams of the assistant process for its own tests and benchmarks: where
// the token, the clock, the command and the code time come from.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/assistant.h"

namespace velmora {

struct AssistantDeps {
  std::function<Result<std::string>()> token;
  std::function<std::chrono::steady_clock::time_point()> now;
  // The command for a new process, given the token it starts with.
  std::function<platform::Command(const std::string& token)> command;
  std::function<std::optional<CodeTime>()> code_time;
};

// The real ones: the installed token source, the steady clock, uv run with
// the engine's agent, agent_code_time.
const AssistantDeps& real_assistant_deps();

// send_line with the given seams.
Result<nlohmann::json> send_line_with(App& app, Assistant& assistant, const nlohmann::json& message,
                                      const AssistantDeps& deps);

// The command send_line starts (program, arguments, environment, group,
// pipes) for a token.
platform::Command assistant_command(const std::string& token);

// Splits a stream into lines read straight into one buffer of its own, up
// to 64 KiB a read (a full pipe at once): "\n" ends a line, a "\r" before it
// is dropped, a last line without "\n" counts. A line longer than max_line
// bytes is dropped (one log line under `tag`) and reading goes on with the
// next. False at the end of the stream or on a read error. Given the
// descriptor of the writer's ExitWatch, the stream also ends once the writer
// is gone and nothing more waits in the pipe (or kAfterWriter bytes later):
// a grandchild holding the pipe keeps no reader. One thread at a time.
class LineReader {
 public:
  static constexpr std::size_t kMaxLine = 16u << 20;
  static constexpr std::size_t kReadSize = 64u << 10;
  static constexpr std::size_t kAfterWriter = 1u << 20;
  explicit LineReader(int fd, const char* tag = "assistant", std::size_t max_line = kMaxLine, int writer_gone = -1)
      : fd_(fd), tag_(tag), max_line_(max_line), writer_gone_(writer_gone) {}
  // The line as a view into the buffer: no copy, valid until the next call.
  bool next(std::string_view& line);
  // The same line copied.
  bool next(std::string& line);
  // Whether next() has a line without reading again (so a reader can hand
  // what it has on before it waits).
  bool has_line() const;

 private:
  void note_dropped() const;
  Result<std::size_t> read_more();
  int fd_;
  const char* tag_;
  std::size_t max_line_;
  int writer_gone_;
  bool writer_ended_ = false;
  std::size_t read_after_writer_ = 0;
  // Bytes read are buffer_[0, end_); those before start_ were handed out,
  // those before scanned_ hold no "\n".
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t scanned_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  bool dropping_ = false;  // inside a line that passed max_line
};

// What the standard-output reader does with one line (bytes that are not
// UTF-8 already replaced): nothing for a line that is not JSON, else the
// value, with busy cleared first for a "done" object.
std::optional<nlohmann::json> assistant_line_value(std::string_view line, std::atomic<bool>& busy);

// The text an event carries for a line that parsed as `value`: the line
// itself (the page gets the value as the agent wrote it, with no second
// serialisation), or the value written compactly when the line holds a
// carriage return, which a reader of lines would take for a line's end.
std::string passed_on_text(std::string_view line, const nlohmann::json& value);

// A standard-error line with the process's tokens and anything that looks
// like a secret cut out.
std::string redacted_line(ProcessCell& cell, const std::string& line);

// The standard-output reader stops reading while more than this many bytes
// of its events wait for the main loop, so a flood costs bounded memory.
inline constexpr std::size_t kUndeliveredBound = 1u << 20;

}  // namespace velmora
