// The account against a fake Supabase project that answers as the public
// servers do: refusals in GoTrue's current shape, sign-out at the server, a
// token the server refuses, the gateway's check of a function's caller, a
// stricter password rule and a table whose every row is readable.

#include <thread>

#include "account/account_driver.h"
#include "account/sign_in.h"

namespace velmora {
namespace {

using namespace testing;

class Supabase : public AccountDriver {
 protected:
  // Signs in through the driver; the answer of sign_in.
  json sign_in(DriverProcess& driver, const std::string& email, const std::string& password) {
    return ask(driver, "sign_in", {{"email", email}, {"password", password}});
  }
  // Waits until the backend has seen a request to the path (the sign-out's
  // end at the server runs after its answer).
  bool arrives(const std::string& path, std::size_t count = 1) {
    for (int i = 0; i < 800; ++i) {
      if (backend.requests_to(path).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  FakeSupabase project{backend, kApiKey};
};

TEST_F(Supabase, SignInRefusalsReadAsTheServerMeansThem) {
  project.add_user("new@b.c", "password 1", /*confirmed=*/false);
  project.add_user("known@b.c", "password 1");
  auto driver = start();
  EXPECT_EQ(sign_in(*driver, "known@b.c", "wrong"), err("Incorrect email or password."));
  // The page's own sentence follows from these words.
  EXPECT_EQ(sign_in(*driver, "new@b.c", "password 1"), err("Email not confirmed"));
  project.limit_sign_ins(true);
  EXPECT_EQ(sign_in(*driver, "known@b.c", "password 1"), err("Request rate limit reached"));
  project.limit_sign_ins(false);
  EXPECT_EQ(sign_in(*driver, "known@b.c", "password 1"), ok_null());
  EXPECT_EQ(ask(*driver, "whoami"), json({{"ok", "known@b.c"}}));
  EXPECT_EQ(driver->finish(), 0);
}

// Signed out, no token the server issued for the session is good any more,
// whether the access token was cached or the session came from a link.
TEST_F(Supabase, SignOutEndsTheSessionAtTheServer) {
  project.add_user("a@b.c", "password 1");
  auto driver = start();
  ASSERT_EQ(sign_in(*driver, "a@b.c", "password 1"), ok_null());
  ASSERT_EQ(ask(*driver, "whoami"), json({{"ok", "a@b.c"}}));
  const std::string copied = stored().value_or("");
  ASSERT_TRUE(project.refresh_token_valid(copied));
  EXPECT_EQ(ask(*driver, "sign_out"), ok_null());
  EXPECT_FALSE(stored());
  ASSERT_TRUE(arrives("/auth/v1/logout"));
  const auto logout = backend.requests_to("/auth/v1/logout")[0];
  EXPECT_EQ(logout.method, "POST");
  EXPECT_EQ(logout.query, "scope=local");
  EXPECT_EQ(logout.header("apikey"), kApiKey);
  EXPECT_EQ(logout.header("Authorization").value_or("").rfind("Bearer eyJ", 0), 0u);
  for (int i = 0; i < 200 && project.refresh_token_valid(copied); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_FALSE(project.refresh_token_valid(copied));

  // A session stored from a link has no access token yet: one is asked for,
  // then the session ended with it.
  auto other = start();
  ASSERT_EQ(sign_in(*other, "a@b.c", "password 1"), ok_null());
  const std::string linked = stored().value_or("");
  EXPECT_EQ(other->finish(), 0);
  auto fresh = start();
  EXPECT_EQ(ask(*fresh, "sign_out"), ok_null());
  ASSERT_TRUE(arrives("/auth/v1/logout", 2));
  for (const auto& token : project.issued_refresh_tokens()) {
    for (int i = 0; i < 200 && project.refresh_token_valid(token); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_FALSE(project.refresh_token_valid(token)) << (token == linked ? "the linked session" : "a rotated one");
  }
  EXPECT_EQ(fresh->finish(), 0);
  EXPECT_EQ(driver->finish(), 0);
}

// A backend that is gone or never answers does not hold up the sign-out on
// this computer.
TEST_F(Supabase, SignOutEndsTheSessionHereWhateverTheServerDoes) {
  store_token("rt-offline");
  auto unreachable = start({"--backend", unreachable_url()});
  EXPECT_EQ(ask(*unreachable, "sign_out"), ok_null());
  EXPECT_FALSE(stored());
  EXPECT_EQ(ask(*unreachable, "has_account"), json({{"ok", false}}));
  EXPECT_EQ(unreachable->finish(), 0);

  store_token("rt-stalled");
  FakeResponse stalled{200, R"({"access_token":"at"})"};
  stalled.delay_ms = 60000;
  backend.on("POST", "/auth/v1/token", stalled);
  auto driver = start();
  EXPECT_EQ(ask(*driver, "sign_out", json::object(), 20000), ok_null()) << "not held by the stalled backend";
  EXPECT_FALSE(stored());
  EXPECT_EQ(driver->finish(), 0);
}

// After a sleep past the hour the server refuses the cached token: it is
// renewed, and the read answers; when the session is gone at the server
// too, the page reads that the session expired, never a status line.
TEST_F(Supabase, ATokenTheServerRefusesIsRenewedOnce) {
  const std::string id = project.add_user("a@b.c", "password 1");
  project.add_profile({{"id", id}, {"plan", "pro"}});
  auto driver = start();
  ASSERT_EQ(sign_in(*driver, "a@b.c", "password 1"), ok_null());
  project.expire_access_tokens();
  EXPECT_EQ(ask(*driver, "whoami"), json({{"ok", "a@b.c"}}));
  project.expire_access_tokens();
  const json overview = ask(*driver, "account_overview");
  EXPECT_EQ(overview["ok"]["profile"], json({{"id", id}, {"plan", "pro"}})) << overview;
  EXPECT_EQ(ask(*driver, "sign_out"), ok_null());

  ASSERT_EQ(sign_in(*driver, "a@b.c", "password 1"), ok_null());
  // Ended elsewhere: the access token and every refresh token are refused.
  project.end_sessions();
  EXPECT_EQ(ask(*driver, "whoami"), err("Your session expired. Please sign in again."));
  EXPECT_EQ(ask(*driver, "account_overview"), err("Your session expired. Please sign in again."));
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(Supabase, AccountStatusPassesTheGatewaysCheckOfItsCaller) {
  project.add_user("known@b.c", "password 1");
  auto driver = start();
  EXPECT_EQ(ask(*driver, "account_status", {{"email", "nobody@b.c"}}), json({{"ok", "none"}}));
  EXPECT_EQ(ask(*driver, "account_status", {{"email", " known@b.c "}}), json({{"ok", "active"}}));
  EXPECT_EQ(backend.requests_to("/functions/v1/account-status")[0].header("Authorization"),
            std::string("Bearer ") + kApiKey);
  EXPECT_EQ(driver->finish(), 0);
}

// A server rule stricter than the page's spends the e-mailed code on the
// first try; the card's next password goes with the session it gave.
TEST_F(Supabase, AStricterPasswordRuleDoesNotSpendTheCode) {
  project.add_user("a@b.c", "old password");
  project.set_min_password_length(12);
  auto driver = start();
  ASSERT_EQ(ask(*driver, "request_password_reset", {{"email", "a@b.c"}}), ok_null());
  const std::string code = project.code_for("a@b.c").value_or("");
  const json first = {{"email", "a@b.c"}, {"code", code}, {"newPassword", "eight ch"}};
  EXPECT_EQ(ask(*driver, "set_password_with_code", first), err("Password should be at least 12 characters."));
  EXPECT_FALSE(stored());
  const json second = {{"email", "a@b.c"}, {"code", code}, {"newPassword", "twelve chars"}};
  EXPECT_EQ(ask(*driver, "set_password_with_code", second), ok_null());
  EXPECT_EQ(project.password_of("a@b.c"), "twelve chars");
  EXPECT_TRUE(stored());
  EXPECT_EQ(backend.requests_to("/auth/v1/verify").size(), 1u);
  EXPECT_EQ(ask(*driver, "whoami"), json({{"ok", "a@b.c"}}));

  // Once the card is closed, or the password set, the code's session is gone.
  const struct {
    const char* name;
    const char* between;
  } ends[] = {{"set", nullptr}, {"card closed", "forget_code_session"}};
  for (const auto& end : ends) {
    SCOPED_TRACE(end.name);
    ASSERT_EQ(ask(*driver, "request_password_reset", {{"email", "a@b.c"}}), ok_null());
    const std::string next = project.code_for("a@b.c").value_or("");
    const json short_one = {{"email", "a@b.c"}, {"code", next}, {"newPassword", "short"}};
    EXPECT_EQ(ask(*driver, "set_password_with_code", short_one), err("Password should be at least 12 characters."));
    if (end.between) {
      EXPECT_EQ(ask(*driver, end.between), ok_null());
    } else {
      ASSERT_EQ(ask(*driver, "set_password_with_code",
                    {{"email", "a@b.c"}, {"code", next}, {"newPassword", "another twelve"}}),
                ok_null());
    }
    EXPECT_EQ(
        ask(*driver, "set_password_with_code", {{"email", "a@b.c"}, {"code", next}, {"newPassword", "third twelve!"}}),
        err("This code is wrong or has expired. Ask for a new one."));
  }
  EXPECT_EQ(driver->finish(), 0);
  EXPECT_EQ(driver->stderr_text().find("twelve"), std::string::npos) << "no password in the log";
}

// With the common policy that every profile is public, the account page
// shows the signed-in user's own row, not the table's first.
TEST_F(Supabase, TheAccountPageShowsTheUsersOwnRow) {
  const std::string other = project.add_user("other@b.c", "password 1");
  const std::string mine = project.add_user("me@b.c", "password 2");
  project.add_profile({{"id", other}, {"display_name", "Someone else"}});
  project.add_profile({{"id", mine}, {"display_name", "Me"}});
  auto driver = start();
  ASSERT_EQ(sign_in(*driver, "me@b.c", "password 2"), ok_null());
  EXPECT_EQ(
      ask(*driver, "account_overview"),
      json(
          {{"ok", {{"email", "me@b.c"}, {"provider", "email"}, {"profile", {{"id", mine}, {"display_name", "Me"}}}}}}));
  EXPECT_EQ(driver->finish(), 0);
}

// A build without the public key is refused by every server alike, as if the
// password were wrong: the sign-in says why instead, and sends nothing.
TEST_F(Supabase, ABuildWithoutThePublicKeySaysSo) {
  project.add_user("a@b.c", "password 1");
  auto driver = start({"--apikey", ""});
  EXPECT_EQ(sign_in(*driver, "a@b.c", "password 1"), err(kNoApiKey));
  EXPECT_TRUE(backend.requests().empty());
  EXPECT_EQ(driver->finish(), 0);
}

}  // namespace
}  // namespace velmora
