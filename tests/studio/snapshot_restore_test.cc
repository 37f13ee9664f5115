// The restore's file handling in this process: a failed copy never harms
// the set, a link to the set stays a link, and the checks come first.

#include "studio/snapshot_restore.h"

#include <unistd.h>

#include "studio/snapshot_listing.h"
#include "studio/snapshot_store.h"
#include "studio/snapshot_testing.h"
#include "support/engine_kit.h"
#include "support/small_disks.h"

namespace velmora {
namespace {

using testing::names_in;
using testing::read_file;
using testing::SnapshotTest;
using testing::write_file;
namespace fs = std::filesystem;

// Each test starts with one project whose index lists a single snapshot, 1.als, and with a set
// whose bytes differ from it, so that reading the set tells whether a restore took place.
class SnapshotRestore : public SnapshotTest {
 protected:
  SnapshotRestore() {
    set = make_set("Song.als", "the producer's work", 1'700'000'000);
    // With no saved set in Live, the current project is the one last written, which is the Song
    // folder filled below.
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
  // A folder under the listed name passes the check of the index but cannot be read as a file, so
  // the failure comes in the copy itself.
  fs::create_directory(folder / "1.als");
  auto restored = restore_snapshot("1.als");
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), "Could not write the project file: Is a directory");
  EXPECT_EQ(read_file(set), "the producer's work");
  // The folder of the set is checked as well as its bytes, since a copy that broke off could leave
  // a partial file beside it.
  EXPECT_EQ(names_in(set.parent_path()), std::vector<std::string>{"Song.als"}) << "no temporary file left";
}

// A copy back that fails (here the disk takes no more bytes) keeps the
// chosen snapshot listed beside the new safety copy, also when the safety
// copy's pruning would take it (an earlier safety copy, or the oldest of a
// full list): a second try finds it and restores it.
TEST_F(SnapshotRestore, AFailedCopyBackKeepsTheChosenSnapshotListed) {
  Settings opener = settings();
  // Whatever is opened through this setting runs a program that does nothing and succeeds, so the
  // jump cases start no real application.
  opener.open_program = "/bin/true";
  install_settings(opener);
  // At 64 KiB the chosen copy is twice the 32 KiB limit set below, while the 19 bytes of the set
  // fit. The safety copy therefore succeeds and the copy back is what fails.
  const std::string chosen_bytes(64 << 10, 'c');
  struct Case {
    const char* name;
    bool jump;
    bool full_list;  // the chosen one is the oldest of 50; else the safety copy
  };
  for (const Case& c : std::initializer_list<Case>{{"restore, safety copy", false, false},
                                                   {"restore, oldest of 50", false, true},
                                                   {"jump, safety copy", true, false},
                                                   {"jump, oldest of 50", true, true}}) {
    SCOPED_TRACE(c.name);
    // Starting from an empty folder keeps one case's safety copies and restored_mtime out of the
    // next.
    fs::remove_all(folder);
    write_file(set, "the producer's work");
    json snapshots = json::array();
    const std::size_t count = c.full_list ? kSnapshotLimit : 2;
    for (std::size_t i = 1; i <= count; ++i) {
      const std::string file = std::to_string(i) + ".als";
      write_file(folder / file, "copy " + file);
      // In the short list the second entry is the earlier safety copy, and it is also the one
      // chosen. In the full list there is none, and the oldest entry is chosen.
      snapshots.push_back({{"file", file}, {"reason", i == 2 && !c.full_list ? kBeforeRestore : "auto"}});
    }
    const std::string chosen = c.full_list ? "1.als" : "2.als";
    write_file(folder / chosen, chosen_bytes);
    ASSERT_TRUE(write_json(folder / "index.json", {{"source", set.string()}, {"snapshots", snapshots}}));
    const auto restore = [&] { return c.jump ? jump_to_snapshot(chosen) : restore_snapshot(chosen); };

    {
      // The limit lasts to the end of this block, so the second try below runs without it.
      testing::FileSizeLimit full(32 << 10);
      auto failed = restore();
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error(), "Could not write the project file: File too large");
    }
    EXPECT_EQ(read_file(set), "the producer's work");
    json index = read_index(folder);
    EXPECT_TRUE(index_lists(index, chosen)) << index.dump();
    EXPECT_EQ(read_file(folder / chosen), chosen_bytes);
    // The list may exceed its limit for now: 50 entries become 51, and 2 become 3, because the
    // chosen one is spared while its bytes are not yet back.
    ASSERT_EQ(index["snapshots"].size(), count + 1);
    const json safety = index["snapshots"].back();
    EXPECT_EQ(safety["reason"], kBeforeRestore);
    EXPECT_EQ(read_file(folder / safety["file"].get<std::string>()), "the producer's work");

    // The second try takes a safety copy of its own, which replaces the one left by the failed
    // try.
    auto again = restore();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read_file(set), chosen_bytes);
    index = read_index(folder);
    EXPECT_FALSE(index_lists(index, chosen)) << "pruned once its bytes are back";
    EXPECT_FALSE(fs::exists(folder / chosen));
    // In the full list, 51 entries gain a safety copy and lose the earlier one and the chosen one,
    // which leaves 50. In the short list, 3 gain one and lose two, which leaves 1.als and the new
    // safety copy.
    EXPECT_EQ(index["snapshots"].size(), c.full_list ? kSnapshotLimit : 2u);
    std::size_t safety_copies = 0;
    for (const json& entry : index["snapshots"]) safety_copies += entry["reason"] == kBeforeRestore;
    EXPECT_EQ(safety_copies, 1u);
    EXPECT_EQ(read_file(folder / index["snapshots"].back()["file"].get<std::string>()), "the producer's work");
    // A jump records restored_mtime in the index and a plain restore does not. The store's skip
    // rule treats that time as no change.
    EXPECT_EQ(index.contains("restored_mtime"), c.jump);
  }
}

