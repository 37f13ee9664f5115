// The assistant process through send_line: start, reuse, replacement, token
// hand-over, the readers' events and stopping, with the stand-in agent.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string_view>
#include <thread>

#include "diag/redaction_seam.h"
#include "support/agent_harness.h"
#include "support/engine_kit.h"

namespace velmora {
namespace {

using testing::AgentHarness;
using json = nlohmann::json;

// Reads child under child_lock and gives -1 when there is none, which is what the tests of a
// refused start and of stop_child look for.
pid_t child_pid(Assistant& assistant) {
  std::lock_guard guard(assistant.child_lock);
  return assistant.child ? assistant.child->process.pid() : -1;
}

// The agent's record puts the receiving process's pid before each line, as in 123 {"type":"ping"},
// so a test sees which process got it. The JSON text in the expectations has its keys in
// alphabetical order because nlohmann::json sorts them when it dumps an object.
std::string line_of(pid_t pid, const std::string& text) { return std::to_string(pid) + " " + text; }

bool is_type(const json& event, const std::string& type) {
  // is_object comes first because value() throws on anything else, and events may be bare numbers
  // such as 42.
  return event.is_object() && event.value("type", "") == type;
}

TEST(AssistantProcess, FirstLineStartsTheProcessWithItsEnvironmentAndNoAuthLine) {
  AgentHarness agent;
  // The first token travels in the new process's environment, so the message is the only line
  // recorded; an auth line here would be a second hand-over of the same token.
  ASSERT_TRUE(agent.send(json{{"type", "user"}, {"text", "hello"}}).ok());
  const pid_t pid = child_pid(agent.assistant());
  ASSERT_TRUE(agent.wait_event([](const json& e) { return is_type(e, "done"); }));
  auto lines = agent.lines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], line_of(pid, R"({"text":"hello","type":"user"})"));
  const json env = agent.env_of(pid);
  EXPECT_EQ(env["ANTHROPIC_API_KEY"], "token-one");
  EXPECT_EQ(env["PYTHONUNBUFFERED"], "1");
  EXPECT_EQ(env["pgid"], pid) << "the assistant leads a process group of its own";
  std::vector<json> texts;
  for (const auto& e : agent.events()) texts.push_back(e);
  // An ASSERT, because the indexing below would run past the end of a shorter list.
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], json({{"type", "text"}, {"delta", "Hel"}}));
  EXPECT_EQ(texts[1], json({{"type", "text"}, {"delta", "lo"}}));
  EXPECT_EQ(texts[2], json({{"type", "done"}}));
  EXPECT_FALSE(agent.assistant().busy);
  EXPECT_EQ(agent.assistant().generation, 1u);
}

TEST(AssistantProcess, HandsOverATokenOnlyWhenTheLastIsOlderThan2400Seconds) {
  AgentHarness agent;
  ASSERT_TRUE(agent.send(json{{"type", "ping"}}).ok());
  const pid_t pid = child_pid(agent.assistant());
  // The age is counted from the token given at the start. At exactly 2400 s it is not yet older
  // than the limit, so the reset line goes out alone; one nanosecond more puts an auth line before
  // the user message. The new token is set before the reset so that a hand-over that came too
  // early would show in the recorded lines.
  agent.clock_ns = 2400LL * 1000000000LL;
  agent.token = "token-two";
  ASSERT_TRUE(agent.send(json{{"type", "reset"}}).ok());
  agent.clock_ns = 2400LL * 1000000000LL + 1;
  ASSERT_TRUE(agent.send(json{{"type", "user"}, {"text", "x"}}).ok());
  auto lines = agent.lines(4);
  EXPECT_EQ(lines, (std::vector<std::string>{line_of(pid, R"({"type":"ping"})"), line_of(pid, R"({"type":"reset"})"),
                                             line_of(pid, R"({"token":"token-two","type":"auth"})"),
                                             line_of(pid, R"({"text":"x","type":"user"})")}));
  // The same pid throughout: a fresh token is passed to the running process and does not restart
  // it.
  EXPECT_EQ(child_pid(agent.assistant()), pid);
}

