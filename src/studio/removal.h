#pragma once
// Taking what the application put on this computer off it again, except the
// project snapshots.

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "engine/assistant.h"
#include "shell/app.h"

namespace velmora {

// Signs out (the assistant is stopped even when the keyring cannot be
// reached), stops the Quick Add helper, removes the Live remote script
// folder, everything in the user data folder but "snapshots", the app data
// folder and the app state folder with the logs, shows the installation
// folder in the file manager and asks the application to exit with 0.
// Removal never follows a link out of a folder it cleans (the link goes,
// its target stays) and removes nothing at all unless HOME is an absolute
// path; errors of removal are ignored. Answers null. Blocks (the keyring,
// the removals): not on the main thread.
Result<nlohmann::json> remove_from_computer(App& app, Assistant& assistant);

// All of it but the exit, which the command asks for on the main thread.
void remove_local_copy(Assistant& assistant);

}  // namespace velmora
