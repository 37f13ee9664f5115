#pragma once
// The application log: velmora.log in the log folder (shell/paths.h).

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::diag {

// Appends one time-stamped line "<secs> [<tag>] <message>"; tags are
// "engine", "assistant" and "report". Failures are ignored.
void log(std::string_view tag, std::string_view message);

// Removes secrets from a text before it is written or sent anywhere: bearer
// tokens (any letter case), JWT-shaped texts, and the values of fields named
// like tokens, passwords, secrets, API keys or authorizations, in JSON, query,
// header or Python form (also backslash-escaped or percent-encoded). The rest
// of each line is kept. Pure; any thread.
std::string redact(std::string_view text);

// redact() of every text inside a JSON value; a text or number under a key
// named like a secret becomes "[redacted]". Keys are kept.
nlohmann::json redact_json(const nlohmann::json& value);

// log_dir() / velmora.log; empty (nothing is logged) without a log folder.
// Computed on every call; touches nothing.
std::filesystem::path log_path();

}  // namespace velmora::diag
