// The Quick Add helper at start-up and exit, through the driver.

#include <gtest/gtest.h>

#include "engine/engine_launch.h"
#include "platform/process.h"
#include "platform/system_features.h"

namespace velmora::testing {
namespace {

class QuickAdd : public EngineWorld {
 protected:
  // A healthy installation whose start-up thread reports "done" right before
  // it calls start_menu: only the base environment is missing.
  void SetUp() override {
    EngineWorld::SetUp();
    write_engine_kit(shipped);
    install_engine({});
    write_file(remote_script, "# Velmora remote script 1\n");
    make_environments_ready();
  }
  void set_switch(const std::string& file_text) {
    fs::remove_all(data / "venvs" / "base");
    write_file(library / "Velmora" / "enhance_state.json", file_text);
  }
};

TEST_F(QuickAdd, SwitchCountsAsOffOnlyForJsonFalse) {
  struct Case {
    std::string file;
    bool started;
  };
  for (const Case& c :
       {Case{R"({"enabled": false})", false}, Case{R"({"enabled": "no"})", true}, Case{R"({"enabled": 0})", true},
        Case{R"({"enabled": true})", true}, Case{"{broken", true}, Case{"{}", true}}) {
    SCOPED_TRACE(c.file);
    set_switch(c.file);
    const std::size_t checks = tools.pgrep_calls().size();
    const std::size_t helpers = menu_daemon_pids(installed).size();
    auto run = launch();
    ASSERT_TRUE(run->wait_for_status([](const json& s) { return s["setup"] == "done"; }));
    if (c.started) {
      ASSERT_TRUE(wait_for_helpers(installed, helpers + 1));
    }
    EXPECT_EQ(run->finish(), 0);
    EXPECT_EQ(menu_daemon_pids(installed).size(), helpers + (c.started ? 1 : 0));
    // Switched off, it does not even look for a running helper.
    EXPECT_EQ(tools.pgrep_calls().size(), checks + (c.started ? 1 : 0));
    kill_listed(menu_daemon_pids(installed));
  }
}

// A helper left by an earlier run is found, neither doubled nor stopped.
TEST_F(QuickAdd, RunningHelperIsNotStartedTwiceNorStopped) {
  platform::Command earlier;
  earlier.program = kPython3;
  earlier.arguments = {(installed / "velmora" / "fastloader" / "menu_daemon.py").string()};
  auto helper = platform::spawn(earlier);
  ASSERT_TRUE(helper.ok());
  ASSERT_TRUE(wait_for_helpers(installed));

  auto run = launch();
  ASSERT_TRUE(wait_for_menu_check());
  EXPECT_EQ(run->finish(), 0);
  EXPECT_EQ(menu_daemon_pids(installed).size(), 1u);
  EXPECT_TRUE(helper->running());
  helper->kill();
}

TEST_F(QuickAdd, PgrepOutputIsReadAsProcessNumbers) {
  struct Case {
    std::string output;
    bool found;
  };
  for (const Case& c :
       {Case{" 4242 \n", true}, Case{"+17\n", true}, Case{"\t12\r\n", true}, Case{"-5\nabc\n12a\n", false},
        Case{"4294967296\n", false}, Case{"", false}, Case{"x\n4294967295\n", true}}) {
    SCOPED_TRACE(c.output);
    tools.set_pgrep_output(c.output);
    const std::size_t checks = tools.pgrep_calls().size();
    const std::size_t helpers = menu_daemon_pids(installed).size();
    auto run = launch();
    ASSERT_TRUE(wait_for_menu_check(checks + 1));
    if (!c.found) {
      ASSERT_TRUE(wait_for_helpers(installed, helpers + 1));
    }
    EXPECT_EQ(run->finish(), 0);
    EXPECT_EQ(menu_daemon_pids(installed).size(), helpers + (c.found ? 0 : 1));
    kill_listed(menu_daemon_pids(installed));
  }
}

// Where the helper cannot run (Linux), neither the start-up nor switching on
// starts it, and the switch is still stored.
TEST_F(QuickAdd, WithoutTheHelperNothingStartsAndTheSwitchIsStored) {
  if (platform::kQuickAddHelperRuns) GTEST_SKIP() << "this system runs the Quick Add helper";
  quick_add_helper = false;
  set_switch(R"({"enabled": true})");
  const fs::path file = library / "Velmora" / "enhance_state.json";
  auto run = launch();
  ASSERT_TRUE(run->wait_for_status([](const json& s) { return s["setup"] == "done"; }));
  for (const bool on : {false, true}) {
    EXPECT_EQ(run->call("set_enhance", {{"enabled", on}})["ok"], file.string());
    EXPECT_EQ(json::parse(read_file(file)), json({{"enabled", on}}));
  }
  EXPECT_EQ(run->finish(), 0);
  EXPECT_TRUE(tools.pgrep_calls().empty());
  EXPECT_TRUE(menu_daemon_pids(installed).empty());
}

}  // namespace
}  // namespace velmora::testing
