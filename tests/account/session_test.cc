// The backend session in this process: the access token cache and its
// lifetime rule, the refresh (one at a time), the stored refresh token, the
// authenticated GET and the two failure texts. The refresh token lives in the
// real Secret Service of the test run, under names of this process only.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "account/password.h"
#include "account/session.h"
#include "platform/clock.h"
#include "shell/settings.h"
#include "support/fake_backend.h"

namespace velmora {
namespace {

using platform::HttpFailure;
using testing::FakeBackend;
using testing::FakeResponse;

// Calls the session functions directly and checks both what they return and what reaches an
// in-process fake server. A test stores a refresh token with store_refresh_token() or caches an
// access token with remember_access(), scripts answers by method and path, then asks for a token
// or makes a read. The recorded requests show whether the cache, a refresh or a retry supplied the
// result. Settings, cache and key names belong to the whole process, so the fixture resets them
// around a test. The SessionTexts tests need no fixture: they pass hand-built failures and answers
// to the text functions.
constexpr const char* kRefreshPath = "/auth/v1/token";

// Starts and ends a test signed out. The fake backend is a member, so a test gets a new one with
// an empty request log, and counts such as requests().size() start from zero.
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name go into the key names, so runs side by side do not touch
    // each other's item. The names must be set before clear_item(), which deletes whatever
    // key_entry() points at.
    use_key_names_for_tests("velmora-test-" + std::to_string(::getpid()),
                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    Settings s;
    s.backend_url = backend.url();
    s.api_key = "anon-key";
    install_settings(s);
    forget_access();
    clear_item();
  }
  void TearDown() override {
    clear_item();
    forget_access();
  }
  // Needs key_delete() to succeed when nothing is stored, since SetUp() calls it under a name that
  // has no item yet. A failed ASSERT leaves this helper, not the function that called it.
  void clear_item() {
    auto entry = key_entry();
    ASSERT_TRUE(entry.ok());
    ASSERT_TRUE(platform::key_delete(*entry).ok());
  }

  FakeBackend backend;
};

TEST_F(Session, LifetimeRule) {
  // The lifetime is expires_in less 120 seconds, but not below zero: 121 gives 1, while 100 gives
  // 0 rather than -20. A missing, negative, text or null value counts as 3600, hence 3480. The
  // largest unsigned value is cut to 315360000 before the 120 come off, so it cannot wrap into a
  // negative lifetime.
  const std::pair<json, std::int64_t> cases[] = {
      {json{{"expires_in", 3600}}, 3480},
      {json{{"expires_in", 100}}, 0},
      {json{{"expires_in", 120}}, 0},
      {json{{"expires_in", 121}}, 1},
      {json::object(), 3480},
      {json{{"expires_in", -5}}, 3480},
      {json{{"expires_in", 3600.0}}, 3480},
      {json{{"expires_in", "3600"}}, 3480},
      {json{{"expires_in", nullptr}}, 3480},
      {json{{"expires_in", 18446744073709551615ull}}, 315360000 - 120},
  };
  for (const auto& [answer, seconds] : cases) EXPECT_EQ(access_lifetime_seconds(answer), seconds) << answer;
}

TEST_F(Session, CachedTokenIsUsedWithoutRequest) {
  remember_access(json{{"access_token", "at-1"}, {"expires_in", 3600}});
  remember_access(json{{"expires_in", 3600}});  // no text token: the old one stays
  // A number is no token either, so "at-1" stays once more.
  remember_access(json{{"access_token", 5}});
  auto token = fresh_access_token();
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_EQ(*token, "at-1");
  // The keyring is empty here, so the token can have come only from memory.
  EXPECT_TRUE(backend.requests().empty());
}

TEST_F(Session, NotSignedInWithoutAStoredToken) {
  EXPECT_EQ(fresh_access_token().error(), "Not signed in.");
  // An empty token can be stored but reads back as none, so no refresh is tried with it.
  ASSERT_TRUE(store_refresh_token("").ok());
  EXPECT_FALSE(stored_refresh_token());
  EXPECT_EQ(fresh_access_token().error(), "Not signed in.");
  EXPECT_TRUE(backend.requests().empty());
}

TEST_F(Session, ExpiredTokenIsRefreshedAndBothTokensKept) {
  ASSERT_TRUE(store_refresh_token("rt-old").ok());
  remember_access(json{{"access_token", "at-expired"}, {"expires_in", 100}});  // lifetime 0
  backend.on("POST", kRefreshPath,
             FakeResponse{200, R"({"access_token":"at-new","refresh_token":"rt-new","expires_in":3600})"});

  // 100 seconds are less than the 120 second margin, so the cached token counts as ended at once
  // and the stored refresh token is exchanged.
  auto token = fresh_access_token();
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_EQ(*token, "at-new");
  // The server handed out a new refresh token, which must replace "rt-old": a server that rotates
  // them refuses the used one later.
  EXPECT_EQ(stored_refresh_token().value_or(""), "rt-new");
  // Served from memory: the new token has 3480 seconds, which keeps the request count below at
  // one.
  EXPECT_EQ(fresh_access_token().value(), "at-new");

  auto seen = backend.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].query, "grant_type=refresh_token");
  EXPECT_EQ(seen[0].body, R"({"refresh_token":"rt-old"})");
  EXPECT_EQ(seen[0].header("apikey"), "anon-key");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // The refresh identifies itself by apikey and refresh token; the expired access token is not
  // sent along.
  EXPECT_FALSE(seen[0].header("Authorization"));
}

