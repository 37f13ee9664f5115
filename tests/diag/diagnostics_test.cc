// The diagnostics bundle's parts: log tails, the home mask, Live's log
// excerpt, the studio counts, the engine version and the system line.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <gtest/gtest.h>

#include <fstream>

#include "diag/diagnostics.h"
#include "support/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::ScopedEnv;
using testing::set_mtime;
using testing::TempDir;
using testing::write_file;

std::string numbered_lines(int first, int last, const std::string& word = "line") {
  std::string text;
  for (int i = first; i <= last; ++i) text += word + " " + std::to_string(i) + "\n";
  return text;
}

TEST(Tail, LastLinesAsText) {
  TempDir dir;
  struct Case {
    std::string content;
    std::size_t count;
    std::string expected;
  };
  const Case cases[] = {
      {"a\nb\nc\n", 2, "b\nc"},
      {"a\nb\nc", 2, "b\nc"},
      {"a\r\nb\r\n", 5, "a\nb"},
      {"a\rb\n", 1, "a\rb"},
      {"only\r", 1, "only\r"},
      {"a\n\nb\n", 2, "\nb"},
      {"bad \xff byte\n", 1, "bad \xEF\xBF\xBD byte"},
      {"", 3, ""},
      {"\n", 3, ""},
      {"a\nb\n", 0, ""},
  };
  for (const auto& c : cases) {
    write_file(dir / "log", c.content);
    EXPECT_EQ(diag::tail(dir / "log", c.count), c.expected) << c.content;
  }
  EXPECT_EQ(diag::tail(dir / "missing", 3), "");
  fs::create_directories(dir / "folder");
  EXPECT_EQ(diag::tail(dir / "folder", 3), "");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(diag::tail(dir / "fifo", 3), "") << "a FIFO is not waited on";
}

TEST(Tail, ReadsFromTheEndAcrossBlocks) {
  TempDir dir;
  // 20,000 lines of about 11 bytes: several 64 KiB blocks, lines cut by
  // their boundaries, a multi-byte character in every line.
  write_file(dir / "big", numbered_lines(1, 20000, "l\u00e9gne"));
  EXPECT_EQ(diag::tail(dir / "big", 3), "l\u00e9gne 19998\nl\u00e9gne 19999\nl\u00e9gne 20000");
  const std::string many = diag::tail(dir / "big", 12000);
  EXPECT_EQ(many.substr(0, many.find('\n')), "l\u00e9gne 8001");
  EXPECT_EQ(std::count(many.begin(), many.end(), '\n'), 11999);
  const std::string all = diag::tail(dir / "big", 20000);
  EXPECT_EQ(all + "\n", numbered_lines(1, 20000, "l\u00e9gne"));
  EXPECT_EQ(diag::tail(dir / "big", 30000), all);

  // One line longer than a block.
  const std::string long_line(200000, 'x');
  write_file(dir / "long", "first\n" + long_line + "\nlast\n");
  EXPECT_EQ(diag::tail(dir / "long", 2), long_line + "\nlast");
  EXPECT_EQ(diag::tail(dir / "long", 3), "first\n" + long_line + "\nlast");
}

TEST(Mask, ReplacesTheHomeFolder) {
  struct Case {
    std::optional<std::string> home;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"/Users/u", "/Users/u/Music and /Users/u", "~/Music and ~"},
      {"/Users/u", "/Users/u2/x", "~2/x"},
      {"/Users/u", "/Users/u/Users/u/", "~~/"},
      {"/", "/Users/u/Music", "/Users/u/Music"},
      {"", "/Users/u/Music", "/Users/u/Music"},
      {std::nullopt, "/Users/u/Music", "/Users/u/Music"},
      {"/h", "/h/a /h", "~/a ~"},
  };
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(diag::mask(c.input), c.expected) << c.input;
  }
}

class LiveLog : public ::testing::Test {
 protected:
  fs::path prefs() const { return home.path() / "Library" / "Preferences" / "Ableton"; }
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
};

