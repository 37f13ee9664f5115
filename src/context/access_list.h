#pragma once
// The access list of the page's platform operations: one table of grants and
// pure checks over it, so every caller (the window's bridge, the driver) meets
// the same rules. The table never changes: every check may run on any
// thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Where a call comes from.
struct CallSite {
  std::string_view window_label;
  std::string_view webview_label;
  bool own_origin = false;  // the page is of the application's own origin
};

// One granted operation: its full name and the one window label pattern.
struct Grant {
  std::string_view name;            // "plugin:window|start_dragging"
  std::string_view window_pattern;  // glob over the whole label
  bool local_only;                  // only pages of the application's own origin
};

struct AccessList {
  const Grant* grants;
  std::size_t grant_count;
  // The opener group's scope: allowed URL patterns, in order.
  std::vector<std::string_view> opener_urls;
  // The application keeps no entries of its own: its commands pass from its
  // own origin unchecked.
  bool app_commands_listed = false;
};

// The compiled-in list (built once, never changed).
const AccessList& access_list();

enum class Access { Allowed, Refused };

// A name beginning with "plugin:" is a platform operation; any other name an
// application command.
bool is_platform_operation(std::string_view name);

// The operation part of "plugin:<group>|<operation>" (the name itself when
// there is no "|").
std::string_view operation_of(std::string_view name);

Access check_access(const AccessList& list, std::string_view name, const CallSite& site);

// "*" matches any run of characters (including "/"); everything else matches
// itself, case-sensitively; the pattern covers the whole text.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether the opener's scope lets this URL open.
bool opener_allows(const AccessList& list, std::string_view url);

// "Command <name> not allowed by ACL".
std::string not_allowed_text(std::string_view name);

// "Not allowed to open url <url>".
std::string opener_refusal_text(std::string_view url);

}  // namespace velmora
