#pragma once
// The chat with the assistant as the page drives it: each request becomes one
// line of the assistant protocol; stop with its watchdog; undo through Live.
// All run on the assistant commands' own lane, one at a time, in call order:
// they wait for a token, the process's start or Live, never on the main
// thread.

#include <string>

#include <nlohmann/json.hpp>

#include "engine/assistant.h"

namespace velmora {

// chat_send, chat_warmup and chat_reset fail with the texts of send_line, and
// so does chat_context past its own check.
Result<nlohmann::json> chat_send(App& app, Assistant& assistant, const std::string& text);
// Refuses a context that is neither an object nor null ("The conversation
// context must be an object or null.").
Result<nlohmann::json> chat_context(App& app, Assistant& assistant, const nlohmann::json& context);
Result<nlohmann::json> chat_warmup(App& app, Assistant& assistant);
Result<nlohmann::json> chat_reset(App& app, Assistant& assistant);
// Never fails; kills the process group after 3 s when the same answer is
// still running (that wait is a detached thread's, not the lane's).
void chat_stop(App& app, Assistant& assistant);
// {"exact", "undone"}, or the reason Live did not undo: "Live did not answer.
// Is it open with Velmora selected?", Live's own message, or "Live refused the
// undo.". Asks Live (up to 5 s).
Result<nlohmann::json> undo_last_turn(Assistant& assistant);

}  // namespace velmora
