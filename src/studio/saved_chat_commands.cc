/*
 * Maps four calls onto saved_chats.h. list_chats and load_chat hand back plain json, so a chat
 * that cannot be read arrives as null and not as an error, while save_chat and delete_chat can
 * fail.
 */
#include "studio/saved_chat_commands.h"

#include "shell/dispatch.h"
#include "studio/saved_chats.h"

namespace velmora {

void register_saved_chat_commands() {
  bind_command({"list_chats", Mode::Main}, [](const Call&) -> Result<json> { return list_chats(); });
  bind_command(
      {"save_chat", Mode::Main, {arg::text("id"), arg::text("title"), arg::text("startedAt"), arg::value("messages")}},
      [](const Call& call) {
        return save_chat(call.args.text("id"), call.args.text("title"), call.args.text("startedAt"),
                         call.args.value("messages"));
      });
  // id is required even when file is given, although file alone then decides what is read.
  bind_command({"load_chat", Mode::Main, {arg::text("id"), arg::optional_text("file")}},
               [](const Call& call) -> Result<json> {
                 return load_chat(call.args.text("id"), call.args.optional_text("file"));
               });
  bind_command({"delete_chat", Mode::Main, {arg::text("id"), arg::optional_text("file")}},
               [](const Call& call) { return delete_chat(call.args.text("id"), call.args.optional_text("file")); });
}

}  // namespace velmora
