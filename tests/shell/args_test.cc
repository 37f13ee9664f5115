// The decoding of a call's arguments against the folders' real rows, and
// what a body's reading of them answers.

#include "shell/args.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/dispatch_testing.h"
#include "shell/main_loop.h"
#include "support/test_support.h"

namespace velmora {
namespace {

using testing::call_command;
using ArgsTest = RecordedCommands;

// One call and the answer it must get: `args` is JSON text parsed just before the call, and a null
// `error` means that the call must succeed.
struct DecodeCase {
  const char* command;
  const char* args;
  const char* error;
};

// Which argument is named follows the order of the command's row, not the kind of fault. For
// save_chat, {"title":7} has a wrong title but reports the missing `id`, because `id` is decoded
// first; once `id` is given, the same title is the one reported, ahead of the wrong `startedAt`.
// Optional arguments are checked too: delete_account runs without a `reason`, yet a `reason` of 5
// is refused.
TEST_F(ArgsTest, DecodingErrorsNameTheFirstFailingArgument) {
  const DecodeCase cases[] = {
      {"set_always_on_top", "{}",
       "invalid args `on` for command `set_always_on_top`: command set_always_on_top missing required key on"},
      {"set_always_on_top", R"({"on":"true"})",
       "invalid args `on` for command `set_always_on_top`: invalid type: string \"true\", expected a boolean"},
      {"set_enhance", R"({"enabled":1})",
       "invalid args `enabled` for command `set_enhance`: invalid type: integer `1`, expected a boolean"},
      {"set_enhance", R"({"enabled":null})",
       "invalid args `enabled` for command `set_enhance`: invalid type: null, expected a boolean"},
      {"chat_send", "{}", "invalid args `text` for command `chat_send`: command chat_send missing required key text"},
      {"chat_send", R"({"text":null})",
       "invalid args `text` for command `chat_send`: invalid type: null, expected a string"},
      {"sign_in", R"({"email":1.5,"password":"x"})",
       "invalid args `email` for command `sign_in`: invalid type: floating point `1.5`, expected a string"},
      {"sign_in", R"({"email":"a@b.c"})",
       "invalid args `password` for command `sign_in`: command sign_in missing required key password"},
      {"count_audio", R"({"path":[1]})",
       "invalid args `path` for command `count_audio`: invalid type: sequence, expected a string"},
      {"count_audio", R"({"path":{}})",
       "invalid args `path` for command `count_audio`: invalid type: map, expected a string"},
      {"count_audio", R"({"path":false})",
       "invalid args `path` for command `count_audio`: invalid type: boolean `false`, expected a string"},
      {"delete_account", R"({"reason":5})",
       "invalid args `reason` for command `delete_account`: invalid type: integer `5`, expected a string"},
      {"delete_account", R"({"reason":"x","comment":-3})",
       "invalid args `comment` for command `delete_account`: invalid type: integer `-3`, expected a string"},
      {"save_chat", R"({"id":"a","title":7,"startedAt":false})",
       "invalid args `title` for command `save_chat`: invalid type: integer `7`, expected a string"},
      {"save_chat", R"({"title":7})",
       "invalid args `id` for command `save_chat`: command save_chat missing required key id"},
      {"save_chat", R"({"id":"a","title":"t","startedAt":"s"})",
       "invalid args `messages` for command `save_chat`: command save_chat missing required key messages"},
      {"report_problem", R"({"message":"m","details":"yes"})",
       "invalid args `details` for command `report_problem`: invalid type: string \"yes\", expected a boolean"},
      {"save_profile", "{}",
       "invalid args `profile` for command `save_profile`: command save_profile missing required key profile"},
      {"list_snapshots", "{}", nullptr},
      {"chat_append", R"({"role":"user","text":3})",
       "invalid args `text` for command `chat_append`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    // The fixture's record grows over the whole test. The list_snapshots case succeeds and leaves
    // its name there, so without this the chat_append case after it would seem to have run a body.
    ran.clear();
    auto outcome = call_command(c.command, json::parse(c.args));
    if (c.error == nullptr) {
      EXPECT_TRUE(outcome.ok()) << c.command;
      continue;
    }
    ASSERT_FALSE(outcome.ok()) << c.command << " " << c.args;
    EXPECT_EQ(outcome.error(), c.error);
    EXPECT_TRUE(ran.empty()) << "no body runs after a decoding error: " << c.command;
  }
}

// The calls are built by hand because the bytes flag sits on the payload, beside the JSON
// arguments that call_command takes. Both rows fail at their first key, before any type is looked
// at.
TEST_F(ArgsTest, BytesPayloadFailsAtTheFirstArgument) {
  const std::pair<const char*, const char*> cases[] = {
      {"save_profile",
       "invalid args `profile` for command `save_profile`: command save_profile expected a value for key profile but "
       "the IPC call used a bytes payload"},
      {"report_problem",
       "invalid args `message` for command `report_problem`: command report_problem expected a value for key message "
       "but the IPC call used a bytes payload"},
  };
  for (const auto& [name, error] : cases) {
    CommandCall call;
    call.name = name;
    call.payload.raw_bytes = true;
    // Empty until the responder runs, so it serves both as the store for the answer and as the
    // condition the pump waits for.
    std::optional<Result<json>> outcome;
    call.respond = [&](Result<json> answer) { outcome.emplace(std::move(answer)); };
    ASSERT_TRUE(dispatch_command(call));
    ASSERT_TRUE(pump_main_until([&] { return outcome.has_value(); }, 5000));
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error(), error);
  }
  EXPECT_TRUE(ran.empty());

  // A command that takes no argument has nothing to decode from the bytes.
  CommandCall call;
  // This time there is no pumping: the answer must already be there when dispatch_command returns.
  call.name = "load_studio";
  call.payload.raw_bytes = true;
  std::optional<Result<json>> outcome;
  call.respond = [&](Result<json> answer) { outcome.emplace(std::move(answer)); };
  ASSERT_TRUE(dispatch_command(call));
  ASSERT_TRUE(outcome && outcome->ok());
}

// Three calls show what an optional text reads as when its key is absent, null or given, and a
// fourth shows that a plain value argument treats null differently. The keys `extra` and `ignored`
// are in no row and do not make the calls fail.
TEST_F(ArgsTest, OptionalAndValueArgumentsReachTheBody) {
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> seen;
  // Rebinding keeps the command's row, so the arguments are still decoded as the real command's;
  // just the body that reads them is replaced.
  rebind("delete_account", [&](const Call& call) -> Result<json> {
    seen.emplace_back(call.args.optional_text("reason"), call.args.optional_text("comment"));
    return json();
  });
  ASSERT_TRUE(call_command("delete_account", json::object()).ok());
  ASSERT_TRUE(call_command("delete_account", {{"reason", nullptr}, {"comment", nullptr}}).ok());
  ASSERT_TRUE(call_command("delete_account", {{"reason", "too pricey"}, {"extra", 1}}).ok());
  // Checked with an assertion that ends the test, since the lines below index up to seen[2].
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(std::optional<std::string>(), std::optional<std::string>()));
  // For an optional text, an explicit null and an absent key read the same: both give an empty
  // optional.
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(seen[2].first, "too pricey");
  EXPECT_FALSE(seen[2].second);

