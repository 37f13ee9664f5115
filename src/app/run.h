#pragma once
// Start-up and lifecycle steps shared by the application and the headless
// driver, so both run the core exactly alike.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/desktop.h"
#include "context/access_list.h"
#include "context/app_context.h"
#include "shell/app.h"
#include "shell/dispatch.h"
#include "shell/settings.h"

namespace velmora {

// Once, first thing: installs the settings, ignores SIGPIPE for the life of
// the process (before any child exists), hands the assistant the account's
// access token, switches the commands on and starts compiling the log's
// redaction on a thread of its own.
void start_core(Settings settings);

// Builds and runs the application on the desktop host; returns the exit
// status when the run loop ends (a requested restart replaces the process
// instead). On this platform a scheme link arrives as a launch argument, so
// the arguments are taken in.
int run(const DesktopHost& shell, const AssetTable& assets, int argc, char** argv);

// The context built on a thread of its own with an 8 MiB stack; a fault
// inside ends the program with status 101 after one line on stderr.
AppContext build_context_on_thread(const AssetTable& assets);

// The setup step on the main thread: the start-up hooks of each subsystem.
void setup_app(App& app);

// The run loop's events: only the exit event stops the Quick Add helper.
void on_app_exit(App& app, RunEvent event = RunEvent::Exit);

// One open event of the deep-link layer: each URL goes to the page.
void forward_deep_link(const std::vector<std::string>& urls);

// A second launch of the program: its "velmora-studio:" links form one open
// event; without any, the window is brought back.
void on_second_launch(App& app, const std::vector<std::string>& arguments = {}, const std::string& working_folder = {});

// Unminimises, shows and focuses the window "main"; its arguments are ignored.
void focus_main_window(App& app, const std::vector<std::string>& arguments, const std::string& working_folder);

// A platform operation ("plugin:<group>|<operation>") from the window "main"
// of the own origin (the driver's calls), checked against the access list.
// Always answers; answers false only for a name that is not an operation.
bool handle_platform_call(CommandCall& call);

// Every call of a page: the access list first, then the operation or the
// command dispatcher. Answers every call exactly once.
void handle_page_call(CommandCall& call, const CallSite& site);

}  // namespace velmora