TEST(AssistantProcess, AFailedHandOverWritesNothingAndIsTriedAgain) {
  AgentHarness agent;
  ASSERT_TRUE(agent.send(json{{"type", "ping"}}).ok());
  const pid_t pid = child_pid(agent.assistant());
  agent.clock_ns = 2401LL * 1000000000LL;
  // At 2401 s a hand-over is due, but no token can be had. The token's error becomes the outcome
  // of send, and message "a" must not reach the agent with the old token.
  agent.token_error = "Your session expired. Please sign in again.";
  auto refused = agent.send(json{{"type", "user"}, {"text", "a"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Your session expired. Please sign in again.");
  agent.token_error.reset();
  ASSERT_TRUE(agent.send(json{{"type", "user"}, {"text", "b"}}).ok());
  // "a" is missing, and "b" comes with the auth line still owed: the failed attempt did not count
  // as a hand-over, or the token's age would have started again.
  EXPECT_EQ(agent.lines(3), (std::vector<std::string>{line_of(pid, R"({"type":"ping"})"),
                                                      line_of(pid, R"({"token":"token-one","type":"auth"})"),
                                                      line_of(pid, R"({"text":"b","type":"user"})")}));
}

TEST(AssistantProcess, OnlyAContextLineAfterACodeChangeReplacesTheProcess) {
  AgentHarness agent;
  agent.code = CodeTime{100, 5};
  ASSERT_TRUE(agent.send(json{{"type", "context"}, {"project", "A"}}).ok());
  const pid_t first = child_pid(agent.assistant());
  // A context line while the code time is unchanged keeps the process, so the later replacement
  // cannot be put down to the line's type alone.
  ASSERT_TRUE(agent.send(json{{"type", "context"}, {"project", "B"}}).ok());
  agent.code = CodeTime{100, 6};  // one nanosecond later
  // The other half of the rule: the code has changed, but a user line does not replace the
  // process, which would lose the conversation in the middle.
  ASSERT_TRUE(agent.send(json{{"type", "user"}, {"text", "hello"}}).ok());
  EXPECT_EQ(child_pid(agent.assistant()), first);
  ASSERT_TRUE(agent.wait_event([](const json& e) { return is_type(e, "done"); }));
  ASSERT_TRUE(agent.send(json{{"type", "context"}, {"project", "C"}}).ok());
  const pid_t second = child_pid(agent.assistant());
  EXPECT_NE(second, first);
  EXPECT_EQ(agent.assistant().generation, 2u);
  auto lines = agent.lines(4);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], line_of(second, R"({"project":"C","type":"context"})"));
  // The replaced process's reader ends without the error or exit objects.
  EXPECT_FALSE(testing::process_alive(first));
  agent.events();
  for (const auto& e : agent.events()) EXPECT_FALSE(is_type(e, "exit")) << e;
}

TEST(AssistantProcess, MissingCodeTimesCountAsUnchanged) {
  AgentHarness agent;
  ASSERT_TRUE(agent.send(json{{"type", "ping"}}).ok());
  const pid_t pid = child_pid(agent.assistant());
  // A context line is the kind that may replace the process, but this test sets no code time, and
  // without one there is nothing to call changed.
  ASSERT_TRUE(agent.send(json{{"type", "context"}}).ok());
  EXPECT_EQ(child_pid(agent.assistant()), pid);
}

TEST(AssistantProcess, TokenFailureStartsNothing) {
  AgentHarness agent;
  agent.token_error = "Not signed in.";
  auto outcome = agent.send(json{{"type", "ping"}});
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Not signed in.");
  EXPECT_EQ(child_pid(agent.assistant()), -1);
  // Still 0, while a program that cannot start leaves 1 in the next test: the token is fetched
  // before the generation advances.
  EXPECT_EQ(agent.assistant().generation, 0u);
}

TEST(AssistantProcess, AProgramThatCannotStartGivesTheOsText) {
  AgentHarness agent;
  // A copy of the harness's own command builder. The lambda that takes its place calls the copy;
  // going through agent.deps.command would make it call itself.
  auto real = agent.deps.command;
  agent.deps.command = [real](const std::string& token) {
    auto command = real(token);
    command.program = "/nonexistent/uv";
    return command;
  };
  auto outcome = agent.send(json{{"type", "ping"}});
  ASSERT_FALSE(outcome.ok());
  // The end of the message is the system's text for ENOENT, the error for a path that does not
  // exist.
  EXPECT_EQ(outcome.error(), "Could not start the assistant: No such file or directory");
  EXPECT_EQ(agent.assistant().generation, 1u) << "the advance stands";
}

struct EndCase {
  const char* mode;
  const char* user_text;
  std::vector<json> tail;  // the last events, in order
};

class AssistantOutputEnd : public ::testing::TestWithParam<EndCase> {};

// Runs the agent in one way of ending and compares only the last events, so what it sent before
// them does not matter. busy is set by hand first to show that the end of the output clears it.
TEST_P(AssistantOutputEnd, EndsWithTheNativeObjects) {
  const EndCase& c = GetParam();
  AgentHarness agent;
  agent.mode = c.mode;
  agent.assistant().busy = true;
  // An agent in one of the failing modes may be gone before the line is written, so send may fail
  // there. Only the mode "" has to take the message. The std::string makes the comparison one of
  // text and not of pointers.
  ASSERT_TRUE(agent.send(json{{"type", "user"}, {"text", c.user_text}}).ok() || std::string(c.mode) != "");
  ASSERT_TRUE(agent.wait_exit());
  auto events = agent.events();
  ASSERT_GE(events.size(), c.tail.size());
  // The size check above keeps this start from falling before the first event.
  std::vector<json> tail(events.end() - static_cast<std::ptrdiff_t>(c.tail.size()), events.end());
  EXPECT_EQ(tail, c.tail);
  EXPECT_FALSE(agent.assistant().busy);
}

// The crash modes must all end in the same two objects, with the reason in the message. "words"
// expects the general sentence without a reason, and "die" expects the agent's own error with no
// "could not start" added.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssistantOutputEnd,
    ::testing::Values(
        EndCase{"crash",
                "",
                {json{{"type", "error"}, {"message", "Velmora could not start: boom"}}, json{{"type", "exit"}}}},
        // A blank last line does not wipe out the reason.
        EndCase{"crash_blank",
                "",
                {json{{"type", "error"}, {"message", "Velmora could not start: boom"}}, json{{"type", "exit"}}}},
        // The reason trails the end of standard output.
        EndCase{"crash_late",
                "",
                {json{{"type", "error"}, {"message", "Velmora could not start: boom"}}, json{{"type", "exit"}}}},
        EndCase{
            "words", "", {json{{"type", "error"}, {"message", "Velmora could not start."}}, json{{"type", "exit"}}}},
        // A JSON line was seen: only the exit object.
        EndCase{"", "die", {json{{"type", "error"}, {"message", "the model failed"}}, json{{"type", "exit"}}}}));

