#pragma once
// The command registry: the named commands, each bound with its row (name,
// mode, arguments), the two modes and the one answer per call. The
// arguments of a call are decoded by shell/args.h.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/app.h"
#include "shell/args.h"
#include "shell/main_loop.h"

namespace velmora {

// Main: the body runs on the main thread inside the call. Pool: the body
// runs as a pool job and the answer is posted back when it ends.
enum class Mode { Main, Pool };

// A command's row: its name, its mode and its arguments in decoding order.
// The dispatcher keeps the views as given, so names and keys are literals.
struct CommandSpec {
  std::string_view name;
  Mode mode;
  std::vector<ArgSpec> args;
};

// What a body is given. The application handle and the calling window reach
// every body through its Call; shared state is captured by the body when it
// is bound.
struct Call {
  std::string_view name;
  const Args& args;
  App& app;
  WindowRef window;
};

using Body = std::function<Result<json>(const Call&)>;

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

}  // namespace velmora
