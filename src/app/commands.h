#pragma once
// Switches every built command on: each folder binds the commands whose
// bodies it owns (in <folder>/<folder>_commands.h); a command without a body
// is answered like an unknown name. Called once at start-up, main thread.

namespace velmora {

void register_all_commands();

}  // namespace velmora
