/*
 * Decides which calls a page may make, from a table compiled into the program. check_access lets
 * application commands through on origin alone when the list keeps no entries for them, and looks
 * other calls up in the grants by exact name, origin and window label; a call that no grant covers
 * is refused. Addresses have a separate test, opener_allows, against the list's URL patterns,
 * because check_access never sees the URL. Window labels and URLs both go through glob_match, and
 * two small functions word the refusals.
 */
#include "context/access_list.h"

#include <array>

namespace velmora {

namespace {

// A pattern without "*", so it matches the label "main" and no other.
constexpr std::string_view kMain = "main";

// Fixes the window and the origin rule for every row, so a row names just its operation.
#define GRANT(full_name) \
  Grant { full_name, kMain, true }

// Every operation the window "main" may call, for pages of the own origin only.
constexpr std::array kGrants{
    // app (default set)
    GRANT("plugin:app|version"),
    GRANT("plugin:app|name"),
    GRANT("plugin:app|tauri_version"),
    GRANT("plugin:app|identifier"),
    GRANT("plugin:app|bundle_type"),
    GRANT("plugin:app|register_listener"),
    GRANT("plugin:app|remove_listener"),
    GRANT("plugin:app|supports_multiple_windows"),
    // event (default set: all of it)
    GRANT("plugin:event|listen"),
    GRANT("plugin:event|unlisten"),
    GRANT("plugin:event|emit"),
    GRANT("plugin:event|emit_to"),
    // window (default set, start_dragging, toggle_maximize)
    GRANT("plugin:window|get_all_windows"),
    GRANT("plugin:window|scale_factor"),
    GRANT("plugin:window|inner_position"),
    GRANT("plugin:window|outer_position"),
    GRANT("plugin:window|inner_size"),
    GRANT("plugin:window|outer_size"),
    GRANT("plugin:window|is_fullscreen"),
    GRANT("plugin:window|is_minimized"),
    GRANT("plugin:window|is_maximized"),
    GRANT("plugin:window|is_focused"),
    GRANT("plugin:window|is_decorated"),
    GRANT("plugin:window|is_resizable"),
    GRANT("plugin:window|is_maximizable"),
    GRANT("plugin:window|is_minimizable"),
    GRANT("plugin:window|is_closable"),
    GRANT("plugin:window|is_visible"),
    GRANT("plugin:window|is_enabled"),
    GRANT("plugin:window|title"),
    GRANT("plugin:window|current_monitor"),
    GRANT("plugin:window|primary_monitor"),
    GRANT("plugin:window|monitor_from_point"),
    GRANT("plugin:window|available_monitors"),
    GRANT("plugin:window|cursor_position"),
    GRANT("plugin:window|theme"),
    GRANT("plugin:window|is_always_on_top"),
    GRANT("plugin:window|activity_name"),
    GRANT("plugin:window|scene_identifier"),
    GRANT("plugin:window|internal_toggle_maximize"),
    GRANT("plugin:window|start_dragging"),
    GRANT("plugin:window|toggle_maximize"),
    // The page's announcements for readers that skip its live regions.
    GRANT("plugin:window|announce"),
    // webview (default set)
    GRANT("plugin:webview|get_all_webviews"),
    GRANT("plugin:webview|webview_position"),
    GRANT("plugin:webview|webview_size"),
    GRANT("plugin:webview|internal_toggle_devtools"),
    // image (all)
    GRANT("plugin:image|new"),
    GRANT("plugin:image|from_bytes"),
    GRANT("plugin:image|from_path"),
    GRANT("plugin:image|rgba"),
    GRANT("plugin:image|size"),
    // menu (all)
    GRANT("plugin:menu|new"),
    GRANT("plugin:menu|append"),
    GRANT("plugin:menu|prepend"),
    GRANT("plugin:menu|insert"),
    GRANT("plugin:menu|remove"),
    GRANT("plugin:menu|remove_at"),
    GRANT("plugin:menu|items"),
    GRANT("plugin:menu|get"),
    GRANT("plugin:menu|popup"),
    GRANT("plugin:menu|create_default"),
    GRANT("plugin:menu|set_as_app_menu"),
    GRANT("plugin:menu|set_as_window_menu"),
    GRANT("plugin:menu|text"),
    GRANT("plugin:menu|set_text"),
    GRANT("plugin:menu|is_enabled"),
    GRANT("plugin:menu|set_enabled"),
    GRANT("plugin:menu|set_accelerator"),
    GRANT("plugin:menu|set_as_windows_menu_for_nsapp"),
    GRANT("plugin:menu|set_as_help_menu_for_nsapp"),
    GRANT("plugin:menu|is_checked"),
    GRANT("plugin:menu|set_checked"),
    GRANT("plugin:menu|set_icon"),
    // tray (all)
    GRANT("plugin:tray|new"),
    GRANT("plugin:tray|get_by_id"),
    GRANT("plugin:tray|remove_by_id"),
    GRANT("plugin:tray|set_icon"),
    GRANT("plugin:tray|set_menu"),
    GRANT("plugin:tray|set_tooltip"),
    GRANT("plugin:tray|set_title"),
    GRANT("plugin:tray|set_visible"),
    GRANT("plugin:tray|set_temp_dir_path"),
    GRANT("plugin:tray|set_icon_as_template"),
    GRANT("plugin:tray|set_icon_with_as_template"),
    GRANT("plugin:tray|set_show_menu_on_left_click"),
    // path (all)
    GRANT("plugin:path|resolve_directory"),
    GRANT("plugin:path|resolve"),
    GRANT("plugin:path|normalize"),
    GRANT("plugin:path|join"),
    GRANT("plugin:path|dirname"),
    GRANT("plugin:path|extname"),
    GRANT("plugin:path|basename"),
    GRANT("plugin:path|is_absolute"),
    // resources (all)
    GRANT("plugin:resources|close"),
    // dialog: open only
    GRANT("plugin:dialog|open"),
    // opener (default set; its URL scope is below)
    GRANT("plugin:opener|open_url"),
    GRANT("plugin:opener|reveal_item_in_dir"),
    // deep-link (default set)
    GRANT("plugin:deep-link|get_current"),
    // process (all)
    GRANT("plugin:process|exit"),
    GRANT("plugin:process|restart"),
    // updater (all)
    GRANT("plugin:updater|check"),
    GRANT("plugin:updater|download"),
    GRANT("plugin:updater|install"),
    GRANT("plugin:updater|download_and_install"),
};

#undef GRANT

// The default sets and the grants named above, the announcement among them.
static_assert(kGrants.size() == 105);

// The colon belongs to the prefix, so a command named "plugins" is no platform operation.
constexpr std::string_view kPrefix = "plugin:";

}  // namespace

const AccessList& access_list() {
  // Built on the first call, which the language guards against racing threads, and never deleted,
  // so the reference stays good on threads that still run while the program exits. The list points
  // into kGrants and does not copy it.
  static const auto* list =
      new AccessList{kGrants.data(), kGrants.size(), {"mailto:*", "tel:*", "http://*", "https://*"}, false};
  return *list;
}

// substr shortens the count for a name shorter than the prefix, so such a name compares unequal
// and nothing is read past its end.
bool is_platform_operation(std::string_view name) { return name.substr(0, kPrefix.size()) == kPrefix; }

std::string_view operation_of(std::string_view name) {
  const auto bar = name.find('|');
  if (bar == std::string_view::npos) return name;
  return name.substr(bar + 1);
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point for the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  // Take "*ab" against "aab". The star first takes nothing and "a" matches, then "b" meets the
  // second "a"; the star is made to take one character, and "ab" matches the rest. Going back to
  // the last star is enough, since an earlier one taking more could not match anything the last
  // one cannot.
  while (t < text.size()) {
    // Tested before the literal comparison, so that a "*" in the text does not use up the
    // pattern's star as a plain character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The star takes one more character and the pattern restarts behind it. resume grows each
      // time, so the loop ends.
      p = star + 1;
      t = ++resume;
    } else {
      // "main" against "main2" ends here: the pattern is used up, and there is no star to take the
      // "2".
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Access check_access(const AccessList& list, std::string_view name, const CallSite& site) {
  // An application command from another origin falls through to the table and, with access_list(),
  // is refused there, as its rows all begin with "plugin:".
  if (!is_platform_operation(name) && site.own_origin && !list.app_commands_listed) return Access::Allowed;
  for (std::size_t i = 0; i < list.grant_count; ++i) {
    const Grant& grant = list.grants[i];
    // A row that does not fit moves on to the next, so one name may have several rows with
    // different window patterns.
    if (grant.name != name) continue;
    if (grant.local_only && !site.own_origin) continue;
    if (glob_match(grant.window_pattern, site.window_label)) return Access::Allowed;
  }
  return Access::Refused;
}

bool opener_allows(const AccessList& list, std::string_view url) {
  for (std::string_view pattern : list.opener_urls) {
    if (glob_match(pattern, url)) return true;
  }
  return false;
}

std::string not_allowed_text(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not allowed by ACL");
  return text;
}

std::string opener_refusal_text(std::string_view url) {
  std::string text = "Not allowed to open url ";
  text.append(url);
  return text;
}

}  // namespace velmora
