// Placeholder until automatic snapshots are built.
#include "studio/auto_snapshot.h"

namespace velmora {

void start_auto_snapshots() {}

}  // namespace velmora
