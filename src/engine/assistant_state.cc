#include "engine/assistant.h"

namespace velmora {

Assistant& the_assistant() {
  static auto* instance = new Assistant();
  return *instance;
}

// Placeholder until the assistant process is built: there is never a child.
void stop_child(Assistant&) {}

}  // namespace velmora
