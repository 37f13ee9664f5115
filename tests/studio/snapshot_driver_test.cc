// Snapshots end to end through the headless driver, with a stand-in Live on
// 127.0.0.1, stand-in osascript and open programs that record their calls
// (and can play Live saving the set), and a stand-in of Live's X11 window.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "studio/snapshot_store.h"
#include "studio/snapshot_taking.h"
#include "studio/snapshot_testing.h"
#include "support/driver_process.h"
#include "support/fake_live_window.h"
#include "support/virtual_display.h"

namespace velmora {
namespace {

using testing::DriverProcess;
using testing::LiveReply;
using testing::names_in;
using testing::read_file;
using testing::session_path;
using testing::set_mtime;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

constexpr time_t kSaved = 1'700'000'000;
constexpr time_t kSavedLater = 1'700'000'100;

// Compared whole with the driver's err, so a change of wording in the driver has to be made here
// too.
const char* const kHeldText =
    "Live still has this set open, so it would keep the old version in memory and overwrite the restore on the "
    "next save. Close the set in Live first (Cmd+W, without saving), then restore.";

class SnapshotDriver : public ::testing::Test {
 protected:
  SnapshotDriver() {
    fs::create_directories(home / "bin");
    // The copies live in the test's own bin folder, where a test can also put one under another
    // name. Their mode is set outright, so they can be run whatever mode the source files have.
    for (const char* name : {"fake_osascript.sh", "fake_open.sh"}) {
      const fs::path copy = home / "bin" / name;
      fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "tests" / "support" / name, copy);
      fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }
    set = home / "Projects" / "Beat.als";
    // The text goes in before the time is set, because writing a file moves its modification time
    // to now.
    write_file(set, "version A");
    set_mtime(set, kSaved);
    // From the start Live holds this set, so a test where Live holds nothing must replace this
    // reply. The tempo and track count come back in the snapshot entries.
    live.on("get_session_path", session_path(set));
    live.on("get_session_info", LiveReply::result({{"tempo", 124}, {"track_count", 6}}));
  }

