/*
 * Drives commands through the dispatcher and checks where each body runs, when its answer arrives
 * and what the answer says. The fixture binds a recording body to each real row; a test swaps in
 * its own bodies, dispatches calls, and pumps the main loop until the answers it expects are in.
 * Bodies that run off the main thread share gates, atomics and locked logs with the test, which
 * releases them in a chosen order to make the timing repeatable. The CommandTable tests use no
 * fixture, so they empty the registry first and register the real commands again at the end.
 */
#include "shell/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "app/commands.h"
#include "shell/dispatch_testing.h"
#include "shell/main_loop.h"
#include "support/test_support.h"

namespace velmora {
namespace {

using testing::call_command;

using DispatchTest = RecordedCommands;

// Every row, called with arguments of the kinds it declares, reaches its body
// with them: a main command's body on the calling thread before the call
// returns, any other mode's body on another thread.
TEST_F(DispatchTest, EveryRowDecodesItsArgumentsAndRunsWhereItsModeSays) {
  // A copy of the rows, because the loop below binds commands anew while it walks them.
  const std::vector<CommandSpec> table = command_table();
  ASSERT_FALSE(table.empty());
  std::set<std::string_view> names;
  for (const CommandSpec& spec : table) EXPECT_TRUE(names.insert(spec.name).second) << "twice: " << spec.name;

  const auto caller = std::this_thread::get_id();
  for (const CommandSpec& spec : table) {
    json args = json::object();
    for (const ArgSpec& arg : spec.args) {
      // Texts and values are built from their key, so that two arguments of one type cannot be
      // swapped unnoticed: for sign_in, `email` must arrive as "text of email" and `password` as
      // "text of password".
      const std::string key(arg.key);
      if (arg.type == Arg::Text) args[key] = "text of " + key;
      if (arg.type == Arg::Boolean) args[key] = true;
      if (arg.type == Arg::Value) args[key] = json::array({key});
    }
    std::optional<std::thread::id> ran_on;
    std::vector<std::string> wrong;
    // The body refers to locals of this iteration, so its call has to be answered before the
    // iteration ends. Both branches below see to that before they go on.
    bind_command(spec, [&](const Call& call) -> Result<json> {
      ran_on = std::this_thread::get_id();
      for (const ArgSpec& arg : spec.args) {
        const std::string key(arg.key);
        // A mismatch is noted by key and checked after the answer, where the failure can name the
        // command along with the keys.
        if ((arg.type == Arg::Text && call.args.text(arg.key) != "text of " + key) ||
            (arg.type == Arg::Boolean && !call.args.boolean(arg.key)) ||
            (arg.type == Arg::Value && call.args.value(arg.key) != json::array({key})))
          wrong.push_back(key);
      }
      return json(std::string(call.name));
    });
    CommandCall call;
    call.name = std::string(spec.name);
    call.payload.args = args;
    std::optional<Result<json>> outcome;
    call.respond = [&](Result<json> answer) { outcome.emplace(std::move(answer)); };
    ASSERT_TRUE(dispatch_command(call)) << spec.name;
    if (spec.mode == Mode::Main) {
      // Nothing has pumped the main loop yet, so an answer here can only have been given inside
      // dispatch_command.
      ASSERT_TRUE(outcome) << spec.name << " answers before the call returns";
      EXPECT_EQ(ran_on, caller) << spec.name;
    } else {
      ASSERT_TRUE(pump_main_until([&] { return outcome.has_value(); }, 5000)) << spec.name;
      // Makes sure that the body ran before its thread id is read; an answer alone would not prove
      // it.
      ASSERT_TRUE(ran_on) << spec.name;
      EXPECT_NE(*ran_on, caller) << spec.name;
    }
    ASSERT_TRUE(outcome->ok()) << spec.name << ": " << outcome->error();
    // The first star opens the optional, the second the Result inside it.
    EXPECT_EQ(**outcome, json(std::string(spec.name)));
    EXPECT_EQ(wrong, std::vector<std::string>{}) << spec.name;
  }
}

TEST(CommandTable, EveryFolderBindsItsOwnCommandsOnce) {
  // Starts from an empty registry. Bindings left in place would be bound a second time by
  // register_all_commands and show up in the list checked below.
  unbind_all_commands();
  register_all_commands();
  EXPECT_EQ(commands_bound_twice(), std::vector<std::string>{});
  bind_command({"engine_status", Mode::Main}, [](const Call&) -> Result<json> { return json(nullptr); });
  EXPECT_EQ(commands_bound_twice(), std::vector<std::string>{"engine_status"}) << "a second binding is seen";
  // There is no fixture to clean up here, so the real commands are put back for the tests that
  // follow.
  unbind_all_commands();
  register_all_commands();
}

// The rows are the bindings' own, in binding order; a second binding of a
// name takes the first one's place with its row, and calls decode by it.
TEST(CommandTable, RowsComeFromTheBindingsInTheirOrder) {
  unbind_all_commands();
  // Answers with the command's name, so the calls below depend on the row alone and not on which
  // binding's body is run.
  const Body answer_name = [](const Call& call) -> Result<json> { return json(std::string(call.name)); };
  bind_command({"zeta", Mode::Pool, {arg::text("first")}}, answer_name);
  bind_command({"alpha", Mode::Main}, answer_name);
  bind_command({"zeta", Mode::Main, {arg::boolean("second")}}, answer_name);

  const std::vector<CommandSpec> rows = command_table();
  // Three bindings give two rows: `zeta` stays at index 0 but has changed from a pool command with
  // a text to a main command with a boolean.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "zeta");
  EXPECT_EQ(rows[0].mode, Mode::Main);
  ASSERT_EQ(rows[0].args.size(), 1u);
  EXPECT_EQ(rows[0].args[0].key, "second");
  EXPECT_EQ(rows[0].args[0].type, Arg::Boolean);
  EXPECT_EQ(rows[1].name, "alpha");
  EXPECT_EQ(commands_bound_twice(), std::vector<std::string>{"zeta"});

  // `first` belongs to the replaced row. It now counts as an unlisted key and is ignored, so the
  // error is about the missing `second`.
  auto outcome = call_command("zeta", {{"first", "x"}});
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "invalid args `second` for command `zeta`: command zeta missing required key second");
  outcome = call_command("zeta", {{"second", true}});
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(*outcome, json("zeta"));
  unbind_all_commands();
  register_all_commands();
}

// Names match whole and with their case. One wrong capital, a letter too few or too many, and an
// empty name must all be declined, without an answer, so that the caller can still use the
// responder.
TEST_F(DispatchTest, NearMissNamesAreNotCommands) {
  for (const std::string name :
       {"Load_studio", "load_studiO", "load_studi", "load_studioo", "", "plugin:app|version"}) {
    CommandCall call;
    call.name = name;
    bool answered = false;
    call.respond = [&](Result<json>) { answered = true; };
    EXPECT_FALSE(dispatch_command(call)) << name;
    EXPECT_FALSE(answered);
    EXPECT_TRUE(call.respond) << "an unhandled call is left untouched";
  }
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(not_found_text("Load_studio"), "Command Load_studio not found");
}

TEST_F(DispatchTest, CommandWithoutBodyIsNotFound) {
  // Rows come from the bindings, so this removes the row together with the body. The fixture's
  // TearDown registers the real commands again.
  unbind_all_commands();
  auto outcome = call_command("engine_status");
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Command engine_status not found");
}

// A latch the pool bodies wait on, released by the test in its own order.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  // Keys stay open once released, so a release that comes before the matching wait is not lost.
  // The lane test relies on this when it releases chat_stop before that body has begun.
  std::set<std::string> open;
  void release(const std::string& key) {
    std::lock_guard guard(lock);
    open.insert(key);
    // Waiters may be waiting for different keys. Waking just one could pick a thread whose key is
    // still closed, and the right one would sleep on.
    changed.notify_all();
  }
  void wait(const std::string& key) {
    std::unique_lock guard(lock);
    // The key is checked under the lock before sleeping and after each wakeup, so an early release
    // or a stray wakeup does no harm.
    changed.wait(guard, [&] { return open.count(key) > 0; });
  }
};

