#pragma once
// The automatic snapshots (a check every 120 s for the life of the process)
// and the two manual ones.

#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "studio/snapshot_store.h"

namespace velmora {

// One cycle of the automatic thread: an unforced "auto" snapshot of the set
// open in Live. Its outcome is dropped by the thread; tests look at it.
SnapshotOutcome auto_snapshot_check();

// For ever: sleep 120 s, then auto_snapshot_check, catching everything.
[[noreturn]] void auto_snapshot_loop();

// A forced snapshot of the set as it is on disk.
Result<json> snapshot_now(const std::string& reason);

// Save in Live, wait up to 4 s for the file to change, then a forced
// snapshot. The caller brings its window to the front on success.
Result<json> save_and_snapshot(const std::string& reason);

}  // namespace velmora
