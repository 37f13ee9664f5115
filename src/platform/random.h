#pragma once
// Unpredictable bytes from the operating system, for secrets of this process.

#include <cstddef>
#include <string>

#include "base/result.h"

namespace velmora::platform {

// `count` bytes from the system's random source; the OS text when it gives
// none (then nothing may stand in for them). Any thread.
Result<std::string> random_bytes(std::size_t count);

}  // namespace velmora::platform
