// The page bridge without a web view: the messages a page can post, what
// reaches the command handler, and the scripts that go back to the page.

#include "app/page_bridge.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/page_events.h"
#include "shell/events.h"
#include "shell/main_loop.h"
#include "support/test_support.h"

namespace velmora {
namespace {

// Plays the page against the bridge: a test posts a message text to receive_page_message and reads
// the scripts that run_script was given. A message with the bridge's token reaches on_call, and
// the call's responder turns the result into a resolve script with the same id; a message that
// cannot be tied to the token and an id is dropped without a word. Events take the other way, from
// another thread through the event sink and the main loop into an emitAll script. The bridge is
// shared by the process, so the last one started is the one that answers.
constexpr const char* kOwnPage = "app://localhost/index.html";

struct Received {
  std::string name;
  Payload payload;
  bool own_origin = false;
  std::string window_label;
};

// A bridge whose handler records each call and answers it with its name, and
// whose page is a list of the scripts it was given.
class PageBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context = build_app_context(AssetTable{});
    PageBridgeHost host;
    host.window_label = "main";
    host.run_script = [this](const std::string& script) { scripts.push_back(script); };
    // Answers at once with the command's name, or keeps a copy of the responder so that a test can
    // answer later, after this call has returned.
    host.on_call = [this](CommandCall& call, const CallSite& site) {
      calls.push_back({call.name, call.payload, site.own_origin, std::string(site.window_label)});
      if (hold_answers) {
        held.push_back(call.respond);
      } else {
        call.respond(json(call.name));
      }
    };
    auto bridge = start_page_bridge(std::move(host), context);
    ASSERT_TRUE(bridge) << bridge.error();
    token = bridge->token;
  }
  void TearDown() override { set_event_sink(nullptr); }

  // A message as the bridge script writes it.
  std::string message(long long id, const std::string& name, const json& args = nullptr, bool raw = false) const {
    // dump throws on text that is not UTF-8, so the tests of broken messages write their JSON by
    // hand. Without arguments, args is sent as null.
    return json{{"id", id}, {"token", token}, {"name", name}, {"raw", raw}, {"args", args}}.dump();
  }

  AppContext context;
  std::string token;
  std::vector<Received> calls;
  std::vector<std::string> scripts;
  bool hold_answers = false;
  std::vector<Responder> held;
};

TEST_F(PageBridgeTest, TheScriptCarriesTheTokenAndInstallsTheContractsObject) {
  // Hex digits need no escaping, so the token can stand between single quotes in the script as it
  // is.
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string script = bridge_script(token);
  EXPECT_NE(script.find("const TOKEN = '" + token + "';"), std::string::npos);
  EXPECT_EQ(script.find("%TOKEN%"), std::string::npos);
  EXPECT_NE(script.find(std::string("window.webkit.messageHandlers.") + kPageChannel), std::string::npos);
  for (const char* member : {"invoke,", "listen,", "startDragging:", "toggleMaximize:", "getVersion:", "open:",
                             "getCurrent:", "'__VELMORA__'"}) {
    EXPECT_NE(script.find(member), std::string::npos) << member;
  }
}

TEST_F(PageBridgeTest, AWellFormedCallReachesTheHandlerAndIsAnsweredInThePage) {
  receive_page_message(message(7, "save_profile", {{"profile", {{"name", "x"}}}}), kOwnPage);
  receive_page_message(message(8, "sign_in", nullptr, /*raw=*/true), kOwnPage);
  receive_page_message(message(9, "load_studio"), kOwnPage);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].name, "save_profile");
  EXPECT_EQ(calls[0].payload.args, json({{"profile", {{"name", "x"}}}}));
  EXPECT_FALSE(calls[0].payload.raw_bytes);
  EXPECT_TRUE(calls[0].own_origin);
  EXPECT_EQ(calls[0].window_label, "main");
  EXPECT_TRUE(calls[1].payload.raw_bytes);
  EXPECT_EQ(calls[2].payload.args, json::object()) << "no arguments are an empty object";
  // An answer is JSON text inside a string literal of the script, so it is escaped twice: the name
  // save_profile becomes "save_profile" as JSON and "\"save_profile\"" as the literal.
  EXPECT_EQ(scripts, (std::vector<std::string>{R"(window.__velmoraBridge.resolve(7,true,"\"save_profile\""))",
                                               R"(window.__velmoraBridge.resolve(8,true,"\"sign_in\""))",
                                               R"(window.__velmoraBridge.resolve(9,true,"\"load_studio\""))"}));
}

