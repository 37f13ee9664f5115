// The application log: its place, line format, chatter filter, rotation,
// concurrent writers, and that no secret reaches it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "diag/log.h"
#include "support/small_disks.h"
#include "support/test_support.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using testing::FileSizeLimit;
using testing::ScopedEnv;
using testing::TempDir;

class Log : public ::testing::Test {
 protected:
  std::filesystem::path file() const {
    return home.path() / ".local" / "state" / "app.velmora-studio.studio" / "logs" / "velmora.log";
  }
  std::string text() const { return std::filesystem::exists(file()) ? testing::read_file(file()) : ""; }

  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv state_env{"XDG_STATE_HOME", std::nullopt};
};

std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(Log, PathFollowsTheXdgStateFolder) {
  EXPECT_EQ(diag::log_path(), file());
  ScopedEnv profile("USERPROFILE", "/elsewhere");
  EXPECT_EQ(diag::log_path(), file());
  {
    ScopedEnv relative("XDG_STATE_HOME", "state");
    EXPECT_EQ(diag::log_path(), file()) << "a relative XDG value is ignored";
  }
  ScopedEnv state("XDG_STATE_HOME", (home.path() / "st").string());
  EXPECT_EQ(diag::log_path(), home.path() / "st" / "app.velmora-studio.studio" / "logs" / "velmora.log");
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".local")) << "log_path creates nothing";
  EXPECT_FALSE(std::filesystem::exists(home.path() / "Library")) << "no macOS folder in a Linux home";
}

TEST_F(Log, LineFormat) {
  const auto before = now_secs();
  diag::log("engine", R"({"state":"ready"})");
  diag::log("assistant", "  two leading blanks stay\n");
  const auto after = now_secs();
  std::istringstream lines(text());
  std::string line;
  std::vector<std::string> seen;
  while (std::getline(lines, line)) seen.push_back(line);
  ASSERT_EQ(seen.size(), 2u) << text();
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(seen[0], parts, std::regex(R"(([1-9][0-9]*) \[engine\] \{"state":"ready"\})")));
  const auto secs = std::stoll(parts[1]);
  EXPECT_GE(secs, before);
  EXPECT_LE(secs, after);
  EXPECT_TRUE(std::regex_match(seen[1], std::regex(R"([0-9]+ \[assistant\]   two leading blanks stay)")));
  EXPECT_EQ(text().back(), '\n');
  EXPECT_EQ(text().find('\r'), std::string::npos);
}

TEST_F(Log, TrimsTrailingWhiteSpaceOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"ends in a line feed\n", "ends in a line feed"},
      {"mixed \t\r\n\v\f", "mixed"},
      {"unicode\u00A0\u3000\u2028\u2003\u0085", "unicode"},
      {"inner\nbreak stays\n", "inner\nbreak stays"},
      {"not space\u200B", "not space\u200B"},  // zero width space is not White_Space
  };
  for (const auto& [message, written] : cases) {
    std::filesystem::remove(file());
    diag::log("assistant", message);
    const std::string content = text();
    ASSERT_GT(content.size(), 0u);
    const auto start = content.find("] ") + 2;
    EXPECT_EQ(content.substr(start), written + "\n");
  }
}

TEST_F(Log, WritesNothingForEmptyOrChatter) {
  for (const std::string message :
       {"", "   ", "\n\t \u3000", "2025 - INFO - started", "x Processing request of type Call"}) {
    diag::log("engine", message);
  }
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".local")) << "no folder for dropped lines";

  for (const std::string message : {"INFO alone", "a - info - b", "a -INFO- b", "processing request of type"}) {
    diag::log("report", message);
  }
  std::istringstream lines(text());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) ++count;
  EXPECT_EQ(count, 4);
}

TEST_F(Log, RotatesOnceAboveTwoMebibytes) {
  std::filesystem::create_directories(file().parent_path());
  const std::string exactly(2097152, 'a');
  testing::write_file(file(), exactly);
  testing::write_file(file().parent_path() / "velmora.log.1", "older copy");

  diag::log("engine", "kept in the full file");
  EXPECT_EQ(testing::read_file(file()).substr(0, exactly.size()), exactly) << "exactly 2 MiB is kept";
  const auto grown = std::filesystem::file_size(file());
  EXPECT_GT(grown, exactly.size());

  diag::log("engine", "first line of a new file");
  const auto rotated = file().parent_path() / "velmora.log.1";
  EXPECT_EQ(std::filesystem::file_size(rotated), grown);
  EXPECT_TRUE(std::regex_match(text(), std::regex("[0-9]+ \\[engine\\] first line of a new file\n")));
}

