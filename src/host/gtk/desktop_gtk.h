#pragma once
// The GTK 3 + WebKitGTK desktop shell.

#include "lib/desktop.h"

namespace velmora::platform {

DesktopShell gtk_desktop_shell();

// Benchmarks: the monotonic time of each bridge message is appended to the
// file named by VELMORA_HOST_TIMINGS, and a message whose text holds
// "stream":N is followed by N "assistant" text events from another thread.
void record_bridge_timings_from_environment();

}  // namespace velmora::platform
