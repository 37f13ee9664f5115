// The assistant process: started on demand through `uv run`, its standard
// input queued one compact JSON line at a time for a writer thread, its two
// output streams relayed by reader threads of their own as fast as the page
// takes them, and its end seen by a watch on its pid.

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "base/os_error.h"
#include "base/text.h"
#include "diag/log.h"
#include "engine/assistant_internal.h"
#include "engine/engine_status.h"
#include "engine/kit.h"
#include "engine/uv.h"
#include "shell/events.h"
#include "shell/json_files.h"
#include "shell/main_loop.h"
#include "shell/settings.h"

namespace velmora {

namespace {

constexpr auto kTokenAge = std::chrono::seconds(2400);
// How long the reason for a failed start may trail the end of standard
// output: the error stream is read by another thread and often ends later.
constexpr auto kErrorReaderWait = std::chrono::milliseconds(1500);

bool is_type(const json& message, const char* type) {
  if (!message.is_object()) return false;
  const auto found = message.find("type");
  return found != message.end() && found->is_string() && found->get_ref<const std::string&>() == type;
}

void standard_error_reader(std::shared_ptr<platform::Fd> pipe, std::shared_ptr<ProcessCell> cell,
                           std::shared_ptr<const platform::ExitWatch> watch) {
  LineReader reader(pipe->get(), "assistant", LineReader::kMaxLine, watch->descriptor());
  std::string line;
  while (reader.next(line)) {
    const std::string shown = redacted_line(*cell, valid_utf8(line));
    const std::string echo = "[agent.py stderr] " + shown + "\n";
    (void)platform::write_all(platform::kStandardError, echo);
    diag::log("assistant", shown);
    // A blank line must not leave the start error without words.
    if (!last_text_line(shown)) continue;
    std::lock_guard guard(cell->lock);
    cell->last_line = shown;
  }
  pipe->reset();
  {
    std::lock_guard guard(cell->lock);
    cell->error_ended = true;
  }
  cell->error_read.notify_all();
}

// The bytes of one reader's events that the main loop has not delivered yet.
struct Undelivered {
  std::mutex lock;
  std::condition_variable taken;
  std::size_t bytes = 0;
};

// Hands the burst on, then waits while too much of it is still on its way:
// the pipe fills and the agent waits on its write, not this process's memory.
void hand_on(std::vector<std::string> burst, const std::shared_ptr<Undelivered>& undelivered) {
  std::size_t size = 0;
  for (const auto& text : burst) size += text.size();
  {
    std::lock_guard guard(undelivered->lock);
    undelivered->bytes += size;
  }
  emit_json_texts("assistant", std::move(burst), [undelivered, size] {
    {
      std::lock_guard guard(undelivered->lock);
      undelivered->bytes -= size;
    }
    undelivered->taken.notify_all();
  });
  std::unique_lock guard(undelivered->lock);
  undelivered->taken.wait(guard, [&] { return undelivered->bytes <= kUndeliveredBound; });
}

void standard_output_reader(Assistant& assistant, std::uint64_t start_number, std::shared_ptr<platform::Fd> pipe,
                            std::shared_ptr<ProcessCell> cell, std::shared_ptr<const platform::ExitWatch> watch) {
  LineReader reader(pipe->get(), "assistant", LineReader::kMaxLine, watch->descriptor());
  std::string_view line;
  bool seen_json = false;
  auto undelivered = std::make_shared<Undelivered>();
  // The lines of one read go to the main loop together: one wake-up for them.
  std::vector<std::string> burst;
  while (reader.next(line)) {
    // A stray byte that is not UTF-8 must not end the chat: it is replaced.
    auto value = assistant_line_value(line, assistant.busy);
    std::string replaced;
    if (!value) {
      replaced = valid_utf8(line);
      if (replaced != line) value = assistant_line_value(replaced, assistant.busy);
    }
    if (value) {
      seen_json = true;
      burst.push_back(passed_on_text(replaced.empty() ? line : std::string_view(replaced), *value));
    }
    if (!burst.empty() && !reader.has_line()) hand_on(std::exchange(burst, {}), undelivered);
  }
  if (!burst.empty()) emit_json_texts("assistant", std::move(burst));
  pipe->reset();
  if (assistant.generation.load() != start_number) return;
  if (!seen_json) {
    std::optional<std::string> last;
    // The error reader redacts each line; the wait below is for its pipe,
    // not for the rules' compilation on whichever thread started it.
    diag::prepare_redaction();
    {
      // Bounded: a grandchild may hold the error pipe open for ever.
      std::unique_lock guard(cell->lock);
      cell->error_read.wait_for(guard, kErrorReaderWait, [&] { return cell->error_ended; });
      last = cell->last_line;
    }
    const std::string message = last ? "Velmora could not start: " + *last : "Velmora could not start.";
    emit_event("assistant", json{{"type", "error"}, {"message", message}});
  }
  assistant.busy = false;
  emit_event("assistant", json{{"type", "exit"}});
}

// Once the process ended by itself, its group goes with it (a grandchild in
// it may hold the pipes); one that left for a session of its own is let be.
void exit_watcher(Assistant& assistant, std::shared_ptr<const platform::ExitWatch> watch,
                  std::shared_ptr<AssistantInput> input) {
  watch->wait();
  close_input(*input);
  std::lock_guard guard(assistant.child_lock);
  // A process taken out of child was killed and reaped by whoever took it.
  if (assistant.child && assistant.child->watch == watch) kill_tree(assistant.child->process);
}

Result<AssistantChild> spawn_assistant(Assistant& assistant, std::uint64_t start_number, const std::string& token,
                                       const AssistantDeps& deps) {
  auto started = platform::spawn(deps.command(token));
  if (!started) return fail("Could not start the assistant: " + started.error());
  AssistantChild child;
  child.process = std::move(*started);
  child.cell = std::make_shared<ProcessCell>();
  child.cell->secrets.push_back(token);
  // Whatever started before a failure ends on its own once the process is gone.
  const auto given_up = [&](const std::string& text) -> Result<AssistantChild> {
    if (child.input) close_input(*child.input);
    kill_tree(child.process);
    return fail("Could not start the assistant: " + text);
  };
  auto watch = platform::watch_exit(child.process);
  if (!watch) return given_up(watch.error());
  child.watch = std::make_shared<const platform::ExitWatch>(std::move(*watch));
  auto input = start_input_writer(std::move(child.process.in), child.watch);
  if (!input) return given_up(input.error());
  child.input = std::move(*input);
  auto err = std::make_shared<platform::Fd>(std::move(child.process.err));
  auto out = std::make_shared<platform::Fd>(std::move(child.process.out));
  try {
    // The watcher before the readers: a start that fails past here emits nothing.
    start_detached([&assistant, watch = child.watch, input = child.input] { exit_watcher(assistant, watch, input); });
    start_detached([err, cell = child.cell, watch = child.watch] { standard_error_reader(err, cell, watch); });
    start_detached([&assistant, start_number, out, cell = child.cell, watch = child.watch] {
      standard_output_reader(assistant, start_number, out, cell, watch);
    });
  } catch (const std::system_error& problem) {
    return given_up(os_error_text(problem.code().value()));
  }
  return child;
}

}  // namespace

void LineReader::note_dropped() const {
  diag::log(tag_, "dropped an output line longer than " + std::to_string(max_line_) + " bytes");
}

bool LineReader::next(std::string_view& line) {
  for (;;) {
    const char* base = buffer_.data();
    if (const void* found = std::memchr(base + scanned_, '\n', end_ - scanned_)) {
      const std::size_t newline = static_cast<std::size_t>(static_cast<const char*>(found) - base);
      // A line past the bound is dropped whole; reading goes on after it.
      const bool too_long = dropping_ || newline - start_ > max_line_;
      std::size_t stop = newline;
      if (stop > start_ && base[stop - 1] == '\r') --stop;
      const std::size_t begin = start_;
      start_ = scanned_ = newline + 1;
      if (!too_long) {
        line = std::string_view(base + begin, stop - begin);
        return true;
      }
      if (!dropping_) note_dropped();
      dropping_ = false;
      continue;
    }
    if (end_ - start_ > max_line_) {
      if (!dropping_) note_dropped();
      dropping_ = true;
      start_ = end_;
    }
    scanned_ = end_;
    if (ended_) {
      if (start_ == end_ || dropping_) return false;
      line = std::string_view(base + start_, end_ - start_);
      start_ = scanned_ = end_;
      return true;
    }
    // The unfinished line moves to the front; a buffer a long line grew is
    // given back once it is empty.
    if (start_ > 0) {
      std::memmove(buffer_.data(), base + start_, end_ - start_);
      end_ -= start_;
      scanned_ -= start_;
      start_ = 0;
    }
    if (end_ == 0 && buffer_.size() > 4 * kReadSize) {
      buffer_.resize(kReadSize);
      buffer_.shrink_to_fit();
    }
    if (buffer_.size() < end_ + kReadSize) buffer_.resize(end_ + kReadSize);
    const auto n = read_more();
    if (!n || *n == 0) {
      // A read error ends the stream like its end; a last unterminated
      // line still counts.
      ended_ = true;
      continue;
    }
    end_ += *n;
  }
}

Result<std::size_t> LineReader::read_more() {
  if (writer_gone_ < 0) return platform::read_some(fd_, buffer_.data() + end_, kReadSize);
  if (writer_ended_ && read_after_writer_ >= kAfterWriter) return std::size_t{0};
  auto n = platform::read_some_until(fd_, buffer_.data() + end_, kReadSize, writer_gone_, writer_ended_);
  if (n && writer_ended_) read_after_writer_ += *n;
  return n;
}

bool LineReader::has_line() const {
  if (ended_) return start_ < end_ && !dropping_;
  const char* base = buffer_.data();
  bool dropping = dropping_;
  std::size_t start = start_;
  for (std::size_t from = scanned_; from < end_;) {
    const void* found = std::memchr(base + from, '\n', end_ - from);
    if (found == nullptr) return false;
    const std::size_t newline = static_cast<std::size_t>(static_cast<const char*>(found) - base);
    if (!dropping && newline - start <= max_line_) return true;
    dropping = false;
    start = from = newline + 1;
  }
  return false;
}

bool LineReader::next(std::string& line) {
  std::string_view view;
  if (!next(view)) return false;
  line.assign(view);
  return true;
}

namespace {

bool number_character(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The text with each number outside strings that a double cannot hold
// written as 0; everything else as it stands.
std::string with_huge_numbers_as_zero(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string) {
      const std::size_t take = c == '\\' && i + 1 < text.size() ? 2 : 1;
      out.append(text.substr(i, take));
      if (c == '"') in_string = false;
      i += take;
      continue;
    }
    if (c == '"') in_string = true;
    if (c != '-' && (c < '0' || c > '9')) {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && number_character(text[end])) ++end;
    const std::string_view number = text.substr(i, end - i);
    double value = 0;
    const auto read = std::from_chars(number.data(), number.data() + number.size(), value);
    const bool huge = read.ec == std::errc::result_out_of_range && read.ptr == number.data() + number.size();
    out.append(huge ? std::string_view("0") : number);
    i = end;
  }
  return out;
}

}  // namespace