// The redaction's rules take longer to compile than the reader waits for
// the error stream (as on a loaded machine or under a sanitizer), and the
// failing agent's error line is the first text redacted: the reason stays.
TEST(AssistantProcess, AFailedStartKeepsItsReasonWhileTheRedactionCompiles) {
  // The 3 s delay is in place before the harness exists, so the crash below meets rules that are
  // not yet compiled.
  diag::compile_rules_again([] { std::this_thread::sleep_for(std::chrono::seconds(3)); });
  AgentHarness agent;
  agent.mode = "crash";
  agent.assistant().busy = true;
  (void)agent.send(json{{"type", "user"}, {"text", ""}});
  ASSERT_TRUE(agent.wait_exit());
  const auto events = agent.events();
  ASSERT_GE(events.size(), 2u);
  // The exit object is last, so the error with the reason is the one before it.
  EXPECT_EQ(events[events.size() - 2], json({{"type", "error"}, {"message", "Velmora could not start: boom"}}));
}

TEST(AssistantProcess, ANumberIsEmittedAndLinesThatAreNotJsonAreDropped) {
  AgentHarness agent;
  ASSERT_TRUE(agent.send(json{{"type", "user"}, {"text", "42"}}).ok());
  ASSERT_TRUE(agent.wait_event([](const json& e) { return is_type(e, "done"); }));
  auto events = agent.events();
  // Exactly two events, the number and the done object: lines that are not JSON leave no trace,
  // not even an error.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], json(42));
}