TEST_F(LiveLog, NullWithoutALogTxt) {
  EXPECT_EQ(diag::live_log(), nullptr) << "no preference folder";
  fs::create_directories(prefs() / "Live 11.3");
  write_file(prefs() / "Live 12" / "Other.txt", "x");
  write_file(prefs() / "Log.txt", "a plain file beside the folders");
  EXPECT_EQ(diag::live_log(), nullptr);
  ScopedEnv relative("HOME", "relative/home");
  EXPECT_EQ(diag::live_log(), nullptr);
}

TEST_F(LiveLog, NewestLogAndItsKeptLines) {
  write_file(prefs() / "Live 11.3" / "Log.txt", "Velmora old\n");
  set_mtime(prefs() / "Live 11.3" / "Log.txt", 1700000000);
  write_file(prefs() / "Live 12.0.5" / "Log.txt",
             "1 Started: Live 12.0.5\n"
             "2 Velmora loaded from " +
                 home.path().string() +
                 "/Music\n"
                 "3 error in lower case\n"
                 "4 Velmora Received command get_session_info\n"
                 "5 Error Client handler ended\n"
                 "Traceback (most recent call last):\n"
                 "7 RuntimeError: Exception in thread\n"
                 "8 Connection accepted\n"
                 "9 Client disconnected Velmora\n");
  set_mtime(prefs() / "Live 12.0.5" / "Log.txt", 1700000500);
  EXPECT_EQ(diag::live_log(),
            json({{"live", "Live 12.0.5"},
                  {"lines",
                   "1 Started: Live 12.0.5\n2 Velmora loaded from ~/Music\nTraceback (most recent call last):\n"
                   "7 RuntimeError: Exception in thread"}}));
}

TEST_F(LiveLog, TiesGoToTheFolderListedLater) {
  for (const char* name : {"Live A", "Live B", "Live C"}) {
    write_file(prefs() / name / "Log.txt", std::string("Velmora ") + name + "\n");
    set_mtime(prefs() / name / "Log.txt", 1700000000);
  }
  std::string last;
  for (const auto& entry : fs::directory_iterator(prefs())) last = entry.path().filename().string();
  EXPECT_EQ(diag::live_log(), json({{"live", last}, {"lines", "Velmora " + last}}));
}

TEST_F(LiveLog, OnlyTheLastLinesAreExaminedAndSent) {
  // 10,000 lines, all kept by the filter: the first 4,000 are never looked
  // at, and of the last 6,000 only the last 150 go.
  write_file(prefs() / "Live 12" / "Log.txt", numbered_lines(1, 10000, "Velmora"));
  const json found = diag::live_log();
  ASSERT_TRUE(found.is_object());
  EXPECT_EQ(found["lines"].get<std::string>() + "\n", numbered_lines(9851, 10000, "Velmora"));

  // Kept lines only among the first 4,000: nothing is sent.
  write_file(prefs() / "Live 12" / "Log.txt", numbered_lines(1, 4000, "Velmora") + numbered_lines(4001, 10000, "x"));
  EXPECT_EQ(diag::live_log(), json({{"live", "Live 12"}, {"lines", ""}}));
}

