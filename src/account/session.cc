#include "account/session.h"

#include <chrono>
#include <mutex>

#include "shell/json_files.h"
#include "shell/main_loop.h"
#include "shell/settings.h"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;

struct CachedAccess {
  std::string token;
  Clock::time_point expiry;
};

// `ACCESS`: held across a whole refresh, so one refresh runs at a time.
struct AccessCache {
  std::mutex lock;
  std::optional<CachedAccess> value;
};

AccessCache& ACCESS() {
  static auto* instance = new AccessCache();
  return *instance;
}

struct KeyNames {
  std::mutex lock;
  std::string service = kKeyService;
  std::string account = kKeyAccount;
};

KeyNames& KEY_NAMES() {
  static auto* instance = new KeyNames();
  return *instance;
}

constexpr std::int64_t kDefaultLifetime = 3480;
constexpr std::int64_t kMargin = 120;
// An announced lifetime beyond this is taken as this, which keeps the expiry
// inside the clock's range.
constexpr std::int64_t kLongestLifetime = 10LL * 365 * 24 * 3600;

// A request made on the window's thread freezes the window while it runs.
constexpr std::chrono::milliseconds kMainThreadLimit{15000};

}  // namespace

std::int64_t access_lifetime_seconds(const json& answer) {
  if (!answer.is_object()) return kDefaultLifetime;
  auto found = answer.find("expires_in");
  if (found == answer.end()) return kDefaultLifetime;
  std::int64_t seconds;
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    seconds =
        value > static_cast<std::uint64_t>(kLongestLifetime) ? kLongestLifetime : static_cast<std::int64_t>(value);
  } else if (found->is_number_integer()) {
    seconds = found->get<std::int64_t>();
    if (seconds < 0) return kDefaultLifetime;
    if (seconds > kLongestLifetime) seconds = kLongestLifetime;
  } else {
    return kDefaultLifetime;
  }
  return seconds < kMargin ? 0 : seconds - kMargin;
}

std::optional<std::string> text_at(const json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  auto found = value.find(key);
  if (found == value.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

namespace {

// Caller holds ACCESS().lock.
void cache_locked(const json& answer) {
  auto token = text_at(answer, "access_token");
  if (!token) return;
  ACCESS().value = CachedAccess{*token, Clock::now() + std::chrono::seconds(access_lifetime_seconds(answer))};
}

struct DepthLimit {};

}  // namespace

void remember_access(const json& answer) {
  std::lock_guard guard(ACCESS().lock);
  cache_locked(answer);
}

void forget_access() {
  std::lock_guard guard(ACCESS().lock);
  ACCESS().value.reset();
}

Result<std::string> fresh_access_token() {
  std::lock_guard guard(ACCESS().lock);
  auto& cached = ACCESS().value;
  if (cached && Clock::now() < cached->expiry) return cached->token;

  auto refresh_token = stored_refresh_token();
  if (!refresh_token) return fail("Not signed in.");

  BackendRequest request;
  request.method = "POST";
  request.path = "/auth/v1/token?grant_type=refresh_token";
  request.body = json{{"refresh_token", *refresh_token}};
  auto outcome = backend_send(request);
  if (!outcome) return fail("Your session expired. Please sign in again.");

  auto answer = read_json_answer(outcome.reply().body);
  if (!answer) return fail(answer.error());

  if (auto renewed = text_at(*answer, "refresh_token")) {
    auto stored = store_refresh_token(*renewed);
    if (!stored) return fail(stored.error());
  }
  auto token = text_at(*answer, "access_token");
  if (!token) return fail("Sign-in did not return an access token.");
  cache_locked(*answer);
  return *token;
}

void use_key_names_for_tests(std::string service, std::string account) {
  std::lock_guard guard(KEY_NAMES().lock);
  KEY_NAMES().service = std::move(service);
  KEY_NAMES().account = std::move(account);
}

Result<platform::KeyEntry> key_entry() {
  std::lock_guard guard(KEY_NAMES().lock);
  return platform::make_key_entry(KEY_NAMES().service, KEY_NAMES().account);
}

Status store_refresh_token(const std::string& token) {
  auto entry = key_entry();
  if (!entry) return fail(entry.error());
  return platform::key_set(*entry, token);
}

std::optional<std::string> stored_refresh_token() {
  auto entry = key_entry();
  if (!entry) return std::nullopt;
  auto secret = platform::key_read(*entry);
  if (!secret || !secret->has_value() || secret->value().empty()) return std::nullopt;
  return secret->value();
}

Result<json> supabase_get(const std::string& path, const platform::Pairs& pairs) {
  auto token = fresh_access_token();
  if (!token) return fail(token.error());
  BackendRequest request;
  request.path = path;
  request.query = pairs;
  request.bearer = *token;
  auto outcome = backend_send(request);
  if (!outcome) return fail(outcome.failure().text);
  return read_json_answer(outcome.reply().body);
}

std::string http_error(const platform::HttpFailure& failure) {
  if (!failure.refused()) return failure.text;
  auto body = read_json_answer(failure.body);
  const json value = body ? *body : json(nullptr);
  for (const char* key : {"error", "message", "msg", "error_description"}) {
    if (auto text = text_at(value, key)) return *text;
  }
  return "The server answered " + std::to_string(failure.status) + ".";
}

std::string describe_auth_error(const platform::HttpFailure& failure) {
  if (!failure.refused() || failure.status < 400 || failure.status > 499) {
    return "Could not reach the login server: " + failure.text;
  }
  auto body = read_json_answer(failure.body);
  if (body) {
    if (auto text = text_at(*body, "error_description")) return *text;
  }
  return "Incorrect email or password.";
}

platform::HttpResult backend_send(const BackendRequest& request) {
  const Settings& config = settings();
  platform::HttpRequest http;
  http.method = request.method;
  http.url = config.backend_url + request.path;
  http.query = request.query;
  if (request.with_apikey) http.headers.emplace_back("apikey", config.api_key);
  if (request.bearer) http.headers.emplace_back("Authorization", "Bearer " + *request.bearer);
  if (request.body) {
    http.headers.emplace_back("Content-Type", "application/json");
    http.body = compact_json(*request.body);
  }
  for (const auto& header : request.extra_headers) http.headers.push_back(header);
  if (on_main_thread()) http.time_limit = kMainThreadLimit;
  http.ca_file = config.ca_file;
  http.loopback_http = platform::is_loopback_http(config.backend_url);
  return platform::http_send(http);
}

Result<json> read_json_answer(std::string_view body) {
  try {
    // A hostile peer's nesting is refused before it costs a deep structure.
    return json::parse(body, [](int depth, json::parse_event_t, json&) {
      if (depth > kMaxJsonDepth) throw DepthLimit{};
      return true;
    });
  } catch (const json::exception& problem) {
    return fail(std::string("Failed to read JSON: ") + problem.what());
  } catch (const DepthLimit&) {
    return fail("Failed to read JSON: nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
}

}  // namespace velmora
