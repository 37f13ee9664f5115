#pragma once
// What the session's clock (clock.cc) takes from each system: its reading of
// the time since boot that goes on while the machine sleeps, written in the
// file of the system's end (clock_linux.cc on CLOCK_BOOTTIME; a macOS port
// writes clock_mac.cc on mach_continuous_time). clock.cc adds the sleep that
// tests pass. Any thread.

#include <chrono>

namespace velmora::platform::clock_system {

// Time since the machine started, the time it slept included. Cannot fail.
std::chrono::nanoseconds since_boot();

}  // namespace velmora::platform::clock_system
