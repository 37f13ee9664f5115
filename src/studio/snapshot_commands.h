#pragma once
// Binds the snapshot commands (list, take, restore, delete).

namespace velmora {

void register_snapshot_commands();

}  // namespace velmora
