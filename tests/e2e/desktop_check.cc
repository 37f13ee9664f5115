// The window on the Linux desktop as its users have it: one running core per
// user's data, the pin, the smallest size and a second launch's activation
// token, under X11 (Xvfb, with or without a stand-in window manager) and on
// Wayland (weston's headless back end). The test-only windowed variant runs
// on the real page against the stand-ins, as in the other real-window tests.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "e2e/standin_window_manager.h"
#include "e2e/window_harness.h"
#include "support/engine_kit.h"
#include "support/fake_backend.h"
#include "support/fake_live.h"
#include "support/private_keyring.h"
#include "support/test_support.h"
#include "support/virtual_display.h"
#include "support/wayland_display.h"

namespace velmora {
namespace {

using namespace testing;
namespace fs = std::filesystem;

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_programs({"Xvfb", "xwininfo", "xprop", "weston", "dbus-daemon", "gnome-keyring-daemon"})) {
      GTEST_SKIP() << "needs Xvfb, xwininfo, xprop, weston, dbus-daemon and gnome-keyring-daemon";
    }
    ASSERT_TRUE(keyring.ready()) << "no private session bus";
    live.on("get_session_info", LiveReply::result({{"tempo", 124}, {"track_count", 6}}));
    // An engine that starts, and an empty catalogue: no error toast of theirs covers the window's own.
    KitOptions options;
    options.developer = true;
    options.planned_indexers = true;
    write_engine_kit(home / "kit", options);
    plan_indexer(home / "kit", "index_plugins", {{"file", "[]"}});
  }

  void use_x11() {
    x11 = std::make_unique<VirtualDisplay>(home / "xvfb.log");
    ASSERT_TRUE(x11->ready()) << read_file(home / "xvfb.log");
    display_env = {"DISPLAY=" + x11->name(), "WAYLAND_DISPLAY"};
  }

  void use_wayland(WaylandDisplay::Drawing drawing = WaylandDisplay::Drawing::none) {
    wayland = std::make_unique<WaylandDisplay>(home / "wayland", drawing);
    ASSERT_TRUE(wayland->ready()) << wayland->log();
    display_env = wayland->env();
  }

  std::vector<std::string> flags(const std::string& scenario) {
    std::vector<std::string> all = {"--backend",   backend.url(),    "--apikey",   "anon",
                                    "--live-port", live.port_flag(), "--binaries", tools.bin.string()};
    if (!scenario.empty()) {
      write_file(home / (scenario + ".js"), page_script(scenario + ".js"));
      all.insert(all.end(), {"--script", (home / (scenario + ".js")).string()});
    }
    return all;
  }

  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> all = keyring.env();
    all.insert(all.end(), {"HOME=" + (home / "home").string(), "XDG_DATA_HOME=" + (home / "home" / "data").string(),
                           "XDG_CACHE_HOME=" + (home / "home" / "cache").string(),
                           "XDG_CONFIG_HOME=" + (home / "home" / "config").string(),
                           "XDG_STATE_HOME=" + (home / "home" / "state").string(), "PATH=" + tools.path_variable(),
                           "VELMORA_KIT=" + (home / "kit").string(), "NO_AT_BRIDGE=1", "GTK_A11Y=none", "LANG=C.UTF-8",
                           "LANGUAGE=en"});
    all.insert(all.end(), display_env.begin(), display_env.end());
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }

  // The first instance, on the page with the scenario's script (none: no script).
  std::unique_ptr<WindowApp> launch(const std::string& scenario, const std::vector<std::string>& extra = {}) {
    auto app = std::make_unique<WindowApp>(flags(scenario), env(extra), home / "app.err");
    EXPECT_TRUE(app->started());
    return app;
  }

  // A later launch of the program, as a desktop starts it: the same flags,
  // the given environment added, its standard error kept in a file.
  platform::Child second_launch(const std::vector<std::string>& extra, const fs::path& err,
                                const std::vector<std::string>& links = {}) {
    platform::Command run;
    run.program = VELMORA_E2E_HOST_PATH;
    run.arguments = flags("");
    run.arguments.insert(run.arguments.end(), links.begin(), links.end());
    apply_env(run.environment, env(extra));
    run.group = platform::Group::own;
    run.in = platform::Stream::to_pipe();  // kept open: the end of input would end a running instance
    run.err = platform::Stream::append_to(err);
    auto started = platform::spawn(run);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    return started ? std::move(started.value()) : platform::Child();
  }

  std::string log() const {
    std::string text = "--- standard error:\n" + read_file(home / "app.err");
    if (wayland) text += "--- weston:\n" + wayland->log();
    return text;
  }

  TempDir home;
  PrivateKeyring keyring;
  FakeLive live;
  FakeBackend backend;
  StandIns tools = write_stand_ins(home / "tools", home.path());
  std::unique_ptr<VirtualDisplay> x11;
  std::unique_ptr<WaylandDisplay> wayland;
  std::vector<std::string> display_env;
};

