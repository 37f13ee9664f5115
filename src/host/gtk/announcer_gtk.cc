// The page's announcements as the desktop's screen readers take them: each
// one a label of role notification that shows in an unseen row over the
// page. Orca speaks such an object when it becomes showing, where it skips
// the page's live regions on this web view.

#include <string>

#include "host/gtk/host_gtk.h"

namespace velmora::host {

namespace {

// A polite announcement waits this long after an assertive one, which a
// reader would otherwise cut short: each new notification interrupts it.
constexpr gint64 kAssertiveHoldMicroseconds = 2 * G_USEC_PER_SEC;
// Kept this long for a reader's review of notifications, then removed.
constexpr guint kKeptMilliseconds = 15000;

struct Pending {
  GtkWidget* row;
  std::string text;
};

// When the last assertive announcement may be interrupted by a polite one.
gint64 HOLD_UNTIL = 0;

void show_notification(GtkWidget* row, const std::string& text) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  atk_object_set_role(gtk_widget_get_accessible(label), ATK_ROLE_NOTIFICATION);
  gtk_container_add(GTK_CONTAINER(row), label);
  // Mapped here, inside the shown window: the reader is told it is showing.
  gtk_widget_show(label);
  g_timeout_add(
      kKeptMilliseconds,
      [](gpointer data) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(data));
        g_object_unref(data);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(label));
}

}  // namespace

GtkWidget* announcement_row(Window* window) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Over the page's lower corner, drawn fully transparent: the eye has the
  // page's own toast and status line.
  gtk_widget_set_halign(row, GTK_ALIGN_START);
  gtk_widget_set_valign(row, GTK_ALIGN_END);
  gtk_widget_set_opacity(row, 0.0);
  gtk_widget_set_can_focus(row, FALSE);
  window->announcements = row;
  return row;
}

Status announce_in_window(Window* window, const Announcement& announcement) {
  if (window->announcements == nullptr) return fail(missing_window_text());
  const gint64 now = g_get_monotonic_time();
  if (announcement.politeness == Politeness::Assertive) {
    HOLD_UNTIL = now + kAssertiveHoldMicroseconds;
  } else if (now < HOLD_UNTIL) {
    auto* pending = new Pending{GTK_WIDGET(g_object_ref(window->announcements)), announcement.text};
    g_timeout_add(
        static_cast<guint>((HOLD_UNTIL - now) / 1000) + 1,
        [](gpointer data) -> gboolean {
          auto* held = static_cast<Pending*>(data);
          // The window may have gone meanwhile: then the row is no longer in it.
          if (gtk_widget_get_toplevel(held->row) != held->row) show_notification(held->row, held->text);
          g_object_unref(held->row);
          delete held;
          return G_SOURCE_REMOVE;
        },
        pending);
    return ok_status();
  }
  show_notification(window->announcements, announcement.text);
  return ok_status();
}

}  // namespace velmora::host
