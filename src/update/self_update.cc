// The self-update's check and install, and the watch that checks in the
// background.

#include "update/self_update.h"

#include <atomic>
#include <thread>

#include "context/app_context.h"
#include "shell/events.h"
#include "shell/main_loop.h"

namespace velmora {

using json = nlohmann::json;

namespace {

constexpr std::chrono::seconds kWatchPause{21600};

Result<UpdateService> current_service() { return update_service(app_context().version); }

// Set while an install runs; left set after a successful one, so that no
// second install starts before the restart replaces the process.
std::atomic<bool> INSTALLING{false};

}  // namespace

Result<json> check_update(App&) {
  auto service = current_service();
  if (!service) return fail(service.error());
  auto check = check_for_update(*service);
  if (!check) return fail(check.error());
  if (check->outcome == UpdateCheck::Outcome::available) return json(check->release.version);
  return json(nullptr);
}

Result<json> install_update(App& app) {
  if (INSTALLING.exchange(true)) return fail(kInstallRunning);
  auto service = current_service();
  auto installed = [&]() -> Status {
    if (!service) return fail(service.error());
    // A version reported earlier is never reused.
    auto check = check_for_update(*service);
    if (!check) return fail(check.error());
    if (check->outcome == UpdateCheck::Outcome::no_manifest) return fail(kNoValidManifest);
    if (check->outcome == UpdateCheck::Outcome::none) return fail("No update is available.");
    return install_release(*service, check->release);
  }();
  if (!installed) {
    INSTALLING = false;
    return fail(installed.error());
  }
  // Queued before this answer, so the process is replaced before it goes out.
  post_to_main([&app, program = restart_program(*service)] { app.restart_into(program); });
  return json(nullptr);
}

void watch_updates_with(const UpdateWatchDeps& deps) {
  do {
    auto service = deps.service();
    if (service) {
      auto check = deps.check(*service);
      if (!check) {
        deps.emit("update-error", nullptr);
      } else if (check->outcome == UpdateCheck::Outcome::available) {
        deps.emit("update-available", check->release.version);
      } else {
        deps.emit("update-none", nullptr);
      }
    }
  } while (deps.pause(kWatchPause));
}

void watch_updates(App&) {
  UpdateWatchDeps deps;
  deps.service = current_service;
  deps.check = [](const UpdateService& service) {
    // Leftovers of a killed install go before each check, the first at start-up.
    sweep_update_leftovers(service);
    return check_for_update(service);
  };
  deps.emit = emit_event;
  deps.pause = [](std::chrono::seconds pause) {
    std::this_thread::sleep_for(pause);
    return true;
  };
  while (true) watch_updates_with(deps);
}

void start_watching_updates(App& app) {
  start_detached([&app] { watch_updates(app); });
}

}  // namespace velmora
