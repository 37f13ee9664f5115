/*
 * Checks which folder the environment gives for the user's files, and how JSON values are written
 * to disk and read back. The write tests compare exact bytes, then look at what remains in the
 * folder after success, refusal, a failed rename and competing writers. The read tests feed
 * broken, oversized and unusual files, for which read_json gives nullopt without a reason, whereas
 * write_json reports an error text. The file tests each work in a TempDir of their own, so
 * counting its entries reveals a leftover temporary file.
 */
#include "shell/json_files.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/process.h"
#include "shell/paths.h"
#include "support/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

TEST(UserDir, FollowsHomeThenUserProfile) {
  {
    // Each block sets or clears both variables, so the values of the machine running the test
    // cannot leak into the result.
    ScopedEnv home("HOME", "/Users/ana");
    ScopedEnv profile("USERPROFILE", "/elsewhere");
    EXPECT_EQ(user_dir(), fs::path("/Users/ana/Music/Ableton/User Library/Velmora"));
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv profile("USERPROFILE", "C:/Users/ana");
    EXPECT_EQ(user_dir(), fs::path("C:/Users/ana/Music/Ableton/User Library/Velmora"));
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(user_dir(), fs::path("Music/Ableton/User Library/Velmora"));
  }
  {
    // An empty HOME ends the search before USERPROFILE is looked at, which gives the same relative
    // path as having neither variable.
    ScopedEnv home("HOME", "");
    ScopedEnv profile("USERPROFILE", "/ignored");
    EXPECT_EQ(user_dir(), fs::path("Music/Ableton/User Library/Velmora")) << "set but empty counts as set";
  }
}

TEST(WriteJson, WritesTheFileFormat) {
  // Object keys come out sorted by their bytes: "A" is 0x41, "z" is 0x7A and "é" starts with 0xC3,
  // so it goes last. Empty arrays and objects stay on one line, 120.0 keeps its decimal so that it
  // reads back as a float, and of the non-ASCII text and the slash nothing is escaped.
  const std::pair<json, std::string> cases[] = {
      {json::object({{"b", 1}, {"a", json::array()}}), "{\n  \"a\": [],\n  \"b\": 1\n}"},
      {json::object({{"project", "Demo"}, {"messages", json::array()}, {"memo", json::array()}}),
       "{\n  \"memo\": [],\n  \"messages\": [],\n  \"project\": \"Demo\"\n}"},
      {json::object(), "{}"},
      {json::array({1, json::object({{"k", true}}), nullptr}), "[\n  1,\n  {\n    \"k\": true\n  },\n  null\n]"},
      {json(120.0), "120.0"},
      {json(0.1), "0.1"},
      {json(-7), "-7"},
      {json("q\" b\\ s/ \b\f\n\r\t \x01 \x1f é ✓"), "\"q\\\" b\\\\ s/ \\b\\f\\n\\r\\t \\u0001 \\u001f é ✓\""},
      {json::object({{"é", 1}, {"z", 2}, {"A", 3}}), "{\n  \"A\": 3,\n  \"z\": 2,\n  \"é\": 1\n}"},
  };
  TempDir dir;
  for (const auto& [value, expected] : cases) {
    const fs::path target = dir / "out.json";
    auto written = write_json(target, value);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(*written, target.string());
    EXPECT_EQ(read_file(target), expected);
  }
}

TEST(WriteJson, ReplacesInvalidUtf8InsteadOfFailing) {
  TempDir dir;
  // The literal is split because "c" is a hex digit and would otherwise be taken into the \xff
  // escape. The byte 0xFF cannot occur in UTF-8; it is replaced by U+FFFD, the bytes EF BF BD.
  const std::string broken = std::string("ab\xff") + "c";
  auto written = write_json(dir / "t.json", json::object({{"name", broken}}));
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(read_file(dir / "t.json"),
            "{\n  \"name\": \"ab\xEF\xBF\xBD"
            "c\"\n}");
}

TEST(WriteJson, ALongButLegalTargetNameIsWritten) {
  TempDir dir;
  const std::string name = std::string(250, 'n') + ".json";  // 255 bytes
  // 255 bytes is the usual limit for one file name, so a temporary file named by adding to the
  // target's name could not be created here.
  auto written = write_json(dir / name, json::object({{"v", 1}}));
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(read_file(dir / name), "{\n  \"v\": 1\n}");
}

