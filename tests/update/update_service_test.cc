// The update service in process: the background check's schedule and
// events, a stalled manifest, and an installation the user cannot write.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "shell/settings.h"
#include "support/https_server.h"
#include "support/release_kit.h"
#include "update/update_commands.h"
#include "update/update_testing.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using Outcome = UpdateCheck::Outcome;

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
    return answers[next++];
  };
  deps.emit = [&](const std::string& event, nlohmann::json payload) { log.push_back(event + " " + payload.dump()); };
  deps.pause = [&](std::chrono::seconds pause) {
    log.push_back("pause " + std::to_string(pause.count()));
    return next < answers.size();
  };
  watch_updates_with(deps);
  EXPECT_EQ(log, (std::vector<std::string>{"check", "update-available \"0.2.0\"", "pause 21600", "check",
                                           "update-none null", "pause 21600", "check", "update-none null",
                                           "pause 21600", "check", "update-error null", "pause 21600"}));
}

TEST(WatchUpdates, WithoutAServiceNothingIsSentAndThePauseStillFollows) {
  std::vector<std::string> log;
  UpdateWatchDeps deps;
  deps.service = [] { return Result<UpdateService>(fail("The update service is not set up: no public key.")); };
  deps.check = [&](const UpdateService&) -> Result<UpdateCheck> {
    log.push_back("check");
    return UpdateCheck{};
  };
  deps.emit = [&](const std::string& event, nlohmann::json) { log.push_back(event); };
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
  const Settings saved = settings();
  Settings s = saved;
  s.ca_file = server.ca_file().string();
  s.update_endpoint = server.url("/latest.json");
  s.update_pubkey = kit.public_key_setting();
  install_settings(s);
  auto service = update_service("0.1.0");
  ASSERT_TRUE(service) << service.error();
  service->manifest_limit = std::chrono::milliseconds(1500);
  const auto start = std::chrono::steady_clock::now();
  auto check = check_for_update(*service);
  const auto took = std::chrono::steady_clock::now() - start;
  install_settings(saved);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().rfind("Could not reach " + server.url("/latest.json") + ": ", 0), 0u) << check.error();
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(UpdateServiceDeathTest, AnInstallationTheUserCannotWriteIsRefusedInOneSentence) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir place;
  write_file(place / "app" / "velmora-driver", "old");
  const auto before = tree_picture(place.path());
  // Root writes anywhere: the child gives up root; anyone else meets a
  // folder without write permission.
  fs::permissions(place.path(), fs::perms(0555));
  UpdateService service;
  service.installation = place / "app";
  service.program_name = "velmora-driver";
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        const Status installed = install_release(service, Release{"0.2.0", "https://127.0.0.1:9/p", "", "", ""});
        std::fprintf(stderr, "%s\n", installed ? "installed" : installed.error().c_str());
        _exit(installed ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "Cannot install the update: the installation folder .*/app is not writable\\.");
  fs::permissions(place.path(), fs::perms(0700));
  EXPECT_EQ(tree_picture(place.path()), before);
}

}  // namespace
}  // namespace velmora::testing
