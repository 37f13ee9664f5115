#include "base/os_error.h"

#include <cerrno>
#include <cstring>

namespace velmora {

namespace {

// strerror_r comes in two forms: POSIX's fills the buffer and answers 0 (or
// an error number), GNU's answers a text that may be a static one instead of
// the buffer. Overloading on the answer takes whichever the C library has.
[[maybe_unused]] std::string text_of(int answer, const char* buffer, int error_number) {
  if (answer != 0) return "Unknown error " + std::to_string(error_number);
  return buffer;
}

[[maybe_unused]] std::string text_of(const char* answer, const char*, int) { return answer; }

}  // namespace

std::string os_error_text(int error_number) {
  char buffer[256] = {};
  return text_of(strerror_r(error_number, buffer, sizeof buffer), buffer, error_number);
}

std::string last_os_error() { return os_error_text(errno); }

}  // namespace velmora
