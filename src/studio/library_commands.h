#pragma once
// Binds the sample library and plugin catalogue commands. Called by
// register_studio_commands, on the main thread; every body runs as a pool
// job, since it reads the disk or runs an indexer.

namespace velmora {

void register_library_commands();

}  // namespace velmora