std::string passed_on_text(std::string_view line, const json& value) {
  // A carriage return between tokens is JSON but would split the line for a reader of lines.
  if (line.find('\r') == std::string_view::npos) return std::string(line);
  return compact_json(value);
}

std::optional<json> assistant_line_value(std::string_view line, std::atomic<bool>& busy) {
  auto value = parse_json_text(line);
  if (!value) {
    // The parser refuses a number past the largest double (1e999), which is
    // JSON all the same: read here with such numbers as 0, while the page
    // gets the line as written and reads them as Infinity.
    const std::string finite = with_huge_numbers_as_zero(line);
    if (finite != line) value = parse_json_text(finite);
  }
  if (!value) return std::nullopt;
  if (is_type(*value, "done")) busy = false;
  return value;
}

std::string redacted_line(ProcessCell& cell, const std::string& line) {
  std::string text = line;
  {
    std::lock_guard guard(cell.lock);
    for (const auto& secret : cell.secrets) {
      if (secret.empty()) continue;
      for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
        text.replace(at, secret.size(), "[redacted]");
      }
    }
  }
  return diag::redact(text);
}

platform::Command assistant_command(const std::string& token) {
  const auto root = kit_dir();
  platform::Command command;
  command.program = engine::uv().string();
  command.arguments = {"run",         "--directory", kit::base_project(root).string(), "--with", "anthropic", "--with",
                       "mcp>=1.9,<2", "python",      kit::agent_script(root).string()};
  engine::apply_env(command);
  command.environment.set("ANTHROPIC_API_KEY", token);
  command.environment.set("ANTHROPIC_BASE_URL", settings().backend_url + "/functions/v1/chat");
  command.environment.set("PYTHONUNBUFFERED", "1");
  command.group = platform::Group::own;
  command.in = platform::Stream::to_pipe();
  command.out = platform::Stream::to_pipe();
  command.err = platform::Stream::to_pipe();
  return command;
}

