// The headless driver end to end: the line protocol, the answers of every
// command name, events and the end of input.

#include <gtest/gtest.h>

#include <set>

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

TEST(Driver, AnswersEveryCommandNameExactlyOnce) {
  TempDir home;
  testing::PrivateKeyring keyring;
  ASSERT_TRUE(keyring.ready());
  auto env = isolated_env(home);
  for (const auto& entry : keyring.env()) env.push_back(entry);
  // Every outside party is a stand-in that refuses or does nothing.
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(testing::unused_port());
  DriverProcess driver({"--no-setup", "--backend", nowhere, "--live-port", std::to_string(testing::unused_port()),
                        "--open", "/bin/true", "--osascript", "/bin/false"},
                       env);
  int id = 0;
  for (const CommandSpec& spec : command_table()) {
    driver.send(json{{"id", ++id}, {"cmd", spec.name}, {"args", json::object()}});
  }
  std::set<int> answered;
  while (static_cast<int>(answered.size()) < id) {
    auto line = driver.read_line(20000);
    ASSERT_TRUE(line) << "answered " << answered.size() << " of " << id;
    auto value = json::parse(*line);
    if (value.contains("event")) continue;
    ASSERT_TRUE(value.contains("ok") != value.contains("err")) << *line;
    EXPECT_TRUE(answered.insert(value["id"].get<int>()).second) << "answered twice: " << *line;
  }
  EXPECT_EQ(driver.finish(), 0);
}

TEST(Driver, SpeaksTheLineProtocol) {
  TempDir home;
  DriverProcess driver({"--no-setup"}, isolated_env(home));
  driver.send("this is not json");
  driver.send("");
  driver.send(R"({"id": "a", "cmd": "Engine_status"})");
  auto unknown = driver.answer_for("a");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, json({{"id", "a"}, {"err", "Command Engine_status not found"}}));

  driver.send(R"({"id": 2, "cmd": "plugin:nothing|here"})");
  auto platform = driver.answer_for(2);
  ASSERT_TRUE(platform);
  EXPECT_TRUE(platform->contains("err"));

  driver.send(R"({"deep_link": ["velmora-studio://auth-callback#access_token=x", "velmora-studio://b"]})");
  driver.send(R"({"deep_link": "not a list"})");
  driver.send(R"({"id": 3, "cmd": "no_such"})");
  ASSERT_TRUE(driver.answer_for(3));
  ASSERT_EQ(driver.events().size(), 2u);
  EXPECT_EQ(driver.events()[0],
            json({{"event", "deep-link"}, {"payload", "velmora-studio://auth-callback#access_token=x"}}));
  EXPECT_EQ(driver.events()[1]["payload"], "velmora-studio://b");

  driver.send(R"({"id": 4, "cmd": "sign_in", "bytes": "AAEC"})");
  auto bytes = driver.answer_for(4);
  ASSERT_TRUE(bytes);
  EXPECT_EQ((*bytes)["err"],
            "invalid args `email` for command `sign_in`: command sign_in expected a value for key email but the IPC "
            "call used a bytes payload");

  EXPECT_EQ(driver.finish(), 0);
  EXPECT_FALSE(driver.read_line(1000)) << "nothing but answers and events on standard output";
}

}  // namespace
}  // namespace velmora
