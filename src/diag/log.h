#pragma once
// The application log: velmora.log in the log folder (shell/paths.h).

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::diag {

// Appends one time-stamped line "<secs> [<tag>] <message>"; tags are
// "engine", "assistant", "report" and "snapshot". An entry takes at most
// 64 KiB: a longer message is cut and ends in " [<n> more bytes cut]". An
// entry lands whole, its newline included, or not at all (a full disk).
// Failures are ignored.
void log(std::string_view tag, std::string_view message);

// Removes secrets from a text before it is written or sent anywhere, each
// replaced by "[redacted]" (the rows and token shapes of redact_rules.cc):
// bearer tokens (any letter case, not "Bearer of bad news") and basic
// credentials; JWT-shaped texts and keys of about a hundred shapes that
// services publish ("sk-", "ghp_", "github_pat_", "xoxb-", AWS key ids and
// the secret after one, Google, Stripe, GitLab, Twilio, Square, Vault,
// Dynatrace, 1Password and more), found first, so that a key never reads as
// a field's name; the values of fields named like tokens, passwords, pass, pw,
// passphrases, pwd, secrets, API or access or private or account keys,
// licence keys, serial numbers, credentials, cookies or authorizations (an
// auth header keeps its scheme word), and of session fields whose value
// looks like an identifier, in JSON, query, header, Python, Ruby, make, PHP,
// XML (the value also on the next line) or connection-string form (also
// backslash-escaped or percent-encoded), as a typed declaration ("var
// apiToken string = ...") or a name and value given as arguments
// ("setProperty(\"API_TOKEN\", ...)"), an unquoted value with blanks
// included when one of its words looks made up; a field's value of plain
// words ("Token: 3 of 5 chain selectors") and "secret", "pass" and
// "credentials" followed in words by plain words ("credentials: ask the
// studio manager") stay; secret flags of a command line (--password X,
// mysql's -pX, curl's -u user:password); a password given in words ("my
// password is X"); the
// credentials of a URL (the scheme and host stay), webhook URLs' paths and
// presigned URLs' signatures; the inside of a "-----BEGIN ...-----" key block
// (a line break after its armour makes it one). What a row keeps of its
// match is read again for secrets of other forms. The rest of each line is
// kept, and a second pass changes nothing. Time grows with the text's length
// alone. Pure; any thread; waits for the rules while prepare_redaction()
// compiles them, and compiles them itself when nothing did yet.
std::string redact(std::string_view text);

// Compiles the rules of redact() once per process (a few hundred
// milliseconds, seconds under a sanitizer): the first call does, a call
// meanwhile waits for it, later calls return at once. The start-up wiring calls it off
// the main thread; a reader that bounds its wait for another thread's
// redaction calls it before it starts the clock. Any thread.
void prepare_redaction();

// redact() of every text inside a JSON value; a text or number under a key
// named like a secret (a session key's only when it looks like an
// identifier) becomes "[redacted]", and so does every one inside a list or
// object under such a key. Keys are kept.
nlohmann::json redact_json(const nlohmann::json& value);

// log_dir() / velmora.log; empty (nothing is logged) without a log folder.
// Computed on every call; touches nothing.
std::filesystem::path log_path();

}  // namespace velmora::diag
