#include "studio/snapshot_store.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <system_error>
#include <thread>

#include "base/clock.h"
#include "base/os_error.h"
#include "base/text.h"
#include "live/live.h"
#include "platform/file_copy.h"
#include "platform/files.h"
#include "shell/json_files.h"
#include "shell/paths.h"
#include "studio/names.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

struct ProjectLocks {
  std::mutex lock;
  std::map<std::string, std::mutex*> by_folder;  // never freed: detached threads use them
};

ProjectLocks& PROJECT_LOCKS() {
  static auto* instance = new ProjectLocks();
  return *instance;
}

std::optional<std::uint64_t> whole_number(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

std::uint64_t file_length(const fs::path& path) {
  const auto state = platform::file_state(path);
  return state ? state->size : 0;
}

// The skip rule: the set still carries the time of the last snapshot or of
// the last restore.
bool unchanged(const json& index, std::uint64_t mtime) {
  if (!index.is_object()) return false;
  if (auto it = index.find("snapshots"); it != index.end() && it->is_array() && !it->empty()) {
    const json& last = it->back();
    if (last.is_object()) {
      if (auto at = last.find("source_mtime"); at != last.end()) {
        if (auto value = whole_number(*at); value && *value == mtime) return true;
      }
    }
  }
  if (auto it = index.find("restored_mtime"); it != index.end()) {
    if (auto value = whole_number(*it); value && *value == mtime) return true;
  }
  return false;
}

bool broken(const json& index) {
  if (!index.is_object()) return true;
  auto it = index.find("snapshots");
  return it == index.end() || !it->is_array();
}

std::optional<std::string> entry_file(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find("file");
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Deletes a pruned copy unless it is one that must stay.
void delete_copy(const fs::path& folder, const std::optional<std::string>& file, const std::string& keep_new,
                 const std::string& spare) {
  if (!file || *file == keep_new || (!spare.empty() && *file == spare)) return;
  // Names in an index come from disk, not from us: only plain ones are deleted.
  if (file->empty() || *file == "." || *file == ".." || file->find('/') != std::string::npos ||
      file->find('\0') != std::string::npos || *file == kIndexFile) {
    return;
  }
  (void)platform::remove_file(folder / *file);
}

json session_details() {
  json details = {{"tempo", nullptr}, {"tracks", nullptr}};
  auto reply = ask_ableton_with("get_session_info", json::object());
  if (!reply || !reply->is_object()) return details;
  auto result = reply->find("result");
  if (result == reply->end() || !result->is_object()) return details;
  if (auto tempo = result->find("tempo"); tempo != result->end() && tempo->is_number()) {
    details["tempo"] = tempo->get<double>();
  }
  if (auto tracks = result->find("track_count"); tracks != result->end()) {
    if (auto count = whole_number(*tracks)) details["tracks"] = *count;
  }
  return details;
}

// Publishes the staged copy under the second it lands in; a second already
// used (by a file or by an entry) is never reused: wait for the next one.
Result<std::uint64_t> publish_copy(platform::StagedCopy& staged, const fs::path& folder, const json& index) {
  std::uint64_t used = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::uint64_t t = now_secs();
    while (attempt > 0 && t <= used) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      t = now_secs();
    }
    const std::string name = std::to_string(t) + ".als";
    used = t;
    if (index_lists(index, name)) continue;
    auto published = staged.publish_new(folder / name);
    if (!published) return fail(published.error());
    if (*published) return t;
  }
  return fail(os_error_text(EEXIST));
}

}  // namespace

std::string project_name(const fs::path& set) {
  std::string stem = valid_utf8(set.filename().stem().native());
  if (stem.empty() || stem == "." || stem == "..") return "Set";
  for (char& c : stem) {
    if (c == ':' || c == '/') c = '-';
  }
  return stem;
}

fs::path snapshots_root() { return user_dir() / "snapshots"; }

fs::path project_dir(const fs::path& set) { return snapshots_root() / project_name(set); }

json read_index(const fs::path& folder) {
  if (auto value = read_json(folder / kIndexFile)) return std::move(*value);
  return json{{"snapshots", json::array()}};
}

