// Save and new set pressed in Live by the platform's keystrokes, with the
// configured osascript.

#include "platform/keystrokes.h"
#include "live/live.h"
#include "shell/settings.h"

namespace velmora {

Status press_save_in_live() { return platform::press_live_save(settings().osascript); }

Status close_set_in_live() { return platform::press_live_new_set(settings().osascript); }

}  // namespace velmora
