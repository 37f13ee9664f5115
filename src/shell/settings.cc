#include "shell/settings.h"

#include <unistd.h>

#include <system_error>

namespace velmora {

namespace {

Settings& installed() {
  static auto* instance = new Settings();
  return *instance;
}

}  // namespace

void install_settings(Settings value) { installed() = std::move(value); }

const Settings& settings() { return installed(); }

std::filesystem::path executable_dir() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return self.parent_path();
}

}  // namespace velmora