  // A driver with the stand-ins (without the osascript one, the system's
  // own keystrokes); `save` makes the Save keystroke write this text into
  // the set with a later modification time.
  std::unique_ptr<DriverProcess> start(std::vector<std::string> env = {}, std::optional<std::string> open = {},
                                       bool with_osascript = true) {
    env.push_back("HOME=" + home.path().string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("VELMORA_FAKE_LOG=" + log().string());
    // An opener given by the test replaces the recording one; without it, fake_open.sh is passed,
    // so the real opener is not started by default.
    std::vector<std::string> flags{"--no-setup", "--live-port", live.port_flag(), "--open",
                                   open.value_or((home / "bin" / "fake_open.sh").string())};
    if (with_osascript) flags.insert(flags.end(), {"--osascript", (home / "bin" / "fake_osascript.sh").string()});
    return std::make_unique<DriverProcess>(flags, env);
  }
  // Environment for start(): it names the set, the text to write and the time to give it. The
  // later time lets a test tell a copy taken after the save from one taken before it.
  std::vector<std::string> saving(const std::string& text) {
    return {"VELMORA_FAKE_SAVE_FILE=" + set.string(), "VELMORA_FAKE_SAVE_TEXT=" + text,
            "VELMORA_FAKE_SAVE_MTIME=" + std::to_string(kSavedLater)};
  }

  // Sends one command and waits for the answer with the same id. With no answer the test is marked
  // failed but goes on with a made-up err, so the caller still gets an object to look into.
  json call(DriverProcess& driver, const std::string& cmd, json args = json::object()) {
    // Counted up before use, so the first command of a test has id 1. The count runs on across
    // drivers within one test and is shared with send().
    const int id = ++next_id_;
    driver.send(json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    auto answer = driver.answer_for(id, 40000);
    EXPECT_TRUE(answer) << cmd << " gave no answer";
    return answer.value_or(json{{"err", "no answer"}});
  }
  // Sends a call without waiting for its answer.
  int send(DriverProcess& driver, const std::string& cmd, json args) {
    // The id is handed back so the test can change what Live says while the driver is still at
    // work, and collect the answer afterwards with answer_for().
    const int id = ++next_id_;
    driver.send(json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    return id;
  }

  fs::path log() const { return home / "calls.log"; }
  // One element for each line of the log, in the order of the calls, so comparing the whole list
  // checks both the order and that nothing else was started. The log is read again each time.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(log()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Waits (without a time limit that matters) until the stand-in osascript
  // was asked for the new set `count` times.
  void wait_for_new_set(std::size_t count) {
    // 2000 rounds of 20 ms make at least 40 seconds. The log gathers over the whole test, so count
    // is a total since its start, not the number of new calls.
    for (int i = 0; i < 2000; ++i) {
      std::size_t seen = 0;
      for (const auto& line : calls()) seen += line == "osascript -e new-set";
      if (seen >= count) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // FAIL returns from the function it stands in, which must return void for that.
    FAIL() << "the new-set keystroke never came";
  }

  // The folder takes the set's name without .als and leaves out its directory, so two sets called
  // Beat.als in different places share it.
  fs::path folder() const { return user_dir_in() / "snapshots" / "Beat"; }
  // The project's one snapshot: its safety copy 1600000000.als of "older work".
  void seed_safety_copy() {
    // The copy and its entry must agree on the file name, as the driver finds copies through the
    // index. The reason is the one the driver gives its own safety copies. As the ASSERT only
    // leaves this helper, callers wrap it in ASSERT_NO_FATAL_FAILURE.
    write_file(folder() / "1600000000.als", "older work");
    ASSERT_TRUE(
        write_json(folder() / "index.json",
                   {{"source", set.string()},
                    {"project", "Beat.als"},
                    {"snapshots", {{{"file", "1600000000.als"}, {"reason", "before restore"}, {"taken_at", 1}}}}}));
  }
  fs::path user_dir_in() const { return home / "Music" / "Ableton" / "User Library" / "Velmora"; }
  // Read from disk at each call, so a value kept from an earlier call can be compared with a later
  // state.
  json index() const { return read_index(folder()); }
  // The entry's file is a bare name within folder(), not a path.
  std::string copy_of(const json& entry) const { return read_file(folder() / entry["file"].get<std::string>()); }

  TempDir home;
  testing::FakeLive live;
  fs::path set;

 private:
  int next_id_ = 0;
};

TEST_F(SnapshotDriver, SnapshotsListingAndDeletion) {
  auto driver = start();
  const json first = call(*driver, "snapshot_now", {{"reason", "first"}});
  // ASSERT rather than EXPECT, because the lines below index a const json, and that needs the key
  // to be there.
  ASSERT_TRUE(first.contains("ok")) << first;
  EXPECT_EQ(first["ok"]["reason"], "first");
  EXPECT_EQ(first["ok"]["tempo"], 124.0);
  EXPECT_EQ(first["ok"]["tracks"], 6);
  EXPECT_EQ(first["ok"]["source_mtime"], kSaved);
  // Same second: never the same copy.
  const json second = call(*driver, "snapshot_now", {{"reason", "second"}});
  ASSERT_TRUE(second.contains("ok")) << second;
  // The set has not changed between the two calls, yet the second one still makes its own file and
  // entry: a snapshot asked for by hand is not skipped as a duplicate.
  EXPECT_NE(second["ok"]["file"], first["ok"]["file"]);
  EXPECT_EQ(copy_of(first["ok"]), "version A");
  EXPECT_EQ(copy_of(second["ok"]), "version A");

  const json listed = call(*driver, "list_snapshots");
  // The whole object is compared, so an added or dropped field fails here as well as a wrong
  // value. Snapshots are listed in the order they were taken.
  EXPECT_EQ(listed["ok"], json({{"connected", true},
                                {"unsaved", false},
                                {"live_open", true},
                                {"project", "Beat.als"},
                                {"source", set.string()},
                                {"folder", folder().string()},
                                {"snapshots", {first["ok"], second["ok"]}}}));
  const json projects = call(*driver, "snapshot_projects");
  ASSERT_EQ(projects["ok"]["projects"].size(), 1u);
  EXPECT_EQ(projects["ok"]["projects"][0]["name"], "Beat");
  EXPECT_EQ(projects["ok"]["projects"][0]["count"], 2);
  EXPECT_EQ(projects["ok"]["projects"][0]["current"], true);
  // With a single project, the total over all projects must equal that project's size.
  EXPECT_EQ(projects["ok"]["total"], projects["ok"]["projects"][0]["size"]);

  const json deleted = call(*driver, "delete_snapshot", {{"file", first["ok"]["file"]}});
  ASSERT_TRUE(deleted.contains("ok")) << deleted;
  // Success is the presence of ok, whose value here is null; testing the value for truth would
  // read it as a failure.
  EXPECT_TRUE(deleted["ok"].is_null());
  // Both sides of a deletion are checked: the entry leaves the index and the file leaves the
  // folder, while the other snapshot stays.
  EXPECT_EQ(index()["snapshots"], json::array({second["ok"]}));
  EXPECT_FALSE(fs::exists(folder() / first["ok"]["file"].get<std::string>()));

  const json removed = call(*driver, "delete_project_snapshots", {{"name", "Beat"}});
  ASSERT_TRUE(removed.contains("ok")) << removed;
  // The one copy left holds "version A", nine bytes. A result above nine shows that more than the
  // copy is counted, such as the index beside it.
  EXPECT_GT(removed["ok"].get<std::uint64_t>(), 9u);
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_EQ(driver->finish(), 0);
}

// A set that names 4 GiB and holds a few bytes, as anything on Live's port
// can name: the copy costs what the set holds, not its length.
TEST_F(SnapshotDriver, ASparseSetIsCopiedAsItIsStored) {
  // The 4 is widened before the shift, since 4 << 30 does not fit a 32-bit int. The result,
  // 4294967296, is also one more than 32 unsigned bits can hold.
  constexpr std::uintmax_t kLength = std::uintmax_t{4} << 30;
  // Growing the file leaves a hole after its nine bytes and changes its modification time, which
  // is why the time is set again.
  fs::resize_file(set, kLength);
  set_mtime(set, kSaved);
  auto driver = start();
  const json taken = call(*driver, "snapshot_now", {{"reason", "manual"}});
  ASSERT_TRUE(taken.contains("ok")) << taken;
  EXPECT_EQ(taken["ok"]["size"], kLength);
  struct stat copy {};
  ASSERT_EQ(::stat((folder() / taken["ok"]["file"].get<std::string>()).c_str(), &copy), 0);
  EXPECT_EQ(static_cast<std::uintmax_t>(copy.st_size), kLength);
  // st_blocks counts units of 512 bytes, so the copy may take fewer than 2048 of them, 1 MiB. A
  // copy with the hole written out would take 8388608. The check needs a temporary folder on a
  // file system that supports holes.
  EXPECT_LT(copy.st_blocks * 512, 1 << 20);
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(SnapshotDriver, BrokenIndexLeavesNoCopy) {
  // Valid JSON, but snapshots is an object where a list belongs. The command has to fail without
  // leaving a copy that no index lists.
  write_file(folder() / "index.json", "{\"snapshots\": {}}");
  auto driver = start();
  EXPECT_EQ(call(*driver, "snapshot_now", {{"reason", "x"}})["err"], "broken snapshot index");
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"index.json"});
  EXPECT_EQ(driver->finish(), 0);
}

// The save must land before the copy is made: the entry carries the later time and the copy the
// new text. The log shows one Save keystroke and nothing else.
TEST_F(SnapshotDriver, SaveAndSnapshotTakesWhatLiveSaved) {
  auto driver = start(saving("work on screen"));
  const json saved = call(*driver, "save_and_snapshot", {{"reason", "chorus idea"}});
  ASSERT_TRUE(saved.contains("ok")) << saved;
  EXPECT_EQ(saved["ok"]["reason"], "chorus idea");
  EXPECT_EQ(saved["ok"]["source_mtime"], kSavedLater);
  EXPECT_EQ(copy_of(saved["ok"]), "work on screen");
  EXPECT_EQ(calls(), std::vector<std::string>{"osascript -e save"});
  EXPECT_EQ(driver->finish(), 0);
}

// Without saving(), the keystroke is recorded but the file stays as it was. The command then still
// succeeds and copies what is on disk.
TEST_F(SnapshotDriver, SaveAndSnapshotWhenNoSaveLands) {
  auto driver = start();
  const json saved = call(*driver, "save_and_snapshot", {{"reason", "manual"}});
  ASSERT_TRUE(saved.contains("ok")) << saved;
  EXPECT_EQ(saved["ok"]["source_mtime"], kSaved);
  EXPECT_EQ(copy_of(saved["ok"]), "version A");
  // Forced: an unchanged set gets a second entry.
  ASSERT_TRUE(call(*driver, "save_and_snapshot", {{"reason", "manual"}}).contains("ok"));
  EXPECT_EQ(index()["snapshots"].size(), 2u);
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(SnapshotDriver, SaveAndSnapshotRefusals) {
  live.on("get_session_path", session_path(""));
  {
    auto driver = start();
    EXPECT_EQ(call(*driver, "save_and_snapshot", {{"reason", "x"}})["err"], "No saved Live set is open.");
    EXPECT_EQ(call(*driver, "snapshot_now", {{"reason", "x"}})["err"],
              "No saved Live set is open. Save the set once, then snapshots can start.");
    EXPECT_EQ(driver->finish(), 0);
  }
  // Checked before the second driver starts, because that one does press a key and writes to the
  // same log.
  EXPECT_TRUE(calls().empty()) << "no key was pressed";
  live.on("get_session_path", session_path(set));
  auto driver = start({"VELMORA_FAKE_OSASCRIPT_EXIT=1", "VELMORA_FAKE_OSASCRIPT_STDERR=execution error: (-1743)"});
  EXPECT_EQ(call(*driver, "save_and_snapshot", {{"reason", "x"}})["err"],
            "macOS has not allowed Velmora Studio to control System Events. Open System Settings > Privacy & "
            "Security > Automation, switch System Events on under Velmora Studio, then try again.");
  // A failed keystroke ends the command before even the project's folder is made.
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_EQ(driver->finish(), 0);
}

// Follows a whole jump: save the open work, keep it as a safety copy, press for a new set, wait
// until Live names another path, copy the chosen snapshot back, open the set. The text tells the
// versions apart: "version A" was chosen, "work on screen" was open.
TEST_F(SnapshotDriver, JumpKeepsTheOpenWorkAndRestores) {
  auto driver = start(saving("work on screen"));
  const json chosen = call(*driver, "snapshot_now", {{"reason", "manual"}});
  ASSERT_TRUE(chosen.contains("ok")) << chosen;

  // Sent without waiting, since the answer comes only after Live lets go, which this test has to
  // play. Clearing the path before the keystroke was seen could make the driver believe that Live
  // held nothing, and no keys would be pressed.
  const int id = send(*driver, "jump_to_snapshot", {{"file", chosen["ok"]["file"]}});
  wait_for_new_set(1);
  live.on("get_session_path", session_path(""));  // Live let go of the set
  auto answer = driver->answer_for(id, 40000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, json({{"id", id}, {"ok", set.string()}}));
  EXPECT_EQ(driver->finish(), 0);

  EXPECT_EQ(read_file(set), "version A");
  const json after = index();
  ASSERT_EQ(after["snapshots"].size(), 2u);
  // The chosen snapshot is entry 0 and the safety copy is added after it.
  const json safety = after["snapshots"][1];
  EXPECT_EQ(safety["reason"], "before restore");
  EXPECT_EQ(safety["source_mtime"], kSavedLater);
  EXPECT_EQ(copy_of(safety), "work on screen") << "the work open in Live is kept";
  // The index remembers the modification time the restored file ended up with. The automatic check
  // further down relies on the restored set not counting as new work.
  EXPECT_EQ(after["restored_mtime"], platform::mtime_secs(set));
  EXPECT_EQ(calls(), (std::vector<std::string>{"osascript -e save", "osascript -e new-set", "open 1 " + set.string()}));

  // The next automatic check, with Live holding the restored set again,
  // takes nothing.
  testing::ScopedEnv home_env("HOME", home.path().string());
  const Settings saved_settings = settings();
  Settings changed = saved_settings;
  changed.live_port = live.port();
  install_settings(changed);
  live.on("get_session_path", session_path(set));
  // Without this, an answer about Live's set remembered from earlier could be used in place of the
  // reply just installed.
  forget_live_set_cache();
  auto check = auto_snapshot_check();
  // Put back before the ASSERT, which would otherwise leave the test with the changed settings
  // still installed.
  install_settings(saved_settings);
  ASSERT_TRUE(check) << check.error();
  // Two layers: the check itself succeeded, and it holds no value because no snapshot was taken.
  EXPECT_FALSE(check->has_value());
  EXPECT_EQ(index(), after);
}

// Without an osascript the keys go to Live's X11 window: Ctrl+S to save,
// Ctrl+N and Return to Live's question to let go of the set.
TEST_F(SnapshotDriver, SaveAndJumpPressTheKeysInLivesWindow) {
  testing::VirtualDisplay display(home / "xvfb.log");
  ASSERT_TRUE(display.ready()) << "needs Xvfb";
  // Each Ctrl+S moves the time on by one second, 1700000100 and then 1700000101, so the jump's
  // save is also newer than the one before it. Declared ahead of the window, whose callback refers
  // to it.
  std::atomic<time_t> saved_at = kSavedLater;
  // The callback plays Live: Ctrl+S in the main window writes the set, and Ctrl+N makes Live name
  // no set any more, which is what the jump waits for.
  testing::FakeLiveWindow window(
      display.name(), {.question = testing::FakeLiveWindow::Question::live, .on_key = [&](const std::string& key) {
                         if (key == "main ctrl+s") {
                           write_file(set, "work on screen");
                           set_mtime(set, saved_at++);
                         }
                         if (key == "main ctrl+n") live.on("get_session_path", session_path(""));
                       }});
  ASSERT_TRUE(window.ready());
  // DISPLAY leads the driver to the virtual display, nullopt keeps the recording opener, and false
  // leaves out the osascript flag.
  auto driver = start({"DISPLAY=" + display.name()}, std::nullopt, false);
  const json chosen = call(*driver, "snapshot_now", {{"reason", "manual"}});
  ASSERT_TRUE(chosen.contains("ok")) << chosen;
  const json saved = call(*driver, "save_and_snapshot", {{"reason", "chorus idea"}});
  ASSERT_TRUE(saved.contains("ok")) << saved;
  EXPECT_EQ(copy_of(saved["ok"]), "work on screen");
  EXPECT_EQ(call(*driver, "jump_to_snapshot", {{"file", chosen["ok"]["file"]}})["ok"], set.string());
  EXPECT_EQ(driver->finish(), 0);
  EXPECT_EQ(read_file(set), "version A");
  // The first Ctrl+S belongs to save_and_snapshot, the second to the jump, which saves again
  // before it lets go of the set. Return goes to the question window, not to the main one.
  EXPECT_EQ(window.keys(), (std::vector<std::string>{"main ctrl+s", "main ctrl+s", "main ctrl+n", "question Return"}));
  EXPECT_EQ(calls(), std::vector<std::string>{"open 1 " + set.string()});
}

// The two versions trade places: "older work" goes into the set, and "version A", which was there,
// becomes the single snapshot. The index has one entry before and one after.
TEST_F(SnapshotDriver, RestoringTheSafetyCopyItself) {
  live.on("get_session_path", session_path(""));
  auto driver = start();
  // Current project: the only one; its set file on disk is "version A".
  ASSERT_NO_FATAL_FAILURE(seed_safety_copy());
  const json restored = call(*driver, "jump_to_snapshot", {{"file", "1600000000.als"}});
  // The id is 1 because this is the first command the test sends.
  ASSERT_EQ(restored, json({{"id", 1}, {"ok", set.string()}}));
  EXPECT_EQ(read_file(set), "older work");
  const json after = index();
  ASSERT_EQ(after["snapshots"].size(), 1u);
  EXPECT_EQ(copy_of(after["snapshots"][0]), "version A");
  EXPECT_FALSE(fs::exists(folder() / "1600000000.als")) << "its bytes are back in the set";
  EXPECT_EQ(calls(), std::vector<std::string>{"open 1 " + set.string()}) << "Live held nothing: no keys";
  EXPECT_EQ(driver->finish(), 0);
}

// Killed while it waits for Live to let go of the set (the safety copy
// taken, the copy back not begun), a jump to the safety copy leaves both
// listed; after a restart the same jump restores it.
TEST_F(SnapshotDriver, AJumpKilledBeforeItsCopyBackKeepsTheChosenCopyListed) {
  ASSERT_NO_FATAL_FAILURE(seed_safety_copy());
  auto driver = start();
  // The id is dropped, as the driver is killed before it can answer.
  send(*driver, "jump_to_snapshot", {{"file", "1600000000.als"}});
  wait_for_new_set(1);
  driver->kill_now();

  EXPECT_EQ(read_file(set), "version A");
  const json after = index();
  // At this moment both versions must be listed, the chosen copy first and the fresh copy of
  // "version A" second. Dropping the chosen entry before its bytes were back in the set would lose
  // it from the list.
  ASSERT_EQ(after["snapshots"].size(), 2u) << after;
  EXPECT_EQ(after["snapshots"][0]["file"], "1600000000.als");
  EXPECT_EQ(copy_of(after["snapshots"][1]), "version A");
  EXPECT_EQ(read_file(folder() / "1600000000.als"), "older work");

  live.on("get_session_path", session_path(""));
  driver = start();
  const json listed = call(*driver, "list_snapshots");
  EXPECT_EQ(listed["ok"]["snapshots"], after["snapshots"]);
  EXPECT_EQ(call(*driver, "jump_to_snapshot", {{"file", "1600000000.als"}})["ok"], set.string());
  EXPECT_EQ(read_file(set), "older work");
  // "version A" was already kept by the killed jump, and it is still there just once after the
  // repeated one; the chosen copy has left the list, its bytes now being in the set.
  ASSERT_EQ(index()["snapshots"].size(), 1u);
  EXPECT_EQ(copy_of(index()["snapshots"][0]), "version A");
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(SnapshotDriver, JumpFailsWhenLiveKeepsTheSet) {
  auto driver = start(saving("work on screen"));
  const json chosen = call(*driver, "snapshot_now", {{"reason", "manual"}});
  ASSERT_TRUE(chosen.contains("ok"));
  const json answer = call(*driver, "jump_to_snapshot", {{"file", chosen["ok"]["file"]}});
  EXPECT_EQ(answer["err"],
            "Live would not let go of the project - it may be showing a dialog. Answer it, or press Cmd+N in Live "
            "yourself, then restore again.");
  EXPECT_EQ(read_file(set), "work on screen") << "the set file is untouched";
  EXPECT_EQ(copy_of(index()["snapshots"][1]), "work on screen");
  EXPECT_FALSE(index().contains("restored_mtime"));
  EXPECT_EQ(driver->finish(), 0);
}

// Unlike a jump, restore_snapshot presses no keys and opens nothing, so it must refuse while Live
// holds the target. The empty log at the end covers both the refusal and the restore that works.
TEST_F(SnapshotDriver, PlainRestoreRefusesWhileLiveHoldsTheSet) {
  auto driver = start();
  const json chosen = call(*driver, "snapshot_now", {{"reason", "manual"}});
  ASSERT_TRUE(chosen.contains("ok"));
  write_file(set, "newer work");
  // Compared as bytes, so a refused restore may not even rewrite the index.
  const std::string index_bytes = read_file(folder() / "index.json");
  // Spelled differently, still the same set.
  live.on("get_session_path", session_path(set.parent_path().string() + "//./Beat.als"));
  EXPECT_EQ(call(*driver, "restore_snapshot", {{"file", chosen["ok"]["file"]}})["err"], kHeldText);
  EXPECT_EQ(read_file(set), "newer work");
  EXPECT_EQ(read_file(folder() / "index.json"), index_bytes);

  // Another set of the same name shares the project but is not the target.
  const fs::path other = home / "Elsewhere" / "Beat.als";
  write_file(other, "other");
  live.on("get_session_path", session_path(other));
  // The target comes from the source in the index, not from the set Live has open, so the file in
  // Projects is written.
  EXPECT_EQ(call(*driver, "restore_snapshot", {{"file", chosen["ok"]["file"]}})["ok"], set.string());
  EXPECT_EQ(read_file(set), "version A");
  EXPECT_EQ(driver->finish(), 0);
  ASSERT_EQ(index()["snapshots"].size(), 2u);
  // A plain restore also keeps what it replaces, here "newer work", but unlike a jump it leaves no
  // restored_mtime.
  EXPECT_EQ(copy_of(index()["snapshots"][1]), "newer work");
  EXPECT_FALSE(index().contains("restored_mtime"));
  EXPECT_TRUE(calls().empty());
}

// The opener runs last, so its failure must not undo or hide the restore: the set holds the
// snapshot and restored_mtime is recorded. A program that ran and failed and one that could not be
// started give different messages.
TEST_F(SnapshotDriver, OpenerFailuresComeAfterACompleteRestore) {
  live.on("get_session_path", session_path(""));
  write_file(folder() / "1.als", "snap");
  ASSERT_TRUE(write_json(folder() / "index.json",
                         {{"source", set.string()}, {"snapshots", {{{"file", "1.als"}, {"reason", "auto"}}}}}));
  {
    auto driver = start({"VELMORA_FAKE_OPEN_EXIT=1"});
    EXPECT_EQ(call(*driver, "jump_to_snapshot", {{"file", "1.als"}})["err"],
              "Restored to " + set.string() + ", but the system refused to open it. Open the project by hand.");
    EXPECT_EQ(driver->finish(), 0);
  }
  EXPECT_EQ(read_file(set), "snap");
  EXPECT_EQ(index()["restored_mtime"], platform::mtime_secs(set));
  auto driver = start({}, (home / "bin" / "no-such-open").string());
  EXPECT_EQ(call(*driver, "jump_to_snapshot", {{"file", "1.als"}})["err"],
            "Restored, but could not open it in Live: No such file or directory");
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(SnapshotDriver, TheMacOsOpenerOpensTheSetThroughTheDesktopOpener) {
  live.on("get_session_path", session_path(""));
  write_file(folder() / "1.als", "snap");
  ASSERT_TRUE(write_json(folder() / "index.json",
                         {{"source", set.string()}, {"snapshots", {{{"file", "1.als"}, {"reason", "auto"}}}}}));
  // The copied script keeps the mode that lets it run. With bin at the front of PATH, it is found
  // before an xdg-open of the system, while the rest of PATH stays usable.
  fs::copy_file(home / "bin" / "fake_open.sh", home / "bin" / "xdg-open");
  auto driver = start({"PATH=" + (home / "bin").string() + ":" + std::getenv("PATH")}, "/usr/bin/open");
  EXPECT_EQ(call(*driver, "jump_to_snapshot", {{"file", "1.als"}})["ok"], set.string());
  EXPECT_EQ(driver->finish(), 0);
  EXPECT_EQ(calls(), std::vector<std::string>{"open 1 " + set.string()}) << "xdg-open, not /usr/bin/open";
}

// The words must be found even though the stderr text ends in a newline. Both commands are tried,
// as the jump also begins with a keystroke while Live holds the set.
TEST_F(SnapshotDriver, AKeystrokeFailureEndingInABlankLineStillHasItsWords) {
  write_file(folder() / "1.als", "snap");
  ASSERT_TRUE(write_json(folder() / "index.json",
                         {{"source", set.string()}, {"snapshots", {{{"file", "1.als"}, {"reason", "auto"}}}}}));
  auto driver = start({"VELMORA_FAKE_OSASCRIPT_EXIT=1", "VELMORA_FAKE_OSASCRIPT_STDERR=execution error: no window\n"});
  EXPECT_EQ(call(*driver, "save_and_snapshot", {{"reason", "x"}})["err"], "execution error: no window");
  EXPECT_EQ(call(*driver, "jump_to_snapshot", {{"file", "1.als"}})["err"], "execution error: no window");
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(SnapshotDriver, DeletedSetFileIsRecreatedWhileItsFolderExists) {
  live.on("get_session_path", session_path(""));
  write_file(folder() / "1.als", "snap");
  ASSERT_TRUE(write_json(folder() / "index.json",
                         {{"source", set.string()}, {"snapshots", {{{"file", "1.als"}, {"reason", "auto"}}}}}));
  // Only the file goes, so the restore can create it anew; with nothing to replace, the index
  // keeps its single entry.
  fs::remove(set);
  auto driver = start();
  EXPECT_EQ(call(*driver, "restore_snapshot", {{"file", "1.als"}})["ok"], set.string());
  EXPECT_EQ(read_file(set), "snap");
  EXPECT_EQ(index()["snapshots"].size(), 1u) << "no safety copy of a missing file";
  // Now the folder is gone too. The restore reports the error and does not build the folder again.
  fs::remove_all(set.parent_path());
  EXPECT_EQ(call(*driver, "restore_snapshot", {{"file", "1.als"}})["err"],
            "Could not write the project file: No such file or directory");
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(SnapshotDriver, HostileNamesAreRefusedAndTouchNothing) {
  auto driver = start();
  const json chosen = call(*driver, "snapshot_now", {{"reason", "manual"}});
  ASSERT_TRUE(chosen.contains("ok"));
  // Files that a badly checked name could reach: one in the project's folder but not in its index,
  // one in a neighbouring project, one above the snapshots folder. All three must still be there
  // at the end.
  write_file(folder() / "999.als", "unlisted");
  write_file(user_dir_in() / "snapshots" / "Other" / "1.als", "other project");
  write_file(user_dir_in() / "profile.json", "{}");
  const std::string index_bytes = read_file(folder() / "index.json");
  // Taken after 999.als was added, so that file is part of what must remain.
  const auto names = names_in(folder());

  // Covers empty and dot names, a way out of the folder, an absolute path to a real snapshot, a
  // trailing slash and the index itself. The length 4 keeps the NUL and the x after it; without a
  // length the string would end at the NUL and be just "..".
  const json files = {"",
                      ".",
                      "..",
                      "../Other/1.als",
                      (folder() / chosen["ok"]["file"].get<std::string>()).string(),
                      "999.als",
                      "index.json",
                      std::string("..\0x", 4),
                      chosen["ok"]["file"].get<std::string>() + "/"};
  for (const auto& file : files) {
    for (const char* cmd : {"jump_to_snapshot", "restore_snapshot"}) {
      EXPECT_EQ(call(*driver, cmd, {{"file", file}})["err"], "That snapshot file is gone.") << cmd << " " << file;
    }
    if (file != "999.als") {
      EXPECT_EQ(call(*driver, "delete_snapshot", {{"file", file}})["err"], "That snapshot file is gone.") << file;
    }
  }
  // "Beat/.." leads to the folder that holds all projects, and "Beat/" to a project that does
  // exist; both are refused, so a name must be one plain element.
  for (const auto& name : json{"", ".", "..", "../..", "Beat/..", "a/b", std::string("..\0x", 4), "Beat/"}) {
    EXPECT_EQ(call(*driver, "delete_project_snapshots", {{"name", name}})["err"], "No such snapshot folder.") << name;
  }
  EXPECT_EQ(driver->finish(), 0);
  EXPECT_EQ(read_file(set), "version A");
  EXPECT_EQ(read_file(folder() / "index.json"), index_bytes);
  EXPECT_EQ(names_in(folder()), names);
  EXPECT_EQ(read_file(user_dir_in() / "snapshots" / "Other" / "1.als"), "other project");
  EXPECT_TRUE(fs::exists(user_dir_in() / "profile.json"));
  // Live holds the set throughout, so a jump that got past the name check would have pressed Save.
  // The empty log shows the refusal comes first.
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace velmora
