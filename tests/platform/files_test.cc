/*
 * Checks replacing, dating, choosing and appending to files, mostly on real files in a temporary
 * folder. The write tests look at both the returned status and what is left on disk, since a
 * failed call must leave the old content and no stray temporary. The time tests stamp files with
 * explicit times instead of waiting for the clock. The last test needs no files: it feeds made-up
 * times to the rule that decides whether a later change would be visible.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/small_disks.h"
#include "support/test_support.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// Sorted, because a directory is listed in no particular order and the tests compare the whole
// list.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The steps build on each other within one folder: "new" lands first, then two failures must leave
// it in place. The listing after each of the first two steps shows that the staged file is gone,
// whether it was renamed or given up.
TEST(ReplaceFile, EitherDurabilityReplacesTheTargetAndAFailureKeepsItAndLeavesNoTemporary) {
  for (const Durability durability : {Durability::none, Durability::synced}) {
    TempDir dir;
    write_file(dir / "target", "old");
    ASSERT_TRUE(replace_file(dir / "target", dir / ".staged", "new", durability).ok());
    EXPECT_EQ(read_file(dir / "target"), "new");
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"target"});

    fs::create_directories(dir / "folder" / "inside");  // a folder with content is never replaced
    const Status refused = replace_file(dir / "folder", dir / ".staged", "new", durability);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Is a directory");
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"folder", "target"}));

    // Here the staged file itself cannot be created, as its folder is missing, so the target must
    // not have been touched at all.
    const Status unwritable = replace_file(dir / "target", dir / "missing" / ".staged", "newer", durability);
    ASSERT_FALSE(unwritable.ok());
    EXPECT_EQ(unwritable.error(), "No such file or directory");
    EXPECT_EQ(read_file(dir / "target"), "new");
  }
}

TEST(MtimeSecs, CutsTheFractionAndGivesZeroOnErrors) {
  TempDir dir;
  const fs::path file = dir / "set.als";
  write_file(file, "x");
  // utimensat takes the access time first and the modification time second. The .9 s fraction
  // would give 1700000001 if the time were rounded instead of cut.
  struct timespec times[2] = {{1700000000, 900000000}, {1700000000, 900000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(mtime_secs(file), 1700000000u);
  EXPECT_EQ(mtime_secs(dir / "missing.als"), 0u);

  fs::create_symlink(file, dir / "link.als");
  EXPECT_EQ(mtime_secs(dir / "link.als"), 1700000000u) << "links are followed";

  // A time before 1970 is negative; converted straight to the unsigned result it would become a
  // huge number and look like the newest file.
  struct timespec before_epoch[2] = {{-100, 0}, {-100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), before_epoch, 0), 0);
  EXPECT_EQ(mtime_secs(file), 0u);
}

TEST(NewestEntry, TakesTheLargestTimeAmongTheEntriesThatCountAndTheFirstOnATie) {
  TempDir dir;
  for (const char* name : {"a.als", "b.als", "c.txt"}) write_file(dir / name, "x");
  const auto stamp = [&](const char* name, long seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0), 0);
  };
  stamp("a.als", 1700000000);
  stamp("b.als", 1700000100);
  // The text file gets the latest time of the three, so it would win if entries the callback turns
  // down were still compared.
  stamp("c.txt", 1800000000);
  // The callback both filters and ranks: no value leaves the entry out, a value is the time it
  // competes with.
  const auto sets = [](const fs::path& entry) -> std::optional<std::uint64_t> {
    if (entry.extension() != ".als") return std::nullopt;
    return mtime_secs(entry);
  };
  EXPECT_EQ(newest_entry(dir.path(), sets), dir / "b.als") << "c.txt does not count";
  // With 7 for every entry all of them tie, and the winner depends on listing order, so only its
  // folder is checked.
  EXPECT_EQ(newest_entry(dir.path(), [](const fs::path&) { return std::optional<std::uint64_t>(7); })->parent_path(),
            dir.path());
  EXPECT_FALSE(newest_entry(dir.path(), [](const fs::path&) { return std::optional<std::uint64_t>(); }));
  EXPECT_FALSE(newest_entry(dir / "missing", sets));
}

// What the system takes only in part is taken back: the file ends where it
// ended, and the next append follows it directly.
TEST(AppendToFile, LandsWholeOrNotAtAll) {
  TempDir dir;
  write_file(dir / "log", "one\n");
  {
    // The file already holds 4 bytes, so 6 of the 10 are left. The long line can be written only
    // in part, while "three\n" is exactly 6 bytes and fits. The limit ends with this block, before
    // "four\n" is added.
    velmora::testing::FileSizeLimit full(10);
    const Status cut = append_to_file(dir / "log", "two: longer than the room left\n");
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error(), "File too large");
    EXPECT_EQ(read_file(dir / "log"), "one\n");
    EXPECT_TRUE(append_to_file(dir / "log", "three\n").ok()) << "what fits still lands";
  }
  ASSERT_TRUE(append_to_file(dir / "log", "four\n").ok());
  EXPECT_EQ(read_file(dir / "log"), "one\nthree\nfour\n");
}

// A rewrite within the tick that stamped a file looks the same: only a file
// whose tick has passed may be taken as unchanged while its state is.
TEST(LaterChangeShows, OnlyOnceTheFileSystemsTickHasPassed) {
  struct Case {
    FileTime changed, now;
    bool shows;
  };
  const Case cases[] = {
      // Nanosecond times: the coarse clock's tick.
      {{100, 250'000'000}, {100, 254'000'000}, true},
      {{100, 250'000'000}, {100, 250'000'000}, false},
      // Whole seconds (ext2, HFS+; FAT keeps two).
      {{100, 0}, {100, 500'000'000}, false},
      {{100, 0}, {101, 500'000'000}, false},
      {{100, 0}, {102, 0}, true},
      {{100, 0}, {150, 0}, true},
  };
  // Only the change time is set, as the answer must follow from it and the current time. With
  // whole seconds, 100 seen at 101.5 is still too early, because a two-second tick may not have
  // passed; at 102 it has.
  for (const Case& c : cases) {
    FileState state;
    state.changed = c.changed;
    EXPECT_EQ(later_change_shows(state, c.now), c.shows)
        << c.changed.seconds << "." << c.changed.nanoseconds << " at " << c.now.seconds << "." << c.now.nanoseconds;
  }
}

}  // namespace
}  // namespace velmora::platform
