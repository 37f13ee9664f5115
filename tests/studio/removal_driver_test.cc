// Removing the application's local data: through the driver for the
// folders, in process for the assistant it stops.

#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "engine/assistant.h"
#include "shell/settings.h"
#include "studio/removal.h"
#include "support/agent_harness.h"
#include "support/driver_process.h"
#include "support/engine_kit.h"
#include "support/test_support.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// Plants files in the folders the application uses, with links leading out of them, runs
// remove_from_computer and checks what is left. Most tests do this through a driver process whose
// HOME and cache entries they choose; the last one calls the function in process, because it has
// to look at the assistant being stopped. The order is to plant, start, remove and then check. A
// removal ends its driver, so each further removal needs a new one.
class Removal : public ::testing::Test {
 protected:
  // Only the installation and bin folders are made here. The others are just paths, so each test
  // decides which of them exist when the driver starts.
  void SetUp() override {
    home = temp / "home";
    library = home / "Music" / "Ableton" / "User Library";
    user = library / "Velmora";
    script = library / "Remote Scripts" / "Velmora";
    data = temp / "data" / "app.velmora-studio.studio";
    state = temp / "state" / "app.velmora-studio.studio";
    cache = temp / "cache" / "app.velmora-studio.studio";
    outside = temp / "outside";
    install = temp / "install";
    fs::create_directories(install);
    bin = temp / "bin";
    fs::create_directories(bin);
    // start() passes this copy as the --open program and names the log file it writes in
    // VELMORA_FAKE_LOG.
    fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "tests" / "support" / "fake_open.sh", bin / "fake_open.sh");
    opened = temp / "opened.log";
  }

  // Targets outside every cleaned folder, each reached by a link from one.
  fs::path target(const std::string& name) {
    write_file(outside / name / "keep.txt", name);
    return outside / name;
  }
  // The file holds its target's own name, so a deleted file and a changed one both fail, and the
  // message says which link was followed.
  void expect_target_whole(const std::string& name) { EXPECT_EQ(read_file(outside / name / "keep.txt"), name) << name; }

  // Both arguments are whole "NAME=value" entries, which lets a test pass an empty or relative
  // value. An empty cache_entry stands for the default folder under temp; to give the driver an
  // empty variable, pass "XDG_CACHE_HOME=".
  std::unique_ptr<DriverProcess> start(const std::string& home_entry, const std::string& cache_entry = std::string()) {
    return std::make_unique<DriverProcess>(
        std::vector<std::string>{"--no-setup", "--install-dir", install.string(), "--open",
                                 (bin / "fake_open.sh").string()},
        std::vector<std::string>{home_entry, "XDG_DATA_HOME=" + (temp / "data").string(),
                                 "XDG_STATE_HOME=" + (temp / "state").string(),
                                 cache_entry.empty() ? "XDG_CACHE_HOME=" + (temp / "cache").string() : cache_entry,
                                 "VELMORA_FAKE_LOG=" + opened.string()});
  }

  // Calls remove_from_computer; true when it answered null and the driver
  // then ended its output by itself, with standard input still open.
  bool remove_and_end(DriverProcess& driver) {
    driver.send(R"({"id": 1, "cmd": "remove_from_computer"})");
    auto answer = driver.answer_for(1, 30000);
    if (!answer || *answer != json({{"id", 1}, {"ok", nullptr}})) return false;
    // Reading nothing can mean that the output ended or that the 20 seconds ran out, so the time
    // decides: an end within 15 seconds was the driver's own. A further line of output makes the
    // result false as well.
    const auto before = std::chrono::steady_clock::now();
    const bool ended = !driver.read_line(20000) && std::chrono::steady_clock::now() - before < std::chrono::seconds(15);
    // finish() is reached only when the output has ended, and the driver must then have exited
    // with 0.
    return ended && driver.finish() == 0;
  }

  TempDir temp;
  fs::path home, library, user, script, data, state, cache, outside, install, bin, opened;
};