TEST(AssistantProcess, BytesThatAreNotUtf8AreReplacedAndReadingGoesOn) {
  AgentHarness agent;
  ASSERT_TRUE(agent.send(json{{"type", "user"}, {"text", "bytes"}}).ok());
  ASSERT_TRUE(agent.wait_event([](const json& e) { return is_type(e, "done"); }));
  auto events = agent.events();
  ASSERT_EQ(events.size(), 2u);
  // EF BF BD is U+FFFD in UTF-8, the replacement character, standing where the invalid byte was.
  // The rest of the line survives.
  EXPECT_EQ(events[0], json({{"type", "text"}, {"delta", "caf\xEF\xBF\xBD"}}));
  // A second message proves that the reader went on after the bad bytes and did not merely finish
  // that one turn.
  ASSERT_TRUE(agent.send(json{{"type", "user"}, {"text", "hello"}}).ok());
  EXPECT_TRUE(agent.wait_event([](const json& e) { return e == json({{"type", "text"}, {"delta", "lo"}}); }));
}

TEST(AssistantProcess, ALineOver16MiBIsDroppedAndReadingGoesOn) {
  AgentHarness agent;
  // The oversized line must leave no event at all, while the short ones behind it arrive as usual.
  ASSERT_TRUE(agent.send(json{{"type", "user"}, {"text", "huge"}}).ok());
  // 17 MiB through a pipe takes a while on a busy machine.
  ASSERT_TRUE(agent.wait_event([](const json& e) { return is_type(e, "done"); }, 60000));
  EXPECT_EQ(agent.events(),
            (std::vector<json>{json({{"type", "text"}, {"delta", "after"}}), json({{"type", "done"}})}));
}

TEST(AssistantLines, ALineOverTheBoundIsDroppedWholeWhereverItIsCut) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::thread writer([&] {
    const std::string text = "short\n" + std::string(25, 'x') + "\nnext\r\n" + std::string(12, 'y') + "z\nlast";
    // Single bytes make the reader meet the bound in the middle of a line. The ! is there because
    // a cast to void alone does not silence GCC's warning about the unused result of write.
    for (char c : text) (void)!::write(ends[1], &c, 1);  // one byte a read
    ::close(ends[1]);
  });
  // With a bound of 10, the 25 x's and the 13 characters of y's and z are too long. Each has to be
  // skipped up to its newline: forgetting just the first 20 x's would hand out the other 5 as a
  // line. "last" has no newline and ends with the pipe.
  LineReader reader(ends[0], "test", 10);
  std::vector<std::string> lines;
  for (std::string line; reader.next(line);) lines.push_back(line);
  writer.join();
  ::close(ends[0]);
  EXPECT_EQ(lines, (std::vector<std::string>{"short", "next", "last"}));
}

