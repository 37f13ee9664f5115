#pragma once
// Each subsystem switches its built commands on with bind_command; a command
// without a body is answered like an unknown name.

namespace velmora {

void register_all_commands();

void register_shell_commands();    // src/shell
void register_account_commands();  // src/account
void register_engine_commands();   // src/engine
void register_live_commands();     // src/live
void register_studio_commands();   // src/studio

}  // namespace velmora
