#include <atomic>
#include <chrono>

#include "platform/clock.h"

namespace velmora::platform {

namespace {

std::atomic<long long> SLEPT_SECONDS{0};

}  // namespace

// A system with no clock that counts sleep: the steady clock stands in.
std::chrono::nanoseconds time_since_boot() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()) +
         std::chrono::seconds(SLEPT_SECONDS.load());
}

void pass_sleep_for_tests(std::chrono::seconds slept) { SLEPT_SECONDS += slept.count(); }

}  // namespace velmora::platform
