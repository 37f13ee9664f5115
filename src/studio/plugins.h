#pragma once
// The plugin catalogue: what Live can load on this computer, read from Live
// by the engine's plugin reader into "plugins.json" of the user data folder.

#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace velmora {

using json = nlohmann::json;

// user_dir() / "plugins.json"; looks at nothing.
std::filesystem::path plugin_catalogue_path();

// Runs the plugin reader (ABLETON_PORT: the configured Live port; "--out"
// and the catalogue file as its last two arguments) and answers the file's
// value, whatever it is. Fails with "Your plugins are already being read."
// while a read is under way, "Could not read your plugins: <OS text>" when
// it cannot start, the reader's last standard-output line (else "Live did
// not answer: is it open, with Velmora selected as a Control Surface?") when
// it fails, and "The plugin list could not be read back.". Creates no
// folder. Blocks until the reader ends: pool threads only.
Result<json> scan_plugins();

}  // namespace velmora
