#include <unistd.h>

#include <algorithm>

#include "base/os_error.h"
#include "platform/random.h"

namespace velmora::platform {

Result<std::string> random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  // getentropy gives at most 256 bytes a call.
  for (std::size_t at = 0; at < count; at += 256) {
    if (::getentropy(bytes.data() + at, std::min<std::size_t>(256, count - at)) != 0) return fail(last_os_error());
  }
  return bytes;
}

}  // namespace velmora::platform
