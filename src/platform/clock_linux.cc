#include <time.h>

#include "platform/clock_system.h"

namespace velmora::platform::clock_system {

std::chrono::nanoseconds since_boot() {
  timespec now{};
  // CLOCK_BOOTTIME cannot fail on the kernels this runs on; the monotonic
  // clock would at worst lose the sleep again.
  if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace velmora::platform::clock_system
