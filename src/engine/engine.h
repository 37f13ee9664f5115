#pragma once
// The Velmora engine as the rest of the program reaches it: the engine root,
// the app data folder, uv and the environment of every uv command, the
// engine status, and the Quick Add helper.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "shell/json_files.h"
#include "shell/result.h"

namespace velmora {

struct Engine {
  std::filesystem::path dir;   // the engine root in use
  std::filesystem::path data;  // the app data folder
  bool managed = false;        // true: the installed copy of the shipped engine
};

// Filled at most once, on the main thread, before the engine start-up thread
// exists; never changed or emptied afterwards. Null while empty. Read it
// without a lock: `if (const Engine* engine = ENGINE.load()) ...`.
extern std::atomic<const Engine*> ENGINE;

// The engine root: ENGINE's dir; else VELMORA_KIT as it stands; else the
// "kit" of "install.json" when that folder holds "velmora_server.py"; else
// home/Downloads/Velmora. Never fails, creates nothing, any thread.
std::filesystem::path kit_dir();

// Relative paths of the engine kit.
namespace kit {
inline constexpr const char* kVersionFile = "ENGINE_VERSION";
inline constexpr const char* kDeveloperMarker = "velmora_server.py";
std::filesystem::path base_project(const std::filesystem::path& root);      // base
std::filesystem::path live_script(const std::filesystem::path& root);       // live/Velmora/__init__.py
std::filesystem::path assistant_dir(const std::filesystem::path& root);     // velmora/assistant
std::filesystem::path agent_script(const std::filesystem::path& root);      // velmora/assistant/agent.py
std::filesystem::path app_prompt(const std::filesystem::path& root);        // velmora/assistant/APP_PROMPT.md
std::filesystem::path fastloader_dir(const std::filesystem::path& root);    // velmora/fastloader
std::filesystem::path menu_daemon(const std::filesystem::path& root);       // .../menu_daemon.py
std::filesystem::path index_samples(const std::filesystem::path& root);     // .../index_samples.py
std::filesystem::path index_plugins(const std::filesystem::path& root);     // .../index_plugins.py
std::filesystem::path plugin_catalogue(const std::filesystem::path& root);  // .../plugins.json
std::filesystem::path developer_python(const std::filesystem::path& root);  // audio_tools/.venv/bin/python
}  // namespace kit

// The Quick Add helper: starts it unless switched off ("enabled" is JSON
// false in "enhance_state.json"), already running, or its engine or Python
// is missing. Never reports a failure. stop_menu is declared in
// engine/startup.h.
void start_menu();

namespace engine {

// What the desktop shell reports as the app data folder:
// $XDG_DATA_HOME/app.velmora-studio.studio, else
// $HOME/.local/share/app.velmora-studio.studio; nothing without either.
std::optional<std::filesystem::path> shell_app_data_dir();

// shell_app_data_dir(), else ".velmora-studio" in the home folder.
std::filesystem::path app_data_dir();

// The application's resources folder (may hold "engine").
std::filesystem::path resources_dir();

// Live's User Library: the parent of user_dir() (empty when it has none).
std::filesystem::path user_library_dir();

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
// any line) when it does not end with status 0.
Status run(const platform::Command& command, std::string_view label);

// The last line of a child's output as the failure texts use it: split at
// "\n" (a "\r" before it dropped), a final "\n" opens no further line;
// nothing when there is no line. Invalid UTF-8 is replaced.
std::optional<std::string> last_line(std::string_view output);

// Copies a folder tree, keeping permission bits; a link to a folder (or
// anything else that is not a regular file once links are followed) fails
// the copy. The OS error text of the first failure.
Status copy_dir(const std::filesystem::path& source, const std::filesystem::path& target);

enum class LiveScript { unchanged, installed, updated };

// Installs or refreshes the Live remote script below the User Library
// folder; the error text "Could not write Velmora's script into Live's User
// Library: <OS text>" on failure.
Result<LiveScript> sync_live_script(const std::filesystem::path& user_library);

}  // namespace engine

// Merges the patch into ENGINE_STATUS, logs the patch under "engine" and
// emits "engine-status" with the whole status, all under the status lock.
// Never fails; callable from any thread.
void set_engine_status(const json& patch);

// A copy of the current engine status ({"setup": "none", "live_script":
// null} before the first patch). Answers at once.
json engine_status();

}  // namespace velmora
