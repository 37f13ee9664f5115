#pragma once
// The engine status the page shows: one JSON object, patched by the start-up
// steps and pushed to the page as "engine-status" on every change.

#include <nlohmann/json.hpp>

namespace velmora {

using json = nlohmann::json;

// Merges the patch into ENGINE_STATUS, logs the patch under "engine" and
// emits "engine-status" with the whole status, all under the status lock.
// Never fails; callable from any thread.
void set_engine_status(const json& patch);

// A copy of the current engine status ({"setup": "none", "live_script":
// null} before the first patch). Answers at once.
json engine_status();

}  // namespace velmora