TEST(AssistantProcess, StopChildWithoutAProcessOnlyClearsBusy) {
  AgentHarness agent;
  agent.assistant().busy = true;
  // With no process there is no reader to report an end, so the page gets no exit object either.
  stop_child(agent.assistant());
  EXPECT_FALSE(agent.assistant().busy);
  EXPECT_TRUE(agent.events().empty());
}

TEST(AssistantProcess, StopChildKillsTheGroupAndThePageGetsOnlyTheExitObject) {
  AgentHarness agent;
  agent.assistant().busy = true;
  ASSERT_TRUE(agent.send(json{{"type", "user"}, {"text", "ignore stop"}}).ok());
  // The agent is known to be in its turn before it is stopped; otherwise the kill could come
  // before there is a grandchild to check.
  ASSERT_TRUE(agent.wait_event([](const json& e) { return is_type(e, "text"); }));
  const pid_t grandchild = std::stoi(testing::read_file(agent.record.path() / "grandchild"));
  // Read before the stop, since child_pid gives -1 afterwards.
  const pid_t pid = child_pid(agent.assistant());
  stop_child(agent.assistant());
  // Checked before wait_exit: stop_child clears busy itself and does not leave it to the exit
  // object.
  EXPECT_FALSE(agent.assistant().busy);
  EXPECT_EQ(child_pid(agent.assistant()), -1);
  ASSERT_TRUE(agent.wait_exit());
  auto events = agent.events();
  // The text from before the stop and the exit object. A deliberate stop must not add an error
  // about a process that ended.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(is_type(events[1], "exit"));
  EXPECT_FALSE(testing::process_alive(pid));
  // The grandchild is reparented and reaped by init; give it a moment to go.
  for (int i = 0; i < 500 && testing::process_alive(grandchild); ++i) usleep(10000);
  EXPECT_FALSE(testing::process_alive(grandchild));
}

TEST(AssistantProcess, AnAgentThatStopsReadingNeverHoldsTheSenderAndGetsEveryTakenLineLater) {
  AgentHarness agent;
  ASSERT_TRUE(agent.send(json{{"type", "user"}, {"text", "deaf"}}).ok());
  ASSERT_TRUE(agent.wait_event([](const json& e) { return e == json({{"type", "text"}, {"delta", "deaf"}}); }));
  const pid_t pid = child_pid(agent.assistant());
  // Lines of 1 MiB: the pipe holds 64 KiB of the first, 8 MiB may wait.
  std::vector<std::string> taken;
  std::optional<std::string> refusal;
  // Twelve messages of 1 MiB are more than the queue and the pipe can hold together, so a refusal
  // has to come before the loop runs out.
  for (int i = 0; i < 12 && !refusal; ++i) {
    const json message{{"type", "user"}, {"text", "m" + std::to_string(i) + std::string(1u << 20, 'x')}};
    // Sent from another thread so that a send that blocks can be noticed. The future's destructor
    // waits for that thread, so without the kill below the early return by FAIL would hang as
    // well.
    auto sending = std::async(std::launch::async, [&] { return agent.send(message); });
    if (sending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ::kill(pid, SIGKILL);  // the blocked write fails and the test can end
      FAIL() << "message " << i << " waited for an agent that does not read";
    }
    const auto sent = sending.get();
    if (sent.ok()) {
      taken.push_back(line_of(pid, message.dump()));
    } else {
      refusal = sent.error();
    }
  }
  ASSERT_TRUE(refusal) << "12 MiB were taken for an agent that reads nothing";
  EXPECT_EQ(*refusal, "The assistant is not reading its messages, so this one was not sent. Try again in a moment.");
  // At 1 MiB each, the 8 MiB queue plus what is already on its way through the pipe comes to 8 or
  // 9 messages.
  EXPECT_GE(taken.size(), 8u);
  EXPECT_LE(taken.size(), 9u);
  // The file tells the agent to read again; the lines accepted so far should now drain.
  testing::write_file(agent.record.path() / "listen", "");
  ASSERT_TRUE(agent.send(json{{"type", "user"}, {"text", "hello"}}).ok());
  // The first message was accepted before the loop and "hello" after it, so they frame the
  // expected list. The refused message is in neither place.
  taken.insert(taken.begin(), line_of(pid, R"({"text":"deaf","type":"user"})"));
  taken.push_back(line_of(pid, R"({"text":"hello","type":"user"})"));
  const auto lines = agent.lines(taken.size(), 60000);
  // Whole, in order, and nothing of the refused one.
  ASSERT_EQ(lines.size(), taken.size());
  // EXPECT_TRUE on a comparison, because EXPECT_EQ would print both strings of 1 MiB when they
  // differ.
  for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_TRUE(lines[i] == taken[i]) << "line " << i;
}

