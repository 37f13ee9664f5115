// The update service in process: the background check's schedule and
// events, a stalled manifest, folders the user cannot write, and the sweep
// of a killed install's leftovers; the package each system asks for.

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "platform/process.h"
#include "shell/settings.h"
#include "support/engine_kit.h"
#include "support/https_server.h"
#include "support/release_kit.h"
#include "update/self_update.h"
#include "update/update_testing.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using Outcome = UpdateCheck::Outcome;

// Takes the machine part from the Linux key itself, so the test is not tied to one architecture:
// from linux-x86_64 it cuts 6 characters, leaving x86_64, and expects darwin-x86_64 for macOS.
TEST(UpdateService, AsksForThePackageOfItsOwnSystem) {
  const std::string machine = package_key(platform::System::Linux).substr(std::string("linux-").size());
  EXPECT_FALSE(machine.empty());
  const std::pair<platform::System, std::string> cases[] = {
      {platform::System::Linux, "linux-" + machine},
      {platform::System::macOS, "darwin-" + machine},
  };
  for (const auto& [system, key] : cases) EXPECT_EQ(package_key(system), key);
}

// Runs the loop with scripted parts: no network, no waiting, and one log that shows the order of
// calls. The four answers are given out in turn, and pause ends the loop once they are used up.
TEST(WatchUpdates, ChecksAtOnceThenAfterEachPauseAndMapsEveryOutcome) {
  std::vector<Result<UpdateCheck>> answers = {
      UpdateCheck{Outcome::available, Release{"0.2.0", "https://x", "s", "", ""}},
      UpdateCheck{Outcome::none, {}},
      UpdateCheck{Outcome::no_manifest, {}},
      fail("Could not reach https://x: timed out"),
  };
  std::vector<std::string> log;
  std::size_t next = 0;
  UpdateWatchDeps deps;
  deps.service = [] { return Result<UpdateService>(UpdateService{}); };
  deps.check = [&](const UpdateService&) {
    log.push_back("check");
    // The index is not checked: the loop must stop when pause returns false, or a fifth check
    // would read past the answers.
    return answers[next++];
  };
  deps.emit = [&](const std::string& event, nlohmann::json payload) { log.push_back(event + " " + payload.dump()); };
  deps.pause = [&](std::chrono::seconds pause) {
    log.push_back("pause " + std::to_string(pause.count()));
    // next is already 1 after the first check, so 1 < 4 goes on; after the fourth it is 4, and the
    // false ends the watch.
    return next < answers.size();
  };
  watch_updates_with(deps);
  // 21600 seconds are 6 hours. none and no_manifest give the same event, and a failure sends null
  // instead of its text.
  EXPECT_EQ(log, (std::vector<std::string>{"check", "update-available \"0.2.0\"", "pause 21600", "check",
                                           "update-none null", "pause 21600", "check", "update-none null",
                                           "pause 21600", "check", "update-error null", "pause 21600"}));
}

TEST(WatchUpdates, WithoutAServiceNothingIsSentAndThePauseStillFollows) {
  std::vector<std::string> log;
  UpdateWatchDeps deps;
  deps.service = [] { return Result<UpdateService>(fail("The update service is not set up: no public key.")); };
  // Must not be called; if it is, its entry in the log fails the comparison.
  deps.check = [&](const UpdateService&) -> Result<UpdateCheck> {
    log.push_back("check");
    return UpdateCheck{};
  };
  deps.emit = [&](const std::string& event, nlohmann::json) { log.push_back(event); };
  // Returns false at the first pause, so the loop runs once.
  deps.pause = [&](std::chrono::seconds) {
    log.push_back("pause");
    return false;
  };
  watch_updates_with(deps);
  EXPECT_EQ(log, std::vector<std::string>{"pause"});
}

TEST(UpdateService, AStalledManifestEndsAtTheTotalLimit) {
  HttpsServer server;
  ReleaseKit kit;
  server.routes({{"/latest.json", {{"stall", true}}}});
  // Settings are shared by the whole process, so they are saved here and put back below.
  // update_service takes its endpoint and key from them, which is why they are installed before it
  // is called.
  const Settings saved = settings();
  Settings s = saved;
  s.ca_file = server.ca_file().string();
  s.update_endpoint = server.url("/latest.json");
  s.update_pubkey = kit.public_key_setting();
  install_settings(s);
  auto service = update_service("0.1.0");
  ASSERT_TRUE(service) << service.error();
  // Shortened so that the stalled request is given up after about 1.5 s.
  service->manifest_limit = std::chrono::milliseconds(1500);
  const auto start = std::chrono::steady_clock::now();
  auto check = check_for_update(*service);
  const auto took = std::chrono::steady_clock::now() - start;
  // Put back before the next ASSERT, which leaves the function at once when it fails.
  install_settings(saved);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().rfind("Could not reach " + server.url("/latest.json") + ": ", 0), 0u) << check.error();
  EXPECT_LT(took, std::chrono::seconds(10));
}

