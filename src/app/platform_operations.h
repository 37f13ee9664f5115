#pragma once
// The platform operations the page uses, behind the access list. Every other
// granted operation answers "Command <operation> not found".

#include "shell/app.h"
#include "shell/dispatch.h"

namespace velmora {

// Runs a platform operation that passed the access list; answers exactly once
// through call.respond (possibly later, for the folder dialog). Main thread
// only: the window operations touch the window and the answer goes out there.
// The opener's operations run as pool jobs, which post their answer back.
void run_platform_operation(CommandCall& call, App& app);

}  // namespace velmora
