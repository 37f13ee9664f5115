// The real window under a virtual display and a private session bus: the
// application on its test page, the bridge, deep links, a second launch, the
// window's size, pin and paint, a restart and the exit.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "context/assets.h"
#include "support/test_support.h"

namespace velmora {
namespace {

using testing::json;
using testing::read_file;

// The shell's command -v exits with 0 when it finds the program, so a zero result from system()
// means it is there.
bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The report lines the test page sent through the stand-in opener, by label.
std::multimap<std::string, json> reports(const std::filesystem::path& file) {
  // Entries with the same label keep the order in which they were inserted, here the order of the
  // lines in the file. The checks rely on this when they take ready[0] as the first start and
  // ready[1] as the one after the restart.
  std::multimap<std::string, json> found;
  std::ifstream in(file);
  const std::string prefix = "https://report.invalid/";
  for (std::string line; std::getline(in, line);) {
    // A position of 0 limits rfind to a match at the very start, which makes this a prefix test.
    if (line.rfind(prefix, 0) != 0) continue;
    const auto hash = line.find('#');
    if (hash == std::string::npos) continue;
    // With exceptions switched off, a broken value comes back as discarded and its line is
    // skipped. After the prefix, a line ending in ready#%7B%7D is stored under "ready" with the
    // value {}.
    auto value = json::parse(percent_decode(line.substr(hash + 1)), nullptr, false);
    if (!value.is_discarded()) found.emplace(line.substr(prefix.size(), hash - prefix.size()), value);
  }
  return found;
}

// Removes newlines and spaces from the end only, so that an exit code stored as "0\n" compares
// equal to "0".
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The session runs once, before the first test of the suite, and leaves its results in the static
// members. The checks only read those and the files in dir.
class WindowSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaving here keeps available false and dir null. SetUp then skips the test, so no check gets
    // to use dir.
    if (!have("xvfb-run") || !have("dbus-run-session") || !have("xwininfo") || !have("import") || !have("xev")) {
      return;
    }
    available = true;
    dir = new testing::TempDir();
    // The timeout ends a session that hangs after 280 seconds. xvfb-run -a looks for a free
    // display number, and dbus-run-session gives the script a bus of its own that ends with it.
    // The script receives the path of the test host and the output folder as its two arguments.
    const std::string command = "timeout 280 xvfb-run -a -s '-screen 0 1280x1024x24' dbus-run-session -- '" +
                                std::string(VELMORA_SOURCE_DIR) + "/tests/host/window_session.sh' '" +
                                VELMORA_TEST_HOST_PATH + "' '" + dir->path().string() + "' >/dev/null 2>&1";
    // The exit status is not looked at: a session that failed shows up in the checks through
    // missing reports or files.
    std::system(command.c_str());
    found = reports(dir->path() / "report.txt");
  }
  // When the tools were missing dir is still null, and deleting a null pointer does nothing.
  static void TearDownTestSuite() { delete dir; }
  void SetUp() override {
    if (!available) GTEST_SKIP() << "needs xvfb-run, dbus-run-session, xwininfo, import and xev";
  }
  static std::filesystem::path out(const char* name) { return dir->path() / name; }
  // Gives the values of one label in the order they were reported, or an empty list if there were
  // none. Callers therefore assert on the size before they index.
  static std::vector<json> all(const std::string& label) {
    std::vector<json> list;
    auto [from, to] = found.equal_range(label);
    for (auto it = from; it != to; ++it) list.push_back(it->second);
    return list;
  }

  // The checks return void because the ASSERT macros leave the function they stand in with a plain
  // return. A fatal failure thus ends one check, and the ones after it still run.
  static void TheBridgeResolvesAndRejectsWithPlainStrings();
  static void ThePageIsServedFromTheOwnSecureOrigin();
  static void TheLaunchLinkIsHeldUntilThePageListensAndSecondLaunchesDeliverOne();
  static void TheWindowHasTheAskedSizeLimitsNameAndPin();
  static void TheScreenshotShowsThePage();
  static void RestartKeepsLocalStorageAndExitEndsCleanly();

  static inline bool available = false;
  static inline testing::TempDir* dir = nullptr;
  static inline std::multimap<std::string, json> found;
};

void WindowSession::TheBridgeResolvesAndRejectsWithPlainStrings() {
  auto ready = all("ready");
  ASSERT_FALSE(ready.empty()) << read_file(out("app.err"));
  // Each call is reported as an object with either "ok" and the value, or "err" and the message.
  // The "type" beside an error has to be "string", which shows that the page was handed plain text
  // and not an error object.
  const json& r = ready[0];
  EXPECT_EQ(r["version"], json({{"ok", "0.1.0"}}));
  EXPECT_EQ(r["unknown"], json({{"err", "Command no_such_command not found"}, {"type", "string"}}));
  EXPECT_EQ(r["refused"],
            json({{"err", "Command plugin:window|set_always_on_top not allowed by ACL"}, {"type", "string"}}));
  EXPECT_EQ(r["notFound"], json({{"err", "Command name not found"}, {"type", "string"}}));
  EXPECT_EQ(r["pin"], json({{"ok", nullptr}}));
  EXPECT_EQ(r["badLink"], json({{"err", "Only web, mail and telephone links can be opened."}, {"type", "string"}}));
  EXPECT_EQ(r["scope"], json({{"err", "Not allowed to open url file:///etc/passwd"}, {"type", "string"}}));
  // Only the type is compared here, so the wording of this message may change without breaking the
  // check.
  EXPECT_EQ(r["badArgs"]["type"], "string");
  EXPECT_EQ(r["deep"], json({{"err", "The request is not valid JSON."}, {"type", "string"}}));
  EXPECT_EQ(r["surrogate"], json({{"err", "The request is not valid JSON."}, {"type", "string"}}));
  EXPECT_EQ(r["bridgeFrozen"], true);
}