namespace {

TokenSource& TOKEN_SOURCE() {
  static auto* source = new TokenSource([]() -> Result<std::string> { return fail("Not signed in."); });
  return *source;
}

}  // namespace

void set_assistant_token_source(TokenSource source) { TOKEN_SOURCE() = std::move(source); }

const AssistantDeps& real_assistant_deps() {
  static const auto* deps = new AssistantDeps{
      [] { return TOKEN_SOURCE()(); },
      [] { return std::chrono::steady_clock::now(); },
      [](const std::string& token) { return assistant_command(token); },
      [] { return agent_code_time(); },
  };
  return *deps;
}

Result<json> send_line(App& app, Assistant& assistant, const json& message) {
  return send_line_with(app, assistant, message, real_assistant_deps());
}

Result<json> send_line_with(App&, Assistant& assistant, const json& message, const AssistantDeps& deps) {
  std::lock_guard child_guard(assistant.child_lock);
  std::lock_guard code_guard(assistant.code_time_lock);
  // An end its watcher has not handled yet: the group goes before the end
  // is collected below, while its id still names it.
  if (assistant.child && assistant.child->watch->ended()) kill_tree(assistant.child->process);
  bool start = !(assistant.child && assistant.child->process.running());
  bool advanced = false;
  if (!start && is_type(message, "context") && deps.code_time() != assistant.code_time) {
    // The new number first, so the old process's reader ends silently.
    assistant.generation.fetch_add(1);
    advanced = true;
    AssistantChild replaced = std::move(*assistant.child);
    assistant.child.reset();
    close_input(*replaced.input);
    kill_tree(replaced.process);
    start = true;
  }
  std::lock_guard auth_guard(assistant.authed_at_lock);
  if (start) {
    auto token = deps.token();
    if (!token) return fail(token.error());
    const std::uint64_t start_number = advanced ? assistant.generation.load() : assistant.generation.fetch_add(1) + 1;
    auto started = spawn_assistant(assistant, start_number, *token, deps);
    if (!started) return fail(started.error());
    assistant.child = std::move(*started);
    assistant.authed_at = deps.now();
    assistant.code_time = deps.code_time();
  }
  std::string lines;
  const bool hand_over = !assistant.authed_at || deps.now() - *assistant.authed_at > kTokenAge;
  if (hand_over) {
    auto token = deps.token();
    if (!token) return fail(token.error());
    {
      std::lock_guard guard(assistant.child->cell->lock);
      auto& secrets = assistant.child->cell->secrets;
      if (std::find(secrets.begin(), secrets.end(), *token) == secrets.end()) secrets.push_back(*token);
    }
    lines = compact_json(json{{"token", *token}, {"type", "auth"}}) + "\n";
  }
  // The auth line and its message are queued as one: both or neither.
  lines += compact_json(message) + "\n";
  auto written = queue_input(*assistant.child->input, std::move(lines));
  if (!written) return fail(written.error());
  if (hand_over) assistant.authed_at = deps.now();
  return json(nullptr);
}

}  // namespace velmora
