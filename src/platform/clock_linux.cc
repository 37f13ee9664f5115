#include <time.h>

#include <atomic>

#include "platform/clock.h"

namespace velmora::platform {

namespace {

std::atomic<long long> SLEPT_SECONDS{0};

}  // namespace

std::chrono::nanoseconds time_since_boot() {
  timespec now{};
  // CLOCK_BOOTTIME cannot fail on the kernels this runs on; the monotonic
  // clock would at worst lose the sleep again.
  if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) +
         std::chrono::seconds(SLEPT_SECONDS.load());
}

void pass_sleep_for_tests(std::chrono::seconds slept) { SLEPT_SECONDS += slept.count(); }

}  // namespace velmora::platform
