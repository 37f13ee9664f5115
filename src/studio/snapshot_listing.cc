/*
 * Reports on stored snapshots and deletes them, one at a time or a project's whole folder. Each
 * project has a folder under snapshots_root with an index beside its snapshot files; the listings
 * take names and times from the index but sizes from the disk. Both deletions hold the project's
 * lock while they change its folder, whereas the listings take no lock here.
 */
#include "studio/snapshot_listing.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "base/os_error.h"
#include "base/text.h"
#include "live/live.h"
#include "platform/file_copy.h"
#include "platform/files.h"
#include "platform/folder_tree.h"
#include "shell/json_files.h"
#include "studio/json_fields.h"
#include "studio/names.h"
#include "studio/snapshot_store.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Looks at the last entry alone, so the result is the newest time only while the index keeps its
// entries in order of taking. An empty or malformed list gives 0, which sorts the project last.
std::uint64_t newest_taken_at(const json& snapshots) {
  if (!snapshots.is_array() || snapshots.empty() || !snapshots.back().is_object()) return 0;
  const json& last = snapshots.back();
  auto it = last.find("taken_at");
  if (it == last.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // nlohmann stores a number built from a signed integer as signed, so a non-negative one is
  // accepted here. -5, 12.5 and "12" all give 0.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

}  // namespace

// Adds up the direct entries only, without descending into subfolders. If the listing breaks off
// part way, the sum so far is returned.
std::uint64_t folder_size(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // A copy under way, or one a killed process left, is no snapshot.
    if (platform::staged_copy_owner(it->path().filename().native())) continue;
    // Links::keep looks at a link itself, so its target's size is not added.
    if (const auto state = platform::file_state(it->path(), platform::Links::keep)) total += state->size;
  }
  return total;
}

json list_snapshots() {
  const bool connected = ask_ableton_with("get_session_path", json::object()).has_value();
  const bool live_open = live_set_path().has_value();
  // unsaved needs both answers: Live replied but no set path was found. With no reply it is false,
  // whatever live_open says.
  json answer = {{"connected", connected}, {"unsaved", connected && !live_open}, {"live_open", live_open}};
  auto folder = current_project_dir();
  if (!folder) {
    answer["snapshots"] = json::array();
    return answer;
  }
  const json index = read_index(*folder);
  answer["project"] = key_or_null(index, "project");
  answer["source"] = key_or_null(index, "source");
  answer["folder"] = path_text(*folder);
  answer["snapshots"] = key_or_null(index, "snapshots");
  return answer;
}

json snapshot_projects() {
  const auto current = current_project_dir();
  json projects = json::array();
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(snapshots_root(), ec);
  if (!ec) {
    std::vector<json> found;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code kind_error;
      // A kind that cannot be determined skips the entry, and stray files beside the project
      // folders are passed over.
      if (!it->is_directory(kind_error) || kind_error) continue;
      const fs::path& folder = it->path();
      const json index = read_index(folder);
      const json snapshots = key_or_null(index, "snapshots");
      const std::uint64_t size = folder_size(folder);
      found.push_back({{"name", path_text(folder.filename())},
                       {"count", snapshots.is_array() ? snapshots.size() : 0},
                       {"size", size},
                       {"last", newest_taken_at(snapshots)},
                       {"current", current && same_path(folder, *current)}});
      total += size;
    }
    // Newest first: last values of 300, 0 and 500 come out as 500, 300, 0. Projects with equal
    // times keep the order the directory gave them.
    std::stable_sort(found.begin(), found.end(), [](const json& a, const json& b) {
      return a["last"].get<std::uint64_t>() > b["last"].get<std::uint64_t>();
    });
    for (auto& project : found) projects.push_back(std::move(project));
  }
  return {{"projects", std::move(projects)}, {"total", total}};
}

Result<json> delete_snapshot(const std::string& file) {
  auto folder = current_project_dir();
  if (!folder) return fail("No snapshots for this project.");
  // The index itself is no snapshot: deleting it here would lose the list.
  if (!is_plain_component(file) || file == kIndexFile) return fail("That snapshot file is gone.");
  // Held from the read of the index to its write. Without it, an entry added by another holder of
  // the lock in between would be overwritten and lost from the list.
  std::lock_guard guard(project_lock(*folder));
  json index = read_index(*folder);
  // A null index is treated as an empty one, so the file can still be deleted. Any other value
  // that is no object is refused, to avoid writing over it.
  if (index.is_null()) index = json::object();
  if (!index.is_object()) return fail("The snapshot index is damaged, so nothing was deleted.");
  if (auto it = index.find("snapshots"); it != index.end() && it->is_array()) {
    json kept = json::array();
    for (json& entry : *it) {
      // Entries without a text "file" cannot match and are kept as they are.
      const bool named = entry.is_object() && entry.contains("file") && entry["file"].is_string() &&
                         entry["file"].get<std::string>() == file;
      if (!named) kept.push_back(std::move(entry));
    }
    *it = std::move(kept);
  }
  // unlink, not remove: a folder of that name is never taken with it.
  (void)platform::remove_file(*folder / file);
  // Written even when no entry matched; the index's other keys go back as they were read.
  if (auto written = write_index(*folder, index); !written) return fail(written.error());
  return json(nullptr);
}

Result<json> delete_project_snapshots(const std::string& name) {
  if (!is_plain_component(name)) return fail("No such snapshot folder.");
  const fs::path folder = snapshots_root() / name;
  std::error_code ec;
  if (!fs::is_directory(folder, ec) || ec) return fail("No such snapshot folder.");
  std::lock_guard guard(project_lock(folder));
  // Measured before the removal, since it is the answer: the bytes the folder's entries took up.
  const std::uint64_t size = folder_size(folder);
  // A link is taken away without being followed.
  if (auto removed = platform::remove_whole_tree(folder); !removed) return fail(removed.error());
  return json(size);
}

}  // namespace velmora
