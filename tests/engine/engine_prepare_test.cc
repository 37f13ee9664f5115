// The environment preparation on the engine start-up thread, through the
// driver with the stand-in uv.

#include <gtest/gtest.h>

#include "engine/engine_launch.h"
#include "platform/system_features.h"

namespace velmora::testing {
namespace {

using EnginePrepare = EngineWorld;

bool finished(const json& status) { return status["setup"] == "done" || status["setup"] == "error"; }

TEST_F(EnginePrepare, RunsExactlyTheStepsThatAreNeeded) {
  struct Case {
    std::string broken;  // "base", "analyser" or "menu"
    std::vector<std::string> steps;
  };
  // A sync runs whichever environment is broken, while the other two are rebuilt only when their
  // own check fails. A broken menu therefore gives "sync", "venv menu", "pip menu" and no analyser
  // step.
  for (const Case& c : {Case{"base", {"sync"}}, Case{"analyser", {"sync", "venv analyser", "pip analyser"}},
                        Case{"menu", {"sync", "venv menu", "pip menu"}}}) {
    SCOPED_TRACE(c.broken);
    fs::remove_all(data);
    fs::remove(tools.state / "uv_calls.jsonl");
    write_engine_kit(shipped);
    install_engine({});
    // The script already matches the shipped one, which keeps live_script null in the statuses
    // below.
    write_file(remote_script, "# Velmora remote script 1\n");
    make_environments_ready();
    if (c.broken == "base") fs::remove_all(data / "venvs" / "base");
    // Here the interpreter exists but cannot import mcp or matplotlib, so the presence of python
    // alone is not enough to count as ready.
    if (c.broken == "analyser") write_venv_python(data / "venvs" / "analyser", {"numpy", "scipy", "soundfile"});
    if (c.broken == "menu") fs::remove_all(data / "venvs" / "menu" / "bin");
    // For "base" this brings back the folder that was just removed, now holding only the leftover
    // file.
    write_file(data / "venvs" / c.broken / "leftover", "from the broken environment");
    write_file(data / "venvs" / "analyser" / "untouched-unless-rebuilt", "");

    auto run = launch();
    ASSERT_TRUE(run->wait_for_status(finished));
    ASSERT_TRUE(wait_for_helpers(installed));
    EXPECT_EQ(run->finish(), 0);
    EXPECT_EQ(run->statuses, (std::vector<json>{{{"setup", "running"}, {"live_script", nullptr}},
                                                {{"setup", "done"}, {"live_script", nullptr}}}));
    EXPECT_EQ(uv_steps(), c.steps);
    // A rebuilt environment starts from nothing; the others are left alone.
    EXPECT_EQ(fs::exists(data / "venvs" / c.broken / "leftover"), c.broken == "base");
    EXPECT_EQ(fs::exists(data / "venvs" / "analyser" / "untouched-unless-rebuilt"), c.broken != "analyser");
    kill_listed(menu_daemon_pids(installed));
  }
}

TEST_F(EnginePrepare, EachFailureIsReportedWithItsLabel) {
  struct Case {
    std::string step;
    int status;
    std::string stderr_text;
    std::string message;
    std::size_t calls;
  };
  // The message is the step's label followed by the last line of stderr that is not empty, or
  // "failed" when there is none. "a\n\n" gives "a", a carriage return at the line's end is
  // dropped, and leading spaces are kept, hence the three spaces before "x No solution". The last
  // number counts the uv calls up to and including the failing one, as nothing runs after it.
  const std::vector<Case> cases = {
      {"sync", 2, "", "Preparing Velmora's server: failed", 1},
      {"venv analyser", 1, "warning\r\nerror: no Python found\r\n",
       "Preparing the audio analyser: error: no Python found", 2},
      {"pip analyser", 1, "Resolved\n  x No solution for scipy\n",
       "Installing the audio analyser:   x No solution for scipy", 3},
      {"venv menu", 1, "a\n\n", "Preparing Quick Add: a", 4},
      {"pip menu", 3, "pyobjc needs macOS", "Installing Quick Add: pyobjc needs macOS", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    fs::remove_all(data);
    fs::remove(tools.state / "uv_calls.jsonl");
    fs::remove(tools.state / "uv_control.json");
    // Without a script in place each round installs it anew, so live_script is "installed" in
    // every expected status.
    fs::remove_all(library / "Remote Scripts");
    write_engine_kit(shipped);
    tools.fail_uv_step(c.step, c.status, c.stderr_text);
    // The pgrep record is not cleared between rounds, so this round's check is recognised as one
    // call more than the count taken here.
    const std::size_t checks = tools.pgrep_calls().size();

    auto run = launch();
    ASSERT_TRUE(run->wait_for_status(finished));
    EXPECT_EQ(run->statuses.back(), (json{{"setup", "error"}, {"message", c.message}, {"live_script", "installed"}}));
    EXPECT_EQ(tools.uv_calls().size(), c.calls);
    // A failed preparation still lets Quick Add start, on whatever menu
    // environment exists by then.
    const bool menu_python = fs::exists(data / "venvs" / "menu" / "bin" / "python");
    ASSERT_TRUE(wait_for_menu_check(checks + 1));
    if (menu_python) {
      ASSERT_TRUE(wait_for_helpers(installed));
    }
    EXPECT_EQ(run->finish(), 0);
    // The helper has ended by now but its pid is still listed, so the count tells whether one was
    // started, not whether one is running.
    EXPECT_EQ(menu_daemon_pids(installed).size(), menu_python ? 1u : 0u);
    kill_listed(menu_daemon_pids(installed));
  }
}

// uv found nowhere runnable: the operating system's text follows the label.
// The Live script failure and the preparation failure both stay in the status.
TEST_F(EnginePrepare, UnstartableUvAndABrokenLiveLibrary) {
  write_engine_kit(shipped);
  const fs::path broken_bin = temp / "broken-bin";
  // The file is found but may not be executed, which gives "Permission denied". The empty call
  // record at the end shows that the driver does not go on to the working uv on PATH.
  write_file(broken_bin / "uv", "not a program");
  // A plain file at this path keeps the Velmora script folder from being created below it.
  write_file(library / "Remote Scripts", "a file where a folder belongs");

  auto run = launch({}, {"--resources", resources.string(), "--binaries", broken_bin.string()});
  ASSERT_TRUE(run->wait_for_status(finished));
  ASSERT_TRUE(wait_for_menu_check());
  EXPECT_EQ(run->finish(), 0);
  ASSERT_EQ(run->statuses.size(), 3u);
  // The system's part of the error text is left open: only the prefix is checked, and the full
  // text from the first event must then reappear unchanged in the later two.
  const json first = run->statuses[0];
  ASSERT_TRUE(first.contains("live_script_error"));
  const std::string live_error = first["live_script_error"];
  EXPECT_EQ(live_error.rfind("Could not write Velmora's script into Live's User Library: ", 0), 0u) << live_error;
  EXPECT_EQ(first, (json{{"setup", "none"}, {"live_script", nullptr}, {"live_script_error", live_error}}));
  EXPECT_EQ(run->statuses[1],
            (json{{"setup", "running"}, {"live_script", nullptr}, {"live_script_error", live_error}}));
  EXPECT_EQ(run->statuses[2], (json{{"setup", "error"},
                                    {"message", "Preparing Velmora's server: Permission denied"},
                                    {"live_script", nullptr},
                                    {"live_script_error", live_error}}));
  EXPECT_TRUE(tools.uv_calls().empty());
}

// uv beside nothing: HOME/.local/bin/uv, then the bare name on PATH.
TEST_F(EnginePrepare, UvIsSearchedInItsOrder) {
  const fs::path empty_bin = temp / "empty-bin";
  fs::create_directories(empty_bin);
  // The home folder comes first although PATH offers a uv as well, which proves its precedence.
  // The second round removes .local, leaving only the bare name.
  for (const bool in_home : {true, false}) {
    SCOPED_TRACE(in_home);
    fs::remove_all(data);
    fs::remove(tools.state / "uv_calls.jsonl");
    fs::remove_all(home / ".local");
    write_engine_kit(shipped);
    if (in_home) {
      fs::create_directories(home / ".local" / "bin");
      fs::copy_file(tools.bin / "uv", home / ".local" / "bin" / "uv");
    }
    auto run = launch({}, {"--resources", resources.string(), "--binaries", empty_bin.string()});
    ASSERT_TRUE(run->wait_for_status(finished));
    ASSERT_TRUE(wait_for_helpers(installed));
    EXPECT_EQ(run->finish(), 0);
    EXPECT_EQ(run->statuses.back()["setup"], "done");
    const auto calls = tools.uv_calls();
    ASSERT_FALSE(calls.empty());
    // The driver passes its choice on in UV, so the first recorded call tells which candidate won:
    // a full path for the home folder, plain "uv" for PATH.
    EXPECT_EQ(calls[0]["env"].value("UV", ""), in_home ? (home / ".local" / "bin" / "uv").string() : "uv");
    kill_listed(menu_daemon_pids(installed));
  }
}

// Where the Quick Add helper cannot run (Linux), its "menu" environment is
// neither made nor tested: the set-up is done after the analyser's, and a
// missing menu environment needs no set-up.
TEST_F(EnginePrepare, WithoutTheHelperTheMenuEnvironmentIsLeftOut) {
  if (platform::kQuickAddHelperRuns) GTEST_SKIP() << "this system runs the Quick Add helper";
  // launch() then leaves out the --quick-add-helper flag, so the driver decides by the system it
  // was built for.
  quick_add_helper = false;
  struct Case {
    std::string name;
    bool installed;  // every environment but the menu's is ready
    std::vector<json> statuses;
    std::vector<std::string> steps;
  };
  // The second case expects no status and no uv step at all, although the menu environment is
  // missing.
  const std::vector<Case> cases = {
      {"first launch",
       false,
       {{{"setup", "none"}, {"live_script", "installed"}},
        {{"setup", "running"}, {"live_script", "installed"}},
        {{"setup", "done"}, {"live_script", "installed"}}},
       {"sync", "venv analyser", "pip analyser"}},
      {"installed, no menu environment", true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    fs::remove(tools.state / "uv_calls.jsonl");
    write_engine_kit(shipped);
    if (c.installed) {
      install_engine({});
      write_file(remote_script, "# Velmora remote script 1\n");
      make_environments_ready();
      fs::remove_all(data / "venvs" / "menu");
    }
    // Taken before the launch, so the comparison at the end covers this round alone.
    const std::size_t checks = tools.pgrep_calls().size();

    auto run = launch();
    if (c.installed) {
      // The analyser's test is the start-up thread's last look at the environments.
      ASSERT_TRUE(wait_until([&] { return fs::exists(data / "venvs" / "analyser" / "import-tests"); }));
    } else {
      ASSERT_TRUE(run->wait_for_status(finished));
    }
    EXPECT_EQ(run->finish(), 0);
    EXPECT_EQ(run->statuses, c.statuses);
    EXPECT_EQ(uv_steps(), c.steps);
    EXPECT_FALSE(fs::exists(data / "venvs" / "menu"));
    // Nor does anything look for a helper or start one.
    EXPECT_EQ(tools.pgrep_calls().size(), checks);
    EXPECT_TRUE(menu_daemon_pids(installed).empty());
  }
}

TEST_F(EnginePrepare, StatusAnswersAtOnceWhilePreparing) {
  write_engine_kit(shipped);
  // Holding uv inside its first step keeps the preparation in "running" for as long as the test
  // needs, so the answer does not depend on timing. No end state can arrive until the step is
  // released.
  tools.hold_uv_step("sync");
  auto run = launch();
  ASSERT_TRUE(wait_until([&] { return tools.uv_step_waiting("sync"); }));
  EXPECT_EQ(run->call("engine_status")["ok"], (json{{"setup", "running"}, {"live_script", "installed"}}));
  tools.release_uv_step("sync");
  ASSERT_TRUE(run->wait_for_status(finished));
  ASSERT_TRUE(wait_for_helpers(installed));
  EXPECT_EQ(run->finish(), 0);
  EXPECT_EQ(run->statuses.back()["setup"], "done");
}

TEST_F(EnginePrepare, EachStatusChangeIsLogged) {
  write_engine_kit(shipped);
  auto run = launch();
  ASSERT_TRUE(run->wait_for_status(finished));
  ASSERT_TRUE(wait_for_helpers(installed));
  EXPECT_EQ(run->finish(), 0);
  const std::string log = read_file(temp / "state" / "app.velmora-studio.studio" / "logs" / "velmora.log");
  // A log line holds only the field that changed, not the whole status. The newline added in the
  // search makes the closing brace end the line, so trailing text would not match. The order of
  // the three lines is not checked.
  for (const std::string_view line : {R"( [engine] {"live_script":"installed"})", R"( [engine] {"setup":"running"})",
                                      R"( [engine] {"setup":"done"})"}) {
    EXPECT_NE(log.find(std::string(line) + "\n"), std::string::npos) << line << "\nin:\n" << log;
  }
}

}  // namespace
}  // namespace velmora::testing
