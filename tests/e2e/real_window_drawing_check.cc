// The real page in the real window, as drawn: the start-up screen, views
// that leave no pixels of earlier ones, a compositor that comes and goes,
// and the CJK texts. The test takes the screenshots the page's script asks
// for (kept in e2e-shots/ of the build folder) and compares them.

#include <gtest/gtest.h>

#include "e2e/real_window.h"

namespace velmora {
namespace {

using namespace testing;
namespace fs = std::filesystem;

TEST_F(RealWindow, StartUpScreen) {
  start("startup.js", {});
  ASSERT_EQ(app->drive(display->name(), shots_folder()), "done") << log();
  EXPECT_EQ(report("startup"), json({{"native", true},
                                     {"view", "view-welcome"},
                                     {"step", "Step 1 of 3"},
                                     {"live", "Connected"},
                                     {"welcomeLive", "Connected"},
                                     {"size", {460, 860}},
                                     {"prototypeBanner", false}}));
  expect_painted("startup");
  EXPECT_EQ(app->page_errors(), std::vector<std::string>{});
  EXPECT_EQ(app->finish(), 0) << log();
  EXPECT_GE(live.count("get_session_info"), 1u);
}

// The share of pixels in which two of this run's screenshots differ; -1
// when they cannot be compared.
double apart(const fs::path& first, const fs::path& second) {
  auto share = differing_share(first, second);
  EXPECT_TRUE(share) << share.error();
  return share ? *share : -1;
}

// This display has no compositor: the window is opaque, and what an earlier
// view drew never shows where a later one leaves the window empty.
TEST_F(RealWindow, AnEarlierViewLeavesNoPixelsBehind) {
  start("views.js", {});
  ASSERT_EQ(app->drive(display->name(), shots_folder()), "done") << log();
  EXPECT_EQ(report("views"), json({{"active", {"view-snapshots"}}}));
  EXPECT_EQ(window_depth(display->name()), 24) << "the screen's own visual, not the translucent one";
  for (const char* name : {"views-snapshots-first", "views-account", "views-assistant", "views-snapshots-again"}) {
    expect_painted(name);
  }
  // The sign-in form and the chat draw where the Snapshots view has nothing...
  EXPECT_GT(apart(shot("views-snapshots-first"), shot("views-account")), 0.02);
  EXPECT_GT(apart(shot("views-snapshots-first"), shot("views-assistant")), 0.02);
  // ...and none of it stays behind it.
  const double stale = apart(shot("views-snapshots-first"), shot("views-snapshots-again"));
  EXPECT_GE(stale, 0);
  EXPECT_LT(stale, 0.005) << "pixels of the earlier views remain";
  EXPECT_EQ(app->page_errors(), std::vector<std::string>{});
  EXPECT_EQ(app->finish(), 0) << log();
}

// A compositor that starts under the running window makes it translucent;
// once it stops the window is opaque again, the page drawn throughout.
TEST_F(RealWindow, FollowsACompositorThatComesAndGoes) {
  if (!have_programs({"xcompmgr"})) GTEST_SKIP() << "needs xcompmgr";
  std::optional<platform::Child> compositor;
  std::vector<std::optional<int>> depths;
  const auto depth_becomes = [&](int depth) {
    wait_until([&] { return window_depth(display->name()) == depth; }, 20000);
    depths.push_back(window_depth(display->name()));
  };
  start("compositor.js", {});
  const std::string outcome = app->drive(display->name(), shots_folder(), [&](const std::string& step) {
    if (step == "compositor-started") {
      depths.push_back(window_depth(display->name()));
      platform::Command run;
      run.program = "xcompmgr";
      run.environment.set("DISPLAY", display->name());
      run.group = platform::Group::own;
      run.err = platform::Stream::append_to(home / "xcompmgr.log");
      auto started = platform::spawn(run);
      ASSERT_TRUE(started) << started.error();
      compositor = std::move(started.value());
      depth_becomes(32);
    } else if (step == "compositor-stopped" && compositor) {
      compositor->kill();
      depth_becomes(24);
    }
  });
  if (compositor) compositor->kill();
  ASSERT_EQ(outcome, "done") << log();
  EXPECT_EQ(report("compositor"), json({{"native", true}}));
  EXPECT_EQ(depths, (std::vector<std::optional<int>>{24, 32, 24})) << read_file(home / "xcompmgr.log");
  for (const char* name : {"compositor-on", "compositor-on-again", "compositor-off-snapshots", "compositor-off-account",
                           "compositor-off-snapshots-again"}) {
    expect_painted(name);
  }
  // Translucent, the window still starts each frame afresh: neither the view
  // shown when the compositor came nor the sign-in form stays behind.
  const double stale_on = apart(shot("compositor-on"), shot("compositor-on-again"));
  EXPECT_GE(stale_on, 0);
  EXPECT_LT(stale_on, 0.005) << "pixels of the earlier views remain while composited";
  EXPECT_GT(apart(shot("compositor-off-snapshots"), shot("compositor-off-account")), 0.02);
  const double stale = apart(shot("compositor-off-snapshots"), shot("compositor-off-snapshots-again"));
  EXPECT_GE(stale, 0);
  EXPECT_LT(stale, 0.005) << "pixels of the sign-in form remain";
  EXPECT_EQ(app->page_errors(), std::vector<std::string>{});
  EXPECT_EQ(app->finish(), 0) << log();
}

// Japanese chosen in Settings: the CJK texts are drawn with a real font (the
// screenshots, settings-ja and chat-ja, are for a person to look at).
TEST_F(RealWindow, JapaneseChosenInSettings) {
  start("japanese.js", {});
  ASSERT_EQ(app->drive(display->name(), shots_folder()), "done") << log();
  EXPECT_EQ(report("japanese"), json({{"settings", "設定"}, {"chat", "Velmora に聞く"}}));
  expect_painted("settings-ja");
  expect_painted("chat-ja");
  EXPECT_EQ(app->page_errors(), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora
