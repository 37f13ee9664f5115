// Appearance, pin and link opening against a recording window layer; links
// go to a stand-in opener on PATH.

#include "shell/appearance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/window.h"
#include "support/test_support.h"

namespace velmora {
namespace {

using platform::Background;
using platform::Theme;
using platform::WindowEvent;
using platform::WindowEventKind;

// Only the address is used, as a handle that is not null. The layer functions installed below
// ignore which window they are given.
int WINDOW_OBJECT = 0;
const WindowRef kWindow = reinterpret_cast<WindowRef>(&WINDOW_OBJECT);

// Replaces the window layer's functions with ones that record into the fixture's lists. The layer,
// the background requests and APPEARANCE are shared by the whole program, so SetUp resets all
// three before each test.
class AppearanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reset_window_layer();
    platform::clear_background_requests();
    {
      // Code that sets or reads the mode takes this lock. An empty mode stands for no choice made
      // yet.
      std::lock_guard guard(APPEARANCE.lock);
      APPEARANCE.mode.clear();
    }
    auto& layer = platform::window_layer();
    layer.set_theme = [this](WindowRef, std::optional<Theme> theme) -> Status {
      // Refused before anything is recorded, so themes holds only the calls that succeeded.
      if (refuse_theme) return fail("theme refused");
      themes.push_back(theme);
      return ok_status();
    };
    layer.theme = [this](WindowRef) { return system; };
    layer.set_keep_above = [this](WindowRef, bool on) -> Status {
      pins.push_back(on);
      return ok_status();
    };
  }
  void TearDown() override { platform::reset_window_layer(); }

  // Gives the material of each background request in order, checking on the way that state and
  // radius are the same in all of them. In these tests a light background has material 12 and a
  // dark one 13.
  std::vector<int> materials() {
    std::vector<int> list;
    for (const auto& request : platform::background_requests()) {
      EXPECT_EQ(request.background.state, 1);
      EXPECT_EQ(request.background.radius, 14.0);
      list.push_back(request.background.material);
    }
    return list;
  }
  void system_turns(Theme theme) {
    // The stored theme changes before the event goes out, so asking the layer and reading the
    // event give the same answer.
    system = theme;
    on_theme_changed(kWindow, WindowEvent{WindowEventKind::ThemeChanged, theme});
  }

  bool refuse_theme = false;
  std::optional<Theme> system = Theme::Light;
  std::vector<std::optional<Theme>> themes;
  std::vector<bool> pins;
};

TEST_F(AppearanceTest, WithoutAChoiceSystemChangesLeaveTheBackground) {
  system_turns(Theme::Dark);
  system_turns(Theme::Light);
  EXPECT_TRUE(materials().empty());
}

TEST_F(AppearanceTest, SystemFollowsEveryChange) {
  ASSERT_TRUE(set_appearance(kWindow, "system"));
  system_turns(Theme::Dark);
  system_turns(Theme::Light);
  // The first entry comes from the choice itself, made while the system is light, and the other
  // two from the changes.
  EXPECT_EQ(materials(), (std::vector<int>{12, 13, 12}));
  // The theme is handed to the system once, as nullopt, and later changes touch only the
  // background.
  EXPECT_EQ(themes, (std::vector<std::optional<Theme>>{std::nullopt}));
}

TEST_F(AppearanceTest, OtherTextsFollowTheSystemOnceOnly) {
  system = Theme::Dark;
  // Modes are matched with their case: Dark is not dark, so it counts as one of the other texts
  // and is stored as it was given. The background takes the system's theme at that moment, 13, and
  // the later change to light adds no 12.
  ASSERT_TRUE(set_appearance(kWindow, "Dark"));
  system_turns(Theme::Light);
  EXPECT_EQ(materials(), (std::vector<int>{13}));
  std::lock_guard guard(APPEARANCE.lock);
  EXPECT_EQ(APPEARANCE.mode, "Dark");
}

TEST_F(AppearanceTest, AChosenThemeStaysThroughSystemChanges) {
  system = Theme::Dark;
  ASSERT_TRUE(set_appearance(kWindow, "light"));
  // The event differs from the chosen theme, yet no request with 13 may follow.
  system_turns(Theme::Dark);
  EXPECT_EQ(materials(), (std::vector<int>{12}));
  EXPECT_EQ(themes, (std::vector<std::optional<Theme>>{Theme::Light}));
}

TEST_F(AppearanceTest, AnUnknownSystemThemeCountsAsDark) {
  // The layer now answers nullopt when asked for the system's theme, and the background falls back
  // to 13.
  system.reset();
  ASSERT_TRUE(set_appearance(kWindow, "auto"));
  EXPECT_EQ(materials(), (std::vector<int>{13}));
}

TEST_F(AppearanceTest, ARefusedThemeChangesNothing) {
  ASSERT_TRUE(set_appearance(kWindow, "system"));
  refuse_theme = true;
  auto answer = set_appearance(kWindow, "dark");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "theme refused");
  std::lock_guard guard(APPEARANCE.lock);
  EXPECT_EQ(APPEARANCE.mode, "system");
  // The one request is from the first call. The refused theme has to stop the second before the
  // mode is stored or a background asked for.
  EXPECT_EQ(materials().size(), 1u);
}

