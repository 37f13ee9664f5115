// The chat end to end through the driver: the stand-in engine kit and uv,
// the stand-in agent, a stand-in Live and a fake backend.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "support/agent_harness.h"
#include "support/driver_process.h"
#include "support/engine_kit.h"
#include "support/fake_backend.h"
#include "support/fake_live.h"
#include "support/private_keyring.h"
#include "support/test_support.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using namespace testing;

constexpr const char* kToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyIn0.c2lnbmF0dXJlLXNpZ25hdHVyZQ";

class Chat : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(keyring.ready()) << "no private Secret Service";
    backend.on(
        "POST", "/auth/v1/token",
        FakeResponse{200, json{{"access_token", kToken}, {"refresh_token", "rt-2"}, {"expires_in", 3600}}.dump()});
    KitOptions options;
    options.developer = true;
    options.files["velmora/assistant/agent.py"] = read_file(standin_agent_path());
    write_engine_kit(kit(), options);
    std::filesystem::create_directories(record());
  }

  std::filesystem::path kit() const { return home.path() / "kit"; }
  std::filesystem::path record() const { return home.path() / "record"; }

  std::unique_ptr<DriverProcess> start(bool signed_in = true, std::vector<std::string> more_env = {}) {
    auto env = keyring.env();
    const auto isolated = isolated_env(home);
    env.insert(env.end(), isolated.begin(), isolated.end());
    env.push_back("VELMORA_KIT=" + kit().string());
    env.push_back("AGENT_RECORD=" + record().string());
    env.push_back("PATH=" + tools.path_variable());
    env.insert(env.end(), more_env.begin(), more_env.end());
    auto driver = std::make_unique<DriverProcess>(
        std::vector<std::string>{"--no-setup", "--backend", backend.url(), "--apikey", "anon", "--live-port",
                                 live.port_flag(), "--binaries", tools.bin.string()},
        env);
    if (signed_in) {
      EXPECT_EQ(call(*driver, "store_session", {{"refreshToken", "rt-1"}}), json({{"ok", nullptr}}));
    }
    return driver;
  }

  json call(DriverProcess& driver, const std::string& cmd, json args = json::object()) {
    const int id = ++next_id;
    driver.send(json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    auto answer = driver.answer_for(id, 30000);
    if (!answer) return json("no answer");
    answer->erase("id");
    return *answer;
  }

  // Reads the driver's output until an "assistant" event satisfies pred.
  bool wait_event(DriverProcess& driver, const std::function<bool(const json&)>& pred, int timeout_ms = 20000) {
    std::size_t looked = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const auto& events = driver.events();
      for (; looked < events.size(); ++looked) {
        if (events[looked].value("event", "") == "assistant" && pred(events[looked]["payload"])) return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      driver.send(json{{"id", "poll"}, {"cmd", "no_such_command"}});
      driver.answer_for("poll", 1000);
    }
  }

  std::vector<json> assistant_events(const DriverProcess& driver) const {
    std::vector<json> payloads;
    for (const auto& e : driver.events()) {
      if (e.value("event", "") == "assistant") payloads.push_back(e["payload"]);
    }
    return payloads;
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> found;
    std::istringstream text(read_file(record() / "lines"));
    for (std::string line; std::getline(text, line);) found.push_back(line.substr(line.find(' ') + 1));
    return found;
  }

  std::vector<pid_t> starts() const {
    std::vector<pid_t> pids;
    std::istringstream text(read_file(record() / "starts"));
    for (pid_t pid; text >> pid;) pids.push_back(pid);
    return pids;
  }

  void finish(DriverProcess& driver) {
    EXPECT_EQ(driver.finish(20000), 0);
    // The assistant sees its input close and ends; nothing may stay behind.
    for (pid_t pid : starts()) {
      EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }, 20000)) << pid;
      if (process_alive(pid)) kill_listed({pid});
    }
  }

  static bool is_type(const json& event, const std::string& type) {
    return event.is_object() && event.value("type", "") == type;
  }

  PrivateKeyring keyring;
  FakeBackend backend;
  FakeLive live;
  TempDir home;
  StandIns tools = write_stand_ins(home.path() / "tools", home.path());
  int next_id = 0;
};