  // The outer optional tells a body that did not run (empty) from one that received JSON null
  // (holding a null value). A plain json would start out as null and hide the difference.
  std::optional<json> profile;
  rebind("save_profile", [&](const Call& call) -> Result<json> {
    profile = call.args.value("profile");
    return json("stored");
  });
  auto outcome = call_command("save_profile", {{"profile", nullptr}, {"ignored", "x"}});
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(*outcome, "stored");
  ASSERT_TRUE(profile);
  EXPECT_TRUE(profile->is_null()) << "null is a JSON value, not a missing key";
}

// Arguments are found by key and not by position, so the one element of ["hello"] is not taken as
// `text`. The answer is the same as for an empty object.
TEST_F(ArgsTest, ArgumentsThatAreNotAnObjectAreMissingKeys) {
  auto outcome = call_command("chat_send", json::array({"hello"}));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(),
            "invalid args `text` for command `chat_send`: command chat_send missing required key text");
}

// A body that asks for a key its row does not list, or reads an optional
// one that was not given as if it were required, gets an error answer
// instead of reading an empty value; in either mode.
TEST_F(ArgsTest, ABodyAskingForAKeyItsRowDoesNotListAnswersAnError) {
  struct Case {
    const char* command;  // save_profile runs on the main thread, count_audio in the pool
    // Does the faulty read inside the body. Its result is discarded, because the read itself is
    // what must turn into the error answer.
    std::function<void(const Args&)> ask;
    const char* answer;
  };
  const Case cases[] = {
      {"save_profile", [](const Args& a) { (void)a.value("colour"); },
       "Command save_profile failed unexpectedly: the command has no argument `colour`"},
      {"save_profile", [](const Args& a) { (void)a.text("colour"); },
       "Command save_profile failed unexpectedly: the command has no argument `colour`"},
      {"count_audio", [](const Args& a) { (void)a.boolean("enabled"); },
       "Command count_audio failed unexpectedly: the command has no argument `enabled`"},
      {"count_audio", [](const Args& a) { (void)a.optional_text("path2"); },
       "Command count_audio failed unexpectedly: the command has no argument `path2`"},
      {"delete_account", [](const Args& a) { (void)a.optional_value("colour"); },
       "Command delete_account failed unexpectedly: the command has no argument `colour`"},
      {"delete_account", [](const Args& a) { (void)a.text("reason"); },
       "Command delete_account failed unexpectedly: the optional argument `reason` was not given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // The body keeps a reference to the case, which is fine as `cases` outlives every call made in
    // the loop.
    rebind(c.command, [&c](const Call& call) -> Result<json> {
      c.ask(call.args);
      // Reached only if the faulty read returned normally. The call would then succeed, and the
      // assertion below would print this text.
      return json("read an argument that is not there");
    });
    // One set of arguments serves all three commands: it holds what save_profile and count_audio
    // require, and each command ignores the rest. `colour` is sent on purpose, so that the
    // save_profile and delete_account cases show that a key's presence in the payload does not
    // help when the row does not list it. `reason` is left out for the last case.
    auto outcome = call_command(c.command, {{"profile", 1}, {"path", "/nowhere"}, {"colour", "red"}});
    ASSERT_FALSE(outcome.ok()) << outcome->dump();
    EXPECT_EQ(outcome.error(), c.answer);
  }
}

}  // namespace
}  // namespace velmora
