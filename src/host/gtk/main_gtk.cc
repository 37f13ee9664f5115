// velmora-studio: the desktop application.

#include "app/run.h"
#include "context/assets.h"
#include "host/gtk/desktop_gtk.h"

namespace velmora {
const AssetTable& embedded_assets();  // generated from the page's files
}  // namespace velmora

#ifdef VELMORA_E2E
namespace velmora::e2e {
// The test-only variant's settings flags and page script (tests/e2e/).
DesktopHost test_host(DesktopHost desktop, int& argc, char**& argv);
}  // namespace velmora::e2e
#endif

#ifdef VELMORA_BENCH
namespace velmora::bench {
// The benchmark variant's timed calls and streamed answer (bench/host/).
DesktopHost timed_host(DesktopHost desktop);
}  // namespace velmora::bench
#endif

int main(int argc, char** argv) {
#ifdef VELMORA_BENCH
  const auto desktop = velmora::bench::timed_host(velmora::host::gtk_desktop_host());
  return velmora::run(desktop, velmora::embedded_assets(), argc, argv);
#elif defined(VELMORA_E2E)
  const auto desktop = velmora::e2e::test_host(velmora::host::gtk_desktop_host(), argc, argv);
  return velmora::run(desktop, velmora::embedded_assets(), argc, argv);
#else
  return velmora::run(velmora::host::gtk_desktop_host(), velmora::embedded_assets(), argc, argv);
#endif
}