// What killed copies left (in the project folder, and beside the set
// during a restore) goes at the next copy into that folder and at start;
// a running process's copy stays, and none counts in a project's size.
TEST_F(SnapshotRestore, CopiesOfEndedProcessesAreSwept) {
  // The child has ended and been reaped, so its process id stands for a writer that no longer
  // runs. The parent process in the next name is still running.
  const std::string dead = ".velmora-copy-" + std::to_string(testing::reaped_pid()) + "-3.part";
  const std::string alive = ".velmora-copy-" + std::to_string(::getppid()) + "-1.part";
  // These come close to the temporary name but lack the prefix, the process id or the last number,
  // so neither the sweep nor the size may treat them as copies.
  const std::vector<std::string> others = {"notes.part", ".velmora-copy-x-1.part", ".velmora-copy-12-.part"};
  const auto plant = [&](const fs::path& where) {
    write_file(where / dead, std::string(4096, 'd'));
    write_file(where / alive, "a copy under way");
    for (const std::string& name : others) write_file(where / name, "not ours");
  };
  const auto expect_swept = [&](const fs::path& where) {
    EXPECT_FALSE(fs::exists(where / dead)) << where;
    EXPECT_TRUE(fs::exists(where / alive)) << where;
    for (const std::string& name : others) EXPECT_TRUE(fs::exists(where / name)) << where / name;
  };

  plant(folder);
  // The two copies' temporary files are left out, but the three lookalikes count with 8 bytes
  // each, 24 in all.
  const std::uint64_t listed =
      fs::file_size(folder / "1.als") + fs::file_size(folder / "index.json") + 3 * std::string("not ours").size();
  EXPECT_EQ(folder_size(folder), listed) << "no copy's temporary file counts";

  plant(set.parent_path());
  // One restore writes into both folders, the safety copy into the project's and the chosen bytes
  // beside the set, so both must be swept.
  ASSERT_TRUE(restore_snapshot("1.als"));
  expect_swept(folder);
  expect_swept(set.parent_path());

  plant(folder);
  plant(set.parent_path());
  // No copy is made here, so the sweep has to find both folders by itself, including the one that
  // holds the set.
  sweep_stale_copies();
  expect_swept(folder);
  expect_swept(set.parent_path());
}

TEST_F(SnapshotRestore, LinkToTheSetStaysALink) {
  const fs::path real = home / "Elsewhere" / "Song.als";
  write_file(real, "linked work");
  fs::remove(set);
  fs::create_symlink(real, set);
  // Renaming a finished copy over the link's own path would replace the link with a plain file and
  // leave the linked file as it was.
  auto restored = restore_snapshot("1.als");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_TRUE(fs::is_symlink(set));
  EXPECT_EQ(read_file(real), "snapshot bytes");
  const json index = read_index(folder);
  // Entry 0 is 1.als, so entry 1 is the new safety copy. It holds the bytes the link led to, not
  // the link.
  EXPECT_EQ(read_file(folder / index["snapshots"][1]["file"].get<std::string>()), "linked work");
}

TEST_F(SnapshotRestore, ChecksComeInOrder) {
  EXPECT_EQ(restore_snapshot("2.als").error(), "That snapshot file is gone.") << "not listed";
  // This index has no source and no longer lists 1.als either. The answer about the project file
  // shows that the source is checked before the list, and the missing project below comes before
  // both.
  write_file(folder / "index.json", "{\"snapshots\": []}");
  EXPECT_EQ(jump_to_snapshot("1.als").error(), "This snapshot has no recorded project file.");
  fs::remove_all(snapshots());
  EXPECT_EQ(jump_to_snapshot("1.als").error(), "No snapshots for this project yet.");
  EXPECT_EQ(read_file(set), "the producer's work");
}

TEST(WaitUntil, ChecksOnceMoreWhenTheTimeIsUp) {
  int checks = 0;
  // With no time at all the condition must still be tested once. A loop that tests only while time
  // remains would leave the count at 0.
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
