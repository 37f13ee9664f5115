#pragma once
// The page bridge, the same for every window host: the script the host
// injects into the page, the checks on each message the page posts, and the
// scripts that carry answers and events back. Text in, text out: a host
// installs the script, hands over each message's text with the address of the
// page that posted it, and runs the scripts it is given. Main thread only.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/desktop.h"
#include "base/result.h"
#include "context/app_context.h"
#include "shell/dispatch.h"

namespace velmora {

// The script posts each message to window.webkit.messageHandlers.<this>.
inline constexpr const char* kPageChannel = "velmora";

// The bridge object of the page, whose every message carries the token. The
// host injects it at document start into the top frame; it sets itself up
// only on the own origin.
std::string bridge_script(std::string_view token);

// A call of the page that passed the checks; it is answered under its id.
struct PageRequest {
  long long id = 0;
  std::string name;
  Payload payload;
};

// A message of the bridge script that holds no call that can run: answered
// with the text at once.
struct PageRefusal {
  long long id = 0;
  std::string text;
};

// A message that is not the bridge script's (no text, not its token) or
// carries no id to answer under: nothing goes back. Why, for the log.
struct PageDropped {
  std::string why;
};

using PageMessage = std::variant<PageRequest, PageRefusal, PageDropped>;

// A message past this size is not read, only answered (write_json stores
// nothing larger either).
inline constexpr std::size_t kMaxPageMessage = 64u << 20;

// Decodes one message: its text, none when the page posted something else.
// Every field is checked for its type. A message with the token and an
// integer id is a request or a refusal: a text that does not parse or is
// too large ("The request is not valid JSON.", "The request is too large
// (over 64 MiB)."), a name that is no text, a "raw" that is no boolean.
// Anything else is dropped: without the token it is not the bridge
// script's, and answering it would let another script settle the page's
// calls.
PageMessage decode_page_message(std::optional<std::string_view> text, std::string_view token);

// The script that settles the page's call `id` with the outcome, handed over
// as JSON text in a string literal that the page parses (JSON.parse), so no
// value is ever read as script.
std::string answer_script(long long id, const Result<json>& outcome);

// What the bridge needs of the window host.
struct PageBridgeHost {
  WindowRef window = nullptr;
  std::string window_label;
  // Runs a script in the page's top frame without waiting for it.
  std::function<void(const std::string& script)> run_script;
  // Every checked call, with where it came from.
  PageCallHandler on_call;
};

struct PageBridge {
  std::string token;
  std::string script;  // bridge_script(token), for the host to inject
};

// Starts the bridge of the window with a new token (16 random bytes in hex).
// Fails with the OS text when the system gives no random bytes.
Result<PageBridge> start_page_bridge(PageBridgeHost host, const AppContext& context);

// One message the page posted, as decode_page_message takes it, and the
// address of the page at the time. A checked call goes to the host's
// handler, whose answer goes back to this page only; a refusal is answered
// at once. A fault thrown by the handler becomes the call's answer ("The
// request could not be handled: ..."), never leaves this function.
void receive_page_message(std::optional<std::string_view> text, std::string_view page_address);

// Sends the events to the page from now on, each burst in one script that
// runs before any later answer, as the JSON text of [[event, payload], ...]
// in a string literal that the page parses.
void install_bridge_event_sink();

// A new page began loading: answers and events meant for the one that was
// left are dropped, and its subscriptions are forgotten.
void bridge_page_loaded();

}  // namespace velmora
