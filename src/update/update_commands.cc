/*
 * Binds the page's two update commands to check_update and install_update, on the pool because
 * both block while they work.
 */
#include "update/update_commands.h"

#include "shell/dispatch.h"
#include "update/self_update.h"

namespace velmora {

void register_update_commands() {
  bind_command({"check_update", Mode::Pool}, [](const Call& call) { return check_update(call.app); });
  bind_command({"install_update", Mode::Pool}, [](const Call& call) { return install_update(call.app); });
}

}  // namespace velmora
