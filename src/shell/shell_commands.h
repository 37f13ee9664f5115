#pragma once
// Binds the commands whose bodies live in src/shell (window appearance, pinning and the URL opener).
// Called once by register_all_commands, on the main thread.

namespace velmora {

void register_shell_commands();

}  // namespace velmora
