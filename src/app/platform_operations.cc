/*
 * Maps the page's plug-in style operation names to the window layer, the opener, the event
 * subscriptions and the app's exit and restart. run_platform_operation takes the responder out of
 * the call and passes it to one handler, which checks its arguments and then answers. Window and
 * event operations run in place, opener jobs go through the pool and post their answer back, and
 * the folder dialog receives the responder itself. Exit and restart answer first and act in a
 * later main-loop task.
 */
#include "app/platform_operations.h"

#include <memory>

#include "app/page_events.h"
#include "context/access_list.h"
#include "context/app_context.h"
#include "platform/deep_links.h"
#include "platform/opener.h"
#include "platform/window.h"
#include "shell/appearance.h"
#include "shell/events.h"
#include "shell/main_loop.h"
#include "shell/settings.h"

namespace velmora {

namespace {

using Respond = std::function<void(Result<json>)>;

// Arguments that are not an object read as an empty one, so each handler reports a missing key
// instead of failing on the type. The result refers into the call or to the static, never to a
// temporary, and must not outlive the call.
const json& arguments(const CommandCall& call) {
  static const json kEmpty = json::object();
  return call.payload.args.is_object() ? call.payload.args : kEmpty;
}

// A value of another type counts as missing; get<std::string>() would throw on it.
std::optional<std::string> text_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// For example, ("listen", "event", "a string") gives: invalid args `event` for command `listen`:
// expected a string.
std::string bad_args(std::string_view operation, const char* key, const char* expected) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(operation).append("`: expected ").append(expected);
  return text;
}

// Success without a value becomes JSON null, the same answer as a bare json().
Result<json> from_status(const Status& status) {
  if (!status) return fail(status.error());
  return json();
}

// The opener can take seconds to hand a target on, and its error stream is
// read to the end: it runs on the pool, and only the answer comes back to
// the main thread.
void answer_from_pool(const Respond& respond, std::function<Status()> job) {
  // The closures own copies of the responder and the job because the handler has returned by the
  // time they run. The inner lambda is mutable so that the outcome can be moved into the
  // responder.
  run_in_pool([respond, job = std::move(job)] {
    Result<json> outcome = from_status(job());
    post_to_main([respond, outcome = std::move(outcome)]() mutable { respond(std::move(outcome)); });
  });
}

void listen(const CommandCall& call, const Respond& respond) {
  const auto event = text_arg(arguments(call), "event");
  if (!event) return respond(fail(bad_args("listen", "event", "a string")));
  if (!valid_event_name(*event)) {
    return respond(fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  }
  respond(json(listen_page_event(*event)));
  // Held events go out after the answer, to the handler the page has just added.
  for (auto& held : take_held_events(*event)) emit_event(held.event, std::move(held.payload));
}

void unlisten(const CommandCall& call, const Respond& respond) {
  const json& args = arguments(call);
  auto it = args.find("eventId");
  // A float such as 3.0 is refused as well. An id that is not subscribed erases nothing and is
  // still answered with null.
  if (it == args.end() || !it->is_number_integer()) return respond(fail(bad_args("unlisten", "eventId", "an integer")));
  unlisten_page_event(it->get<int>());
  respond(json());
}

void open_dialog(const CommandCall& call, const Respond& respond) {
  const json& args = arguments(call);
  // The bridge object sends {options}; a bare options object is taken too.
  const json& options = args.contains("options") && args["options"].is_object() ? args["options"] : args;
  platform::FolderDialog dialog;
  // value() would throw on a key of another type.
  const auto flag = [&options](const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
  };
  dialog.directory = flag("directory");
  dialog.multiple = flag("multiple");
  if (auto title = text_arg(options, "title")) dialog.title = *title;
  if (auto path = text_arg(options, "defaultPath")) dialog.default_path = *path;
  // The responder goes along with the dialog, so nothing is answered here.
  platform::window_layer().open_dialog(call.window, dialog, respond);
}

void open_url(const CommandCall& call, const Respond& respond) {
  const json& args = arguments(call);
  const auto url = text_arg(args, "url");
  if (!url) return respond(fail(bad_args("open_url", "url", "a string")));
  // The scope names no program: a link opens with the default handler only.
  const bool other_program = args.contains("with") && !args["with"].is_null();
  // The same check as open_external's, then the scope over the link as it
  // will be opened.
  const CheckedLink link = check_link(*url);
  if (link.verdict == LinkVerdict::HasSpaces) return respond(fail(link_with_spaces_refusal()));
  // The scope is tested on link.url, the same string the job below opens, so what was checked and
  // what is opened cannot differ. The refusal quotes the text the page sent.
  if (other_program || link.verdict != LinkVerdict::Opens || !opener_allows(*app_context().access, link.url)) {
    return respond(fail(opener_refusal_text(*url)));
  }
  answer_from_pool(respond, [url = link.url] { return platform::open_url(settings().open_program, url); });
}

void reveal(const CommandCall& call, const Respond& respond) {
  const json& args = arguments(call);
  std::optional<std::string> path = text_arg(args, "path");
  // "path" wins; without it only the first entry of "paths" is used, so ["/a", "/b"] reveals /a.
  // The emptiness test must precede the [0], which has no bounds check.
  if (!path && args.contains("paths") && args["paths"].is_array() && !args["paths"].empty() &&
      args["paths"][0].is_string()) {
    path = args["paths"][0].get<std::string>();
  }
  if (!path) return respond(fail(bad_args("reveal_item_in_dir", "path", "a string")));
  answer_from_pool(
      respond, [item = std::move(*path)] { return platform::reveal_in_file_manager(settings().open_program, item); });
}

// {text, politeness}: the page's words as it shows them, and "polite" (the
// default) or "assertive".
void announce(const CommandCall& call, const Respond& respond) {
  const json& args = arguments(call);
  platform::Announcement announcement;
  const auto text = text_arg(args, "text");
  if (!text) return respond(fail(bad_args("announce", "text", "a string")));
  announcement.text = *text;
  // Null is treated like a missing key and leaves the announcement's default in place, while any
  // other unknown value is refused rather than replaced by the default.
  if (args.contains("politeness") && !args["politeness"].is_null()) {
    const auto politeness = text_arg(args, "politeness");
    if (!politeness || (*politeness != "polite" && *politeness != "assertive")) {
      return respond(fail(bad_args("announce", "politeness", "\"polite\" or \"assertive\"")));
    }
    announcement.politeness =
        *politeness == "assertive" ? platform::Politeness::Assertive : platform::Politeness::Polite;
  }
  respond(from_status(platform::window_layer().announce(call.window, announcement)));
}

}  // namespace

void run_platform_operation(CommandCall& call, App& app) {
  // From here on call.respond must not be used, as it has been moved from. Handlers that answer
  // later copy this local or capture it by value, since it ends with this function.
  Respond respond = std::move(call.respond);
  const std::string& name = call.name;
  if (name == "plugin:event|listen") return listen(call, respond);
  if (name == "plugin:event|unlisten") return unlisten(call, respond);
  if (name == "plugin:app|version") return respond(json(app_context().version));
  if (name == "plugin:window|start_dragging") {
    return respond(from_status(platform::window_layer().start_dragging(call.window)));
  }
  if (name == "plugin:window|toggle_maximize") {
    return respond(from_status(platform::window_layer().toggle_maximize(call.window)));
  }
  if (name == "plugin:window|announce") return announce(call, respond);
  if (name == "plugin:dialog|open") return open_dialog(call, respond);
  if (name == "plugin:deep-link|get_current") {
    const auto links = platform::launch_links();
    // Null tells the page that there are no launch links to report.
    return respond(links ? json(*links) : json());
  }
  if (name == "plugin:opener|open_url") return open_url(call, respond);
  if (name == "plugin:opener|reveal_item_in_dir") return reveal(call, respond);
  if (name == "plugin:process|exit") {
    const json& args = arguments(call);
    // A missing code, or one that is no integer, exits with 0: {"code": 3} gives 3, {"code": "3"}
    // gives 0.
    const int code = args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
    respond(json());
    // After the answer has gone out; the page may never see it.
    post_to_main([&app, code] { app.exit(code); });
    return;
  }
  if (name == "plugin:process|restart") {
    respond(json());
    // The hook that run() installs only sets a flag and ends the loop with status 0; the process
    // is replaced after the loop has returned. The task holds app by reference, so app must
    // outlive the loop's queue.
    post_to_main([&app] { app.restart(); });
    return;
  }
  respond(fail(not_found_text(operation_of(name))));
}

}  // namespace velmora