// Dispatches a call whose answer is recorded as "name:value" or "name:error".
void submit_recorded(std::vector<std::string>& answers, const std::string& name, json args) {
  CommandCall call;
  call.name = name;
  call.payload.args = std::move(args);
  // `answers` is held by reference and must outlive the call, while `name` is copied because the
  // parameter may be gone when a pool call is answered.
  call.respond = [&answers, name](Result<json> outcome) {
    // dump() writes JSON, so a text answer keeps its quotes and an error has none: engine_status
    // answering "main" is recorded as engine_status:"main".
    answers.push_back(name + ":" + (outcome.ok() ? outcome->dump() : outcome.error()));
  };
  // A failed assertion returns from this helper, not from the test that called it.
  ASSERT_TRUE(dispatch_command(call));
}

TEST_F(DispatchTest, PoolCallsAnswerInTheOrderTheirWorkEnds) {
  auto gate = std::make_shared<Gate>();
  std::atomic<int> started{0};
  std::vector<std::string> answers;
  auto submit = [&](const std::string& name, json args) { submit_recorded(answers, name, std::move(args)); };
  rebind("list_snapshots", [gate, &started](const Call&) -> Result<json> {
    // The atomic increment gives each running body its own number, in the order in which they
    // start.
    const int mine = ++started;
    gate->wait(std::to_string(mine));
    return json(mine);
  });
  rebind("engine_status", [](const Call&) -> Result<json> { return json("main"); });

  submit("list_snapshots", json::object());
  // The first body has to hold number 1 before the second call is sent; otherwise the two could
  // start in either order and the numbers would say nothing about the calls.
  ASSERT_TRUE(pump_main_until([&] { return started == 1; }, 5000));
  submit("list_snapshots", json::object());
  ASSERT_TRUE(pump_main_until([&] { return started == 2; }, 5000)) << "the pool grows while its threads are busy";
  submit("engine_status", json::object());
  ASSERT_EQ(answers, std::vector<std::string>{"engine_status:\"main\""}) << "a main call answers at once";

  // The later call is let go first. Its answer is awaited before gate 1 opens, so the order 2, 1
  // is certain and not a matter of which thread is quicker.
  gate->release("2");
  ASSERT_TRUE(pump_main_until([&] { return answers.size() == 2; }, 5000));
  gate->release("1");
  ASSERT_TRUE(pump_main_until([&] { return answers.size() == 3; }, 5000));
  EXPECT_EQ(answers[1], "list_snapshots:2");
  EXPECT_EQ(answers[2], "list_snapshots:1");
}

