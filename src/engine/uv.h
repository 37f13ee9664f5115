#pragma once
// uv and the environment of every uv command, and running such commands to
// their end. Any thread: the settings and the engine record are fixed once
// set.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/process.h"

namespace velmora::engine {

// Where the uv program is, found anew on every call: the binaries folder
// (default: the executable's folder), /opt/homebrew/bin, /usr/local/bin,
// $HOME/.local/bin; else the bare name "uv".
std::filesystem::path uv();

// The environment of every uv command: UV set, VIRTUAL_ENV removed and, for
// the installed engine only, its uv project, cache and Python settings.
void apply_env(platform::Environment& environment);
inline void apply_env(platform::Command& command) { apply_env(command.environment); }

// uv with these arguments, stdin and stdout to the null device, stderr piped,
// and apply_env applied. Callers may change the streams before running it.
platform::Command uv_cmd(std::vector<std::string> arguments);

// Runs the command to its end. Fails with "<label>: <OS text>" when it cannot
// be started, "<label>: <last line of stderr>" (or "<label>: failed" without
// any line) when it does not end with status 0. Blocks until the command
// ends, with no time limit: the engine's start-up thread, never the main
// thread.
Status run(const platform::Command& command, std::string_view label);

// The last line of a child's output as the failure texts use it: split at
// "\n" (a "\r" before it dropped), blank lines passed over, so a failure
// text never ends empty; nothing when there is no such line. Invalid UTF-8 is
// replaced.
std::optional<std::string> last_line(std::string_view output);

}  // namespace velmora::engine
