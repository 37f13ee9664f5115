#pragma once

namespace velmora {

// Binds the snapshot commands (list, take, restore, delete).
void register_snapshot_commands();

}  // namespace velmora