// A main-mode command that waits on the network: its body runs in the pool,
// later main-thread calls answer meanwhile, and its finish runs on the main
// thread with the body's outcome before the one answer goes out.
TEST_F(DispatchTest, WaitingMainCommandsFinishOnTheMainThread) {
  auto gate = std::make_shared<Gate>();
  // Starts as true, so the check further down fails unless the body has run and stored false.
  std::atomic<bool> body_on_main{true};
  std::atomic<int> started{0};
  std::vector<std::string> steps;
  std::vector<std::string> answers;
  bind_waiting_command(
      row_of("delete_account"),
      [gate, &body_on_main, &started](const Call& call) -> Result<json> {
        body_on_main = on_main_thread();
        ++started;
        const std::string reason = call.args.optional_text("reason").value_or("");
        // Each round has its own key, the reason itself, so opening "accepted" does not let the
        // "refused" round through.
        gate->wait(reason);
        if (reason == "refused") return fail("The server answered 500.");
        return json(reason);
      },
      [&steps](const Call& call, Result<json> deleted) -> Result<json> {
        // The list has no lock: the finishing step is expected on the main thread, which is also
        // where the test reads it.
        steps.push_back(std::string(call.name) + (on_main_thread() ? " on main" : " elsewhere") + ":" +
                        (deleted.ok() ? deleted->dump() : deleted.error()));
        // A failure passes through as it came, while a success is replaced by null. That is why
        // the accepted round records "accepted" in `steps` but null in the answer.
        if (!deleted) return deleted;
        return json(nullptr);
      });
  bind_waiting_command(row_of("set_new_password"), [](const Call&) -> Result<json> { return json("set"); });
  auto submit = [&](const std::string& name, json args) { submit_recorded(answers, name, std::move(args)); };

  for (const std::string reason : {"accepted", "refused"}) {
    SCOPED_TRACE(reason);
    answers.clear();
    steps.clear();
    // `started` is not reset between rounds, so the wait is for one more than the count so far: 1
    // in the first round, 2 in the second.
    const int before = started;
    submit("delete_account", {{"reason", reason}});
    ASSERT_TRUE(pump_main_until([&] { return started == before + 1; }, 5000));
    // This command still has the fixture's recorder, which answers with the command's own name.
    submit("engine_status", json::object());
    EXPECT_EQ(answers, std::vector<std::string>{"engine_status:\"engine_status\""})
        << "the main thread answers while the body waits";
    // The body is still held at the gate, so there is no outcome yet for the finishing step to
    // receive.
    EXPECT_TRUE(steps.empty());
    gate->release(reason);
    ASSERT_TRUE(pump_main_until([&] { return answers.size() == 2; }, 5000));
    EXPECT_FALSE(body_on_main);
    if (reason == "accepted") {
      EXPECT_EQ(steps, std::vector<std::string>{"delete_account on main:\"accepted\""});
      EXPECT_EQ(answers[1], "delete_account:null");
    } else {
      EXPECT_EQ(steps, std::vector<std::string>{"delete_account on main:The server answered 500."});
      EXPECT_EQ(answers[1], "delete_account:The server answered 500.");
    }
  }
  // Without finishing steps the body's outcome is the answer.
  auto set = call_command("set_new_password", {{"accessToken", "a"}, {"newPassword", "b"}});
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(*set, json("set"));
  EXPECT_THROW(
      bind_waiting_command(row_of("list_snapshots"), [](const Call&) -> Result<json> { return json(nullptr); }),
      std::logic_error)
      << "only a main-thread row waits this way";
}

