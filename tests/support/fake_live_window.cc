/*
 * Opens an X connection of its own, maps a window and, once that is shown, starts a thread that
 * turns key presses into text records. Until then the constructor reads the events itself;
 * afterwards only the thread does. The other threads reach it through the X server, with client
 * messages sent to the main window: one type marks a point in the event stream for keys(), the
 * other ends the loop. If connecting or showing the window fails, no thread starts and ready()
 * stays false.
 */
#include "support/fake_live_window.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "support/virtual_display.h"

namespace velmora::testing {

namespace {

// Keysyms 0x20 to 0x7e equal their ASCII codes, so 0x73 gives "s". Those without a name here get
// their decimal number: 0xff1b becomes "keysym-65307".
std::string key_name(xcb_keysym_t keysym) {
  if (keysym == 0xff0d) return "Return";
  if (keysym >= 0x20 && keysym < 0x7f) return std::string(1, static_cast<char>(keysym));
  return "keysym-" + std::to_string(keysym);
}

}  // namespace

FakeLiveWindow::FakeLiveWindow(const std::string& display, Options options) : options_(std::move(options)) {
  c_ = xcb_connect(display.c_str(), nullptr);
  // xcb_connect returns an object even when it fails, so the error check decides, and the
  // destructor still has to disconnect it.
  if (xcb_connection_has_error(c_)) return;
  root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  mark_ = x_atom(c_, "VELMORA_TEST_MARK");
  stop_ = x_atom(c_, "VELMORA_TEST_STOP");
  net_wm_name_ = x_atom(c_, "_NET_WM_NAME");
  utf8_ = x_atom(c_, "UTF8_STRING");
  net_wm_pid_ = x_atom(c_, "_NET_WM_PID");

  const xcb_setup_t* setup = xcb_get_setup(c_);
  min_keycode_ = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
      c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
  if (map) {
    per_keycode_ = map->keysyms_per_keycode;
    const xcb_keysym_t* all = xcb_get_keyboard_mapping_keysyms(map);
    // The reply holds per_keycode_ keysyms for each keycode in turn. With 8 as the lowest keycode
    // and 7 keysyms each, keycode 39 is entry 31, read from all[217]. Taking the first column
    // means that Shift doesn't change the recorded key.
    for (int i = 0; i < count; ++i) keysyms_.push_back(all[i * per_keycode_]);
    std::free(map);
  }

  // The root's property changes tell when a window manager lists the window.
  const uint32_t root_events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &root_events);
  main_ = make_window(options_.title, XCB_NONE, static_cast<uint32_t>(::getpid()));
  if (!wait_until_shown()) return;
  // Started last, because the thread reads main_, the atoms and the key table without a lock.
  thread_ = std::thread([this] { serve(); });
}

FakeLiveWindow::~FakeLiveWindow() {
  if (thread_.joinable()) {
    // The thread sleeps in xcb_wait_for_event, so the order to stop has to reach it as an event.
    // The connection may go only after the join.
    send_to_self(stop_);
    thread_.join();
  }
  if (c_) xcb_disconnect(c_);
}

// A window manager maps the window in its own time and then lists it; bare
// X maps it at once. At most 10 s.
bool FakeLiveWindow::wait_until_shown() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool mapped = false;
  for (;;) {
    if (mapped) {
      if (!x_window_manager_runs(c_, root_)) return true;
      const auto listed = x_windows_in(c_, root_, "_NET_CLIENT_LIST");
      if (std::find(listed.begin(), listed.end(), main_) != listed.end()) return true;
    }
    xcb_generic_event_t* event = xcb_poll_for_event(c_);
    if (!event) {
      if (xcb_connection_has_error(c_) || std::chrono::steady_clock::now() >= deadline) return false;
      // Sleeps at most 100 ms at a time, so the deadline is checked even when no event comes.
      pollfd wake{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&wake, 1, 100);
      continue;
    }
    mapped = mapped || ((event->response_type & 0x7f) == XCB_MAP_NOTIFY);
    // Events read here are dropped, so a key that arrives before the window counts as shown is not
    // recorded.
    std::free(event);
  }
}

