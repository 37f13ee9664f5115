#pragma once
// Events pushed to the page. Emitting never waits for the main thread: the
// event is queued on the main loop and handed to the host's sink there.

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora {

using EventSink = std::function<void(const std::string& event, const nlohmann::json& payload)>;

// The host (window or driver) installs its sink once, before any event. The
// sink is called on the main thread, once per event, in order. burst_end,
// when given, is called on the main thread after the last event of a burst:
// after the events of one main-loop wake-up, and after each event emitted on
// the main thread itself; a sink may hold its events until then (one write,
// one script), as long as anything else it sends goes out after them.
void set_event_sink(EventSink sink, std::function<void()> burst_end = nullptr);

// Safe from any thread; events reach the sink in the order they were emitted
// by any one thread.
void emit_event(const std::string& event, nlohmann::json payload);

// As emit_event for each payload in order, queued as one piece of work.
void emit_events(const std::string& event, std::vector<nlohmann::json> payloads);

}  // namespace velmora
