#pragma once
// Binds the chat commands (send, context, warm-up, reset, stop, undo).
// Called by register_engine_commands, on the main thread.

namespace velmora {

void register_chat_commands();

}  // namespace velmora
