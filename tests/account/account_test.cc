// Account status, overview, whoami and deletion through the driver against
// the fake backend; the deletion with a running stand-in assistant.

#include <map>

#include "account/account_driver.h"
#include "support/agent_harness.h"
#include "support/engine_kit.h"
#include "support/fake_barrier.h"

namespace velmora {
namespace {

using namespace testing;

using Account = AccountDriver;

// One driver answers for each row while the backend's reply is swapped in between, so a status
// kept from an earlier row would show up as a wrong answer in the next.
TEST_F(Account, StatusIsTheBackendsTextOrLimited) {
  struct Case {
    std::string name;
    FakeResponse answer;
    json status;
  };
  // A 200 reply whose "status" is a string passes through unchanged, even when it is empty. A
  // missing, non-string or unparsable status becomes "limited". The "refused" row carries a valid
  // "none" body under 429 and still gives "limited", so the HTTP status counts before the body.
  const Case cases[] = {
      {"none", {200, R"({"status":"none"})"}, "none"},
      {"active", {200, R"({"status":"active","other":1})"}, "active"},
      {"empty", {200, R"({"status":""})"}, ""},
      {"number", {200, R"({"status":5})"}, "limited"},
      {"array", {200, R"(["none"])"}, "limited"},
      {"not json", {200, "none", "text/plain"}, "limited"},
      {"refused", {429, R"({"status":"none"})"}, "limited"},
  };
  sign_in_stored();  // signed in, yet the question goes with the public key, not the user's token
  auto driver = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.on("POST", "/functions/v1/account-status", c.answer);
    EXPECT_EQ(ask(*driver, "account_status", {{"email", " \u3000A@b.c\t"}}), json({{"ok", c.status}}));
    const auto seen = backend.requests().back();
    EXPECT_EQ(seen.path, "/functions/v1/account-status");
    EXPECT_EQ(seen.body, R"({"email":"A@b.c"})");
    EXPECT_EQ(seen.header("apikey"), kApiKey);
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("Authorization"), std::string("Bearer ") + kApiKey);
  }
  // A stored session exists, so a token refresh here would mean that the command had used it.
  EXPECT_TRUE(backend.requests_to("/auth/v1/token").empty());
  // With no backend to connect to, the command still answers "limited" instead of an error.
  auto unreachable = start({"--backend", unreachable_url()});
  EXPECT_EQ(ask(*unreachable, "account_status", {{"email", "a@b.c"}}), json({{"ok", "limited"}}));
  EXPECT_EQ(driver->finish(), 0);
  EXPECT_EQ(unreachable->finish(), 0);
}

TEST_F(Account, OverviewReadsBothAtOnceAndJoinsThem) {
  sign_in_stored();
  // The barrier holds each reply until two requests have arrived. Reads made one after the other
  // would not meet there, so met() below tells parallel reads from sequential ones.
  ArrivalBarrier both(2);
  backend.on("GET", "/auth/v1/user",
             both.hold({200, R"({"id":"u1","email":"a@b.c","app_metadata":{"provider":"google","x":1}})"}));
  // Two rows are returned on purpose: the expected profile is the first, and "u2" is dropped. From
  // the user record, the provider is lifted out of app_metadata while "x" is left behind.
  backend.on("GET", "/rest/v1/profiles", both.hold({200, R"([{"id":"u1","plan":"pro"},{"id":"u2"}])"}));
  EXPECT_EQ(run("account_overview"),
            json({{"ok", {{"email", "a@b.c"}, {"provider", "google"}, {"profile", {{"id", "u1"}, {"plan", "pro"}}}}}}));
  EXPECT_TRUE(both.met()) << "each read was answered only once the other had arrived";

  const auto user = backend.requests_to("/auth/v1/user");
  const auto profiles = backend.requests_to("/rest/v1/profiles");
  ASSERT_EQ(user.size(), 1u);
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(user[0].query, "");
  // The signed-in user's own row: the id is the access token's subject.
  EXPECT_EQ(profiles[0].query, "select=%2A&id=eq.user-1");
  // Both reads act for the user: the public key goes in apikey, and the bearer is the access
  // token, unlike account_status, which sends the public key in both.
  for (const auto& read : {user[0], profiles[0]}) {
    EXPECT_EQ(read.header("apikey"), kApiKey);
    EXPECT_EQ(read.header("Authorization"), std::string("Bearer ") + kAccessToken);
  }
  EXPECT_EQ(backend.requests_to("/auth/v1/token").size(), 1u) << "one refresh serves both reads";
}

