// The window "main": transparent while a compositor blends it (opaque on the
// page's ground otherwise), with the page under a transparent title area
// that only holds the window buttons, and the window layer's GTK side.

#include <optional>
#include <string>
#include <utility>

#include "host/gtk/host_gtk.h"

namespace velmora::host {

namespace {

constexpr const char* kTitleAreaStyle =
    "headerbar { background: none; border: none; box-shadow: none; min-height: 0; padding: 4px 6px; }"
    "headerbar button { margin: 0; }";

Window* live(WindowRef window) {
  if (window == nullptr || window->gtk == nullptr) return nullptr;
  return window;
}

struct WindowHandlers {
  Window* window;
  WindowEventHandler on_event;
};

void send(WindowHandlers* handlers, WindowEventKind kind) {
  if (handlers->on_event) handlers->on_event(handlers->window, WindowEvent{kind});
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  send(static_cast<WindowHandlers*>(data), WindowEventKind::Resized);
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  send(static_cast<WindowHandlers*>(data), WindowEventKind::Focused);
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // No close request is refused.
  send(static_cast<WindowHandlers*>(data), WindowEventKind::CloseRequested);
  return FALSE;
}

// Tab past the page's last control (or Shift+Tab before its first) hands the
// focus from the page to the toolkit, which would take it round the window
// and back into the page with no control focused: a stop a reader cannot
// name. The focus stays in the page and the page gets the key once more;
// with nothing focused, it then focuses its first (or last) control. A page
// with nothing to focus gives the focus back again: then it just stays.
gboolean on_focus_leaving_page(GtkWidget*, GtkDirectionType direction, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) return FALSE;
  if (window->view == nullptr || !gtk_widget_has_focus(GTK_WIDGET(window->view))) return FALSE;
  if (window->tab_sent_again) return TRUE;
  window->tab_sent_again = true;
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(window->view));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window->view));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* keyboard = seat != nullptr ? gdk_seat_get_keyboard(seat) : nullptr;
  if (target == nullptr || keyboard == nullptr) return TRUE;
  const bool back = direction == GTK_DIR_TAB_BACKWARD;
  const guint keyval = back ? GDK_KEY_ISO_Left_Tab : GDK_KEY_Tab;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  guint16 code = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Tab, &keys, &count) && count > 0) {
    code = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* key = gdk_event_new(type);
    key->key.window = GDK_WINDOW(g_object_ref(target));
    key->key.send_event = TRUE;
    key->key.time = GDK_CURRENT_TIME;
    key->key.state = back ? GDK_SHIFT_MASK : 0;
    key->key.keyval = keyval;
    key->key.hardware_keycode = code;
    gdk_event_set_device(key, keyboard);
    gtk_widget_event(GTK_WIDGET(window->view), key);
    gdk_event_free(key);
  }
  return TRUE;
}

// A key of the user's own ends the wait for the page's answer to the key sent again.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  if (!event->send_event) static_cast<Window*>(data)->tab_sent_again = false;
  return FALSE;
}

// The page's own ground where nothing shows through the window: the style
// sheet's --window-bottom, opaque.
constexpr GdkRGBA kGround{8 / 255.0, 8 / 255.0, 10 / 255.0, 1.0};

// A realized window keeps its visual: it is made again with the new one,
// where it was.
void take_visual(GtkWidget* widget, GdkVisual* visual) {
  if (gtk_widget_get_visual(widget) == visual) return;
  if (!gtk_widget_get_realized(widget)) {
    gtk_widget_set_visual(widget, visual);
    return;
  }
  const bool shown = gtk_widget_get_visible(widget);
  gint x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_widget_hide(widget);
  gtk_widget_unrealize(widget);
  gtk_widget_set_visual(widget, visual);
  if (shown) {
    gtk_window_move(GTK_WINDOW(widget), x, y);
    gtk_widget_show(widget);
  }
}

// Translucent only while a compositor blends the window over what is behind
// it: without one, the transparent parts of an RGBA window keep whatever
// was drawn there before, earlier views included. Then the window takes the
// screen's own visual and the page an opaque ground.
void match_compositor(Window* window) {
  GtkWidget* widget = GTK_WIDGET(window->gtk);
  GdkScreen* screen = gtk_widget_get_screen(widget);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  window->translucent = gdk_screen_is_composited(screen) && rgba != nullptr;
  take_visual(widget, window->translucent ? rgba : gdk_screen_get_system_visual(screen));
  // Drawn without the GPU, this WebKit blends a partial update of a
  // transparent page over the frame before, so earlier views would show
  // through; an opaque ground covers them, a translucent page needs the
  // GPU's drawing, which starts each frame clear.
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(window->view),
      window->translucent ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // After the window is made again: a new ground repaints the whole page.
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(window->view, window->translucent ? &clear : &kGround);
  gtk_widget_queue_draw(widget);
}

