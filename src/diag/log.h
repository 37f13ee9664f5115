#pragma once
// The application log: velmora.log in the log folder (shell/paths.h).

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::diag {

// Appends one time-stamped line "<secs> [<tag>] <message>"; tags are
// "engine", "assistant" and "report". An entry takes at most 64 KiB: a
// longer message is cut and ends in " [<n> more bytes cut]". An entry lands
// whole, its newline included, or not at all (a full disk). Failures are
// ignored.
void log(std::string_view tag, std::string_view message);

// Removes secrets from a text before it is written or sent anywhere, each
// replaced by "[redacted]": bearer tokens (any letter case) and basic
// credentials; JWT-shaped texts and tokens of well-known shapes ("sk-",
// "ghp_", "github_pat_", "xoxb-", "AKIA"); the values of fields named like
// tokens, passwords, passphrases, pwd, secrets, API or access or private
// keys, credentials, cookies or authorizations (an auth header keeps its
// scheme word), and of session fields whose value looks like an identifier,
// in JSON, query, header or Python form (also backslash-escaped or
// percent-encoded); a password given in words ("my password is X"); the
// credentials of a URL (the scheme and host stay); the inside of a
// "-----BEGIN ...-----" key block. The rest of each line is kept, and a
// second pass changes nothing. Time grows with the text's length alone.
// Pure; any thread.
std::string redact(std::string_view text);

// redact() of every text inside a JSON value; a text or number under a key
// named like a secret (a session key's only when it looks like an
// identifier) becomes "[redacted]", and so does every one inside a list or
// object under such a key. Keys are kept.
nlohmann::json redact_json(const nlohmann::json& value);

// log_dir() / velmora.log; empty (nothing is logged) without a log folder.
// Computed on every call; touches nothing.
std::filesystem::path log_path();

}  // namespace velmora::diag
