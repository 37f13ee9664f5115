#pragma once
// The clock that the session's expiries are kept on. Unlike the steady clock
// it goes on while the machine sleeps, so a token whose hour ran out with the
// lid shut counts as expired when the lid opens. Any thread.

#include <chrono>

namespace velmora::platform {

// Time since the machine started, the time it slept included.
std::chrono::nanoseconds time_since_boot();

// For tests: a sleep of that length, added to every later reading.
void pass_sleep_for_tests(std::chrono::seconds slept);

}  // namespace velmora::platform
