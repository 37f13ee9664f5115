#include "account/sign_in.h"

#include "account/session.h"
#include "platform/opener.h"
#include "shell/settings.h"

namespace velmora {

Status sign_in_blocking(const std::string& email, const std::string& password) {
  BackendRequest request;
  request.method = "POST";
  request.path = "/auth/v1/token?grant_type=password";
  request.body = json{{"email", email}, {"password", password}};
  auto outcome = backend_send(request);
  if (!outcome) return fail(describe_auth_error(outcome.failure()));

  auto answer = read_json_answer(outcome.reply().body);
  if (!answer) return fail(answer.error());
  auto found = answer->is_object() ? answer->find("refresh_token") : answer->end();
  if (!answer->is_object() || found == answer->end() || !found->is_string()) {
    return fail("Supabase did not return a session");
  }
  const std::string refresh_token = found->get<std::string>();
  forget_access();
  remember_access(*answer);
  return store_refresh_token(refresh_token);
}

Status sign_in_google() {
  return platform::open_url(
      settings().open_program,
      settings().backend_url + "/auth/v1/authorize?provider=google&redirect_to=velmora-studio://auth-callback");
}

Status store_session(const std::string& refresh_token) {
  forget_access();
  return store_refresh_token(refresh_token);
}

bool has_account() { return stored_refresh_token().has_value(); }

Status sign_out(Assistant& assistant) {
  forget_access();
  // The assistant holds the session's token: it stops even when the keyring
  // cannot be reached.
  stop_child(assistant);
  auto entry = key_entry();
  if (!entry) return fail(entry.error());
  (void)platform::key_delete(*entry);
  return ok_status();
}

}  // namespace velmora
