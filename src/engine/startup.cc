// Placeholder hooks until the engine start-up is built.
#include "engine/startup.h"

namespace velmora {

void start_engine(App&) {}

void stop_menu() {}

}  // namespace velmora
