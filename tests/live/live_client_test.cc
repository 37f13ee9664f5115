// The remote-script client against a stand-in Live: replies whole, split,
// late, broken or missing, and the status built from them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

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
  // Only this command gets a reply of its own. The second one must be answered too, since
  // ASSERT_TRUE needs a value, but its content does not matter here.
  live.on("get_session_info", LiveReply::result(json{{"tempo", 120.0}}));
  ASSERT_TRUE(ask_ableton_on(live.port(), "get_session_info", json::object()));
  ASSERT_TRUE(ask_ableton_on(live.port(), "velmora_undo_group", json{{"action", "undo"}}));
  // The text is compared byte for byte: no spaces, and "params" before "type" because
  // nlohmann::json keeps object keys sorted by default.
  EXPECT_EQ(live.raw_requests(),
            (std::vector<std::string>{R"({"params":{},"type":"get_session_info"})",
                                      R"({"params":{"action":"undo"},"type":"velmora_undo_group"})"}));
}

struct ReplyCase {
  // Becomes the last part of the test's name, where GoogleTest takes only letters, digits and
  // underscores, and it must be unique within the list.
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

// The client must give back this whole object, "status" included, and not just what is under
// "result".
const json kReply = {{"status", "success"}, {"result", {{"tempo", 98.5}, {"track_count", 3}}}};

// A newline after the value is accepted, while a second object after it makes the whole reply
// count as none. An error status is still a reply and is passed on unchanged. The size limit lies
// between the last two cases: 7u << 20 is 7340032 characters and comes back whole, 9u << 20 is
// 9437184 and gives nothing.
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
                      ReplyCase{"silent", LiveReply::silent(), std::nullopt},
                      // Marks inside strings (escaped quotes among them) do not close the value.
                      ReplyCase{"marks_inside_strings", LiveReply::split(json{{"result", "}\"{]\\["}}, 5),
                                json{{"result", "}\"{]\\["}}},
                      ReplyCase{"number_held_open",
                                [] {
                                  // A bare number has no closing mark, so while the connection
                                  // stays open nothing in the text shows that it is complete. The
                                  // client must still come back with 42.
                                  auto r = LiveReply::raw("42");
                                  r.hold_open = true;
                                  return r;
                                }(),
                                json(42)},
                      ReplyCase{"over_8_mib", LiveReply::value(json{{"result", std::string(9u << 20, 'x')}}),
                                std::nullopt},
                      ReplyCase{"under_8_mib", LiveReply::value(json{{"result", std::string(7u << 20, 'x')}}),
                                json{{"result", std::string(7u << 20, 'x')}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A peer that reads the request, then sends one byte of a value that never
// closes every 50 ms, and notes when the client has closed the connection.
class Trickler {
 public:
  Trickler() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, which lets the system pick a free one; getsockname
    // then reads back which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, when the socket already listens. A client may connect before the thread
    // reaches accept4, because the system queues the connection.
    thread_ = std::thread([this] { serve(); });
  }
  ~Trickler() {
    // closed_at() may have joined the thread already, and joining it twice would throw. The
    // listener is closed only afterwards because serve() uses it. The thread waits in accept4
    // until someone connects, so each Trickler needs one client.
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  // When the peer saw the client's end of the connection.
  std::chrono::steady_clock::time_point closed_at() {
    // Waits until serve() has finished. The join also makes the thread's write to closed_at_
    // visible here, so the member needs no lock.
    if (thread_.joinable()) thread_.join();
    return closed_at_;
  }

 private:
  void serve() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    char chunk[4096];
    (void)::recv(fd, chunk, sizeof chunk, 0);
    (void)::send(fd, "{\"result\":\"", 11, MSG_NOSIGNAL);
    // Ends the loop even if the client never closes, well after the five seconds the test expects.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
      // The poll sets the pace as well as watching the client. If nothing arrives for 50 ms it
      // returns 0 and one more byte is sent. If the socket is readable, recv gives 0 for a closed
      // connection or a negative value for an error, and both end the loop.
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 50) > 0 && ::recv(fd, chunk, sizeof chunk, 0) <= 0) break;
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; the SIGPIPE it
      // would otherwise raise ends the process by default.
      if (::send(fd, "x", 1, MSG_NOSIGNAL) < 0) break;
    }
    closed_at_ = std::chrono::steady_clock::now();
    ::close(fd);
  }
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::chrono::steady_clock::time_point closed_at_;
};

TEST(LiveClient, AValueThatNeverClosesIsNoReplyAfterFiveSeconds) {
  Trickler peer;
  const auto asked = std::chrono::steady_clock::now();
  // A byte arrives about every 50 ms, so a timeout that starts again with each read would never
  // run out. Only a limit on the whole reply can end this call.
  EXPECT_EQ(ask_ableton_on(peer.port(), "get_session_info", json::object()), std::nullopt);
  const auto answered = std::chrono::steady_clock::now();
  EXPECT_GE(answered - asked, std::chrono::milliseconds(4500));
  EXPECT_LT(answered - asked, std::chrono::milliseconds(6500));
  // The peer may notice the close before answered is taken. The difference is then negative and
  // passes as well.
  EXPECT_LT(peer.closed_at() - answered, std::chrono::seconds(2)) << "the connection is closed";
}

TEST(LiveClient, ALargeUnclosedValueIsReadInLinearTime) {
  FakeLive live;
  // The string has 4u << 20, or 4194304, characters and no closing quote. A client that scanned
  // everything again after each read would need time that grows with the square of the length,
  // which the two-second bound is there to catch.
  live.on("t", LiveReply::raw("{\"result\":\"" + std::string(4u << 20, 'x')));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(ask_ableton_on(live.port(), "t", json::object()), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
}

TEST(LiveClient, NothingListeningGivesNothing) {
  // A refused connection must look the same to the caller as a missing reply: an empty optional
  // and no exception.
  EXPECT_EQ(ask_ableton_on(testing::unused_port(), "get_session_info", json::object()), std::nullopt);
}

struct StatusCase {
  const char* name;
  std::optional<json> reply;
  json status;
};

class LiveStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(LiveStatus, FollowsTheReply) { EXPECT_EQ(ableton_status_from(GetParam().reply), GetParam().status); }

// What decides is whether the reply is an object with a "result" key, not its status: a null
// result and an error status with a result both count as connected. Tempo and track count are
// passed on without a type check, so "fast" stays "fast", and a missing one becomes null. Without
// a connection the two keys are left out altogether.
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
