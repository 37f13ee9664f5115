#pragma once
// The window's appearance, its pin above other windows and opening links
// with the system's default handler.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

// What the opener may be given for a link.
enum class LinkVerdict {
  Opens,        // an absolute http, https, mailto or tel URL (a web one with a host)
  HasSpaces,    // a control or White_Space character inside it
  OtherScheme,  // not such a URL
};
struct CheckedLink {
  LinkVerdict verdict = LinkVerdict::OtherScheme;
  std::string url;  // Opens: the text to hand on, cut of white space at both ends, its scheme lower-cased
};

// The one check of a link from the page, for open_external and the opener
// operation alike. Pure, any thread.
CheckedLink check_link(std::string_view url);

// Opens the link that check_link passes, as it gives it, with the system's
// opener; refuses the rest with link_with_spaces_refusal or
// open_external_refusal; the opener's error text when opening fails.
Result<nlohmann::json> open_external(const std::string& url);

// "Only web, mail and telephone links can be opened."
std::string open_external_refusal();

// "A link with spaces or control characters cannot be opened."
std::string link_with_spaces_refusal();

// The scheme of an absolute URL, lower-cased; none when the text is not one
// (or is a web address without a host).
std::optional<std::string> url_scheme(const std::string& url);

// The material for a theme: window background for light, HUD window for dark.
platform::Background background_for(platform::Theme theme);

}  // namespace velmora
