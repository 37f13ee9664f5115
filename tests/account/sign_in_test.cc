// Sign-in, sign-out and the stored session end to end: the headless driver
// against a fake backend, with a private Secret Service per test.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "support/driver_process.h"
#include "support/fake_backend.h"
#include "support/private_keyring.h"
#include "support/test_support.h"

namespace velmora {
namespace {

using testing::DriverProcess;
using testing::FakeBackend;
using testing::FakeResponse;
using testing::PrivateKeyring;
using testing::TempDir;

// Runs the driver as a separate process, sends it JSON commands and checks its answers, the
// requests at the fake backend and the keyring item it leaves. ask() talks to a running driver,
// while run() starts one, asks once and ends it, so a session lasts from one run() to the next
// through the keyring alone. start() builds the flags and environment that tie the process to the
// test's own backend, keyring and home directory. Answers are compared whole, without their id, or
// by prefix where the rest of the text may vary.
constexpr const char* kService = "app.velmora-studio.studio";
// Service and account must be the ones the driver stores under. stored() looks the item up by
// them, and a mismatch would look the same as an empty keyring.
constexpr const char* kAccount = "supabase-refresh-token";
constexpr const char* kApiKey = "anon-key-for-tests";

class SignIn : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so no driver starts without its
  // private keyring.
  void SetUp() override { ASSERT_TRUE(keyring.ready()) << "no private Secret Service"; }

