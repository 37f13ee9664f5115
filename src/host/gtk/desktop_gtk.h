#pragma once
// The GTK 3 + WebKitGTK desktop shell.

#include "app/desktop.h"

namespace velmora::platform {

DesktopHost gtk_desktop_host();

}  // namespace velmora::platform
