// A burst of events in each host's form, and a call answered once whatever
// its handler does.

#include "shell/event_burst.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "shell/answer_once.h"

namespace velmora {
namespace {

// The six pieces are, in order: start of the burst, start of an event, between name and payload,
// end of an event, between events, end of the burst. Two events a and b with payloads 1 and 2 give
// emitAll([["a",1],["b",2]]).
const EventBurst::Form kScript{"emitAll([", "[", ",", "]", ",", "])"};
// Here each event is a complete line ending in a newline, so the pieces around the burst and
// between events are empty.
const EventBurst::Form kLines{"", "{\"event\":", ",\"payload\":", "}\n", "", ""};

// Event names are written as JSON strings, so the quote in b" is escaped, while payloads are
// already JSON text and go in unchanged. With no events the burst is an empty string, not an empty
// emitAll call.
TEST(EventBurst, EachHostsFormHoldsTheEventsInOrderUntilTaken) {
  struct Case {
    EventBurst::Form form;
    std::vector<std::pair<std::string, std::string>> events;
    std::string burst;
  };
  const Case cases[] = {
      {kScript, {}, ""},
      {kScript, {{"a", "1"}}, R"(emitAll([["a",1]]))"},
      {kScript, {{"a", "1"}, {"b\"", R"({"x":[2]})"}}, R"(emitAll([["a",1],["b\"",{"x":[2]}]]))"},
      {kLines, {}, ""},
      {kLines, {{"a", "1"}, {"b", "null"}}, "{\"event\":\"a\",\"payload\":1}\n{\"event\":\"b\",\"payload\":null}\n"},
  };
  for (const auto& c : cases) {
    EventBurst burst(c.form);
    for (const auto& [event, payload] : c.events) burst.hold(event, payload);
    EXPECT_EQ(burst.take(), c.burst);
    EXPECT_EQ(burst.take(), "") << "a taken burst begins anew";
  }
  EventBurst dropped(kScript);
  dropped.hold("a", "1");
  dropped.drop();
  dropped.hold("b", "2");
  // No separator comes before b: after a drop the next event counts as the first of its burst.
  EXPECT_EQ(dropped.take(), R"(emitAll([["b",2]]))");
}

TEST(AnswerOnce, AFaultBecomesTheAnswerUnlessTheCallWasAnswered) {
  struct Case {
    const char* what;
    std::function<bool(CommandCall&)> handle;
    std::vector<std::string> answers;
    bool handled;
  };
  const Case cases[] = {
      {"answers",
       [](CommandCall& call) {
         call.respond(json("done"));
         return true;
       },
       {"done"},
       true},
      {"declines", [](CommandCall&) { return false; }, {}, false},
      {"throws",
       [](CommandCall&) -> bool { throw std::runtime_error("boom"); },
       {"The request could not be handled: boom"},
       true},
      {"throws no exception",
       [](CommandCall&) -> bool { throw 5; },
       {"The request could not be handled: unknown"},
       true},
      {"answers, then throws",
       [](CommandCall& call) -> bool {
         call.respond(json("done"));
         // The call already has its answer, so this fault must not add a second one.
         throw std::runtime_error("boom");
       },
       {"done"},
       true},
      {"takes the responder, then throws",
       [](CommandCall& call) -> bool {
         // The handler leaves the call without its responder and then fails. An answer is still
         // expected, so the fault's answer cannot depend on what remains in `call.respond`.
         Responder taken = std::move(call.respond);
         throw std::runtime_error("boom");
       },
       {"The request could not be handled: boom"},
       true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> answers;
    CommandCall call;
    call.respond = [&](Result<json> outcome) {
      // Each answer is appended, so a second one would show up as an extra entry.
      answers.push_back(outcome ? outcome->get<std::string>() : outcome.error());
    };
    EXPECT_EQ(handle_answered_once(call, c.handle), c.handled) << c.what;
    EXPECT_EQ(answers, c.answers) << c.what;
  }
}

}  // namespace
}  // namespace velmora
