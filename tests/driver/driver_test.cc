// The headless driver end to end: the line protocol, the answers of every
// command name, events and the end of input.

#include <gtest/gtest.h>

#include <set>

#include "app/commands.h"
#include "shell/dispatch.h"
#include "support/driver_process.h"
#include "support/fake_backend.h"
#include "support/private_keyring.h"
#include "support/test_support.h"

namespace velmora {
namespace {

using testing::DriverProcess;
using testing::isolated_env;
using testing::TempDir;

// All requests go out before any answer is read, so answers may come back in any order; they are
// matched by id alone. Each command gets an empty argument object, and a refusal counts as an
// answer just as a result does.
TEST(Driver, AnswersEveryCommandNameExactlyOnce) {
  TempDir home;
  testing::PrivateKeyring keyring;
  ASSERT_TRUE(keyring.ready());
  auto env = isolated_env(home);
  for (const auto& entry : keyring.env()) env.push_back(entry);
  // Every outside party is a stand-in that refuses or does nothing.
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(testing::unused_port());
  // /bin/true exits with success and /bin/false with failure, and neither does anything else.
  DriverProcess driver({"--no-setup", "--backend", nowhere, "--live-port", std::to_string(testing::unused_port()),
                        "--open", "/bin/true", "--osascript", "/bin/false"},
                       env);
  // The rows as the driver binds them: the same folders' bindings, here.
  unbind_all_commands();
  register_all_commands();
  const std::vector<CommandSpec> rows = command_table();
  ASSERT_FALSE(rows.empty());
  int id = 0;
  // Ids are counted up from 1, so after the loop id is both the last id sent and the number of
  // answers to wait for.
  for (const CommandSpec& spec : rows) {
    driver.send(json{{"id", ++id}, {"cmd", spec.name}, {"args", json::object()}});
  }
  std::set<int> answered;
  // The 20 seconds are allowed for each line, not for the whole run. The loop ends once as many
  // distinct ids have answered as were sent.
  while (static_cast<int>(answered.size()) < id) {
    auto line = driver.read_line(20000);
    ASSERT_TRUE(line) << "answered " << answered.size() << " of " << id;
    auto value = json::parse(*line);
    // Events share the output with answers and have to be skipped before the checks below, which
    // expect an outcome and an id.
    if (value.contains("event")) continue;
    // Comparing the two with != demands exactly one of them: an answer with both fields fails, and
    // so does one with neither.
    ASSERT_TRUE(value.contains("ok") != value.contains("err")) << *line;
    EXPECT_TRUE(answered.insert(value["id"].get<int>()).second) << "answered twice: " << *line;
  }
  EXPECT_EQ(driver.finish(), 0);
}

std::vector<json> deep_links(const DriverProcess& driver) {
  std::vector<json> links;
  for (const auto& event : driver.events()) {
    if (event["event"] == "deep-link") links.push_back(event["payload"]);
  }
  return links;
}

// Started without --no-setup, unlike the other tests here. One request with two links gives two
// events in the same order, each with a single link as its payload, and the scheme comes back in
// lower case. The value that is not a list adds no event.
TEST(Driver, DeepLinksGoThroughTheHandlerOfTheSetupStepAsTheParserPrintsThem) {
  TempDir home;
  DriverProcess driver({}, isolated_env(home));
  driver.send(R"({"deep_link": ["VELMORA-STUDIO://auth-callback#access_token=x", "velmora-studio://b"]})");
  driver.send(R"({"deep_link": "not a list"})");
  // This request is a marker: once it is answered, the lines sent before it have been read and
  // their events can be compared.
  driver.send(R"({"id": 1, "cmd": "no_such"})");
  ASSERT_TRUE(driver.answer_for(1));
  EXPECT_EQ(deep_links(driver),
            (std::vector<json>{"velmora-studio://auth-callback#access_token=x", "velmora-studio://b"}));
  EXPECT_EQ(driver.finish(), 0);
}

TEST(Driver, EveryLineWithAnIdIsAnswered) {
  TempDir home;
  DriverProcess driver({"--no-setup"}, isolated_env(home));
  // Ids follow the position in the table, so the answer to id is checked against cases[id - 1]; a
  // new row must keep that order. The last row is no raw string because \xff has to become a real
  // byte, one that UTF-8 never contains.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id": 1, "cmd": 5})", "The request names no command: \"cmd\" must be a text."},
      {R"({"id": 2})", "The request names no command: \"cmd\" must be a text."},
      {R"({"id": 3, "cmd": null, "args": {}})", "The request names no command: \"cmd\" must be a text."},
      {"{\"id\": 4, \"cmd\": \"chat_append\", \"args\": {\"role\": \"user\", \"text\": \"\xff\"}}",
       "The request is not valid UTF-8."},
  };
  for (const auto& [line, text] : cases) driver.send(line);
  for (int id = 1; id <= 4; ++id) {
    auto answer = driver.answer_for(id, 5000);
    ASSERT_TRUE(answer) << "no answer for " << id;
    EXPECT_EQ(*answer, json({{"id", id}, {"err", cases[id - 1].second}}));
  }
  EXPECT_EQ(driver.finish(), 0);
}

TEST(Driver, ALineThatDoesNotParseOrHoldsFieldsOfOtherTypesIsAnsweredUnderItsId) {
  TempDir home;
  DriverProcess driver({"--no-setup"}, isolated_env(home));
  // The brackets balance, so only the nesting of 300 levels can make the driver refuse these
  // lines.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::string not_json = "The request is not valid JSON.";
  const std::pair<std::string, json> cases[] = {
      {R"({"id": 1, "cmd": "chat_append", "args": {"role": "user", "text": "\ud800"}})", {{"err", not_json}}},
      {R"({"id": 2, "cmd": "save_profile", "args": {"profile": )" + deep + "}}", {{"err", not_json}}},
      {R"({"cmd": "save_profile", "args": {"profile": )" + deep + R"(}, "id": 3})", {{"err", not_json}}},
      {R"({"id": 4, "cmd": "load_studio", "args": {)", {{"err", not_json}}},
      {"\xEF\xBB\xBF{\"id\": 5, \"cmd\": \"load_studio\"}", {{"err", not_json}}},
      {R"({"id": 6, "cmd": "load_studio", "bytes": 5})", {{"err", "The request's \"bytes\" must be a base64 text."}}},
      {R"({"id": 7, "cmd": "plugin:dialog|open", "args": {"options": {"directory": 1, "multiple": "yes"}}})",
       {{"ok", nullptr}}},
  };
  for (const auto& [line, expected] : cases) driver.send(line);
  // Without an id there is nothing to answer under; the driver reads on.
  driver.send(R"({"cmd": "chat_append", "args": {"text": "\ud800"}})");
  driver.send(R"({"id": 8, "cmd": "no_such"})");
  for (int id = 1; id <= 7; ++id) {
    auto answer = driver.answer_for(id, 5000);
    ASSERT_TRUE(answer) << "no answer for " << id;
    // The table holds outcomes without ids, and answer_for has already matched the id.
    answer->erase("id");
    EXPECT_EQ(*answer, cases[id - 1].second) << cases[id - 1].first.substr(0, 80);
  }
  // Reading the plain next line, instead of asking for id 8, would expose a reply written for the
  // line without an id.
  auto last = driver.read_line(5000);
  ASSERT_TRUE(last);
  EXPECT_EQ(json::parse(*last), json({{"id", 8}, {"err", "Command no_such not found"}}));
  EXPECT_EQ(driver.finish(), 0);
}

TEST(Driver, SpeaksTheLineProtocol) {
  TempDir home;
  DriverProcess driver({"--no-setup"}, isolated_env(home));
  driver.send("this is not json");
  driver.send("");
  // The id is a text here, and the answer must return it as a text.
  driver.send(R"({"id": "a", "cmd": "Engine_status"})");
  auto unknown = driver.answer_for("a");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, json({{"id", "a"}, {"err", "Command Engine_status not found"}}));

