// Starts the automatic snapshot thread once; it is never joined. It first
// sweeps what killed copies left.
#include "studio/auto_snapshot.h"

#include <atomic>

#include "shell/main_loop.h"
#include "studio/snapshot_store.h"
#include "studio/snapshot_taking.h"

namespace velmora {

void start_auto_snapshots() {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  start_detached([] {
    sweep_stale_copies();
    auto_snapshot_loop();
  });
}

}  // namespace velmora
