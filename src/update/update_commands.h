#pragma once
// Binds the commands whose bodies live in src/update (the self-update's check
// and install). Called once by register_all_commands, on the main thread.

namespace velmora {

void register_update_commands();

}  // namespace velmora
