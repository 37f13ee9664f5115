#pragma once
// The command surface: the named commands, each bound with its row (name,
// mode, arguments), the decoding of the page's argument object, the two
// modes and the one answer per call.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/app.h"
#include "shell/main_loop.h"

namespace velmora {

using json = nlohmann::json;

// Main: the body runs on the main thread inside the call. Pool: the body
// runs as a pool job and the answer is posted back when it ends.
enum class Mode { Main, Pool };

// What the page sends for a key. The application handle and the calling
// window reach every body through its Call; shared state is captured by the
// body when it is bound.
enum class Arg {
  Text,
  Boolean,
  Value,          // any JSON value, null included
  OptionalText,   // missing or null: not given
  OptionalValue,  // missing or null: not given
};

struct ArgSpec {
  std::string_view key;
  Arg type;
};

// A command's row: its name, its mode and its arguments in decoding order.
// The dispatcher keeps the views as given, so names and keys are literals.
struct CommandSpec {
  std::string_view name;
  Mode mode;
  std::vector<ArgSpec> args;
};

// The argument kinds as a row spells them: {arg::text("path")}.
namespace arg {
constexpr ArgSpec text(std::string_view key) { return {key, Arg::Text}; }
constexpr ArgSpec boolean(std::string_view key) { return {key, Arg::Boolean}; }
constexpr ArgSpec value(std::string_view key) { return {key, Arg::Value}; }
constexpr ArgSpec optional_text(std::string_view key) { return {key, Arg::OptionalText}; }
constexpr ArgSpec optional_value(std::string_view key) { return {key, Arg::OptionalValue}; }
}  // namespace arg

// The decoded arguments, owned by the call; looked up by the row's keys.
// Asking for a key the command's row does not list, or for an optional one
// that was not given through text, boolean or value, is a fault of the body,
// not of the page: it throws std::logic_error, which the dispatcher turns into
// the call's error answer (the body's thread, like every body exception).
class Args {
 public:
  const std::string& text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  const json& value(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  std::optional<json> optional_value(std::string_view key) const;

  void add(std::string_view key, std::optional<json> value);

 private:
  const std::optional<json>& listed(std::string_view key) const;
  const json& given(std::string_view key) const;
  std::vector<std::pair<std::string_view, std::optional<json>>> values_;
};

struct Call {
  std::string_view name;
  const Args& args;
  App& app;
  WindowRef window;
};

using Body = std::function<Result<json>(const Call&)>;

// What the page sent as arguments: a JSON value, or raw bytes.
struct Payload {
  json args = json::object();
  bool raw_bytes = false;
};

// Called exactly once, on the main thread.
using Responder = std::function<void(Result<json>)>;

struct CommandCall {
  std::string name;
  Payload payload;
  WindowRef window = nullptr;
  Responder respond;
};

// Handles a call of a bound command and answers it through its responder.
// Answers false, leaving the call untouched, for a name that is not bound (or
// bound without a body); the host then rejects it with not_found_text.
// Called on the main thread.
bool dispatch_command(CommandCall& call);

// "Command X not found".
std::string not_found_text(std::string_view name);

// Switches a command on with its row and its body, after those bound before
// it. Called at start-up, before any call. A second binding of one name
// replaces the first (row and body, in the first one's place) and is
// recorded.
void bind_command(CommandSpec spec, Body body);

// The names bound more than once since the last unbind_all_commands, in the
// order the second binding came.
std::vector<std::string> commands_bound_twice();

// The finishing steps of a main-mode command whose body waits on the
// network: given the body's outcome, they run on the main thread and give
// the answer.
using Finish = std::function<Result<json>(const Call&, Result<json>)>;

// Binds a main-mode command whose body makes a request: the body runs as a
// pool job, so the window and the other main-thread commands are served
// while it waits (and a request off the main thread has the longer limit);
// finish, when given, then runs on the main thread with the body's outcome,
// and the answer follows it. A row of another mode throws std::logic_error
// (a build fault).
void bind_waiting_command(CommandSpec spec, Body body, Finish finish = nullptr);

// The same for commands whose order matters among themselves: the body runs
// on lane (main_loop.h), after the bodies of the calls queued there before
// it, so the calls of one lane run and answer in the order they came; the
// main thread still answers meanwhile.
void bind_waiting_command(CommandSpec spec, Lane& lane, Body body, Finish finish = nullptr);

// For tests: switches every command off again.
void unbind_all_commands();

// The rows of the bound commands, in binding order. Any thread.
std::vector<CommandSpec> command_table();

// Decodes the call's arguments in row order; the first failure's text.
Result<Args> decode_arguments(const CommandSpec& spec, const Payload& payload);

}  // namespace velmora