  std::vector<std::string> env() const {
    auto list = keyring.env();
    // Home and data directory lie under the temporary directory, so a test can search the files
    // the driver writes there.
    list.push_back("HOME=" + home.path().string());
    list.push_back("XDG_DATA_HOME=" + (home.path() / "data").string());
    return list;
  }
  std::vector<std::string> flags(std::vector<std::string> more = {}) const {
    std::vector<std::string> list = {"--no-setup", "--backend", backend.url(), "--apikey", kApiKey};
    // Extra flags come last, so a second --backend takes the place of the first;
    // FailuresStoreNothing gets its unreachable driver that way.
    list.insert(list.end(), more.begin(), more.end());
    return list;
  }
  std::unique_ptr<DriverProcess> start(std::vector<std::string> more_flags = {},
                                       std::vector<std::string> more_env = {}) const {
    auto environment = env();
    for (const auto& entry : more_env) {
      // The name keeps its '=', so PATH= does not match a longer name that begins with PATH. An
      // entry must contain '=': without it find() gives npos, adding 1 wraps to 0, and the empty
      // name would match and remove every variable.
      const auto name = entry.substr(0, entry.find('=') + 1);
      std::erase_if(environment, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
      environment.push_back(entry);
    }
    return std::make_unique<DriverProcess>(flags(std::move(more_flags)), environment);
  }
  // One command of a running driver: its answer without the id.
  json ask(DriverProcess& driver, const std::string& cmd, json args = json::object()) {
    // The count runs on across the drivers of a test, so an answer cannot be taken for that of an
    // earlier command.
    driver.send(json{{"id", ++next_id}, {"cmd", cmd}, {"args", std::move(args)}});
    auto answer = driver.answer_for(next_id, 60000);
    // A missing answer becomes a JSON string. It equals none of the objects the tests expect, so
    // the comparison fails with a readable text instead of reading an empty optional.
    if (!answer) return json("no answer");
    answer->erase("id");
    return *answer;
  }
  // One command in a fresh driver run.
  json run(const std::string& cmd, json args = json::object(), std::vector<std::string> more_flags = {},
           std::vector<std::string> more_env = {}) {
    auto driver = start(std::move(more_flags), std::move(more_env));
    auto answer = ask(*driver, cmd, std::move(args));
    EXPECT_EQ(driver->finish(), 0);
    // Read after finish(), so that it also holds what the driver wrote while it was ending.
    last_stderr = driver->stderr_text();
    return answer;
  }
  // Looks into the keyring from the test process, independent of what the driver says about its
  // session.
  std::optional<std::string> stored() const { return keyring.lookup(kService, kAccount); }

  PrivateKeyring keyring;
  FakeBackend backend;
  TempDir home;
  std::string last_stderr;
  int next_id = 0;
};

// The driver puts a result under ok and an error text under err; a command with nothing to return
// gives null.
json ok_null() { return json{{"ok", nullptr}}; }
json err(const std::string& text) { return json{{"err", text}}; }

TEST_F(SignIn, PasswordSignInStoresTheSession) {
  backend.on("POST", "/auth/v1/token",
             FakeResponse{200, R"({"access_token":"eyJhbGciOi.eyJzdWIiOi.c2lnbmF0dXJl","refresh_token":"rt-secret-1",)"
                               R"("expires_in":3600,"token_type":"bearer"})"});
  // The leading space and the non-ASCII letter show that neither value is trimmed or escaped on
  // the way: the request body below has both as typed.
  EXPECT_EQ(run("sign_in", {{"email", " a@b.c"}, {"password", "pässword 1"}}), ok_null());
  EXPECT_EQ(stored(), "rt-secret-1");
  // Neither the refresh token nor the password may show up on standard error.
  EXPECT_EQ(last_stderr.find("rt-secret-1"), std::string::npos);
  EXPECT_EQ(last_stderr.find("pässword"), std::string::npos);

  auto seen = backend.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/auth/v1/token");
  EXPECT_EQ(seen[0].query, "grant_type=password");
  EXPECT_EQ(seen[0].body, R"({"email":" a@b.c","password":"pässword 1"})");
  EXPECT_EQ(seen[0].header("apikey"), kApiKey);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(seen[0].header("Authorization"));

  // A second process, which can know of the session only through the keyring.
  EXPECT_EQ(run("has_account"), json({{"ok", true}}));
}

TEST_F(SignIn, RefreshTokenAloneIsASession) {
  // The refresh token is what makes a session; an access token can be fetched with it later, so
  // its absence is no error.
  backend.on("POST", "/auth/v1/token", FakeResponse{200, R"({"refresh_token":"rt-only"})"});
  // Empty fields are sent as well: judging them is left to the server.
  EXPECT_EQ(run("sign_in", {{"email", ""}, {"password", ""}}), ok_null());
  EXPECT_EQ(stored(), "rt-only");
  ASSERT_EQ(backend.requests().size(), 1u);
  EXPECT_EQ(backend.requests()[0].body, R"({"email":"","password":""})");
}

TEST_F(SignIn, FailuresStoreNothing) {
  const std::string refused_url = "http://127.0.0.1:" + std::to_string(testing::unused_port());
  struct Case {
    std::string name;
    std::optional<FakeResponse> answer;  // none: connection refused
    std::string text;                    // exact, or a prefix when prefix is set
    bool prefix = false;
  };
  // The same refusal reads differently by its shape: an error_description is shown as it is, while
  // the invalid_credentials code gets the program's own words. The last two answers have status
  // 200 and fail just because they hold no refresh token in text form.
  const Case cases[] = {
      {"error_description shape",
       FakeResponse{400, R"({"error":"invalid_grant","error_description":"Invalid login credentials"})"},
       "Invalid login credentials"},
      {"msg shape",
       FakeResponse{400, R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})"},
       "Incorrect email or password."},
      {"5xx", FakeResponse{502, "bad gateway", "text/plain"},
       "Could not reach the login server: " + backend.url() + "/auth/v1/token?grant_type=password: status code 502"},
      {"refused", std::nullopt,
       "Could not reach the login server: " + refused_url + "/auth/v1/token?grant_type=password: Connection Failed: ",
       true},
      {"HTTP/0.9", FakeResponse{200, "", "text/plain", {}, 0, "hello\n"},
       "Could not reach the login server: " + backend.url() +
           "/auth/v1/token?grant_type=password: Bad Status: the server did not answer with an HTTP status line"},
      {"not json", FakeResponse{200, "<html>hello</html>", "text/html"}, "Failed to read JSON: ", true},
      {"no session", FakeResponse{200, R"({"access_token":"at","user":{}})"}, "Supabase did not return a session"},
      {"refresh token not text", FakeResponse{200, R"({"refresh_token":7})"}, "Supabase did not return a session"},
  };
  auto driver = start();
  // The backend address is a start flag, so the case without an answer needs a driver of its own.
  // Both drivers use the same keyring.
  auto unreachable = start({"--backend", refused_url});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answer) backend.on("POST", "/auth/v1/token", *c.answer);
    auto answer = ask(c.answer ? *driver : *unreachable, "sign_in", {{"email", "a@b.c"}, {"password", "wrong"}});
    ASSERT_TRUE(answer.contains("err")) << answer;
    const std::string text = answer["err"];
    if (c.prefix) {
      EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
    // Checked in every round, so a token stored by mistake is reported under the name of its case.
    EXPECT_FALSE(stored());
  }
  EXPECT_EQ(ask(*driver, "has_account"), json({{"ok", false}}));
  EXPECT_EQ(driver->finish(), 0);
  EXPECT_EQ(unreachable->finish(), 0);
}