TEST(AssistantProcess, AFloodIsReadOnlyAsFastAsThePageTakesItsEvents) {
  constexpr int kLines = 200000;  // about 9 MB
  AgentHarness agent;
  ASSERT_TRUE(agent.send(json{{"type", "user"}, {"text", "counted " + std::to_string(kLines)}}).ok());
  // The main loop does not run, so nothing is delivered: the agent's count
  // must come to rest below the whole flood.
  const auto flooded = [&] {
    const std::string text = testing::read_file(agent.record.path() / "flooded");
    // -1 means the agent has not written its count yet.
    return text.empty() ? -1 : std::stol(text);
  };
  long count = -1;
  // The flood counts as at rest when 60 looks in a row, 10 ms apart, show the same count: about
  // 600 ms. The loop gives up after 3000 looks, about 30 s.
  int still = 0;
  for (int i = 0; i < 3000 && still < 60; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const long now = flooded();
    // count also starts at -1, so without this skip a missing file would pass for a flood at rest.
    if (now < 0) continue;
    still = now == count ? still + 1 : 0;
    count = now;
  }
  ASSERT_GT(count, 0);
  EXPECT_LT(count, kLines) << "the reader took the whole flood while the page took nothing";
  // About 45 bytes a line: 1 MiB undelivered, a read's buffer and the pipe.
  EXPECT_LT(count * 45, 3L << 20);
  // Waiting lets events be delivered again, which makes room for the reader and so for the agent
  // to finish.
  ASSERT_TRUE(agent.wait_event([](const json& e) { return is_type(e, "done"); }, 120000));
  const auto events = agent.events();
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kLines) + 1);
  // Counts misplaced events and checks once, so a shift by one gives a single failure and not
  // 200,000. Event n must hold the number n, which shows both loss and a change of order.
  int out_of_place = 0;
  for (int n = 0; n < kLines; ++n) out_of_place += events[n].value("n", -1) != n;
  EXPECT_EQ(out_of_place, 0);
}

struct LeaderExitCase {
  const char* text;
  bool grandchild_goes;  // in the agent's group; one in a session of its own is let be
};

class AssistantLeaderExit : public ::testing::TestWithParam<LeaderExitCase> {};

// The agent itself exits, but its grandchild keeps the write ends of the pipes open, so no end of
// file comes. The exit object must then follow from the agent's own end: 10 s are allowed, against
// the 300 s the grandchild sleeps.
TEST_P(AssistantLeaderExit, TheExitArrivesWhileAGrandchildHoldsThePipes) {
  const LeaderExitCase& c = GetParam();
  AgentHarness agent;
  agent.assistant().busy = true;
  ASSERT_TRUE(agent.send(json{{"type", "user"}, {"text", c.text}}).ok());
  const pid_t pid = child_pid(agent.assistant());
  // The grandchild sleeps for 300 s holding the pipes.
  const bool exited = agent.wait_exit(10000);
  const pid_t grandchild = std::stoi(testing::read_file(agent.record.path() / "grandchild"));
  // EXPECT and not ASSERT, so that a failure still reaches the clean-up at the end and leaves no
  // sleeping process behind.
  EXPECT_TRUE(exited);
  if (exited) {
    EXPECT_EQ(agent.events(),
              (std::vector<json>{json({{"type", "text"}, {"delta", "forked"}}), json({{"type", "exit"}})}));
    EXPECT_FALSE(agent.assistant().busy);
    EXPECT_FALSE(testing::process_alive(pid));
  }
  if (c.grandchild_goes) {
    EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(grandchild); }, 10000));
  } else {
    EXPECT_TRUE(testing::process_alive(grandchild)) << "a grandchild that left the group is not chased";
  }
  // Needed above all in the session case, where the grandchild is meant to be alive still.
  testing::kill_listed({grandchild});
}

