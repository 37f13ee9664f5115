#pragma once
// Binds the project-thread commands (history, append, memory notes, forget).

namespace velmora {

void register_thread_commands();

}  // namespace velmora
