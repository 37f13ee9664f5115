#pragma once
// A lock on a folder that this process holds until it ends: the one running
// core per user's data. Taken with flock on the folder itself, so no lock
// file is left behind, and released by the system when the process ends,
// however it ends (a kill -9 included) or when it replaces itself with a
// new program (the descriptor is close-on-exec).

#include <filesystem>

#include "base/result.h"

namespace velmora::platform {

// Creates the folder when it is missing, then takes its lock without
// waiting: true when this process now holds it (kept for the life of the
// process; a second call in the same process answers true again), false when
// another process holds it. Fails with the system's text when the folder
// cannot be made or opened, or the lock cannot be asked for. Main thread (it
// keeps the held descriptor in a global of its own, unlocked).
Result<bool> hold_folder_lock(const std::filesystem::path& folder);

}  // namespace velmora::platform
