// A bare WebKitGTK window on the benchmark page: the same scheme and page,
// the smallest bridge that answers every call, nothing else. The benchmark
// compares the application with it. Its first frame with the page drawn is
// timed as the host's is (VELMORA_HOST_FIRST_FRAME).

#include <fcntl.h>
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "context/assets.h"
#include "host/gtk/drawn_view_gtk.h"

namespace velmora {
// Serves the embedded assets to one web view and gives each bridge call the same fixed answer,
// stamping its arrival in microseconds. main opens the stamp files, activation builds the window,
// and page calls then enter through on_message, which replies by running script in VIEW. A call
// that carries a stream length also starts a thread, whose events return through the main context
// because the view belongs to the main thread. The draw and after-paint handlers share PAGE_DRAWN
// to time one frame.
const AssetTable& embedded_assets();
}  // namespace velmora

namespace {

// A descriptor of -1 means no file was asked for or it could not be opened; stamp() then does
// nothing.
int TIMINGS = -1;
int FIRST_FRAME = -1;
bool PAGE_DRAWN = false;
WebKitWebView* VIEW = nullptr;

// The id must stay the first key of the posted object, since on_message reads it at a fixed
// offset. A resolve for an id no longer pending is ignored.
constexpr const char* kShim = R"js(
(() => { let next = 1; const pending = new Map();
  const invoke = (name, args) => new Promise((resolve, reject) => { const id = next++; pending.set(id, { resolve, reject });
    window.webkit.messageHandlers.bridge.postMessage(JSON.stringify({ id, name, args: args ?? null })); });
  const listeners = new Map();
  window.__bare = { resolve(id, ok, v) { const p = pending.get(id); if (!p) return; pending.delete(id); ok ? p.resolve(v) : p.reject(String(v)); },
    emit(event, payload) { for (const h of listeners.get(event) || []) h({ event, payload }); } };
  const listen = async (event, handler) => { if (!listeners.has(event)) listeners.set(event, []);
    listeners.get(event).push(handler); await invoke('plugin:event|listen', { event }); return () => {}; };
  window.__VELMORA__ = { invoke, listen }; })();
)js";

// Whole microseconds, the nanosecond rest cut off: 12 s and 345678901 ns becomes 12345678. One
// write carries the number with its newline.
void stamp(int fd) {
  if (fd < 0) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[32];
  const int n =
      std::snprintf(line, sizeof line, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000LL + now.tv_nsec / 1000);
  if (write(fd, line, static_cast<size_t>(n)) < 0) return;
}

gboolean on_view_draw(GtkWidget* widget, cairo_t* cairo, gpointer) {
  // Once the page has been drawn, FALSE lets the view's own draw handler run. Until then the
  // checked draw stands in for it, and TRUE keeps the view from being drawn a second time.
  if (PAGE_DRAWN) return FALSE;
  PAGE_DRAWN = velmora::host::draw_view_checked(widget, cairo);
  return TRUE;
}

void on_after_paint(GdkFrameClock* clock, gpointer) {
  if (!PAGE_DRAWN) return;
  stamp(FIRST_FRAME);
  // Later frames must not add stamps. The match is on function and data, so the data here has to
  // equal what was given at connect time.
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_after_paint), nullptr);
}

void on_scheme(WebKitURISchemeRequest* request, gpointer) {
  auto served = velmora::serve_asset(velmora::embedded_assets(), webkit_uri_scheme_request_get_path(request));
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes are not copied: the string moves to the heap and is deleted by the free function
  // when the last reference to the GBytes goes.
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer d) { delete static_cast<std::string*>(d); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean emit_one(gpointer data) {
  auto* script = static_cast<std::string*>(data);
  webkit_web_view_evaluate_javascript(VIEW, script->c_str(), static_cast<gssize>(script->size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  delete script;
  return G_SOURCE_REMOVE;
}

// The streamed answer as a reader thread would hand it over: one event, one
// script, in order.
gpointer stream_lines(gpointer data) {
  const long count = reinterpret_cast<long>(data);
  for (long i = 0; i < count; ++i) {
    auto* script = new std::string("window.__bare.emit(\"assistant\",{\"delta\":\"line " + std::to_string(i) +
                                   ": 0123456789abcdef0123456789abcdef\",\"type\":\"text\"})");
    // The running main loop owns the default context, so this queues the call there instead of
    // running it on this thread. emit_one deletes the script.
    g_main_context_invoke(nullptr, emit_one, script);
  }
  return nullptr;
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  stamp(TIMINGS);
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  // {"id":N,...}: the id is all the bare bridge reads, and a stream's length.
  const std::string message(text);
  g_free(text);
  // Skips the six characters of {"id": and stops at the comma, so {"id":12,"name":... gives 12.
  long id = std::strtol(message.substr(6).c_str(), nullptr, 10);
  if (const auto at = message.find("\"stream\":"); at != std::string::npos) {
    const long count = std::strtol(message.c_str() + at + 9, nullptr, 10);
    g_thread_unref(g_thread_new("stream", stream_lines, reinterpret_cast<gpointer>(count)));
  }
  // The reply reaches the view before any streamed event, even though the thread is already
  // running: its calls wait until this handler returns to the main loop.
  std::string js = "window.__bare.resolve(" + std::to_string(id) + ",true,\"0.1.0\")";
  webkit_web_view_evaluate_javascript(VIEW, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void on_activate(GtkApplication* app, gpointer) {
  GtkWidget* widget = gtk_application_window_new(app);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, "Bare WebKitGTK");
  gtk_window_set_default_size(window, 460, 860);
  gtk_window_set_decorated(window, FALSE);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
    gtk_widget_set_visual(widget, visual);
  gtk_widget_set_app_paintable(widget, TRUE);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "app", on_scheme, nullptr, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so that no early message is lost.
  g_signal_connect(content, "script-message-received::bridge", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bridge");
  webkit_user_content_manager_add_script(
      content, webkit_user_script_new(kShim, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  // The context and the content manager can only be set at construction, so the scheme, the shim
  // and the message handler are prepared first.
  VIEW = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(VIEW, &clear);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(VIEW));
  g_signal_connect(VIEW, "draw", G_CALLBACK(on_view_draw), nullptr);
  webkit_web_view_load_uri(VIEW, "app://localhost/index.html");
  gtk_widget_show_all(widget);
  // The frame clock exists only once the window is realized, which showing it does.
  g_signal_connect(gtk_widget_get_frame_clock(widget), "after-paint", G_CALLBACK(on_after_paint), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* file = std::getenv("VELMORA_HOST_TIMINGS"))
    TIMINGS = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (const char* file = std::getenv("VELMORA_HOST_FIRST_FRAME"))
    FIRST_FRAME = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // Non-unique, so each start runs its own window instead of activating an instance that is
  // already running.
  GtkApplication* app = gtk_application_new("app.velmora-studio.bare", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  return g_application_run(G_APPLICATION(app), argc, argv);
}
