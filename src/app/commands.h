#pragma once
// Switches every command on: each folder binds the commands whose bodies it
// owns, each with its row (in <folder>/<folder>_commands.h); a name that no
// folder binds is answered like an unknown one. Called once at start-up,
// main thread.

namespace velmora {

void register_all_commands();

}  // namespace velmora
