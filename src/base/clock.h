#pragma once
// The wall clock in whole Unix seconds, as stored files and names carry it.
// Any thread.

#include <chrono>
#include <cstdint>

namespace velmora {

// Seconds since 1970 by the system clock; 0 for a clock set before then.
inline std::uint64_t now_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace velmora
