/*
 * Binds each account command's name, mode and argument list to a lambda that unpacks the call's
 * arguments and hands them to the function doing the work. A Status or Result from that function
 * becomes the command's JSON answer or its error text. The commands that ask about, store or end
 * the session share one lane, while sign-in, password and account information commands are bound
 * without it. Handlers that sign out also hold a reference to the assistant.
 */
#include "account/account_commands.h"

#include "account/account.h"
#include "account/password.h"
#include "account/report.h"
#include "account/sign_in.h"
#include "engine/assistant.h"
#include "shell/dispatch.h"

namespace velmora {

namespace {

// A Status carries no value, so success answers JSON null and a failure passes its text on
// unchanged.
Result<json> nothing_or(const Status& status) {
  if (!status) return fail(status.error());
  return json(nullptr);
}

void register_password_commands() {
  bind_command({"request_password_reset", Mode::Pool, {arg::text("email")}}, [](const Call& call) -> Result<json> {
    return nothing_or(request_password_reset_blocking(call.args.text("email")));
  });
  // The code is compared and sent as its digits only, so a retry typed "123 456" after "123456"
  // still finds the session held for that address.
  bind_command(
      {"set_password_with_code", Mode::Pool, {arg::text("email"), arg::text("code"), arg::text("newPassword")}},
      [](const Call& call) -> Result<json> {
        return nothing_or(
            set_password_with_code(call.args.text("email"), call.args.text("code"), call.args.text("newPassword")));
      });
  // Works with the token passed in by the caller, whereas change_password below obtains the
  // session's own and sends nothing if that fails.
  bind_waiting_command(
      {"set_new_password", Mode::Main, {arg::text("accessToken"), arg::text("newPassword")}},
      [](const Call& call) -> Result<json> {
        return nothing_or(set_new_password(call.args.text("accessToken"), call.args.text("newPassword")));
      });
  // The code card was closed: the session its code gave is not kept for it.
  bind_command({"forget_code_session", Mode::Main}, [](const Call&) -> Result<json> {
    // Needs only a short lock to clear a value in memory, with no request or keyring call, so it
    // can run directly in Main mode.
    forget_code_session();
    return json(nullptr);
  });
  bind_command({"change_password", Mode::Pool, {arg::text("newPassword")}}, [](const Call& call) -> Result<json> {
    return nothing_or(change_password(call.args.text("newPassword")));
  });
}

void register_account_info_commands(Assistant& assistant) {
  // There is no error branch because a failed request or unreadable answer already comes back as
  // the text "limited".
  bind_command({"account_status", Mode::Pool, {arg::text("email")}},
               [](const Call& call) -> Result<json> { return json(account_status(call.args.text("email"))); });
  bind_command({"account_overview", Mode::Pool}, [](const Call&) -> Result<json> { return account_overview(); });
  bind_command({"whoami", Mode::Pool}, [](const Call&) -> Result<json> {
    auto email = whoami();
    if (!email) return fail(email.error());
    return json(*email);
  });
  // The sign-out follows only once the backend accepted the deletion.
  bind_waiting_command({"delete_account", Mode::Main, {arg::optional_text("reason"), arg::optional_text("comment")}},
                       [&assistant](const Call& call) -> Result<json> {
                         auto deleted = send_account_deletion(call.args.optional_text("reason"),
                                                              call.args.optional_text("comment"));
                         // Returning here leaves the local session in place, so a refused deletion
                         // does not sign the user out.
                         if (!deleted) return fail(deleted.error());
                         // The account and its sessions are gone at the server.
                         return nothing_or(sign_out_here(assistant));
                       });
  bind_command(
      {"report_problem", Mode::Pool, {arg::text("message"), arg::boolean("details"), arg::optional_value("excerpt")}},
      [](const Call& call) -> Result<json> {
        return nothing_or(report_problem(call.args.text("message"), call.args.boolean("details"),
                                         call.args.optional_value("excerpt")));
      });
}

}  // namespace

// The lane is a function-local static, so new_lane runs once and the three commands given it queue
// behind one another. Giving one of them a lane of its own would lose that order.
void register_account_commands() {
  // The keyring may not answer for seconds: these wait off the main thread,
  // in the order they came (a stored session before the question whether
  // there is one).
  static Lane& session = new_lane();
  bind_waiting_command({"has_account", Mode::Main}, session,
                       [](const Call&) -> Result<json> { return json(has_account()); });
  bind_waiting_command(
      {"store_session", Mode::Main, {arg::text("refreshToken")}}, session,
      [](const Call& call) -> Result<json> { return nothing_or(store_session(call.args.text("refreshToken"))); });
  bind_command({"sign_in", Mode::Pool, {arg::text("email"), arg::text("password")}},
               [](const Call& call) -> Result<json> {
                 return nothing_or(sign_in_blocking(call.args.text("email"), call.args.text("password")));
               });
  // The opener may take seconds: its run waits on the pool.
  bind_waiting_command({"sign_in_google", Mode::Main},
                       [](const Call&) -> Result<json> { return nothing_or(sign_in_google()); });
  // The bound handlers capture this by reference and run after this function has returned, so the
  // object must outlive them.
  Assistant& assistant = the_assistant();  // never destroyed
  // In the shared lane, a store_session that came earlier has finished before the sign-out starts
  // and cannot write its token afterwards.
  bind_waiting_command({"sign_out", Mode::Main}, session,
                       [&assistant](const Call&) -> Result<json> { return nothing_or(sign_out(assistant)); });
  register_password_commands();
  register_account_info_commands(assistant);
}

}  // namespace velmora
