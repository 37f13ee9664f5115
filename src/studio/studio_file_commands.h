#pragma once
// Binds the studio settings commands and the removal of local data.

namespace velmora {

void register_studio_file_commands();

}  // namespace velmora