TEST_F(Session, ShortLifetimeRefreshesOnEveryCall) {
  ASSERT_TRUE(store_refresh_token("rt").ok());
  // The answer brings no refresh_token, so "rt" has to stay. Its 100 seconds come to a lifetime of
  // 0: the token is handed to the caller, yet the next call refreshes again, which makes two
  // requests.
  backend.on("POST", kRefreshPath, FakeResponse{200, R"({"access_token":"at","expires_in":100})"});
  EXPECT_EQ(fresh_access_token().value(), "at");
  EXPECT_EQ(fresh_access_token().value(), "at");
  EXPECT_EQ(backend.requests().size(), 2u);
  EXPECT_EQ(stored_refresh_token().value_or(""), "rt");
}

TEST_F(Session, RefreshFailuresKeepTheStoredToken) {
  ASSERT_TRUE(store_refresh_token("rt-kept").ok());
  struct Case {
    FakeResponse answer;
    std::string text;  // empty: starts with the reader's prefix
  };
  // Four ways for a refresh to fail: a refusal, a server error, an answer that is not JSON, and
  // JSON without an access token. None of them may drop the stored token, not even the refusal
  // that asks for a new sign-in.
  const Case cases[] = {
      {FakeResponse{400, R"({"error":"invalid_grant","error_description":"Refresh Token Not Found"})"},
       "Your session expired. Please sign in again."},
      {FakeResponse{500, "oops", "text/plain"}, "Could not reach the login server: " + std::string(backend.url()) +
                                                    "/auth/v1/token?grant_type=refresh_token: status code 500"},
      {FakeResponse{200, "<html>", "text/html"}, ""},
      {FakeResponse{200, R"({"refresh_token":"rt-kept"})"}, "Sign-in did not return an access token."},
  };
  for (const auto& c : cases) {
    // Scripting the same method and path again replaces the earlier answer, so a round sees its
    // own.
    backend.on("POST", kRefreshPath, c.answer);
    auto token = fresh_access_token();
    ASSERT_FALSE(token.ok());
    if (c.text.empty()) {
      // rfind with position 0 tests for a prefix; the parser's detail after it is left open.
      EXPECT_EQ(token.error().rfind("Failed to read JSON: ", 0), 0u) << token.error();
    } else {
      EXPECT_EQ(token.error(), c.text);
    }
    EXPECT_EQ(stored_refresh_token().value_or(""), "rt-kept");
  }
}

