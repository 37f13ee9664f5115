#include "shell/events.h"

#include <glib.h>

#include <memory>
#include <mutex>

#include "shell/json_files.h"
#include "shell/main_loop.h"

namespace velmora {

namespace {

struct Sink {
  EventSink each;
  std::function<void()> burst_end;
  EventTextSink each_text;
};

std::mutex& sink_lock() {
  static auto* lock = new std::mutex();
  return *lock;
}

// Replaced whole, so a delivery keeps the sink it started with without a
// copy of the functions per event.
std::shared_ptr<const Sink>& sink() {
  static auto* instance = new std::shared_ptr<const Sink>();
  return *instance;
}

std::shared_ptr<const Sink> current_sink() {
  std::lock_guard guard(sink_lock());
  return sink();
}

// Main thread only: a queued event went to a sink whose burst is not closed.
std::shared_ptr<const Sink>& OPEN_BURST() {
  static auto* instance = new std::shared_ptr<const Sink>();
  return *instance;
}

void end_burst() {
  std::shared_ptr<const Sink> open = std::move(OPEN_BURST());
  OPEN_BURST().reset();
  if (open && open->burst_end) open->burst_end();
}

// Hands one event to the current sink, inside that sink's open burst.
template <class Deliver>
void deliver_to_sink(Deliver deliver) {
  auto current = current_sink();
  if (!current || !current->each) return;
  if (OPEN_BURST() != current) end_burst();
  deliver(*current);
  OPEN_BURST() = std::move(current);
}

void deliver_queued(const std::string& event, const nlohmann::json& payload) {
  deliver_to_sink([&](const Sink& sink) { sink.each(event, payload); });
}

void deliver_queued_text(const std::string& event, const std::string& text) {
  deliver_to_sink([&](const Sink& sink) {
    if (sink.each_text) {
      sink.each_text(event, text);
    } else {
      sink.each(event, parse_json_text(text).value_or(nullptr));
    }
  });
}

// On the main thread the items go out at once and end their burst; other
// threads queue them as one piece of work.
template <class Item>
void emit_burst(const std::string& event, std::vector<Item> items, void (*deliver)(const std::string&, const Item&),
                std::function<void()> delivered = nullptr) {
  if (g_main_context_is_owner(g_main_context_default())) {
    for (const auto& item : items) deliver(event, item);
    end_burst();
    if (delivered) delivered();
    return;
  }
  post_to_main([event, items = std::move(items), deliver, delivered = std::move(delivered)] {
    try {
      for (const auto& item : items) deliver(event, item);
    } catch (...) {
      // A producer waiting for its count must not wait for ever.
      if (delivered) delivered();
      throw;
    }
    if (delivered) delivered();
  });
}

}  // namespace

void set_event_sink(EventSink each, std::function<void()> burst_end, EventTextSink each_text) {
  set_main_queue_drained_hook(end_burst);
  std::shared_ptr<const Sink> fresh;
  if (each) fresh = std::make_shared<const Sink>(Sink{std::move(each), std::move(burst_end), std::move(each_text)});
  std::lock_guard guard(sink_lock());
  sink() = std::move(fresh);
}

void emit_event(const std::string& event, nlohmann::json payload) {
  // On the main thread the event goes out at once, so it keeps its place
  // before any answer given after it; other threads queue it.
  if (g_main_context_is_owner(g_main_context_default())) {
    deliver_queued(event, payload);
    end_burst();
    return;
  }
  post_to_main([event, payload = std::move(payload)] { deliver_queued(event, payload); });
}

void emit_events(const std::string& event, std::vector<nlohmann::json> payloads) {
  emit_burst(event, std::move(payloads), deliver_queued);
}

void emit_json_texts(const std::string& event, std::vector<std::string> texts, std::function<void()> delivered) {
  emit_burst(event, std::move(texts), deliver_queued_text, std::move(delivered));
}

}  // namespace velmora
