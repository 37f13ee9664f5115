#pragma once
// The backend session: the cached access token `ACCESS`, the refresh token in
// the Secret Service, how every backend request is built, and the two rules
// that turn a failed request into a text for the user.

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
// cache as it is.
void remember_access(const json& answer);

// The lifetime rule: `expires_in` less 120 s (0 below 120) for a non-negative
// integer, else 3480 s.
std::int64_t access_lifetime_seconds(const json& answer);

// Empties the access token cache.
void forget_access();

// The access token to use now, refreshing it (one refresh at a time) when the
// cache holds none that is valid. Fails with "Not signed in.", "Your session
// expired. Please sign in again.", "Sign-in did not return an access token.",
// the Keychain's or the JSON reader's text.
Result<std::string> fresh_access_token();

// The handle of the refresh token's item: service "app.velmora-studio.studio",
// account "supabase-refresh-token".
inline constexpr const char* kKeyService = "app.velmora-studio.studio";
inline constexpr const char* kKeyAccount = "supabase-refresh-token";
Result<platform::KeyEntry> key_entry();

// For tests in one process beside others: another item name.
void use_key_names_for_tests(std::string service, std::string account);

// Creates or replaces the stored refresh token.
Status store_refresh_token(const std::string& token);

// The stored refresh token; none when missing, empty or unreadable.
std::optional<std::string> stored_refresh_token();

// One authenticated GET of the base URL + path; the answer read as JSON.
Result<json> supabase_get(const std::string& path, const platform::Pairs& pairs);

// The texts for a failed request (recover, code flow, deletion, report).
std::string http_error(const platform::HttpFailure& failure);

// The texts for a failed sign-in or password set with a given token.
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
};

// Sends it to the configured backend with "apikey" and, with a body,
// "Content-Type: application/json", trusting the settings' CA file, plain
// http only when the backend itself is plain http on 127.0.0.1. On the main
// thread the whole request gives up after 15 s (the window waits for it).
platform::HttpResult backend_send(const BackendRequest& request);

// The value's text under key; none when it is not an object or the value is
// missing or not text.
std::optional<std::string> text_at(const json& value, const char* key);

// The whole body as one JSON value, or "Failed to read JSON: " and the
// parser's description.
Result<json> read_json_answer(std::string_view body);

}  // namespace velmora
