// The session's clock on every system: the system's reading
// (clock_system.h) and the sleep that tests pass on top of it.

#include "platform/clock.h"

#include <atomic>

#include "platform/clock_system.h"

namespace velmora::platform {

namespace {

std::atomic<long long> SLEPT_SECONDS{0};

}  // namespace

std::chrono::nanoseconds time_since_boot() {
  return clock_system::since_boot() + std::chrono::seconds(SLEPT_SECONDS.load());
}

void pass_sleep_for_tests(std::chrono::seconds slept) { SLEPT_SECONDS += slept.count(); }

}  // namespace velmora::platform
