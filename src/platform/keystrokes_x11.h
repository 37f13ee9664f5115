#pragma once
// The keystrokes of Linux against a named X display, for their tests: Live
// runs under Wine as an X11 window (directly or through XWayland), found by
// its title; the keys are pressed through XTest, so Live cannot tell them
// from the keyboard's. Each call opens its own connection: no state, any
// thread but the main one; blocks for the delays that let Live react.

#include <string>

#include "base/result.h"

namespace velmora::platform {

// press_live_save_here on `display` (":N"; empty: the session has none).
Status press_live_save_on(const std::string& display);

// press_live_new_set_here on `display`.
Status press_live_new_set_on(const std::string& display);

}  // namespace velmora::platform
