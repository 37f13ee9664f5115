/*
 * Ties command names to their handlers: each lambda reads its arguments by the name declared
 * beside it, so both spellings must match. The window commands pass on the calling window; the
 * opener needs only the URL.
 */
#include "shell/shell_commands.h"

#include "shell/appearance.h"
#include "shell/dispatch.h"

namespace velmora {

void register_shell_commands() {
  bind_command({"set_appearance", Mode::Main, {arg::text("mode")}},
               [](const Call& call) -> Result<json> { return set_appearance(call.window, call.args.text("mode")); });
  bind_command({"set_always_on_top", Mode::Main, {arg::boolean("on")}}, [](const Call& call) -> Result<json> {
    return set_always_on_top(call.window, call.args.boolean("on"));
  });
  // The opener may take seconds: its run waits on the pool.
  bind_waiting_command({"open_external", Mode::Main, {arg::text("url")}},
                       [](const Call& call) -> Result<json> { return open_external(call.args.text("url")); });
}

}  // namespace velmora
