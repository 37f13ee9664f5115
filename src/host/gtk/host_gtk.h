#pragma once
// What the GTK host's files share: the window record and the steps that
// build the window, its web view and the page bridge.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop.h"
#include "context/app_context.h"
#include "platform/window.h"

namespace velmora {

// The core sees only a pointer to this.
struct Window {
  std::string label;
  GtkWindow* gtk = nullptr;
  WebKitWebView* view = nullptr;
  // A transparent window is translucent only while a compositor blends it.
  bool transparent = false;
  bool translucent = false;
  // The page of the current load has shown a frame. Until then a transparent
  // window paints the page's ground under the web view, translucent or not:
  // drawn with the GPU but no GPU there, WebKit's first frame comes seconds
  // after the window is mapped, and a clear window shows only the desktop.
  bool page_drawn = false;
  // The last button press on the page: a window drag starts from it.
  int press_button = 0;
  int press_x = 0, press_y = 0;
  guint32 press_time = 0;
  // The activation token of the launch that asked for the window last, until
  // the window is presented with it.
  std::string activation_token;
  // Tab was sent to the page again after it gave the focus away; cleared by
  // the user's next key.
  bool tab_sent_again = false;
  // The unseen row of the page's announcements for screen readers.
  GtkWidget* announcements = nullptr;
};

}  // namespace velmora

namespace velmora::host {

// The host fills in the window layer of the seams and speaks its types.
using namespace velmora::platform;

// The window from its settings, with its web view loading the start page.
Window* create_window(GtkApplication* application, const AppContext& context, const WindowConfig& config,
                      WindowEventHandler on_event, PageCallHandler on_call);

// Why the window's display cannot keep it above other windows, when it
// cannot (display_gtk.cc).
std::optional<std::string> keep_above_refusal(GtkWindow* window);
// Gives the window's display the activation token for its next present.
void hand_activation_token(GtkWindow* window, const std::string& token);

// Raises and focuses the window, with the activation token of the launch
// that asked for it when there is one (then cleared).
void present_window(Window* window);

// The unseen row over the page where its announcements show to screen
// readers, as objects of role notification (announcer_gtk.cc).
GtkWidget* announcement_row(Window* window);
// Presents the announcement there: an assertive one at once, a polite one
// once an assertive one just before it has had time to be said. Fails with
// missing_window_text() when the window has no row.
Status announce_in_window(Window* window, const Announcement& announcement);

// Installs the GTK operations of the window layer.
void install_gtk_window_layer();

// The web view with the own origin's scheme, the bridge and the policies.
WebKitWebView* create_web_view(const AppContext& context, Window* window, PageCallHandler on_call);

// The bridge script and its message handler; events go to the page from here.
void attach_bridge(WebKitUserContentManager* content, Window* window, const AppContext& context,
                   PageCallHandler on_call);
void install_page_event_sink(Window* window);
// The page of this window has gone (a new load began).
void page_reloaded(Window* window);
// The page's first frame reached the toolkit; a translucent window lets the
// desktop through from its next frame on (window_gtk.cc). Main thread.
void page_first_frame(Window* window);

// Serves the embedded files on the own origin's scheme.
void register_app_scheme(WebKitWebContext* web, const AppContext& context);

// The system's light or dark preference, when the desktop reports one.
std::optional<Theme> system_theme();
// Calls back on the main thread when the system's preference changes.
void watch_system_theme(std::function<void(Theme)> changed);
// Overrides the toolkit's preference (none: back to the system's).
void apply_toolkit_theme(std::optional<Theme> theme);
// The page's choice, else the system's; none when neither is known.
std::optional<Theme> toolkit_theme();

}  // namespace velmora::host
