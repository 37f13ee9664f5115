#pragma once
#include <string>

namespace velmora::platform {

// The operating system's own text for an errno value, as the user sees it.
std::string os_error_text(int error_number);

// os_error_text(errno), read at the moment of the call.
std::string last_os_error();

}  // namespace velmora::platform
