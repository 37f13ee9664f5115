/*
 * Answers the process id through getpid and the hardware name through uname, empty when uname
 * fails.
 */
#include "platform/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

namespace velmora::platform {

std::int64_t process_id() { return static_cast<std::int64_t>(::getpid()); }

std::string machine_name() {
  struct utsname names {};
  if (::uname(&names) != 0) return "";
  return names.machine;
}

}  // namespace velmora::platform