  driver.send(R"({"id": 2, "cmd": "plugin:nothing|here"})");
  auto platform = driver.answer_for(2);
  ASSERT_TRUE(platform);
  EXPECT_TRUE(platform->contains("err"));

  // Without the setup step no deep-link handler is registered.
  driver.send(R"({"deep_link": ["velmora-studio://auth-callback#access_token=x", "velmora-studio://b"]})");
  driver.send(R"({"deep_link": "not a list"})");
  driver.send(R"({"id": 3, "cmd": "no_such"})");
  ASSERT_TRUE(driver.answer_for(3));
  // An absence proves something only after the answer to request 3, which shows that both
  // deep-link lines were read.
  EXPECT_TRUE(driver.events().empty());

  // Here the payload is a text, so the request gets as far as the command's own arguments and
  // fails on the first named one.
  driver.send(R"({"id": 4, "cmd": "sign_in", "bytes": "AAEC"})");
  auto bytes = driver.answer_for(4);
  ASSERT_TRUE(bytes);
  EXPECT_EQ((*bytes)["err"],
            "invalid args `email` for command `sign_in`: command sign_in expected a value for key email but the IPC "
            "call used a bytes payload");

  EXPECT_EQ(driver.finish(), 0);
  // Checked after finish, so that output written while the driver was ending is caught too.
  EXPECT_FALSE(driver.read_line(1000)) << "nothing but answers and events on standard output";
}

}  // namespace
}  // namespace velmora
