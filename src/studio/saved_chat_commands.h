#pragma once
// Binds the saved-conversation commands. Called by register_studio_commands,
// on the main thread; the bodies run there too, as saved_chats.h expects.

namespace velmora {

void register_saved_chat_commands();

}  // namespace velmora
