/*
 * Connects the settings and removal commands to the functions that do the work. A settings handler
 * passes its argument straight through and answers the result, while removal has two steps: the
 * deletion as a waiting job, then the exit.
 */
#include "studio/studio_file_commands.h"

#include "engine/assistant.h"
#include "shell/dispatch.h"
#include "studio/removal.h"
#include "studio/studio_files.h"

namespace velmora {

void register_studio_file_commands() {
  bind_command({"load_studio", Mode::Main}, [](const Call&) -> Result<json> { return load_studio(); });
  bind_command({"save_profile", Mode::Main, {arg::value("profile")}},
               [](const Call& call) { return save_profile(call.args.value("profile")); });
  bind_command({"save_devices", Mode::Main, {arg::value("devices")}},
               [](const Call& call) { return save_devices(call.args.value("devices")); });
  bind_command({"set_enhance", Mode::Main, {arg::boolean("enabled")}},
               [](const Call& call) { return set_enhance(call.args.boolean("enabled")); });

  // Looked up once at registration; the removal handler keeps this reference for later calls.
  Assistant& assistant = the_assistant();  // never destroyed
  // The sign-out calls the keyring, which may not answer for seconds.
  bind_waiting_command(
      {"remove_from_computer", Mode::Main},
      [&assistant](const Call&) -> Result<json> {
        remove_local_copy(assistant);
        return json(nullptr);
      },
      [](const Call& call, Result<json> removed) -> Result<json> {
        // The outcome is not looked at before this, so the exit is requested either way.
        call.app.exit(0);
        return removed;
      });
}

}  // namespace velmora
