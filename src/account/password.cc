#include "account/password.h"

#include <optional>

#include "account/session.h"
#include "base/text.h"

namespace velmora {

namespace {

platform::HttpResult put_password(const std::string& access_token, const std::string& new_password) {
  BackendRequest request;
  request.method = "PUT";
  request.path = "/auth/v1/user";
  request.bearer = access_token;
  request.body = json{{"password", new_password}};
  return backend_send(request);
}

std::string verify_error(const platform::HttpFailure& failure) {
  if (failure.refused() && failure.status == 429) return "Too many tries. Wait a minute, then try again.";
  if (failure.refused() && failure.status >= 400 && failure.status <= 499) {
    return "This code is wrong or has expired. Ask for a new one.";
  }
  return "Could not reach the login server: " + failure.text;
}

}  // namespace

std::string code_digits(const std::string& code) {
  std::string digits;
  for (char c : code) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

Status request_password_reset_blocking(const std::string& email) {
  BackendRequest request;
  request.method = "POST";
  request.path = "/auth/v1/recover";
  request.query = {{"redirect_to", "velmora-studio://auth-callback"}};
  request.body = json{{"email", email}};
  auto outcome = backend_send(request);
  if (!outcome) return fail(http_error(outcome.failure()));
  return ok_status();
}

Status set_password_with_code(const std::string& email, const std::string& code, const std::string& new_password) {
  BackendRequest verify;
  verify.method = "POST";
  verify.path = "/auth/v1/verify";
  verify.body = json{{"email", trim_white_space(email)}, {"token", code_digits(code)}, {"type", "recovery"}};
  auto outcome = backend_send(verify);
  if (!outcome) return fail(verify_error(outcome.failure()));

  auto answer = read_json_answer(outcome.reply().body);
  if (!answer) return fail(answer.error());
  const auto access_token = text_at(*answer, "access_token");
  if (!access_token) return fail("This code did not work. Ask for a new one.");

  auto changed = put_password(*access_token, new_password);
  if (!changed) return fail(http_error(changed.failure()));

  const auto refresh_token = text_at(*answer, "refresh_token");
  if (!refresh_token) return fail("Supabase did not return a session");
  return store_new_session(*answer, *refresh_token);
}

Status set_new_password(const std::string& access_token, const std::string& new_password) {
  auto outcome = put_password(access_token, new_password);
  if (!outcome) return fail(http_error(outcome.failure()));
  return ok_status();
}

Status change_password(const std::string& new_password) {
  auto token = fresh_access_token();
  if (!token) return fail(token.error());
  auto outcome = put_password(*token, new_password);
  if (!outcome) return fail(http_error(outcome.failure()));
  return ok_status();
}

}  // namespace velmora
