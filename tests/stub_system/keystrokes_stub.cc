/*
 * Refuses both key presses, so no keystroke is sent.
 */
#include "platform/keystrokes.h"
#include "stub.h"

namespace velmora::platform {

Status press_live_save_here() { return stub::refused(); }
Status press_live_new_set_here() { return stub::refused(); }

}  // namespace velmora::platform
