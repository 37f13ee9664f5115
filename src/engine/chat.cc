/*
 * Turns the page's requests into JSON lines for the assistant process, and undoes a turn through
 * Live. Sending marks the assistant busy and advances a turn counter before the line goes out.
 * Stopping writes a stop line, then relies on that counter to kill the process only if the same
 * turn is still busy after the grace period. Undo asks Live first and tells a running assistant
 * only once Live reports success.
 */
#include "engine/chat.h"

#include <chrono>
#include <thread>

#include "live/live.h"
#include "shell/json_files.h"
#include "shell/main_loop.h"

namespace velmora {

namespace {

constexpr auto kStopGrace = std::chrono::seconds(3);

}  // namespace

Result<json> chat_send(App& app, Assistant& assistant, const std::string& text) {
  assistant.busy = true;
  assistant.turn.fetch_add(1);
  return send_line(app, assistant, json{{"text", text}, {"type", "user"}});
}

Result<json> chat_context(App& app, Assistant& assistant, const json& context) {
  json message;
  if (context.is_object()) {
    message = context;
  } else if (context.is_null()) {
    message = json::object();
  } else {
    return fail("The conversation context must be an object or null.");
  }
  // Set last, so it replaces any "type" the page sent; a null context goes out as just {"type":
  // "context"}.
  message["type"] = "context";
  return send_line(app, assistant, message);
}

Result<json> chat_warmup(App& app, Assistant& assistant) { return send_line(app, assistant, json{{"type", "ping"}}); }

Result<json> chat_reset(App& app, Assistant& assistant) { return send_line(app, assistant, json{{"type", "reset"}}); }

void chat_stop(App&, Assistant& assistant) {
  Status written = ok_status();
  {
    std::unique_lock guard(assistant.child_lock);
    if (!assistant.child) {
      // stop_child locks child_lock itself, so it must be released first. The call still matters
      // without a child, because it clears busy.
      guard.unlock();
      stop_child(assistant);
      return;
    }
    written = write_message(*assistant.child->input, json{{"type", "stop"}});
  }
  if (!written) {
    stop_child(assistant);
    return;
  }
  if (!assistant.busy) return;
  // If turn 4 is noted and a message sent during the wait makes it 5, the watchdog leaves the
  // newer answer alone.
  const std::uint64_t noted = assistant.turn.load();
  start_detached([&assistant, noted] {
    std::this_thread::sleep_for(kStopGrace);
    // Only when the same answer is still running: "done" may have come, or
    // a new message may have been sent meanwhile.
    if (assistant.busy && assistant.turn.load() == noted) stop_child(assistant);
  });
}

Result<json> undo_last_turn(Assistant& assistant) {
  const auto reply = ask_ableton_with("velmora_undo_group", json{{"action", "undo"}});
  if (!reply) return fail("Live did not answer. Is it open with Velmora selected?");
  if (reply->is_object()) {
    const auto status = reply->find("status");
    if (status != reply->end() && status->is_string() && status->get_ref<const std::string&>() == "error") {
      const auto message = reply->find("message");
      if (message != reply->end() && message->is_string()) return fail(message->get<std::string>());
      return fail("Live refused the undo.");
    }
  }
  json result = json(nullptr);
  if (reply->is_object() && reply->contains("result")) result = (*reply)["result"];
  // The type checks come first because get<bool> throws on other types; a reply without "result"
  // gives undone false and exact null.
  const bool undone =
      result.is_object() && result.contains("undone") && result["undone"].is_boolean() && result["undone"].get<bool>();
  const json exact = result.is_object() && result.contains("exact") ? result["exact"] : json(nullptr);
  if (undone) {
    std::lock_guard guard(assistant.child_lock);
    if (assistant.child && assistant.child->process.running()) {
      (void)write_message(*assistant.child->input, json{{"type", "undone"}});
    }
  }
  return json{{"exact", exact}, {"undone", undone}};
}

}  // namespace velmora
