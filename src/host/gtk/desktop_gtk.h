#pragma once
// The GTK 3 + WebKitGTK desktop host.

#include "app/desktop.h"

namespace velmora::host {

DesktopHost gtk_desktop_host();

}  // namespace velmora::host
