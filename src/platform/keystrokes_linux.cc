// Live's keys on Linux: Live runs under Wine as an X11 window, so its window
// is found by its title, brought to the front and given Ctrl+S or Ctrl+N
// (Live's Windows keys) through XTest. XCB rather than Xlib: its errors come
// back with the request, where Xlib's go to one handler for the whole
// process, which the window's toolkit has taken.

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/keystrokes.h"
#include "platform/keystrokes_x11.h"
#include "platform/program.h"

namespace velmora::platform {

namespace {

using namespace std::chrono_literals;

const char* const kNotRunning = "Ableton Live is not running.";
const char* const kNotInFront = "Could not bring Live's window to the front, so no keys were pressed.";

// Keysyms of the keys pressed.
constexpr xcb_keysym_t kControl = 0xffe3;  // Control_L
constexpr xcb_keysym_t kReturn = 0xff0d;
constexpr xcb_keysym_t kLetterS = 's';
constexpr xcb_keysym_t kLetterN = 'n';

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

struct Display {
  std::unique_ptr<xcb_connection_t, Disconnect> owned;
  xcb_connection_t* c = nullptr;
  xcb_window_t root = XCB_NONE;
  xcb_atom_t net_wm_name = XCB_NONE, utf8_string = XCB_NONE, net_client_list = XCB_NONE, net_active_window = XCB_NONE,
             net_supporting_wm_check = XCB_NONE, net_wm_pid = XCB_NONE;
  bool window_manager = false;
};

xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr));
  return reply ? reply->atom : XCB_NONE;
}

// The property's bytes, or nothing when the window has none (or is gone).
std::optional<std::string> property(const Display& d, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(d.c, xcb_get_property(d.c, 0, window, name, type, 0, 1 << 16), nullptr));
  if (!reply || reply->type == XCB_NONE) return std::nullopt;
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::vector<uint32_t> property_words(const Display& d, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
  const auto bytes = property(d, window, name, type);
  std::vector<uint32_t> words;
  if (!bytes) return words;
  words.resize(bytes->size() / sizeof(uint32_t));
  std::copy(bytes->data(), bytes->data() + words.size() * sizeof(uint32_t), reinterpret_cast<char*>(words.data()));
  return words;
}

uint32_t first_word(const Display& d, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
  const auto words = property_words(d, window, name, type);
  return words.empty() ? 0 : words.front();
}

bool exists(const Display& d, xcb_window_t window) {
  Reply<xcb_get_window_attributes_reply_t> reply(
      xcb_get_window_attributes_reply(d.c, xcb_get_window_attributes(d.c, window), nullptr));
  return reply != nullptr;
}

bool viewable(const Display& d, xcb_window_t window) {
  Reply<xcb_get_window_attributes_reply_t> reply(
      xcb_get_window_attributes_reply(d.c, xcb_get_window_attributes(d.c, window), nullptr));
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

Result<Display> open_display(const std::string& name) {
  if (name.empty()) {
    return fail("Live's window cannot be reached: this session has no X display (DISPLAY is not set).");
  }
  Display d;
  int screen_number = 0;
  d.owned.reset(xcb_connect(name.c_str(), &screen_number));
  d.c = d.owned.get();
  if (xcb_connection_has_error(d.c)) return fail("Could not reach the X display " + name + ".");
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(d.c, &xcb_test_id);
  if (!xtest || !xtest->present) {
    return fail("The X display " + name + " does not let programs press keys (it has no XTest extension).");
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(d.c));
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return fail("Could not reach the X display " + name + ".");
  d.root = screens.data->root;
  d.net_wm_name = atom(d.c, "_NET_WM_NAME");
  d.utf8_string = atom(d.c, "UTF8_STRING");
  d.net_client_list = atom(d.c, "_NET_CLIENT_LIST");
  d.net_active_window = atom(d.c, "_NET_ACTIVE_WINDOW");
  d.net_supporting_wm_check = atom(d.c, "_NET_SUPPORTING_WM_CHECK");
  d.net_wm_pid = atom(d.c, "_NET_WM_PID");
  // A window manager that has ended can leave its properties on the root;
  // its check window goes with it.
  const uint32_t check = first_word(d, d.root, d.net_supporting_wm_check, XCB_ATOM_WINDOW);
  d.window_manager = check != 0 && exists(d, check);
  return d;
}

// The top-level windows: the window manager's list, else the root's mapped
// children (bare X, where nothing reparents them).
std::vector<xcb_window_t> top_level_windows(const Display& d) {
  if (d.window_manager) {
    const auto listed = property_words(d, d.root, d.net_client_list, XCB_ATOM_WINDOW);
    if (!listed.empty()) return {listed.begin(), listed.end()};
  }
  std::vector<xcb_window_t> windows;
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(d.c, xcb_query_tree(d.c, d.root), nullptr));
  if (!tree) return windows;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    if (viewable(d, children[i])) windows.push_back(children[i]);
  }
  return windows;
}

std::string title(const Display& d, xcb_window_t window) {
  if (auto name = property(d, window, d.net_wm_name, d.utf8_string)) return *name;
  return property(d, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY).value_or("");
}

xcb_window_t transient_for(const Display& d, xcb_window_t window) {
  return first_word(d, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
}

// Live's main window: titled as Live, and no dialog of another window.
std::optional<xcb_window_t> live_window(const Display& d) {
  for (const xcb_window_t window : top_level_windows(d)) {
    if (transient_for(d, window) == 0 && is_live_window_title(title(d, window))) return window;
  }
  return std::nullopt;
}

xcb_window_t parent_of(const Display& d, xcb_window_t window) {
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(d.c, xcb_query_tree(d.c, window), nullptr));
  return tree ? tree->parent : XCB_NONE;
}

