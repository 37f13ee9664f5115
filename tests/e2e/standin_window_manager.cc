/*
 * Opens an X connection and publishes the properties by which clients recognise an EWMH window
 * manager, then takes them down in the destructor. connection_ links the two ends. It stays null
 * when the display cannot be opened, and the destructor then does nothing.
 */
#include "e2e/standin_window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velmora::testing {

namespace {

Atom atom(Display* x, const char* name) { return XInternAtom(x, name, False); }

}  // namespace

StandInWindowManager::StandInWindowManager(const std::string& display, const std::vector<std::string>& supported) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return;
  connection_ = x;
  const ::Window root = DefaultRootWindow(x);
  const ::Window check = XCreateSimpleWindow(x, root, -10, -10, 1, 1, 0, 0, 0);
  check_ = check;
  // The check window names itself as well, so a client that follows the root's value can tell a
  // live manager from an id left behind.
  for (::Window on : {root, check}) {
    XChangeProperty(x, on, atom(x, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
  }
  const std::string name = "stand-in";
  XChangeProperty(x, check, atom(x, "_NET_WM_NAME"), atom(x, "UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
  std::vector<Atom> atoms;
  for (const auto& hint : supported) atoms.push_back(atom(x, hint.c_str()));
  XChangeProperty(x, root, atom(x, "_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
  // Xlib queues the requests above; this round trip puts them in force before another client
  // looks.
  XSync(x, False);
}

StandInWindowManager::~StandInWindowManager() {
  auto* x = static_cast<Display*>(connection_);
  if (x == nullptr) return;
  const ::Window root = DefaultRootWindow(x);
  // The root window outlives this connection, so its properties have to be deleted by hand.
  XDeleteProperty(x, root, atom(x, "_NET_SUPPORTING_WM_CHECK"));
  XDeleteProperty(x, root, atom(x, "_NET_SUPPORTED"));
  XDestroyWindow(x, check_);
  XCloseDisplay(x);
}

}  // namespace velmora::testing
