#pragma once
// The GTK 3 + WebKitGTK desktop shell.

#include "lib/desktop.h"

namespace velmora::platform {

DesktopShell gtk_desktop_shell();

}  // namespace velmora::platform
