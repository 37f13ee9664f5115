// The engine decision at start-up, through the driver: copying the shipped
// engine, the Live remote script, developer kits and the failure texts.

#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/engine_launch.h"

namespace velmora::testing {
namespace {

// Starts the driver on a prepared temporary home and checks what it leaves on disk, what status it
// reports and which programs it ran. Each test first lays out kits, installed copies and
// environments, then launches, waits for a status event or a recorded helper, and ends the driver
// with finish(). Waiting before finish() matters because the engine work goes on while the driver
// answers commands. After that the tests compare the collected statuses with an exact list, so an
// extra event fails as surely as a missing one.
const char* const kMissing = "Velmora's engine is missing from this copy of the app. Reinstall Velmora Studio.";

// Comparison covers the whole object, so a payload that also carries "message" or
// "live_script_error" is not equal to this one. Passing nullptr gives a JSON null, the value when
// the Live script was not touched.
json status(const std::string& setup, json live_script) {
  return json{{"setup", setup}, {"live_script", std::move(live_script)}};
}

using EngineInstall = EngineWorld;

TEST_F(EngineInstall, FirstLaunchCopiesInstallsPreparesAndStartsQuickAdd) {
  write_engine_kit(shipped);
  auto run = launch();
  // Stops on "done" but also on "error", so a failed preparation shows up in the comparison below
  // instead of running into the timeout.
  ASSERT_TRUE(run->wait_for_status([](const json& s) { return s["setup"] != "none" && s["setup"] != "running"; }));
  EXPECT_EQ(run->statuses, (std::vector<json>{status("none", "installed"), status("running", "installed"),
                                              status("done", "installed")}));
  EXPECT_EQ(run->call("engine_status")["ok"], status("done", "installed"));

  EXPECT_EQ(read_file(installed / "ENGINE_VERSION"), "1.0.0\n");
  EXPECT_FALSE(fs::exists(data / "engine.new"));
  EXPECT_EQ(read_file(remote_script), "# Velmora remote script 1\n");
  EXPECT_FALSE(fs::exists(remote_script.parent_path() / "__init__.py.previous"));
  EXPECT_FALSE(fs::exists(remote_script.parent_path() / "__init__.py.tmp"));

  const std::string venvs = (data / "venvs").string();
  // Order counts here: the base environment is synced first, then each further environment is
  // created before packages are installed into it through its own interpreter.
  const std::vector<json> expected_args = {
      {"sync", "--directory", (installed / "base").string()},
      {"venv", venvs + "/analyser"},
      {"pip", "install", "--python", venvs + "/analyser/bin/python", "numpy", "scipy", "soundfile", "matplotlib",
       "mcp<2"},
      {"venv", venvs + "/menu"},
      {"pip", "install", "--python", venvs + "/menu/bin/python", "pyobjc-framework-Quartz", "pyobjc-framework-Cocoa",
       "pyobjc-framework-ApplicationServices"},
  };
  const auto calls = tools.uv_calls();
  ASSERT_EQ(calls.size(), expected_args.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i]["args"], expected_args[i]);
    const json& env = calls[i]["env"];
    EXPECT_EQ(env.value("UV", ""), (tools.bin / "uv").string());
    // launch() plants VIRTUAL_ENV=/stale/venv in the driver's environment, so this shows that the
    // driver removes it before running uv.
    EXPECT_FALSE(env.contains("VIRTUAL_ENV"));
    EXPECT_EQ(env.value("UV_PROJECT_ENVIRONMENT", ""), venvs + "/base");
    EXPECT_EQ(env.value("UV_PYTHON_PREFERENCE", ""), "only-managed");
    EXPECT_EQ(env.value("UV_CACHE_DIR", ""), (data / "uv-cache").string());
    EXPECT_EQ(env.value("UV_PYTHON_INSTALL_DIR", ""), (data / "python").string());
    // The analyser's interpreter is named once it exists.
    if (i < 2) {
      EXPECT_FALSE(env.contains("VELMORA_ANALYSER_PYTHON")) << i;
    } else {
      EXPECT_EQ(env.value("VELMORA_ANALYSER_PYTHON", ""), venvs + "/analyser/bin/python") << i;
    }
  }

