#pragma once
// The backend session: the cached access token `ACCESS`, the refresh token in
// the Secret Service, how every backend request is built, and the two rules
// that turn a failed request into a text for the user.
//
// `ACCESS` is held only to read or write the cache, never across a request or
// a keyring call, so forget_access and remember_access never wait for a
// refresh. The session's keyring calls take a lock of their own, which keeps
// a sign-out's deletion and a refresh's read or rotation of the refresh token
// from interleaving; it is held across one keyring call (bounded by the
// keyring seam) and is taken before `ACCESS`, never after. Everything here
// that calls the keyring or the backend blocks: not on the main thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/http.h"
#include "platform/keychain.h"

namespace velmora {

using json = nlohmann::json;

// Caches the answer's `access_token` when it is text; otherwise leaves the
// cache as it is. Any thread; never waits for a refresh.
void remember_access(const json& answer);

// The lifetime rule: `expires_in` less 120 s (0 below 120) for a non-negative
// integer, else 3480 s.
std::int64_t access_lifetime_seconds(const json& answer);

// Empties the access token cache, and makes a refresh under way count for
// the session that ended: its answer is not cached, a refresh token it brings
// is not stored, and those waiting for it ask again. Any thread; never waits
// for a refresh.
void forget_access();

// The access token to use now. When the cache holds none that is valid, a
// refresh runs on a thread of its own (its request gives up after 15 s) and
// every caller that needs a token meanwhile joins it and gets its outcome.
// Fails with "Not signed in.", "Your session expired. Please sign in again."
// (the backend no longer knows the session, or did not answer), the
// backend's own text for a refusal that leaves the session alive (a rate
// limit, a conflict), "Could not reach the login server: " and the failure
// text for a failing server, "Sign-in did not return an access token.", the
// keyring's or the JSON reader's text. Blocks until the refresh ends.
Result<std::string> fresh_access_token();

// A new session: forget_access, remember_access(answer) and
// store_refresh_token as one step, so a refresh under way cannot mix the old
// session into it. The keyring's text on failure (the access token is then
// already cached).
Status store_new_session(const json& answer, const std::string& refresh_token);

// What ending the session at the backend takes, read before it ends here:
// the cached access token while valid, else the stored refresh token (none
// when nobody is signed in). When a refresh is under way, none: its answer,
// when it comes, ends the session at the backend. Never waits for a refresh;
// reads the keyring.
struct SessionAtServer {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
};
SessionAtServer session_at_server();

// Ends it at the backend, so that a copied refresh token is no longer good
// there: POST /auth/v1/logout?scope=local with the access token, after a
// refresh with the refresh token when there is none (its answer neither
// cached nor stored), all within limit. Every failure is ignored. Blocks.
void end_session_at_server(const SessionAtServer& session, std::chrono::milliseconds limit);

// How long ending a session at the backend may take, a refresh it needs
// included.
inline constexpr std::chrono::milliseconds kEndAtServerLimit{5000};

// The session ends: forget_access, then the stored refresh token is deleted
// (a failed deletion is ignored). Fails only when the item cannot be
// addressed, with that text.
Status end_session();

// The handle of the refresh token's item: service "app.velmora-studio.studio",
// account "supabase-refresh-token".
inline constexpr const char* kKeyService = "app.velmora-studio.studio";
inline constexpr const char* kKeyAccount = "supabase-refresh-token";
Result<platform::KeyEntry> key_entry();

// For tests in one process beside others: another item name.
void use_key_names_for_tests(std::string service, std::string account);

// Creates or replaces the stored refresh token. The keyring's text on failure.
Status store_refresh_token(const std::string& token);

// The stored refresh token; none when missing, empty or unreadable (a
// keyring that does not answer included).
std::optional<std::string> stored_refresh_token();

// One authenticated GET of the base URL + path (through signed_in_send); the
// answer read as JSON, the failure text of a refused request.
Result<json> supabase_get(const std::string& path, const platform::Pairs& pairs);

// The texts for a failed request (recover, code flow, deletion, report).
std::string http_error(const platform::HttpFailure& failure);

// The texts for a failed sign-in or password set with a given token:
// "Could not reach the login server: " and the failure text without an
// answer or for a status of 500 or more; for a 4xx refusal the older shape's
// `error_description`, "Incorrect email or password." for
// `invalid_credentials`, "Email not confirmed", for 429 the server's `msg` or
// "Rate limit reached. Wait a minute, then try again.", else the server's
// `msg`, and "Incorrect email or password." when the body says nothing.
std::string describe_auth_error(const platform::HttpFailure& failure);

// ---- how every backend request is built ----

struct BackendRequest {
  std::string method = "GET";
  std::string path;  // begins with "/", may carry a fixed query
  platform::Pairs query;
  std::optional<json> body;           // sent compact, keys sorted
  std::optional<std::string> bearer;  // adds "Authorization: Bearer ..."
  bool with_apikey = true;            // false only for the account deletion
  platform::Pairs extra_headers;
  // A shorter limit on the whole request than the client's own.
  std::optional<std::chrono::milliseconds> time_limit;
};

// Sends it to the configured backend with "apikey" and, with a body,
// "Content-Type: application/json", trusting the settings' CA file, plain
// http only when the backend itself is plain http on 127.0.0.1. On the main
// thread the whole request gives up after 15 s (the window waits for it).
platform::HttpResult backend_send(const BackendRequest& request);

// A request as the signed-in user, with the token of fresh_access_token as
// its bearer. When the backend refuses that token (401 or 403: it ran out
// early, or its session ended at the server), the token is renewed once and
// the request sent once more. Fails with the texts of fresh_access_token, or
// with "Your session expired. Please sign in again." when the renewed token
// is refused too; every other outcome of the request is the result. Blocks.
Result<platform::HttpResult> signed_in_send(BackendRequest request);

// The value's text under key; none when it is not an object or the value is
// missing or not text.
std::optional<std::string> text_at(const json& value, const char* key);

// The whole body as one JSON value, or "Failed to read JSON: " and the
// parser's description.
Result<json> read_json_answer(std::string_view body);

}  // namespace velmora
