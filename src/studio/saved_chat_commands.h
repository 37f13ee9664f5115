#pragma once
// Binds the saved-conversation commands.

namespace velmora {

void register_saved_chat_commands();

}  // namespace velmora
