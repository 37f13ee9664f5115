#include "studio/snapshot_store.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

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

// Deletes a pruned copy unless it is the one just taken.
void delete_copy(const fs::path& folder, const std::optional<std::string>& file, const std::string& keep_new) {
  if (!file || *file == keep_new) return;
  // Names in an index come from disk, not from us: only plain ones are deleted.
  if (file->empty() || *file == "." || *file == ".." || file->find('/') != std::string::npos ||
      file->find('\0') != std::string::npos || *file == kIndexFile) {
    return;
  }
  (void)platform::remove_file(folder / *file);
}

bool is_safety_copy(const json& entry) {
  if (!entry.is_object()) return false;
  auto it = entry.find("reason");
  return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == kBeforeRestore;
}

// The pruning after a snapshot named newest: with a safety copy, every
// earlier safety copy goes; then the oldest entries beyond the limit. A
// pruned entry whose file is spare stays listed, copy and all (a restore is
// about to copy it back); the others go with their copies.
void prune(const fs::path& folder, json& snapshots, const std::string& newest, bool newest_is_safety,
           const std::string& spare) {
  std::vector<bool> pruned(snapshots.size(), false);
  std::size_t left = snapshots.size();
  for (std::size_t i = 0; newest_is_safety && i < snapshots.size(); ++i) {
    if (is_safety_copy(snapshots[i]) && entry_file(snapshots[i]) != newest) {
      pruned[i] = true;
      --left;
    }
  }
  for (std::size_t i = 0; i < snapshots.size() && left > kSnapshotLimit; ++i) {
    if (!pruned[i]) {
      pruned[i] = true;
      --left;
    }
  }
  json kept = json::array();
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    const auto file = entry_file(snapshots[i]);
    if (!pruned[i] || (!spare.empty() && file == spare)) {
      kept.push_back(std::move(snapshots[i]));
    } else {
      delete_copy(folder, file, newest);
    }
  }
  snapshots = std::move(kept);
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

// The copy of the set, its entry appended to the index and the pruning;
// the caller holds the project's lock, read the index under it and writes
// it. The entry, or the error text.
Result<json> add_copy(const fs::path& folder, json& index, const fs::path& set, const std::string& reason,
                      std::uint64_t mtime, const json& details, const std::string& spare) {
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
  snapshots.push_back(entry);
  prune(folder, snapshots, name, reason == kBeforeRestore, spare);
  index["source"] = path_text(set);
  index["project"] = set.has_filename() ? valid_utf8(set.filename().native()) : std::string();
  return entry;
}

bool something_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The file the bytes go into: a link to the set is followed, so the link
// stays and the set it names is replaced.
fs::path write_target(const std::string& source) {
  if (const auto state = platform::file_state(source, platform::Links::keep);
      state && state->kind == platform::FileKind::link) {
    std::error_code ec;
    fs::path real = fs::canonical(source, ec);
    if (!ec) return real;
  }
  return fs::path(source);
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

SnapshotOutcome snapshot_file(const fs::path& set, const std::string& reason, bool force) {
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
  auto entry = add_copy(folder, index, set, reason, mtime, details, {});
  if (!entry) return fail(entry.error());
  if (auto written = write_index(folder, index); !written) return fail(written.error());
  return std::optional<json>(std::move(*entry));
}

Result<std::string> restore_from_store(const std::string& file, const RestoreSteps& steps) {
  auto folder = current_project_dir();
  if (!folder) return fail("No snapshots for this project yet.");
  // One hold of the lock and one read of the index for the whole restore:
  // no other writer comes between the safety copy and the copy back.
  std::lock_guard guard(project_lock(*folder));
  json index = read_index(*folder);
  if (!index.is_object() || !index.contains("source") || !index["source"].is_string()) {
    return fail("This snapshot has no recorded project file.");
  }
  const std::string source = index["source"].get<std::string>();
  // Only a copy that the project's own index lists is put back.
  if (!is_plain_component(file) || !index_lists(index, file)) return fail("That snapshot file is gone.");
  const fs::path snapshot = *folder / file;
  if (!something_at(snapshot)) return fail("That snapshot file is gone.");
  const auto open = live_set_path_uncached();
  const bool held = open && same_path(*open, source);
  if (steps.before_safety_copy) {
    if (auto ready = steps.before_safety_copy(source, held); !ready) return fail(ready.error());
  }

  // Listed before the copy back begins, beside the chosen copy, so that a
  // failure or a crash from here on leaves both in the list.
  std::string safety;
  if (held || something_at(source)) {
    const fs::path set(source);
    auto entry = add_copy(*folder, index, set, kBeforeRestore, platform::mtime_secs(set), session_details(), file);
    if (!entry) return fail(entry.error());
    safety = (*entry)["file"].get<std::string>();
    if (auto written = write_index(*folder, index); !written) return fail(written.error());
  }
  if (steps.before_copy_back) {
    if (auto ready = steps.before_copy_back(source, held); !ready) return fail(ready.error());
  }
  // Through a temporary file beside the set, so a failed copy never leaves
  // the producer's set truncated.
  if (auto copied = platform::copy_file_over(snapshot, write_target(source), platform::Durability::synced); !copied) {
    return fail("Could not write the project file: " + copied.error());
  }

  // The chosen copy's bytes are back in the set: now the pruning that the
  // safety copy spared it from may take it.
  const json before = index;
  prune(*folder, index["snapshots"], safety, !safety.empty(), {});
  if (steps.record_restored_mtime) index["restored_mtime"] = platform::mtime_secs(source);
  if (index != before) {
    if (auto written = write_index(*folder, index); !written) return fail(written.error());
  }
  return source;
}

void sweep_stale_copies() {
  std::error_code ec;
  fs::directory_iterator it(snapshots_root(), ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_error;
    if (!it->is_directory(kind_error) || kind_error) continue;
    platform::remove_stale_copies(it->path());
    // A restore copies back beside the producer's own set.
    const json index = read_index(it->path());
    if (index.is_object() && index.contains("source") && index.at("source").is_string()) {
      platform::remove_stale_copies(write_target(index.at("source").get<std::string>()).parent_path());
    }
  }
}

SnapshotOutcome take_snapshot(const std::string& reason, bool force) {
  auto set = live_set_path();
  if (!set) return fail("No saved Live set is open. Save the set once, then snapshots can start.");
  return snapshot_file(*set, reason, force);
}

}  // namespace velmora
