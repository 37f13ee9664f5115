#include "account/account.h"

#include <exception>
#include <functional>
#include <string_view>
#include <thread>

#include "account/session.h"
#include "base/text.h"
#include "shell/settings.h"

namespace velmora {

namespace {

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// One read of the overview, never throwing across its thread.
Result<json> guarded_get(const std::string& path, const platform::Pairs& pairs) {
  try {
    return supabase_get(path, pairs);
  } catch (const std::exception& problem) {
    return fail(std::string("Could not read the account: ") + problem.what());
  }
}

// Runs the read on a thread of its own; when no thread can be started, the
// read runs on this one instead (it only takes longer).
std::thread start_or_run(const std::function<void()>& read) {
  try {
    return std::thread(read);
  } catch (const std::system_error&) {
    read();
    return std::thread();
  }
}

// A user id fit to stand in a row filter: GoTrue's ids are UUIDs.
std::optional<std::string> checked_id(const std::optional<std::string>& id) {
  if (!id || id->empty() || id->size() > 64) return std::nullopt;
  for (char c : *id) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!plain) return std::nullopt;
  }
  return id;
}

// The "sub" claim of a JWT access token (the signed-in user's id), read
// without checking the signature: the backend checks it, this only picks the
// row to ask for.
std::optional<std::string> token_subject(const std::string& token) {
  const auto first = token.find('.');
  const auto second = first == std::string::npos ? std::string::npos : token.find('.', first + 1);
  if (second == std::string::npos) return std::nullopt;
  std::string payload;
  unsigned bits = 0;
  int count = 0;
  for (char c : std::string_view(token).substr(first + 1, second - first - 1)) {
    int value;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '-')
      value = 62;
    else if (c == '_')
      value = 63;
    else if (c == '=')
      break;
    else
      return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      payload += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  auto claims = read_json_answer(payload);
  if (!claims) return std::nullopt;
  return checked_id(text_at(*claims, "sub"));
}

Result<json> read_profiles(const std::string& user_id) {
  // With the common policy that every profile is public, an unfiltered read
  // answers other users' rows too.
  return guarded_get("/rest/v1/profiles", {{"select", "*"}, {"id", "eq." + user_id}});
}

}  // namespace

std::string account_status(const std::string& email) {
  BackendRequest request;
  request.method = "POST";
  request.path = "/functions/v1/account-status";
  request.body = json{{"email", trim_white_space(email)}};
  // A deployed function checks its caller's JWT: without a user, the public
  // key is that JWT, as every Supabase client sends it.
  if (!settings().api_key.empty()) request.bearer = settings().api_key;
  auto outcome = backend_send(request);
  if (!outcome) return "limited";
  auto answer = read_json_answer(outcome.reply().body);
  if (!answer) return "limited";
  return text_at(*answer, "status").value_or("limited");
}

Result<json> account_overview() {
  auto token = fresh_access_token();
  if (!token) return fail(token.error());

  Result<json> user = fail("no answer");
  Result<json> profiles = fail("No profile found.");
  const auto subject = token_subject(*token);
  std::thread user_read = start_or_run([&user] { user = guarded_get("/auth/v1/user", {}); });
  std::thread profiles_read;
  if (subject) profiles_read = start_or_run([&profiles, &subject] { profiles = read_profiles(*subject); });
  if (user_read.joinable()) user_read.join();
  if (profiles_read.joinable()) profiles_read.join();
  // A token that is no JWT names no user: the user record does.
  if (!subject && user) {
    if (auto id = checked_id(text_at(*user, "id"))) profiles = read_profiles(*id);
  }

  if (!user) return fail(user.error());
  if (!profiles) return fail(profiles.error());
  if (!profiles->is_array() || profiles->empty()) return fail("No profile found.");

  json provider = nullptr;
  if (user->is_object()) {
    const auto metadata = user->find("app_metadata");
    if (metadata != user->end() && metadata->is_object()) {
      const auto found = metadata->find("provider");
      if (found != metadata->end()) provider = *found;
    }
  }
  json email = nullptr;
  if (user->is_object()) {
    const auto found = user->find("email");
    if (found != user->end()) email = *found;
  }
  return json{{"email", std::move(email)}, {"provider", std::move(provider)}, {"profile", (*profiles)[0]}};
}

Result<std::string> whoami() {
  auto user = supabase_get("/auth/v1/user", {});
  if (!user) return fail(user.error());
  if (auto email = text_at(*user, "email")) return *email;
  return fail("No email on this account.");
}

Status send_account_deletion(const std::optional<std::string>& reason, const std::optional<std::string>& comment) {
  auto token = fresh_access_token();
  if (!token) return fail(token.error());
  BackendRequest request;
  request.method = "POST";
  request.path = "/functions/v1/delete-account";
  request.with_apikey = false;
  request.bearer = *token;
  request.body = json{{"confirm", true}, {"reason", text_or_null(reason)}, {"comment", text_or_null(comment)}};
  auto outcome = backend_send(request);
  if (!outcome) return fail(http_error(outcome.failure()));
  return ok_status();
}

}  // namespace velmora