TEST_F(AppearanceTest, PinAnswersNullAndAMissingWindowAnswersItsText) {
  EXPECT_TRUE(set_always_on_top(kWindow, true));
  EXPECT_TRUE(set_always_on_top(kWindow, true));
  EXPECT_TRUE(set_always_on_top(kWindow, false));
  // The repeated true is passed on as well, with no shortcut for a state that is already set.
  EXPECT_EQ(pins, (std::vector<bool>{true, true, false}));
  platform::reset_window_layer();
  auto missing = set_always_on_top(nullptr, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The window is not available.");
  EXPECT_FALSE(set_appearance(nullptr, "dark"));
}

// One link and its outcome. The opened text can differ from the url, because links are trimmed and
// normalised before they are handed over.
struct Link {
  const char* url;
  const char* opened;  // what the opener gets; none: refused
  const char* refusal = "Only web, mail and telephone links can be opened.";
};

constexpr const char* kSpaces = "A link with spaces or control characters cannot be opened.";

TEST(OpenExternal, OpensOnlyWebMailAndTelephoneLinks) {
  testing::TempDir dir;
  const auto log = dir / "opened.txt";
  // Each argument ends with a NUL, so a line break inside one shows.
  testing::write_file(dir / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s\\0' \"$@\" >> \"" + log.string() + "\"\n");
  std::filesystem::permissions(dir / "bin" / "xdg-open", std::filesystem::perms::owner_all);
  testing::ScopedEnv path("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));

  std::string expected;
  // Whitespace at either end is trimmed, the wide space U+3000 included, and a scheme in capitals
  // becomes lower case. Whitespace, control characters or invalid UTF-8 inside the link refuse it
  // before its scheme is looked at, which is why "not a url" gets the text about spaces. A right
  // scheme is not enough either: a missing host or the port 99999 is refused too.
  for (const Link& link : {
           Link{"https://velmora.app/help?q=a%20b", "https://velmora.app/help?q=a%20b"},
           Link{"HTTP://127.0.0.1:9/x", "http://127.0.0.1:9/x"},
           Link{"mailto:help@velmora.app?subject=Velmora%20Studio%3A%20help&body=hi",
                "mailto:help@velmora.app?subject=Velmora%20Studio%3A%20help&body=hi"},
           Link{"tel:+49-30-1234", "tel:+49-30-1234"},
           Link{" https://velmora.app/a\n", "https://velmora.app/a"},
           Link{"\u3000https://velmora.app/b\t", "https://velmora.app/b"},
           Link{"https://velmora.app/help?q=a b", nullptr, kSpaces},
           Link{"ht\ntps://example.com", nullptr, kSpaces},
           Link{"tel:\nfile:///etc/passwd", nullptr, kSpaces},
           Link{"https://velmora.app/\x7f", nullptr, kSpaces},
           Link{"https://velmora.app/\u00a0x", nullptr, kSpaces},
           Link{"https://velmora.app/\u2028x", nullptr, kSpaces},
           Link{"https://velmora.app/\xc2\x85x", nullptr, kSpaces},
           Link{"https://velmora.app/\xff", nullptr, kSpaces},
           Link{"file:///etc/passwd", nullptr},
           Link{"velmora-studio://auth-callback", nullptr},
           Link{"javascript:alert(1)", nullptr},
           Link{"www.velmora.app", nullptr},
           Link{"not a url", nullptr, kSpaces},
           Link{"https://", nullptr},
           Link{"https://127.0.0.1:99999/", nullptr},
           Link{"", nullptr},
       }) {
    auto answer = open_external(link.url);
    if (link.opened != nullptr) {
      EXPECT_TRUE(answer) << link.url << ": " << answer.error();
      // The NUL is built as a string of length one, because a literal holding just a NUL would
      // append nothing.
      expected += link.opened + std::string(1, '\0');
    } else {
      ASSERT_FALSE(answer) << link.url;
      EXPECT_EQ(answer.error(), link.refusal) << link.url;
    }
  }
  // Each run of the opener has ended before open_external answers, but one
  // slower than the opener's bound is left running.
  for (int i = 0; i < 1000 && testing::read_file(log).size() < expected.size(); ++i) {
    // Waits up to 10 seconds in all, 1000 rounds of 10 milliseconds, and stops once the log is
    // long enough.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // An exact match also shows that no refused link reached the opener and that each one opened was
  // passed as a single argument.
  EXPECT_EQ(testing::read_file(log), expected);
}

TEST(OpenExternal, AMissingOpenerAnswersTheSystemText) {
  testing::TempDir empty;
  // PATH holds nothing but an empty folder, so no opener can be found, and the link itself is one
  // that would be accepted.
  testing::ScopedEnv path("PATH", empty.path().string());
  auto answer = open_external("https://velmora.app");
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("No such file"), std::string::npos) << answer.error();
}

}  // namespace
}  // namespace velmora
