// The access list as a table of cases: what the window "main" of the own
// origin may call, and what anything else gets.

#include "context/access_list.h"

#include <gtest/gtest.h>

#include <set>

namespace velmora {
namespace {

// Checks who may call which command, and which addresses may be opened. Each row of the table
// pairs a call with its expected answer; the parameterized test passes it to check_access, and
// PrintTo words the row when it fails. The remaining tests look at the grants themselves, the
// address patterns of the opener, the glob matcher and the texts of refusals. They read the same
// list from access_list() and change nothing in it.
struct Case {
  const char* name;
  const char* window;
  bool own_origin;
  Access expected;
};

// GoogleTest finds this overload through the namespace of Case, so the two must stay together.
// Without it a failing row would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name << " from " << c.window << (c.own_origin ? " (own origin)" : " (foreign origin)");
}

class AccessCases : public ::testing::TestWithParam<Case> {};

TEST_P(AccessCases, AnswersAsListed) {
  const Case& c = GetParam();
  // The one label fills the first two fields of the call site, so no row covers a call in which
  // they differ.
  EXPECT_EQ(check_access(access_list(), c.name, CallSite{c.window, c.window, c.own_origin}), c.expected);
}

constexpr Access kYes = Access::Allowed;
constexpr Access kNo = Access::Refused;

// A plugin operation passes only when three things agree: the name is granted, the window is
// "main" and the origin is its own. The two rows for plugin:window|announce differ in the origin
// alone, and the answer flips. Names are compared with their case, so plugin:EVENT|listen is
// refused. Application commands need just the own origin, which is why engine_status passes from
// "other". GoogleTest numbers the rows by position, so a row put in the middle shifts the test
// names after it.
INSTANTIATE_TEST_SUITE_P(
    Table, AccessCases,
    ::testing::Values(
        // what the page uses
        Case{"plugin:event|listen", "main", true, kYes}, Case{"plugin:window|start_dragging", "main", true, kYes},
        Case{"plugin:window|toggle_maximize", "main", true, kYes}, Case{"plugin:app|version", "main", true, kYes},
        Case{"plugin:dialog|open", "main", true, kYes}, Case{"plugin:deep-link|get_current", "main", true, kYes},
        Case{"plugin:window|announce", "main", true, kYes}, Case{"plugin:window|announce", "main", false, kNo},
        // granted though the page does not use them
        Case{"plugin:event|emit", "main", true, kYes}, Case{"plugin:opener|open_url", "main", true, kYes},
        Case{"plugin:opener|reveal_item_in_dir", "main", true, kYes},
        Case{"plugin:process|restart", "main", true, kYes},
        Case{"plugin:updater|download_and_install", "main", true, kYes},
        Case{"plugin:menu|set_icon", "main", true, kYes}, Case{"plugin:resources|close", "main", true, kYes},
        Case{"plugin:window|theme", "main", true, kYes},
        // refused operations of granted groups
        Case{"plugin:window|set_always_on_top", "main", true, kNo}, Case{"plugin:window|set_size", "main", true, kNo},
        Case{"plugin:window|close", "main", true, kNo}, Case{"plugin:dialog|save", "main", true, kNo},
        Case{"plugin:dialog|message", "main", true, kNo}, Case{"plugin:opener|open_path", "main", true, kNo},
        Case{"plugin:deep-link|register", "main", true, kNo}, Case{"plugin:log|log", "main", true, kNo},
        Case{"plugin:app|app_hide", "main", true, kNo}, Case{"plugin:webview|create_webview", "main", true, kNo},
        Case{"plugin:nothing|here", "main", true, kNo}, Case{"plugin:", "main", true, kNo},
        Case{"plugin:EVENT|listen", "main", true, kNo},
        // another window label, whatever its web view
        Case{"plugin:event|listen", "other", true, kNo}, Case{"plugin:event|listen", "main2", true, kNo},
        Case{"plugin:event|listen", "", true, kNo},
        // a foreign origin: no operation and no application command
        Case{"plugin:event|listen", "main", false, kNo}, Case{"plugin:app|version", "main", false, kNo},
        Case{"engine_status", "main", false, kNo},
        // application commands from the own origin pass, known or not
        Case{"set_always_on_top", "main", true, kYes}, Case{"no_such_command", "main", true, kYes},
        Case{"engine_status", "other", true, kYes}));

// The shell's sets and grants, and the page's announcements for the host.
TEST(AccessList, HoldsExactly105DistinctGrantsForMainOnly) {
  const AccessList& list = access_list();
  // A change to the grants has to change this number, the one at the end of the test and the one
  // in the test's name.
  ASSERT_EQ(list.grant_count, 105u);
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < list.grant_count; ++i) {
    names.insert(list.grants[i].name);
    EXPECT_EQ(list.grants[i].window_pattern, "main");
    EXPECT_TRUE(list.grants[i].local_only);
  }
  // The set drops duplicates, so a size equal to the grant count proves that no name is granted
  // twice.
  EXPECT_EQ(names.size(), 105u);
  // This agrees with the table above, where no_such_command passes from the own origin without any
  // grant.
  EXPECT_FALSE(list.app_commands_listed);
  EXPECT_EQ(list.opener_urls, (std::vector<std::string_view>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(AccessList, OpenerScopeMatchesWholeUrlsCaseSensitively) {
  const AccessList& list = access_list();
  struct Url {
    const char* url;
    bool allowed;
  };
  for (const Url& u : {Url{"https://velmora.app/help", true}, Url{"http://127.0.0.1:8/a/b?c#d", true},
                       Url{"mailto:help@velmora.app?subject=Velmora%20Studio", true}, Url{"tel:+4912345", true},
                       Url{"HTTPS://velmora.app", false}, Url{"file:///etc/passwd", false},
                       Url{"velmora-studio://auth-callback", false}, Url{"javascript:alert(1)", false},
                       Url{" https://x", false}, Url{"", false}}) {
    EXPECT_EQ(opener_allows(list, u.url), u.allowed) << u.url;
  }
}

TEST(AccessList, GlobsCoverTheWholeText) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "mainx"));
  // The first star takes "b", the second takes "xx", and the final "e" meets the end of the text.
  // In the next line an "f" is left over after the "e", so the match fails.
  EXPECT_TRUE(glob_match("a*c*e", "abcxxe"));
  EXPECT_FALSE(glob_match("a*c*e", "abcxxef"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("http://*", "http://a/b/c"));
}

TEST(AccessList, TextsNameTheCallAsMade) {
  EXPECT_EQ(not_allowed_text("plugin:window|set_always_on_top"),
            "Command plugin:window|set_always_on_top not allowed by ACL");
  EXPECT_EQ(opener_refusal_text("file:///x"), "Not allowed to open url file:///x");
  EXPECT_EQ(operation_of("plugin:app|name"), "name");
  // With no bar in the name there is no operation to cut out, and the whole name comes back.
  EXPECT_EQ(operation_of("plugin:odd"), "plugin:odd");
}

}  // namespace
}  // namespace velmora