Status write_index(const fs::path& folder, const json& index) {
  if (auto written = write_json(folder / kIndexFile, index); !written) return fail(written.error());
  return ok_status();
}

bool index_lists(const json& index, const std::string& file) {
  if (!index.is_object()) return false;
  auto it = index.find("snapshots");
  if (it == index.end() || !it->is_array()) return false;
  for (const json& entry : *it) {
    if (entry_file(entry) == file) return true;
  }
  return false;
}

std::optional<fs::path> current_project_dir() {
  if (auto set = live_set_path()) {
    fs::path folder = project_dir(*set);
    std::error_code ec;
    if (fs::exists(folder, ec)) return folder;
    return std::nullopt;
  }
  return platform::newest_entry(snapshots_root(), [](const fs::path& entry) -> std::optional<std::uint64_t> {
    std::error_code ec;
    if (!fs::is_directory(entry, ec) || ec) return std::nullopt;
    return platform::mtime_secs(entry / kIndexFile);
  });
}

std::mutex& project_lock(const fs::path& folder) {
  ProjectLocks& locks = PROJECT_LOCKS();
  std::lock_guard guard(locks.lock);
  // The same folder spelled with repeated separators or "." components must
  // map to the same lock.
  std::mutex*& lock = locks.by_folder[plain_spelling(folder)];
  if (lock == nullptr) lock = new std::mutex();
  return *lock;
}

SnapshotOutcome snapshot_file(const fs::path& set, const std::string& reason, bool force, const std::string& spare) {
  const fs::path folder = project_dir(set);
  if (auto made = platform::make_folders(folder); !made) return fail(made.error());

  // An unchanged set costs two stats and one small read: no request to
  // Live, no read of the set.
  if (!force && unchanged(read_index(folder), platform::mtime_secs(set))) return std::optional<json>();

  // Asked before the lock, so a silent Live never holds up other writers.
  const json details = session_details();

  std::lock_guard guard(project_lock(folder));
  json index = read_index(folder);
  const std::uint64_t mtime = platform::mtime_secs(set);
  if (!force && unchanged(index, mtime)) return std::optional<json>();
  // Checked before the copy, so a broken index never leaves unlisted copies.
  if (broken(index)) return fail("broken snapshot index");

  auto staged = platform::stage_copy(set, folder, platform::Durability::none);
  if (!staged) return fail("Could not copy the set: " + staged.error());
  auto taken = publish_copy(*staged, folder, index);
  if (!taken) return fail("Could not copy the set: " + taken.error());
  const std::string name = std::to_string(*taken) + ".als";

  json entry = {{"file", name},
                {"taken_at", *taken},
                {"reason", reason},
                {"source_mtime", mtime},
                {"size", file_length(set)},
                {"tempo", details["tempo"]},
                {"tracks", details["tracks"]}};

  json& snapshots = index["snapshots"];
  if (reason == kBeforeRestore) {
    json kept = json::array();
    for (json& old : snapshots) {
      const bool safety = old.is_object() && old.contains("reason") && old["reason"].is_string() &&
                          old["reason"].get<std::string>() == kBeforeRestore;
      if (safety) {
        delete_copy(folder, entry_file(old), name, spare);
      } else {
        kept.push_back(std::move(old));
      }
    }
    snapshots = std::move(kept);
  }
  snapshots.push_back(entry);
  while (snapshots.size() > kSnapshotLimit) {
    delete_copy(folder, entry_file(snapshots.front()), name, spare);
    snapshots.erase(snapshots.begin());
  }
  index["source"] = path_text(set);
  index["project"] = set.has_filename() ? valid_utf8(set.filename().native()) : std::string();

  if (auto written = write_index(folder, index); !written) return fail(written.error());
  return std::optional<json>(std::move(entry));
}

SnapshotOutcome take_snapshot(const std::string& reason, bool force) {
  auto set = live_set_path();
  if (!set) return fail("No saved Live set is open. Save the set once, then snapshots can start.");
  return snapshot_file(*set, reason, force);
}

}  // namespace velmora