TEST_F(Chat, AWholeTurnStreamsItsEventsInOrder) {
  auto driver = start();
  EXPECT_EQ(call(*driver, "chat_warmup"), json({{"ok", nullptr}}));
  EXPECT_EQ(call(*driver, "chat_send", {{"text", "hello"}}), json({{"ok", nullptr}}));
  ASSERT_TRUE(wait_event(*driver, [](const json& e) { return is_type(e, "done"); }));
  EXPECT_EQ(assistant_events(*driver),
            (std::vector<json>{
                {{"type", "text"}, {"delta", "Hel"}}, {{"type", "text"}, {"delta", "lo"}}, {{"type", "done"}}}));
  EXPECT_EQ(lines(), (std::vector<std::string>{R"({"type":"ping"})", R"({"text":"hello","type":"user"})"}));

  const auto calls = tools.uv_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["args"], json({"run", "--directory", (kit() / "base").string(), "--with", "anthropic", "--with",
                                    "mcp>=1.9,<2", "python", (kit() / "velmora" / "assistant" / "agent.py").string()}));
  EXPECT_EQ(calls[0]["env"]["UV"], (tools.bin / "uv").string());
  EXPECT_EQ(calls[0]["env"]["ANTHROPIC_API_KEY"], kToken);
  EXPECT_EQ(calls[0]["env"]["ANTHROPIC_BASE_URL"], backend.url() + "/functions/v1/chat");
  EXPECT_EQ(calls[0]["env"]["PYTHONUNBUFFERED"], "1");
  finish(*driver);
}

TEST_F(Chat, StopAnsweredByTheAssistantKeepsTheProcess) {
  auto driver = start();
  EXPECT_EQ(call(*driver, "chat_send", {{"text", "wait"}}), json({{"ok", nullptr}}));
  ASSERT_TRUE(wait_event(*driver, [](const json& e) { return is_type(e, "text"); }));
  EXPECT_EQ(call(*driver, "chat_stop"), json({{"ok", nullptr}}));
  ASSERT_TRUE(wait_event(*driver, [](const json& e) { return is_type(e, "done"); }));
  // Past the watchdog's 3 s: it found the answer ended and did nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_EQ(call(*driver, "chat_send", {{"text", "hello"}}), json({{"ok", nullptr}}));
  ASSERT_TRUE(wait_event(*driver, [](const json& e) { return e == json{{"type", "text"}, {"delta", "lo"}}; }));
  for (const auto& e : assistant_events(*driver)) EXPECT_FALSE(is_type(e, "exit")) << e;
  EXPECT_EQ(starts().size(), 1u);
  EXPECT_EQ(lines()[1], R"({"type":"stop"})");
  finish(*driver);
}

TEST_F(Chat, StopIgnoredKillsTheWholeGroupAfterThreeSeconds) {
  auto driver = start();
  EXPECT_EQ(call(*driver, "chat_send", {{"text", "ignore stop"}}), json({{"ok", nullptr}}));
  ASSERT_TRUE(wait_event(*driver, [](const json& e) { return is_type(e, "text"); }));
  ASSERT_TRUE(wait_until([&] { return !read_file(record() / "grandchild").empty(); }));
  const pid_t grandchild = std::stoi(read_file(record() / "grandchild"));
  ASSERT_TRUE(process_alive(grandchild));
  EXPECT_EQ(call(*driver, "chat_stop"), json({{"ok", nullptr}}));
  ASSERT_TRUE(wait_event(*driver, [](const json& e) { return is_type(e, "exit"); }));
  const auto events = assistant_events(*driver);
  EXPECT_TRUE(is_type(events[events.size() - 2], "text")) << "a JSON line came: no error object";
  EXPECT_TRUE(wait_until([&] { return !process_alive(grandchild); }));
  EXPECT_TRUE(wait_until([&] { return !process_alive(starts().at(0)); }));
  finish(*driver);
}