TEST_F(Removal, RemovesTheLocalDataKeepingSnapshotsAndEverythingOutside) {
  // "Snapshots" differs from the kept folder only in its capital letter and has to go: the name is
  // matched exactly.
  for (const char* name : {"profile.json", "devices.json", "enhance_state.json", "plugins.json", "sample_index.json",
                           "chats/1700.json", "threads/Song.json", "Snapshots/odd-case.als"}) {
    write_file(user / name, "{}");
  }
  write_file(user / "snapshots" / "Song" / "index.json", R"({"snapshots": []})");
  write_file(user / "snapshots" / "Song" / "1700000000.als", "set");
  // The links cover a folder at the top, a folder one level down and a single file. Removal has to
  // delete the link itself; following it would destroy the keep.txt or the file behind it.
  fs::create_directory_symlink(target("user-link"), user / "linked-folder");
  fs::create_directory_symlink(target("nested-link"), user / "chats" / "escape");
  write_file(outside / "file-target.json", "kept");
  fs::create_symlink(outside / "file-target.json", user / "linked-file.json");

  write_file(script / "__init__.py", "# script");
  fs::create_directory_symlink(target("script-link"), script / "escape");
  // Neighbours of the removed folders are planted here and below in the data, state and cache
  // roots, so that deleting a parent folder by mistake would show.
  write_file(library / "Remote Scripts" / "Other" / "__init__.py", "# another script");
  write_file(library / "Samples" / "kick.wav", "");

  write_file(data / "engine" / "ENGINE_VERSION", "1");
  write_file(data / "venvs" / "base" / "bin" / "python", "");
  fs::create_directory_symlink(target("data-link"), data / "venvs" / "escape");
  write_file(temp / "data" / "another.app" / "keep", "x");

  write_file(state / "logs" / "velmora.log", "log");
  write_file(state / "logs" / "VelmoraQuickAdd.log", "log");
  fs::create_directory_symlink(target("log-link"), state / "logs" / "escape");
  write_file(temp / "state" / "another.app" / "keep", "x");

  write_file(cache / "webview" / "WebKitCache" / "Version 16" / "salt", "cache");
  fs::create_directory_symlink(target("cache-link"), cache / "escape");
  write_file(temp / "cache" / "another.app" / "keep", "x");

  auto driver = start("HOME=" + home.string());
  ASSERT_TRUE(remove_and_end(*driver)) << driver->stderr_text();

  // The user data folder holds only the snapshots.
  std::vector<std::string> left;
  // Links count as entries too, so this also proves that both planted links are gone. The listing
  // has no fixed order, which does not matter with one expected name.
  for (const auto& entry : fs::directory_iterator(user)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"snapshots"});
  EXPECT_EQ(read_file(user / "snapshots" / "Song" / "1700000000.als"), "set");
  // symlink_status looks at the entry itself. A plain exists follows links and would report a
  // dangling link left in this place as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(script)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(data)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(state)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache)));

  for (const char* name : {"user-link", "nested-link", "script-link", "data-link", "log-link", "cache-link"}) {
    expect_target_whole(name);
  }
  EXPECT_EQ(read_file(outside / "file-target.json"), "kept");
  EXPECT_TRUE(fs::exists(library / "Remote Scripts" / "Other" / "__init__.py"));
  EXPECT_TRUE(fs::exists(library / "Samples" / "kick.wav"));
  EXPECT_TRUE(fs::exists(temp / "data" / "another.app" / "keep"));
  EXPECT_TRUE(fs::exists(temp / "state" / "another.app" / "keep"));
  EXPECT_TRUE(fs::exists(temp / "cache" / "another.app" / "keep"));

  // The installation folder is shown in the file manager.
  ASSERT_TRUE(wait_until([&] { return fs::exists(opened); }, 10000));
  // The whole log is compared, so the folder was opened exactly once.
  EXPECT_EQ(read_file(opened), "open 1 " + install.string() + "\n");
}

// Without an absolute XDG_CACHE_HOME the web view's cache is below HOME.
TEST_F(Removal, TheWebViewCacheGoesFromTheHomeCacheFolderWhenXdgNamesNone) {
  const fs::path home_cache = home / ".cache" / "app.velmora-studio.studio";
  // An empty value and a relative one both count as no cache folder named, so the driver falls
  // back to .cache below HOME.
  for (const std::string& entry : {std::string("XDG_CACHE_HOME="), std::string("XDG_CACHE_HOME=relative/cache")}) {
    SCOPED_TRACE(entry);
    // Planted anew in each round, because the round before has removed it.
    write_file(home_cache / "webview" / "WebKitCache" / "salt", "cache");
    write_file(home / ".cache" / "another.app" / "keep", "x");
    // This folder is the one start() names by default, but not in these rounds, so nothing in it
    // may be touched.
    write_file(cache / "webview" / "salt", "another XDG setup's");
    auto driver = start("HOME=" + home.string(), entry);
    ASSERT_TRUE(remove_and_end(*driver)) << driver->stderr_text();
    EXPECT_FALSE(fs::exists(home_cache));
    EXPECT_TRUE(fs::exists(home / ".cache" / "another.app" / "keep"));
    EXPECT_TRUE(fs::exists(cache / "webview" / "salt"));
  }
}

// The entry "snapshots" is kept for its name, whether it is a folder or a file.
TEST_F(Removal, AFileNamedSnapshotsStaysAndAMissingUserFolderIsNoObstacle) {
  write_file(user / "snapshots", "a file");
  write_file(user / "profile.json", "{}");
  auto driver = start("HOME=" + home.string());
  ASSERT_TRUE(remove_and_end(*driver));
  EXPECT_EQ(read_file(user / "snapshots"), "a file");
  EXPECT_FALSE(fs::exists(user / "profile.json"));

  // With the user folder gone, removal must still go on to the data folder, and must not create
  // the user folder on the way.
  fs::remove_all(user);
  write_file(data / "engine" / "ENGINE_VERSION", "1");
  driver = start("HOME=" + home.string());
  ASSERT_TRUE(remove_and_end(*driver));
  EXPECT_FALSE(fs::exists(data));
  EXPECT_FALSE(fs::exists(user));
}

