#pragma once
// Putting a snapshot of the current project back in place of its set file:
// the two commands' dealings with Live around the store's restore
// (restore_from_store). Both ask Live, copy sets and may wait seconds: pool
// commands only.

#include <functional>
#include <string>

#include "base/result.h"

namespace velmora {

// Tests the condition at once, every 250 ms and once more at the deadline;
// whether it held. Sleeps on the calling thread.
bool wait_until(double seconds, const std::function<bool()>& condition);

// The plain restore: refuses while Live holds the set; safety copy, then
// the snapshot over the set file. Answers the set file's path. Fails with
// "No snapshots for this project yet.", "This snapshot has no recorded
// project file.", "That snapshot file is gone.", the refusal while Live holds
// the set, snapshot_file's texts for the safety copy, or "Could not write the
// project file: " and the OS text.
Result<std::string> restore_snapshot(const std::string& file);

// The restore the page offers: Live saves and lets go of the set, safety
// copy, the snapshot over the set file, restored_mtime recorded, the set
// opened again. The caller brings its window to the front on success. Fails
// with restore_snapshot's texts but the refusal, those of
// save_in_live_and_wait and close_set_in_live, the text for a Live that would
// not let go of the set, write_json's, or, with the set already restored,
// "Restored, but could not open it in Live: " and the opener's text or
// "Restored to <set>, but the system refused to open it. Open the project by
// hand.".
Result<std::string> jump_to_snapshot(const std::string& file);

}  // namespace velmora
