// The driver's "plugin:" calls meet the same access list as the page's, and
// its second launches and deep links reach the page's event stream at once.

#include <gtest/gtest.h>

#include <map>

#include "support/driver_process.h"
#include "support/test_support.h"

namespace velmora {
namespace {

using testing::DriverProcess;
using testing::isolated_env;
using testing::TempDir;

// Runs the driver as a child process, sends it requests as lines of JSON and compares the answers
// with fixed ones. A request carries an id and its answer is fetched by that id, so answers and
// events may mix on the way back. Where links are opened, a small shell script takes the opener's
// place through --open, and what it records or how long it sleeps is what the test measures. The
// temporary home is declared before the driver in each test, so it is removed after the driver
// object is gone.
struct PlatformCall {
  const char* name;
  json args;
  json expected;  // the whole answer without its id
};

TEST(DriverPlatform, CallsMeetTheAccessList) {
  TempDir home;
  DriverProcess driver({"--no-setup"}, isolated_env(home));
  // The refusals differ by how far a call gets: off the list, unknown, a bad argument, or no
  // window to act on. The announce row with the number 7 as its text gets the argument error and
  // not the window error, so arguments are checked before the window is looked for.
  const std::vector<PlatformCall> calls = {
      {"plugin:app|version", json::object(), {{"ok", "0.1.0"}}},
      {"plugin:window|set_always_on_top",
       json::object(),
       {{"err", "Command plugin:window|set_always_on_top not allowed by ACL"}}},
      {"plugin:dialog|save", json::object(), {{"err", "Command plugin:dialog|save not allowed by ACL"}}},
      {"plugin:log|log", json::object(), {{"err", "Command plugin:log|log not allowed by ACL"}}},
      {"plugin:app|name", json::object(), {{"err", "Command name not found"}}},
      {"plugin:updater|check", json::object(), {{"err", "Command check not found"}}},
      {"plugin:deep-link|get_current", json::object(), {{"ok", nullptr}}},
      {"plugin:window|start_dragging", json::object(), {{"err", "The window is not available."}}},
      {"plugin:window|announce",
       {{"text", "Snapshot deleted"}, {"politeness", "assertive"}},
       {{"err", "The window is not available."}}},
      {"plugin:window|announce",
       {{"text", 7}},
       {{"err", "invalid args `text` for command `announce`: expected a string"}}},
      {"plugin:window|announce",
       {{"text", "Snapshot deleted"}, {"politeness", "loud"}},
       {{"err", "invalid args `politeness` for command `announce`: expected \"polite\" or \"assertive\""}}},
      {"plugin:dialog|open",
       {{"options", {{"directory", true}, {"title", "Choose a sample folder"}}}},
       {{"ok", nullptr}}},
      {"plugin:opener|open_url",
       {{"url", "file:///etc/passwd"}},
       {{"err", "Not allowed to open url file:///etc/passwd"}}},
      {"plugin:event|listen",
       {{"event", "bad name"}},
       {{"err", "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."}}},
  };
  int id = 0;
  for (const auto& call : calls) {
    driver.send(json{{"id", ++id}, {"cmd", call.name}, {"args", call.args}});
    auto answer = driver.answer_for(id);
    ASSERT_TRUE(answer) << call.name;
    // The id just ties the answer to its request. Without it the rest is compared as a whole, so a
    // stray extra member fails too.
    answer->erase("id");
    EXPECT_EQ(*answer, call.expected) << call.name;
  }
  // An id may be a text as well as a number. This call stands outside the table because the number
  // it answers with is not fixed, just its type.
  driver.send(json{{"id", "listen"}, {"cmd", "plugin:event|listen"}, {"args", {{"event", "deep-link"}}}});
  auto listened = driver.answer_for("listen");
  ASSERT_TRUE(listened);
  EXPECT_TRUE((*listened)["ok"].is_number_integer()) << *listened;
  EXPECT_EQ(driver.finish(), 0);
}

struct LinkCall {
  const char* cmd;
  std::string url;
  json expected;       // the whole answer without its id
  const char* opened;  // what the opener gets; none when it does not run
};

TEST(DriverPlatform, TheOpenerGetsExactlyTheLinkThatWasCheckedByOnePolicy) {
  TempDir home;
  const auto log = home.path() / "opened";
  // Each argument ends with a NUL, so a line break inside one shows.
  testing::write_file(home.path() / "opener", "#!/bin/sh\nprintf '%s\\0' \"$@\" >> \"" + log.string() + "\"\n");
  // The script is started as a program of its own, so it needs the execute permission.
  std::filesystem::permissions(home.path() / "opener", std::filesystem::perms::owner_all);
  DriverProcess driver({"--no-setup", "--open", (home.path() / "opener").string()}, isolated_env(home));
  const json spaces = {{"err", "A link with spaces or control characters cannot be opened."}};
  const json other = {{"err", "Only web, mail and telephone links can be opened."}};
  const json opened = {{"ok", nullptr}};
  const auto not_allowed = [](const std::string& url) { return json{{"err", "Not allowed to open url " + url}}; };
  const std::vector<LinkCall> calls = {
      {"open_external", "ht\ntps://example.com", spaces, nullptr},
      {"open_external", " https://example.com/a", opened, "https://example.com/a"},
      {"open_external", "tel:\nfile:///etc/passwd", spaces, nullptr},
      {"open_external", "https://example.com/?q=a b", spaces, nullptr},
      {"open_external", "https://example.com/\x01", spaces, nullptr},
      {"open_external", "HTTPS://EXAMPLE.COM/", opened, "https://EXAMPLE.COM/"},
      {"open_external", "https://127.0.0.1:99999/", other, nullptr},
      {"plugin:opener|open_url", "ht\ntps://example.com", spaces, nullptr},
      {"plugin:opener|open_url", "tel:\nfile:///etc/passwd", spaces, nullptr},
      {"plugin:opener|open_url", " https://example.com/b\n", opened, "https://example.com/b"},
      {"plugin:opener|open_url", "HTTPS://EXAMPLE.COM/", opened, "https://EXAMPLE.COM/"},
      {"plugin:opener|open_url", "https://127.0.0.1:99999/", not_allowed("https://127.0.0.1:99999/"), nullptr},
      {"plugin:opener|open_url", "https://", not_allowed("https://"), nullptr},
      {"plugin:opener|open_url", "mailto:help@velmora.app?subject=Hi", opened, "mailto:help@velmora.app?subject=Hi"},
      {"plugin:opener|open_url", "file:///etc/passwd", not_allowed("file:///etc/passwd"), nullptr},
  };
  // Built in table order from the rows that open something. The loop waits for each answer before
  // it sends the next call, which keeps the opener's appended records in the same order.
  std::string expected;
  int id = 0;
  for (const auto& call : calls) {
    driver.send(json{{"id", ++id}, {"cmd", call.cmd}, {"args", {{"url", call.url}}}});
    auto answer = driver.answer_for(id);
    ASSERT_TRUE(answer) << call.url;
    answer->erase("id");
    EXPECT_EQ(*answer, call.expected) << call.cmd << " " << json(call.url);
    // The NUL is added as a string of length one, since a "\0" literal would count as empty text
    // and add nothing.
    if (call.opened != nullptr) expected += call.opened + std::string(1, '\0');
  }
  EXPECT_EQ(driver.finish(), 0);
  // Comparing the whole file also catches an opener run for a refused link, which would leave an
  // extra record.
  EXPECT_EQ(testing::read_file(log), expected);
}

// An opener that takes its time holds no other call up: each of the four
// ways to it runs while the main thread answers.
TEST(DriverPlatform, ASlowOpenerLeavesTheMainThreadFree) {
  TempDir home;
  testing::write_file(home.path() / "opener", "#!/bin/sh\nsleep 3\n");
  std::filesystem::permissions(home.path() / "opener", std::filesystem::perms::owner_all);
  DriverProcess driver({"--no-setup", "--open", (home.path() / "opener").string()}, isolated_env(home));
  const std::vector<json> opens = {
      {{"id", 1}, {"cmd", "open_external"}, {"args", {{"url", "https://example.com/"}}}},
      {{"id", 2}, {"cmd", "plugin:opener|open_url"}, {"args", {{"url", "https://example.com/"}}}},
      {{"id", 3}, {"cmd", "plugin:opener|reveal_item_in_dir"}, {"args", {{"path", home.path().string()}}}},
      {{"id", 4}, {"cmd", "sign_in_google"}},
  };
  for (const auto& open : opens) driver.send(open);
  driver.send(R"({"id": 5, "cmd": "plugin:app|version"})");
  // The opener sleeps for 3 seconds and this answer has 2, so it comes in time only if the driver
  // does not wait for an opener run.
  auto version = driver.answer_for(5, 2000);
  ASSERT_TRUE(version) << "the main thread waited for the opener";
  EXPECT_EQ((*version)["ok"], "0.1.0");
  // The openers' answers come in whatever order their runs end.
  std::map<int, json> answers;
  // Lines are read as they come and sorted by id. Events have no id and do not count, and
  // json::parse throws on a line that is not JSON, which fails the test.
  while (answers.size() < opens.size()) {
    auto line = driver.read_line();
    ASSERT_TRUE(line) << answers.size() << " of the openers answered";
    const json answer = json::parse(*line);
    if (answer.contains("id")) answers[answer["id"].get<int>()] = answer;
  }
  for (int id = 1; id <= 4; ++id) EXPECT_EQ(answers[id], json({{"id", id}, {"ok", nullptr}}));
  EXPECT_EQ(driver.finish(), 0);
}

// The empty launch and the --flag argument give no event; the two links of the second launch give
// one each, in their order.
TEST(DriverPlatform, SecondLaunchLinksBecomeDeepLinkEvents) {
  TempDir home;
  DriverProcess driver({"--no-setup"}, isolated_env(home));
  driver.send(R"({"second_launch": []})");
  driver.send(
      R"({"second_launch": ["--flag", "velmora-studio://auth-callback#access_token=a&n=1", "velmora-studio://b"]})");
  // The unknown command serves as a marker: once its answer is read, the events of the launches
  // sent before it have been collected and can be counted.
  driver.send(R"({"id": 1, "cmd": "no_such"})");
  ASSERT_TRUE(driver.answer_for(1));
  ASSERT_EQ(driver.events().size(), 2u);
  EXPECT_EQ(driver.events()[0],
            json({{"event", "deep-link"}, {"payload", "velmora-studio://auth-callback#access_token=a&n=1"}}));
  EXPECT_EQ(driver.events()[1], json({{"event", "deep-link"}, {"payload", "velmora-studio://b"}}));
  EXPECT_EQ(driver.finish(), 0);
  EXPECT_EQ(driver.stderr_text().find("access_token"), std::string::npos) << "no link is logged";
}

// All three requests are sent before an answer is read, and each answer is then picked by its id.
// The ftp link is refused for its scheme, so no opener is needed here.
TEST(DriverPlatform, WindowCommandsAnswerAsWithoutAWindow) {
  TempDir home;
  DriverProcess driver({"--no-setup"}, isolated_env(home));
  driver.send(R"({"id": 1, "cmd": "set_always_on_top", "args": {"on": true}})");
  driver.send(R"({"id": 2, "cmd": "set_appearance", "args": {"mode": "dark"}})");
  driver.send(R"({"id": 3, "cmd": "open_external", "args": {"url": "ftp://x"}})");
  EXPECT_EQ((*driver.answer_for(1))["err"], "The window is not available.");
  EXPECT_EQ((*driver.answer_for(2))["err"], "The window is not available.");
  EXPECT_EQ((*driver.answer_for(3))["err"], "Only web, mail and telephone links can be opened.");
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace velmora
