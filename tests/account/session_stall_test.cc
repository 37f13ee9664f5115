// The window while the session's peers stall: a backend that holds the token
// refresh, a Secret Service that takes calls and never answers. Commands that
// need neither answer at once meanwhile, and the waiting ones give up within
// their bounds, through the headless driver.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "account/account_driver.h"

namespace velmora::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A cheap command is answered within this while a peer stalls for 5 s (the
// keyring's bound) or 15 s and more; generous for a loaded machine.
constexpr milliseconds kAtOnce{2000};

// Calls sent to a running driver without waiting for each other; an answer
// read while looking for another is kept for its own turn.
class Calls {
 public:
  explicit Calls(DriverProcess& driver) : driver_(driver) {}

  int send(const std::string& cmd, json args = json::object()) {
    const int id = ++next_id_;
    sent_[id] = Clock::now();
    driver_.send(json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    return id;
  }
  // The answer without its id, or "no answer" after timeout_ms.
  json answer(int id, int timeout_ms = 60000) {
    const auto deadline = Clock::now() + milliseconds(timeout_ms);
    while (!answers_.count(id)) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return json("no answer");
      auto line = driver_.read_line(static_cast<int>(left));
      if (!line) return json("no answer");
      json value = json::parse(*line);
      if (value.contains("event")) continue;
      const int from = value.value("id", 0);
      value.erase("id");
      answers_[from] = {std::move(value), Clock::now()};
    }
    return answers_[id].first;
  }
  // When the answer came, and how long after the call (after answer(id)).
  Clock::time_point answered_at(int id) const {
    const auto found = answers_.find(id);
    return found == answers_.end() ? Clock::time_point::max() : found->second.second;
  }
  milliseconds took(int id) const {
    if (!answers_.count(id)) return milliseconds::max();
    return std::chrono::duration_cast<milliseconds>(answered_at(id) - sent_.at(id));
  }

 private:
  DriverProcess& driver_;
  int next_id_ = 0;
  std::map<int, Clock::time_point> sent_;
  std::map<int, std::pair<json, Clock::time_point>> answers_;
};

// The commands that wait on nothing, each answered at once while calls sent
// before them wait.
void expect_cheap_commands_at_once(Calls& calls, bool signed_in_answer_expected = false) {
  const int status = calls.send("engine_status");
  const int studio = calls.send("load_studio");
  EXPECT_TRUE(calls.answer(status).contains("ok"));
  EXPECT_TRUE(calls.answer(studio).contains("ok"));
  EXPECT_LT(calls.took(status), kAtOnce);
  EXPECT_LT(calls.took(studio), kAtOnce);
  if (signed_in_answer_expected) {
    const int known = calls.send("has_account");
    EXPECT_EQ(calls.answer(known), json({{"ok", true}}));
    EXPECT_LT(calls.took(known), kAtOnce);
  }
}

class StalledRefresh : public AccountDriver {
 protected:
  // A stored session whose refresh the backend holds for 40 s.
  void stall_the_refresh() {
    store_token("rt-stalled");
    FakeResponse stalled{200, json{{"access_token", kAccessToken}, {"refresh_token", "rt-rotated"}}.dump()};
    stalled.delay_ms = 40000;
    backend.on("POST", "/auth/v1/token", stalled);
  }
  bool refresh_arrived() {
    for (int i = 0; i < 400; ++i) {
      if (!backend.requests_to("/auth/v1/token").empty()) return true;
      std::this_thread::sleep_for(milliseconds(25));
    }
    return false;
  }
};

// An account overview whose refresh stalls: a sign-out and the window's
// commands do not wait for it, and the overview then learns at once that
// nobody is signed in.
TEST_F(StalledRefresh, ASignOutAndTheWindowDoNotWaitForIt) {
  stall_the_refresh();
  auto driver = start();
  Calls calls(*driver);
  const int overview = calls.send("account_overview");
  ASSERT_TRUE(refresh_arrived());

  expect_cheap_commands_at_once(calls, true);
  const int signed_out = calls.send("sign_out");
  const int status = calls.send("engine_status");
  EXPECT_EQ(calls.answer(signed_out), ok_null());
  EXPECT_TRUE(calls.answer(status).contains("ok"));
  EXPECT_LT(calls.took(signed_out), kAtOnce);
  EXPECT_LT(calls.took(status), kAtOnce);

  EXPECT_EQ(calls.answer(overview), err("Not signed in."));
  EXPECT_LT(calls.took(overview), std::chrono::seconds(10)) << "not after the stalled request";
  const int known = calls.send("has_account");
  EXPECT_EQ(calls.answer(known), json({{"ok", false}}));
  EXPECT_FALSE(stored());
  EXPECT_EQ(backend.requests_to("/auth/v1/token").size(), 1u) << "no second refresh without a stored token";
  EXPECT_EQ(driver->finish(), 0);
}

// The assistant's commands wait for the refresh on a lane of their own: the
// window answers meanwhile, the message fails when the refresh gives up
// (15 s, not the minute of other requests), and a stop sent after it answers
// after it.
TEST_F(StalledRefresh, AChatMessageWaitsOffTheWindowAndGivesUpAfter15Seconds) {
  stall_the_refresh();
  auto driver = start();
  Calls calls(*driver);
  const int sent = calls.send("chat_send", {{"text", "hello"}});
  ASSERT_TRUE(refresh_arrived());
  const int stop = calls.send("chat_stop");
  expect_cheap_commands_at_once(calls, true);

  EXPECT_EQ(calls.answer(sent), err("Your session expired. Please sign in again."));
  EXPECT_GE(calls.took(sent), std::chrono::seconds(14));
  EXPECT_LT(calls.took(sent), std::chrono::seconds(25));
  EXPECT_EQ(calls.answer(stop), ok_null());
  EXPECT_GE(calls.answered_at(stop), calls.answered_at(sent)) << "the assistant's commands keep their order";
  EXPECT_EQ(stored(), "rt-stalled") << "a failed refresh keeps the session";
  EXPECT_EQ(driver->finish(), 0);
}

// A sign-out while a chat message waits for its token: the sign-out is not
// held by the assistant's locks, and the message learns at once that nobody
// is signed in.
TEST_F(StalledRefresh, ASignOutAnswersTheChatMessageWaitingForItsToken) {
  stall_the_refresh();
  auto driver = start();
  Calls calls(*driver);
  const int sent = calls.send("chat_send", {{"text", "hello"}});
  ASSERT_TRUE(refresh_arrived());
  const int signed_out = calls.send("sign_out");
  EXPECT_EQ(calls.answer(signed_out), ok_null());
  EXPECT_LT(calls.took(signed_out), std::chrono::seconds(3));
  EXPECT_EQ(calls.answer(sent), err("Not signed in."));
  EXPECT_LT(calls.took(sent), std::chrono::seconds(5));
  EXPECT_FALSE(stored());
  EXPECT_EQ(driver->finish(), 0);
}

// A keyring daemon that takes every call and answers none.
class SilentKeyring : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(keyring.ready()) << "no silent Secret Service"; }

  std::unique_ptr<DriverProcess> start() const {
    auto environment = keyring.env();
    for (auto& entry : isolated_env(home)) environment.push_back(std::move(entry));
    return std::make_unique<DriverProcess>(
        std::vector<std::string>{"--no-setup", "--backend", backend.url(), "--apikey", kApiKey}, environment);
  }

  PrivateKeyring keyring{SecretService::silent};
  FakeBackend backend;
  TempDir home;
};

