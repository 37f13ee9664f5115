#pragma once
// The desktop host as the start-up code sees it: a builder that run() fills
// in a fixed order, and the host that builds and runs the application from
// it. The window host provides it; the core never names the toolkit.
//
// All on the main thread: run() calls build and then run once each, and the
// host calls every handler of the builder from its run loop, and the run-event
// handler's exit event after the loop has ended.

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "context/access_list.h"
#include "context/app_context.h"
#include "engine/assistant.h"
#include "platform/window.h"
#include "shell/app.h"
#include "shell/dispatch.h"

namespace velmora {

enum class RunEvent { Ready, ExitRequested, Exit, Reopen, WindowEvent, Other };

using SecondLaunchHandler =
    std::function<void(App&, const std::vector<std::string>& arguments, const std::string& working_folder)>;
using WindowEventHandler = std::function<void(WindowRef, const platform::WindowEvent&)>;
using SetupStep = std::function<Status(App&)>;
// Every call from a page, with where it came from; answers through call.respond.
using PageCallHandler = std::function<void(CommandCall&, const CallSite&)>;
using RunEventHandler = std::function<void(App&, RunEvent)>;

struct AppBuilder {
  SecondLaunchHandler single_instance;
  WindowEventHandler window_events;
  SetupStep setup;
  PageCallHandler commands;
};

struct DesktopHost {
  // Builds the application from the builder and the context; the failure's
  // description when it cannot.
  std::function<Status(AppBuilder, const AppContext&, const std::vector<std::string>& arguments)> build;
  // Runs the run loop to its end, handing every run event to the handler
  // (the exit event last); answers the exit status.
  std::function<int(RunEventHandler)> run;
};

}  // namespace velmora
