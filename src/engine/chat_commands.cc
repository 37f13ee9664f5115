#include "engine/chat_commands.h"

#include "engine/assistant.h"
#include "engine/chat.h"
#include "shell/dispatch.h"

namespace velmora {

void register_chat_commands() {
  // The one shared assistant, never destroyed, so capturing it is safe.
  Assistant& assistant = the_assistant();
  bind_command({"chat_send", Mode::Main, {arg::text("text")}}, [&assistant](const Call& call) -> Result<json> {
    return chat_send(call.app, assistant, call.args.text("text"));
  });
  bind_command({"chat_context", Mode::Main, {arg::value("context")}}, [&assistant](const Call& call) -> Result<json> {
    return chat_context(call.app, assistant, call.args.value("context"));
  });
  bind_command({"chat_warmup", Mode::Main},
               [&assistant](const Call& call) -> Result<json> { return chat_warmup(call.app, assistant); });
  bind_command({"chat_reset", Mode::Main},
               [&assistant](const Call& call) -> Result<json> { return chat_reset(call.app, assistant); });
  bind_command({"chat_stop", Mode::Main}, [&assistant](const Call& call) -> Result<json> {
    chat_stop(call.app, assistant);
    return json(nullptr);
  });
  bind_command({"undo_last_turn", Mode::Main},
               [&assistant](const Call&) -> Result<json> { return undo_last_turn(assistant); });
}

}  // namespace velmora