// The rows fix which failure wins when several are possible. A refused user read is reported
// before a failed profile read, and an unusable profile list comes after both HTTP checks.
TEST_F(Account, OverviewFailuresInTheirOrder) {
  const std::string user_url = backend.url() + "/auth/v1/user";
  // Failures other than a refused token name the full request URL with its query, so the expected
  // text is built from the same parts: a 503 here reads as this URL followed by ": status code
  // 503".
  const std::string profiles_url = backend.url() + "/rest/v1/profiles?select=%2A&id=eq.user-1";
  struct Case {
    std::string name;
    FakeResponse user;
    FakeResponse profiles;
    json answer;
  };
  // An empty list and a plain object both count as no profile. In "bare record" the missing email
  // and provider come back as null and do not fail the overview, whereas whoami treats a missing
  // email as an error.
  const Case cases[] = {
      // The token is refused even once renewed.
      {"both fail", {401, R"({"msg":"bad jwt"})"}, {500, "x"}, err("Your session expired. Please sign in again.")},
      {"profiles fail", {200, R"({"email":"a@b.c"})"}, {503, "x"}, err(profiles_url + ": status code 503")},
      {"no rows", {200, R"({"email":"a@b.c"})"}, {200, "[]"}, err("No profile found.")},
      {"an object", {200, R"({"email":"a@b.c"})"}, {200, R"({"id":"u1"})"}, err("No profile found.")},
      {"user not json", {200, "<html>", "text/html"}, {200, "[{}]"}, json("reader")},
      {"bare record",
       {200, R"({"id":"u1"})"},
       {200, R"([{"id":"u1"}])"},
       json({{"ok", {{"email", nullptr}, {"provider", nullptr}, {"profile", {{"id", "u1"}}}}}})},
  };
  sign_in_stored();
  auto driver = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.on("GET", "/auth/v1/user", c.user);
    backend.on("GET", "/rest/v1/profiles", c.profiles);
    const json answer = ask(*driver, "account_overview");
    // The string "reader" is a marker, not an expected answer: real answers are objects. For that
    // row just the start of the error is compared, because the rest is the JSON parser's own
    // wording.
    if (c.answer == json("reader")) {
      EXPECT_EQ(error_of(answer).rfind("Failed to read JSON: ", 0), 0u) << answer;
    } else {
      EXPECT_EQ(answer, c.answer);
    }
  }
  // This relies on the last row of the table, "bare record", whose user reply has no email and is
  // still set on the backend. A row added after it would change what whoami reads here.
  EXPECT_EQ(ask(*driver, "whoami"), err("No email on this account."));
  backend.on("GET", "/auth/v1/user", FakeResponse{200, R"({"email":"me@b.c"})"});
  EXPECT_EQ(ask(*driver, "whoami"), json({{"ok", "me@b.c"}}));
  backend.on("GET", "/auth/v1/user", FakeResponse{404, R"({"msg":"gone"})"});
  EXPECT_EQ(ask(*driver, "whoami"), err(user_url + ": status code 404"));
  // A 401 becomes the sentence about the expired session, while the 404 above keeps its URL and
  // status code.
  backend.on("GET", "/auth/v1/user", FakeResponse{401, R"({"msg":"bad jwt"})"});
  EXPECT_EQ(ask(*driver, "whoami"), err("Your session expired. Please sign in again."));
  EXPECT_EQ(driver->finish(), 0);
}

// Two states are told apart: with no stored token the commands fail without any request, and with
// a stored token that the backend refuses to refresh the message changes to an expired session.
TEST_F(Account, SignedOutReadsNothing) {
  auto driver = start();
  EXPECT_EQ(ask(*driver, "account_overview"), err("Not signed in."));
  EXPECT_EQ(ask(*driver, "whoami"), err("Not signed in."));
  EXPECT_EQ(ask(*driver, "delete_account", {{"reason", "other"}}), err("Not signed in."));
  EXPECT_TRUE(backend.requests().empty());
  // The token is stored while the driver is already running. The next command finds it, so the
  // earlier "Not signed in." answers were not remembered.
  store_token("rt-old");
  backend.on("POST", "/auth/v1/token", FakeResponse{401, "{}"});
  EXPECT_EQ(ask(*driver, "delete_account"), err("Your session expired. Please sign in again."));
  // The refresh comes first, so without a fresh access token no deletion request leaves the
  // driver.
  EXPECT_TRUE(backend.requests_to("/functions/v1/delete-account").empty());
  EXPECT_EQ(driver->finish(), 0);
  // A refused refresh is not a sign-out: the stored token stays where it was.
  EXPECT_EQ(stored(), "rt-old");
}