// Whether `inner` is `outer` or lies inside it.
bool inside(const Display& d, xcb_window_t inner, xcb_window_t outer) {
  for (xcb_window_t w = inner; w != XCB_NONE && w != d.root; w = parent_of(d, w)) {
    if (w == outer) return true;
  }
  return false;
}

// The keys go where the input focus is: into the window or a child of it,
// or its window manager's frame around it.
bool has_focus(const Display& d, xcb_window_t window) {
  Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(d.c, xcb_get_input_focus(d.c), nullptr));
  if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == d.root) {
    return false;
  }
  return inside(d, focus->focus, window) || inside(d, window, focus->focus);
}

// Asks the window manager to activate the window, or on bare X raises it
// and gives it the focus, then lets it come forward for `settle`.
bool bring_to_front(const Display& d, xcb_window_t window, std::chrono::milliseconds settle) {
  if (d.window_manager) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = d.net_active_window;
    message.data.data32[0] = 2;  // asked for by the user's tool, not an application
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(d.c, 0, d.root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
  } else {
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(d.c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_generic_error_t* error =
        xcb_request_check(d.c, xcb_set_input_focus_checked(d.c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME));
    if (error) {
      std::free(error);
      return false;
    }
  }
  xcb_flush(d.c);
  std::this_thread::sleep_for(settle);
  return has_focus(d, window);
}

std::optional<xcb_keycode_t> keycode_for(const Display& d, xcb_keysym_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(d.c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  Reply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
      d.c, xcb_get_keyboard_mapping(d.c, setup->min_keycode, static_cast<uint8_t>(count)), nullptr));
  if (!map || map->keysyms_per_keycode == 0) return std::nullopt;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(map.get());
  // The first column is the key pressed without Shift.
  for (int i = 0; i < count; ++i) {
    if (keysyms[i * map->keysyms_per_keycode] == keysym) return static_cast<xcb_keycode_t>(setup->min_keycode + i);
  }
  return std::nullopt;
}

// Presses the key with Control held (when `with_control`), as the keyboard
// would, and waits until the server has taken the events.
Status press(const Display& d, xcb_keysym_t keysym, bool with_control) {
  const auto key = keycode_for(d, keysym);
  const auto control = keycode_for(d, kControl);
  if (!key || (with_control && !control)) return fail("The X display's keyboard has no key Live's shortcut needs.");
  std::vector<std::pair<uint8_t, xcb_keycode_t>> events;
  if (with_control) events.emplace_back(XCB_KEY_PRESS, *control);
  events.emplace_back(XCB_KEY_PRESS, *key);
  events.emplace_back(XCB_KEY_RELEASE, *key);
  if (with_control) events.emplace_back(XCB_KEY_RELEASE, *control);
  for (const auto& [type, code] : events) {
    xcb_generic_error_t* error =
        xcb_request_check(d.c, xcb_test_fake_input_checked(d.c, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0));
    if (error) {
      std::free(error);
      return fail("The X display refused the keys pressed for Live.");
    }
  }
  return ok_status();
}

// A window that came up after `before` and belongs to Live's window: its
// dialog, or another window of the same process.
std::optional<xcb_window_t> new_dialog(const Display& d, xcb_window_t live, const std::set<xcb_window_t>& before) {
  const uint32_t pid = first_word(d, live, d.net_wm_pid, XCB_ATOM_CARDINAL);
  for (const xcb_window_t window : top_level_windows(d)) {
    if (window == live || before.contains(window)) continue;
    if (transient_for(d, window) == live ||
        (pid != 0 && first_word(d, window, d.net_wm_pid, XCB_ATOM_CARDINAL) == pid)) {
      return window;
    }
  }
  return std::nullopt;
}

}  // namespace

Status press_live_save_on(const std::string& display) {
  auto d = open_display(display);
  if (!d) return fail(d.error());
  const auto live = live_window(*d);
  if (!live) return fail(kNotRunning);
  if (!bring_to_front(*d, *live, 250ms)) return fail(kNotInFront);
  return press(*d, kLetterS, true);
}

Status press_live_new_set_on(const std::string& display) {
  auto d = open_display(display);
  if (!d) return fail(d.error());
  const auto live = live_window(*d);
  if (!live) return ok_status();
  if (!bring_to_front(*d, *live, 400ms)) return fail(kNotInFront);
  const auto windows = top_level_windows(*d);
  const std::set<xcb_window_t> before(windows.begin(), windows.end());
  if (Status pressed = press(*d, kLetterN, true); !pressed) return pressed;
  std::this_thread::sleep_for(1000ms);
  // The set was saved just before, so Live should not ask; when it does,
  // Return takes its default answer, which saves, so the work is kept.
  // Any failure here leaves the question to the user.
  if (const auto dialog = new_dialog(*d, *live, before); dialog && bring_to_front(*d, *dialog, 100ms)) {
    if (press(*d, kReturn, false)) std::this_thread::sleep_for(600ms);
  }
  return ok_status();
}

Status press_live_save_here() { return press_live_save_on(environment_variable("DISPLAY").value_or("")); }

Status press_live_new_set_here() { return press_live_new_set_on(environment_variable("DISPLAY").value_or("")); }

}  // namespace velmora::platform
