#include "base/os_error.h"

#include <cerrno>
#include <cstring>

namespace velmora {

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(text);
}

std::string last_os_error() { return os_error_text(errno); }

}  // namespace velmora