  ASSERT_TRUE(wait_for_helpers(installed));
  // The pid is kept from before finish() so the same process can be checked twice: alive while the
  // driver runs, gone once it has ended.
  const pid_t helper = menu_daemon_pids(installed).at(0);
  EXPECT_TRUE(process_alive(helper));
  EXPECT_EQ(tools.pgrep_calls(),
            (std::vector<json>{{{"args", {"-u", std::to_string(::getuid()), "-f", "fastloader/menu_daemon.py"}}}}));
  EXPECT_EQ(run->finish(), 0);
  EXPECT_FALSE(process_alive(helper));
  EXPECT_NE(read_file(temp / "state" / "app.velmora-studio.studio" / "logs" / "VelmoraQuickAdd.log")
                .find("stand-in menu daemon running"),
            std::string::npos);
}

TEST_F(EngineInstall, SameVersionLeavesEverythingAlone) {
  write_engine_kit(shipped);
  install_engine({});
  write_file(installed / "marker", "kept");
  // A leftover engine.new shows whether a copy was begun, since a real copy replaces it, as the
  // changed-version test checks.
  write_file(data / "engine.new" / "stale", "left alone");
  make_environments_ready();
  write_file(remote_script, "# Velmora remote script 1\n");
  write_file(remote_script.parent_path() / "__pycache__" / "x.pyc", "cache");

  auto run = launch();
  // With equal versions and ready environments no status event is sent, so the helper's start is
  // the only sign that the start-up work got this far.
  ASSERT_TRUE(wait_for_helpers(installed));
  EXPECT_EQ(run->call("engine_status")["ok"], status("none", nullptr));
  EXPECT_EQ(run->finish(), 0);
  EXPECT_TRUE(run->statuses.empty());
  EXPECT_TRUE(tools.uv_calls().empty());
  EXPECT_EQ(read_file(installed / "marker"), "kept");
  EXPECT_EQ(read_file(data / "engine.new" / "stale"), "left alone");
  EXPECT_TRUE(fs::exists(remote_script.parent_path() / "__pycache__" / "x.pyc"));
  EXPECT_FALSE(fs::exists(remote_script.parent_path() / "__init__.py.previous"));
}

TEST_F(EngineInstall, ChangedVersionRecopiesAndKeepsThePreviousScript) {
  struct Case {
    std::string installed_version, shipped_version;
  };
  // The second case differs only by the final newline: "1.0.0" against "1.0.0\n" already counts as
  // a changed version, so the marker files are compared without trimming.
  for (const Case& c : {Case{"1.0.0\n", "1.0.1\n"}, Case{"1.0.0", "1.0.0\n"}}) {
    SCOPED_TRACE(c.shipped_version);
    fs::remove_all(data);
    fs::remove_all(shipped);
    fs::remove_all(library / "Remote Scripts");
    write_engine_kit(shipped, {.version = c.shipped_version, .live_script = "# script 2\n"});
    install_engine({.version = c.installed_version, .live_script = "# script 1\n"});
    write_file(installed / "marker", "old copy");
    write_file(data / "engine.new" / "stale", "from a failed run");
    make_environments_ready();
    write_file(remote_script, "# script 1\n");
    // Only one older script is kept: "# script 0" gives way to "# script 1", the text that was
    // live until this launch.
    write_file(remote_script.parent_path() / "__init__.py.previous", "# script 0\n");
    write_file(remote_script.parent_path() / "__pycache__" / "x.pyc", "cache");

    auto run = launch();
    ASSERT_TRUE(run->wait_for_status([](const json&) { return true; }));
    ASSERT_TRUE(wait_for_helpers(installed));
    EXPECT_EQ(run->finish(), 0);
    // The environments are ready, so the update is the only event and setup stays at "none"
    // without passing through "running".
    EXPECT_EQ(run->statuses, std::vector<json>{status("none", "updated")});
    EXPECT_EQ(read_file(installed / "ENGINE_VERSION"), c.shipped_version);
    EXPECT_FALSE(fs::exists(installed / "marker"));
    EXPECT_FALSE(fs::exists(data / "engine.new"));
    EXPECT_EQ(read_file(remote_script), "# script 2\n");
    EXPECT_EQ(read_file(remote_script.parent_path() / "__init__.py.previous"), "# script 1\n");
    EXPECT_FALSE(fs::exists(remote_script.parent_path() / "__pycache__"));
    // Helpers are found through pids recorded under the installed copy. The next round deletes
    // that folder, after which TearDown could no longer find this round's helper.
    kill_listed(menu_daemon_pids(installed));
  }
}

