#include "platform/clock_system.h"

namespace velmora::platform::clock_system {

// A system with no clock that counts sleep: the steady clock stands in.
std::chrono::nanoseconds since_boot() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace velmora::platform::clock_system
