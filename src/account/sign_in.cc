#include "account/sign_in.h"

#include <system_error>

#include "account/session.h"
#include "platform/opener.h"
#include "shell/main_loop.h"
#include "shell/settings.h"

namespace velmora {

Status sign_in_blocking(const std::string& email, const std::string& password) {
  // The backend would refuse every sign-in alike, as if the password were
  // wrong.
  if (settings().api_key.empty()) return fail(kNoApiKey);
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
  return store_new_session(*answer, found->get<std::string>());
}

Status sign_in_google() {
  return platform::open_url(
      settings().open_program,
      settings().backend_url + "/auth/v1/authorize?provider=google&redirect_to=velmora-studio://auth-callback");
}

Status store_session(const std::string& refresh_token) { return store_new_session(json(nullptr), refresh_token); }

bool has_account() { return stored_refresh_token().has_value(); }

Status sign_out_here(Assistant& assistant) {
  // First, so that an assistant command waiting for a token (with the
  // assistant's locks held) is answered and lets the stop through.
  auto ended = end_session();
  // The assistant holds the session's token: it stops even when the keyring
  // cannot be reached.
  stop_child(assistant);
  return ended;
}

Status sign_out(Assistant& assistant) {
  const SessionAtServer session = session_at_server();
  auto ended = sign_out_here(assistant);
  // A copied refresh token stays good at the server until the session ends
  // there too. The sign-out does not wait for that: a backend that is slow or
  // gone delays nothing here, and the session has ended on this computer.
  if (session.access_token || session.refresh_token) {
    try {
      start_detached([session] { end_session_at_server(session, kEndAtServerLimit); });
    } catch (const std::system_error&) {
      // No thread: the session still ends here; the server forgets it later.
    }
  }
  return ended;
}

}  // namespace velmora
