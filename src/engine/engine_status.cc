// The engine status: one JSON object in memory, merged patch by patch.

#include <mutex>

#include "diag/log.h"
#include "engine/engine_status.h"
#include "engine/kit.h"
#include "engine/uv.h"
#include "shell/events.h"
#include "shell/json_files.h"

namespace velmora {

namespace {

struct EngineStatusSlot {
  std::mutex lock;
  std::optional<json> status;
};

// Never destroyed: the start-up thread may still write while the process ends.
EngineStatusSlot& ENGINE_STATUS = *new EngineStatusSlot();

json default_status() { return json{{"setup", "none"}, {"live_script", nullptr}}; }

}  // namespace

void set_engine_status(const json& patch) {
  std::lock_guard hold(ENGINE_STATUS.lock);
  json current = ENGINE_STATUS.status ? std::move(*ENGINE_STATUS.status) : default_status();
  if (current.is_object() && patch.is_object()) {
    for (const auto& [key, value] : patch.items()) current[key] = value;
  }
  // Neither the log nor the event may keep the status from changing.
  try {
    diag::log("engine", compact_json(patch));
  } catch (...) {
  }
  try {
    emit_event("engine-status", current);
  } catch (...) {
  }
  ENGINE_STATUS.status = std::move(current);
}

json engine_status() {
  std::lock_guard hold(ENGINE_STATUS.lock);
  return ENGINE_STATUS.status ? *ENGINE_STATUS.status : default_status();
}

}  // namespace velmora