void WindowSession::ThePageIsServedFromTheOwnSecureOrigin() {
  auto ready = all("ready");
  ASSERT_FALSE(ready.empty());
  EXPECT_EQ(ready[0]["fetch"], json({{"served", true}}));
  EXPECT_EQ(ready[0]["fallback"], true) << "an unknown path serves the start page";
  EXPECT_EQ(ready[0]["secure"], true);
}

void WindowSession::TheLaunchLinkIsHeldUntilThePageListensAndSecondLaunchesDeliverOne() {
  auto ready = all("ready");
  ASSERT_FALSE(ready.empty());
  EXPECT_EQ(ready[0]["current"], json({{"ok", {"velmora-studio://auth-callback#launch=1"}}}));
  // The whole list is compared in order, so a link that is lost, delivered twice or out of turn
  // fails the check. The launch link must appear once, although the application starts twice.
  std::vector<std::string> links;
  for (const json& event : all("deep-link")) {
    EXPECT_EQ(event["event"], "deep-link");
    links.push_back(event["payload"].get<std::string>());
  }
  EXPECT_EQ(links, (std::vector<std::string>{
                       "velmora-studio://auth-callback#launch=1",
                       "velmora-studio://auth-callback#access_token=x&n=2",
                       "velmora-studio://auth-callback#pin",
                       "velmora-studio://auth-callback#restart",
                       "velmora-studio://auth-callback#quit",
                   }));
  EXPECT_EQ(trimmed(read_file(out("second.rc"))), "0") << "the second process ends at once";
  EXPECT_EQ(read_file(out("app.err")).find("access_token"), std::string::npos) << "no link is logged";
}

void WindowSession::TheWindowHasTheAskedSizeLimitsNameAndPin() {
  auto ready = all("ready");
  ASSERT_FALSE(ready.empty());
  EXPECT_EQ(ready[0]["size"], json({460, 860}));
  const std::string hints = read_file(out("xprop.txt"));
  EXPECT_NE(hints.find("WM_NAME(STRING) = \"Velmora Studio\""), std::string::npos) << hints;
  // The page's smallest size, 320 x 420, with the 5 px frame the window draws round it.
  EXPECT_NE(hints.find("minimum size: 330 by 430"), std::string::npos) << hints;
  // The window must not state an upper limit at all, so the text may not occur anywhere in the
  // hints.
  EXPECT_EQ(hints.find("maximum size"), std::string::npos) << hints;
  // No window manager runs: the pin shows as its requests to one (release,
  // then "not below" and "above").
  ASSERT_EQ(all("pinned").size(), 1u);
  const std::string requests = read_file(out("xev.txt"));
  std::size_t count = 0;
  // Counts each occurrence by searching on from one character past the previous match.
  for (auto at = requests.find("(_NET_WM_STATE)"); at != std::string::npos;
       at = requests.find("(_NET_WM_STATE)", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 3u) << requests;
}

void WindowSession::TheScreenshotShowsThePage() {
  ASSERT_TRUE(std::filesystem::exists(out("shot.png"))) << read_file(out("steps.txt"));
  // Writes the colour of the single pixel at x 200, y 250 to a file, since system() returns only a
  // status. The text is compared exactly, as red, green and blue.
  const std::string command = "convert '" + out("shot.png").string() + "' -format '%[pixel:p{200,250}]' info: > '" +
                              out("pixel.txt").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_file(out("pixel.txt")), "srgb(54,197,160)");
}

void WindowSession::RestartKeepsLocalStorageAndExitEndsCleanly() {
  auto ready = all("ready");
  // One "ready" report per start: exactly two mean that the page came up again after the restart
  // and not a third time.
  ASSERT_EQ(ready.size(), 2u) << read_file(out("steps.txt"));
  // The first start must find the storage empty, otherwise "kept" in the second report would not
  // prove that the value outlived the restart.
  EXPECT_EQ(ready[0]["storage"], nullptr);
  EXPECT_EQ(ready[1]["storage"], "kept");
  EXPECT_EQ(ready[1]["current"], json({{"ok", nullptr}})) << "a restart is launched without the old links";
  EXPECT_EQ(trimmed(read_file(out("app.rc"))), "0");
  EXPECT_EQ(read_file(out("steps.txt")), "");
}

// One session is one virtual display: every check reads the same run.
TEST_F(WindowSession, RunsTheApplicationEndToEnd) {
  {
    // The trace adds the name of the check to every failure message inside this block and is gone
    // at its end, so the next check does not carry it.
    SCOPED_TRACE("TheBridgeResolvesAndRejectsWithPlainStrings");
    TheBridgeResolvesAndRejectsWithPlainStrings();
  }
  {
    SCOPED_TRACE("ThePageIsServedFromTheOwnSecureOrigin");
    ThePageIsServedFromTheOwnSecureOrigin();
  }
  {
    SCOPED_TRACE("TheLaunchLinkIsHeldUntilThePageListensAndSecondLaunchesDeliverOne");
    TheLaunchLinkIsHeldUntilThePageListensAndSecondLaunchesDeliverOne();
  }
  {
    SCOPED_TRACE("TheWindowHasTheAskedSizeLimitsNameAndPin");
    TheWindowHasTheAskedSizeLimitsNameAndPin();
  }
  {
    SCOPED_TRACE("TheScreenshotShowsThePage");
    TheScreenshotShowsThePage();
  }
  {
    SCOPED_TRACE("RestartKeepsLocalStorageAndExitEndsCleanly");
    RestartKeepsLocalStorageAndExitEndsCleanly();
  }
}

}  // namespace
}  // namespace velmora
