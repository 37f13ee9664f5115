#pragma once
// A virtual X display of a test's own: Xvfb on the first free display
// number, for the real window and for the X clients of the tests, and a
// window manager on it where a test needs a desktop's.

#include <xcb/xcb.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace velmora::testing {

// Xvfb on the first free display number, 1280x1024 at depth 24 (it offers
// the 32-bit visual the transparent window asks for). Killed when dropped.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::filesystem::path& log);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  bool ready() const { return !name_.empty(); }
  const std::string& name() const { return name_; }  // ":N"

 private:
  platform::Child server_;
  std::string name_;
};

// Openbox on the display, a window manager as desktops have (it reparents
// windows, lists them on the root and activates them when asked), with
// `folder` as its home. Killed when dropped.
class WindowManager {
 public:
  WindowManager(const std::string& display, const std::filesystem::path& folder);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // It has taken the display (waits up to 10 s for that).
  bool ready() const { return ready_; }

 private:
  platform::Child manager_;
  bool ready_ = false;
};

// For the tests' own X clients: an atom by its name; the windows that a
// window's property of type WINDOW names (none without it); whether a window
// manager runs (the root names its check window, and that window exists: one
// that ended leaves its properties behind).
xcb_atom_t x_atom(xcb_connection_t* c, const char* name);
std::vector<xcb_window_t> x_windows_in(xcb_connection_t* c, xcb_window_t window, const char* property);
bool x_window_manager_runs(xcb_connection_t* c, xcb_window_t root);

}  // namespace velmora::testing
