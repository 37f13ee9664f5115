#pragma once
// The operating system's error texts, shared by every layer. Any thread:
// strerror_r, and errno is the calling thread's own.
#include <string>

namespace velmora {

// The operating system's own text for an errno value, as the user sees it.
std::string os_error_text(int error_number);

// os_error_text(errno), read at the moment of the call.
std::string last_os_error();

}  // namespace velmora
