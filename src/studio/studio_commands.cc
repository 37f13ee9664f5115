#include "studio/studio_commands.h"

#include "studio/snapshot_commands.h"
#include "studio/thread_commands.h"

namespace velmora {

void register_studio_commands() {
  register_snapshot_commands();
  register_thread_commands();
}

}  // namespace velmora
