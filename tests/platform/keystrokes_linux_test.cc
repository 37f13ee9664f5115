// Live's keys on Linux, pressed into a stand-in for Live's X11 window on a
// virtual display of the test's own: which windows count as Live's, the keys
// that arrive, and the sentences when they cannot be pressed.

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "platform/keystrokes.h"
#include "platform/keystrokes_x11.h"
#include "support/fake_live_window.h"
#include "support/test_support.h"
#include "support/virtual_display.h"

namespace velmora::platform {
namespace {

using testing::FakeLiveWindow;
using Question = FakeLiveWindow::Question;
using Keys = std::vector<std::string>;

// The sentence for an empty display name. A name that is given but not served has its own text,
// which repeats the name.
const std::string kNoDisplay = "Live's window cannot be reached: this session has no X display (DISPLAY is not set).";

// Shares one virtual display among the tests of a suite. The derived parameterised fixtures are
// suites of their own, so the setup runs again for each and fills the same static pointers with a
// new folder and display.
class LiveWindowKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    display_ = new testing::VirtualDisplay(*dir_ / "xvfb.log");
  }
  static void TearDownTestSuite() {
    // The display goes first because its log file lies in the folder.
    delete display_;
    delete dir_;
  }
  // The check sits here because a fatal assertion in SetUp keeps the test body from running on a
  // display that never came up.
  void SetUp() override { ASSERT_TRUE(display_->ready()) << "needs Xvfb"; }
  const std::string& display() const { return display_->name(); }

  static testing::TempDir* dir_;
  static testing::VirtualDisplay* display_;
};
testing::TempDir* LiveWindowKeys::dir_ = nullptr;
testing::VirtualDisplay* LiveWindowKeys::display_ = nullptr;

// One window title and what a save must make of it. The expected keys are compared only when a
// window was opened.
struct SaveCase {
  const char* name;
  std::optional<std::string> title;  // none: no window at all
  std::string error;                 // empty: saved
  Keys keys;
};

class SaveKeys : public LiveWindowKeys, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveKeys, ReachLivesWindowOnly) {
  std::unique_ptr<FakeLiveWindow> window;
  if (GetParam().title) {
    window = std::make_unique<FakeLiveWindow>(display(), FakeLiveWindow::Options{.title = *GetParam().title});
    ASSERT_TRUE(window->ready());
  }
  // The display is passed by name, so the keys go to the virtual one whatever DISPLAY says in the
  // session running the tests.
  const Status saved = press_live_save_on(display());
  // A good status is turned into an empty string, so success and failure compare against the same
  // field.
  EXPECT_EQ(saved ? std::string() : saved.error(), GetParam().error);
  if (window) {
    EXPECT_EQ(window->keys(), GetParam().keys);
  }
}

// The titles that count end with Ableton Live, a version number and an edition, with or without a
// set name before them. The refused ones lack that ending, even where they begin with Ableton
// Live. Each recorded key names the window that got it, then the key.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveKeys,
    ::testing::Values(
        SaveCase{"untitled_set", "Untitled - Ableton Live 12 Suite", "", {"main ctrl+s"}},
        SaveCase{"set_and_project", "Beat [Beat Project] - Ableton Live 11 Standard", "", {"main ctrl+s"}},
        SaveCase{"a_set_named_with_a_dash", "Intro - Verse - Ableton Live 10 Lite", "", {"main ctrl+s"}},
        SaveCase{"no_set_yet", "Ableton Live 12 Suite", "", {"main ctrl+s"}},
        SaveCase{"no_window", std::nullopt, "Ableton Live is not running.", {}},
        // Other programs may name Live in their titles.
        SaveCase{"a_page_about_live", "Ableton Live manual - Web Browser", "Ableton Live is not running.", {}},
        SaveCase{"a_file_named_after_live", "Ableton Live notes.txt", "Ableton Live is not running.", {}},
        SaveCase{"velmora", "Velmora Studio", "Ableton Live is not running.", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the question field picks the window that opens after ctrl+n: none, Live's own, or one of
// another program.
struct NewSetCase {
  const char* name;
  bool live_runs;
  Question question;
  Keys keys;
};

class NewSetKeys : public LiveWindowKeys, public ::testing::WithParamInterface<NewSetCase> {};

TEST_P(NewSetKeys, AnswerOnlyLivesOwnQuestion) {
  std::unique_ptr<FakeLiveWindow> window;
  if (GetParam().live_runs) {
    window = std::make_unique<FakeLiveWindow>(display(), FakeLiveWindow::Options{.question = GetParam().question});
    ASSERT_TRUE(window->ready());
  }
  const Status pressed = press_live_new_set_on(display());
  // Success is expected in each case, even with no Live running: unlike a save, a new set then has
  // nothing to press and reports no error.
  EXPECT_TRUE(pressed) << pressed.error();
  if (window) {
    EXPECT_EQ(window->keys(), GetParam().keys);
  }
}

// Return may go only to a question that belongs to Live. With the stranger's window the record
// stops at ctrl+n, so a dialog of some other program is never answered by accident.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewSetKeys,
    ::testing::Values(NewSetCase{"no_question", true, Question::none, {"main ctrl+n"}},
                      NewSetCase{"live_asks_to_save", true, Question::live, {"main ctrl+n", "question Return"}},
                      NewSetCase{"another_program_opens_a_window", true, Question::stranger, {"main ctrl+n"}},
                      NewSetCase{"live_not_running", false, Question::none, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveWindowKeys, WithoutADisplayBothSayWhy) {
  // A window that would accept the keys is open, so the empty record at the end shows that neither
  // call fell back to this display.
  FakeLiveWindow window(display(), {});
  ASSERT_TRUE(window.ready());
  EXPECT_EQ(press_live_save_on("").error(), kNoDisplay);
  EXPECT_EQ(press_live_new_set_on("").error(), kNoDisplay);
  // A display nothing serves.
  EXPECT_EQ(press_live_save_on(":64999").error(), "Could not reach the X display :64999.");
  EXPECT_EQ(press_live_new_set_on(":64999").error(), "Could not reach the X display :64999.");
  EXPECT_TRUE(window.keys().empty());
}

// On a desktop the window manager lists the windows and brings Live's
// forward from behind another program's.
TEST(LiveWindowKeysOnADesktop, TheWindowManagerBringsLiveForward) {
  // A display of its own keeps the window manager away from the one the fixture's tests share.
  testing::TempDir dir;
  testing::VirtualDisplay display(dir / "xvfb.log");
  ASSERT_TRUE(display.ready()) << "needs Xvfb";
  // The manager needs a display that already answers, and it starts before the windows so that it
  // manages both.
  testing::WindowManager manager(display.name(), dir.path());
  ASSERT_TRUE(manager.ready()) << "needs openbox";
  FakeLiveWindow live(display.name(), {.question = Question::live});
  FakeLiveWindow other(display.name(), {.title = "Velmora Studio"});
  ASSERT_TRUE(live.ready() && other.ready());
  EXPECT_TRUE(press_live_save_on(display.name()));
  EXPECT_TRUE(press_live_new_set_on(display.name()));
  // The record runs over both calls in order: one key for the save, then ctrl+n and the Return
  // that answers Live's question.
  EXPECT_EQ(live.keys(), (Keys{"main ctrl+s", "main ctrl+n", "question Return"}));
  EXPECT_EQ(other.keys(), Keys{});
}

}  // namespace
}  // namespace velmora::platform