void on_composited_changed(GdkScreen*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (window->gtk != nullptr) match_compositor(window);
}

// Under the page: the toolkit leaves an app-painted window as the last frame
// left it, and the page draws its transparent parts over that. Before the
// page's first frame the ground stands in for the page where it will be
// (not under the frame's shadow), so a window is never mapped empty.
gboolean on_draw_ground(GtkWidget* widget, cairo_t* cairo, gpointer data) {
  const auto* window = static_cast<Window*>(data);
  const GdkRGBA clear{0, 0, 0, 0};
  cairo_save(cairo);
  cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
  gdk_cairo_set_source_rgba(cairo, window->translucent ? &clear : &kGround);
  cairo_paint(cairo);
  GtkWidget* page = window->view != nullptr ? GTK_WIDGET(window->view) : nullptr;
  gint x = 0, y = 0;
  if (window->translucent && !window->page_drawn && page != nullptr &&
      gtk_widget_translate_coordinates(page, widget, 0, 0, &x, &y)) {
    gdk_cairo_set_source_rgba(cairo, &kGround);
    cairo_rectangle(cairo, x, y, gtk_widget_get_allocated_width(page), gtk_widget_get_allocated_height(page));
    cairo_fill(cairo);
  }
  cairo_restore(cairo);
  return FALSE;
}

void on_destroy(GtkWidget* widget, gpointer data) {
  auto* handlers = static_cast<WindowHandlers*>(data);
  if (handlers->window->transparent) {
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(widget), handlers->window);
  }
  handlers->window->gtk = nullptr;
  handlers->window->view = nullptr;
  send(handlers, WindowEventKind::Destroyed);
}

GtkWidget* title_area() {
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  // The buttons sit at the top-left corner; the rest of the strip is the page.
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), "close,minimize,maximize:");
  gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
  gtk_widget_set_halign(bar, GTK_ALIGN_START);
  gtk_widget_set_valign(bar, GTK_ALIGN_START);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kTitleAreaStyle, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(bar), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  return bar;
}

struct DialogJob {
  DialogDone done;
  bool multiple;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* job = static_cast<DialogJob*>(data);
  json answer;  // null: dismissed
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    json paths = json::array();
    for (GSList* item = files; item != nullptr; item = item->next) {
      if (gchar* path = g_file_get_path(G_FILE(item->data))) {
        paths.push_back(std::string(path));
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
    if (job->multiple) {
      answer = paths;
    } else if (!paths.empty()) {
      answer = paths[0];
    }
  }
  job->done(answer);
  delete job;
  g_object_unref(dialog);
}

}  // namespace

void page_first_frame(Window* window) {
  if (window->page_drawn) return;
  window->page_drawn = true;
  if (window->gtk != nullptr && window->translucent) gtk_widget_queue_draw(GTK_WIDGET(window->gtk));
}

void present_window(Window* window) {
  if (!window->activation_token.empty()) {
    const std::string token = std::exchange(window->activation_token, std::string());
    hand_activation_token(window->gtk, token);
  }
  gtk_window_present(window->gtk);
}

