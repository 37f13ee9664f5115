// Finding and counting sample folders, through the driver.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/driver_process.h"
#include "support/test_support.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

class Samples : public ::testing::Test {
 protected:
  void SetUp() override { home = temp / "home"; }
  void start() { driver = std::make_unique<DriverProcess>(std::vector<std::string>{"--no-setup"}, isolated_env_at()); }
  std::vector<std::string> isolated_env_at() {
    auto env = isolated_env(temp);
    env[0] = "HOME=" + home.string();
    return env;
  }
  json call(const std::string& name, json args = json::object()) {
    const int id = ++next_id;
    driver->send(json{{"id", id}, {"cmd", name}, {"args", std::move(args)}});
    auto answer = driver->answer_for(id, 120000);
    return answer ? *answer : json{{"err", "no answer"}};
  }
  json count(const fs::path& path) { return call("count_audio", {{"path", path.string()}})["ok"]; }
  void touch(const fs::path& path) { write_file(path, ""); }

  TempDir temp;
  fs::path home;
  std::unique_ptr<DriverProcess> driver;
  int next_id = 0;
};

TEST_F(Samples, CountAudioFollowsTheNameRules) {
  const fs::path bank = temp / "bank";
  for (const char* name : {"Kick.WAV", "pad.Flac", "hit.AIF", "snare.aiff", "deep/er/tom.wav"}) touch(bank / name);
  for (const char* name : {"kick.wav.asd", "loop.mp3", "kick.", "wav", ".kick.wav", ".hidden/in.wav", "x.ogg"}) {
    touch(bank / name);
  }
  fs::create_directories(bank / "folder.wav");  // a folder is never an audio file
  fs::create_symlink(temp / "missing-target", bank / "gone.wav");
  // A folder whose own name is hidden is counted when it is the one asked;
  // its hidden subfolders are still skipped.
  const fs::path dotted = temp / ".dotted";
  touch(dotted / "a.wav");
  touch(dotted / ".inner" / "b.wav");
  const fs::path file = temp / "single.wav";
  touch(file);

  start();
  EXPECT_EQ(count(bank), 6);  // five audio files and the dangling x.wav-style link
  EXPECT_EQ(count(dotted), 1);
  EXPECT_EQ(count(file), 0);
  EXPECT_EQ(count(temp / "nowhere"), 0);
  EXPECT_EQ(call("count_audio", {{"path", ""}})["ok"], 0);
  // The folder before a NUL byte is not the folder asked for.
  for (const std::string& cut : {bank.string() + std::string(1, '\0'), bank.string() + std::string("\0/deep", 6)}) {
    EXPECT_EQ(call("count_audio", {{"path", cut}})["ok"], 0) << json(cut).dump();
  }
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(Samples, LinksAreFollowedButEachFolderIsCountedOnce) {
  const fs::path bank = temp / "bank";
  touch(bank / "one.wav");
  touch(bank / "sub" / "two.wav");
  fs::create_directory_symlink(bank, bank / "sub" / "back-to-bank");  // a loop
  fs::create_directory_symlink(bank / "sub", bank / "sub-again");     // a second way in
  const fs::path elsewhere = temp / "elsewhere";
  touch(elsewhere / "three.flac");
  fs::create_directory_symlink(elsewhere, bank / "linked");
  fs::create_directory_symlink(bank / "self-loop", bank / "self-loop");  // a link that never resolves

  start();
  EXPECT_EQ(count(bank), 3);
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(Samples, ADeepChainEndsWithTheRightCount) {
  const fs::path chain = temp / "chain";
  make_chain(chain, 5000, "bottom.wav");
  // Siblings part of the way down make the walk come back to closed folders.
  touch(chain / "nest" / "side" / "s.wav");
  fs::path forty = chain;
  for (int i = 0; i < 40; ++i) forty /= "nest";
  touch(forty / "side" / "t.wav");
  start();
  EXPECT_EQ(count(chain), 3);
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(Samples, AHugeFolderCountsUpToTheCap) {
  const fs::path huge = temp / "huge";
  fs::create_directories(huge);
  for (int i = 0; i < 100000; ++i) {
    const int fd = ::open((huge / ("f" + std::to_string(i) + ".wav")).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  start();
  EXPECT_EQ(count(huge), 80000);
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(Samples, DetectSampleBanksReportsTheKnownFoldersThatHoldAudio) {
  start();
  EXPECT_EQ(call("detect_sample_banks")["ok"], json::array());
  EXPECT_EQ(driver->finish(), 0);

  touch(home / "Splice" / "sounds" / "a.wav");
  touch(home / "Splice" / "sounds" / "b.wav");
  touch(home / "Music" / "Ableton" / "User Library" / "Samples" / "c.aif");
  touch(home / "Documents" / "Native Instruments" / "only.mp3");  // no audio: left out
  fs::create_directories(home / "Documents" / "Ableton" / "User Library");
  // Reached through a link, and reported again on its own row.
  fs::create_directory_symlink(home / "Music" / "Ableton" / "User Library" / "Samples",
                               home / "Documents" / "Ableton" / "User Library" / "Samples");
  start();
  const json banks = call("detect_sample_banks")["ok"];
  const json expected = {
      {{"enabled", true}, {"files", 2}, {"label", "Splice"}, {"path", (home / "Splice/sounds").string()}},
      {{"enabled", true},
       {"files", 1},
       {"label", "Ableton User Library"},
       {"path", (home / "Music/Ableton/User Library/Samples").string()}},
      {{"enabled", true},
       {"files", 1},
       {"label", "Ableton User Library"},
       {"path", (home / "Documents/Ableton/User Library/Samples").string()}},
  };
  EXPECT_EQ(banks, expected);
  EXPECT_EQ(driver->finish(), 0);
}

}  // namespace
}  // namespace velmora::testing
