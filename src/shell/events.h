#pragma once
// Events pushed to the page. Emitting never waits for the main thread: the
// event is queued on the main loop and handed to the host's sink there.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora {

using EventSink = std::function<void(const std::string& event, const nlohmann::json& payload)>;
// An event whose payload is already JSON text: one valid value on one line.
using EventTextSink = std::function<void(const std::string& event, std::string_view json_text)>;

// The host (window or driver) installs its sink once, before any event. The
// sink is called on the main thread, once per event, in order. burst_end,
// when given, is called on the main thread after the last event of a burst:
// after the events of one main-loop wake-up, and after each event emitted on
// the main thread itself; a sink may hold its events until then (one write,
// one script), as long as anything else it sends goes out after them.
// each_text, when given, takes the events emitted as JSON text as they
// are; without it such a text is parsed and handed to the sink.
void set_event_sink(EventSink sink, std::function<void()> burst_end = nullptr, EventTextSink each_text = nullptr);

// Safe from any thread; events reach the sink in the order they were emitted
// by any one thread.
void emit_event(const std::string& event, nlohmann::json payload);

// As emit_event for each payload in order, queued as one piece of work.
void emit_events(const std::string& event, std::vector<nlohmann::json> payloads);

// As emit_events for payloads given as JSON texts, each one valid JSON value
// with no line break (the caller has checked it): a host that writes JSON
// passes them on without parsing and writing them again. delivered, when
// given, runs on the main thread once the texts were handed to the sink (or
// dropped for want of one), so that a producer can keep what it has queued
// and not yet delivered within a bound.
void emit_json_texts(const std::string& event, std::vector<std::string> texts,
                     std::function<void()> delivered = nullptr);

}  // namespace velmora
