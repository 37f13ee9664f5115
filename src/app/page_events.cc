/*
 * Keeps one process-wide table of the page's subscriptions and one queue of events waiting for a
 * subscriber. The two routing functions only decide: true tells the caller to send the event now,
 * false means it was held or dropped. Subscribing does not drain the queue, so a caller takes the
 * held events itself once listen_page_event has returned.
 */
#include "app/page_events.h"

#include <deque>
#include <map>
#include <mutex>

#include "shell/json_files.h"

namespace velmora {

namespace {

struct Subscriptions {
  std::mutex lock;
  int next_id = 1;
  std::map<int, std::string> listeners;
  std::deque<PageEvent> held;
};

Subscriptions& state() {
  // Never freed, so the lock is still valid for a thread that runs on while statics are destroyed
  // at exit.
  static auto* instance = new Subscriptions();
  return *instance;
}

bool held_kind(const std::string& event) { return event == "deep-link"; }

bool listened(const Subscriptions& s, const std::string& event) {
  for (const auto& [id, name] : s.listeners) {
    if (name == event) return true;
  }
  return false;
}

}  // namespace

int listen_page_event(const std::string& event) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  const int id = s.next_id++;
  s.listeners.emplace(id, event);
  return id;
}

void unlisten_page_event(int id) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  s.listeners.erase(id);
}

void forget_page_listeners() {
  auto& s = state();
  std::lock_guard guard(s.lock);
  s.listeners.clear();
}

bool route_page_event(const std::string& event, const nlohmann::json& payload) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  if (listened(s, event)) return true;
  if (held_kind(event)) {
    // A full queue loses its oldest event: the 65th pushes out the first.
    if (s.held.size() == kMaxHeldEvents) s.held.pop_front();
    s.held.push_back({event, payload});
  }
  return false;
}

bool route_page_event_text(const std::string& event, std::string_view json_text) {
  {
    auto& s = state();
    std::lock_guard guard(s.lock);
    if (listened(s, event)) return true;
    if (!held_kind(event)) return false;
  }
  // The block above has released the lock, which route_page_event takes again; std::mutex is not
  // recursive. That call repeats the listener check, so a subscription made in between still
  // yields true. Text that does not parse is held as null.
  return route_page_event(event, parse_json_text(json_text).value_or(nullptr));
}

std::vector<PageEvent> take_held_events(const std::string& event) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  std::vector<PageEvent> taken;
  for (auto it = s.held.begin(); it != s.held.end();) {
    if (it->event == event) {
      taken.push_back(std::move(*it));
      it = s.held.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

bool valid_event_name(const std::string& event) {
  if (event.empty()) return false;
  for (unsigned char c : event) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace velmora
