/*
 * Checks in what order events reach the sink and where a burst ends. The sink appends to log while
 * the main loop is pumped. Where a second thread emits, it is joined before the pump starts, so
 * the whole batch is already queued when delivery begins. One test emits from a posted task
 * instead, where delivery happens inside the call itself.
 */
#include "shell/events.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/main_loop.h"

namespace velmora {
namespace {

using json = nlohmann::json;

// Records what reaches the sink: "<event>=<payload>" per event, "end" per
// burst end.
class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_event_sink(
        [this](const std::string& event, const json& payload) { log.push_back(event + "=" + payload.dump()); },
        [this] { log.push_back("end"); });
  }
  // The sink's callbacks capture this, so they are taken away before the fixture and its log are
  // destroyed.
  void TearDown() override { set_event_sink(nullptr); }
  std::vector<std::string> log;
};

TEST_F(EventsTest, EventsQueuedTogetherReachTheSinkInOrderAsOneBurst) {
  std::thread emitter([] {
    for (int i = 0; i < 100; ++i) emit_event("assistant", i);
  });
  // With all 100 events waiting before the pump runs, a single "end" is expected, hence 101
  // entries. Pumping beside a running emitter could empty the queue midway and add further "end"
  // entries.
  emitter.join();
  pump_main_until([&] { return !log.empty() && log.back() == "end"; }, 5000);
  ASSERT_EQ(log.size(), 101u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(log[static_cast<std::size_t>(i)], "assistant=" + std::to_string(i));
  EXPECT_EQ(log.back(), "end");
}

TEST_F(EventsTest, EventsEmittedTogetherFollowSingleOnesInOrder) {
  std::thread emitter([] {
    emit_event("a", 0);
    emit_events("a", {1, 2, 3});
    emit_event("a", 4);
  });
  emitter.join();
  pump_main_until([&] { return !log.empty() && log.back() == "end"; }, 5000);
  EXPECT_EQ(log, (std::vector<std::string>{"a=0", "a=1", "a=2", "a=3", "a=4", "end"}));
}

TEST_F(EventsTest, AnEventEmittedOnTheMainThreadEndsItsBurstAtOnce) {
  bool ran = false;
  // On the main thread the event and its burst end are both delivered before emit_event returns,
  // so "between" comes after the first "end" and b forms a burst of its own.
  post_to_main([&] {
    emit_event("a", 1);
    log.push_back("between");
    emit_event("b", 2);
    ran = true;
  });
  pump_main_until([&] { return ran; }, 5000);
  EXPECT_EQ(log, (std::vector<std::string>{"a=1", "end", "between", "b=2", "end"}));
}

TEST_F(EventsTest, WorkQueuedAfterAnEventRunsAfterItAndTheBurstEndsLast) {
  std::thread emitter([this] {
    emit_event("a", 1);
    // Posted work shares the queue with events: it keeps its place between a and b but does not
    // close the burst.
    post_to_main([this] { log.push_back("answer"); });
    emit_event("b", 2);
  });
  emitter.join();
  pump_main_until([&] { return !log.empty() && log.back() == "end"; }, 5000);
  EXPECT_EQ(log, (std::vector<std::string>{"a=1", "answer", "b=2", "end"}));
}

TEST_F(EventsTest, JsonTextsReachATextSinkAsWrittenAndKeepTheirPlace) {
  set_event_sink(
      [this](const std::string& event, const json& payload) { log.push_back(event + "=" + payload.dump()); },
      [this] { log.push_back("end"); },
      [this](const std::string& event, std::string_view text) { log.push_back(event + "~" + std::string(text)); });
  std::thread emitter([] {
    emit_event("a", 0);
    // The two blanks after the comma would be lost in a parse and dump, so finding them in the log
    // shows the text was passed on untouched.
    emit_json_texts("a", {"{\"delta\": \"x\",  \"type\": \"text\"}", "[1, 2]"});
    emit_event("a", 3);
  });
  emitter.join();
  pump_main_until([&] { return !log.empty() && log.back() == "end"; }, 5000);
  EXPECT_EQ(log,
            (std::vector<std::string>{"a=0", "a~{\"delta\": \"x\",  \"type\": \"text\"}", "a~[1, 2]", "a=3", "end"}));
}

TEST_F(EventsTest, WithoutATextSinkJsonTextsArriveParsed) {
  // The fixture's sink has no text callback, so the texts go through the json one, and dump()
  // turns "[1, 2]" into "[1,2]".
  std::thread emitter([] { emit_json_texts("a", {"{\"b\": [1, 2]}", "7"}); });
  emitter.join();
  pump_main_until([&] { return !log.empty() && log.back() == "end"; }, 5000);
  EXPECT_EQ(log, (std::vector<std::string>{"a={\"b\":[1,2]}", "a=7", "end"}));
}

}  // namespace
}  // namespace velmora
