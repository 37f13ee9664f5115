// The system's light or dark preference: the desktop portal's colour scheme,
// else the desktop's GTK theme (XSETTINGS or GTK_THEME); dark when nothing
// tells. The toolkit's own preference is what the window shows.

#include <glib.h>
#include <strings.h>

#include <cctype>
#include <string>

#include "host/gtk/host_gtk.h"

namespace velmora::host {

namespace {

struct ThemeState {
  std::optional<Theme> portal;         // from the portal, when it answered
  std::optional<Theme> chosen;         // set by the page; none: follow the system
  std::optional<Theme> last_reported;  // the last system theme handed on
  std::function<void(Theme)> changed;
  bool watching = false;
};

ThemeState& STATE = *new ThemeState();

bool names_dark(const char* name) {
  if (name == nullptr) return false;
  std::string lower = name;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("dark") != std::string::npos;
}

std::optional<Theme> from_portal_value(GVariant* value) {
  // 1: prefers dark, 2: prefers light, 0: no preference.
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<Theme> theme;
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    const guint32 scheme = g_variant_get_uint32(value);
    if (scheme == 1) theme = Theme::Dark;
    if (scheme == 2) theme = Theme::Light;
  }
  if (value != nullptr) g_variant_unref(value);
  return theme;
}

std::optional<Theme> desktop_gtk_theme() {
  if (const char* forced = g_getenv("GTK_THEME"); forced != nullptr && *forced != '\0') {
    return names_dark(forced) ? Theme::Dark : Theme::Light;
  }
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr) return std::nullopt;
  // Only what the desktop's settings daemon reports counts, not GTK's default.
  GValue prefer = G_VALUE_INIT;
  g_value_init(&prefer, G_TYPE_BOOLEAN);
  if (gdk_screen_get_setting(screen, "gtk-application-prefer-dark-theme", &prefer) && g_value_get_boolean(&prefer)) {
    return Theme::Dark;
  }
  GValue name = G_VALUE_INIT;
  g_value_init(&name, G_TYPE_STRING);
  std::optional<Theme> theme;
  if (gdk_screen_get_setting(screen, "gtk-theme-name", &name) && g_value_get_string(&name) != nullptr) {
    theme = names_dark(g_value_get_string(&name)) ? Theme::Dark : Theme::Light;
  }
  g_value_unset(&name);
  return theme;
}

void apply_current() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  const Theme theme = STATE.chosen ? *STATE.chosen : system_theme().value_or(Theme::Dark);
  g_object_set(settings, "gtk-application-prefer-dark-theme", theme == Theme::Dark, nullptr);
}

void report_if_changed() {
  const Theme now = system_theme().value_or(Theme::Dark);
  if (STATE.last_reported == now) return;
  STATE.last_reported = now;
  if (!STATE.chosen) apply_current();
  if (STATE.changed) STATE.changed(now);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer) {
  const gchar* group = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &group, &key, &value);
  if (g_strcmp0(group, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) {
    STATE.portal = from_portal_value(value);
    report_if_changed();
  } else if (value != nullptr) {
    g_variant_unref(value);
  }
}

void on_portal_read(GObject* source, GAsyncResult* result, gpointer) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply == nullptr) return;  // no portal: the GTK theme decides
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  STATE.portal = from_portal_value(value);
  report_if_changed();
}

void on_gtk_theme_name(GObject*, GParamSpec*, gpointer) { report_if_changed(); }

}  // namespace

std::optional<Theme> system_theme() {
  if (STATE.portal) return STATE.portal;
  return desktop_gtk_theme();
}

std::optional<Theme> toolkit_theme() { return STATE.chosen ? STATE.chosen : system_theme(); }

void apply_toolkit_theme(std::optional<Theme> theme) {
  STATE.chosen = theme;
  apply_current();
}

void watch_system_theme(std::function<void(Theme)> changed) {
  STATE.changed = std::move(changed);
  STATE.last_reported = system_theme().value_or(Theme::Dark);
  apply_current();
  if (STATE.watching) return;
  STATE.watching = true;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_gtk_theme_name), nullptr);
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings",
                                     "SettingChanged", "/org/freedesktop/portal/desktop", nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  // Never starts a portal: one that is not running has nothing to report.
  g_dbus_connection_call(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                         "org.freedesktop.portal.Settings", "ReadOne",
                         g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, on_portal_read, nullptr);
  // The bus stays referenced: the subscription lives as long as the process.
}

}  // namespace velmora::host
