#pragma once
// Binds the commands whose bodies live in src/live (the Live connection).
// Called once by register_all_commands, on the main thread.

namespace velmora {

void register_live_commands();

}  // namespace velmora
