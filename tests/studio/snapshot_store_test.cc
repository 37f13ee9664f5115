// The snapshot store: project folders, the index, the skip rule, the limit,
// the one safety copy, same-second snapshots and broken indexes.

#include "studio/snapshot_store.h"

#include <sys/stat.h>

#include <chrono>
#include <set>
#include <thread>

#include "shell/paths.h"
#include "studio/snapshot_taking.h"
#include "studio/snapshot_testing.h"

namespace velmora {
namespace {

using testing::LiveReply;
using testing::names_in;
using testing::read_file;
using testing::set_mtime;
using testing::SnapshotTest;
using testing::write_file;
namespace fs = std::filesystem;

// Whole seconds, rounded down, as in taken_at, so a snapshot taken within the same second still
// compares as not earlier than a value read before it.
std::uint64_t now_secs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TEST(ProjectName, FollowsTheSetsStemAndNeverEscapes) {
  // The name is the file name without its last extension, so "Song.backup.als" keeps ".backup".
  // The stems of "..als" and "...als" are "." and "..", which would lead out of a project folder,
  // so they become "Set", as an empty name does. The byte 0xff is not valid UTF-8 and turns into
  // the replacement character.
  const struct {
    const char* set;
    const char* name;
  } cases[] = {
      {"/music/Beat: Take 2.als", "Beat- Take 2"},
      {"/music/Song.als", "Song"},
      {"/music/Song.backup.als", "Song.backup"},
      {"/music/..als", "Set"},
      {"/music/...als", "Set"},
      {"/music/", "Set"},
      {"", "Set"},
      {"/music/..", "Set"},
      {"/music/bad\xff.als", "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(project_name(c.set), c.name) << c.set;
}

class SnapshotStore : public SnapshotTest {
 protected:
  // Reads the index from disk on each call, so a test sees what was written and not a value kept
  // from before.
  json index_of(const fs::path& set) { return read_index(project_dir(set)); }
};

TEST_F(SnapshotStore, FirstSnapshotCreatesTheProjectWithItsIndex) {
  const fs::path set = make_set("Beat: Take 2.als", "first version", 1'700'000'000);
  // The tempo is given as an integer on purpose; the checks below expect it to be stored as a
  // floating-point number.
  live.on("get_session_info", LiveReply::result({{"tempo", 120}, {"track_count", 8}}));
  // Read before the call, as the lower bound for taken_at, which cannot be known exactly.
  const std::uint64_t before = now_secs();
  auto outcome = snapshot_file(set, "auto", false);
  ASSERT_TRUE(outcome) << outcome.error();
  // The outcome has two layers: an error, or success with or without an entry. An empty success
  // means the snapshot was skipped, so both layers are checked before the entry is used.
  ASSERT_TRUE(outcome->has_value());
  const json& entry = **outcome;

  const fs::path folder = user_dir() / "snapshots" / "Beat- Take 2";
  EXPECT_EQ(project_dir(set), folder);
  const std::uint64_t taken = entry["taken_at"].get<std::uint64_t>();
  EXPECT_GE(taken, before);
  // The file name is the second of taken_at, source_mtime is the set's own time, and 13 is the
  // length of "first version".
  EXPECT_EQ(entry, json({{"file", std::to_string(taken) + ".als"},
                         {"taken_at", taken},
                         {"reason", "auto"},
                         {"source_mtime", 1'700'000'000},
                         {"size", 13},
                         {"tempo", 120.0},
                         {"tracks", 8}}));
  // JSON equality treats 120 and 120.0 as the same number, so the comparison above would pass for
  // either. The type and the written text are checked separately.
  EXPECT_TRUE(entry["tempo"].is_number_float());
  EXPECT_NE(read_file(folder / "index.json").find("\"tempo\": 120.0"), std::string::npos);
  EXPECT_EQ(read_file(folder / entry["file"].get<std::string>()), "first version");
  // The project field keeps the colon of the real file name, although the folder's name has a dash
  // in its place.
  EXPECT_EQ(read_index(folder),
            json({{"project", "Beat: Take 2.als"}, {"source", set.string()}, {"snapshots", json::array({entry})}}));
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{entry["file"].get<std::string>(), "index.json"}));
}

TEST_F(SnapshotStore, UnchangedSetIsSkippedUnlessForced) {
  const fs::path set = make_set("Song.als", "v1", 1'700'000'000);
  ASSERT_TRUE(snapshot_file(set, "auto", false));
  const fs::path folder = project_dir(set);
  const std::string index_bytes = read_file(folder / "index.json");
  const auto names = names_in(folder);
  // Counted after the first snapshot, which may ask Live for details, so that only requests made
  // by the skipped one would show.
  const std::size_t asked = live.count("get_session_info");

  auto skipped = snapshot_file(set, "auto", false);
  ASSERT_TRUE(skipped);
  EXPECT_FALSE(skipped->has_value());
  // A skip must not rewrite the index even with equal content, and must leave no new file behind.
  EXPECT_EQ(read_file(folder / "index.json"), index_bytes);
  EXPECT_EQ(names_in(folder), names);
  EXPECT_EQ(live.count("get_session_info"), asked) << "an unchanged set costs no request to Live";

  // Force goes past the skip rule, although neither the set's bytes nor its time have changed.
  auto forced = snapshot_file(set, "manual", true);
  ASSERT_TRUE(forced && forced->has_value());
  EXPECT_EQ(read_index(folder)["snapshots"].size(), 2u);

  // The bytes remain "v1" and the time alone moves on by 60 seconds. That is enough for a new
  // snapshot: the rule compares times, not content.
  set_mtime(set, 1'700'000'060);
  auto changed = snapshot_file(set, "auto", false);
  ASSERT_TRUE(changed && changed->has_value());
  EXPECT_EQ((**changed)["source_mtime"], 1'700'000'060);
}

TEST_F(SnapshotStore, RestoredModificationTimeIsNoChange) {
  const fs::path set = make_set("Song.als", "v1", 1'700'000'000);
  ASSERT_TRUE(snapshot_file(set, "auto", false));
  json index = index_of(set);
  // The set's time will match this value and not the 1'700'000'000 of the last entry. Without
  // restored_mtime the next check would see a change and take a snapshot of what was just
  // restored.
  index["restored_mtime"] = 1'700'000'500;
  ASSERT_TRUE(write_json(project_dir(set) / "index.json", index));
  set_mtime(set, 1'700'000'500);
  // Not forced, so the skip rule decides. A forced call would take a snapshot whatever the times
  // say.
  auto outcome = snapshot_file(set, "auto", false);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->has_value());
  // A snapshot never changes restored_mtime.
  ASSERT_TRUE(snapshot_file(set, "manual", true));
  EXPECT_EQ(index_of(set)["restored_mtime"], 1'700'000'500);
}

// Fills a project with entries whose copies exist, oldest first.
json seed_project(const fs::path& folder, const fs::path& set, const std::vector<std::string>& reasons) {
  json entries = json::array();
  // The counter is raised before use, so the first copy is 1600000001.als. The times stay far
  // below the 1'700'000'000 given to the sets, so no seeded entry makes the skip rule hold.
  std::uint64_t t = 1'600'000'000;
  for (const auto& reason : reasons) {
    const std::string file = std::to_string(++t) + ".als";
    write_file(folder / file, "old " + file);
    entries.push_back({{"file", file},
                       {"taken_at", t},
                       {"reason", reason},
                       {"source_mtime", t},
                       {"size", 3},
                       {"tempo", nullptr},
                       {"tracks", nullptr}});
  }
  // The store has no use for kept_key. It is there to show that rewriting the index carries over
  // keys it does not know.
  json index = {
      {"project", set.filename().string()}, {"source", set.string()}, {"snapshots", entries}, {"kept_key", "stays"}};
  EXPECT_TRUE(write_json(folder / "index.json", index));
  return index;
}

TEST_F(SnapshotStore, FiftyFirstSnapshotDropsTheOldestAndKeepsTheSafetyCopy) {
  const fs::path set = make_set("Song.als", "newest", 1'700'000'000);
  const fs::path folder = project_dir(set);
  std::vector<std::string> reasons(50, "auto");
  // The safety copy is the second oldest, so it becomes the oldest entry once the first has been
  // dropped.
  reasons[1] = "before restore";
  const json seeded = seed_project(folder, set, reasons);
  const std::string oldest = seeded["snapshots"][0]["file"];
  const std::string safety = seeded["snapshots"][1]["file"];

  // The new entry makes 51, one over the limit, so the entry at position 0 goes together with its
  // copy. The safety copy moves from position 1 to 0 and the new entry ends up at 49.
  auto outcome = snapshot_file(set, "auto", false);
  ASSERT_TRUE(outcome && outcome->has_value()) << (outcome ? "" : outcome.error());
  const json index = read_index(folder);
  ASSERT_EQ(index["snapshots"].size(), 50u);
  EXPECT_EQ(index["snapshots"][0]["file"], safety);
  EXPECT_EQ(index["snapshots"][49], **outcome);
  EXPECT_EQ(index["kept_key"], "stays");
  EXPECT_FALSE(fs::exists(folder / oldest));
  EXPECT_TRUE(fs::exists(folder / safety));
  EXPECT_EQ(names_in(folder).size(), 51u) << "50 copies and the index";
}

TEST_F(SnapshotStore, ProjectHoldsOneSafetyCopy) {
  const fs::path set = make_set("Song.als", "now", 1'700'000'000);
  const fs::path folder = project_dir(set);
  // "Before restore" with a capital letter is a different reason: the match is exact, so this
  // entry must outlive the pruning.
  const json seeded = seed_project(folder, set, {"auto", "before restore", "Before restore", "manual"});
  auto first = snapshot_file(set, "before restore", true);
  ASSERT_TRUE(first && first->has_value());
  // The first call has already removed the seeded safety copy. The second must in turn remove the
  // one the first call made, so a single one is left at the end of the list.
  auto second = snapshot_file(set, "before restore", true);
  ASSERT_TRUE(second && second->has_value());

  const json index = read_index(folder);
  std::vector<std::string> reasons;
  for (const auto& entry : index["snapshots"]) reasons.push_back(entry["reason"]);
  EXPECT_EQ(reasons, (std::vector<std::string>{"auto", "Before restore", "manual", "before restore"}));
  EXPECT_FALSE(fs::exists(folder / seeded["snapshots"][1]["file"].get<std::string>()));
  EXPECT_FALSE(fs::exists(folder / (**first)["file"].get<std::string>()));
  EXPECT_TRUE(fs::exists(folder / (**second)["file"].get<std::string>()));
  EXPECT_TRUE(fs::exists(folder / seeded["snapshots"][2]["file"].get<std::string>()));
}

// Restoring the safety copy itself: the new safety copy's pruning spares
// it, listed and whole, until its bytes are back in the set; then it goes.
TEST_F(SnapshotStore, SparedCopySurvivesThePruning) {
  const fs::path set = make_set("Song.als", "now", 1'700'000'000);
  const fs::path folder = project_dir(set);
  const json seeded = seed_project(folder, set, {"before restore"});
  const std::string spared = seeded["snapshots"][0]["file"];
  // With no saved set in Live, the restore finds the project as the one last written, which is the
  // folder seeded above.
  live_has_unsaved_set();
  RestoreSteps steps;
  bool checked = false;
  // Runs after the safety copy has been listed and before the set is overwritten, the one moment
  // when both copies can be seen.
  steps.before_copy_back = [&](const std::string& source, bool held) -> Status {
    EXPECT_EQ(source, set.string());
    EXPECT_FALSE(held);
    const json index = read_index(folder);
    // Two safety copies are listed for this short time, the new one and the one being restored.
    // Pruning the second here would delete the bytes about to be copied back.
    EXPECT_EQ(index["snapshots"].size(), 2u);
    EXPECT_TRUE(index_lists(index, spared));
    EXPECT_EQ(read_file(folder / spared), "old " + spared);
    checked = true;
    return ok_status();
  };
  auto restored = restore_from_store(spared, steps);
  ASSERT_TRUE(restored) << restored.error();
  // The expectations inside the callback prove nothing if it is never called, so the flag is
  // checked as well.
  EXPECT_TRUE(checked);
  EXPECT_EQ(read_file(set), "old " + spared);
  const json index = read_index(folder);
  ASSERT_EQ(index["snapshots"].size(), 1u);
  // The entry that remains is the new safety copy with the bytes the set had before the restore,
  // so the restore can itself be undone.
  EXPECT_EQ(read_file(folder / index["snapshots"][0]["file"].get<std::string>()), "now");
  EXPECT_FALSE(fs::exists(folder / spared));
}

TEST_F(SnapshotStore, SameSecondSnapshotsNeverShareACopy) {
  const fs::path set = make_set("Song.als", "bytes", 1'700'000'000);
  const fs::path folder = project_dir(set);
  // Unlisted copies already hold this second and the next.
  const std::uint64_t now = now_secs();
  // The index does not list these files, so choosing a free name from the entries alone would
  // overwrite them. The store has to look at the folder too.
  write_file(folder / (std::to_string(now) + ".als"), "stray one");
  write_file(folder / (std::to_string(now + 1) + ".als"), "stray two");

  std::vector<std::string> files;
  // The clock may or may not move on between the calls, so the names are compared with each other
  // and not with expected numbers.
  for (int i = 0; i < 3; ++i) {
    auto outcome = snapshot_file(set, "manual", true);
    ASSERT_TRUE(outcome && outcome->has_value()) << (outcome ? "" : outcome.error());
    files.push_back((**outcome)["file"]);
    EXPECT_EQ(read_file(folder / files.back()), "bytes");
  }
  EXPECT_NE(files[0], files[1]);
  EXPECT_NE(files[1], files[2]);
  EXPECT_NE(files[0], files[2]);
  EXPECT_EQ(read_file(folder / (std::to_string(now) + ".als")), "stray one");
  EXPECT_EQ(read_file(folder / (std::to_string(now + 1) + ".als")), "stray two");
  // The stray files are left where they are but are not taken into the index, so it holds just the
  // three new entries.
  EXPECT_EQ(read_index(folder)["snapshots"].size(), 3u);
}

TEST_F(SnapshotStore, OverlappingSnapshotsLoseNoEntry) {
  const fs::path set = make_set("Song.als", "bytes", 1'700'000'000);
  std::vector<std::thread> writers;
  // Every thread writes to its own slot, so no lock is needed, and the slots are read after the
  // joins.
  std::vector<std::string> errors(3);
  for (int i = 0; i < 3; ++i) {
    // The number is captured by value because the loop changes it while the threads run.
    writers.emplace_back([&, i] {
      // The reasons differ and none is "before restore", so no entry may be pruned as an earlier
      // safety copy. A missing entry would mean that two writers read the same index and one
      // overwrote the other's change.
      auto outcome = snapshot_file(set, "manual " + std::to_string(i), true);
      if (!outcome) errors[i] = outcome.error();
    });
  }
  for (auto& writer : writers) writer.join();
  for (const auto& error : errors) EXPECT_EQ(error, "");
  const json index = read_index(project_dir(set));
  ASSERT_EQ(index["snapshots"].size(), 3u);
  std::set<std::string> files;
  for (const auto& entry : index["snapshots"]) files.insert(entry["file"].get<std::string>());
  EXPECT_EQ(files.size(), 3u);
  // Three copies and the index; a temporary file left behind would make it more.
  EXPECT_EQ(names_in(project_dir(set)).size(), 4u);
}

TEST_F(SnapshotStore, BrokenIndexFailsBeforeAnyCopy) {
  const fs::path set = make_set("Song.als", "bytes", 1'700'000'000);
  const fs::path folder = project_dir(set);
  // All of these parse as JSON but have no array under "snapshots". That is an error, whereas text
  // that does not parse starts a new list, as the next test shows.
  for (const char* broken : {"{}", "[]", "null", "{\"snapshots\": {}}", "{\"snapshots\": 3}"}) {
    write_file(folder / "index.json", broken);
    // Force must not get past this check. It skips the comparison of times, not the need for a
    // usable index.
    for (bool force : {false, true}) {
      auto outcome = snapshot_file(set, "auto", force);
      ASSERT_FALSE(outcome) << broken;
      EXPECT_EQ(outcome.error(), "broken snapshot index");
      // The broken text has to stay as it was: writing a fresh index over it would destroy
      // whatever it still held.
      EXPECT_EQ(read_file(folder / "index.json"), broken);
      EXPECT_EQ(names_in(folder), std::vector<std::string>{"index.json"}) << "no copy, no temporary file";
    }
  }
}

TEST_F(SnapshotStore, UnparsableIndexStartsANewList) {
  const fs::path set = make_set("Song.als", "bytes", 1'700'000'000);
  const fs::path folder = project_dir(set);
  // The text breaks off in the middle of the array, so it does not parse and is treated as if
  // there were no index.
  write_file(folder / "index.json", "{\"snapshots\": [");
  auto outcome = snapshot_file(set, "auto", false);
  ASSERT_TRUE(outcome && outcome->has_value());
  EXPECT_EQ(read_index(folder)["snapshots"], json::array({**outcome}));
}

TEST_F(SnapshotStore, LiveDetailsAreKeptOnlyInTheirTypes) {
  const fs::path set = make_set("Song.als", "bytes", 1'700'000'000);
  // A tempo is kept if it is a number, and a track count if it is a whole number not below zero,
  // so 0 stays while -1 and 3.5 become null. An error, a null result or no answer costs the
  // details but never the snapshot.
  const struct {
    LiveReply reply;
    json tempo, tracks;
  } cases[] = {
      {LiveReply::result({{"tempo", 98.5}, {"track_count", 0}}), 98.5, 0},
      {LiveReply::result({{"tempo", "fast"}, {"track_count", -1}}), nullptr, nullptr},
      {LiveReply::result({{"track_count", 3.5}}), nullptr, nullptr},
      {LiveReply::result(nullptr), nullptr, nullptr},
      {LiveReply::error("nope"), nullptr, nullptr},
      {LiveReply::silent(), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    live.on("get_session_info", c.reply);
    // Forced, because the set stays the same throughout and the skip rule would otherwise return
    // no entry from the second case on.
    auto outcome = snapshot_file(set, "manual", true);
    ASSERT_TRUE(outcome && outcome->has_value());
    EXPECT_EQ((**outcome)["tempo"], c.tempo);
    EXPECT_EQ((**outcome)["tracks"], c.tracks);
  }
  // With Live closed there is nobody to ask, and the snapshot must still succeed with both details
  // null.
  live_closed();
  auto closed = snapshot_file(set, "manual", true);
  ASSERT_TRUE(closed && closed->has_value());
  EXPECT_TRUE((**closed)["tempo"].is_null());
  EXPECT_TRUE((**closed)["tracks"].is_null());
}

TEST_F(SnapshotStore, SetThatCannotBeReadLeavesTheIndexAlone) {
  const fs::path missing = home / "Projects" / "Gone.als";
  auto gone = snapshot_file(missing, "manual", true);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Could not copy the set: No such file or directory");
  // The failed copy leaves neither an index nor a partial file under the project's name.
  EXPECT_EQ(names_in(project_dir(missing)), std::vector<std::string>{});

  // A FIFO must not hang the copy; a folder is no set.
  const fs::path fifo = home / "Projects" / "Pipe.als";
  fs::create_directories(fifo.parent_path());
  // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
  // here does. A copy that opened it that way would hang the test instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto piped = snapshot_file(fifo, "manual", true);
  ASSERT_FALSE(piped);
  // Just the start of the message is compared, since what follows depends on how the FIFO is
  // turned down.
  EXPECT_EQ(piped.error().rfind("Could not copy the set: ", 0), 0u);
  fs::create_directories(home / "Projects" / "Folder.als");
  auto folder = snapshot_file(home / "Projects" / "Folder.als", "manual", true);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Could not copy the set: Is a directory");
}

TEST_F(SnapshotStore, TakeSnapshotNeedsASavedSetInLive) {
  live_has_unsaved_set();
  auto outcome = take_snapshot("auto", false);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "No saved Live set is open. Save the set once, then snapshots can start.");
  // The refusal comes before any folder is created, so asking without a saved set leaves no trace
  // on disk.
  EXPECT_FALSE(fs::exists(snapshots()));

  const fs::path set = make_set("Song.als", "bytes", 1'700'000'000);
  live_has(set);
  auto first = auto_snapshot_check();
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ((**first)["reason"], "auto");
  // The set has not changed since the first check, so this one succeeds without an entry. An
  // automatic check follows the skip rule and is not forced.
  auto second = auto_snapshot_check();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value());
}

TEST_F(SnapshotStore, CurrentProjectIsLivesSetElseTheLastWritten) {
  // D is left without an index, which makes it older than any project that has one.
  for (const char* name : {"A", "B", "C", "D"}) fs::create_directories(snapshots() / name);
  write_file(snapshots() / "A" / "index.json", "{}");
  write_file(snapshots() / "B" / "index.json", "{}");
  write_file(snapshots() / "C" / "index.json", "{}");
  write_file(snapshots() / "stray.txt", "x");
  // The stray file has the newest time of all but is not a folder, so it must not win.
  set_mtime(snapshots() / "stray.txt", 900);
  set_mtime(snapshots() / "A" / "index.json", 100);
  set_mtime(snapshots() / "B" / "index.json", 200);
  set_mtime(snapshots() / "C" / "index.json", 200);
  // B and C share the second 200, and the first one the directory yields wins the tie. That order
  // is unspecified, so it is read from the folder here.
  std::optional<fs::path> first_tied;
  for (const auto& entry : fs::directory_iterator(snapshots())) {
    const auto name = entry.path().filename();
    if ((name == "B" || name == "C") && !first_tied) first_tied = entry.path();
  }

  live_has_unsaved_set();
  EXPECT_EQ(current_project_dir(), first_tied);
  live_closed();
  EXPECT_EQ(current_project_dir(), first_tied);

  // A saved set that has no project yet: no fallback.
  const fs::path set = make_set("New.als", "x", 1'700'000'000);
  // Live gets a saved set again after being closed. The reply, the port in the settings and the
  // cleared cache are needed together, or the earlier state would still be the answer.
  live.on("get_session_path", testing::session_path(set));
  Settings changed = settings();
  changed.live_port = live.port();
  install_settings(changed);
  forget_live_set_cache();
  // The other projects exist, but a saved set without a folder must give none of them: its owner
  // would otherwise see the snapshots of a different set.
  EXPECT_EQ(current_project_dir(), std::nullopt);
  fs::create_directories(snapshots() / "New");
  // The folder alone is enough once the set is known. It has no index yet and is still chosen over
  // the projects that do.
  EXPECT_EQ(current_project_dir(), snapshots() / "New");
}

TEST_F(SnapshotStore, NoProjectFolderMeansNoCurrentProject) {
  live_has_unsaved_set();
  // The snapshots folder does not exist at this point, which gives an empty result and not an
  // error.
  EXPECT_EQ(current_project_dir(), std::nullopt);
  fs::create_directories(snapshots() / "Only");
  EXPECT_EQ(current_project_dir(), snapshots() / "Only") << "a folder without an index counts as second 0";
}

}  // namespace
}  // namespace velmora
