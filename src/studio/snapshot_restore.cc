#include "studio/snapshot_restore.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "live/live.h"
#include "platform/file_copy.h"
#include "platform/files.h"
#include "platform/opener.h"
#include "shell/json_files.h"
#include "shell/settings.h"
#include "studio/names.h"
#include "studio/snapshot_store.h"
#include "studio/snapshot_taking.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Target {
  fs::path folder;     // the current project folder
  fs::path snapshot;   // the copy to put back
  std::string source;  // the index's `source` text
  bool held = false;   // Live has that very set open
};

bool something_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

Result<Target> common_checks(const std::string& file) {
  auto folder = current_project_dir();
  if (!folder) return fail("No snapshots for this project yet.");
  const json index = read_index(*folder);
  if (!index.is_object() || !index.contains("source") || !index["source"].is_string()) {
    return fail("This snapshot has no recorded project file.");
  }
  Target target;
  target.folder = *folder;
  target.source = index["source"].get<std::string>();
  // Only a copy that the project's own index lists is put back.
  if (!is_plain_component(file) || !index_lists(index, file)) return fail("That snapshot file is gone.");
  target.snapshot = *folder / file;
  if (!something_at(target.snapshot)) return fail("That snapshot file is gone.");
  auto open = live_set_path_uncached();
  target.held = open && same_path(*open, target.source);
  return target;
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

Status take_safety_copy(const Target& target, const std::string& file) {
  if (!something_at(target.source)) return ok_status();
  auto copied = snapshot_file(target.source, kBeforeRestore, true, file);
  if (!copied) return fail(copied.error());
  return ok_status();
}

// Through a temporary file beside the set, so a failed copy never leaves
// the producer's set truncated.
Status copy_back(const Target& target) {
  auto copied = platform::copy_file_over(target.snapshot, write_target(target.source), platform::Durability::synced);
  if (!copied) return fail("Could not write the project file: " + copied.error());
  return ok_status();
}

// The copy put back may have been the project's earlier safety copy, spared
// by the pruning; once its bytes are back in the set it goes.
void drop_spared_copy(const Target& target, const std::string& file, const json& index) {
  if (!index_lists(index, file)) (void)platform::remove_file(target.snapshot);
}

}  // namespace

bool wait_until(double seconds, const std::function<bool()>& condition) {
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return condition();
}

Result<std::string> restore_snapshot(const std::string& file) {
  auto target = common_checks(file);
  if (!target) return fail(target.error());
  if (target->held) {
    return fail(
        "Live still has this set open, so it would keep the old version in memory and overwrite the restore on "
        "the next save. Close the set in Live first (Cmd+W, without saving), then restore.");
  }
  if (auto safety = take_safety_copy(*target, file); !safety) return fail(safety.error());
  if (auto copied = copy_back(*target); !copied) return fail(copied.error());
  {
    std::lock_guard guard(project_lock(target->folder));
    drop_spared_copy(*target, file, read_index(target->folder));
  }
  return target->source;
}

Result<std::string> jump_to_snapshot(const std::string& file) {
  auto target = common_checks(file);
  if (!target) return fail(target.error());
  const fs::path source(target->source);
  if (target->held) {
    if (auto saved = save_in_live_and_wait(source); !saved) return fail(saved.error());
    if (auto copied = snapshot_file(source, kBeforeRestore, true, file); !copied) return fail(copied.error());
    if (auto closed = close_set_in_live(); !closed) return fail(closed.error());
    if (!wait_until(10, [] { return !live_set_path_uncached().has_value(); })) {
      return fail(
          "Live would not let go of the project - it may be showing a dialog. Answer it, or press Cmd+N in Live "
          "yourself, then restore again.");
    }
  } else if (auto safety = take_safety_copy(*target, file); !safety) {
    return fail(safety.error());
  }
  if (auto copied = copy_back(*target); !copied) return fail(copied.error());

  {
    std::lock_guard guard(project_lock(target->folder));
    json index = read_index(target->folder);
    if (index.is_null()) index = json::object();
    if (!index.is_object()) return fail("broken snapshot index");
    index["restored_mtime"] = platform::mtime_secs(source);
    if (auto written = write_index(target->folder, index); !written) return fail(written.error());
    drop_spared_copy(*target, file, index);
  }

  // The same opener as every link: the macOS default maps to xdg-open.
  auto opened = platform::run_opener(settings().open_program, target->source);
  if (!opened) return fail("Restored, but could not open it in Live: " + opened.error());
  if (!opened->succeeded) {
    return fail("Restored to " + target->source + ", but the system refused to open it. Open the project by hand.");
  }
  return target->source;
}

}  // namespace velmora