// Only a refusal that says the session is gone asks the user to sign in
// again; a busy or failing server keeps the session and says so.
TEST_F(Session, OnlyALostSessionAsksToSignInAgain) {
  ASSERT_TRUE(store_refresh_token("rt-kept").ok());
  const std::string expired = "Your session expired. Please sign in again.";
  using testing::gotrue_refusal;
  // Codes that tell of a lost or used-up session give the expiry text. At 429 and 409 the server's
  // own message is shown if there is one; without it, 429 has a fixed text and 409 falls back to
  // address and status. At 500 the message is dropped, so "Database error" does not reach the
  // user.
  const std::pair<FakeResponse, std::string> cases[] = {
      {gotrue_refusal(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found"), expired},
      {gotrue_refusal(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used"), expired},
      {gotrue_refusal(403, "session_not_found", "Session not found"), expired},
      {gotrue_refusal(403, "session_expired", "Session expired"), expired},
      {FakeResponse{400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token"})"}, expired},
      {gotrue_refusal(429, "over_request_rate_limit", "Request rate limit reached"), "Request rate limit reached"},
      {FakeResponse{429, "Too Many Requests", "text/plain"}, "Rate limit reached. Wait a minute, then try again."},
      {gotrue_refusal(409, "conflict", "Refresh token was used concurrently"), "Refresh token was used concurrently"},
      {FakeResponse{409, "", "text/plain"}, "Could not reach the login server: " + backend.url() +
                                                "/auth/v1/token?grant_type=refresh_token: status code 409"},
      {gotrue_refusal(500, "unexpected_failure", "Database error"),
       "Could not reach the login server: " + backend.url() +
           "/auth/v1/token?grant_type=refresh_token: status code 500"},
  };
  for (const auto& [answer, text] : cases) {
    backend.on("POST", kRefreshPath, answer);
    EXPECT_EQ(fresh_access_token().error(), text) << answer.body;
    // Even the answers that end in the expiry text leave the stored token in place. The loop
    // depends on it, since the next round refreshes with the same token.
    EXPECT_EQ(stored_refresh_token().value_or(""), "rt-kept");
  }
}

// The steady clock stops while the machine sleeps; the token's hour does not.
TEST_F(Session, ASleepPastTheExpiryRenewsTheToken) {
  ASSERT_TRUE(store_refresh_token("rt").ok());
  remember_access(json{{"access_token", "at-before-sleep"}, {"expires_in", 3600}});
  backend.on("POST", kRefreshPath, FakeResponse{200, R"({"access_token":"at-after-sleep","expires_in":3600})"});
  // Sleeps add up. 3400 seconds are below the lifetime of 3600 - 120 = 3480, so the cache still
  // serves; the 200 more below make 3600 and pass it.
  platform::pass_sleep_for_tests(std::chrono::seconds(3400));
  EXPECT_EQ(fresh_access_token().value(), "at-before-sleep") << "still within its lifetime";
  EXPECT_TRUE(backend.requests().empty());
  platform::pass_sleep_for_tests(std::chrono::seconds(200));
  EXPECT_EQ(fresh_access_token().value(), "at-after-sleep");
  EXPECT_EQ(backend.requests_to(kRefreshPath).size(), 1u);
}

// A cached token that the backend refuses (it ended early, or its session
// at the server did) is renewed once and the read made once more.
TEST_F(Session, ARefusedTokenIsRenewedOnceAndTheReadRetried) {
  ASSERT_TRUE(store_refresh_token("rt").ok());
  // The token has its full lifetime left, so it is the refusal and not the clock that sets off the
  // refresh.
  remember_access(json{{"access_token", "at-refused"}, {"expires_in", 3600}});
  backend.on("POST", kRefreshPath, FakeResponse{200, R"({"access_token":"at-renewed","expires_in":3600})"});
  // Answers by the bearer it gets, so the read can succeed only if the retry carries the renewed
  // token.
  backend.on("GET", "/auth/v1/user", [](const testing::FakeRequest& request) {
    if (request.header("Authorization") == "Bearer at-renewed") return FakeResponse{200, R"({"email":"a@b.c"})"};
    return testing::gotrue_refusal(403, "bad_jwt", "invalid JWT: token is expired");
  });
  EXPECT_EQ(supabase_get("/auth/v1/user", {}).value(), json({{"email", "a@b.c"}}));
  auto seen = backend.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer at-refused");
  EXPECT_EQ(seen[1].path, kRefreshPath);
  EXPECT_EQ(seen[2].header("Authorization"), "Bearer at-renewed");
  // The renewed token has replaced the refused one in memory, so the reads below start with it.
  EXPECT_EQ(fresh_access_token().value(), "at-renewed");

  struct Case {
    FakeResponse answer;
    std::string text;
  };
  // In these rounds the renewed token is refused as well, and the second refusal picks the text:
  // the 401 and the lost session ask for a new sign-in, while the permission error comes back as
  // address and status.
  const Case cases[] = {
      {FakeResponse{401, R"({"msg":"bad jwt"})"}, "Your session expired. Please sign in again."},
      {testing::gotrue_refusal(403, "session_not_found", "Session from session_id claim in JWT does not exist"),
       "Your session expired. Please sign in again."},
      // Refused for what it asked, not for who asks: that is the answer.
      {FakeResponse{403, R"({"code":"42501","message":"permission denied for table profiles"})"},
       backend.url() + "/rest/v1/profiles: status code 403"},
  };
  for (const auto& c : cases) {
    backend.on("GET", "/rest/v1/profiles", c.answer);
    const std::size_t before = backend.requests().size();
    EXPECT_EQ(supabase_get("/rest/v1/profiles", {}).error(), c.text);
    // requests_to() counts from the start of the test, so the total grows by two a round: 2, 4, 6.
    // The index comes from the address of c, which is why the loop must bind by reference and not
    // copy.
    EXPECT_EQ(backend.requests_to("/rest/v1/profiles").size(), 2 * (&c - cases + 1)) << "one retry";
    // Exactly three requests show that the second refusal does not start another refresh.
    EXPECT_EQ(backend.requests().size() - before, 3u) << "read, refresh, read";
  }
}

// The session a code gave waits for a password the backend takes for 15
// minutes at most, the time asleep included.
TEST_F(Session, TheCodesSessionIsKeptFifteenMinutesAtMost) {
  testing::FakeSupabase project(backend, "anon-key");
  project.add_user("a@b.c", "old password");
  // With 12 as the minimum, "too short" (9 characters) is refused although the code is right, and
  // "long enough now" (15 characters) is accepted.
  project.set_min_password_length(12);
  const std::pair<int, std::string> cases[] = {
      {14, ""},
      {16, "This code is wrong or has expired. Ask for a new one."},
  };
  for (const auto& [minutes, text] : cases) {
    // A round asks for its own code, so it does not depend on what the round before left behind.
    ASSERT_TRUE(request_password_reset_blocking("a@b.c").ok());
    const std::string code = project.code_for("a@b.c").value_or("");
    EXPECT_EQ(set_password_with_code("a@b.c", code, "too short").error(), "Password should be at least 12 characters.");
    platform::pass_sleep_for_tests(std::chrono::minutes(minutes));
    // The same code once more. After 14 minutes the session it gave is still held and the new
    // password is set; after 16 it is gone, and the user has to ask for another code.
    const Status second = set_password_with_code("a@b.c", code, "long enough now");
    EXPECT_EQ(second.ok() ? "" : second.error(), text) << minutes << " minutes";
  }
}

TEST_F(Session, RefreshWithoutNetworkAsksToSignInAgain) {
  ASSERT_TRUE(store_refresh_token("rt").ok());
  Settings s;
  // Nothing listens on this port, so the refresh fails without an answer. The text is the same as
  // for a lost session, but the stored token stays for a later try.
  s.backend_url = "http://127.0.0.1:" + std::to_string(testing::unused_port());
  install_settings(s);
  EXPECT_EQ(fresh_access_token().error(), "Your session expired. Please sign in again.");
  EXPECT_EQ(stored_refresh_token().value_or(""), "rt");
}

TEST_F(Session, ConcurrentCallersShareOneRefresh) {
  ASSERT_TRUE(store_refresh_token("rt").ok());
  FakeResponse slow{200, R"({"access_token":"shared","expires_in":3600})"};
  // 300 ms keep the first refresh under way while the other threads start and ask. A thread that
  // comes later still finds the token in the cache, so one request is expected either way.
  slow.delay_ms = 300;
  backend.on("POST", kRefreshPath, slow);
  // Sized before the threads start and not resized after, so the references they hold stay valid.
  // A thread writes its own slot, and the slots are read after the joins, so no lock is needed.
  std::vector<std::string> tokens(4);
  std::vector<std::thread> callers;
  for (auto& slot : tokens) {
    callers.emplace_back([&slot] {
      auto token = fresh_access_token();
      slot = token.ok() ? *token : token.error();
    });
  }
  for (auto& caller : callers) caller.join();
  for (const auto& token : tokens) EXPECT_EQ(token, "shared");
  EXPECT_EQ(backend.requests().size(), 1u);
}

// A sign-out while a refresh waits on the backend: the sign-out does not
// wait for it, the caller learns at once that nobody is signed in, and the
// late answer neither fills the cache nor writes its refresh token back.
TEST_F(Session, ASignOutDuringARefreshNeitherWaitsNorIsUndoneByIt) {
  ASSERT_TRUE(store_refresh_token("rt-old").ok());
  FakeResponse slow{200, R"({"access_token":"at-late","refresh_token":"rt-rotated","expires_in":3600})"};
  slow.delay_ms = 1500;
  backend.on("POST", kRefreshPath, slow);
  // Lets the test see that the thread is done without blocking on it. The text itself is read
  // after the join.
  std::atomic<bool> answered{false};
  std::string outcome;
  std::thread caller([&] {
    auto token = fresh_access_token();
    outcome = token.ok() ? *token : token.error();
    answered = true;
  });
  // Waits up to 2 seconds (200 times 10 ms) for the refresh to reach the backend; a sign-out
  // before that would not meet a request under way.
  for (int i = 0; i < 200 && backend.requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(backend.requests().size(), 1u);

  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(end_session().ok());
  // 700 ms is less than half of the 1500 ms delay, so an end_session() that waited for the answer
  // would miss this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(700)) << "no wait for the request";
  // Up to another 700 ms. With the bound above that makes about 1400 ms, still before the delayed
  // answer is due, so a caller held by the request would not be done.
  for (int i = 0; i < 70 && !answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(answered) << "the caller is not held by the refresh of the ended session";
  caller.join();
  EXPECT_EQ(outcome, "Not signed in.");

  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the late answer has come
  EXPECT_FALSE(stored_refresh_token());
  EXPECT_EQ(fresh_access_token().error(), "Not signed in.");
  // Still the one refresh: neither the late answer nor the call above has set off another request.
  EXPECT_EQ(backend.requests().size(), 1u);
}

// The sign-out's end at the server when a refresh is under way: no second
// refresh beside it; the late answer's token ends the session there.
TEST_F(Session, ASignOutDuringARefreshEndsTheSessionAtTheServerWithItsAnswer) {
  ASSERT_TRUE(store_refresh_token("rt-old").ok());
  FakeResponse slow{200, R"({"access_token":"at-late","refresh_token":"rt-rotated","expires_in":3600})"};
  // Long enough for session_at_server() and end_session() to run before the answer, short enough
  // to wait for it.
  slow.delay_ms = 500;
  backend.on("POST", kRefreshPath, slow);
  backend.on("POST", "/auth/v1/logout", FakeResponse{204, ""});
  std::thread caller([] { (void)fresh_access_token(); });
  for (int i = 0; i < 200 && backend.requests().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Taken while the refresh waits and before end_session() clears the store. No access token is
  // cached yet, and the refresh token is held back so that it is not exchanged a second time.
  const SessionAtServer session = session_at_server();
  EXPECT_FALSE(session.access_token);
  EXPECT_FALSE(session.refresh_token) << "the refresh under way brings the access token";
  ASSERT_TRUE(end_session().ok());
  caller.join();
  // The logout follows the late answer and may come after the caller has returned, so the test
  // polls for it, up to 3 seconds.
  for (int i = 0; i < 300 && backend.requests_to("/auth/v1/logout").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto logout = backend.requests_to("/auth/v1/logout");
  ASSERT_EQ(logout.size(), 1u);
  // The local scope ends this one session and leaves the user's sessions on other devices alone.
  EXPECT_EQ(logout[0].query, "scope=local");
  EXPECT_EQ(logout[0].header("Authorization"), "Bearer at-late");
  EXPECT_EQ(backend.requests_to(kRefreshPath).size(), 1u);
  // "rt-rotated" came with the late answer and must not be stored after the sign-out.
  EXPECT_FALSE(stored_refresh_token());
}

TEST_F(Session, SupabaseGetSendsTheBearerAndReadsJson) {
  // Without expires_in the default of 3600 applies, so the token serves the reads below without a
  // refresh.
  remember_access(json{{"access_token", "at-9"}});
  backend.on("GET", "/rest/v1/profiles", FakeResponse{200, R"([{"id":1}])"});
  backend.on("GET", "/auth/v1/user", FakeResponse{200, "not json"});
  backend.on("GET", "/gone", FakeResponse{404, R"({"message":"nope"})"});

  auto rows = supabase_get("/rest/v1/profiles", {{"select", "*"}});
  ASSERT_TRUE(rows.ok()) << rows.error();
  EXPECT_EQ(*rows, json::parse(R"([{"id":1}])"));
  auto seen = backend.requests_to("/rest/v1/profiles");
  ASSERT_EQ(seen.size(), 1u);
  // Query values are percent-encoded, "*" included.
  EXPECT_EQ(seen[0].query, "select=%2A");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer at-9");
  EXPECT_EQ(seen[0].header("apikey"), "anon-key");
  EXPECT_FALSE(seen[0].header("Content-Type"));

  EXPECT_EQ(supabase_get("/auth/v1/user", {}).error().rfind("Failed to read JSON: ", 0), 0u);
  // A failed read gives address and status; the server's "nope" is left out.
  EXPECT_EQ(supabase_get("/gone", {}).error(), backend.url() + "/gone: status code 404");
  // With the cache emptied and nothing in the keyring there is no bearer to send, so the read
  // gives the sign-in text.
  forget_access();
  EXPECT_EQ(supabase_get("/auth/v1/user", {}).error(), "Not signed in.");
}

// Builds the failure of a request that was answered with an error status. Body and text differ, so
// a result shows which of the two a function took its words from.
HttpFailure refused(long status, std::string body) {
  HttpFailure failure;
  failure.kind = HttpFailure::Kind::refused;
  failure.status = status;
  failure.body = std::move(body);
  failure.text = "https://b.example/p: status code " + std::to_string(status);
  return failure;
}

TEST(SessionTexts, HttpError) {
  // Kind, status and body stay at their defaults: this is the request that got no answer, and its
  // text is all there is to show.
  HttpFailure transport;
  transport.text = "https://b.example/p: Dns Failed: no such host";
  // "first" shows that error goes before error_description. A value that is an object, null or a
  // number is passed over for the next field that holds text. Without such a field, or with a body
  // that is no JSON object, the status makes the text.
  const std::pair<HttpFailure, std::string> cases[] = {
      {transport, "https://b.example/p: Dns Failed: no such host"},
      {refused(400, R"({"error":"first","error_description":"last"})"), "first"},
      {refused(422, R"({"code":422,"error_code":"weak_password","msg":"Password too short"})"), "Password too short"},
      {refused(500, "<html>Server Error</html>"), "The server answered 500."},
      {refused(400, R"({"error":{"code":1},"message":"from message"})"), "from message"},
      {refused(400, R"({"error":null,"message":5,"error_description":"desc"})"), "desc"},
      {refused(404, "[]"), "The server answered 404."},
  };
  for (const auto& [failure, text] : cases) EXPECT_EQ(http_error(failure), text) << failure.body;
}

TEST(SessionTexts, DescribeAuthError) {
  HttpFailure transport;
  transport.text = "https://b.example/p: Connection Failed: refused";
  // An error_description is shown as it stands, even when empty, and goes before the error value
  // beside it. Without one, the invalid_credentials code or a plain 401 gives the text about email
  // and password. The 503 and the failed connection put the login server prefix before the
  // failure's own text.
  const std::pair<HttpFailure, std::string> cases[] = {
      {refused(400, R"({"error":"invalid_grant","error_description":"Invalid login credentials"})"),
       "Invalid login credentials"},
      {refused(400, R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})"),
       "Incorrect email or password."},
      {refused(400, R"({"error_description":""})"), ""},
      {refused(401, "not json"), "Incorrect email or password."},
      {refused(503, "{}"), "Could not reach the login server: https://b.example/p: status code 503"},
      {transport, "Could not reach the login server: https://b.example/p: Connection Failed: refused"},
  };
  for (const auto& [failure, text] : cases) EXPECT_EQ(describe_auth_error(failure), text) << failure.body;
}

// GoTrue's refusals since 2024 carry error_code and msg, no
// error_description.
TEST(SessionTexts, RefusalsInTheCurrentServerShapeReadAsTheServerMeansThem) {
  // Takes just the body from the fake's refusal; status and text come from refused(), as in the
  // tests above.
  auto gotrue = [](long status, const std::string& code, const std::string& msg) {
    return refused(status, testing::gotrue_refusal(static_cast<int>(status), code, msg).body);
  };
  // Two refusals get the program's own words: invalid_credentials, and an invalid_grant without a
  // description. Where msg says more, it is shown unchanged, such as the wait of 9 seconds, which
  // a fixed text would lose. The 429 with an empty body has nothing to show and gets the general
  // text.
  const std::pair<HttpFailure, std::string> cases[] = {
      {gotrue(400, "invalid_credentials", "Invalid login credentials"), "Incorrect email or password."},
      {gotrue(400, "email_not_confirmed", "Email not confirmed"), "Email not confirmed"},
      {gotrue(429, "over_request_rate_limit", "Request rate limit reached"), "Request rate limit reached"},
      {gotrue(429, "over_email_send_rate_limit", "For security purposes, you can only request this after 9 seconds."),
       "For security purposes, you can only request this after 9 seconds."},
      {refused(429, ""), "Rate limit reached. Wait a minute, then try again."},
      {gotrue(400, "user_banned", "User is banned"), "User is banned"},
      {gotrue(422, "weak_password", "Password should be at least 12 characters."),
       "Password should be at least 12 characters."},
      {refused(400, R"({"error":"invalid_grant"})"), "Incorrect email or password."},
  };
  for (const auto& [failure, text] : cases) EXPECT_EQ(describe_auth_error(failure), text) << failure.body;
}

TEST(SessionTexts, ReaderRefusesDeepNesting) {
  // A thousand nested arrays are valid JSON, so the refusal can come only from a depth limit. The
  // small document below, two levels deep, shows that ordinary nesting still reads.
  auto deep = read_json_answer(std::string(1000, '[') + std::string(1000, ']'));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().rfind("Failed to read JSON: ", 0), 0u);
  EXPECT_EQ(read_json_answer(R"({"a":[1]})").value(), json::parse(R"({"a":[1]})"));
}

}  // namespace
}  // namespace velmora
