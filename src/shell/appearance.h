#pragma once
// The window's appearance, its pin above other windows and opening links
// with the system's default handler.

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/window.h"
#include "shell/app.h"

namespace velmora {

// The mode text of the last successful set_appearance; empty at launch.
struct Appearance {
  std::mutex lock;
  std::string mode;
};
extern Appearance& APPEARANCE;

// "dark" and "light" choose that theme; any other text follows the system.
Result<nlohmann::json> set_appearance(WindowRef window, const std::string& mode);

// Re-applies the background on a system theme change once the page has asked
// to follow the system ("system" exactly).
void on_theme_changed(WindowRef window, const platform::WindowEvent& event);

Result<nlohmann::json> set_always_on_top(WindowRef window, bool on);

// Unminimises, shows and focuses the window, from any thread: the window
// calls are posted to the main thread and a failure there is ignored; without
// a window (the driver) there is nothing to bring forward.
void bring_to_front(WindowRef window);

// http, https, mailto and tel only; handed to the system's opener.
Result<nlohmann::json> open_external(const std::string& url);

// The refusal of any other link.
std::string open_external_refusal();

// The scheme of an absolute URL, lower-cased; none when the text is not one.
std::optional<std::string> url_scheme(const std::string& url);

// The material for a theme: window background for light, HUD window for dark.
platform::Background background_for(platform::Theme theme);

}  // namespace velmora