// Waiting commands on one lane: a later call's body starts only when the
// earlier one's ended, whatever lane commands are involved, the answers come
// in call order, and the main thread answers meanwhile.
TEST_F(DispatchTest, LaneCallsRunAndAnswerInCallOrder) {
  auto gate = std::make_shared<Gate>();
  // The body is copied into three bindings. Shared pointers let all copies write one log under one
  // lock and wait on one gate.
  auto lane_log = std::make_shared<std::vector<std::string>>();
  auto log_lock = std::make_shared<std::mutex>();
  Lane& lane = new_lane();
  auto body = [gate, lane_log, log_lock](const Call& call) -> Result<json> {
    // The expected log has no " on main", so comparing it also proves that the bodies ran off the
    // main thread.
    const std::string step = std::string(call.name) + (on_main_thread() ? " on main" : "");
    {
      // The lock is held for this entry alone. If it were kept during the wait, logged() would
      // block the main thread, which could then not open the gate.
      std::lock_guard guard(*log_lock);
      lane_log->push_back(step + " began");
    }
    gate->wait(std::string(call.name));
    std::lock_guard guard(*log_lock);
    lane_log->push_back(step + " ended");
    return json(std::string(call.name));
  };
  bind_waiting_command(row_of("chat_reset"), lane, body);
  // This one has a finishing step and its neighbours have none, which shows that both kinds keep
  // their turn on the same lane.
  bind_waiting_command(row_of("chat_context"), lane, body,
                       [](const Call&, Result<json> sent) -> Result<json> { return sent; });
  bind_waiting_command(row_of("chat_stop"), lane, body);
  std::vector<std::string> answers;
  auto submit = [&](const std::string& name, json args) { submit_recorded(answers, name, std::move(args)); };
  auto logged = [&] {
    std::lock_guard guard(*log_lock);
    // Returns a copy made under the lock, so the caller can compare it while a body goes on
    // writing.
    return *lane_log;
  };

  submit("chat_reset", json::object());
  submit("chat_context", {{"context", nullptr}});
  submit("chat_stop", json::object());
  ASSERT_TRUE(pump_main_until([&] { return !logged().empty(); }, 5000));
  submit("engine_status", json::object());
  EXPECT_EQ(answers, std::vector<std::string>{"engine_status:\"engine_status\""});

  // Released last to first: still run and answered first to last.
  gate->release("chat_stop");
  gate->release("chat_context");
  // The condition never holds, so this simply pumps for the given time and its result is ignored.
  // It gives chat_context and chat_stop, whose gates are open by now, a chance to start too early.
  pump_main_until([] { return false; }, 100);
  EXPECT_EQ(logged(), std::vector<std::string>{"chat_reset began"}) << "the later calls wait their turn";
  gate->release("chat_reset");
  // Four answers: engine_status, given earlier, and the three lane calls.
  ASSERT_TRUE(pump_main_until([&] { return answers.size() == 4; }, 5000));
  EXPECT_EQ(logged(), (std::vector<std::string>{"chat_reset began", "chat_reset ended", "chat_context began",
                                                "chat_context ended", "chat_stop began", "chat_stop ended"}));
  EXPECT_EQ(answers, (std::vector<std::string>{"engine_status:\"engine_status\"", "chat_reset:\"chat_reset\"",
                                               "chat_context:\"chat_context\"", "chat_stop:\"chat_stop\""}));
}

