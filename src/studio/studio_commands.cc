/*
 * Gathers the studio's command groups into one registration call; each group binds its own
 * commands, so a new group must be called here.
 */
#include "studio/studio_commands.h"

#include "studio/library_commands.h"
#include "studio/saved_chat_commands.h"
#include "studio/snapshot_commands.h"
#include "studio/studio_file_commands.h"
#include "studio/thread_commands.h"

namespace velmora {

void register_studio_commands() {
  register_snapshot_commands();
  register_thread_commands();
  register_library_commands();
  register_saved_chat_commands();
  register_studio_file_commands();
}

}  // namespace velmora