// A backend slower than a request on the window's thread may take: the
// deletion and the new password still succeed, the deletion signs out, and
// the main thread answers while both wait.
TEST_F(Account, SlowRequestsOfMainThreadCommandsSucceedWhileTheWindowAnswers) {
  sign_in_stored();
  FakeResponse slow{200, R"({"deleted":true})"};
  // 17 s is longer than the 15 s after which a stalled token refresh gives up in
  // session_stall_test.cc, and well within the 60 s that each read below allows.
  slow.delay_ms = 17000;
  backend.on("POST", "/functions/v1/delete-account", slow);
  slow.body = "{}";
  backend.on("PUT", "/auth/v1/user", slow);
  auto driver = start();
  // The calls are sent with explicit ids and their answers are read later, so that both are
  // pending together. The password change brings its own token from the link, so the sign-out
  // caused by the deletion does not take its token away.
  driver->send(json{{"id", 1}, {"cmd", "delete_account"}, {"args", {{"reason", "other"}}}});
  driver->send(
      json{{"id", 2}, {"cmd", "set_new_password"}, {"args", {{"accessToken", "at-from-link"}, {"newPassword", "pw"}}}});
  // The third command must go out after both slow requests have reached the backend. Sent earlier,
  // its quick answer would not show that the main thread is free while they wait.
  ASSERT_TRUE(wait_until(
      [&] {
        return !backend.requests_to("/functions/v1/delete-account").empty() &&
               !backend.requests_to("/auth/v1/user").empty();
      },
      30000));
  driver->send(json{{"id", 3}, {"cmd", "has_account"}});

  std::vector<json> answers;
  while (answers.size() < 3) {
    const auto line = driver->read_line(60000);
    ASSERT_TRUE(line) << "an answer is missing";
    const json value = json::parse(*line);
    // Lines without an id are events, not answers, and do not count towards the three.
    if (value.contains("id")) answers.push_back(value);
  }
  EXPECT_EQ(answers[0], (json{{"id", 3}, {"ok", true}})) << "the main thread answered while the requests waited";
  // The two slow answers may arrive in either order, so they are looked up by id; has_account
  // alone must be first.
  std::map<int, json> late;
  for (std::size_t i = 1; i < answers.size(); ++i) late[answers[i]["id"].get<int>()] = answers[i];
  EXPECT_EQ(late[1], (json{{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(late[2], (json{{"id", 2}, {"ok", nullptr}}));
  EXPECT_FALSE(stored());
  EXPECT_EQ(ask(*driver, "has_account"), json({{"ok", false}}));
  EXPECT_EQ(ask(*driver, "whoami"), err("Not signed in."));
  EXPECT_EQ(driver->finish(), 0);
}

// A signed-in driver with the stand-in assistant of the engine kit.
class Deletion : public AccountDriver {
 protected:
  void SetUp() override {
    AccountDriver::SetUp();
    KitOptions options;
    options.developer = true;
    options.files["velmora/assistant/agent.py"] = read_file(standin_agent_path());
    write_engine_kit(home.path() / "kit", options);
    std::filesystem::create_directories(home.path() / "record");
    sign_in_stored();
  }
  std::unique_ptr<DriverProcess> start_with_assistant() {
    return start({"--binaries", tools.bin.string()},
                 {"VELMORA_KIT=" + (home.path() / "kit").string(), "AGENT_RECORD=" + (home.path() / "record").string(),
                  "PATH=" + tools.path_variable()});
  }
  // Starts the assistant with a turn that waits for stop; its pid.
  pid_t busy_assistant(DriverProcess& driver) {
    // The answer to chat_send arrives while the turn is still running, so the assistant is busy
    // when this helper returns.
    EXPECT_EQ(ask(driver, "chat_send", {{"text", "wait"}}), ok_null());
    wait_until([&] { return !read_file(home.path() / "record" / "starts").empty(); }, 20000);
    const std::string starts = read_file(home.path() / "record" / "starts");
    // stoi reads the leading number, so the first recorded start is returned. If nothing was
    // recorded within 20 s the result is -1, which the callers' ASSERT_GT catches before the pid
    // is used.
    return starts.empty() ? -1 : std::stoi(starts);
  }
  static bool exited(const DriverProcess& driver) {
    for (const auto& e : driver.events()) {
      // is_object() is tested before value() because value() throws on a payload that is not an
      // object.
      if (e.value("event", "") == "assistant" && e["payload"].is_object() && e["payload"].value("type", "") == "exit") {
        return true;
      }
    }
    return false;
  }
  // Asks harmless questions until the assistant's exit event came.
  bool wait_exit_event(DriverProcess& driver) {
    return wait_until(
        [&] {
          // has_account works signed in as well as signed out, so it can be asked whatever state
          // the deletion left; its answer is ignored.
          ask(driver, "has_account");
          return exited(driver);
        },
        20000);
  }

  // The initializer may use home because base class members are constructed before those of the
  // derived class, and all of this happens before SetUp runs.
  StandIns tools = write_stand_ins(home.path() / "tools", home.path());
};

TEST_F(Deletion, AcceptedDeletionSignsOutAndStopsTheAssistant) {
  backend.on("POST", "/functions/v1/delete-account", FakeResponse{200, R"({"deleted":true})"});
  auto driver = start_with_assistant();
  // The pid is taken before the deletion, so that the process itself can be watched afterwards and
  // not just the driver's word for it.
  const pid_t assistant = busy_assistant(*driver);
  ASSERT_GT(assistant, 0);
  ASSERT_TRUE(process_alive(assistant));

  EXPECT_EQ(ask(*driver, "delete_account", {{"reason", "too_expensive"}, {"comment", nullptr}}), ok_null());
  // The stored token must be gone as soon as the answer is in, whereas the assistant's end is
  // waited for.
  EXPECT_FALSE(stored());
  EXPECT_TRUE(wait_until([&] { return !process_alive(assistant); }, 20000));
  EXPECT_TRUE(wait_exit_event(*driver));
  EXPECT_EQ(ask(*driver, "has_account"), json({{"ok", false}}));
  // The access token is forgotten too: nothing signed in is left.
  EXPECT_EQ(ask(*driver, "whoami"), err("Not signed in."));
  EXPECT_EQ(driver->finish(20000), 0);

  const auto deletion = backend.requests_to("/functions/v1/delete-account");
  ASSERT_EQ(deletion.size(), 1u);
  EXPECT_EQ(deletion[0].method, "POST");
  // The driver adds "confirm" itself, and a null comment is sent as null, not left out. The keys
  // are in alphabetical order because the JSON library sorts them.
  EXPECT_EQ(deletion[0].body, R"({"comment":null,"confirm":true,"reason":"too_expensive"})");
  EXPECT_EQ(deletion[0].header("Authorization"), std::string("Bearer ") + kAccessToken);
  EXPECT_EQ(deletion[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(deletion[0].header("apikey")) << "the deletion carries the bearer token alone";
}

TEST_F(Deletion, RefusedDeletionKeepsTheSessionAndTheAssistant) {
  struct Case {
    FakeResponse answer;
    std::string text;
  };
  // A JSON error shows the backend's "message"; a body that is not JSON falls back to a sentence
  // with the status code.
  const Case cases[] = {
      {{404, R"({"code":"NOT_FOUND","message":"Requested function was not found"})"},
       "Requested function was not found"},
      {{500, "<html/>", "text/html"}, "The server answered 500."},
  };
  auto driver = start_with_assistant();
  const pid_t assistant = busy_assistant(*driver);
  ASSERT_GT(assistant, 0);
  for (const auto& c : cases) {
    backend.on("POST", "/functions/v1/delete-account", c.answer);
    EXPECT_EQ(ask(*driver, "delete_account", {{"comment", "bye"}}), err(c.text));
    // The caller gave no reason, and the request carries it as an explicit null.
    EXPECT_EQ(json::parse(backend.requests_to("/functions/v1/delete-account").back().body),
              json({{"comment", "bye"}, {"confirm", true}, {"reason", nullptr}}));
  }
  EXPECT_EQ(stored(), "rt-stored");
  EXPECT_EQ(ask(*driver, "has_account"), json({{"ok", true}}));
  EXPECT_TRUE(process_alive(assistant));
  EXPECT_FALSE(exited(*driver)) << "the refusal stopped the assistant";
  // The waiting turn is stopped before the driver is asked to finish, which also shows that the
  // assistant's commands still work after two refusals.
  EXPECT_EQ(ask(*driver, "chat_stop"), ok_null());
  EXPECT_EQ(driver->finish(20000), 0);
  // It sees its input close and ends with the driver.
  EXPECT_TRUE(wait_until([&] { return !process_alive(assistant); }, 20000));
  // This runs when the expectation above has failed, so that a stuck assistant does not outlive
  // the test.
  if (process_alive(assistant)) kill_listed({assistant});
}

}  // namespace
}  // namespace velmora
