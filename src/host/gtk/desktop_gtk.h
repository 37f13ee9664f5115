#pragma once
// The GTK 3 + WebKitGTK desktop host. Its build and run call GTK: the main
// thread only, as desktop.h says.

#include "app/desktop.h"

namespace velmora::host {

DesktopHost gtk_desktop_host();

}  // namespace velmora::host