TEST(WriteJson, TheFirstWriteOfAFolderRemovesTemporariesOfEndedProcesses) {
  TempDir dir;
  platform::Command ended;
  ended.program = "/bin/true";
  auto child = platform::spawn(ended);
  ASSERT_TRUE(child.ok());
  const pid_t gone = child->pid();
  // Waiting reaps the child, so from here on its id stands for a process that has ended, unless
  // the system hands the number out again.
  child->wait();
  const std::string dead = std::to_string(gone);
  // The parent of the test is a second process that is still running, and its temporary file has
  // to survive.
  const std::string alive = std::to_string(::getppid());
  // Two name forms are tried for the ended process, with its id in the middle and with its id near
  // the end. They are placed before any write_json to this folder, since it is the first write
  // that clears them.
  for (const std::string& name : {".velmora-" + dead + "-1.json.tmp", "thread.json.tmp-" + dead + "-2",
                                  ".velmora-" + alive + "-3.json.tmp", std::string("notes.txt")}) {
    write_file(dir / name, "partial");
  }
  ASSERT_TRUE(write_json(dir / "index.json", json::object()).ok());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".velmora-" + alive + "-3.json.tmp", "index.json", "notes.txt"}));
}

TEST(ReadJson, ReadsOnlyRegularFilesOfBoundedSize) {
  TempDir dir;
  // Opening a FIFO for reading normally blocks until a writer comes, so a plain open would hang
  // the test here.
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  EXPECT_EQ(read_json(dir / "fifo.json"), std::nullopt) << "no wait for a writer";
  // This device has no end, so a reader that did not check the kind of file would go on until its
  // size limit or its memory ran out.
  EXPECT_EQ(read_json("/dev/zero"), std::nullopt);
  EXPECT_EQ(read_json(dir.path()), std::nullopt);
  {
    // A valid value with 65 MiB of blanks after it: too large all the same.
    const fs::path big = dir / "big.json";
    // 65u << 20 is 68,157,440 blanks, past the 64 MiB limit. The leading 1 is valid JSON, so size
    // is the only ground for refusing the file.
    write_file(big, "1" + std::string(65u << 20, ' '));
    EXPECT_EQ(read_json(big), std::nullopt);
  }
  write_file(dir / "small.json", "[1]");
  EXPECT_EQ(read_json(dir / "small.json"), json::array({1}));
}

// What read_json could not read back is never written: the old file, and
// the folder, stay as they were.
TEST(WriteJson, RefusesAValueTooLargeToReadBack) {
  TempDir dir;
  const fs::path file = dir / "profile.json";
  ASSERT_TRUE(write_json(file, json{{"version", 1}}).ok());
  const std::string before = read_file(file);
  // The text is the string and its two quotes: one byte over the limit.
  const auto refused = write_json(file, json(std::string(kMaxJsonFile - 1, 'x')));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "The data is too large to store (over 64 MiB).");
  EXPECT_EQ(read_file(file), before);
  // One entry means the refused write left no temporary file beside the old one.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  // This text is two bytes over the limit, because of its quotes. The missing folder "new" shows
  // that the size is checked before folders are created.
  EXPECT_FALSE(write_json(dir / "new" / "x.json", json(std::string(kMaxJsonFile, 'x'))).ok());
  EXPECT_FALSE(fs::exists(dir / "new"));

  // At the limit exactly it is written, and reads back.
  ASSERT_TRUE(write_json(file, json(std::string(kMaxJsonFile - 2, 'y'))).ok());
  EXPECT_EQ(fs::file_size(file), kMaxJsonFile);
  const auto back = read_json(file);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->get_ref<const std::string&>().size(), kMaxJsonFile - 2);
}

TEST(WriteJson, CreatesMissingFoldersAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir / "a/b/c/profile.json";
  ASSERT_TRUE(write_json(target, json::object({{"v", 1}})).ok());
  EXPECT_EQ(read_file(target), "{\n  \"v\": 1\n}");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(target.parent_path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"profile.json"});
}

TEST(WriteJson, FailsWithTheSystemTextWhenAFileIsInTheWay) {
  TempDir dir;
  write_file(dir / "blocker", "x");
  // "blocker" is a regular file, so no folder can be made below it and the system's ENOTDIR text
  // comes through unchanged.
  auto written = write_json(dir / "blocker/sub/profile.json", json::object());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Not a directory");
  EXPECT_EQ(read_file(dir / "blocker"), "x");
}

