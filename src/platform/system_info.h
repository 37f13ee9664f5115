#pragma once
// What the program asks the system about itself and the machine it runs
// on. Never fails; any thread.

#include <cstdint>
#include <string>

namespace velmora::platform {

// This process's id.
std::int64_t process_id();

// The machine's hardware name as the kernel gives it ("x86_64",
// "aarch64"); empty when it does not say. Bytes as given, not checked to
// be UTF-8.
std::string machine_name();

// The system's own name of its release (on Linux os-release's PRETTY_NAME,
// "Debian GNU/Linux 12 (bookworm)"); empty when it does not say. Bytes as
// given, not checked to be UTF-8.
std::string system_release();

}  // namespace velmora::platform
