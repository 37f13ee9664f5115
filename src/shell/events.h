#pragma once
// Events pushed to the page. Emitting never waits for the main thread: the
// event is queued on the main loop and handed to the host's sink there.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora {

using EventSink = std::function<void(const std::string& event, const nlohmann::json& payload)>;

// The host (window or driver) installs its sink once, before any event.
void set_event_sink(EventSink sink);

// Safe from any thread; events reach the sink in the order they were emitted
// by any one thread.
void emit_event(const std::string& event, nlohmann::json payload);

}  // namespace velmora
