/*
 * Reads and writes the studio's JSON settings in the user data folder. Loading turns a missing or
 * unparsable file into null, or into true for the enhance switch. Saving answers the written path
 * or the error text, and changing the switch also starts or stops the helper.
 */
#include "studio/studio_files.h"

#include <filesystem>

#include "base/text.h"
#include "engine/kit.h"
#include "engine/startup.h"
#include "shell/json_files.h"
#include "shell/paths.h"
#include "studio/plugins.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

json stored_or_null(const fs::path& file) {
  if (auto value = read_json(file)) return *value;
  return nullptr;
}

// The error_code overload does not throw; a path that cannot be checked counts as absent.
bool exists_on_disk(const fs::path& file) {
  std::error_code ec;
  return fs::exists(file, ec);
}

Result<json> written(const Result<std::string>& outcome) {
  if (!outcome) return fail(outcome.error());
  return json(*outcome);
}

}  // namespace

json load_studio() {
  const fs::path folder = user_dir();
  // Stays true unless the file holds an object with a boolean "enabled"; {"enabled": 0} still
  // gives true.
  bool enhance = true;
  if (auto state = read_json(folder / "enhance_state.json"); state && state->is_object()) {
    if (auto enabled = state->find("enabled"); enabled != state->end() && enabled->is_boolean()) {
      enhance = enabled->get<bool>();
    }
  }
  json catalogue = nullptr;
  if (const fs::path user = plugin_catalogue_path(); exists_on_disk(user)) {
    catalogue = stored_or_null(user);
  } else if (const fs::path engine = kit::plugin_catalogue(kit_dir()); exists_on_disk(engine)) {
    catalogue = stored_or_null(engine);
  }
  return {{"catalogue", std::move(catalogue)},
          {"devices", stored_or_null(folder / "devices.json")},
          {"enhance", enhance},
          {"profile", stored_or_null(folder / "profile.json")},
          {"userDir", path_text(folder)}};
}

Result<json> save_profile(const json& profile) { return written(write_json(user_dir() / "profile.json", profile)); }

Result<json> save_devices(const json& devices) { return written(write_json(user_dir() / "devices.json", devices)); }

Result<json> set_enhance(bool enabled) {
  auto outcome = write_json(user_dir() / "enhance_state.json", json{{"enabled", enabled}});
  // Leaving before the helper is touched keeps it in step with the switch still stored on disk.
  if (!outcome) return fail(outcome.error());
  if (enabled) {
    start_menu();
  } else {
    stop_menu();
  }
  return json(*outcome);
}

}  // namespace velmora
