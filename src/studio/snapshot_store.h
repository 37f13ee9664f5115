#pragma once
// The snapshot store: one project folder per set under "snapshots" of the
// user data folder, holding byte copies named by their Unix second and
// "index.json" that lists them oldest first.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace velmora {

using json = nlohmann::json;

inline constexpr std::size_t kSnapshotLimit = 50;
inline constexpr const char* kBeforeRestore = "before restore";

// The folder name of a set's project: its stem (invalid UTF-8 replaced), ':'
// and '/' as '-'; "Set" for a stem that is empty, "." or "..".
std::string project_name(const std::filesystem::path& set);

// user_dir / "snapshots" / project_name(set). Creates nothing.
std::filesystem::path project_dir(const std::filesystem::path& set);

// user_dir / "snapshots".
std::filesystem::path snapshots_root();

// The index's file name in a project folder; never the name of a copy.
inline constexpr const char* kIndexFile = "index.json";

// Whatever JSON "index.json" holds; {"snapshots": []} when it is missing or
// does not parse.
json read_index(const std::filesystem::path& folder);

// Writes "index.json" of the project folder whole (write_json); its error
// text on failure. Hold project_lock(folder) around the read-change-write.
Status write_index(const std::filesystem::path& folder, const json& index);

// The project of the set open in Live (when its folder exists); without a
// saved set in Live, the folder whose index was written last.
std::optional<std::filesystem::path> current_project_dir();

// Held for every read-change-write of one project folder's index (the
// automatic thread and the commands meet there). Never held while another
// project lock is taken.
std::mutex& project_lock(const std::filesystem::path& folder);

// The outcome of a snapshot: the new entry, or nothing when none was needed.
using SnapshotOutcome = Result<std::optional<json>>;

// One snapshot of a set file. Fails with "Could not copy the set: " and the
// OS text, "broken snapshot index" or write_json's text. Any thread.
SnapshotOutcome snapshot_file(const std::filesystem::path& set, const std::string& reason, bool force);

// What a restore command does between the store's steps, each with the set
// file's path and whether Live holds that set; a failure ends the restore
// with its text. Called on the restore's thread with the project's lock
// held, so they must not take it.
struct RestoreSteps {
  // After the checks, before the safety copy (a refusal, or Live saving).
  std::function<Status(const std::string& source, bool held)> before_safety_copy;
  // The safety copy is taken and listed; the copy back comes next.
  std::function<Status(const std::string& source, bool held)> before_copy_back;
  // Write the set's modification time after the copy as restored_mtime.
  bool record_restored_mtime = false;
};

// Puts a copy of the current project back over the set file its index
// names, as one step of the store: one hold of the project's lock and one
// read of the index. The checks, a safety copy ("before restore", taken when
// something is at the set's path or Live holds it) whose index write keeps
// the chosen entry listed, the copy back through a temporary beside the set,
// then the chosen entry and its copy go if the pruning would have taken them
// and restored_mtime is written when asked, in one more index write (none
// when nothing changed). After a failure or a crash before that, the index
// lists both the chosen copy and the safety copy. Answers the set file's
// path. Fails with "No snapshots for this project yet.", "This snapshot has
// no recorded project file.", "That snapshot file is gone.", the steps'
// texts, snapshot_file's texts for the safety copy, "Could not write the
// project file: " and the OS text, or write_json's text. A pool thread: it
// asks Live and copies sets.
Result<std::string> restore_from_store(const std::string& file, const RestoreSteps& steps);

// snapshot_file of the set open in Live.
SnapshotOutcome take_snapshot(const std::string& reason, bool force);

// Removes what copies of processes no longer running left (their temporary
// files) in every project folder and beside the set file each index names;
// run once at start, on the automatic snapshot thread. Never fails.
void sweep_stale_copies();

// True when the index lists an entry whose file is exactly this text.
bool index_lists(const json& index, const std::string& file);

}  // namespace velmora
