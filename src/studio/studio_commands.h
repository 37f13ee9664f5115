#pragma once
// Binds the commands whose bodies live in src/studio: snapshots, threads, the
// sample library and plugin catalogue, saved chats, the settings files and removal.
// Called once by register_all_commands, on the main thread.

namespace velmora {

void register_studio_commands();

}  // namespace velmora
