#pragma once
// Binds the commands whose bodies live in src/engine (engine status and the chat with the assistant).
// Called once by register_all_commands, on the main thread.

namespace velmora {

void register_engine_commands();

}  // namespace velmora
