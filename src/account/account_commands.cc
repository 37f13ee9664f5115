#include "account/account_commands.h"

#include "account/sign_in.h"
#include "engine/assistant.h"
#include "shell/dispatch.h"

namespace velmora {

namespace {

Result<json> nothing_or(const Status& status) {
  if (!status) return fail(status.error());
  return json(nullptr);
}

}  // namespace

void register_account_commands() {
  bind_command("has_account", [](const Call&) -> Result<json> { return json(has_account()); });
  bind_command("store_session", [](const Call& call) -> Result<json> {
    return nothing_or(store_session(call.args.text("refreshToken")));
  });
  bind_command("sign_in", [](const Call& call) -> Result<json> {
    return nothing_or(sign_in_blocking(call.args.text("email"), call.args.text("password")));
  });
  bind_command("sign_in_google", [](const Call&) -> Result<json> { return nothing_or(sign_in_google()); });
  Assistant& assistant = the_assistant();  // never destroyed
  bind_command("sign_out", [&assistant](const Call&) -> Result<json> { return nothing_or(sign_out(assistant)); });
}

}  // namespace velmora