// Root writes anywhere: the child gives up root; anyone else meets a folder
// without write permission. The swap renames in the folder that holds the
// installation, so that folder is named when it is the one not writable.
TEST(UpdateServiceDeathTest, AFolderTheUserCannotWriteIsNamedInOneSentence) {
  // In this style the child starts the test program anew and runs this test up to the EXPECT_EXIT,
  // so it makes its own temporary folder; the patterns leave its name open.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    fs::perms place, app;
    std::string error;  // a pattern
  };
  // 0777 in the second case lets the child, now perhaps another user, write in the holding folder,
  // so that just the installation stands in the way. When root runs the test, the first case's
  // 0755 shuts the child out of the installation as well, and the holding folder must still be the
  // one named.
  const std::vector<Case> cases = {
      {"the folder that holds it", fs::perms(0555), fs::perms(0755),
       "Cannot install the update: the folder .*/velmora-[^/]* that holds the installation is not writable; the "
       "update needs to write there\\."},
      {"the installation itself", fs::perms(0777), fs::perms(0555),
       "Cannot install the update: the installation folder .*/app is not writable\\."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir place;
    write_file(place / "app" / "velmora-driver", "old");
    const auto before = tree_picture(place.path());
    fs::permissions(place / "app", c.app);
    fs::permissions(place.path(), c.place);
    UpdateService service;
    service.installation = place / "app";
    service.program_name = "velmora-driver";
    // The child exits with 0 when refused, 1 when installed and 3 when it could not give up root.
    // The group goes first, since after setuid the right to change it is gone.
    EXPECT_EXIT(
        {
          if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
          const Status installed = install_release(service, Release{"0.2.0", "https://127.0.0.1:9/p", "", "", ""});
          std::fprintf(stderr, "%s\n", installed ? "installed" : installed.error().c_str());
          _exit(installed ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), c.error);
    // Write permission comes back so that the folder can be emptied and removed. Its own mode is
    // not in the picture, which holds what lies below it; that of app is.
    fs::permissions(place.path(), fs::perms(0700));
    fs::permissions(place / "app", fs::perms(0755));
    EXPECT_EQ(tree_picture(place.path()), before);
  }
}

TEST(UpdateService, LeftoversOfInstallsThatNoLongerRunAreSweptAndNoOtherFolder) {
  TempDir place, outside;
  write_file(place / "app" / "velmora-driver", "old");
  write_file(outside / "keep", "keep");
  const std::string dead = std::to_string(reaped_pid());
  const std::string alive = std::to_string(::getpid());
  struct Case {
    const char* name;
    std::string folder;
    bool lock_file;
    bool held;
    bool stays;
  };
  // A held lock keeps a folder even when its pid is gone. With the lock free or missing, the pid
  // decides: gone means swept, running means kept. A name without a pid names no dead process, so
  // its folder is kept.
  const std::vector<Case> cases = {
      {"its process is gone, its lock free", ".velmora-update-" + dead + "-aaaaaa", true, false, false},
      {"killed before its lock was made", ".velmora-update-" + dead + "-bbbbbb", false, false, false},
      {"its lock held: an install runs, whatever its pid", ".velmora-update-" + dead + "-cccccc", true, true, true},
      {"its process runs, its lock not yet taken", ".velmora-update-" + alive + "-dddddd", true, false, true},
      {"its process runs, no lock yet", ".velmora-update-" + alive + "-eeeeee", false, false, true},
      {"a name without a process", ".velmora-update-ffffff", true, false, true},
  };
  // Outlives the loop, since closing a descriptor gives up its flock. A lock taken through another
  // open of the same file conflicts even within one process, so the sweep can see these as held.
  std::vector<platform::Fd> held;
  for (const Case& c : cases) {
    fs::create_directory(place / c.folder);
    write_file(place / c.folder / "new" / "velmora-driver", "half");
    if (!c.lock_file) continue;
    write_file(place / c.folder / "lock", "");
    if (!c.held) continue;
    held.emplace_back(::open((place / c.folder / "lock").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.back().get(), LOCK_EX), 0);
  }
  // Things of the same name that are no scratch folder of ours.
  write_file(place / (".velmora-update-" + dead + "-gggggg"), "a file");
  // A sweep that followed this link would delete the file in the outside folder.
  fs::create_directory_symlink(outside.path(), place / (".velmora-update-" + dead + "-hhhhhh"));

  UpdateService service;
  service.installation = place / "app";
  sweep_update_leftovers(service);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(place / c.folder), c.stays);
  }
  EXPECT_EQ(read_file(place / (".velmora-update-" + dead + "-gggggg")), "a file");
  EXPECT_TRUE(fs::is_symlink(place / (".velmora-update-" + dead + "-hhhhhh")));
  EXPECT_EQ(read_file(outside / "keep"), "keep");
  EXPECT_EQ(read_file(place / "app" / "velmora-driver"), "old");
}

// Another process's install (its lock held, its process running: here pid 1)
// is never swept, and no second install starts beside it.
TEST(UpdateService, AnInstallOfAnotherProcessIsLeftToRun) {
  TempDir place;
  write_file(place / "app" / "velmora-driver", "old");
  const fs::path running = place / ".velmora-update-1-aaaaaa";
  write_file(running / "lock", "");
  platform::Fd lock(::open((running / "lock").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
  const auto before = tree_picture(place.path());
  UpdateService service;
  service.installation = place / "app";
  service.program_name = "velmora-driver";
  // Nothing has to listen at this URL: the refusal comes before any download.
  const Status installed = install_release(service, Release{"0.2.0", "https://127.0.0.1:9/p", "", "", ""});
  EXPECT_EQ(installed ? "installed" : installed.error(), "An update is already being installed.");
  EXPECT_EQ(tree_picture(place.path()), before);
}

}  // namespace
}  // namespace velmora::testing
