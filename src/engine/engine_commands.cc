#include "engine/engine_commands.h"

#include "engine/assistant.h"
#include "engine/chat_commands.h"
#include "engine/engine_status.h"
#include "shell/dispatch.h"

namespace velmora {

void register_engine_commands() {
  bind_command("engine_status", [](const Call&) -> Result<json> { return engine_status(); });

  // The one shared assistant, never destroyed, so capturing it is safe.
  Assistant& assistant = the_assistant();
  bind_command("chat_send", [&assistant](const Call& call) -> Result<json> {
    return chat_send(call.app, assistant, call.args.text("text"));
  });
  bind_command("chat_context", [&assistant](const Call& call) -> Result<json> {
    return chat_context(call.app, assistant, call.args.value("context"));
  });
  bind_command("chat_warmup",
               [&assistant](const Call& call) -> Result<json> { return chat_warmup(call.app, assistant); });
  bind_command("chat_reset",
               [&assistant](const Call& call) -> Result<json> { return chat_reset(call.app, assistant); });
  bind_command("chat_stop", [&assistant](const Call& call) -> Result<json> {
    chat_stop(call.app, assistant);
    return json(nullptr);
  });
  bind_command("undo_last_turn", [&assistant](const Call&) -> Result<json> { return undo_last_turn(assistant); });
}

}  // namespace velmora
