// The page bridge: the object injected into the own origin's top frame, the
// checks on every message, the answers and the events pushed to the page.

#include <sys/random.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "app/page_events.h"
#include "host/gtk/host_gtk.h"
#include "shell/events.h"
#include "shell/json_files.h"

namespace velmora::platform {

namespace {

constexpr const char* kHandlerName = "velmora";

// "%TOKEN%" is replaced by a secret of this process, so a message from any
// other script context than the injected one is told apart.
constexpr const char* kBridgeScript = R"js((function () {
  'use strict';
  if (window.top !== window || location.protocol !== 'app:' || location.host !== 'localhost') return;
  const TOKEN = '%TOKEN%';
  const channel = window.webkit.messageHandlers.velmora;
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  function invoke(name, args) {
    return new Promise((resolve, reject) => {
      const id = next++;
      let message;
      try {
        const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
        message = JSON.stringify({ id, token: TOKEN, name: String(name), raw, args: raw || args === undefined ? null : args });
      } catch (e) {
        reject(String(e && e.message ? e.message : e));
        return;
      }
      pending.set(id, { resolve, reject });
      channel.postMessage(message);
    });
  }
  function emit(event, payload) {
    const list = listeners.get(event);
    if (!list) return;
    for (const entry of Array.from(list)) {
      try { entry.handler({ event, payload }); } catch (e) { console.error(e); }
    }
  }
  const control = Object.freeze({
    resolve(id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value); else call.reject(String(value));
    },
    emit,
    // A burst of events in one evaluation: [[event, payload], ...] in order.
    emitAll(events) {
      for (const [event, payload] of events) emit(event, payload);
    },
  });
  Object.defineProperty(window, '__velmoraBridge', { value: control });
  async function listen(event, handler) {
    if (typeof handler !== 'function') throw 'listen needs a handler function';
    const entry = { handler };
    let list = listeners.get(event);
    if (!list) { list = new Set(); listeners.set(event, list); }
    list.add(entry);
    let id;
    try {
      id = await invoke('plugin:event|listen', { event });
    } catch (e) {
      list.delete(entry);
      throw e;
    }
    let done = false;
    return () => {
      if (done) return;
      done = true;
      list.delete(entry);
      invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
    };
  }
  const api = Object.freeze({
    invoke,
    listen,
    window: Object.freeze({
      startDragging: () => invoke('plugin:window|start_dragging'),
      toggleMaximize: () => invoke('plugin:window|toggle_maximize'),
    }),
    app: Object.freeze({ getVersion: () => invoke('plugin:app|version') }),
    dialog: Object.freeze({ open: (options) => invoke('plugin:dialog|open', { options: options || {} }) }),
    deepLink: Object.freeze({ getCurrent: () => invoke('plugin:deep-link|get_current') }),
  });
  Object.defineProperty(window, '__VELMORA__', { value: api, enumerable: true });
})();
)js";

struct Bridge {
  Window* window = nullptr;
  const AppContext* context = nullptr;
  PageCallHandler on_call;
  std::string token;
  // Counts page loads: an answer meant for an earlier page is dropped.
  unsigned long page = 0;
  // The events of the burst under way, as the argument list of one
  // emitAll call; sent before any other script so answers keep their place.
  std::string events;
};

Bridge& BRIDGE = *new Bridge();

std::string random_token() {
  unsigned char bytes[16] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    std::fprintf(stderr, "velmora-studio: no random bytes for the page bridge\n");
    std::abort();
  }
  std::string token;
  static const char* kHex = "0123456789abcdef";
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

void evaluate(Window* window, const std::string& script) {
  if (window == nullptr || window->view == nullptr) return;
  webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void send_events(Window* window) {
  if (BRIDGE.events.empty()) return;
  BRIDGE.events += "])";
  evaluate(window, BRIDGE.events);
  BRIDGE.events.clear();
}

void run_script(Window* window, const std::string& script) {
  send_events(window);
  evaluate(window, script);
}

void answer(Window* window, long long id, const Result<json>& outcome) {
  std::string script = "window.__velmoraBridge.resolve(" + std::to_string(id);
  if (outcome.ok()) {
    script += ",true," + compact_json(outcome.value()) + ")";
  } else {
    script += ",false," + compact_json(json(outcome.error())) + ")";
  }
  run_script(window, script);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  const bool is_text = jsc_value_is_string(value);
  gchar* text = is_text ? jsc_value_to_string(value) : nullptr;
  const std::string_view message_text = text != nullptr ? text : "";
  Window* window = BRIDGE.window;
  auto parsed = is_text && window != nullptr && window->view != nullptr ? parse_json_text(message_text) : std::nullopt;
  g_free(text);
  if (!parsed || !parsed->is_object()) return;
  const json& message = *parsed;
  auto token = message.find("token");
  if (token == message.end() || !token->is_string() || token->get_ref<const std::string&>() != BRIDGE.token) return;
  auto id = message.find("id");
  auto name = message.find("name");
  if (id == message.end() || !id->is_number_integer() || name == message.end() || !name->is_string()) return;

  const char* uri = webkit_web_view_get_uri(window->view);
  const bool own = uri != nullptr && is_own_origin(*BRIDGE.context, uri);
  CommandCall call;
  call.name = name->get<std::string>();
  if (message.value("raw", false) == true) {
    call.payload.raw_bytes = true;
  } else if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
    call.payload.args = *args;
  }
  call.window = window;
  const long long call_id = id->get<long long>();
  const unsigned long page = BRIDGE.page;
  call.respond = [window, call_id, page](Result<json> outcome) {
    if (page != BRIDGE.page) return;
    answer(window, call_id, outcome);
  };
  BRIDGE.on_call(call, CallSite{window->label, window->label, own});
}

}  // namespace

void attach_bridge(WebKitUserContentManager* content, Window* window, const AppContext& context,
                   PageCallHandler on_call) {
  BRIDGE.window = window;
  BRIDGE.context = &context;
  BRIDGE.on_call = std::move(on_call);
  BRIDGE.token = random_token();
  std::string script = kBridgeScript;
  script.replace(script.find("%TOKEN%"), 7, BRIDGE.token);
  const std::string origin = context.origin_scheme + "://" + context.origin_host + "/*";
  const gchar* allow[] = {origin.c_str(), nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  g_signal_connect(content, (std::string("script-message-received::") + kHandlerName).c_str(), G_CALLBACK(on_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, kHandlerName);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
}

// JSON is a JavaScript expression, so a payload's text goes into the script as it is.
void hold_page_event(const std::string& event, std::string_view payload_text) {
  BRIDGE.events += BRIDGE.events.empty() ? "window.__velmoraBridge.emitAll([[" : ",[";
  BRIDGE.events += compact_json(json(event));
  BRIDGE.events += ',';
  BRIDGE.events += payload_text;
  BRIDGE.events += ']';
}

void install_page_event_sink(Window* window) {
  set_event_sink(
      [](const std::string& event, const json& payload) {
        if (route_page_event(event, payload)) hold_page_event(event, compact_json(payload));
      },
      [window] { send_events(window); },
      [](const std::string& event, std::string_view text) {
        if (route_page_event_text(event, text)) hold_page_event(event, text);
      });
}

void page_reloaded(Window*) {
  ++BRIDGE.page;
  // Events meant for the page that was left.
  BRIDGE.events.clear();
  forget_page_listeners();
}

}  // namespace velmora::platform
