#include "update/update_commands.h"

#include <thread>

#include "context/app_context.h"
#include "shell/dispatch.h"
#include "shell/events.h"
#include "shell/main_loop.h"

namespace velmora {

namespace {

constexpr std::chrono::seconds kWatchPause{21600};

Result<UpdateService> current_service() { return update_service(app_context().version); }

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
  auto service = current_service();
  if (!service) return fail(service.error());
  // A version reported earlier is never reused.
  auto check = check_for_update(*service);
  if (!check) return fail(check.error());
  if (check->outcome == UpdateCheck::Outcome::no_manifest) return fail(kNoValidManifest);
  if (check->outcome == UpdateCheck::Outcome::none) return fail("No update is available.");
  if (Status installed = install_release(*service, check->release); !installed) return fail(installed.error());
  // Queued before this answer, so the process is replaced before it goes out.
  post_to_main([&app, program = restart_program(*service)] { app.restart_into(program); });
  return json(nullptr);
}

void register_update_commands() {
  bind_command("check_update", [](const Call& call) { return check_update(call.app); });
  bind_command("install_update", [](const Call& call) { return install_update(call.app); });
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
  deps.check = check_for_update;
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
