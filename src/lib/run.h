#pragma once
// Start-up and lifecycle steps shared by the application and the headless
// driver, so both run the core exactly alike.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/dispatch.h"
#include "shell/settings.h"

namespace velmora {

// Once, first thing: installs the settings, ignores SIGPIPE for the life of
// the process (before any child exists) and switches the commands on.
void start_core(Settings settings);

// The setup step on the main thread: the start-up hooks of each subsystem.
void setup_app(App& app);

// The run loop's exit event.
void on_app_exit(App& app);

// One open event of the deep-link layer: each URL goes to the page.
void forward_deep_link(const std::vector<std::string>& urls);

// A second launch of the program (its arguments are ignored).
void on_second_launch(App& app);

// A platform operation ("plugin:<group>|<operation>") from the page, checked
// against the access list. Answers false when nothing handles the name.
bool handle_platform_call(CommandCall& call);

}  // namespace velmora
