// The snapshot commands of the command table.

#include "studio/snapshot_commands.h"

#include "platform/window.h"
#include "shell/dispatch.h"
#include "shell/main_loop.h"
#include "studio/snapshot_listing.h"
#include "studio/snapshot_restore.h"
#include "studio/snapshot_taking.h"

namespace velmora {

namespace {

// Window calls belong on the main thread; a failure there is ignored, and
// without a window (the driver) there is nothing to bring forward.
void bring_to_front(WindowRef window) {
  if (window == nullptr) return;
  post_to_main([window] {
    platform::WindowLayer& layer = platform::window_layer();
    if (layer.unminimize) (void)layer.unminimize(window);
    if (layer.show) (void)layer.show(window);
    if (layer.focus) (void)layer.focus(window);
  });
}

}  // namespace

void register_snapshot_commands() {
  bind_command({"list_snapshots", Mode::Pool}, [](const Call&) -> Result<json> { return list_snapshots(); });
  bind_command({"snapshot_projects", Mode::Pool}, [](const Call&) -> Result<json> { return snapshot_projects(); });
  bind_command({"snapshot_now", Mode::Pool, {arg::text("reason")}},
               [](const Call& call) { return snapshot_now(call.args.text("reason")); });
  bind_command({"save_and_snapshot", Mode::Pool, {arg::text("reason")}}, [](const Call& call) -> Result<json> {
    auto entry = save_and_snapshot(call.args.text("reason"));
    if (entry) bring_to_front(call.window);
    return entry;
  });
  bind_command({"restore_snapshot", Mode::Pool, {arg::text("file")}}, [](const Call& call) -> Result<json> {
    auto restored = restore_snapshot(call.args.text("file"));
    if (!restored) return fail(restored.error());
    return json(*restored);
  });
  bind_command({"jump_to_snapshot", Mode::Pool, {arg::text("file")}}, [](const Call& call) -> Result<json> {
    auto restored = jump_to_snapshot(call.args.text("file"));
    if (!restored) return fail(restored.error());
    bring_to_front(call.window);
    return json(*restored);
  });
  bind_command({"delete_snapshot", Mode::Pool, {arg::text("file")}},
               [](const Call& call) { return delete_snapshot(call.args.text("file")); });
  bind_command({"delete_project_snapshots", Mode::Pool, {arg::text("name")}},
               [](const Call& call) { return delete_project_snapshots(call.args.text("name")); });
}

}  // namespace velmora
