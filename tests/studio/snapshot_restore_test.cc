// The restore's file handling in this process: a failed copy never harms
// the set, a link to the set stays a link, and the checks come first.

#include "studio/snapshot_restore.h"

#include "studio/snapshot_store.h"
#include "studio/snapshot_testing.h"

namespace velmora {
namespace {

using testing::names_in;
using testing::read_file;
using testing::SnapshotTest;
using testing::write_file;
namespace fs = std::filesystem;

class SnapshotRestore : public SnapshotTest {
 protected:
  SnapshotRestore() {
    set = make_set("Song.als", "the producer's work", 1'700'000'000);
    live_has_unsaved_set();
    folder = snapshots() / "Song";
    write_file(folder / "1.als", "snapshot bytes");
    EXPECT_TRUE(write_json(folder / "index.json",
                           {{"source", set.string()}, {"snapshots", {{{"file", "1.als"}, {"reason", "auto"}}}}}));
  }
  fs::path set, folder;
};

TEST_F(SnapshotRestore, FailedCopyLeavesTheSetWhole) {
  fs::remove(folder / "1.als");
  fs::create_directory(folder / "1.als");
  auto restored = restore_snapshot("1.als");
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), "Could not write the project file: Is a directory");
  EXPECT_EQ(read_file(set), "the producer's work");
  EXPECT_EQ(names_in(set.parent_path()), std::vector<std::string>{"Song.als"}) << "no temporary file left";
}

TEST_F(SnapshotRestore, LinkToTheSetStaysALink) {
  const fs::path real = home / "Elsewhere" / "Song.als";
  write_file(real, "linked work");
  fs::remove(set);
  fs::create_symlink(real, set);
  auto restored = restore_snapshot("1.als");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_TRUE(fs::is_symlink(set));
  EXPECT_EQ(read_file(real), "snapshot bytes");
  const json index = read_index(folder);
  EXPECT_EQ(read_file(folder / index["snapshots"][1]["file"].get<std::string>()), "linked work");
}

TEST_F(SnapshotRestore, ChecksComeInOrder) {
  EXPECT_EQ(restore_snapshot("2.als").error(), "That snapshot file is gone.") << "not listed";
  write_file(folder / "index.json", "{\"snapshots\": []}");
  EXPECT_EQ(jump_to_snapshot("1.als").error(), "This snapshot has no recorded project file.");
  fs::remove_all(snapshots());
  EXPECT_EQ(jump_to_snapshot("1.als").error(), "No snapshots for this project yet.");
  EXPECT_EQ(read_file(set), "the producer's work");
}

TEST(WaitUntil, ChecksOnceMoreWhenTheTimeIsUp) {
  int checks = 0;
  EXPECT_FALSE(wait_until(0, [&] {
    ++checks;
    return false;
  }));
  EXPECT_EQ(checks, 1);
  checks = 0;
  EXPECT_TRUE(wait_until(5, [&] { return ++checks == 2; }));
  EXPECT_EQ(checks, 2) << "a condition that holds ends the wait";
}

}  // namespace
}  // namespace velmora
