#pragma once
// A call handed to its handler so that it is answered, and answered once:
// the window's bridge and the driver hand every call on through here.
// Main thread (the caller's); the call's responder may run on any thread.

#include <functional>

#include "shell/dispatch.h"

namespace velmora {

// Runs `handle` on the call. A fault it throws never leaves: it becomes the
// call's answer ("The request could not be handled: …") unless the call was
// answered already. Answers what `handle` answered (whether it took the
// call), true when it threw.
bool handle_answered_once(CommandCall& call, const std::function<bool(CommandCall&)>& handle);

}  // namespace velmora