TEST_F(Log, WithoutAnAbsoluteHomeNothingIsWritten) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(home.path());
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("rel")}) {
    ScopedEnv no_home("HOME", value);
    EXPECT_TRUE(diag::log_path().empty());
    diag::log("engine", "nowhere");
  }
  std::filesystem::current_path(previous);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 0) << "nothing in the working folder";
}

TEST_F(Log, ConcurrentWritersNeverMixLines) {
  constexpr int kThreads = 8, kLines = 300;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      const std::string body(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) diag::log("assistant", std::to_string(t) + ":" + body);
    });
  }
  for (auto& writer : writers) writer.join();
  std::istringstream lines(text());
  std::string line;
  int count = 0;
  const std::regex whole(R"([0-9]+ \[assistant\] ([0-7]):([a-h])\2{199})");
  while (std::getline(lines, line)) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(line, parts, whole)) << line.substr(0, 80);
    EXPECT_EQ(parts[1].str()[0] - '0', parts[2].str()[0] - 'a');
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// A flood on one line takes one bounded entry, cut where a character ends,
// with what was cut said at its end.
TEST_F(Log, ALongEntryIsCutWithAMarker) {
  constexpr std::size_t kBound = 64 * 1024;
  struct Case {
    std::string message;
    bool cut;
  };
  const Case cases[] = {
      {std::string(kBound - 100, 'a'), false},
      {std::string(kBound, 'b'), true},
      {std::string(12u << 20, 'c'), true},
      // Two-byte characters over an odd bound: a cut in a character's middle would show.
      {[] {
         std::string text = "x";
         while (text.size() < 200000) text += "\u00e9";
         return text;
       }(),
       true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(file());
    diag::log("assistant", c.message);
    const std::string content = text();
    const auto lines = lines_of(content);
    ASSERT_EQ(lines.size(), 1u) << c.message.size();
    EXPECT_LE(content.size(), kBound);
    EXPECT_EQ(content.back(), '\n');
    const std::string& line = lines[0];
    const auto start = line.find("] ") + 2;
    if (!c.cut) {
      EXPECT_EQ(line.substr(start), c.message);
      continue;
    }
    std::smatch marker;
    ASSERT_TRUE(std::regex_search(line, marker, std::regex(R"( \[([0-9]+) more bytes cut\]$)"))) << line.substr(0, 60);
    const std::string kept = line.substr(start, static_cast<std::size_t>(marker.position(0)) - start);
    EXPECT_EQ(kept.size() + std::stoull(marker[1]), c.message.size());
    EXPECT_EQ(c.message.compare(0, kept.size(), kept), 0) << "the kept part is the message's beginning";
    EXPECT_GT(kept.size(), kBound - 100);
    EXPECT_TRUE(is_valid_utf8(kept));
  }
}

// The disk takes only part of an entry: none of it stays to be glued to the
// next one.
TEST_F(Log, AnEntryTheDiskCannotHoldIsNotWritten) {
  diag::log("engine", "before the disk filled");
  const auto size = std::filesystem::file_size(file());
  {
    FileSizeLimit full(size + 20);
    diag::log("assistant", "a log line longer than the room that is left");
    EXPECT_EQ(std::filesystem::file_size(file()), size);
  }
  diag::log("assistant", "after the disk was freed");
  const auto lines = lines_of(text());
  ASSERT_EQ(lines.size(), 2u) << text();
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"([0-9]+ \[engine\] before the disk filled)"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"([0-9]+ \[assistant\] after the disk was freed)"))) << lines[1];
}

TEST_F(Log, NoSecretReachesTheFile) {
  const std::string jwt =
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";
  diag::log("assistant", "request failed: Authorization: Bearer opaque-token-123 sent");
  diag::log("assistant", "token " + jwt + " expired");
  diag::log("engine", R"({"refresh_token":"rt-plain-456","access_token":"at-plain-789","state":"ready"})");
  diag::log("assistant", "velmora-studio://auth-callback#access_token=at-frag-1&refresh_token=rt-frag-2&type=x");
  diag::log("assistant", R"(sign_in {"email":"a@b.c","password":"hunter2-secret"})");
  const std::string content = text();
  for (const std::string& secret :
       std::vector<std::string>{"opaque-token-123", jwt.substr(0, 20), "dozjgNryP4J3", "rt-plain-456", "at-plain-789",
                                "at-frag-1", "rt-frag-2", "hunter2-secret"}) {
    EXPECT_EQ(content.find(secret), std::string::npos) << secret << " in\n" << content;
  }
  EXPECT_NE(content.find(R"("state":"ready")"), std::string::npos);
  EXPECT_NE(content.find("type=x"), std::string::npos);
}

}  // namespace
}  // namespace velmora
