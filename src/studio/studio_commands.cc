// Binds this subsystem's built commands to the command table.

#include "lib/commands.h"
#include "shell/dispatch.h"
#include "studio/snapshot_commands.h"

namespace velmora {

void register_studio_commands() { register_snapshot_commands(); }

}  // namespace velmora
