#pragma once
// The running application as commands see it. The host fills in what only
// it can do (the window, exit, restart); the driver leaves the window out.

#include <filesystem>
#include <functional>
#include <string>

#include "platform/window.h"
#include "shell/settings.h"

namespace velmora {

struct App {
  std::function<WindowRef()> main_window = [] { return WindowRef{nullptr}; };
  std::function<void(int code)> exit = [](int) {};
  std::function<void()> restart = [] {};
  // After a self-update: the exit handling, then the given program (the one
  // of the same name in the new installation) in place of this process.
  // Main thread; does not return when it works.
  std::function<void(const std::filesystem::path& program)> restart_into = [](const std::filesystem::path&) {};
};

// The one application handle, never destroyed.
App& the_app();

}  // namespace velmora
