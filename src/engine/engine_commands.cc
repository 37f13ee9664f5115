// Binds this subsystem's built commands to the command table.

#include "lib/commands.h"
#include "shell/dispatch.h"

namespace velmora {

void register_engine_commands() {}

}  // namespace velmora
