// The page bridge's WebKit side: the script installed in the top frame, each
// message's text handed to the bridge, and the bridge's scripts run in the page.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/page_bridge.h"
#include "host/gtk/host_gtk.h"

namespace velmora::host {

namespace {

// The window that on_message serves, as the signal is connected without user data. Attaching
// another window redirects incoming messages to it.
Window* BRIDGE_WINDOW = nullptr;

void evaluate(Window* window, const std::string& script) {
  if (window == nullptr || window->view == nullptr) return;
  // The length is passed, so a zero byte does not cut the script short. There is no callback:
  // results and script errors go unnoticed here.
  webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  Window* window = BRIDGE_WINDOW;
  if (window == nullptr || window->view == nullptr) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // A value that is not a string is passed on as nothing instead of being converted to text.
  gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const char* uri = webkit_web_view_get_uri(window->view);
  // The view points into "text", which is freed right after this call, so the receiver must copy
  // whatever it keeps.
  receive_page_message(text != nullptr ? std::optional<std::string_view>(text) : std::nullopt,
                       uri != nullptr ? uri : "");
  g_free(text);
}

}  // namespace

// Must run before the page loads, because the script is injected at document start.
void attach_bridge(WebKitUserContentManager* content, Window* window, const AppContext& context,
                   PageCallHandler on_call) {
  BRIDGE_WINDOW = window;
  auto bridge = start_page_bridge(
      PageBridgeHost{window, window->label, [window](const std::string& script) { evaluate(window, script); },
                     std::move(on_call)},
      context);
  if (!bridge) {
    std::fprintf(stderr, "velmora-studio: no random bytes for the page bridge: %s\n", bridge.error().c_str());
    std::abort();
  }
  const std::string origin = context.origin_scheme + "://" + context.origin_host + "/*";
  const gchar* allow[] = {origin.c_str(), nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(bridge->script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  // The signal detail must match the channel registered below, or no message reaches on_message.
  // Connecting first means no message can arrive without a listener.
  g_signal_connect(content, (std::string("script-message-received::") + kPageChannel).c_str(), G_CALLBACK(on_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, kPageChannel);
  webkit_user_content_manager_add_script(content, user_script);
  // The content manager holds its own reference, so this gives up only the local one.
  webkit_user_script_unref(user_script);
}

void install_page_event_sink(Window*) { install_bridge_event_sink(); }

void page_reloaded(Window*) { bridge_page_loaded(); }

}  // namespace velmora::host