// Every file under the folder with its size and modification time, leaving
// out the web view's storage and the caches, which the first instance's own
// helper processes may still write while it is stopped.
std::map<std::string, std::string> files_of(const fs::path& folder) {
  std::map<std::string, std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), folder).string();
    if (relative.find("webview") != std::string::npos || relative.rfind("cache", 0) == 0) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    std::ostringstream line;
    line << info.st_size << " " << info.st_mtim.tv_sec << "." << info.st_mtim.tv_nsec;
    found[relative] = line.str();
  }
  return found;
}

// The first instance stopped (as one busy past D-Bus's time-out is to a
// second launch): the second cannot hand over, says so and ends, and changes
// nothing of the user's data; it never runs beside the first.
TEST_F(Desktop, ASecondLaunchThatCannotHandOverEndsWithoutTouchingTheData) {
  use_x11();
  auto first = launch("");
  ASSERT_TRUE(first->next("attached", 60000)) << log();
  // The first run's own writes at start are done once the user data folder holds its files.
  const fs::path data = home / "home";
  const auto before = files_of(data);
  ASSERT_EQ(::kill(first->pid(), SIGSTOP), 0);
  platform::Child second = second_launch({}, home / "second.err");
  // D-Bus gives up on the stopped first after its own 25 s.
  const bool ended = wait_until([&] { return !second.running(); }, 90000);
  ::kill(first->pid(), SIGCONT);
  if (!ended) second.kill();
  ASSERT_TRUE(ended) << "the second launch runs beside the first\n" << read_file(home / "second.err");
  ASSERT_TRUE(second.exit_status());
  EXPECT_FALSE(second.exit_status()->success());
  EXPECT_NE(read_file(home / "second.err").find("Velmora Studio is already running for this user but does not answer"),
            std::string::npos)
      << read_file(home / "second.err");
  EXPECT_EQ(files_of(data), before);
  EXPECT_EQ(first->finish(), 0) << log();
}

// The page script's named report.
json report_of(WindowApp& app, const std::string& name) {
  auto text = app.next("report " + name, 1000);
  if (!text) return json();
  return json::parse(*text, nullptr, false);
}

// The pin tells the truth: where the display cannot keep a window above
// others, the page shows the failure and the pin stays off; where it can, it
// is pinned.
TEST_F(Desktop, ThePinIsRefusedWhereTheDisplayCannotKeepAWindowAbove) {
  struct Case {
    const char* display;
    std::vector<std::string> supported;  // the stand-in window manager's list
    json seen;
  };
  const std::vector<Case> cases = {
      {"wayland",
       {},
       {{"toast", "Could not pin the window: Wayland does not let an application keep its window above others."},
        {"on", false},
        {"label", "Pin"},
        {"stored", "false"}}},
      {"x11",
       {"_NET_SUPPORTING_WM_CHECK", "_NET_WM_STATE", "_NET_WM_NAME"},
       {{"toast", "Could not pin the window: The window manager cannot keep a window above others."},
        {"on", false},
        {"label", "Pin"},
        {"stored", "false"}}},
      {"x11",
       {"_NET_SUPPORTING_WM_CHECK", "_NET_WM_STATE", "_NET_WM_STATE_ABOVE", "_NET_WM_NAME"},
       {{"toast", "Staying above Ableton"}, {"on", true}, {"label", "Pinned"}, {"stored", "true"}}},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(std::string(one.display) + " " + std::to_string(one.supported.size()));
    std::unique_ptr<StandInWindowManager> manager;
    if (std::string(one.display) == "wayland") {
      use_wayland();
    } else {
      use_x11();
      manager = std::make_unique<StandInWindowManager>(x11->name(), one.supported);
      ASSERT_TRUE(manager->ready());
    }
    auto app = launch("desktop-pin");
    ASSERT_EQ(app->drive("", shots_folder()), "done") << log();
    EXPECT_EQ(report_of(*app, "pin"), one.seen);
    EXPECT_EQ(app->finish(), 0) << log();
    app.reset();
    manager.reset();
    x11.reset();
    wayland.reset();
    fs::remove_all(home / "home");
  }
}

