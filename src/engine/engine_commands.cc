// Binds this subsystem's built commands to the command table.

#include "engine/engine.h"
#include "lib/commands.h"
#include "shell/dispatch.h"

namespace velmora {

void register_engine_commands() {
  bind_command("engine_status", [](const Call&) -> Result<json> { return engine_status(); });
}

}  // namespace velmora