// The first keyring call waits once, bounded and off the window; every later
// one is answered at once with a plain sentence while the keyring stays
// silent, and nothing lands in the clear.
TEST_F(SilentKeyring, CostsOneBoundedWaitThenAnswersAtOnce) {
  backend.on("POST", "/auth/v1/token", FakeResponse{200, R"({"access_token":"at","refresh_token":"rt-nowhere"})"});
  auto driver = start();
  Calls calls(*driver);
  const int first = calls.send("has_account");
  expect_cheap_commands_at_once(calls);
  EXPECT_EQ(calls.answer(first), json({{"ok", false}}));
  EXPECT_LT(calls.took(first), std::chrono::seconds(12)) << "not D-Bus's 25 s";

  struct Case {
    std::string cmd;
    json args;
    json answer;
  };
  const Case later[] = {
      {"has_account", json::object(), json({{"ok", false}})},
      {"store_session",
       {{"refreshToken", "rt-nowhere"}},
       err("Could not save to the keyring: the Secret Service does not answer.")},
      {"chat_send", {{"text", "hello"}}, err("Not signed in.")},
      // Its access token is cached, as when any keyring refuses the session.
      {"sign_in",
       {{"email", "a@b.c"}, {"password", "pw"}},
       err("Could not save to the keyring: the Secret Service does not answer.")},
      {"sign_out", json::object(), ok_null()},
  };
  for (const Case& c : later) {
    const int id = calls.send(c.cmd, c.args);
    EXPECT_EQ(calls.answer(id), c.answer) << c.cmd;
    EXPECT_LT(calls.took(id), kAtOnce) << c.cmd;
  }
  EXPECT_EQ(driver->finish(), 0);

  for (const auto& file : std::filesystem::recursive_directory_iterator(home.path())) {
    if (file.is_regular_file()) {
      EXPECT_EQ(read_file(file.path()).find("rt-nowhere"), std::string::npos) << file.path();
    }
  }
}

}  // namespace
}  // namespace velmora::testing