TEST_F(EngineInstall, CopyFailureReportsItsTextAndStartsNothing) {
  write_engine_kit(shipped, {.version = "2\n"});
  // A link to a folder inside the kit makes the copy fail midway with "Is a directory". The
  // differing versions 2 and 1 are what make the driver attempt the copy at all.
  fs::create_directory_symlink(shipped / "velmora", shipped / "base" / "link-to-folder");
  install_engine({.version = "1\n"});
  write_file(installed / "marker", "intact");

  auto run = launch();
  ASSERT_TRUE(run->wait_for_status([](const json&) { return true; }));
  const json failed = {
      {"setup", "error"}, {"live_script", nullptr}, {"message", "Could not set up Velmora's engine: Is a directory"}};
  EXPECT_EQ(run->call("engine_status")["ok"], failed);
  EXPECT_EQ(run->finish(), 0);
  EXPECT_EQ(run->statuses, std::vector<json>{failed});
  EXPECT_EQ(read_file(installed / "marker"), "intact");
  EXPECT_EQ(read_file(installed / "ENGINE_VERSION"), "1\n");
  // The unfinished copy stays in engine.new while the installed engine keeps its marker and
  // version, so a failed copy does not damage the working one.
  EXPECT_TRUE(fs::exists(data / "engine.new"));
  EXPECT_FALSE(fs::exists(library / "Remote Scripts"));
  EXPECT_TRUE(tools.uv_calls().empty());
  EXPECT_TRUE(tools.pgrep_calls().empty());
}

TEST_F(EngineInstall, NoEngineGivesTheMissingEngineText) {
  const fs::path unmarked = temp / "unmarked-kit";
  write_engine_kit(unmarked);  // a kit without velmora_server.py does not count
  // The first round has no kit at all, as nothing was written to the shipped folder; the second
  // names a kit that lacks its marker file. Both must end in the same message.
  for (const std::vector<std::string>& env : {std::vector<std::string>{}, {"VELMORA_KIT=" + unmarked.string()}}) {
    auto run = launch(env);
    ASSERT_TRUE(run->wait_for_status([](const json&) { return true; }));
    EXPECT_EQ(run->finish(), 0);
    EXPECT_EQ(run->statuses,
              (std::vector<json>{{{"setup", "error"}, {"live_script", nullptr}, {"message", kMissing}}}));
  }
  EXPECT_TRUE(tools.pgrep_calls().empty());
  EXPECT_FALSE(fs::exists(data));
}

TEST_F(EngineInstall, DeveloperKitIsUsedInPlace) {
  const fs::path kit = temp / "dev-kit";
  // TearDown looks only at the installed and shipped folders by default, so a kit elsewhere has to
  // be registered before a launch can leave a helper behind.
  kits_to_clean.push_back(kit);
  write_engine_kit(kit, {.developer = true});
  struct Case {
    std::vector<std::string> env;
    bool install_json;
  };
  // The environment variable goes first, while install.json does not exist yet, so each way of
  // naming the kit is tested on its own.
  for (const Case& c : {Case{{"VELMORA_KIT=" + kit.string()}, false}, Case{{}, true}}) {
    SCOPED_TRACE(c.install_json);
    if (c.install_json) write_file(library / "Velmora" / "install.json", json{{"kit", kit.string()}}.dump());
    // Both rounds share one kit and ended helpers stay listed, so the wait is for one more than
    // before: 1 in the first round, 2 in the second.
    const std::size_t helpers = menu_daemon_pids(kit).size();
    auto run = launch(c.env);
    ASSERT_TRUE(wait_for_helpers(kit, helpers + 1));
    EXPECT_EQ(run->call("engine_status")["ok"], status("none", nullptr));
    EXPECT_EQ(run->finish(), 0);
    EXPECT_FALSE(process_alive(menu_daemon_pids(kit).back()));
    EXPECT_TRUE(run->statuses.empty());
  }
  EXPECT_TRUE(tools.uv_calls().empty());
  EXPECT_FALSE(fs::exists(library / "Remote Scripts"));
  EXPECT_FALSE(fs::exists(data));
}

TEST_F(EngineInstall, DeveloperKitWithoutItsPythonStartsNoHelper) {
  const fs::path kit = temp / "dev-kit";
  kits_to_clean.push_back(kit);
  write_engine_kit(kit, {.developer = true, .developer_python = false});
  auto run = launch({"VELMORA_KIT=" + kit.string()});
  // No helper will appear to wait for, so the pgrep call serves as the sign that start_menu was
  // reached. Without this wait the empty pid list could just mean that the driver ended too early.
  ASSERT_TRUE(wait_for_menu_check());
  EXPECT_EQ(run->finish(), 0);
  EXPECT_TRUE(menu_daemon_pids(kit).empty());
  EXPECT_TRUE(run->statuses.empty());
}

}  // namespace
}  // namespace velmora::testing
