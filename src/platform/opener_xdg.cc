// The opener of the free desktops: xdg-open.

#include "platform/opener_system.h"

namespace velmora::platform::opener_system {

// The compiled-in default names the macOS program (on Debian /usr/bin/open
// may be openvt); the desktop's own opener stands in for it. A replacement
// (the driver's --open) is used as it is.
std::string opener_program(const std::string& configured) {
  if (configured.empty() || configured == "/usr/bin/open") return "xdg-open";
  return configured;
}

}  // namespace velmora::platform::opener_system