Window* create_window(GtkApplication* application, const AppContext& context, const WindowConfig& config,
                      WindowEventHandler on_event, PageCallHandler on_call) {
  auto* window = new Window();
  window->label = config.label;
  GtkWidget* widget = gtk_application_window_new(application);
  GtkWindow* gtk = GTK_WINDOW(widget);
  window->gtk = gtk;
  // Kept as the window's name for the system; the title area draws no text.
  gtk_window_set_title(gtk, config.title.c_str());
  gtk_window_set_default_size(gtk, config.width, config.height);
  gtk_window_set_resizable(gtk, config.resizable);
  gtk_window_set_position(gtk, config.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_keep_above(gtk, config.always_on_top);
  if (config.transparent) gtk_widget_set_app_paintable(widget, TRUE);

  GtkWidget* stack = gtk_overlay_new();
  window->view = create_web_view(context, window, std::move(on_call));
  // The smallest size is the page's: asked of the web view, the toolkit adds
  // the frame around it (and on Wayland its client-side shadow) to the
  // window's own limit, where a limit on the window would cut them from the page.
  gtk_widget_set_size_request(GTK_WIDGET(window->view), config.min_width, config.min_height);
  gtk_container_add(GTK_CONTAINER(stack), GTK_WIDGET(window->view));
  if (config.transparent) {
    window->transparent = true;
    match_compositor(window);
    g_signal_connect(gtk_widget_get_screen(widget), "composited-changed", G_CALLBACK(on_composited_changed), window);
    g_signal_connect(widget, "draw", G_CALLBACK(on_draw_ground), window);
  }
  if (config.title_bar_overlay && config.decorations) {
    // An empty title bar keeps the frame and its resize edges drawn by the
    // window itself; the buttons float over the page.
    GtkWidget* empty = gtk_event_box_new();
    gtk_window_set_titlebar(gtk, empty);
    gtk_overlay_add_overlay(GTK_OVERLAY(stack), title_area());
  } else {
    gtk_window_set_decorated(gtk, config.decorations);
  }
  gtk_overlay_add_overlay(GTK_OVERLAY(stack), announcement_row(window));
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(stack), window->announcements, TRUE);
  gtk_container_add(GTK_CONTAINER(gtk), stack);

  auto* handlers = new WindowHandlers{window, std::move(on_event)};
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), handlers);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), handlers);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), handlers);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), handlers);
  g_signal_connect(widget, "focus", G_CALLBACK(on_focus_leaving_page), window);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(on_key_press), window);

  gtk_widget_show_all(stack);
  webkit_web_view_load_uri(window->view, start_url(context).c_str());
  if (config.visible) {
    gtk_widget_show(widget);
    if (config.focused) gtk_window_present(gtk);
  }
  // The focus starts in the page, so a reader has the page to speak of.
  gtk_widget_grab_focus(GTK_WIDGET(window->view));
  return window;
}

void install_gtk_window_layer() {
  WindowLayer& layer = window_layer();
  layer.set_theme = [](WindowRef ref, std::optional<Theme> theme) -> Status {
    if (live(ref) == nullptr) return fail(missing_window_text());
    apply_toolkit_theme(theme);
    return ok_status();
  };
  layer.theme = [](WindowRef ref) -> std::optional<Theme> {
    if (live(ref) == nullptr) return std::nullopt;
    return toolkit_theme();
  };
  layer.set_keep_above = [](WindowRef ref, bool on) -> Status {
    if (live(ref) == nullptr) return fail(missing_window_text());
    if (on) {
      if (auto refusal = keep_above_refusal(ref->gtk)) return fail(*refusal);
    }
    gtk_window_set_keep_above(ref->gtk, on);
    return ok_status();
  };
  layer.unminimize = [](WindowRef ref) -> Status {
    if (live(ref) == nullptr) return fail(missing_window_text());
    gtk_window_deiconify(ref->gtk);
    return ok_status();
  };
  layer.show = [](WindowRef ref) -> Status {
    if (live(ref) == nullptr) return fail(missing_window_text());
    gtk_widget_show(GTK_WIDGET(ref->gtk));
    return ok_status();
  };
  layer.focus = [](WindowRef ref) -> Status {
    if (live(ref) == nullptr) return fail(missing_window_text());
    present_window(ref);
    return ok_status();
  };
  layer.start_dragging = [](WindowRef ref) -> Status {
    if (live(ref) == nullptr) return fail(missing_window_text());
    gtk_window_begin_move_drag(ref->gtk, ref->press_button > 0 ? ref->press_button : 1, ref->press_x, ref->press_y,
                               ref->press_time);
    return ok_status();
  };
  layer.toggle_maximize = [](WindowRef ref) -> Status {
    if (live(ref) == nullptr) return fail(missing_window_text());
    if (gtk_window_is_maximized(ref->gtk)) {
      gtk_window_unmaximize(ref->gtk);
    } else {
      gtk_window_maximize(ref->gtk);
    }
    return ok_status();
  };
  layer.open_dialog = [](WindowRef ref, const FolderDialog& options, DialogDone done) {
    GtkWindow* parent = live(ref) != nullptr ? ref->gtk : nullptr;
    const auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                               parent, action, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
    if (!options.default_path.empty()) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), options.default_path.c_str());
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* job = new DialogJob{std::move(done), options.multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  };
  layer.announce = [](WindowRef ref, const Announcement& announcement) -> Status {
    if (live(ref) == nullptr) return fail(missing_window_text());
    return announce_in_window(ref, announcement);
  };
  layer.apply_background = [](WindowRef, const Background&) -> Status {
    // No translucent material on this platform: the transparent window and
    // page show what is behind them as the compositor allows.
    return fail("This system has no translucent window material.");
  };
}

}  // namespace velmora::host
