/*
 * Starts Xvfb and openbox as child processes, waits until each can be used, and kills them on
 * destruction. VirtualDisplay learns its display number from the server's output, and a
 * WindowManager is given a display name to connect to. When a start fails, ready() stays false, so
 * callers check it first. The x_ functions wait for the server's replies on a caller's connection;
 * WindowManager uses one of them to look for its probe window.
 */
#include "support/virtual_display.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/test_support.h"

namespace velmora::testing {

VirtualDisplay::VirtualDisplay(const std::filesystem::path& log) {
  platform::Command xvfb;
  xvfb.program = "Xvfb";
  // "-displayfd 1" sends the chosen number to standard output, the pipe read below. "-noreset"
  // keeps the server from resetting when its last client leaves, as can happen when the probe
  // connection of WindowManager closes.
  xvfb.arguments = {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"};
  xvfb.group = platform::Group::own;
  xvfb.out = platform::Stream::to_pipe();
  xvfb.err = platform::Stream::append_to(log);
  auto started = platform::spawn(xvfb);
  if (!started) return;
  server_ = std::move(started.value());
  // The server writes its display number once it accepts connections.
  auto number = read_line_from(server_.out.get(), 20000);
  if (number && !number->empty()) name_ = ":" + *number;
}

VirtualDisplay::~VirtualDisplay() {
  if (server_.pid() > 0) server_.kill();
}

xcb_atom_t x_atom(xcb_connection_t* c, const char* name) {
  // The 0 for only_if_exists makes the server create a missing atom, so XCB_NONE comes back only
  // when the request itself fails.
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t found = reply ? reply->atom : XCB_NONE;
  std::free(reply);
  return found;
}

std::vector<xcb_window_t> x_windows_in(xcb_connection_t* c, xcb_window_t window, const char* property) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, x_atom(c, property), XCB_ATOM_WINDOW, 0, 1 << 16), nullptr);
  std::vector<xcb_window_t> windows;
  if (reply) {
    const auto* words = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
    // The length is in bytes and a window id takes 4, so 12 bytes give 3 windows. A missing
    // property, or one of another type, has length 0 and gives an empty list.
    windows.assign(words, words + xcb_get_property_value_length(reply) / 4);
    std::free(reply);
  }
  return windows;
}

bool x_window_manager_runs(xcb_connection_t* c, xcb_window_t root) {
  const auto check = x_windows_in(c, root, "_NET_SUPPORTING_WM_CHECK");
  if (check.empty()) return false;
  // For a destroyed window this request fails with a null reply, which tells a leftover property
  // from a live manager.
  xcb_get_window_attributes_reply_t* alive =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, check.front()), nullptr);
  std::free(alive);
  return alive != nullptr;
}

WindowManager::WindowManager(const std::string& display, const std::filesystem::path& folder) {
  platform::Command openbox;
  openbox.program = "openbox";
  openbox.arguments = {"--sm-disable"};
  openbox.environment.set("DISPLAY", display);
  openbox.environment.set("HOME", folder.string());
  openbox.group = platform::Group::own;
  openbox.err = platform::Stream::append_to(folder / "openbox.log");
  auto started = platform::spawn(openbox);
  if (!started) return;
  manager_ = std::move(started.value());
  // It names itself on the root before it takes new windows: a probe window
  // it lists shows that it manages them.
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (!xcb_connection_has_error(c)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    // 200 rounds of 50 ms make up the 10 s limit; the loop ends early if openbox exits.
    for (int i = 0; i < 200 && !ready_ && manager_.running(); ++i) {
      // Mapped again while unmanaged: a window manager takes windows as
      // they are mapped.
      xcb_unmap_window(c, probe);
      xcb_map_window(c, probe);
      xcb_flush(c);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const auto listed = x_windows_in(c, screen->root, "_NET_CLIENT_LIST");
      ready_ = std::find(listed.begin(), listed.end(), probe) != listed.end();
    }
    xcb_destroy_window(c, probe);
    xcb_flush(c);
  }
  xcb_disconnect(c);
}

WindowManager::~WindowManager() {
  if (manager_.pid() > 0) manager_.kill();
}

}  // namespace velmora::testing
