// The Live link seen through the headless driver: a peer that never closes
// its reply holds no command for longer than the bound, and the window's
// commands answer meanwhile.

#include <gtest/gtest.h>

#include <chrono>

#include "support/driver_process.h"
#include "support/fake_live.h"
#include "support/test_support.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using testing::DriverProcess;
using testing::FakeLive;
using testing::LiveReply;
using testing::TempDir;

TEST(LiveDriver, AStatusPollOfATricklingPeerEndsWithinTheBound) {
  FakeLive live;
  LiveReply trickle;
  trickle.pieces.push_back(R"({"result":")");
  for (int i = 0; i < 300; ++i) trickle.pieces.push_back("x");
  trickle.gap_ms = 50;  // 15 s of a value that never closes
  live.on("get_session_info", trickle);
  TempDir home;
  DriverProcess driver({"--no-setup", "--live-port", live.port_flag()}, testing::isolated_env(home));

  const auto asked = std::chrono::steady_clock::now();
  driver.send(R"({"id": 1, "cmd": "ableton_status"})");
  ASSERT_TRUE(live.wait_for_requests(1));
  driver.send(R"({"id": 2, "cmd": "engine_status"})");
  auto line = driver.read_line(2000);
  ASSERT_TRUE(line) << "engine_status answers while Live trickles";
  EXPECT_EQ(json::parse(*line)["id"], 2) << *line;

  auto status = driver.answer_for(1, 15000);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["ok"], json({{"connected", false}}));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(8)) << "5 s and the driver's own time";
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace velmora
