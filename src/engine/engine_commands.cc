/*
 * Binds the status query, answered directly by engine_status, then leaves the chat commands to
 * their own registration.
 */
#include "engine/engine_commands.h"

#include "engine/chat_commands.h"
#include "engine/engine_status.h"
#include "shell/dispatch.h"

namespace velmora {

void register_engine_commands() {
  bind_command({"engine_status", Mode::Main}, [](const Call&) -> Result<json> { return engine_status(); });
  register_chat_commands();
}

}  // namespace velmora