TEST_F(Chat, ResetAndContextLinesAndACodeChangeRestartsOnContext) {
  auto driver = start();
  const json context = {{"project", "Song"}, {"memo", {"warm pads"}}, {"recent", json::array()}, {"type", "x"}};
  EXPECT_EQ(call(*driver, "chat_context", {{"context", context}}), json({{"ok", nullptr}}));
  EXPECT_EQ(call(*driver, "chat_reset"), json({{"ok", nullptr}}));
  EXPECT_EQ(call(*driver, "chat_context", {{"context", nullptr}}), json({{"ok", nullptr}}));
  auto refused = call(*driver, "chat_context", {{"context", "text"}});
  EXPECT_TRUE(refused.contains("err")) << refused;
  ASSERT_TRUE(wait_until([&] { return lines().size() == 3; }));
  EXPECT_EQ(starts().size(), 1u);

  const auto agent = kit() / "velmora" / "assistant" / "agent.py";
  timespec times[2] = {{1700000000, 5}, {1700000000, 5}};
  ASSERT_EQ(utimensat(AT_FDCWD, agent.c_str(), times, 0), 0);
  EXPECT_EQ(call(*driver, "chat_send", {{"text", "hello"}}), json({{"ok", nullptr}}));
  ASSERT_TRUE(wait_event(*driver, [](const json& e) { return is_type(e, "done"); }));
  EXPECT_EQ(starts().size(), 1u) << "a user line never restarts";
  EXPECT_EQ(call(*driver, "chat_context", {{"context", {{"project", "Next"}}}}), json({{"ok", nullptr}}));
  ASSERT_TRUE(wait_until([&] { return starts().size() == 2; }));
  ASSERT_TRUE(wait_until([&] { return lines().size() == 5; }));
  EXPECT_EQ(lines(),
            (std::vector<std::string>{R"({"memo":["warm pads"],"project":"Song","recent":[],"type":"context"})",
                                      R"({"type":"reset"})", R"({"type":"context"})",
                                      R"({"text":"hello","type":"user"})", R"({"project":"Next","type":"context"})"}));
  EXPECT_TRUE(wait_until([&] { return !process_alive(starts()[0]); }));
  for (const auto& e : assistant_events(*driver)) EXPECT_FALSE(is_type(e, "exit")) << "replaced silently";
  finish(*driver);
}

TEST_F(Chat, SendingWhileSignedOutFailsWithTheSessionText) {
  auto driver = start(/*signed_in=*/false);
  EXPECT_EQ(call(*driver, "chat_send", {{"text", "hello"}}), json({{"err", "Not signed in."}}));
  EXPECT_TRUE(starts().empty());
  finish(*driver);
}

TEST_F(Chat, TheTokenNeverReachesStandardErrorOrTheLog) {
  auto driver = start();
  EXPECT_EQ(call(*driver, "chat_send", {{"text", "leak"}}), json({{"ok", nullptr}}));
  ASSERT_TRUE(wait_event(*driver, [](const json& e) { return is_type(e, "done"); }));
  // The standard-error reader is a thread of its own: "done" on standard
  // output may come out before the agent's error line has been handled.
  std::string err;
  EXPECT_TRUE(wait_until([&] {
    err = driver->stderr_text();
    return err.find("[agent.py stderr] token is ") != std::string::npos;
  })) << err;
  finish(*driver);
  err = driver->stderr_text();
  EXPECT_EQ(err.find(kToken), std::string::npos) << err;
  const auto log = log_folder(home) / "velmora.log";
  EXPECT_EQ(read_file(log).find(kToken), std::string::npos);
}