INSTANTIATE_TEST_SUITE_P(Cases, AssistantLeaderExit,
                         ::testing::Values(LeaderExitCase{"fork group", true}, LeaderExitCase{"fork session", false}));

TEST(AssistantProcess, TokensAreCutOutOfStandardErrorLines) {
  // A cell filled by hand is enough here; no process has to run. Both places where the secret
  // stands in the line must be replaced, not just the first.
  ProcessCell cell;
  cell.secrets = {"sekrit-token"};
  EXPECT_EQ(redacted_line(cell, "token is sekrit-token, again sekrit-token"), "token is [redacted], again [redacted]");
}

TEST(AssistantLines, LinesAcrossManyReadsComeOutWholeAndInOrder) {
  // Lines of every length up to past a read's size, written in pieces that
  // never match a line or a read.
  std::vector<std::string> sent;
  std::string text;
  // The steps of 997 mix odd and even numbers, and so both line ends. i = 0 gives the line "0"
  // with "\n"; i = 2991 is divisible by 3 and odd, so it gives "2991", then 41 times b, then
  // "\r\n". Other lines reach kReadSize + 299 filler characters, more than one read can bring. The
  // leading number makes a lost or swapped line visible.
  for (std::size_t i = 0; text.size() < 6 * LineReader::kReadSize; i += 997) {
    const std::size_t length = i % 3 == 0 ? i % 50 : i * 37 % (LineReader::kReadSize + 300);
    sent.push_back(std::to_string(i) + std::string(length, static_cast<char>('a' + i % 26)));
    text += sent.back() + (i % 2 ? "\r\n" : "\n");
  }
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The text is several reads long and may not fit in the pipe, so it is written from a second
  // thread while this one reads.
  std::thread writer([&] {
    for (std::size_t at = 0; at < text.size(); at += 7777) {
      (void)!::write(ends[1], text.data() + at, std::min<std::size_t>(7777, text.size() - at));
    }
    ::close(ends[1]);
  });
  LineReader reader(ends[0]);
  std::vector<std::string> lines;
  // The string_view form of next; the line is copied into the list before the next call, as the
  // view need not outlive it.
  for (std::string_view line; reader.next(line);) lines.emplace_back(line);
  writer.join();
  ::close(ends[0]);
  EXPECT_EQ(lines, sent);
}

TEST(AssistantLines, HasLineSaysWhetherTheNextLineNeedsNoRead) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // "toolong" passes the bound of 4 and is dropped: it does not count.
  const std::string text = "a\nb\ntoolong\nrest";
  // Short enough for the pipe to take whole, so no writer thread is needed and the reader's first
  // read can bring it all.
  ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  LineReader reader(ends[0], "test", 4);
  std::string_view line;
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line, "a");
  EXPECT_TRUE(reader.has_line());
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line, "b");
  // Behind "b" come a line that will be dropped and "rest", which has no newline yet, so the next
  // line would need another read. Once the write end is closed, the end of the pipe completes
  // "rest"; before that, next would block. Its 4 characters are exactly the bound and still
  // allowed.
  EXPECT_FALSE(reader.has_line());
  ::close(ends[1]);
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line, "rest");
  EXPECT_FALSE(reader.has_line());
  EXPECT_FALSE(reader.next(line));
  ::close(ends[0]);
}

