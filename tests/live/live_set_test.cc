// Which set Live has open: the file or the newest "als" entry of a folder,
// and the short cache in front of it.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "live/live.h"
#include "live/live_internal.h"
#include "support/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::set_mtime;
using testing::TempDir;
using testing::write_file;

// The reply shape the parser reads: the path sits under "result". The cases below that build their
// own json leave "status" out and vary only what "result" holds.
json path_reply(const std::string& path) { return json{{"status", "success"}, {"result", {{"path", path}}}}; }

TEST(LiveSetPath, TakesTheNamedFileOnlyWhenItExists) {
  TempDir dir;
  write_file(dir / "Song.als", "x");
  EXPECT_EQ(set_path_from(path_reply((dir / "Song.als").string())), dir / "Song.als");
  EXPECT_EQ(set_path_from(path_reply((dir / "Gone.als").string())), std::nullopt);
  EXPECT_EQ(set_path_from(path_reply("")), std::nullopt);
  // A number where the path should be, and below it a "result" that is no object: both must come
  // back as no set, not as a json type exception.
  EXPECT_EQ(set_path_from(json{{"result", {{"path", 5}}}}), std::nullopt);
  EXPECT_EQ(set_path_from(json{{"result", "x"}}), std::nullopt);
  EXPECT_EQ(set_path_from(std::nullopt), std::nullopt);
  // Capitals are no "als": taken as a folder, which it is not.
  write_file(dir / "Loud.ALS", "x");
  EXPECT_EQ(set_path_from(path_reply((dir / "Loud.ALS").string())), std::nullopt);
}

TEST(LiveSetPath, AFolderGivesItsNewestSetAndTheFirstListedOnATie) {
  TempDir dir;
  const fs::path project = dir / "Project";
  write_file(project / "a.als", "x");
  write_file(project / "b.als", "x");
  write_file(project / "c.ALS", "x");
  write_file(project / "newer.txt", "x");
  // Both sets share 1000 to force the tie. The two entries at 5000 would win if "ALS" or any other
  // extension counted.
  set_mtime(project / "a.als", 1000);
  set_mtime(project / "b.als", 1000);
  set_mtime(project / "c.ALS", 5000);
  set_mtime(project / "newer.txt", 5000);
  // Directory order is unspecified, so the test lists the folder itself to learn which of the tied
  // sets comes first.
  std::optional<fs::path> first_listed;
  for (const auto& entry : fs::directory_iterator(project)) {
    if (entry.path().extension() == ".als" && !first_listed) first_listed = entry.path();
  }
  EXPECT_EQ(set_path_from(path_reply(project.string())), first_listed);
  set_mtime(project / "b.als", 1001);
  EXPECT_EQ(set_path_from(path_reply(project.string())), project / "b.als");
  // Asked once while the folder is missing and again when it exists but is empty; neither has a
  // set to give.
  EXPECT_EQ(set_path_from(path_reply((dir / "Empty").string())), std::nullopt);
  fs::create_directories(dir / "Empty");
  EXPECT_EQ(set_path_from(path_reply((dir / "Empty").string())), std::nullopt);
}

TEST(LiveSetPath, ReusesAnAnswerWhileItsWholeSecondsAgeIsAtMostTwo) {
  // The cached answer outlives a single test, so it is dropped at the start and again at the end.
  forget_live_set_cache();
  using namespace std::chrono;
  const auto base = steady_clock::now();
  milliseconds offset{0};
  int asked = 0;
  std::optional<fs::path> answer = fs::path("/sets/One.als");
  // The clock and the question are passed in, so changing the offset moves time without sleeping,
  // and the counter shows whether the cache asked.
  auto now = [&] { return base + offset; };
  auto ask = [&] {
    ++asked;
    return answer;
  };
  EXPECT_EQ(cached_live_set_path(now, ask), fs::path("/sets/One.als"));
  // 2999 ms cuts to 2 whole seconds, so the first answer still stands although a new question
  // would now find nothing.
  offset = milliseconds(2999);
  answer = std::nullopt;
  EXPECT_EQ(cached_live_set_path(now, ask), fs::path("/sets/One.als"));
  EXPECT_EQ(asked, 1);
  // 3100 ms cuts to 3 seconds, which is past the limit: the question is asked again, and its empty
  // answer is stored with this new time.
  offset = milliseconds(3100);
  EXPECT_EQ(cached_live_set_path(now, ask), std::nullopt);
  EXPECT_EQ(asked, 2);
  offset = milliseconds(5000);  // 1.9 s later: the absent answer is reused
  answer = fs::path("/sets/Two.als");
  EXPECT_EQ(cached_live_set_path(now, ask), std::nullopt);
  EXPECT_EQ(asked, 2);
  forget_live_set_cache();
}

}  // namespace
}  // namespace velmora
