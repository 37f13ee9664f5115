#pragma once
// Binds the commands whose bodies live in src/studio (snapshots and the project threads).
// Called once by register_all_commands, on the main thread.

namespace velmora {

void register_studio_commands();

}  // namespace velmora