TEST(AssistantLines, SplitsAtNewlinesDroppingACarriageReturnBeforeThem) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string text = "a\r\nb\n\nlast\r";
  ASSERT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(ends[1]);
  LineReader reader(ends[0]);
  std::vector<std::string> lines;
  for (std::string line; reader.next(line);) lines.push_back(line);
  close(ends[0]);
  // The blank line is kept as an empty string. The last \r stays because no newline follows it.
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "last\r"}));
}

TEST(AssistantLines, ALineIsPassedOnAsWrittenUnlessItHoldsACarriageReturn) {
  const std::string spaced = "{\"type\": \"text\",  \"delta\": \"caf\u00e9\"}";
  // The double space and the key order survive, which shows that the text itself is passed on and
  // not a new dump of the value.
  EXPECT_EQ(passed_on_text(spaced, json::parse(spaced)), spaced);
  const std::string split = "{\"type\":\r\"text\"}";
  // With a carriage return in it the line is written anew from the parsed value, which drops the
  // white space between the tokens.
  EXPECT_EQ(passed_on_text(split, json::parse(split)), "{\"type\":\"text\"}");
}

// A number past the largest double is JSON: its line is kept (the page reads
// it as Infinity), only a line that is no JSON goes.
TEST(AssistantLines, ANumberPastTheLargestDoubleKeepsItsLine) {
  std::atomic<bool> busy{true};
  struct Case {
    const char* line;
    std::optional<json> value;
  };
  // The parsed value holds 0 where a number is too large, while the text keeps the number. "1e999"
  // inside a string must stay as it is, even after an escaped quote, and 1e-999 is simply 0. The
  // trailing comma and the missing brace show that a huge number does not excuse broken JSON.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"type":"text","n":1e999})", json{{"type", "text"}, {"n", 0}}},
           {R"([-1E+400, 2.5, "1e999", "a \" 1e999"])", json{0, 2.5, "1e999", "a \" 1e999"}},
           {R"({"type":"text","n":1e-999})", json{{"type", "text"}, {"n", 0.0}}},
           {R"({"type":"text","n":1e999,})", std::nullopt},
           {R"({"type":"text","n":1e999)", std::nullopt},
           {"1e999", json(0)},
       }) {
    SCOPED_TRACE(c.line);
    const auto value = assistant_line_value(c.line, busy);
    EXPECT_EQ(value, c.value);
    if (value) {
      // The page is given the line as written, not the value with its 0.
      EXPECT_EQ(passed_on_text(c.line, *value), c.line);
    }
  }
  // A done object with such a number must still clear busy, or the assistant would seem to work
  // forever.
  EXPECT_TRUE(assistant_line_value(R"({"type":"done","at":9e9999})", busy));
  EXPECT_FALSE(busy);
}

TEST(AssistantLines, ADoneObjectClearsBusyAndOtherValuesDoNot) {
  std::atomic<bool> busy{true};
  EXPECT_FALSE(assistant_line_value("", busy));
  // Cut off before the closing brace, so it is no JSON: the text of a done object alone must not
  // clear busy.
  EXPECT_FALSE(assistant_line_value("{\"type\":\"done\"", busy));
  EXPECT_TRUE(busy);
  // Valid JSON, so a value comes back, but neither an array holding "done" nor an object of
  // another type ends the turn.
  EXPECT_TRUE(assistant_line_value("[\"done\"]", busy));
  EXPECT_TRUE(assistant_line_value("{\"type\":\"stopped\"}", busy));
  EXPECT_TRUE(busy);
  EXPECT_EQ(*assistant_line_value("{\"type\":\"done\"}", busy), json({{"type", "done"}}));
  EXPECT_FALSE(busy);
}

}  // namespace
}  // namespace velmora
