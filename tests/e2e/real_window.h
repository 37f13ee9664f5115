#pragma once
// The real page in the real window, the fixture of its checks: the
// test-only windowed variant under a virtual display, on the page's
// embedded files, against the stand-ins (Live on 127.0.0.1, the engine kit
// and uv, osascript and open, a fake backend, a private Secret Service).

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/window_harness.h"
#include "shell/json_files.h"
#include "support/engine_kit.h"
#include "support/fake_backend.h"
#include "support/fake_live.h"
#include "support/private_keyring.h"
#include "support/test_support.h"

namespace velmora::testing {

namespace fs = std::filesystem;

class RealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_programs(
            {"Xvfb", "xwininfo", "import", "convert", "dbus-daemon", "gnome-keyring-daemon", "secret-tool"})) {
      GTEST_SKIP() << "needs Xvfb, xwininfo, ImageMagick, dbus-daemon, gnome-keyring-daemon and secret-tool";
    }
    display = std::make_unique<VirtualDisplay>(home / "xvfb.log");
    ASSERT_TRUE(display->ready()) << read_file(home / "xvfb.log");
    ASSERT_TRUE(keyring.ready()) << "no private Secret Service";
    live.on("get_session_info", LiveReply::result({{"tempo", 124}, {"track_count", 6}}));
    KitOptions options;
    options.developer = true;
    options.planned_indexers = true;
    options.files["velmora/assistant/agent.py"] =
        read_file(fs::path(VELMORA_SOURCE_DIR) / "tests" / "support" / "agent_standin.py");
    write_engine_kit(kit(), options);
    // The first connected Live poll reads the catalogue; an empty one keeps its error toast out of the shots.
    plan_indexer(kit(), "index_plugins", {{"file", "[]"}});
    fs::create_directories(home / "record");
  }

  void TearDown() override {
    if (app) {
      app->finish();
      app.reset();
    }
    // Nothing the run started may stay behind.
    std::vector<pid_t> started = menu_daemon_pids(kit());
    std::istringstream agents(read_file(home / "record" / "starts"));
    for (pid_t pid; agents >> pid;) started.push_back(pid);
    for (pid_t pid : started) {
      EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }, 20000)) << "left running: " << pid;
    }
    kill_listed(started);
  }

  fs::path kit() const { return home / "kit"; }

  // The window on the real page with the scenario's script and the driver's settings flags.
  void start(const std::string& scenario, std::vector<std::string> flags, std::vector<std::string> env = {}) {
    write_file(home / "script.js", page_script(scenario));
    flags.insert(flags.end(), {"--backend", backend.url(), "--apikey", "anon", "--live-port", live.port_flag(),
                               "--binaries", tools.bin.string(), "--script", (home / "script.js").string()});
    std::vector<std::string> all = keyring.env();
    all.insert(all.end(), {"DISPLAY=" + display->name(), "HOME=" + (home / "home").string(),
                           "XDG_DATA_HOME=" + (home / "home" / "data").string(),
                           "XDG_CACHE_HOME=" + (home / "home" / "cache").string(),
                           "XDG_CONFIG_HOME=" + (home / "home" / "config").string(), "VELMORA_KIT=" + kit().string(),
                           "AGENT_RECORD=" + (home / "record").string(), "PATH=" + tools.path_variable(),
                           "NO_AT_BRIDGE=1", "GTK_A11Y=none", "LANG=C.UTF-8", "LANGUAGE=en"});
    all.insert(all.end(), env.begin(), env.end());
    app = std::make_unique<WindowApp>(flags, all, home / "app.err");
    ASSERT_TRUE(app->started());
  }

  // The page script's named report.
  json report(const std::string& name) {
    auto text = app->next("report " + name, 1000);
    if (!text) return json();
    return json::parse(*text, nullptr, false);
  }

  // The program's standard error and output (the page's console is in it), for failure messages.
  std::string log() const {
    std::string text = "--- standard error:\n" + read_file(home / "app.err") + "--- standard output:\n";
    if (app) {
      for (const auto& line : app->output()) text += line + "\n";
    }
    return text;
  }

  fs::path shot(const std::string& name) const { return shots_folder() / (name + ".png"); }

  // Signed in on an earlier run: the refresh token is in the Secret Service.
  void store_refresh_token(const std::string& token) {
    platform::Command store;
    store.program = "secret-tool";
    store.arguments = {"store",   "--label=Velmora Studio",    "xdg:schema", "app.velmora-studio.studio.Password",
                       "service", "app.velmora-studio.studio", "account",    "supabase-refresh-token"};
    store.environment.set("DBUS_SESSION_BUS_ADDRESS", keyring.bus_address());
    store.in = platform::Stream::to_pipe();
    auto stored = platform::run_to_completion(store, token);
    ASSERT_TRUE(stored && stored->status.success());
  }

  // The screenshot is the whole window and holds more than its transparent corners.
  void expect_painted(const std::string& name) {
    auto figures = shot_figures(shot(name));
    ASSERT_TRUE(figures) << figures.error();
    // The toolkit keeps a thin margin around the page for resizing.
    EXPECT_GE(figures->width, 460);
    EXPECT_GE(figures->height, 860);
    EXPECT_GT(figures->covered, 0.9) << name << ": the page's background is missing";
    EXPECT_GT(figures->bright, 0.005) << name << ": no text or controls drawn";
    EXPECT_GT(figures->colours, 200) << name << ": too few colours for rendered text and controls";
  }

  TempDir home;
  std::unique_ptr<VirtualDisplay> display;
  PrivateKeyring keyring;
  FakeLive live;
  FakeBackend backend;
  StandIns tools = write_stand_ins(home / "tools", home.path());
  std::unique_ptr<WindowApp> app;
};

}  // namespace velmora::testing
