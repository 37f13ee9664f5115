/*
 * Applies the page's choices to the window through the installed window layer, and vets links
 * before the system opener gets them. set_appearance stores the mode that on_theme_changed later
 * reads, under the lock in APPEARANCE. For links, open_external relies on check_link, which takes
 * the scheme from url_scheme and returns the exact text to open.
 */
#include "shell/appearance.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "platform/opener.h"
#include "shell/main_loop.h"
#include "shell/settings.h"

namespace velmora {

Appearance& APPEARANCE = *new Appearance();

using platform::Background;
using platform::Theme;
using platform::window_layer;

Background background_for(Theme theme) {
  // The dark material is the number right after the light one: 12 + 1 = 13, the HUD window.
  // Renumbering the constants would break this.
  return Background{platform::kMaterialWindowBackground + (theme == Theme::Dark ? 1 : 0), platform::kStateActive,
                    platform::kCornerRadius};
}

Result<nlohmann::json> set_appearance(WindowRef window, const std::string& mode) {
  // Left unset for any text but the exact "dark" and "light", which tells the layer to follow the
  // system.
  std::optional<Theme> chosen;
  if (mode == "dark") chosen = Theme::Dark;
  if (mode == "light") chosen = Theme::Light;

  // The mode is stored only after the layer accepted the theme, so a failure keeps the earlier
  // one.
  if (Status set = window_layer().set_theme(window, chosen); !set) return fail(set.error());
  {
    std::lock_guard guard(APPEARANCE.lock);
    APPEARANCE.mode = mode;
  }
  // When following the system, the layer is asked what it shows now, after the change above; dark
  // stands in when it cannot tell.
  const Theme effective = chosen ? *chosen : window_layer().theme(window).value_or(Theme::Dark);
  // The platform may have no such material; that changes nothing for the page.
  (void)platform::apply_background(window, background_for(effective));
  return nlohmann::json();
}

void on_theme_changed(WindowRef window, const platform::WindowEvent& event) {
  if (event.kind != platform::WindowEventKind::ThemeChanged) return;
  std::string mode;
  {
    // Copied out so that the lock is not held during the layer call.
    std::lock_guard guard(APPEARANCE.lock);
    mode = APPEARANCE.mode;
  }
  // An explicit light or dark choice keeps its background, and so does the empty mode before the
  // first set_appearance.
  if (mode != "system") return;
  (void)platform::apply_background(window, background_for(event.theme));
}

Result<nlohmann::json> set_always_on_top(WindowRef window, bool on) {
  if (Status set = window_layer().set_keep_above(window, on); !set) return fail(set.error());
  return nlohmann::json();
}

void bring_to_front(WindowRef window) {
  if (window == nullptr) return;
  post_to_main([window] {
    // Looked up when the task runs on the main thread, because the layer has no lock.
    platform::WindowLayer& layer = window_layer();
    if (layer.unminimize) (void)layer.unminimize(window);
    if (layer.show) (void)layer.show(window);
    if (layer.focus) (void)layer.focus(window);
  });
}

std::string open_external_refusal() { return "Only web, mail and telephone links can be opened."; }

std::string link_with_spaces_refusal() { return "A link with spaces or control characters cannot be opened."; }

std::optional<std::string> url_scheme(const std::string& url) {
  GUri* uri =
      g_uri_parse(url.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED), nullptr);
  if (uri == nullptr) return std::nullopt;
  // Scheme and host belong to uri, so the scheme is copied and the host tested before the unref.
  std::string scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const bool has_host = host != nullptr && *host != '\0';
  g_uri_unref(uri);
  // Taking unsigned char matters: tolower is undefined for negative values other than EOF.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  // A web address without a host names nothing a browser can open.
  if ((scheme == "http" || scheme == "https") && !has_host) return std::nullopt;
  return scheme;
}

CheckedLink check_link(std::string_view url) {
  // The opener gets exactly the text checked here: white space is cut at the
  // ends only, since a parser that drops it inside would vouch for a text the
  // opener never sees.
  std::string link = trim_white_space(url);
  if (holds_control_or_white_space(link)) return {LinkVerdict::HasSpaces, {}};
  const auto scheme = url_scheme(link);
  if (!scheme || (*scheme != "http" && *scheme != "https" && *scheme != "mailto" && *scheme != "tel")) {
    return {LinkVerdict::OtherScheme, {}};
  }
  // The scheme as the access list's patterns spell it.
  if (link.size() <= scheme->size() || link[scheme->size()] != ':') return {LinkVerdict::OtherScheme, {}};
  std::copy(scheme->begin(), scheme->end(), link.begin());
  return {LinkVerdict::Opens, std::move(link)};
}

Result<nlohmann::json> open_external(const std::string& url) {
  const CheckedLink link = check_link(url);
  if (link.verdict == LinkVerdict::HasSpaces) return fail(link_with_spaces_refusal());
  if (link.verdict == LinkVerdict::OtherScheme) return fail(open_external_refusal());
  // Passes the checked link.url, not the raw url, which may still have outer white space or an
  // upper-case scheme.
  if (Status opened = platform::open_url(settings().open_program, link.url); !opened) return fail(opened.error());
  return nlohmann::json();
}

}  // namespace velmora
