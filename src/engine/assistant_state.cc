#include "engine/assistant.h"

namespace velmora {

Assistant& the_assistant() {
  static auto* instance = new Assistant();
  return *instance;
}

}  // namespace velmora
