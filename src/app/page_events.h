#pragma once
// The page's event subscriptions, and the "deep-link" events held until the
// page subscribes to them, so the link that launched the program is not lost.
// Any thread: the subscriptions and the hold sit behind one lock, taken only
// inside each call. The event sink and the listen operations call them on the
// main thread.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora {

struct PageEvent {
  std::string event;
  nlohmann::json payload;
};

// Subscribes the page to an event; answers the subscription's id.
int listen_page_event(const std::string& event);
void unlisten_page_event(int id);

// A new page was loaded: its subscriptions are gone (held events stay).
void forget_page_listeners();

// Whether an event goes to the page now. An event nobody listens to is held
// when it is one of the held kinds ("deep-link"), else dropped.
bool route_page_event(const std::string& event, const nlohmann::json& payload);

// The same for a payload given as JSON text; it is parsed only to be held.
bool route_page_event_text(const std::string& event, std::string_view json_text);

// The held events of that name, in order, removed from the hold.
std::vector<PageEvent> take_held_events(const std::string& event);

// At most this many events wait for the page.
inline constexpr std::size_t kMaxHeldEvents = 64;

// Event names: letters, digits, "-", "/", ":" and "_", not empty.
bool valid_event_name(const std::string& event);

}  // namespace velmora
