#pragma once
// The automatic snapshots (a check every 120 s for the life of the process)
// and the two manual ones.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "studio/snapshot_store.h"

namespace velmora {

// One cycle of the automatic thread: an unforced "auto" snapshot of the set
// open in Live. Its outcome is dropped by the thread; tests look at it.
SnapshotOutcome auto_snapshot_check();

struct AutoSnapshotDeps {
  std::function<SnapshotOutcome()> check;
  // Waits; false ends the loop (only tests do).
  std::function<bool(std::chrono::seconds)> pause;
  std::function<void(const std::string& message)> log;
};

// Pause 120 s, then a check, again and again. Outcomes are dropped, and so
// is anything thrown, except a copy refused for want of disk space: that is
// logged once, and again only after a cycle that ended otherwise.
void auto_snapshot_loop_with(const AutoSnapshotDeps& deps);

// The same with auto_snapshot_check, the real clock and the application
// log (tag "snapshot"); never returns. Runs on a thread of its own.
[[noreturn]] void auto_snapshot_loop();

// A forced snapshot of the set as it is on disk.
Result<json> snapshot_now(const std::string& reason);

// Command-S in Live, then a wait of up to 4 s for the set file's time to
// pass the one it had before, so a copy taken next holds what Live shows. A
// set that does not change in time is not an error (Live may have had
// nothing to save). The keystroke's sentence on failure. A pool thread.
Status save_in_live_and_wait(const std::filesystem::path& set);

// save_in_live_and_wait, then a forced snapshot. The caller brings its window to the front on success.
Result<json> save_and_snapshot(const std::string& reason);

}  // namespace velmora
