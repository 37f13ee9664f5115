/*
 * Keeps one heap-held Settings, not destroyed at exit, so references from settings() stay valid
 * for detached threads.
 */
#include "shell/settings.h"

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

}  // namespace velmora
