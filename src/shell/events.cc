#include "shell/events.h"

#include <glib.h>

#include <mutex>

#include "shell/main_loop.h"

namespace velmora {

namespace {

std::mutex& sink_lock() {
  static auto* lock = new std::mutex();
  return *lock;
}

EventSink& sink() {
  static auto* instance = new EventSink();
  return *instance;
}

void deliver(const std::string& event, const nlohmann::json& payload) {
  EventSink current;
  {
    std::lock_guard guard(sink_lock());
    current = sink();
  }
  if (current) current(event, payload);
}

}  // namespace

void set_event_sink(EventSink new_sink) {
  std::lock_guard guard(sink_lock());
  sink() = std::move(new_sink);
}

void emit_event(const std::string& event, nlohmann::json payload) {
  // On the main thread the event goes out at once, so it keeps its place
  // before any answer given after it; other threads queue it.
  if (g_main_context_is_owner(g_main_context_default())) {
    deliver(event, payload);
    return;
  }
  post_to_main([event, payload = std::move(payload)] { deliver(event, payload); });
}

}  // namespace velmora