TEST(StudioCounts, FromTheThreeFiles) {
  TempDir dir;
  struct Case {
    std::string name;
    std::optional<std::string> plugins, index;
    std::optional<json> profile;
    json expected;
  };
  const json banks = json::array({{{"path", "/a"}, {"enabled", true}}, {{"path", "/b"}, {"enabled", false}}});
  const Case cases[] = {
      {"nothing",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {{"has_profile", false},
        {"plugins_in_catalogue", nullptr},
        {"samples_indexed", nullptr},
        {"sample_banks", nullptr}}},
      {"all",
       R"([{"name":"a"},{"name":"b"},{"name":"c"}])",
       R"({"file_count":12,"banks":[]})",
       json{{"sample_banks", banks}},
       {{"has_profile", true}, {"plugins_in_catalogue", 3}, {"samples_indexed", 12}, {"sample_banks", 2}}},
      {"odd values",
       R"({"name":"a"})",
       R"({"file_count":12.5})",
       json{{"notes", ""}},
       {{"has_profile", true}, {"plugins_in_catalogue", 0}, {"samples_indexed", 0}, {"sample_banks", nullptr}}},
      {"negative",
       "[]",
       R"({"file_count":-1})",
       json("text"),
       {{"has_profile", true}, {"plugins_in_catalogue", 0}, {"samples_indexed", 0}, {"sample_banks", nullptr}}},
      {"broken files",
       "[broken",
       R"("12")",
       json{{"sample_banks", "x"}},
       {{"has_profile", true}, {"plugins_in_catalogue", nullptr}, {"samples_indexed", 0}, {"sample_banks", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path() / "u");
    fs::create_directories(dir.path() / "u");
    if (c.plugins) write_file(dir.path() / "u" / "plugins.json", *c.plugins);
    if (c.index) write_file(dir.path() / "u" / "sample_index.json", *c.index);
    EXPECT_EQ(diag::studio_counts(dir.path() / "u", c.profile), c.expected);
  }
}

TEST(Diagnostics, TheWholeBundle) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv state("XDG_STATE_HOME", (home.path() / "state").string());
  const fs::path logs = home.path() / "state" / "app.velmora-studio.studio" / "logs";
  write_file(logs / "velmora.log",
             "1 [engine] {\"setup\":\"running\"}\n2 [assistant] at " + home.path().string() + "/x\n");
  write_file(home.path() / "user" / "profile.json", R"({"sample_banks":[{"path":"/a"}]})");
  write_file(home.path() / "kit" / "ENGINE_VERSION", "\"2.5.0\"");

  diag::DiagnosticsInput input;
  input.app_version = "0.1.0";
  input.user_folder = home.path() / "user";
  input.engine_root = home.path() / "kit";
  input.live = {{"connected", false}};
  input.engine_status = {{"setup", "none"}, {"live_script", nullptr}};
  const json bundle = diag::diagnostics(input);
  EXPECT_EQ(bundle["app"], "0.1.0");
  EXPECT_EQ(bundle["engine"], "2.5.0");
  EXPECT_EQ(bundle["os"], diag::os_text());
  EXPECT_EQ(bundle["live"], input.live);
  EXPECT_EQ(bundle["engine_status"], input.engine_status);
  EXPECT_EQ(bundle["studio"], json({{"has_profile", true},
                                    {"plugins_in_catalogue", nullptr},
                                    {"samples_indexed", nullptr},
                                    {"sample_banks", 1}}));
  EXPECT_EQ(bundle["app_log"], "1 [engine] {\"setup\":\"running\"}\n2 [assistant] at ~/x");
  EXPECT_EQ(bundle["quick_add_log"], "");
  EXPECT_EQ(bundle["live_log"], nullptr);
  EXPECT_EQ(bundle.size(), 9u);

  // The version file is JSON or nothing; no engine root, no version.
  for (const auto& [content, engine] : std::vector<std::pair<std::string, json>>{
           {"1.2.3", nullptr}, {"{\"v\":1}", {{"v", 1}}}, {"\xEF\xBB\xBF\"1\"", nullptr}}) {
    write_file(home.path() / "kit" / "ENGINE_VERSION", content);
    EXPECT_EQ(diag::diagnostics(input)["engine"], engine) << content;
  }
  input.engine_root.reset();
  EXPECT_EQ(diag::diagnostics(input)["engine"], nullptr);
}

TEST(Diagnostics, SystemLine) {
  // The same fields read another way: os-release's PRETTY_NAME and uname.
  std::string pretty;
  std::ifstream release("/etc/os-release");
  for (std::string line; std::getline(release, line);) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    pretty = line.substr(12);
    if (!pretty.empty() && (pretty.front() == '"' || pretty.front() == '\''))
      pretty = pretty.substr(1, pretty.size() - 2);
  }
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(diag::os_text(), "Linux " + pretty + " " + names.machine);
  EXPECT_FALSE(pretty.empty());
}

}  // namespace
}  // namespace velmora