TEST_F(SignIn, StoreSessionAndSignOut) {
  auto driver = start();
  EXPECT_EQ(ask(*driver, "has_account"), json({{"ok", false}}));
  // Signing out with nothing stored succeeds, so a caller need not ask has_account first.
  EXPECT_EQ(ask(*driver, "sign_out"), ok_null()) << "nobody signed in";
  EXPECT_EQ(ask(*driver, "store_session", {{"refreshToken", "rt-from-link"}}), ok_null());
  EXPECT_EQ(stored(), "rt-from-link");
  EXPECT_EQ(ask(*driver, "has_account"), json({{"ok", true}}));
  EXPECT_EQ(ask(*driver, "sign_out"), ok_null());
  EXPECT_FALSE(stored());
  EXPECT_EQ(ask(*driver, "has_account"), json({{"ok", false}}));

  // Stored unchecked, but an empty token counts as none.
  EXPECT_EQ(ask(*driver, "store_session", {{"refreshToken", ""}}), ok_null());
  EXPECT_EQ(ask(*driver, "has_account"), json({{"ok", false}}));
  // A missing argument is an error, unlike the empty one above.
  EXPECT_TRUE(ask(*driver, "store_session").contains("err"));
  // Only the sign-outs ended the session at the backend.
  for (const auto& request : backend.requests()) {
    // The session was stored without an access token, so a sign-out may have to refresh before it
    // can log out. Both requests are allowed here, a password sign-in is not.
    EXPECT_TRUE(request.path == "/auth/v1/logout" || request.query == "grant_type=refresh_token") << request.path;
  }
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(SignIn, NoSecretServiceMeansNoSessionAndNoPlainTextCopy) {
  backend.on("POST", "/auth/v1/token", FakeResponse{200, R"({"access_token":"at","refresh_token":"rt-nowhere"})"});
  // A socket path that does not exist. start() puts it in place of the bus address from env(), so
  // the driver cannot reach the private keyring.
  const std::vector<std::string> no_bus = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.path() / "no-bus").string()};
  auto driver = start({}, no_bus);
  // The backend accepts the password, so the error comes from the failed save alone.
  auto signed_in = ask(*driver, "sign_in", {{"email", "a@b.c"}, {"password", "pw"}});
  ASSERT_TRUE(signed_in.contains("err")) << signed_in;
  EXPECT_EQ(signed_in["err"].get<std::string>().rfind("Could not save to the keyring: ", 0), 0u) << signed_in;
  auto stored_session = ask(*driver, "store_session", {{"refreshToken", "rt-nowhere"}});
  ASSERT_TRUE(stored_session.contains("err"));
  EXPECT_EQ(stored_session["err"].get<std::string>().rfind("Could not save to the keyring: ", 0), 0u);
  // A keyring that cannot be reached reads as no account, not as an error.
  EXPECT_EQ(ask(*driver, "has_account"), json({{"ok", false}}));
  EXPECT_EQ(driver->finish(), 0);

  // HOME and the data directory both lie under this path, so a copy of the token written to either
  // would be found.
  for (const auto& file : std::filesystem::recursive_directory_iterator(home.path())) {
    if (file.is_regular_file()) {
      EXPECT_EQ(testing::read_file(file.path()).find("rt-nowhere"), std::string::npos) << file.path();
    }
  }
  EXPECT_FALSE(stored());
}

