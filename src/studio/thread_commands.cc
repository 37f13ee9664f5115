/*
 * Connects the chat commands to the thread functions. They run in pool mode, as each call resolves
 * the current thread first, which can query Live and scan the thread files.
 */
#include "studio/thread_commands.h"

#include "shell/dispatch.h"
#include "studio/threads.h"

namespace velmora {

void register_thread_commands() {
  // chat_history answers plain json; the declared return type wraps it in a Result.
  bind_command({"chat_history", Mode::Pool}, [](const Call&) -> Result<json> { return chat_history(); });
  bind_command(
      {"chat_append", Mode::Pool, {arg::text("role"), arg::text("text")}},
      [](const Call& call) -> Result<json> { return chat_append(call.args.text("role"), call.args.text("text")); });
  bind_command({"chat_remember", Mode::Pool, {arg::text("note")}},
               [](const Call& call) -> Result<json> { return chat_remember(call.args.text("note")); });
  bind_command({"chat_forget_thread", Mode::Pool}, [](const Call&) -> Result<json> { return chat_forget_thread(); });
}

}  // namespace velmora
