#pragma once
// What the Snapshots view shows, and the two ways to give disk space back.

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace velmora {

using json = nlohmann::json;

// The sizes of a folder's direct entries (links not followed, no descent).
std::uint64_t folder_size(const std::filesystem::path& folder);

// {connected, unsaved, live_open, snapshots[, project, source, folder]}.
json list_snapshots();

// {projects: [{name, count, size, last, current}], total}, newest first.
json snapshot_projects();

// Drops every entry of the current project naming file, and the copy.
Result<json> delete_snapshot(const std::string& file);

// Removes one project folder; answers the bytes it took.
Result<json> delete_project_snapshots(const std::string& name);

}  // namespace velmora
