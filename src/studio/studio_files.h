#pragma once
// The studio settings files of the user data folder: the profile
// ("profile.json"), the Quick Add menu ("devices.json") and the Quick Add
// switch ("enhance_state.json"), stored exactly as the page gives them, and
// their start-up read with the plugin catalogue. Main thread.

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace velmora {

using json = nlohmann::json;

// {catalogue, devices, enhance, profile, userDir}. The catalogue is the
// user's "plugins.json" when it exists (null when it does not parse: no
// fallback), else the engine's own when that exists, else null. Never fails.
json load_studio();

// write_json of the value as it is; the path as text, or the OS text (the
// previous file then stays whole).
Result<json> save_profile(const json& profile);
Result<json> save_devices(const json& devices);

// Writes {"enabled": enabled}, then starts the Quick Add helper (unless one
// runs) or stops it. A failed write answers its OS text and leaves the
// helper alone.
Result<json> set_enhance(bool enabled);

}  // namespace velmora