// The text depends on what is thrown: a std::exception adds its own message after a colon, while
// the thrown 42 has none to add and leaves the bare sentence. Either way the caller gets an error
// answer.
TEST_F(DispatchTest, ThrowingBodiesAnswerWithATextAndTheNextCallWorks) {
  rebind("engine_status", [](const Call&) -> Result<json> { throw std::runtime_error("boom"); });
  rebind("list_snapshots", [](const Call&) -> Result<json> { throw 42; });
  rebind("check_update", [](const Call&) -> Result<json> { throw std::out_of_range("late"); });

  auto main_outcome = call_command("engine_status");
  ASSERT_FALSE(main_outcome.ok());
  EXPECT_EQ(main_outcome.error(), "Command engine_status failed unexpectedly: boom");
  auto pool_outcome = call_command("list_snapshots");
  ASSERT_FALSE(pool_outcome.ok());
  EXPECT_EQ(pool_outcome.error(), "Command list_snapshots failed unexpectedly");
  auto update_outcome = call_command("check_update");
  ASSERT_FALSE(update_outcome.ok());
  EXPECT_EQ(update_outcome.error(), "Command check_update failed unexpectedly: late");

  // The same command whose body threw 42 is bound and called again, to show that the fault did not
  // leave the dispatcher unable to run it.
  rebind("list_snapshots", [](const Call&) -> Result<json> { return json::object({{"ok", true}}); });
  auto next = call_command("list_snapshots");
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(*next, json::object({{"ok", true}}));
}

TEST_F(DispatchTest, BodyFailureTextIsPassedUnchanged) {
  // A failure that the body returns is meant for the caller and gets no "failed unexpectedly"
  // prefix, unlike one that is thrown.
  rebind("sign_in", [](const Call&) -> Result<json> { return fail("Incorrect email or password."); });
  auto outcome = call_command("sign_in", {{"email", "a@b.c"}, {"password", "x"}});
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Incorrect email or password.");
}

}  // namespace
}  // namespace velmora
