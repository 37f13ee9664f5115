#include "engine/chat_commands.h"

#include "engine/assistant.h"
#include "engine/chat.h"
#include "shell/dispatch.h"

namespace velmora {

void register_chat_commands() {
  // The one shared assistant, never destroyed, so capturing it is safe.
  Assistant& assistant = the_assistant();
  // The assistant's commands wait for a token, the start of the process or
  // Live, off the main thread; they keep their order among themselves (a
  // reset before the context after it, a stop before the next message).
  static Lane& lane = new_lane();
  bind_waiting_command({"chat_send", Mode::Main, {arg::text("text")}}, lane,
                       [&assistant](const Call& call) -> Result<json> {
                         return chat_send(call.app, assistant, call.args.text("text"));
                       });
  bind_waiting_command({"chat_context", Mode::Main, {arg::value("context")}}, lane,
                       [&assistant](const Call& call) -> Result<json> {
                         return chat_context(call.app, assistant, call.args.value("context"));
                       });
  bind_waiting_command({"chat_warmup", Mode::Main}, lane,
                       [&assistant](const Call& call) -> Result<json> { return chat_warmup(call.app, assistant); });
  bind_waiting_command({"chat_reset", Mode::Main}, lane,
                       [&assistant](const Call& call) -> Result<json> { return chat_reset(call.app, assistant); });
  bind_waiting_command({"chat_stop", Mode::Main}, lane, [&assistant](const Call& call) -> Result<json> {
    chat_stop(call.app, assistant);
    return json(nullptr);
  });
  bind_waiting_command({"undo_last_turn", Mode::Main}, lane,
                       [&assistant](const Call&) -> Result<json> { return undo_last_turn(assistant); });
}

}  // namespace velmora
