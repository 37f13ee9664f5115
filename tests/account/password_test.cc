// Password reset by e-mail, by code and by link, and the signed-in change,
// through the driver against the fake backend.

#include "account/account_driver.h"

namespace velmora {
namespace {

using namespace testing;

using Password = AccountDriver;

// The spaces around the address are kept here, unlike in set_password_with_code, which trims the
// address before sending it.
TEST_F(Password, ResetEmailGoesWithTheAddressAsTyped) {
  backend.on("POST", "/auth/v1/recover", FakeResponse{200, "{}"});
  EXPECT_EQ(run("request_password_reset", {{"email", " a@b.c "}}), ok_null());
  const auto seen = backend.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/auth/v1/recover");
  // The redirect target is percent-encoded as a query value: %3A is the colon and %2F the slash.
  EXPECT_EQ(seen[0].query, "redirect_to=velmora-studio%3A%2F%2Fauth-callback");
  EXPECT_EQ(seen[0].body, R"({"email":" a@b.c "})");
  EXPECT_EQ(seen[0].header("apikey"), kApiKey);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // The request identifies the app by its public key alone; there is no session yet whose token
  // could go in a bearer header.
  EXPECT_FALSE(seen[0].header("Authorization"));
}

TEST_F(Password, ResetFailuresAreTheBackendsOwnText) {
  struct Case {
    FakeResponse answer;
    std::string text;
  };
  // The rows fix where the text comes from. A string in "error" wins over "message" and
  // "error_description". In the second row "error" is an object, so it is passed over and "msg" is
  // shown. With no JSON at all, the sentence is built from the status code.
  const Case cases[] = {
      {{400, R"({"error":"first","message":"second","error_description":"last"})"}, "first"},
      {{422, R"({"error":{"code":1},"msg":"Unable to validate email address: invalid format"})"},
       "Unable to validate email address: invalid format"},
      {{429, R"({"error_description":"For security purposes, you can only request this after 41 seconds."})"},
       "For security purposes, you can only request this after 41 seconds."},
      {{500, "<html>oops</html>", "text/html"}, "The server answered 500."},
  };
  auto driver = start();
  for (const auto& c : cases) {
    backend.on("POST", "/auth/v1/recover", c.answer);
    EXPECT_EQ(ask(*driver, "request_password_reset", {{"email", "a@b.c"}}), err(c.text));
  }
  // A failed connection has no backend text to show, so the message names the request URL with its
  // query. The test looks for the part after the host, since the start depends on the address that
  // unreachable_url() gives.
  auto unreachable = start({"--backend", unreachable_url()});
  const std::string text = error_of(ask(*unreachable, "request_password_reset", {{"email", "a@b.c"}}));
  EXPECT_NE(text.find("/auth/v1/recover?redirect_to=velmora-studio%3A%2F%2Fauth-callback: Connection Failed"),
            std::string::npos)
      << text;
  EXPECT_EQ(driver->finish(), 0);
  EXPECT_EQ(unreachable->finish(), 0);
}

// The code is exchanged for a session, the session's access token authorises the new password, and
// the session then becomes the signed-in one. The checks after finish() follow the same path
// through the recorded requests.
TEST_F(Password, CodeSetsThePasswordAndSignsIn) {
  backend.on(
      "POST", "/auth/v1/verify",
      FakeResponse{
          200, json{{"access_token", kAccessToken}, {"refresh_token", "rt-verified"}, {"expires_in", 3600}}.dump()});
  // The same path is answered by method: PUT sets the password, and GET serves the whoami that
  // follows.
  backend.on("PUT", "/auth/v1/user", FakeResponse{200, R"({"id":"u1"})"});
  backend.on("GET", "/auth/v1/user", FakeResponse{200, R"({"email":"a@b.c"})"});
  auto driver = start();
  // Both inputs are cleaned before they are sent: the no-break space and the trailing space around
  // the address go, and "123 456" becomes "123456". The password is sent as typed, with its space
  // and its non-ASCII letter.
  EXPECT_EQ(ask(*driver, "set_password_with_code",
                {{"email", "\u00a0a@b.c "}, {"code", "123 456"}, {"newPassword", "new pässword"}}),
            ok_null());
  EXPECT_EQ(stored(), "rt-verified");
  // The verified session's access token is cached: no refresh is needed.
  EXPECT_EQ(ask(*driver, "whoami"), json({{"ok", "a@b.c"}}));
  EXPECT_EQ(driver->finish(), 0);

  const auto verify = backend.requests_to("/auth/v1/verify");
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_EQ(verify[0].body, R"({"email":"a@b.c","token":"123456","type":"recovery"})");
  EXPECT_EQ(verify[0].header("apikey"), kApiKey);
  EXPECT_FALSE(verify[0].header("Authorization"));
  const auto user = backend.requests_to("/auth/v1/user");
  // Index 0 is the password change and index 1 the read made by whoami; both carry the token that
  // the verification returned.
  ASSERT_EQ(user.size(), 2u);
  EXPECT_EQ(user[0].method, "PUT");
  EXPECT_EQ(user[0].body, R"({"password":"new pässword"})");
  EXPECT_EQ(user[0].header("Authorization"), std::string("Bearer ") + kAccessToken);
  EXPECT_EQ(user[0].header("apikey"), kApiKey);
  EXPECT_EQ(user[0].header("Content-Type"), "application/json");
  EXPECT_EQ(user[1].method, "GET");
  EXPECT_EQ(user[1].header("Authorization"), std::string("Bearer ") + kAccessToken);
  EXPECT_TRUE(backend.requests_to("/auth/v1/token").empty());
}

TEST_F(Password, OnlyTheAsciiDigitsOfTheCodeAreSent) {
  // A refused verification ends the command, so the last request the backend saw is the
  // verification itself. The backend's own "msg" is replaced by a fixed sentence here.
  backend.on("POST", "/auth/v1/verify", FakeResponse{403, R"({"msg":"Token has expired or is invalid"})"});
  const std::pair<std::string, std::string> cases[] = {
      {"123 456", "123456"}, {"12-34-56", "123456"}, {"abc", ""}, {"\u0661\u0662 7x8", "78"}};
  auto driver = start();
  for (const auto& [typed, sent] : cases) {
    EXPECT_EQ(ask(*driver, "set_password_with_code", {{"email", "a@b.c"}, {"code", typed}, {"newPassword", "pw"}}),
              err("This code is wrong or has expired. Ask for a new one."));
    EXPECT_EQ(json::parse(backend.requests().back().body)["token"], sent) << typed;
  }
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(Password, CodeFailuresStoreNothing) {
  const json session = {{"access_token", "at-verify"}, {"refresh_token", "rt-verify"}};
  struct Case {
    std::string name;
    FakeResponse verify;
    FakeResponse put;
    std::string text;  // exact, or a prefix when prefix is set
    // Tells whether the case gets as far as the password request. Where it is false the command
    // stops at the verification, and the empty put reply is not used.
    bool put_sent;
    bool prefix = false;
  };
  // The first five rows fail at the verification, so no password is sent. The last two get an
  // access token and do send it. In "no refresh token" the backend accepts the password, but there
  // is no session to store, so the command still reports an error.
  const Case cases[] = {
      {"too many", {429, "{}"}, {}, "Too many tries. Wait a minute, then try again.", false},
      {"wrong code",
       {400, R"({"error_description":"x"})"},
       {},
       "This code is wrong or has expired. Ask for a new one.",
       false},
      {"server down",
       {503, "down", "text/plain"},
       {},
       "Could not reach the login server: " + backend.url() + "/auth/v1/verify: status code 503",
       false},
      {"not json", {200, "<html/>", "text/html"}, {}, "Failed to read JSON: ", false, true},
      {"no access token",
       {200, R"({"refresh_token":"rt-verify"})"},
       {},
       "This code did not work. Ask for a new one.",
       false},
      {"password refused",
       {200, session.dump()},
       {422, R"({"msg":"New password should be different."})"},
       "New password should be different.",
       true},
      {"no refresh token",
       {200, R"({"access_token":"at-verify"})"},
       {200, "{}"},
       "Supabase did not return a session",
       true},
  };
  auto driver = start();
  int code = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.on("POST", "/auth/v1/verify", c.verify);
    backend.on("PUT", "/auth/v1/user", c.put);
    // The backend's record grows over the whole loop, so each case is judged by the difference.
    // For "no refresh token" the count goes from 1, left by "password refused", to 2, which gives
    // the expected 1.
    const std::size_t puts_before = backend.requests_to("/auth/v1/user").size();
    // Each case is a code of its own: a refused password keeps its code's
    // session for the next try with that code.
    const std::string text =
        error_of(ask(*driver, "set_password_with_code",
                     {{"email", "a@b.c"}, {"code", std::to_string(++code)}, {"newPassword", "pw"}}));
    if (c.prefix) {
      // rfind with position 0 can match at the very start and nowhere else, so this tests for a
      // prefix.
      EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(backend.requests_to("/auth/v1/user").size() - puts_before, c.put_sent ? 1u : 0u);
    // The check runs after each case, so a session stored by one failure cannot hide behind a
    // later one.
    EXPECT_FALSE(stored());
  }
  // Nothing was cached either: a signed-in command still finds no session.
  EXPECT_EQ(ask(*driver, "whoami"), err("Not signed in."));
  // A failed connection gets the same opening words as the 503 row. The port is not fixed in the
  // test, so the start and the reason are checked separately.
  auto unreachable = start({"--backend", unreachable_url()});
  const std::string text =
      error_of(ask(*unreachable, "set_password_with_code", {{"email", "a@b.c"}, {"code", "1"}, {"newPassword", "pw"}}));
  EXPECT_EQ(text.rfind("Could not reach the login server: http://127.0.0.1:", 0), 0u) << text;
  EXPECT_NE(text.find("Connection Failed"), std::string::npos) << text;
  EXPECT_EQ(driver->finish(), 0);
  EXPECT_EQ(unreachable->finish(), 0);
}

// The token from the link authorises this one request. No session is made from it, so nothing is
// stored and the password change is the sole request.
TEST_F(Password, LinkTokenSetsThePasswordAndStoresNothing) {
  backend.on("PUT", "/auth/v1/user", FakeResponse{200, R"({"id":"u1"})"});
  EXPECT_EQ(run("set_new_password", {{"accessToken", "at-from-link"}, {"newPassword", "secret pw"}}), ok_null());
  const auto seen = backend.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].path, "/auth/v1/user");
  EXPECT_EQ(seen[0].body, R"({"password":"secret pw"})");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer at-from-link");
  EXPECT_EQ(seen[0].header("apikey"), kApiKey);
  EXPECT_FALSE(stored());
  // Neither the new password nor the link's token may show up in what the driver wrote to stderr
  // during the run.
  EXPECT_EQ(last_stderr.find("secret pw"), std::string::npos);
  EXPECT_EQ(last_stderr.find("at-from-link"), std::string::npos);
}

// A refusal of the new password is the backend's own sentence, as for the
// reset e-mail, never "Incorrect email or password.".
TEST_F(Password, RefusedNewPasswordShowsTheBackendsSentence) {
  struct Case {
    FakeResponse answer;
    std::string text;
  };
  // A 401 is not turned into the sentence about an expired session, as account_overview does: its
  // description is shown as it is, and an empty body gives the sentence with the status code.
  const Case cases[] = {
      {{422, R"({"code":422,"error_code":"weak_password","msg":"Password should be at least 6 characters"})"},
       "Password should be at least 6 characters"},
      {{401, R"({"error_description":"invalid JWT"})"}, "invalid JWT"},
      {{401, ""}, "The server answered 401."},
      {{502, "bad gateway", "text/plain"}, "The server answered 502."},
  };
  sign_in_stored();
  auto driver = start();
  // Both commands meet the same reply in each round, one with a token passed in and one with the
  // session's, and must end in the same text.
  for (const auto& c : cases) {
    backend.on("PUT", "/auth/v1/user", c.answer);
    EXPECT_EQ(ask(*driver, "set_new_password", {{"accessToken", "at"}, {"newPassword", "abc"}}), err(c.text));
    EXPECT_EQ(ask(*driver, "change_password", {{"newPassword", "abc"}}), err(c.text));
  }
  auto unreachable = start({"--backend", unreachable_url()});
  const std::string text =
      error_of(ask(*unreachable, "set_new_password", {{"accessToken", "at"}, {"newPassword", "abc"}}));
  // Here the message starts with the URL itself, without the words about the login server that
  // set_password_with_code puts in front.
  EXPECT_EQ(text.rfind("http://127.0.0.1:", 0), 0u) << text;
  EXPECT_NE(text.find("/auth/v1/user: Connection Failed"), std::string::npos) << text;
  EXPECT_EQ(driver->finish(), 0);
  EXPECT_EQ(unreachable->finish(), 0);
  // Even the 401 replies to change_password leave the stored session in place.
  EXPECT_EQ(stored(), "rt-stored");
}

// One driver goes through three states in turn: nothing stored, a stored token whose refresh is
// refused, and a working session. The first two must stop before a password is sent.
TEST_F(Password, ChangeUsesTheSessionsToken) {
  auto driver = start();
  EXPECT_EQ(ask(*driver, "change_password", {{"newPassword", "pw"}}), err("Not signed in."));
  EXPECT_TRUE(backend.requests().empty());

  store_token("rt-refused");
  backend.on("POST", "/auth/v1/token", FakeResponse{400, R"({"error_description":"Invalid Refresh Token"})"});
  // The backend's description of the refused refresh is not shown; the user gets the driver's own
  // sentence about signing in again.
  EXPECT_EQ(ask(*driver, "change_password", {{"newPassword", "pw"}}),
            err("Your session expired. Please sign in again."));
  EXPECT_TRUE(backend.requests_to("/auth/v1/user").empty()) << "a failed refresh sends no password";

  // This replaces the refused session while the driver runs, so the earlier failure must not stick
  // to the next command.
  sign_in_stored();
  backend.on("PUT", "/auth/v1/user", FakeResponse{200, "{}"});
  EXPECT_EQ(ask(*driver, "change_password", {{"newPassword", "pw 2"}}), ok_null());
  const auto put = backend.requests_to("/auth/v1/user");
  // The count covers the whole test, so a single request also confirms that neither failed attempt
  // sent one.
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].method, "PUT");
  EXPECT_EQ(put[0].body, R"({"password":"pw 2"})");
  EXPECT_EQ(put[0].header("Authorization"), std::string("Bearer ") + kAccessToken);
  EXPECT_EQ(driver->finish(), 0);
}

}  // namespace
}  // namespace velmora
