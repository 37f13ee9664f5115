// Each folder binds the commands whose bodies it owns, every binding with its
// row; the order here is the order of the bound rows.

#include "app/commands.h"

#include "account/account_commands.h"
#include "engine/engine_commands.h"
#include "live/live_commands.h"
#include "shell/shell_commands.h"
#include "studio/studio_commands.h"
#include "update/update_commands.h"

namespace velmora {

void register_all_commands() {
  register_shell_commands();
  register_account_commands();
  register_engine_commands();
  register_live_commands();
  register_studio_commands();
  register_update_commands();
}

}  // namespace velmora