TEST(WriteJson, FailedRenameKeepsTheOldTarget) {
  TempDir dir;
  fs::create_directories(dir / "target.json/inside");  // a folder with content cannot be renamed over
  auto written = write_json(dir / "target.json", json::object());
  ASSERT_FALSE(written.ok());
  // This is the text of EISDIR, which renaming a file onto a folder gives. The failure thus comes
  // at the last step, when a temporary file already exists and has to be cleaned up.
  EXPECT_EQ(written.error(), "Is a directory");
  EXPECT_TRUE(fs::is_directory(dir / "target.json/inside"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "the temporary file is removed";
}

TEST(WriteJson, OverlappingWritesOfOneTargetNeverTearIt) {
  TempDir dir;
  const fs::path target = dir / "index.json";
  // The target exists before the reader starts, so a read that gives nothing means a damaged file
  // and not one still to be created.
  ASSERT_TRUE(write_json(target, json::object({{"writer", -1}, {"fill", ""}})).ok());
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      auto value = read_json(target);
      if (!value || !value->is_object() || !value->contains("writer")) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 6; ++w) {
    // w is captured by value because the loop changes it while the threads run. Each writer fills
    // with its own letter, 'a' for 0 up to 'f' for 5, and its fill grows from 20000 to 25723
    // characters, so a mix of two writes would not parse or would not match.
    writers.emplace_back([&, w] {
      for (int i = 0; i < 60; ++i) {
        // Large enough that one write takes several system calls' worth of bytes.
        (void)write_json(target, json::object({{"writer", w}, {"fill", std::string(20000 + i * 97, 'a' + w)}}));
      }
    });
  }
  // The writers are joined first so that the reader overlaps all of their writes; only then does
  // stop let it leave its loop.
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  auto last = read_json(target);
  ASSERT_TRUE(last);
  const int writer = (*last)["writer"].get<int>();
  EXPECT_EQ((*last)["fill"].get<std::string>().front(), 'a' + writer) << "one writer's whole value";
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(ReadJson, GivesNothingForEveryKindOfBrokenFile) {
  TempDir dir;
  // Texts holding a NUL byte are given with their length, since a string built from a plain
  // literal would end at that byte: {"a": 1} is 8 bytes, the NUL one and {"b": 2} another 8, which
  // makes 17. The "too deep" case is one level over kMaxJsonDepth; the test below reads exactly
  // that depth.
  const std::pair<const char*, std::string> broken[] = {
      {"empty", ""},
      {"blank", "  \n "},
      {"two values", "{} {}"},
      {"two numbers", "1 2"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"invalid UTF-8 in a string", "{\"a\": \"\xff\"}"},
      {"overlong encoding", "\"\xC0\xAF\""},
      {"surrogate half", "\"\xED\xA0\x80\""},
      {"truncated", "{\"a\": [1, 2"},
      {"trailing comma", "[1,]"},
      {"too deep", std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']')},
      {"a value then a NUL byte", std::string("123\0", 4)},
      {"a value, a NUL byte and more", std::string("{\"a\": 1}\0{\"b\": 2}", 17)},
      {"a NUL byte among the blanks", std::string("[1] \0 ", 6)},
  };
  for (const auto& [label, bytes] : broken) {
    write_file(dir / "f.json", bytes);
    EXPECT_FALSE(read_json(dir / "f.json").has_value()) << label;
  }
  EXPECT_FALSE(read_json(dir / "missing.json").has_value());
  EXPECT_FALSE(read_json(dir.path()).has_value()) << "a folder";
}

TEST(ReadJson, ReadsValuesIncludingNull) {
  TempDir dir;
  // Of two equal keys the last one wins, so "a" is 2. Brackets inside a string are text and open
  // no level.
  const std::pair<std::string, json> good[] = {
      {"null", json(nullptr)},
      {" \n{\"a\": 1}\n\n", json::object({{"a", 1}})},
      {"{\"a\": 1, \"a\": 2}", json::object({{"a", 2}})},
      {"\"\\u00e9 é\"", json("é é")},
      {std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'), json()},
      {"[\"[[[[\"]", json::array({"[[[["})},
  };
  for (const auto& [bytes, expected] : good) {
    write_file(dir / "f.json", bytes);
    auto value = read_json(dir / "f.json");
    ASSERT_TRUE(value.has_value()) << bytes.substr(0, 40);
    // The deeply nested case carries a null as its expected value because only its being readable
    // matters. The text "null" is the one case where a null is really compared.
    if (!expected.is_null() || bytes == "null") {
      EXPECT_EQ(*value, expected);
    }
  }
}

TEST(ReadJson, ReadsBackWhatWriteJsonWrote) {
  TempDir dir;
  const json value = {{"project", "Demo"}, {"tempo", 120.0}, {"tracks", 8}, {"notes", "line\nnext"}};
  ASSERT_TRUE(write_json(dir / "x.json", value).ok());
  auto back = read_json(dir / "x.json");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, value);
  // The json library treats 120 and 120.0 as equal, so the comparison above would not notice a
  // tempo that came back as an integer.
  EXPECT_TRUE((*back)["tempo"].is_number_float());
}

}  // namespace
}  // namespace velmora
