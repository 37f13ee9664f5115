#pragma once
// Start-up and exit hooks of the engine subsystem, called by setup_app and
// on_app_exit.

#include "shell/app.h"

namespace velmora {

// Decides the engine root on the main thread; when that succeeds, starts the
// detached engine start-up thread.
void start_engine(App& app);

// The Quick Add helper: starts it unless the system cannot run it (see
// Settings::quick_add_helper), it is switched off ("enabled" is JSON false
// in "enhance_state.json"), already running, or its engine or Python is
// missing. Never reports a failure.
void start_menu();

// Stops the Quick Add helper, if this program started one.
void stop_menu();

// The exit event's stop: also keeps any later start from running a helper.
void stop_menu_at_exit();

}  // namespace velmora
