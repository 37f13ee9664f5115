/*
 * Carries calls from the page to the host's command handler and brings answers and events back by
 * running scripts in the page. An incoming message is checked for the token and a call id, turned
 * into a CommandCall and handed to the host; its answer returns as a resolve script carrying the
 * same id. Events gather in a burst that is flushed by the event sink or just before an answer, so
 * the page sees both in order. All of this shares one state, which start_page_bridge must fill
 * before messages arrive, and each page load starts a new count that cuts off answers still owed
 * to the page before.
 */
#include "app/page_bridge.h"

#include <climits>
#include <memory>
#include <utility>

#include "app/page_events.h"
#include "platform/random.h"
#include "shell/answer_once.h"
#include "shell/event_burst.h"
#include "shell/events.h"
#include "shell/json_files.h"
#include "shell/json_salvage.h"

namespace velmora {

namespace {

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
  // Answers and events come as JSON text, parsed here: a payload is data, never script, so a
  // "__proto__" key stays an own key and a repeated one is no syntax error.
  function parsed(text) {
    try { return { value: JSON.parse(text) }; } catch (e) { return { error: String(e && e.message ? e.message : e) }; }
  }
  const control = Object.freeze({
    resolve(id, ok, text) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      const answer = parsed(text);
      if ('error' in answer) call.reject(answer.error);
      else if (ok) call.resolve(answer.value);
      else call.reject(String(answer.value));
    },
    // A burst of events in one evaluation: the JSON text of [[event, payload], ...] in order.
    emitAll(text) {
      const events = parsed(text);
      if ('error' in events) { console.error(events.error); return; }
      for (const [event, payload] of events.value) emit(event, payload);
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

// The state behind the free functions below. The context is borrowed, not owned, so it must
// outlive every message received.
struct Bridge {
  PageBridgeHost host;
  const AppContext* context = nullptr;
  std::string token;
  // Counts page loads: an answer meant for an earlier page is dropped.
  unsigned long page = 0;
  // The events of the burst under way, as the JSON text of the array that
  // one emitAll call parses; sent before any other script so answers keep
  // their place.
  EventBurst events{{"[", "[", ",", "]", ",", "]"}};
};

// Allocated once and not deleted, so no destructor runs at exit and a late callback still finds
// the state intact.
Bridge& BRIDGE = *new Bridge();

constexpr const char* kNotJsonText = "The request is not valid JSON.";
constexpr const char* kTooLargeText = "The request is too large (over 64 MiB).";
constexpr const char* kNoNameText = "The request names no command: \"name\" must be a text.";
constexpr const char* kRawNotBooleanText = "The request is not valid: \"raw\" must be true or false.";

// The type test comes before get_ref, which throws on a value that is not a string; a missing
// token counts as a wrong one.
bool holds_token(const std::optional<json>& given, std::string_view token) {
  return given && given->is_string() && given->get_ref<const std::string&>() == token;
}

// The page numbers its calls; an id the page cannot have sent is not one.
std::optional<long long> page_call_id(const json& id) {
  // The unsigned case goes first because is_number_integer is also true for unsigned values.
  // Without the bound, 9223372036854775808 would turn negative in the cast; here it gives no id,
  // as does a fraction such as 1.5.
  if (id.is_number_unsigned()) {
    if (id.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)) return std::nullopt;
    return static_cast<long long>(id.get<unsigned long long>());
  }
  if (id.is_number_integer()) return id.get<long long>();
  return std::nullopt;
}

std::string hex(std::string_view bytes) {
  static const char* kHex = "0123456789abcdef";
  std::string text;
  // Read as unsigned so that a byte of 0x80 or more gives an index from 0 to 15: 0xAF becomes
  // "af". A signed char would shift to a negative index.
  for (unsigned char b : bytes) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

void run(const std::string& script) {
  // A host without a script runner is allowed: the script is then dropped silently.
  if (BRIDGE.host.run_script) BRIDGE.host.run_script(script);
}

// The text as a script's string literal, which the page parses as JSON.
std::string as_literal(const std::string& json_text) { return compact_json(json(json_text)); }

void send_events() {
  if (std::string burst = BRIDGE.events.take(); !burst.empty())
    run("window.__velmoraBridge.emitAll(" + as_literal(burst) + ")");
}

// Answers go through here rather than through run, so an event held before an answer also reaches
// the page before it.
void run_script(const std::string& script) {
  send_events();
  run(script);
}

// The payload's JSON text goes into the burst's array as it is: the page
// parses the whole array as JSON.
void hold_page_event(const std::string& event, std::string_view payload_text) {
  // The text must be valid JSON on its own: one broken payload makes the page's parse of the array
  // fail, and the whole burst is lost with it.
  BRIDGE.events.hold(event, payload_text);
}

}  // namespace

std::string bridge_script(std::string_view token) {
  std::string script = kBridgeScript;
  // The 7 is the length of the placeholder, which must stand in the script, or replace throws. The
  // token lands unescaped inside a quoted script string; hex digits need no escaping.
  script.replace(script.find("%TOKEN%"), 7, token);
  return script;
}

// Sorts a message into three outcomes. Without a valid token and id it is dropped, as there is no
// call to answer; once both are known, any further fault becomes a refusal, so the page's promise
// is rejected instead of staying pending.
PageMessage decode_page_message(std::optional<std::string_view> text, std::string_view token) {
  if (!text) return PageDropped{"not a text"};
  const bool oversized = text->size() > kMaxPageMessage;
  // A message over the limit is never parsed whole; it takes the same path as broken JSON and
  // differs only in the refusal's text.
  auto parsed = oversized ? std::nullopt : parse_json_text(*text);
  if (!parsed) {
    // The script writes the id and the token first, so a call that breaks
    // further on (nested too deep, a lone surrogate, too large) is answered.
    auto members = leading_members(*text, {"token", "id"});
    // The members are read by position, 0 for the token and 1 for the id, so the list of names
    // above and these indices must change together.
    if (!holds_token(members[0], token)) return PageDropped{"not the bridge's token"};
    auto id = members[1] ? page_call_id(*members[1]) : std::nullopt;
    if (!id) return PageDropped{"no call id"};
    return PageRefusal{*id, oversized ? kTooLargeText : kNotJsonText};
  }
  if (!parsed->is_object()) return PageDropped{"not a JSON object"};
  const json& message = *parsed;
  auto given = message.find("token");
  if (!holds_token(given != message.end() ? std::optional<json>(*given) : std::nullopt, token)) {
    return PageDropped{"not the bridge's token"};
  }
  auto id_field = message.find("id");
  auto id = id_field != message.end() ? page_call_id(*id_field) : std::nullopt;
  if (!id) return PageDropped{"no call id"};
  auto name = message.find("name");
  if (name == message.end() || !name->is_string()) return PageRefusal{*id, kNoNameText};
  auto raw = message.find("raw");
  if (raw != message.end() && !raw->is_null() && !raw->is_boolean()) return PageRefusal{*id, kRawNotBooleanText};
  PageRequest request;
  request.id = *id;
  request.name = name->get<std::string>();
  // With raw true only the flag is set and any args are ignored. With raw false, null or absent,
  // args are copied unless null or absent, which leaves the payload's default.
  if (raw != message.end() && raw->is_boolean() && raw->get<bool>()) {
    request.payload.raw_bytes = true;
  } else if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
    request.payload.args = *args;
  }
  return request;
}

// The outcome is encoded twice: once as JSON, then as a string literal holding that JSON. For id 7
// and the value {"a":1} the script is window.__velmoraBridge.resolve(7,true,"{\"a\":1}"); an error
// text travels the same way with false, and the page rejects with it.
std::string answer_script(long long id, const Result<json>& outcome) {
  std::string script = "window.__velmoraBridge.resolve(" + std::to_string(id);
  if (outcome.ok()) {
    script += ",true," + as_literal(compact_json(outcome.value())) + ")";
  } else {
    script += ",false," + as_literal(compact_json(json(outcome.error()))) + ")";
  }
  return script;
}

Result<PageBridge> start_page_bridge(PageBridgeHost host, const AppContext& context) {
  // Drawn before anything is stored, so a failure leaves the bridge state as it was. The 16 bytes
  // become a token of 32 hex digits.
  auto bytes = platform::random_bytes(16);
  if (!bytes) return fail(bytes.error());
  BRIDGE.host = std::move(host);
  BRIDGE.context = &context;
  BRIDGE.token = hex(*bytes);
  return PageBridge{BRIDGE.token, bridge_script(BRIDGE.token)};
}

void receive_page_message(std::optional<std::string_view> text, std::string_view page_address) {
  PageMessage message = decode_page_message(text, BRIDGE.token);
  if (auto* refusal = std::get_if<PageRefusal>(&message)) {
    run_script(answer_script(refusal->id, fail(refusal->text)));
    return;
  }
  auto* request = std::get_if<PageRequest>(&message);
  // What remains here is a dropped message, which gets no answer.
  if (request == nullptr) return;
  // The origin does not decide anything here: it is passed on in the CallSite for the host's
  // handler to judge.
  const bool own = BRIDGE.context != nullptr && is_own_origin(*BRIDGE.context, page_address);
  CommandCall call;
  call.name = std::move(request->name);
  call.payload = std::move(request->payload);
  call.window = BRIDGE.host.window;
  const long long call_id = request->id;
  const unsigned long page = BRIDGE.page;
  // The page count is captured by value at the time of the call. Each page numbers its calls from
  // 1 again, so without the comparison a late answer to call 3 of the old page could settle call 3
  // of the new one.
  call.respond = [call_id, page](Result<json> outcome) {
    if (page != BRIDGE.page) return;
    run_script(answer_script(call_id, outcome));
  };
  const std::string& label = BRIDGE.host.window_label;
  // Nothing may leave a toolkit's callback: a fault becomes the call's answer.
  handle_answered_once(call, [&](CommandCall& handed) {
    BRIDGE.host.on_call(handed, CallSite{label, label, own});
    return true;
  });
}

void install_bridge_event_sink() {
  set_event_sink(
      [](const std::string& event, const json& payload) {
        // Routing is asked first, so an event it turns down is neither turned into text nor held.
        if (route_page_event(event, payload)) hold_page_event(event, compact_json(payload));
      },
      [] { send_events(); },
      [](const std::string& event, std::string_view text) {
        if (route_page_event_text(event, text)) hold_page_event(event, text);
      });
}

// Raising the count makes every answer still owed to the earlier page fall away in respond. The
// new page's script starts with no listeners, so those registered for the old one are forgotten
// too.
void bridge_page_loaded() {
  ++BRIDGE.page;
  // Events meant for the page that was left.
  BRIDGE.events.drop();
  forget_page_listeners();
}

}  // namespace velmora
