#pragma once
// Binds the snapshot commands (list, take, restore, delete). Called by
// register_studio_commands, on the main thread; every body runs as a pool job,
// since it asks Live or copies files.

namespace velmora {

void register_snapshot_commands();

}  // namespace velmora
