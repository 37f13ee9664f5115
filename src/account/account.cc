#include "account/account.h"

#include <exception>
#include <functional>
#include <thread>

#include "account/session.h"
#include "base/text.h"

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

}  // namespace

std::string account_status(const std::string& email) {
  BackendRequest request;
  request.method = "POST";
  request.path = "/functions/v1/account-status";
  request.body = json{{"email", trim_white_space(email)}};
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
  Result<json> profiles = fail("no answer");
  std::thread user_read = start_or_run([&user] { user = guarded_get("/auth/v1/user", {}); });
  std::thread profiles_read = start_or_run([&profiles] {
    profiles = guarded_get("/rest/v1/profiles", {{"select", "*"}});
  });
  if (user_read.joinable()) user_read.join();
  if (profiles_read.joinable()) profiles_read.join();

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
