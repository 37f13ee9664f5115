#include "shell/paths.h"

#include <string>

#include "platform/program.h"
#include "shell/settings.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kIdentifier = "app.velmora-studio.studio";

// An XDG base folder: the variable when it is absolute, else the fallback
// below an absolute HOME; nothing otherwise.
std::optional<fs::path> xdg_dir(const char* name, const fs::path& below_home) {
  if (auto xdg = platform::environment_variable(name); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
  if (auto home = absolute_home()) return *home / below_home;
  return std::nullopt;
}

fs::path configured_or_executable(const fs::path& configured) {
  return configured.empty() ? executable_dir() : configured;
}

}  // namespace

fs::path home_dir() {
  if (auto home = platform::environment_variable("HOME")) return fs::path(*home);
  if (auto profile = platform::environment_variable("USERPROFILE")) return fs::path(*profile);
  return fs::path();
}

std::optional<fs::path> absolute_home() {
  auto home = platform::environment_variable("HOME");
  if (!home || !fs::path(*home).is_absolute()) return std::nullopt;
  return fs::path(*home);
}

fs::path user_dir() { return home_dir() / "Music" / "Ableton" / "User Library" / "Velmora"; }

fs::path user_library_dir() { return user_dir().parent_path(); }

fs::path live_script_dir() { return user_library_dir() / "Remote Scripts" / "Velmora"; }

std::optional<fs::path> shell_app_data_dir() {
  if (auto xdg = platform::environment_variable("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute())
    return fs::path(*xdg) / kIdentifier;
  if (auto home = platform::environment_variable("HOME"); home && !home->empty())
    return fs::path(*home) / ".local" / "share" / kIdentifier;
  return std::nullopt;
}

fs::path app_data_dir() {
  if (auto reported = shell_app_data_dir()) return *reported;
  return home_dir() / ".velmora-studio";
}

fs::path engine_root_dir() { return app_data_dir() / "engine"; }

fs::path webview_data_dir() { return app_data_dir() / "webview"; }

std::optional<fs::path> app_cache_dir() {
  auto base = xdg_dir("XDG_CACHE_HOME", ".cache");
  if (!base) return std::nullopt;
  return *base / kIdentifier;
}

fs::path webview_cache_dir() {
  if (auto cache = app_cache_dir()) return *cache / "webview";
  return app_data_dir() / "webview-cache";
}

std::optional<fs::path> app_state_dir() {
  auto base = xdg_dir("XDG_STATE_HOME", fs::path(".local") / "state");
  if (!base) return std::nullopt;
  return *base / kIdentifier;
}

std::optional<fs::path> log_dir() {
  auto state = app_state_dir();
  if (!state) return std::nullopt;
  return *state / "logs";
}

fs::path executable_dir() {
  const auto self = platform::executable_path();
  std::error_code ec;
  if (self.empty()) return fs::current_path(ec);
  return self.parent_path();
}

fs::path resources_dir() { return configured_or_executable(settings().resources_dir); }

fs::path binaries_dir() { return configured_or_executable(settings().binaries_dir); }

fs::path installation_dir() { return configured_or_executable(settings().install_dir); }

}  // namespace velmora
