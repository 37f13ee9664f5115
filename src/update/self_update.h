#pragma once
// The running program's self-update: the check and the install the page
// asks for, and the background watch. check_update and install_update block
// (pool threads); watch_updates runs on a thread of its own.

#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/app.h"
#include "update/update.h"

namespace velmora {

// The newer version's text, or null (no update, or no valid manifest); the
// service's text for any other failure.
Result<nlohmann::json> check_update(App& app);

// Checks again and installs, one install at a time: while one runs, fails at
// once with "An update is already being installed.". Fails with "No update
// is available.", the service's texts, and changes nothing then. On success it hands the restart
// to the main thread, so its own answer is never seen.
Result<nlohmann::json> install_update(App& app);

struct UpdateWatchDeps {
  std::function<Result<UpdateService>()> service;
  std::function<Result<UpdateCheck>(const UpdateService&)> check;
  std::function<void(const std::string& event, nlohmann::json payload)> emit;
  // Waits; false ends the watch (only tests do).
  std::function<bool(std::chrono::seconds)> pause;
};

// A check at once, then one 21600 s after the end of each: "update-available"
// with the version, "update-none" for no update or no valid manifest,
// "update-error" for any other failure, nothing when there is no service.
// Never downloads.
void watch_updates_with(const UpdateWatchDeps& deps);

// The same with the real service, events and clock, each check preceded by
// the sweep of a killed install's leftovers; never returns. Runs on
// a thread of its own (not a pool worker).
[[noreturn]] void watch_updates(App& app);

// Starts watch_updates on a detached thread of its own.
void start_watching_updates(App& app);

}  // namespace velmora
