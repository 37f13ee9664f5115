/*
 * Derives the application's folders from environment variables and the settings. system_folders()
 * takes both the system and the variable lookup as arguments, so one system's layout can be worked
 * out on another; this_system_folders() supplies the running system and the real environment, and
 * the getters for the data, state, log and cache folders each pick one member of the result. The
 * plain getters add fallbacks and fixed subfolders, so a change to app_data_dir() also moves the
 * engine and web view data folders.
 */
#include "shell/paths.h"

#include <string>

#include "platform/program.h"
#include "platform/system_features.h"
#include "shell/settings.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Part of the stored folders' paths; with another value, data kept under the old one is no longer
// found.
constexpr const char* kIdentifier = "app.velmora-studio.studio";

// HOME when it is set and not empty.
std::optional<fs::path> set_home(const EnvironmentLookup& variable) {
  // A relative HOME passes here but not in absolute_home_of(): with HOME=work and no XDG
  // variables, Linux gets an app data folder but no state, log or cache folder.
  auto home = variable("HOME");
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home);
}

// HOME when it is an absolute path.
std::optional<fs::path> absolute_home_of(const EnvironmentLookup& variable) {
  auto home = variable("HOME");
  if (!home || !fs::path(*home).is_absolute()) return std::nullopt;
  return fs::path(*home);
}

// An XDG base folder: the variable when it is absolute, else the fallback
// below `home`; nothing without either.
std::optional<fs::path> xdg_dir(const EnvironmentLookup& variable, const char* name,
                                const std::optional<fs::path>& home, const fs::path& below_home) {
  if (auto xdg = variable(name); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
  if (home) return *home / below_home;
  return std::nullopt;
}

std::optional<fs::path> below(const std::optional<fs::path>& folder, const fs::path& rest) {
  if (!folder) return std::nullopt;
  return *folder / rest;
}

fs::path configured_or_executable(const fs::path& configured) {
  return configured.empty() ? executable_dir() : configured;
}

}  // namespace

// Each system's folders, side by side.
SystemFolders system_folders(platform::System system, const EnvironmentLookup& variable) {
  SystemFolders folders;
  switch (system) {
    case platform::System::Linux:
      // The XDG rules: $XDG_DATA_HOME, else ~/.local/share; $XDG_STATE_HOME,
      // else ~/.local/state, with the logs in the state folder's "logs".
      folders.app_data =
          below(xdg_dir(variable, "XDG_DATA_HOME", set_home(variable), fs::path(".local") / "share"), kIdentifier);
      folders.state = below(
          xdg_dir(variable, "XDG_STATE_HOME", absolute_home_of(variable), fs::path(".local") / "state"), kIdentifier);
      // Needs folders.state set first; without a state folder there is no log folder.
      folders.logs = below(folders.state, "logs");
      // $XDG_CACHE_HOME, else ~/.cache: what can be made again (the web view's cache).
      folders.cache =
          below(xdg_dir(variable, "XDG_CACHE_HOME", absolute_home_of(variable), fs::path(".cache")), kIdentifier);
      break;
    case platform::System::macOS:
      // ~/Library/Application Support/<identifier>; the logs, the only state
      // the application keeps outside its data, in ~/Library/Logs/Velmora Studio.
      folders.app_data = below(set_home(variable), fs::path("Library") / "Application Support" / kIdentifier);
      folders.state = below(absolute_home_of(variable), fs::path("Library") / "Logs" / "Velmora Studio");
      folders.logs = folders.state;
      folders.cache = below(absolute_home_of(variable), fs::path("Library") / "Caches" / kIdentifier);
      break;
  }
  return folders;
}

namespace {

SystemFolders this_system_folders() {
  return system_folders(platform::kSystem, [](const char* name) { return platform::environment_variable(name); });
}

}  // namespace

fs::path home_dir() {
  if (auto home = platform::environment_variable("HOME")) return fs::path(*home);
  if (auto profile = platform::environment_variable("USERPROFILE")) return fs::path(*profile);
  // Folders joined to this empty path, such as user_dir(), become relative to the working folder.
  return fs::path();
}

std::optional<fs::path> absolute_home() {
  return absolute_home_of([](const char* name) { return platform::environment_variable(name); });
}

fs::path user_dir() { return home_dir() / "Music" / "Ableton" / "User Library" / "Velmora"; }

// Drops just the last part, so user_dir() must stay directly inside the library.
fs::path user_library_dir() { return user_dir().parent_path(); }

fs::path live_script_dir() { return user_library_dir() / "Remote Scripts" / "Velmora"; }

std::optional<fs::path> shell_app_data_dir() { return this_system_folders().app_data; }

fs::path app_data_dir() {
  if (auto reported = shell_app_data_dir()) return *reported;
  // Reached on Linux when XDG_DATA_HOME is not absolute and HOME is unset or empty; USERPROFILE
  // can help only when HOME is unset.
  return home_dir() / ".velmora-studio";
}

fs::path engine_root_dir() { return app_data_dir() / "engine"; }

fs::path webview_data_dir() { return app_data_dir() / "webview"; }

std::optional<fs::path> app_cache_dir() { return this_system_folders().cache; }

fs::path webview_cache_dir() {
  if (auto cache = app_cache_dir()) return *cache / "webview";
  // Not named "webview": in the app data folder that is webview_data_dir(), and cache and lasting
  // data would mix.
  return app_data_dir() / "webview-cache";
}

std::optional<fs::path> app_state_dir() { return this_system_folders().state; }

std::optional<fs::path> log_dir() { return this_system_folders().logs; }

fs::path executable_dir() {
  const auto self = platform::executable_path();
  std::error_code ec;
  // The error_code form does not throw when the lookup fails; the result is then an empty path.
  if (self.empty()) return fs::current_path(ec);
  return self.parent_path();
}

// Before install_settings() the setting is empty, which also gives the executable's folder.
fs::path resources_dir() { return configured_or_executable(settings().resources_dir); }

fs::path binaries_dir() { return configured_or_executable(settings().binaries_dir); }

fs::path installation_dir() { return configured_or_executable(settings().install_dir); }

}  // namespace velmora
