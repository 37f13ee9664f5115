#include "studio/removal.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "account/sign_in.h"
#include "engine/startup.h"
#include "platform/folder_tree.h"
#include "platform/opener.h"
#include "shell/paths.h"
#include "shell/settings.h"
#include "studio/names.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Every folder below is derived from the home folder or XDG variables; a
// relative one would be taken from wherever the program happens to run.
bool removable(const std::optional<fs::path>& folder) { return folder && folder->is_absolute(); }

void remove_local_data() {
  // Without an absolute HOME even an absolute XDG folder may belong to
  // someone else's setup: nothing is removed.
  if (!absolute_home()) return;
  if (const fs::path script = live_script_dir(); removable(script)) platform::remove_tree(script);
  if (const fs::path data = user_dir(); removable(data)) platform::empty_folder(data, "snapshots");
  std::vector<fs::path> removed;
  for (const std::optional<fs::path>& folder :
       {shell_app_data_dir(), std::optional<fs::path>(app_data_dir()), app_cache_dir(), app_state_dir()}) {
    if (!removable(folder)) continue;
    bool seen = false;
    for (const fs::path& earlier : removed) seen = seen || same_path(earlier, *folder);
    if (seen) continue;
    platform::remove_tree(*folder);
    removed.push_back(*folder);
  }
}

}  // namespace

void remove_local_copy(Assistant& assistant) {
  (void)sign_out(assistant);
  // sign_out leaves the assistant running when the keyring entry cannot even
  // be addressed; its token must not outlive the removal.
  stop_child(assistant);
  // The helper writes its log into the folders about to go.
  stop_menu();
  remove_local_data();

  const fs::path installation = installation_dir();
  std::error_code ec;
  if (installation.is_absolute() && fs::is_directory(installation, ec)) {
    (void)platform::reveal_in_file_manager(settings().open_program, installation);
  }
}

Result<nlohmann::json> remove_from_computer(App& app, Assistant& assistant) {
  remove_local_copy(assistant);
  app.exit(0);
  return nlohmann::json(nullptr);
}

}  // namespace velmora