// Without an absolute HOME nothing is removed, not even the data and state folders that absolute
// XDG variables name. The command still answers null and the driver still ends normally, as
// remove_and_end requires.
TEST_F(Removal, AnEmptyOrRelativeHomeRemovesNothing) {
  // A relative HOME is taken from the driver's working folder, this one.
  const std::string relative = "velmora-removal-home-" + std::to_string(::getpid());
  const fs::path relative_user = fs::current_path() / relative / "Music" / "Ableton" / "User Library" / "Velmora";
  for (const std::string& entry : {std::string("HOME="), "HOME=" + relative}) {
    SCOPED_TRACE(entry);
    write_file(relative_user / "profile.json", "{}");
    write_file(data / "engine" / "ENGINE_VERSION", "1");
    write_file(state / "logs" / "velmora.log", "log");
    auto driver = start(entry);
    ASSERT_TRUE(remove_and_end(*driver));
    EXPECT_TRUE(fs::exists(relative_user / "profile.json"));
    EXPECT_TRUE(fs::exists(data / "engine" / "ENGINE_VERSION"));
    EXPECT_TRUE(fs::exists(state / "logs" / "velmora.log"));
  }
  // This folder lies in the working folder and not under temp, so it has to be removed by hand.
  fs::remove_all(fs::current_path() / relative);
}

// The assistant goes even when the keyring cannot be reached, and an unset
// HOME keeps even absolute XDG folders.
TEST(RemovalInProcess, StopsTheAssistantWithoutAKeyringAndWithoutHomeRemovesNothing) {
  TempDir temp;
  // No socket exists at this address, so the keyring cannot be reached over the session bus.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (temp / "no-bus").string());
  ScopedEnv home("HOME", std::nullopt);
  // A complete profile waits below USERPROFILE, which must not be taken as the home folder when
  // HOME is unset.
  ScopedEnv profile("USERPROFILE", (temp / "profile").string());
  ScopedEnv xdg_data("XDG_DATA_HOME", (temp / "data").string());
  ScopedEnv xdg_state("XDG_STATE_HOME", (temp / "state").string());
  write_file(temp / "profile" / "Music" / "Ableton" / "User Library" / "Velmora" / "profile.json", "{}");
  write_file(temp / "data" / "app.velmora-studio.studio" / "engine" / "ENGINE_VERSION", "1");
  write_file(temp / "state" / "app.velmora-studio.studio" / "logs" / "velmora.log", "log");
  // The settings are shared by the whole process, so the old ones are kept to be put back after
  // the call.
  const Settings saved = settings();
  Settings changed = saved;
  // An installation folder that does not exist must not turn the answer into an error.
  changed.install_dir = temp / "no-such-installation";
  install_settings(changed);

  AgentHarness agent;
  ASSERT_TRUE(agent.send(json{{"type", "user"}, {"text", "hello"}}).ok());
  // The text event shows that the assistant is up and answering. Without this wait there might be
  // no running process to stop, and the checks below would prove nothing.
  ASSERT_TRUE(agent.wait_event([](const json& e) { return e.value("type", "") == "text"; }));
  int exit_code = -1;
  App app;
  // The exit is only recorded, so the test process lives on to check the result. The starting
  // value -1 would remain if exit were never called.
  app.exit = [&](int code) { exit_code = code; };
  auto answer = remove_from_computer(app, agent.assistant());
  // Put back before the answer is checked, so a failed check below does not leave the changed
  // settings to other tests.
  install_settings(saved);

  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, nullptr);
  EXPECT_EQ(exit_code, 0);
  {
    // The child is read under its lock. It may be gone altogether or still be held after its
    // process has ended; both count as stopped. The inner block gives the lock back before
    // wait_exit is called.
    std::lock_guard guard(agent.assistant().child_lock);
    EXPECT_FALSE(agent.assistant().child && agent.assistant().child->process.running());
  }
  EXPECT_TRUE(agent.wait_exit());
  // The files in all three places remain, although the assistant was stopped and the exit was
  // requested.
  EXPECT_TRUE(fs::exists(temp / "profile" / "Music" / "Ableton" / "User Library" / "Velmora" / "profile.json"));
  EXPECT_TRUE(fs::exists(temp / "data" / "app.velmora-studio.studio" / "engine" / "ENGINE_VERSION"));
  EXPECT_TRUE(fs::exists(temp / "state" / "app.velmora-studio.studio" / "logs" / "velmora.log"));
}

}  // namespace
}  // namespace velmora::testing
