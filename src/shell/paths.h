#pragma once
// Every folder of the application, named in one place. The folders that
// differ per system stand side by side in system_folders(): on Linux they
// follow HOME and the XDG rules (a relative XDG value is ignored), on macOS
// the Library folders. Each call reads the environment anew and touches
// nothing; any thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/system_features.h"

namespace velmora {

// An environment variable's value by name, nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char*)>;

// The folders that differ per system, for that system under that environment:
// the app data folder (shell_app_data_dir), the state folder (app_state_dir),
// the log folder (log_dir) and the cache folder (app_cache_dir), each nothing
// when HOME and the system's own variables do not give it.
struct SystemFolders {
  std::optional<std::filesystem::path> app_data;
  std::optional<std::filesystem::path> state;
  std::optional<std::filesystem::path> logs;
  std::optional<std::filesystem::path> cache;
};
SystemFolders system_folders(platform::System system, const EnvironmentLookup& variable);

// The home folder: HOME, else USERPROFILE, else empty. A variable that is set
// but empty still counts as set.
std::filesystem::path home_dir();

// The home folder only when HOME holds an absolute path; the application log
// and the XDG folders go by HOME alone.
std::optional<std::filesystem::path> absolute_home();

// home / Music / Ableton / User Library / Velmora (the same on macOS).
std::filesystem::path user_dir();

// Live's User Library: the parent of user_dir().
std::filesystem::path user_library_dir();

// The Live remote script's folder: User Library / Remote Scripts / Velmora.
std::filesystem::path live_script_dir();

// $XDG_DATA_HOME/app.velmora-studio.studio, else
// $HOME/.local/share/app.velmora-studio.studio; nothing without either
// (macOS: ~/Library/Application Support/app.velmora-studio.studio).
std::optional<std::filesystem::path> shell_app_data_dir();

// shell_app_data_dir(), else ".velmora-studio" in the home folder. Holds the
// engine, its environments and the web view's data.
std::filesystem::path app_data_dir();

// The installed engine root: app data folder / engine.
std::filesystem::path engine_root_dir();

// The web view's persistent data: app data folder / webview.
std::filesystem::path webview_data_dir();

// $XDG_CACHE_HOME/app.velmora-studio.studio, else
// $HOME/.cache/app.velmora-studio.studio; nothing without either
// (macOS: ~/Library/Caches/app.velmora-studio.studio). Holds only what can
// be made again: the web view's cache.
std::optional<std::filesystem::path> app_cache_dir();

// The web view's cache: app cache folder / webview, else app data folder /
// webview-cache.
std::filesystem::path webview_cache_dir();

// $XDG_STATE_HOME/app.velmora-studio.studio, else
// $HOME/.local/state/app.velmora-studio.studio; nothing without either
// (macOS: ~/Library/Logs/Velmora Studio). The application's own state
// folder, holding the log folder.
std::optional<std::filesystem::path> app_state_dir();

// $XDG_STATE_HOME/app.velmora-studio.studio/logs, else
// $HOME/.local/state/app.velmora-studio.studio/logs; nothing without either
// (macOS: ~/Library/Logs/Velmora Studio). Holds velmora.log, velmora.log.1
// and VelmoraQuickAdd.log.
std::optional<std::filesystem::path> log_dir();

// The folder of the running executable (the working folder when
// /proc/self/exe cannot be read).
std::filesystem::path executable_dir();

// The application's resources folder (may hold "engine"): the settings'
// resources folder, else the executable's folder.
std::filesystem::path resources_dir();

// The folder searched first for uv: the settings' binaries folder, else the
// executable's folder.
std::filesystem::path binaries_dir();

// The installation folder that a self-update replaces: the settings'
// installation folder, else the executable's folder (macOS: the bundle).
std::filesystem::path installation_dir();

}  // namespace velmora