TEST_F(Chat, SignOutStopsTheAssistant) {
  auto driver = start();
  EXPECT_EQ(call(*driver, "chat_send", {{"text", "wait"}}), json({{"ok", nullptr}}));
  ASSERT_TRUE(wait_event(*driver, [](const json& e) { return is_type(e, "text"); }));
  EXPECT_EQ(call(*driver, "sign_out"), json({{"ok", nullptr}}));
  ASSERT_TRUE(wait_event(*driver, [](const json& e) { return is_type(e, "exit"); }));
  EXPECT_TRUE(wait_until([&] { return !process_alive(starts().at(0)); }));
  finish(*driver);
}

struct UndoCase {
  const char* name;
  LiveReply reply;
  json answer;
  bool tells_assistant;
};

class Undo : public Chat, public ::testing::WithParamInterface<UndoCase> {};

TEST_P(Undo, AnswersAndTellsARunningAssistant) {
  live.on("velmora_undo_group", GetParam().reply);
  auto driver = start();
  EXPECT_EQ(call(*driver, "chat_warmup"), json({{"ok", nullptr}}));
  EXPECT_EQ(call(*driver, "undo_last_turn"), GetParam().answer);
  EXPECT_EQ(call(*driver, "chat_send", {{"text", "hello"}}), json({{"ok", nullptr}}));
  ASSERT_TRUE(wait_until([&] { return lines().size() >= 2; }));
  std::vector<std::string> expected = {R"({"type":"ping"})"};
  if (GetParam().tells_assistant) expected.push_back(R"({"type":"undone"})");
  expected.push_back(R"({"text":"hello","type":"user"})");
  EXPECT_TRUE(wait_until([&] { return lines().size() == expected.size(); }));
  EXPECT_EQ(lines(), expected);
  ASSERT_FALSE(live.requests().empty());
  EXPECT_EQ(live.requests()[0], json({{"type", "velmora_undo_group"}, {"params", {{"action", "undo"}}}}));
  finish(*driver);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Undo,
    ::testing::Values(UndoCase{"partial", LiveReply::result({{"undone", true}, {"exact", false}}),
                               json{{"ok", {{"exact", false}, {"undone", true}}}}, true},
                      UndoCase{"nothing_left", LiveReply::result({{"undone", false}}),
                               json{{"ok", {{"exact", nullptr}, {"undone", false}}}}, false},
                      UndoCase{"undone_as_text", LiveReply::result({{"undone", "true"}, {"exact", true}}),
                               json{{"ok", {{"exact", true}, {"undone", false}}}}, false},
                      UndoCase{"refused_with_message", LiveReply::error("Nothing to undo in this set."),
                               json{{"err", "Nothing to undo in this set."}}, false},
                      UndoCase{"refused_with_empty_message", LiveReply::error(""), json{{"err", ""}}, false},
                      UndoCase{"refused_without_message", LiveReply::value({{"status", "error"}}),
                               json{{"err", "Live refused the undo."}}, false},
                      UndoCase{"no_reply", LiveReply::closed(),
                               json{{"err", "Live did not answer. Is it open with Velmora selected?"}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Chat, AbletonStatusConnectedAndNot) {
  live.on("get_session_info", LiveReply::result({{"tempo", 120.0}, {"track_count", 8}}));
  auto driver = start(/*signed_in=*/false);
  EXPECT_EQ(call(*driver, "ableton_status"), json({{"ok", {{"connected", true}, {"tempo", 120.0}, {"tracks", 8}}}}));
  live.on("get_session_info", LiveReply::raw("not json"));
  EXPECT_EQ(call(*driver, "ableton_status"), json({{"ok", {{"connected", false}}}}));
  finish(*driver);
  DriverProcess nothing_there({"--no-setup", "--live-port", std::to_string(unused_port())},
                              {"HOME=" + home.path().string()});
  nothing_there.send(json{{"id", 1}, {"cmd", "ableton_status"}});
  auto answer = nothing_there.answer_for(1);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["ok"], json({{"connected", false}}));
  EXPECT_EQ(nothing_there.finish(), 0);
}

}  // namespace
}  // namespace velmora
