/*
 * Binds ableton_status, whose body asks Live anew on each call; no reply becomes connected false.
 */
#include "live/live_commands.h"

#include "live/live.h"
#include "shell/dispatch.h"

namespace velmora {

void register_live_commands() {
  bind_command({"ableton_status", Mode::Pool},
               [](const Call&) -> Result<json> { return ableton_status_from(ask_ableton()); });
}

}  // namespace velmora