// The window dragged smaller than it may be: the page itself keeps 320 x 420,
// under X11 and on Wayland, where the toolkit draws a shadow round the window.
TEST_F(Desktop, ThePageIsNeverSmallerThanItsSmallestSize) {
  for (const std::string display : {"x11", "wayland"}) {
    SCOPED_TRACE(display);
    if (display == "wayland") {
      use_wayland();
    } else {
      use_x11();
    }
    auto app = launch("desktop-smallest");
    ASSERT_EQ(app->drive("", shots_folder()), "done") << log();
    EXPECT_EQ(report_of(*app, "smallest"), json({320, 420}));
    EXPECT_EQ(app->finish(), 0) << log();
    app.reset();
    x11.reset();
    wayland.reset();
  }
}

// On Wayland, drawn without a GPU as on many desktops: the window's first
// frame on the screen already holds the page's ground, though the page's own
// first frame comes later there; the desktop never shows through an empty window.
TEST_F(Desktop, TheWindowsFirstFrameOnWaylandIsNotEmpty) {
  if (!have_programs({"weston-screenshooter", "convert"})) GTEST_SKIP() << "needs weston-screenshooter and ImageMagick";
  use_wayland(WaylandDisplay::Drawing::shots);
  // The empty desktop, once its shell has drawn it.
  const fs::path desktop = shots_folder() / "wayland-desktop.png";
  ASSERT_TRUE(wait_until(
      [&] {
        auto figures = wayland->screenshot(desktop) ? shot_figures(desktop) : Result<ShotFigures>(fail(""));
        return figures && figures->covered > 0.99;
      },
      20000))
      << wayland->log();
  auto app = launch("");
  // The first shot with anything of the window in it: an empty window still
  // brings its shadow and buttons (about 1% of the screen).
  const fs::path first = shots_folder() / "wayland-first-frame.png";
  double changed = 0;
  const bool appeared = wait_until(
      [&] {
        auto share = wayland->screenshot(first) ? differing_share(desktop, first) : Result<double>(fail(""));
        changed = share ? *share : 0;
        return changed > 0.002;
      },
      60000);
  EXPECT_EQ(app->finish(), 0) << log();
  ASSERT_TRUE(appeared) << "no window on the screen\n" << log();
  // The window's 460 x 860 is 30% of the 1280 x 1024 screen: nearly all of it differs from the desktop.
  EXPECT_GT(changed, 0.25) << "the window's first frame shows the desktop through it";
}

// A property of the "Velmora Studio" window as xprop prints it.
std::string window_property(const std::string& display, const std::string& property) {
  auto id = window_id(display);
  if (!id) return "no window";
  platform::Command run;
  run.program = "xprop";
  run.arguments = {"-id", *id, property};
  run.environment.set("DISPLAY", display);
  run.out = platform::Stream::to_pipe();
  auto done = platform::run_to_completion(run);
  return done ? done->out : done.error();
}

// The token a desktop starts a second launch with reaches the first
// instance, which presents its window with it.
TEST_F(Desktop, ASecondLaunchsActivationTokenPresentsTheFirstWindow) {
  use_x11();
  auto first = launch("");
  ASSERT_TRUE(first->next("attached", 60000)) << log();
  for (const std::string variable : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    SCOPED_TRACE(variable);
    const std::string token = "velmora-test-" + variable;
    platform::Child second = second_launch({variable + "=" + token}, home / "second.err");
    ASSERT_TRUE(wait_until([&] { return !second.running(); }, 60000)) << read_file(home / "second.err");
    ASSERT_TRUE(second.exit_status() && second.exit_status()->success()) << read_file(home / "second.err");
    EXPECT_TRUE(wait_until(
        [&] { return window_property(x11->name(), "_NET_STARTUP_ID").find("\"" + token + "\"") != std::string::npos; },
        10000))
        << window_property(x11->name(), "_NET_STARTUP_ID");
  }
  EXPECT_EQ(first->finish(), 0) << log();
}