TEST_F(SignIn, GoogleSignInHandsTheUrlToTheOpener) {
  const auto opener = home.path() / "opener";
  const auto record = home.path() / "opened.txt";
  // The script writes to a .tmp name and then renames it, so the loop below cannot see a
  // half-written record. printf repeats its format for each argument, so an extra argument would
  // show up as another line.
  testing::write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".tmp'\nmv '" +
                                  record.string() + ".tmp' '" + record.string() + "'\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);

  EXPECT_EQ(run("sign_in_google", json::object(), {"--open", opener.string()}), ok_null());
  // Gives the opener up to 5 seconds (200 times 25 ms) to leave its record.
  for (int i = 0; i < 200 && !std::filesystem::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(testing::read_file(record),
            backend.url() + "/auth/v1/authorize?provider=google&redirect_to=velmora-studio://auth-callback\n");

  auto missing = run("sign_in_google", json::object(), {"--open", (home.path() / "no-such-opener").string()});
  // An opener that cannot be started is answered with the system's own error text.
  EXPECT_EQ(missing, err("No such file or directory"));
  // The driver hands the address on and asks nothing of the backend itself.
  EXPECT_TRUE(backend.requests().empty());
}

TEST_F(SignIn, GoogleSignInWaitsForTheOpenerAndAnswersItsFailure) {
  struct Case {
    const char* script;
    json answer;
  };
  // After exit code 3 the last line of standard error that is not blank becomes the answer:
  // "first" and the empty line at the end are passed over. Exit code 4 with nothing written gets
  // the fixed text. The third opener takes 0.3 seconds and succeeds.
  const Case cases[] = {
      // Its chatter on standard output never reaches the protocol stream.
      {"echo chatter\nprintf 'first\\nno handler for https\\n\\n' >&2\nexit 3\n", err("no handler for https")},
      {"exit 4\n", err("The system could not open the link.")},
      {"echo chatter\nsleep 0.3\nexit 0\n", ok_null()},
  };
  for (const Case& c : cases) {
    const auto opener = home.path() / "opener";
    testing::write_file(opener, std::string("#!/bin/sh\n") + c.script);
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    EXPECT_EQ(run("sign_in_google", json::object(), {"--open", opener.string()}), c.answer) << c.script;
  }
}

TEST_F(SignIn, TheMacOsOpenerIsTheDesktopOpener) {
  const auto bin = home.path() / "bin";
  const auto record = home.path() / "opened.txt";
  // Appends, because two runs write to the same record and their order is checked below.
  testing::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record.string() + "'\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  // The test's directory goes first, so its xdg-open is found before an installed one; the rest of
  // PATH stays so that other programs are still found.
  const std::string path = "PATH=" + bin.string() + ":" + std::getenv("PATH");
  // The path /usr/bin/open is not run as given: the driver starts xdg-open from PATH in its place.
  EXPECT_EQ(run("sign_in_google", json::object(), {"--open", "/usr/bin/open"}, {path}), ok_null());
  EXPECT_EQ(run("open_external", {{"url", "https://velmora.app/help"}}, {"--open", "/usr/bin/open"}, {path}),
            ok_null());
  EXPECT_EQ(testing::read_file(record),
            backend.url() + "/auth/v1/authorize?provider=google&redirect_to=velmora-studio://auth-callback\n" +
                "https://velmora.app/help\n");
}

TEST_F(SignIn, AStalledRefreshGivesUpAfter15Seconds) {
  FakeResponse stalled{200, R"({"access_token":"late"})"};
  // 40 seconds are far beyond the limit, so the answer can come only from the driver giving up.
  stalled.delay_ms = 40000;
  backend.on("POST", "/auth/v1/token", stalled);
  auto driver = start();
  // Stores a refresh token without an access token, so chat_send has to refresh before it can send
  // anything.
  ASSERT_EQ(ask(*driver, "store_session", {{"refreshToken", "rt-stalled"}}), ok_null());
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(ask(*driver, "chat_send", {{"text", "hello"}}), err("Your session expired. Please sign in again."));
  const auto waited = std::chrono::steady_clock::now() - asked;
  // The lower bound shows that the driver did wait and did not fail for another reason at once.
  // The upper one leaves a slow machine 10 seconds and still lies well before the delayed answer.
  EXPECT_GE(waited, std::chrono::seconds(14));
  EXPECT_LT(waited, std::chrono::seconds(25)) << "not the 60 s of a pool request";
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(SignIn, CredentialsNeverFollowARedirectToAnotherOrigin) {
  // A second fake server has a port of its own, which makes it another origin.
  FakeBackend elsewhere;
  elsewhere.on("POST", "/steal", FakeResponse{200, R"({"access_token":"a","refresh_token":"theirs"})"});
  // A 307 asks the client to repeat method and body at the new address, so following it would hand
  // the password to the other server.
  backend.on("POST", "/auth/v1/token", FakeResponse{307, "", "text/plain", {{"Location", elsewhere.url() + "/steal"}}});
  // The redirect is not followed, so its status becomes the error, as with other failed answers.
  EXPECT_EQ(run("sign_in", {{"email", "a@b.c"}, {"password", "secret"}}),
            err("Could not reach the login server: " + backend.url() +
                "/auth/v1/token?grant_type=password: status code 307"));
  EXPECT_TRUE(elsewhere.requests().empty()) << "nothing was sent to the other origin";
  EXPECT_FALSE(stored());

  // Within the backend's own origin a redirect is followed with the body.
  backend.on("POST", "/auth/v1/token", FakeResponse{307, "", "text/plain", {{"Location", "/auth/v1/moved"}}});
  backend.on("POST", "/auth/v1/moved", FakeResponse{200, R"({"access_token":"a","refresh_token":"ours"})"});
  EXPECT_EQ(run("sign_in", {{"email", "a@b.c"}, {"password", "secret"}}), ok_null());
  ASSERT_EQ(backend.requests_to("/auth/v1/moved").size(), 1u);
  // The password in the second request shows that the body went along with the redirect, not just
  // the method.
  EXPECT_EQ(json::parse(backend.requests_to("/auth/v1/moved")[0].body)["password"], "secret");
  EXPECT_EQ(stored(), "ours");
}

}  // namespace
}  // namespace velmora
