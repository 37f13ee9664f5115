// What the window's display allows, asked of the display's own kind (X11 or
// Wayland). Apart from the other host files: X11's headers define names
// (Window, Status) that the core's types use.

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <optional>
#include <string>

namespace velmora::host {

// Wayland has no request that keeps a window above others (the toolkit's
// call does nothing there), and an X11 window manager keeps a window above
// only when it lists _NET_WM_STATE_ABOVE. With no window manager at all the
// request stays on the window for the one that starts later.
std::optional<std::string> keep_above_refusal(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) return "Wayland does not let an application keep its window above others.";
#endif
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    const std::string manager = gdk_x11_screen_get_window_manager_name(screen);
    if (manager != "unknown" &&
        !gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_ABOVE"))) {
      return "The window manager cannot keep a window above others.";
    }
  }
#endif
  (void)display;
  return std::nullopt;
}

void hand_activation_token(GtkWindow* window, const std::string& token) {
#ifdef GDK_WINDOWING_WAYLAND
  // The toolkit sends the display's token with the compositor's activation
  // request when the window is next presented.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (GDK_IS_WAYLAND_DISPLAY(display)) gdk_wayland_display_set_startup_notification_id(display, token.c_str());
#endif
  // Under X11 the window carries it (_NET_STARTUP_ID) and its time.
  gtk_window_set_startup_id(window, token.c_str());
}

}  // namespace velmora::host
