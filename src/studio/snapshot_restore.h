#pragma once
// Putting a snapshot of the current project back in place of its set file.

#include <functional>
#include <string>

#include "base/result.h"

namespace velmora {

// Tests the condition at once, every 250 ms and once more at the deadline;
// whether it held.
bool wait_until(double seconds, const std::function<bool()>& condition);

// The plain restore: refuses while Live holds the set; safety copy, then
// the snapshot over the set file. Answers the set file's path.
Result<std::string> restore_snapshot(const std::string& file);

// The restore the page offers: Live saves and lets go of the set, safety
// copy, the snapshot over the set file, restored_mtime recorded, the set
// opened again. The caller brings its window to the front on success.
Result<std::string> jump_to_snapshot(const std::string& file);

}  // namespace velmora
