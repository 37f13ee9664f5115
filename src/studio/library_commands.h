#pragma once
// Binds the sample library and plugin catalogue commands.

namespace velmora {

void register_library_commands();

}  // namespace velmora
