#pragma once
// The chat with the assistant as the page drives it: each request becomes one
// line of the assistant protocol; stop with its watchdog; undo through Live.
// All run on the assistant commands' own lane, one at a time, in call order.

#include <string>

#include <nlohmann/json.hpp>

#include "engine/assistant.h"

namespace velmora {

Result<nlohmann::json> chat_send(App& app, Assistant& assistant, const std::string& text);
// Refuses a context that is neither an object nor null.
Result<nlohmann::json> chat_context(App& app, Assistant& assistant, const nlohmann::json& context);
Result<nlohmann::json> chat_warmup(App& app, Assistant& assistant);
Result<nlohmann::json> chat_reset(App& app, Assistant& assistant);
// Never fails; kills the process group after 3 s when the same answer is
// still running.
void chat_stop(App& app, Assistant& assistant);
// {"exact", "undone"}, or the reason Live did not undo.
Result<nlohmann::json> undo_last_turn(Assistant& assistant);

}  // namespace velmora
