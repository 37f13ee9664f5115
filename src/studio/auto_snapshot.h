#pragma once

namespace velmora {

// Starts the automatic snapshot thread (a check every 120 s for the life of
// the process).
void start_auto_snapshots();

}  // namespace velmora
