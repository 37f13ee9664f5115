/*
 * Connects the snapshot commands to the modules that list and delete, take, and restore snapshots.
 * Most bodies pass their arguments through and return the answer as it is; save_and_snapshot and
 * jump_to_snapshot also raise the calling window.
 */
#include "studio/snapshot_commands.h"

#include "shell/appearance.h"
#include "shell/dispatch.h"
#include "studio/snapshot_listing.h"
#include "studio/snapshot_restore.h"
#include "studio/snapshot_taking.h"

namespace velmora {

void register_snapshot_commands() {
  bind_command({"list_snapshots", Mode::Pool}, [](const Call&) -> Result<json> { return list_snapshots(); });
  bind_command({"snapshot_projects", Mode::Pool}, [](const Call&) -> Result<json> { return snapshot_projects(); });
  bind_command({"snapshot_now", Mode::Pool, {arg::text("reason")}},
               [](const Call& call) { return snapshot_now(call.args.text("reason")); });
  bind_command({"save_and_snapshot", Mode::Pool, {arg::text("reason")}}, [](const Call& call) -> Result<json> {
    auto entry = save_and_snapshot(call.args.text("reason"));
    // Runs only after success; on failure the window is left alone and the error is returned
    // unchanged.
    if (entry) bring_to_front(call.window);
    return entry;
  });
  bind_command({"restore_snapshot", Mode::Pool, {arg::text("file")}}, [](const Call& call) -> Result<json> {
    auto restored = restore_snapshot(call.args.text("file"));
    // Error text and value are each carried into a Result<json>, the type this body has to answer.
    if (!restored) return fail(restored.error());
    return json(*restored);
  });
  bind_command({"jump_to_snapshot", Mode::Pool, {arg::text("file")}}, [](const Call& call) -> Result<json> {
    auto restored = jump_to_snapshot(call.args.text("file"));
    if (!restored) return fail(restored.error());
    // Comes after the jump has succeeded, so a failed one returns above without touching the
    // window.
    bring_to_front(call.window);
    return json(*restored);
  });
  bind_command({"delete_snapshot", Mode::Pool, {arg::text("file")}},
               [](const Call& call) { return delete_snapshot(call.args.text("file")); });
  // Takes the name of a project's folder, as snapshot_projects lists it, not a snapshot file.
  bind_command({"delete_project_snapshots", Mode::Pool, {arg::text("name")}},
               [](const Call& call) { return delete_project_snapshots(call.args.text("name")); });
}

}  // namespace velmora
