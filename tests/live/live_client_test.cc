// The remote-script client against a stand-in Live: replies whole, split,
// late, broken or missing, and the status built from them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "live/live.h"
#include "live/live_internal.h"
#include "support/fake_backend.h"
#include "support/fake_live.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using testing::FakeLive;
using testing::LiveReply;

TEST(LiveClient, SendsOneCompactSortedRequestPerConnection) {
  FakeLive live;
  live.on("get_session_info", LiveReply::result(json{{"tempo", 120.0}}));
  ASSERT_TRUE(ask_ableton_on(live.port(), "get_session_info", json::object()));
  ASSERT_TRUE(ask_ableton_on(live.port(), "velmora_undo_group", json{{"action", "undo"}}));
  EXPECT_EQ(live.raw_requests(),
            (std::vector<std::string>{R"({"params":{},"type":"get_session_info"})",
                                      R"({"params":{"action":"undo"},"type":"velmora_undo_group"})"}));
}

struct ReplyCase {
  const char* name;
  LiveReply reply;
  std::optional<json> expected;
};

class LiveReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(LiveReplies, GivesTheReplyExactlyOrNothing) {
  FakeLive live;
  live.on("t", GetParam().reply);
  EXPECT_EQ(ask_ableton_on(live.port(), "t", json::object()), GetParam().expected);
}

const json kReply = {{"status", "success"}, {"result", {{"tempo", 98.5}, {"track_count", 3}}}};

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveReplies,
    ::testing::Values(ReplyCase{"whole", LiveReply::value(kReply), kReply},
                      ReplyCase{"split", LiveReply::split(kReply, 3), kReply},
                      // Taken as soon as it is whole, though the script keeps the connection.
                      ReplyCase{"whole_then_held",
                                [] {
                                  auto r = LiveReply::value(kReply);
                                  r.hold_open = true;
                                  return r;
                                }(),
                                kReply},
                      ReplyCase{"newline_after", LiveReply::raw(kReply.dump() + "\n"), kReply},
                      ReplyCase{"slow_within_read_timeout", LiveReply::slow(kReply, 900), kReply},
                      ReplyCase{"error_status", LiveReply::error("no"), json{{"status", "error"}, {"message", "no"}}},
                      ReplyCase{"array", LiveReply::value(json::array({1, 2})), json::array({1, 2})},
                      ReplyCase{"two_objects", LiveReply::raw(R"({"a":1}{"b":2})"), std::nullopt},
                      ReplyCase{"garbage", LiveReply::raw("hello there"), std::nullopt},
                      ReplyCase{"incomplete_then_closed", LiveReply::raw(R"({"status":"succ)"), std::nullopt},
                      ReplyCase{"closed_at_once", LiveReply::closed(), std::nullopt},
                      ReplyCase{"silent", LiveReply::silent(), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LiveClient, NothingListeningGivesNothing) {
  EXPECT_EQ(ask_ableton_on(testing::unused_port(), "get_session_info", json::object()), std::nullopt);
}

struct StatusCase {
  const char* name;
  std::optional<json> reply;
  json status;
};

class LiveStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(LiveStatus, FollowsTheReply) { EXPECT_EQ(ableton_status_from(GetParam().reply), GetParam().status); }

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveStatus,
    ::testing::Values(StatusCase{"tempo_and_tracks", json{{"result", {{"tempo", 120.0}, {"track_count", 8}}}},
                                 json{{"connected", true}, {"tempo", 120.0}, {"tracks", 8}}},
                      StatusCase{"null_result", json{{"result", nullptr}},
                                 json{{"connected", true}, {"tempo", nullptr}, {"tracks", nullptr}}},
                      StatusCase{"values_as_given", json{{"status", "error"}, {"result", {{"tempo", "fast"}}}},
                                 json{{"connected", true}, {"tempo", "fast"}, {"tracks", nullptr}}},
                      StatusCase{"error_without_result", json{{"status", "error"}, {"message", "x"}},
                                 json{{"connected", false}}},
                      StatusCase{"array", json::array({1}), json{{"connected", false}}},
                      StatusCase{"no_reply", std::nullopt, json{{"connected", false}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora
