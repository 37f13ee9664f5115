#include "account/session.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/clock.h"
#include "shell/json_files.h"
#include "shell/main_loop.h"
#include "shell/settings.h"

namespace velmora {

namespace {

// The expiry counts the time the machine sleeps: a token's hour passes with
// the lid shut as with it open.
struct CachedAccess {
  std::string token;
  std::chrono::nanoseconds expiry;
};

// One refresh request and what it came to, shared by every caller that
// joined it.
struct Refresh {
  std::uint64_t epoch = 0;  // the session it was begun for
  bool done = false;
  std::optional<Result<std::string>> outcome;
  // A sign-out came while it ran: its answer ends the session at the
  // backend.
  bool end_at_server = false;
};

// `ACCESS`: held only while the cache or the refresh under way is read or
// written, never across a request or a keyring call.
struct AccessCache {
  std::mutex lock;
  std::condition_variable changed;  // a refresh ended, or the session changed
  std::optional<CachedAccess> value;
  // Advanced by forget_access: a refresh begun before belongs to a session
  // that has ended.
  std::uint64_t epoch = 0;
  std::shared_ptr<Refresh> refresh;  // the latest one
};

AccessCache& ACCESS() {
  static auto* instance = new AccessCache();
  return *instance;
}

// Held across each keyring call on the session's item; taken before ACCESS.
std::mutex& SESSION_KEYRING() {
  static auto* instance = new std::mutex();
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

constexpr const char* kSessionExpired = "Your session expired. Please sign in again.";

constexpr std::int64_t kDefaultLifetime = 3480;
constexpr std::int64_t kMargin = 120;
// An announced lifetime beyond this is taken as this, which keeps the expiry
// inside the clock's range.
constexpr std::int64_t kLongestLifetime = 10LL * 365 * 24 * 3600;

// A request made on the window's thread freezes the window while it runs.
constexpr std::chrono::milliseconds kMainThreadLimit{15000};
// Every caller that needs a token waits for the refresh, the assistant's
// commands with their locks held.
constexpr std::chrono::milliseconds kRefreshLimit{15000};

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
  ACCESS().value =
      CachedAccess{*token, platform::time_since_boot() + std::chrono::seconds(access_lifetime_seconds(answer))};
}

// Caller holds ACCESS().lock.
void forget_locked() {
  AccessCache& access = ACCESS();
  access.value.reset();
  ++access.epoch;
  access.changed.notify_all();
}

bool current(std::uint64_t epoch) {
  std::lock_guard guard(ACCESS().lock);
  return ACCESS().epoch == epoch;
}

struct DepthLimit {};

// What the backend's refusal says of itself: GoTrue's shape since 2024
// ({"code", "error_code", "msg"}) and the older one ("error",
// "error_description"); any of them may be missing.
struct Refusal {
  std::optional<std::string> code;
  std::optional<std::string> msg;
  std::optional<std::string> error;
  std::optional<std::string> description;
};

Refusal read_refusal(const platform::HttpFailure& failure) {
  auto body = read_json_answer(failure.body);
  if (!body) return {};
  return {text_at(*body, "error_code"), text_at(*body, "msg"), text_at(*body, "error"),
          text_at(*body, "error_description")};
}

// The page tells a rate limit by these words (or by a wait in seconds, which
// GoTrue's own text names).
std::string rate_limit_text(const Refusal& refusal) {
  return refusal.msg.value_or("Rate limit reached. Wait a minute, then try again.");
}

// Only these say that the session itself is gone; a busy or failing server
// says nothing about it.
bool session_is_gone(const Refusal& refusal) {
  static constexpr std::string_view kGone[] = {"refresh_token_not_found", "refresh_token_already_used",
                                               "session_not_found", "session_expired"};
  if (refusal.code) return std::find(std::begin(kGone), std::end(kGone), *refusal.code) != std::end(kGone);
  return refusal.error == "invalid_grant";
}

std::string refresh_error(const platform::HttpFailure& failure) {
  if (!failure.refused()) return kSessionExpired;
  const Refusal refusal = read_refusal(failure);
  if (session_is_gone(refusal)) return kSessionExpired;
  if (failure.status == 429) return rate_limit_text(refusal);
  if (refusal.code && refusal.msg && failure.status < 500) return *refusal.msg;
  // A refusal in no shape of GoTrue's, from an older server or a proxy in
  // front of it: only its plain "no" ends the session.
  const bool plain_no = failure.status == 400 || failure.status == 401 || failure.status == 403;
  if (plain_no && !refusal.code) return kSessionExpired;
  return "Could not reach the login server: " + failure.text;
}

// Caller holds SESSION_KEYRING().
std::optional<std::string> read_stored_locked() {
  auto entry = key_entry();
  if (!entry) return std::nullopt;
  auto secret = platform::key_read(*entry);
  if (!secret || !secret->has_value() || secret->value().empty()) return std::nullopt;
  return secret->value();
}

// Caller holds SESSION_KEYRING().
Status store_refresh_token_locked(const std::string& token) {
  auto entry = key_entry();
  if (!entry) return fail(entry.error());
  return platform::key_set(*entry, token);
}

// The refresh itself, for the session `epoch`; the answer that carried the
// token comes back in `answer`.
Result<std::string> refresh_for(std::uint64_t epoch, json& answer) {
  std::optional<std::string> refresh_token;
  {
    std::lock_guard keyring(SESSION_KEYRING());
    if (!current(epoch)) return fail("Not signed in.");
    refresh_token = read_stored_locked();
  }
  if (!refresh_token) return fail("Not signed in.");

  BackendRequest request;
  request.method = "POST";
  request.path = "/auth/v1/token?grant_type=refresh_token";
  request.body = json{{"refresh_token", *refresh_token}};
  request.time_limit = kRefreshLimit;
  auto outcome = backend_send(request);
  if (!outcome) return fail(refresh_error(outcome.failure()));

  auto read = read_json_answer(outcome.reply().body);
  if (!read) return fail(read.error());
  answer = std::move(*read);

  if (auto renewed = text_at(answer, "refresh_token")) {
    std::lock_guard keyring(SESSION_KEYRING());
    // A sign-out since then has deleted the item: it is not written back.
    if (!current(epoch)) return fail("Not signed in.");
    auto stored = store_refresh_token_locked(*renewed);
    if (!stored) return fail(stored.error());
  }
  auto token = text_at(answer, "access_token");
  if (!token) return fail("Sign-in did not return an access token.");
  return *token;
}

void run_refresh(const std::shared_ptr<Refresh>& refresh) {
  json answer;
  std::optional<Result<std::string>> outcome;
  try {
    outcome.emplace(refresh_for(refresh->epoch, answer));
  } catch (...) {
    // Those who joined it wait for its end, whatever ended it.
    outcome.emplace(fail(kSessionExpired));
  }
  AccessCache& access = ACCESS();
  bool end_at_server;
  {
    std::lock_guard guard(access.lock);
    if (outcome->ok() && access.epoch == refresh->epoch) cache_locked(answer);
    refresh->outcome = std::move(outcome);
    refresh->done = true;
    end_at_server = refresh->end_at_server;
    access.changed.notify_all();
  }
  if (auto token = end_at_server ? text_at(answer, "access_token") : std::nullopt) {
    end_session_at_server({token, std::nullopt}, kEndAtServerLimit);
  }
}

}  // namespace

void remember_access(const json& answer) {
  std::lock_guard guard(ACCESS().lock);
  cache_locked(answer);
}

void forget_access() {
  std::lock_guard guard(ACCESS().lock);
  forget_locked();
}

Result<std::string> fresh_access_token() {
  AccessCache& access = ACCESS();
  std::unique_lock guard(access.lock);
  for (;;) {
    if (access.value && platform::time_since_boot() < access.value->expiry) return access.value->token;
    std::shared_ptr<Refresh> refresh = access.refresh;
    if (!refresh || refresh->done || refresh->epoch != access.epoch) {
      refresh = std::make_shared<Refresh>();
      refresh->epoch = access.epoch;
      access.refresh = refresh;
      guard.unlock();
      try {
        start_detached([refresh] { run_refresh(refresh); });
      } catch (const std::system_error&) {
        run_refresh(refresh);
      }
      guard.lock();
    }
    access.changed.wait(guard, [&] { return refresh->done || refresh->epoch != access.epoch; });
    if (refresh->done && refresh->epoch == access.epoch) return *refresh->outcome;
    // The session changed while it ran: its answer was for the one that ended.
  }
}

Status store_new_session(const json& answer, const std::string& refresh_token) {
  std::lock_guard keyring(SESSION_KEYRING());
  {
    std::lock_guard guard(ACCESS().lock);
    forget_locked();
    cache_locked(answer);
  }
  return store_refresh_token_locked(refresh_token);
}

SessionAtServer session_at_server() {
  {
    AccessCache& access = ACCESS();
    std::lock_guard guard(access.lock);
    if (access.value && platform::time_since_boot() < access.value->expiry) return {access.value->token, std::nullopt};
    // The refresh under way uses the stored token: a second one would only
    // wait beside it, and its answer brings the access token.
    if (access.refresh && !access.refresh->done && access.refresh->epoch == access.epoch) {
      access.refresh->end_at_server = true;
      return {};
    }
  }
  return {std::nullopt, stored_refresh_token()};
}

void end_session_at_server(const SessionAtServer& session, std::chrono::milliseconds limit) {
  const auto started = std::chrono::steady_clock::now();
  std::optional<std::string> access_token = session.access_token;
  if (!access_token && session.refresh_token) {
    // Its answer is neither cached nor stored: the session is ending.
    BackendRequest refresh;
    refresh.method = "POST";
    refresh.path = "/auth/v1/token?grant_type=refresh_token";
    refresh.body = json{{"refresh_token", *session.refresh_token}};
    refresh.time_limit = limit;
    auto outcome = backend_send(refresh);
    if (!outcome) return;
    auto answer = read_json_answer(outcome.reply().body);
    if (!answer) return;
    access_token = text_at(*answer, "access_token");
  }
  if (!access_token) return;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  BackendRequest logout;
  logout.method = "POST";
  logout.path = "/auth/v1/logout?scope=local";
  logout.bearer = *access_token;
  logout.time_limit = std::max(limit - spent, std::chrono::milliseconds(1000));
  (void)backend_send(logout);
}

Status end_session() {
  std::lock_guard keyring(SESSION_KEYRING());
  forget_access();
  auto entry = key_entry();
  if (!entry) return fail(entry.error());
  (void)platform::key_delete(*entry);
  return ok_status();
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
  std::lock_guard keyring(SESSION_KEYRING());
  return store_refresh_token_locked(token);
}

std::optional<std::string> stored_refresh_token() {
  std::lock_guard keyring(SESSION_KEYRING());
  return read_stored_locked();
}

namespace {

// The backend refused the token itself, not what was asked with it.
bool token_refused(const platform::HttpResult& outcome) {
  return !outcome && outcome.failure().refused() &&
         (outcome.failure().status == 401 || outcome.failure().status == 403);
}

// A later read of the cache finds no token where this one was; one renewed
// meanwhile by another caller stays.
void drop_refused_token(const std::string& token) {
  std::lock_guard guard(ACCESS().lock);
  if (ACCESS().value && ACCESS().value->token == token) ACCESS().value.reset();
}

}  // namespace

Result<platform::HttpResult> signed_in_send(BackendRequest request) {
  auto token = fresh_access_token();
  if (!token) return fail(token.error());
  request.bearer = *token;
  auto outcome = backend_send(request);
  if (!token_refused(outcome)) return outcome;

  drop_refused_token(*token);
  auto renewed = fresh_access_token();
  if (!renewed) return fail(renewed.error());
  request.bearer = *renewed;
  auto again = backend_send(request);
  if (token_refused(again)) {
    // A refusal of what was asked, not of who asks, is the answer itself.
    const Refusal refusal = read_refusal(again.failure());
    static constexpr std::string_view kTokenCodes[] = {"bad_jwt", "no_authorization", "session_not_found",
                                                       "session_expired"};
    const bool of_the_token =
        again.failure().status == 401 || (refusal.code && std::find(std::begin(kTokenCodes), std::end(kTokenCodes),
                                                                    *refusal.code) != std::end(kTokenCodes));
    if (of_the_token) return fail(kSessionExpired);
  }
  return again;
}

Result<json> supabase_get(const std::string& path, const platform::Pairs& pairs) {
  BackendRequest request;
  request.path = path;
  request.query = pairs;
  auto outcome = signed_in_send(std::move(request));
  if (!outcome) return fail(outcome.error());
  if (!*outcome) return fail(outcome->failure().text);
  return read_json_answer(outcome->reply().body);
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
  const Refusal refusal = read_refusal(failure);
  if (refusal.description) return *refusal.description;
  if (refusal.code == "invalid_credentials") return "Incorrect email or password.";
  // The page's words for it; GoTrue's own text is the same.
  if (refusal.code == "email_not_confirmed") return "Email not confirmed";
  if (failure.status == 429) return rate_limit_text(refusal);
  if (refusal.msg) return *refusal.msg;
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
  http.time_limit = request.time_limit;
  if (on_main_thread() && (!http.time_limit || *http.time_limit > kMainThreadLimit)) http.time_limit = kMainThreadLimit;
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