xcb_window_t FakeLiveWindow::make_window(const std::string& title, xcb_window_t owner, uint32_t pid) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  const xcb_window_t window = xcb_generate_id(c_);
  // STRUCTURE_NOTIFY brings the map event that wait_until_shown() looks for.
  const uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, root_, 10, 10, 320, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_EVENT_MASK, &events);
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(title.size()), title.data());
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, net_wm_name_, utf8_, 8, static_cast<uint32_t>(title.size()),
                      title.data());
  if (pid != 0) xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, net_wm_pid_, XCB_ATOM_CARDINAL, 32, 1, &pid);
  if (owner != XCB_NONE) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &owner);
  }
  xcb_map_window(c_, window);
  xcb_flush(c_);
  return window;
}

void FakeLiveWindow::send_to_self(xcb_atom_t type) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = main_;
  message.type = type;
  // No mask: the event goes to the window's own client, this one.
  xcb_send_event(c_, 0, main_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  xcb_flush(c_);
}

std::vector<std::string> FakeLiveWindow::keys() {
  std::unique_lock guard(lock_);
  // Without the thread nothing would count the mark, and the wait would run its full 10 s.
  if (!thread_.joinable()) return keys_;
  const int mark = ++marks_sent_;
  send_to_self(mark_);
  // The wait releases lock_, which the thread needs to store keys and count marks. Events are
  // handled in order, so once this mark is counted, the keys ahead of it are in keys_. After a
  // time-out the keys recorded so far are returned.
  arrived_.wait_for(guard, std::chrono::seconds(10), [&] { return marks_seen_ >= mark; });
  return keys_;
}

void FakeLiveWindow::record(xcb_window_t window, xcb_keycode_t code, uint16_t state) {
  // A code below min_keycode_ wraps round to a huge index, so the one bounds check covers both
  // ends and yields keysym 0.
  const std::size_t index = static_cast<std::size_t>(code - min_keycode_);
  const xcb_keysym_t keysym = index < keysyms_.size() ? keysyms_[index] : 0;
  if (keysym >= 0xffe1 && keysym <= 0xffee) return;  // a modifier on its own
  const std::string name = window == main_ ? "main" : options_.question == Question::live ? "question" : "stranger";
  const std::string key = std::string(state & XCB_MOD_MASK_CONTROL ? "ctrl+" : "") + key_name(keysym);
  {
    std::lock_guard guard(lock_);
    keys_.push_back(name + " " + key);
  }
  // Called with lock_ released, but on the thread that counts the marks: a callback that calls
  // keys() would block until its time-out.
  if (options_.on_key) options_.on_key(name + " " + key);
  // question_ stays set once a window is made, so a second Ctrl+N puts up no other.
  if (window == main_ && key == "ctrl+n" && options_.question != Question::none && question_ == 0) {
    // Live's question is its own dialog; another program's window has no
    // tie to Live's.
    question_ = options_.question == Question::live
                    ? make_window("Ableton Live 12 Suite", main_, static_cast<uint32_t>(::getpid()))
                    : make_window("Untitled - Text Editor", XCB_NONE, 0);
  }
}

void FakeLiveWindow::serve() {
  for (;;) {
    xcb_generic_event_t* event = xcb_wait_for_event(c_);
    // A null event means that the connection has broken.
    if (!event) return;
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS) {
      const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
      record(key->event, key->detail, key->state);
    } else if (type == XCB_CLIENT_MESSAGE) {
      const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
      if (message->type == stop_) {
        std::free(event);
        return;
      }
      if (message->type == mark_) {
        std::lock_guard guard(lock_);
        ++marks_seen_;
        arrived_.notify_all();
      }
    }
    std::free(event);
  }
}

}  // namespace velmora::testing