// What the AT-SPI probe (atspi_probe.py, Debian's python3-pyatspi) says of the running window.
json probe(const std::string& display, const std::vector<std::string>& env, const std::vector<std::string>& command) {
  platform::Command run;
  run.program = "/usr/bin/python3";
  run.arguments = {(fs::path(VELMORA_SOURCE_DIR) / "tests" / "e2e" / "atspi_probe.py").string(), "Velmora Studio"};
  run.arguments.insert(run.arguments.end(), command.begin(), command.end());
  apply_env(run.environment, env);
  run.environment.set("DISPLAY", display);
  run.out = platform::Stream::to_pipe();
  run.err = platform::Stream::to_pipe();
  json found;
  // The accessibility bus is started on the first call and may miss it on a loaded machine.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto done = platform::run_to_completion(run);
    if (!done) return json{{"error", done.error()}};
    found = json::parse(done->out, nullptr, false);
    if (!found.is_discarded()) return found;
    found = json{{"error", done->out + done->err}};
  }
  return found;
}

// A key pressed through XTest, as a keyboard presses it, into the focused window.
void press(const std::string& display, const std::string& key) {
  platform::Command run;
  run.program = "xdotool";
  run.arguments = {"key", "--delay", "0", key};
  run.environment.set("DISPLAY", display);
  (void)platform::run_to_completion(run);
}

// The focus as a reader names it: "<role> <name>".
std::string focus_line(const json& focus) {
  if (!focus.is_object()) return "nothing";
  return focus.value("role", "?") + " " + focus.value("name", "");
}

// Through AT-SPI, under a window manager (openbox), real keys through XTest:
// the application has its product's name, Tab and Shift+Tab go only from one
// named control of the page to another, round its end and its start, and
// each control is named without its tooltip repeating the name.
TEST_F(Desktop, AReaderFindsEveryControlByNameAndTheFocusNeverLeavesThePage) {
  if (!have_programs({"xdotool", "openbox"})) GTEST_SKIP() << "needs xdotool and openbox";
  use_x11();
  fs::create_directories(home / "openbox");
  std::optional<WindowManager> manager(std::in_place, x11->name(), home / "openbox");
  ASSERT_TRUE(manager->ready()) << read_file(home / "openbox" / "openbox.log");
  // The reader's bridge: without NO_AT_BRIDGE and GTK_A11Y the toolkit and the page join AT-SPI.
  auto app = launch("desktop-reader", {"NO_AT_BRIDGE", "GTK_A11Y"});
  json tree;
  std::vector<std::string> forward, backward;
  const std::string outcome = app->drive("", shots_folder(), [&](const std::string& step) {
    if (step == "reader-at-start") {
      tree = probe(x11->name(), env(), {"tree"});
    } else if (step == "tab-round") {
      // Once round the page and a little past its end, then back past its start.
      const std::size_t stops = tree.value("objects", json::array()).size() + 2;
      for (std::size_t i = 0; i < stops; ++i) {
        press(x11->name(), "Tab");
        forward.push_back(focus_line(probe(x11->name(), env(), {"focus"})));
      }
      for (std::size_t i = 0; i < stops; ++i) {
        press(x11->name(), "shift+Tab");
        backward.push_back(focus_line(probe(x11->name(), env(), {"focus"})));
      }
    }
  });
  manager.reset();
  ASSERT_EQ(outcome, "done") << log();
  EXPECT_EQ(tree.value("application", ""), "Velmora Studio") << tree;
  std::map<std::string, json> by_name;
  for (const json& control : tree.value("objects", json::array())) {
    const std::string name = control.value("name", "");
    EXPECT_FALSE(name.empty()) << control;
    EXPECT_NE(control.value("description", ""), name) << "the description repeats the name: " << control;
    by_name[name] = control;
  }
  EXPECT_EQ(by_name["Pin"].value("role", ""), "toggle button") << tree;
  EXPECT_EQ(by_name["Pin"].value("pressed", true), false) << tree;
  EXPECT_TRUE(by_name.count("Snapshots")) << "the Snapshots button is named by its text alone: " << tree;
  // Every stop is a named control of the page: never the window's own buttons, never an
  // unnamed object in between.
  std::vector<std::string> page_controls;
  for (const auto& [name, control] : by_name) page_controls.push_back(control.value("role", "") + " " + name);
  for (const auto* round : {&forward, &backward}) {
    for (const auto& stop : *round) {
      EXPECT_NE(std::find(page_controls.begin(), page_controls.end(), stop), page_controls.end())
          << "Tab stopped at " << stop << " of " << ::testing::PrintToString(*round);
    }
  }
  EXPECT_EQ(app->finish(), 0) << log();
}