TEST_F(PageBridgeTest, AnErrorIsAPlainStringAndTextsAreEscapedForTheScript) {
  EXPECT_EQ(answer_script(3, fail("Bad \"x\"\n</script>")),
            R"(window.__velmoraBridge.resolve(3,false,"\"Bad \\\"x\\\"\\n</script>\""))");
  EXPECT_EQ(answer_script(4, json()), R"(window.__velmoraBridge.resolve(4,true,"null"))");
  // Invalid UTF-8 in an answer is replaced, never thrown on.
  EXPECT_EQ(answer_script(5, json(std::string("a\xff"))),
            "window.__velmoraBridge.resolve(5,true,\"\\\"a\xEF\xBF\xBD\\\"\")");
}

// The token is right in all four messages, so the page's address alone makes the difference. The
// bridge does not refuse the call itself; it tells the handler through own_origin.
TEST_F(PageBridgeTest, AMessageFromAnotherOriginGoesToTheHandlerMarkedAsForeign) {
  for (const char* page : {"https://example.com/", "app://localhost.evil/index.html", "file:///x.html", ""}) {
    calls.clear();
    receive_page_message(message(1, "load_studio"), page);
    ASSERT_EQ(calls.size(), 1u) << page;
    EXPECT_FALSE(calls[0].own_origin) << page;
  }
}

struct Dropped {
  const char* what;
  // Empty when the page posted something other than a text.
  std::optional<std::string> text;
};

TEST_F(PageBridgeTest, AMessageThatIsNotTheBridgeScriptsReachesNothingAndGetsNoAnswer) {
  const Dropped cases[] = {
      {"not a text", std::nullopt},
      {"no token", json{{"id", 1}, {"name", "load_studio"}}.dump()},
      {"another token", json{{"id", 1}, {"token", std::string(32, 'a')}, {"name", "load_studio"}}.dump()},
      {"the token as a number", json{{"id", 1}, {"token", 5}, {"name", "load_studio"}}.dump()},
      {"the token's prefix", json{{"id", 1}, {"token", token.substr(0, 31)}, {"name", "load_studio"}}.dump()},
      {"not JSON", "load_studio"},
      {"not an object", json::array({1, token, "load_studio"}).dump()},
      {"no id", json{{"token", token}, {"name", "load_studio"}}.dump()},
      {"a fractional id", json{{"id", 1.5}, {"token", token}, {"name", "load_studio"}}.dump()},
  };
  for (const auto& [what, text] : cases) {
    receive_page_message(text, kOwnPage);
    EXPECT_TRUE(calls.empty()) << what;
    EXPECT_TRUE(scripts.empty()) << what;
    // The decoder is asked directly as well, which shows that the message was dropped as such and
    // not lost later on the way.
    EXPECT_TRUE(std::holds_alternative<PageDropped>(decode_page_message(text, token))) << what;
    calls.clear();
    scripts.clear();
  }
}

struct Refused {
  const char* what;
  std::string text;
  std::string answer;
};

TEST_F(PageBridgeTest, AMessageOfTheBridgeWithoutACallThatCanRunIsAnsweredWithAnError) {
  // The id and the token stand before the fault in each text. That lets the bridge answer call 5
  // even when the rest does not parse; the next test has the cases where it cannot.
  const std::string head = R"({"id":5,"token":")" + token + R"(",)";
  // Well-formed JSON of 300 levels, refused for its depth alone.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::string not_json = "The request is not valid JSON.";
  // In the last row the filler alone is as long as kMaxPageMessage, and the text around it takes
  // the message over the limit.
  const Refused cases[] = {
      {"raw as a number", head + R"("name":"sign_in","raw":1,"args":null})",
       "The request is not valid: \"raw\" must be true or false."},
      {"raw as a text", head + R"("name":"sign_in","raw":"true","args":null})",
       "The request is not valid: \"raw\" must be true or false."},
      {"no name", head + R"("raw":false,"args":{}})", "The request names no command: \"name\" must be a text."},
      {"a name of another type", head + R"("name":["load_studio"],"raw":false})",
       "The request names no command: \"name\" must be a text."},
      {"a name of null", head + R"("name":null})", "The request names no command: \"name\" must be a text."},
      {"arguments nested past the limit",
       head + R"("name":"save_profile","raw":false,"args":{"profile":)" + deep + "}}", not_json},
      {"a lone surrogate", head + R"("name":"chat_send","raw":false,"args":{"text":"\ud800"}})", not_json},
      {"bytes that are not UTF-8", head + "\"name\":\"chat_send\",\"args\":{\"text\":\"\xff\"}}", not_json},
      {"cut short", head + R"("name":"chat_send","raw":false,"args":{"te)", not_json},
      {"too large",
       head + R"("name":"save_profile","raw":false,"args":{"profile":")" + std::string(kMaxPageMessage, 'x') + "\"}}",
       "The request is too large (over 64 MiB)."},
  };
  for (const auto& [what, text, answer] : cases) {
    receive_page_message(text, kOwnPage);
    EXPECT_TRUE(calls.empty()) << what;
    EXPECT_EQ(scripts, std::vector<std::string>{answer_script(5, fail(answer))}) << what;
    calls.clear();
    scripts.clear();
  }
}

