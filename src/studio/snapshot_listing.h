#pragma once
// What the Snapshots view shows, and the two ways to give disk space back.
// Any thread, but all block: they walk the disk, and all but folder_size and
// delete_project_snapshots ask Live for the open set (seconds when it does
// not answer), so they run as pool commands. An index is changed only under
// its project_lock.

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace velmora {

using json = nlohmann::json;

// The sizes of a folder's direct entries (links not followed, no descent),
// without the temporary files of copies (finished copies only).
std::uint64_t folder_size(const std::filesystem::path& folder);

// {connected, unsaved, live_open, snapshots[, project, source, folder]}.
json list_snapshots();

// {projects: [{name, count, size, last, current}], total}, newest first.
json snapshot_projects();

// Drops every entry of the current project naming file, and the copy. Fails
// with "No snapshots for this project.", "That snapshot file is gone." (a
// name that is no plain file name, or the index's), "The snapshot index is
// damaged, so nothing was deleted." or write_json's text.
Result<json> delete_snapshot(const std::string& file);

// Removes one project folder; answers the bytes it took. Fails with "No such
// snapshot folder." or the OS text.
Result<json> delete_project_snapshots(const std::string& name);

}  // namespace velmora