// A program beside the window for the length of a step (the AT-SPI probe's
// watch, Orca), its output kept in files; killed when dropped.
class Listener {
 public:
  Listener(const std::string& program, const std::vector<std::string>& arguments, const std::vector<std::string>& env,
           const fs::path& folder, const std::string& name)
      : out_(folder / (name + ".out")), err_(folder / (name + ".err")) {
    platform::Command run;
    run.program = program;
    run.arguments = arguments;
    apply_env(run.environment, env);
    run.group = platform::Group::own;
    run.out = platform::Stream::append_to(out_);
    run.err = platform::Stream::append_to(err_);
    auto started = platform::spawn(run);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    if (started) child_ = std::move(started.value());
  }
  ~Listener() {
    if (child_.pid() > 0 && child_.running()) child_.kill();
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Its standard output (or error) holds the text, within the time.
  bool says(const std::string& text, int timeout_ms, bool error_stream = false) {
    return wait_until([&] { return read_file(error_stream ? err_ : out_).find(text) != std::string::npos; },
                      timeout_ms);
  }
  // Everything it wrote, once it ended (killed after the time).
  std::string finished(int timeout_ms) {
    if (!wait_until([&] { return !child_.running(); }, timeout_ms)) child_.kill();
    return read_file(out_);
  }
  std::string errors() const { return read_file(err_); }
  // Asked to end (SIGTERM, so it writes out what it holds), then killed after the time.
  void stop(int timeout_ms) {
    if (child_.pid() <= 0 || !child_.running()) return;
    ::kill(child_.pid(), SIGTERM);
    if (!wait_until([&] { return !child_.running(); }, timeout_ms)) child_.kill();
  }

 private:
  fs::path out_, err_;
  platform::Child child_;
};

// The environment of a program that joins the window's AT-SPI session.
std::vector<std::string> reader_env(const std::vector<std::string>& base, const std::string& display,
                                    const fs::path& home) {
  std::vector<std::string> all = base;
  all.insert(all.end(), {"DISPLAY=" + display, "HOME=" + home.string(), "NO_AT_BRIDGE", "GTK_A11Y"});
  return all;
}

// Orca on WebKitGTK speaks none of the page's live regions; what the page
// announces reaches a reader as an object of role notification that shows
// in the window, with the words the page shows, news and errors alike. At
// start the focus is on the page's document, which a reader can name.
TEST_F(Desktop, EveryAnnouncementReachesTheReaderAsANotificationAndTheFocusStartsOnThePage) {
  if (!have_programs({"openbox"})) GTEST_SKIP() << "needs openbox";
  use_x11();
  fs::create_directories(home / "openbox");
  WindowManager manager(x11->name(), home / "openbox");
  ASSERT_TRUE(manager.ready());
  auto app = launch("desktop-announce", {"NO_AT_BRIDGE", "GTK_A11Y"});
  json at_start;
  std::unique_ptr<Listener> watch;
  std::string heard;
  const std::string outcome = app->drive("", shots_folder(), [&](const std::string& step) {
    if (step == "reader-at-start") {
      at_start = probe(x11->name(), env(), {"focus"});
    } else if (step == "listen") {
      const std::string probe_path = (fs::path(VELMORA_SOURCE_DIR) / "tests" / "e2e" / "atspi_probe.py").string();
      watch = std::make_unique<Listener>("/usr/bin/python3",
                                         std::vector<std::string>{probe_path, "Velmora Studio", "watch", "9"},
                                         reader_env(env(), x11->name(), home / "home"), home.path(), "watch");
      EXPECT_TRUE(watch->says("watching", 30000, true)) << watch->errors();
    } else if (step == "heard") {
      heard = watch->finished(20000);
    }
  });
  ASSERT_EQ(outcome, "done") << log();
  EXPECT_EQ(focus_line(at_start), "document web Velmora Studio") << at_start;
  const json notifications = json::parse(heard, nullptr, false);
  ASSERT_TRUE(notifications.is_array()) << heard << watch->errors();
  // [text, seconds], the page's own ones: other notices (Live's catalogue being read) may come too.
  const std::vector<std::string> mine = {"Snapshot deleted", "Could not delete it: The snapshot is in use.",
                                         "Back to a normal window"};
  std::vector<std::string> ours;
  std::vector<double> at;
  for (const json& one : notifications) {
    if (!one.is_array() || one.size() != 2 || !one[0].is_string() || !one[1].is_number()) continue;
    if (std::find(mine.begin(), mine.end(), one[0].get<std::string>()) == mine.end()) continue;
    ours.push_back(one[0].get<std::string>());
    at.push_back(one[1].get<double>());
  }
  ASSERT_EQ(ours, mine) << notifications;
  // News right after an error waits, so a reader says the error to its end.
  EXPECT_GE(at[2] - at[1], 1.5) << notifications;
  EXPECT_EQ(app->finish(), 0) << log();
}

// Orca 43 itself is the judge: with speech off, its debug file records each
// utterance, and the page's toasts are among them.
TEST_F(Desktop, OrcaSpeaksThePagesAnnouncements) {
  if (!have_programs({"orca", "openbox"})) GTEST_SKIP() << "needs orca and openbox";
  use_x11();
  fs::create_directories(home / "openbox");
  WindowManager manager(x11->name(), home / "openbox");
  ASSERT_TRUE(manager.ready());
  const fs::path debug = home / "orca-debug.txt";
  std::unique_ptr<Listener> orca;
  auto app = launch("desktop-announce", {"NO_AT_BRIDGE", "GTK_A11Y"});
  const std::string outcome = app->drive("", shots_folder(), [&](const std::string& step) {
    if (step == "listen") {
      fs::create_directories(home / "orca-prefs");
      orca = std::make_unique<Listener>(
          "orca",
          std::vector<std::string>{"--disable", "speech", "--disable", "braille", "--user-prefs",
                                   (home / "orca-prefs").string(), "--debug-file", debug.string()},
          reader_env(env(), x11->name(), home / "home"), home.path(), "orca");
      // Orca has found the application once its debug file names it.
      EXPECT_TRUE(wait_until([&] { return read_file(debug).find("Velmora Studio") != std::string::npos; }, 60000))
          << orca->errors();
    } else if (step == "heard") {
      // Orca writes its debug file through a buffer: it has said the last toast when it has had
      // the time to, and the file holds it once Orca has ended.
      std::this_thread::sleep_for(std::chrono::seconds(4));
      orca->stop(20000);
    }
  });
  ASSERT_EQ(outcome, "done") << log();
  const std::string said = read_file(debug);
  std::vector<std::string> spoken;
  for (std::size_t at = said.find("SPEECH OUTPUT: '"); at != std::string::npos;
       at = said.find("SPEECH OUTPUT: '", at + 1)) {
    const std::size_t start = at + 16;
    spoken.push_back(said.substr(start, said.find('\'', start) - start));
  }
  for (const std::string announcement :
       {"Snapshot deleted", "Could not delete it: The snapshot is in use.", "Back to a normal window"}) {
    // Orca names the role first: "notification Snapshot deleted."
    EXPECT_TRUE(std::any_of(spoken.begin(), spoken.end(),
                            [&](const std::string& one) { return one.find(announcement) != std::string::npos; }))
        << "Orca did not say " << announcement << " of " << ::testing::PrintToString(spoken);
  }
  EXPECT_EQ(app->finish(), 0) << log();
}

}  // namespace
}  // namespace velmora