// The part before the fault does not show a call of the bridge script: the token is missing, wrong
// or comes after the fault, or the id is a text. An answer needs both the token and a number to
// answer to.
TEST_F(PageBridgeTest, ABrokenMessageWithoutTheTokenBeforeTheFaultGetsNoAnswer) {
  const std::vector<std::string> texts = {
      R"({"id":5,"name":"chat_send","args":{"text":"\ud800"}})",
      R"({"id":5,"token":"x","name":"chat_send","args":{"text":"\ud800"}})",
      R"({"id":5,"args":{"text":"\ud800"},"token":")" + token + R"("})",
      R"({"token":")" + token + R"(","id":"5","args":{"text":"\ud800"}})",
  };
  for (const std::string& text : texts) {
    receive_page_message(text, kOwnPage);
    EXPECT_TRUE(scripts.empty()) << text;
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(PageBridgeTest, AFaultOfTheHandlerBecomesTheAnswerAndNeverLeavesTheBridge) {
  PageBridgeHost host;
  host.window_label = "main";
  host.run_script = [this](const std::string& script) { scripts.push_back(script); };
  // The second command has answered before it throws. The fault must then not make a second
  // answer, since the page's call is already settled.
  host.on_call = [](CommandCall& call, const CallSite&) {
    if (call.name == "answers_then_throws") call.respond(json(1));
    throw std::runtime_error("boom");
  };
  auto bridge = start_page_bridge(std::move(host), context);
  ASSERT_TRUE(bridge);
  // The second bridge has a token of its own, and message() has to write that one.
  token = bridge->token;
  EXPECT_NO_THROW(receive_page_message(message(1, "throws"), kOwnPage));
  EXPECT_NO_THROW(receive_page_message(message(2, "answers_then_throws"), kOwnPage));
  EXPECT_EQ(scripts, (std::vector<std::string>{
                         answer_script(1, fail("The request could not be handled: boom")),
                         answer_script(2, json(1)),
                     }));
}

TEST_F(PageBridgeTest, AnAnswerMeantForAnEarlierPageIsDropped) {
  hold_answers = true;
  receive_page_message(message(1, "load_studio"), kOwnPage);
  ASSERT_EQ(held.size(), 1u);
  // A new page counts its calls from 1 again. Without the drop, the late answer to the old call 1
  // would settle the new page's call 1.
  bridge_page_loaded();
  held[0](json(true));
  EXPECT_TRUE(scripts.empty());
  receive_page_message(message(1, "load_studio"), kOwnPage);
  held[1](json(true));
  EXPECT_EQ(scripts, std::vector<std::string>{R"(window.__velmoraBridge.resolve(1,true,"true"))"});
}

TEST_F(PageBridgeTest, EventsOfABurstGoOutInOneScriptBeforeTheNextAnswer) {
  install_bridge_event_sink();
  bridge_page_loaded();
  listen_page_event("assistant");
  // The answer is kept back so that it can be given after the events have gone out, which fixes
  // the order of the two scripts.
  hold_answers = true;
  receive_page_message(message(2, "chat_send"), kOwnPage);
  std::thread emitter([] {
    emit_event("assistant", json{{"type", "delta"}, {"text", "a"}});
    emit_json_texts("assistant", {R"({"type":"delta","text":"b"})"});
    emit_event("not-listened", 1);
  });
  // Joined before the loop is pumped, so all the events are waiting by then and go out as one
  // burst.
  emitter.join();
  pump_main_until([&] { return !scripts.empty(); }, 5000);
  ASSERT_EQ(held.size(), 1u);
  held[0](json());
  // The first event was built as a json object, whose keys are sorted, so text comes before type.
  // The second was passed as text and keeps its own order. The event nobody listens to is missing.
  EXPECT_EQ(scripts, (std::vector<std::string>{
                         R"(window.__velmoraBridge.emitAll("[[\"assistant\",{\"text\":\"a\",\"type\":\"delta\"}],)"
                         R"([\"assistant\",{\"type\":\"delta\",\"text\":\"b\"}]]"))",
                         R"(window.__velmoraBridge.resolve(2,true,"null"))"}));
  bridge_page_loaded();
}

// The page's side, run in node with the bridge script itself: answers and
// events arrive as data whatever keys they hold (a "__proto__" key stays an
// own key, also twice in one line), and no line costs the others of its
// burst.
TEST_F(PageBridgeTest, ThePageTakesAnswersAndEventsAsData) {
  if (std::system("node --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "node is not installed (scripts/install-deps)";
  install_bridge_event_sink();
  bridge_page_loaded();
  listen_page_event("assistant");
  std::thread emitter([] {
    // The hard cases stand between two plain lines: a doubled key, an object under "__proto__" and
    // 1e999, which is beyond the range of a double. The plain lines must come through on both
    // sides of them.
    emit_json_texts("assistant",
                    {R"({"type":"delta","text":"before"})", R"({"__proto__":1,"__proto__":2,"type":"twice"})",
                     R"({"__proto__":{"polluted":true},"type":"proto"})", R"({"type":"big","n":1e999})",
                     R"({"type":"delta","text":"after"})"});
  });
  emitter.join();
  pump_main_until([&] { return !scripts.empty(); }, 5000);
  ASSERT_EQ(scripts.size(), 1u);
  const std::string events = scripts[0];

  // The page's calls are numbered from 1: listen, then two invokes.
  const json steps = {bridge_script(token), answer_script(1, json(7)),
                      answer_script(2, json{{"__proto__", {{"kept", true}}}, {"name", "x"}}),
                      answer_script(3, fail("Bad \"x\"\n</script>")), events};
  testing::TempDir dir;
  // Puts a few browser globals in place so that the bridge script can install itself. postMessage
  // does nothing; the answers are run from steps once the calls are made, and eval called
  // indirectly runs them in the global scope. Infinity is turned into a text because
  // JSON.stringify would write null.
  testing::write_file(dir / "page.js", "const steps = " + steps.dump() + R"js(;
globalThis.window = globalThis;
globalThis.top = globalThis;
globalThis.location = { protocol: 'app:', host: 'localhost' };
globalThis.webkit = { messageHandlers: { velmora: { postMessage() {} } } };
const run = (0, eval);
(async () => {
  run(steps[0]);
  const seen = [];
  const listening = window.__VELMORA__.listen('assistant', (e) => seen.push(e.payload));
  const profile = window.__VELMORA__.invoke('load_profile');
  const failing = window.__VELMORA__.invoke('x');
  for (const step of steps.slice(1)) run(step);
  await listening;
  const answer = await profile;
  let error = null;
  try { await failing; } catch (e) { error = e; }
  const shape = (value) => ({
    own: Object.keys(value),
    plain: Object.getPrototypeOf(value) === Object.prototype,
    proto: Object.hasOwn(value, '__proto__') ? value['__proto__'] : 'missing',
    n: value.n === Infinity ? 'Infinity' : (value.n ?? null),
  });
  console.log(JSON.stringify({ seen: seen.map(shape), answer: shape(answer), error, polluted: ({}).polluted ?? null }));
})().catch((e) => console.log(JSON.stringify({ failed: String(e) })));
)js");
  FILE* node = ::popen(("node " + (dir / "page.js").string() + " 2>&1").c_str(), "r");
  ASSERT_NE(node, nullptr);
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, node)) > 0;) output.append(buffer, n);
  ASSERT_EQ(::pclose(node), 0) << output;
  // With exceptions off, a text that does not parse gives a discarded value, which is no object
  // and fails the next check with the output printed.
  const json result = json::parse(output, nullptr, false);
  ASSERT_TRUE(result.is_object()) << output;
  // Builds what shape returns for one value. plain is true throughout, as even an object under
  // "__proto__" must not become the prototype.
  const auto shaped = [](json own, json proto, json n = nullptr) {
    return json{{"own", std::move(own)}, {"plain", true}, {"proto", std::move(proto)}, {"n", std::move(n)}};
  };
  // For the doubled key the last value counts, so "__proto__" is 2, and 1e999 arrives as Infinity.
  EXPECT_EQ(result["seen"],
            json::array({shaped({"type", "text"}, "missing"), shaped({"__proto__", "type"}, 2),
                         shaped({"__proto__", "type"}, {{"polluted", true}}),
                         shaped({"type", "n"}, "missing", "Infinity"), shaped({"type", "text"}, "missing")}))
      << output;
  EXPECT_EQ(result["answer"], shaped({"__proto__", "name"}, {{"kept", true}})) << output;
  EXPECT_EQ(result["error"], "Bad \"x\"\n</script>");
  // A fresh object has no polluted member, so the shared Object.prototype was left alone.
  EXPECT_EQ(result["polluted"], nullptr);
  bridge_page_loaded();
}

}  // namespace
}  // namespace velmora
