// velmora-studio: the desktop application.

#include "context/assets.h"
#include "lib/run.h"
#include "platform/desktop_gtk.h"

namespace velmora {
const AssetTable& embedded_assets();  // generated from the page's files
}  // namespace velmora

int main(int argc, char** argv) {
#ifdef VELMORA_HOST_TIMINGS
  velmora::platform::record_bridge_timings_from_environment();
#endif
  return velmora::run(velmora::platform::gtk_desktop_shell(), velmora::embedded_assets(), argc, argv);
}
