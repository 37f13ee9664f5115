// Binds this subsystem's built commands to the command table.

#include "engine/chat_commands.h"
#include "lib/commands.h"
#include "live/live.h"
#include "shell/dispatch.h"
#include "studio/threads.h"

namespace velmora {

void register_live_commands() {
  bind_command("ableton_status", [](const Call&) -> Result<json> {
    try {
      return ableton_status_from(ask_ableton());
    } catch (...) {
      return json{{"connected", false}};
    }
  });

  bind_command("chat_send", [](const Call& call) -> Result<json> {
    return chat_send(call.app, call.assistant, call.args.text("text"));
  });
  bind_command("chat_context", [](const Call& call) -> Result<json> {
    return chat_context(call.app, call.assistant, call.args.value("context"));
  });
  bind_command("chat_warmup", [](const Call& call) -> Result<json> { return chat_warmup(call.app, call.assistant); });
  bind_command("chat_reset", [](const Call& call) -> Result<json> { return chat_reset(call.app, call.assistant); });
  bind_command("chat_stop", [](const Call& call) -> Result<json> {
    chat_stop(call.app, call.assistant);
    return json(nullptr);
  });
  bind_command("undo_last_turn", [](const Call& call) -> Result<json> { return undo_last_turn(call.assistant); });

  bind_command("chat_history", [](const Call&) -> Result<json> { return chat_history(); });
  bind_command("chat_append", [](const Call& call) -> Result<json> {
    return chat_append(call.args.text("role"), call.args.text("text"));
  });
  bind_command("chat_remember", [](const Call& call) -> Result<json> { return chat_remember(call.args.text("note")); });
  bind_command("chat_forget_thread", [](const Call&) -> Result<json> { return chat_forget_thread(); });
}

}  // namespace velmora
