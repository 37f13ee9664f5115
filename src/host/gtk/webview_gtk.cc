// The web view of the window: the own origin's scheme serving the embedded
// files, persistent storage, and the policies that keep the page in place.

#include <cstdio>
#include <string>

#include "host/gtk/drawn_view_gtk.h"
#include "host/gtk/host_gtk.h"
#include "shell/paths.h"

namespace velmora::host {

namespace {

const AppContext* CONTEXT = nullptr;

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  Result<ServedAsset> served = fail("Not found.");
  if (uri != nullptr && is_own_origin(*CONTEXT, uri))
    served = serve_asset(CONTEXT->assets, path != nullptr ? path : "");
  if (!served) {
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(empty);
    return;
  }
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    // Only the page itself, reloaded or with another fragment, is shown: a
    // file of its own origin (data, a script), another origin, a dropped
    // file or a followed link never replaces it while the bridge stays.
    // The page loads no frames, so every navigation here is the top
    // frame's. Web links reach the browser only through open_external.
    const char* uri = webkit_uri_request_get_uri(request);
    if (uri == nullptr || !is_page_address(*CONTEXT, uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* window = static_cast<Window*>(data);
  // A new document has no frame yet (after a crash of the page's process
  // there is none at all): the ground stands in again until it draws.
  window->page_drawn = false;
  page_reloaded(window);
}

// Until the page has drawn, the view is drawn through a check.
gboolean on_view_draw(GtkWidget* widget, cairo_t* cairo, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (window->page_drawn) return FALSE;
  if (draw_view_checked(widget, cairo)) page_first_frame(window);
  return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->press_button = static_cast<int>(event->button);
  window->press_x = static_cast<int>(event->x_root);
  window->press_y = static_cast<int>(event->y_root);
  window->press_time = event->time;
  return FALSE;
}

gboolean on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  std::fprintf(stderr, "velmora-studio: the page's process ended; loading the page again\n");
  webkit_web_view_reload(view);
  return TRUE;
}

std::string made_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder.string();
}

}  // namespace

void register_app_scheme(WebKitWebContext* web, const AppContext& context) {
  CONTEXT = &context;
  webkit_web_context_register_uri_scheme(web, context.origin_scheme.c_str(), on_app_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, context.origin_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, context.origin_scheme.c_str());
}

WebKitWebView* create_web_view(const AppContext& context, Window* window, PageCallHandler on_call) {
  // Local storage survives restarts: it is kept under the app data folder.
  const std::string data = made_folder(webview_data_dir());
  const std::string cache = made_folder(webview_cache_dir());
  WebKitWebsiteDataManager* storage = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(storage);
  g_object_unref(storage);
  register_app_scheme(web, context);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  attach_bridge(content, window, context, std::move(on_call));

  // The page is one light local document: drawn without the GPU it needs no
  // GL context or GPU buffers in the page's process, which saves more memory
  // than anything else tried and starts no slower, with a GPU or without.
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                            "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(web);

  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
  g_signal_connect(view, "draw", G_CALLBACK(on_view_draw), window);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), window);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_gone), nullptr);
  // Files dropped on the window go to the host, which takes none: the page
  // never sees them and WebKit never navigates to them.
  gtk_drag_dest_unset(GTK_WIDGET(view));
  return view;
}

}  // namespace velmora::host
