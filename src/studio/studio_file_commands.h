#pragma once
// Binds the studio settings commands and the removal of local data. Called
// by register_studio_commands, on the main thread. The settings bodies run on
// the main thread; the removal runs as a pool job (the sign-out waits on the
// keyring) and the exit follows on the main thread.

namespace velmora {

void register_studio_file_commands();

}  // namespace velmora
