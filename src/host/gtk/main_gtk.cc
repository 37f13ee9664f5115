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
DesktopHost test_host(DesktopHost shell, int& argc, char**& argv);
}  // namespace velmora::e2e
#endif

#ifdef VELMORA_BENCH
namespace velmora::bench {
// The benchmark variant's timed calls and streamed answer (bench/host/).
DesktopHost timed_host(DesktopHost shell);
}  // namespace velmora::bench
#endif

int main(int argc, char** argv) {
#ifdef VELMORA_BENCH
  const auto shell = velmora::bench::timed_host(velmora::platform::gtk_desktop_host());
  return velmora::run(shell, velmora::embedded_assets(), argc, argv);
#elif defined(VELMORA_E2E)
  const auto shell = velmora::e2e::test_host(velmora::platform::gtk_desktop_host(), argc, argv);
  return velmora::run(shell, velmora::embedded_assets(), argc, argv);
#else
  return velmora::run(velmora::platform::gtk_desktop_host(), velmora::embedded_assets(), argc, argv);
#endif
}
