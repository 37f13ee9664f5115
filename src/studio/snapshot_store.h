#pragma once
// The snapshot store: one project folder per set under "snapshots" of the
// user data folder, holding byte copies named by their Unix second and
// "index.json" that lists them oldest first.

#include <cstddef>
#include <filesystem>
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

// One snapshot of a set file. spare names a copy in the project folder that
// the pruning must not delete (the one a restore is about to copy back).
SnapshotOutcome snapshot_file(const std::filesystem::path& set, const std::string& reason, bool force,
                              const std::string& spare = {});

// snapshot_file of the set open in Live.
SnapshotOutcome take_snapshot(const std::string& reason, bool force);

// True when the index lists an entry whose file is exactly this text.
bool index_lists(const json& index, const std::string& file);

}  // namespace velmora
