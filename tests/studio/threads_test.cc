// Conversation thread files: reading, the caps, notes, forgetting, broken
// files, the current thread's name, and overlapping changes.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/text.h"
#include "shell/json_files.h"
#include "shell/paths.h"
#include "studio/threads.h"
#include "support/driver_process.h"
#include "support/fake_live.h"
#include "support/test_support.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using testing::ScopedEnv;
using testing::TempDir;

// Gives each test its own HOME, so the store functions called in this process work on an empty
// folder.
class Threads : public ::testing::Test {
 protected:
  // Must stay above env: members are set up in declaration order, and env reads this path for
  // HOME.
  TempDir home;
  ScopedEnv env{"HOME", home.path().string()};
  // Needs a file that exists and parses, since the result is dereferenced unchecked. Call it after
  // a change that was asserted to succeed.
  json stored(const std::string& name) { return *read_json(chat_path(name)); }
};

TEST_F(Threads, AMissingThreadReadsAsTheDefaultAndCreatesNothing) {
  EXPECT_EQ(history_of("Song"), json({{"project", "Song"}, {"memo", json::array()}, {"messages", json::array()}}));
  EXPECT_FALSE(std::filesystem::exists(chat_path("Song")));
  EXPECT_EQ(chat_path("Song"), user_dir() / "threads" / "Song.json");
}

// 205 stored messages and one appended make 206, so the oldest six, "0" to "5", go and "6" comes
// first. The append also sets project to the name it was called with, while keys it does not know,
// such as extra, survive the rewrite.
TEST_F(Threads, AppendKeepsTheNewest200AndOtherKeys) {
  json thread = {{"project", "Old name"}, {"memo", {"n"}}, {"extra", 7}, {"messages", json::array()}};
  for (int i = 0; i < 205; ++i)
    thread["messages"].push_back({{"role", "user"}, {"text", std::to_string(i)}, {"at", 1}});
  ASSERT_TRUE(write_json(chat_path("Song"), thread).ok());
  ASSERT_TRUE(append_to_thread("Song", "assistant", "new").ok());
  const json after = stored("Song");
  ASSERT_EQ(after["messages"].size(), 200u);
  EXPECT_EQ(after["messages"][0]["text"], "6");
  EXPECT_EQ(after["messages"][199]["role"], "assistant");
  EXPECT_EQ(after["messages"][199]["text"], "new");
  EXPECT_GT(after["messages"][199]["at"].get<std::uint64_t>(), 1600000000u);
  EXPECT_EQ(after["project"], "Song");
  EXPECT_EQ(after["extra"], 7);
  EXPECT_EQ(after["memo"], json({"n"}));
}

// The memo starts full: the number 1 and 24 notes make 25 entries. Repeating "note 3" takes out
// the old copy before adding the new one, so nothing is pushed out. "fresh" would be the 26th, so
// the first entry, the number, goes.
TEST_F(Threads, ANoteIsTrimmedMovedToTheEndAndTheMemoCappedAt25) {
  json memo = json::array({1});
  for (int i = 0; i < 24; ++i) memo.push_back("note " + std::to_string(i));
  ASSERT_TRUE(write_json(chat_path("Song"), json{{"memo", memo}, {"messages", json::array()}}).ok());
  // The trimming happens here, before the call. Without it the text would not equal the stored
  // "note 3" and the old copy would stay.
  ASSERT_TRUE(remember_in_thread("Song", trim_unicode_space("\u3000 note 3\t\u00a0")).ok());
  json after = stored("Song")["memo"];
  ASSERT_EQ(after.size(), 25u);
  EXPECT_EQ(after[0], 1) << "a non-text note is kept and counts";
  EXPECT_EQ(after[24], "note 3");
  EXPECT_EQ(std::count(after.begin(), after.end(), json("note 3")), 1);
  ASSERT_TRUE(remember_in_thread("Song", "fresh").ok());
  after = stored("Song")["memo"];
  ASSERT_EQ(after.size(), 25u);
  EXPECT_EQ(after[0], "note 0") << "the oldest went";
  EXPECT_EQ(after[24], "fresh");
}

// White space goes from both ends only, so the space inside "x y" stays, and a text of nothing but
// white space becomes empty.
TEST_F(Threads, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_space(" \t\n\u0085\u2028x y\u202f\u205f"), "x y");
  EXPECT_EQ(trim_unicode_space("\u200b x"), "\u200b x") << "a zero-width space is no White_Space";
  EXPECT_EQ(trim_unicode_space("\u2003"), "");
}

// Unlike an append, forgetting does not set project: "Other" stays in the file asked for as
// "Song", and "Bare" gets no project key at all. A missing messages key is added as an empty
// array.
TEST_F(Threads, ForgetEmptiesMessagesOnlyAndLeavesProjectAsStored) {
  ASSERT_TRUE(
      write_json(chat_path("Song"), json{{"project", "Other"}, {"memo", {"m"}}, {"messages", {{{"text", "x"}}}}}).ok());
  ASSERT_TRUE(forget_thread("Song").ok());
  EXPECT_EQ(stored("Song"), json({{"project", "Other"}, {"memo", {"m"}}, {"messages", json::array()}}));
  ASSERT_TRUE(write_json(chat_path("Bare"), json{{"memo", {"m"}}}).ok());
  ASSERT_TRUE(forget_thread("Bare").ok());
  EXPECT_EQ(stored("Bare"), json({{"memo", {"m"}}, {"messages", json::array()}}));
}

// One file that parses as JSON but lacks the expected shape, with what each operation makes of it.
// history is what reading gives. A broken flag means the change is refused and the file stays byte
// for byte the same. after_forget is the whole file once forgetting succeeded, and is empty where
// forgetting is refused; forget_broken is consulted only then.
struct BrokenCase {
  const char* name;
  std::string content;
  json history;
  bool append_broken, remember_broken, forget_broken;
  std::optional<json> after_forget;
};

class BrokenThreads : public Threads, public ::testing::WithParamInterface<BrokenCase> {};

// Runs reading, append, remember and forget against the same content. Reading comes first and must
// succeed for each shape, even where the changes are refused.
TEST_P(BrokenThreads, FailWithBrokenChatFileAndKeepTheFile) {
  const BrokenCase& c = GetParam();
  testing::write_file(chat_path("Song"), c.content);
  EXPECT_EQ(history_of("Song"), c.history);
  // The assertion inside ends only this lambda, not the test, so the remaining operations still
  // run after a failure.
  auto check = [&](const Result<json>& outcome, bool broken) {
    if (broken) {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error(), "broken chat file");
      EXPECT_EQ(testing::read_file(chat_path("Song")), c.content);
    } else {
      EXPECT_TRUE(outcome.ok()) << outcome.error();
      // A successful change has rewritten the file, so the case's content is put back for the next
      // operation to start from.
      testing::write_file(chat_path("Song"), c.content);
    }
  };
  check(append_to_thread("Song", "user", "x"), c.append_broken);
  check(remember_in_thread("Song", "x"), c.remember_broken);
  auto forgot = forget_thread("Song");
  if (c.after_forget) {
    // Compares the whole document, which also shows that forgetting left memo alone and added no
    // project.
    EXPECT_EQ(stored("Song"), *c.after_forget);
  } else {
    check(forgot, c.forget_broken);
  }
}

// What reading a top-level array gives. It has no project key, unlike the default for a missing
// file, which carries the name asked for.
const json kEmpty = {{"memo", json::array()}, {"messages", json::array()}};

// Append needs a messages array and remember needs a memo array; each is refused without its own.
// So no_messages refuses the append but takes a note. Forget needs neither, as it replaces
// messages whatever it held: it turns null into an object and keeps a memo that is an object, and
// only the array is refused. The case names become part of the test names, so they may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenThreads,
    ::testing::Values(BrokenCase{"null", "null", json{{"project", "Song"}}, true, true, false,
                                 json{{"messages", json::array()}}},
                      BrokenCase{"array", "[1]", kEmpty, true, true, true, std::nullopt},
                      BrokenCase{"no_messages", R"({"memo":[]})", json{{"project", "Song"}, {"memo", json::array()}},
                                 true, false, false, json{{"memo", json::array()}, {"messages", json::array()}}},
                      BrokenCase{"messages_not_array", R"({"memo":{},"messages":{}})",
                                 json{{"project", "Song"}, {"memo", json::object()}, {"messages", json::object()}},
                                 true, true, false, json{{"memo", json::object()}, {"messages", json::array()}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Content that does not parse counts as no thread at all, so an append starts afresh over it. This
// differs from the cases above, where valid JSON of the wrong shape is refused and kept.
TEST_F(Threads, AFileThatIsNotJsonReadsAsTheDefaultAndIsReplacedOnChange) {
  testing::write_file(chat_path("Song"), "{half");
  EXPECT_EQ(history_of("Song")["messages"], json::array());
  ASSERT_TRUE(append_to_thread("Song", "user", "hi").ok());
  const json after = stored("Song");
  EXPECT_EQ(after["messages"].size(), 1u);
  EXPECT_EQ(after["project"], "Song");
}

// Eight threads with ten appends each give 80 messages, well under the cap of 200, so a smaller
// count can only mean that one change overwrote another or failed.
TEST_F(Threads, OverlappingAppendsLoseNothing) {
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([w] {
      for (int i = 0; i < 10; ++i) (void)append_to_thread("Song", "user", std::to_string(w * 10 + i));
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(stored("Song")["messages"].size(), 80u);
}

// Through the driver, with a stand-in Live naming the open set.
class ThreadCommands : public ::testing::Test {
 protected:
  std::unique_ptr<testing::DriverProcess> start() {
    return std::make_unique<testing::DriverProcess>(
        std::vector<std::string>{"--no-setup", "--live-port", live.port_flag()},
        std::vector<std::string>{"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home.path() / "data").string()});
  }
  void open_set(const std::string& path) { live.on("get_session_path", testing::LiveReply::result({{"path", path}})); }
  // Drops the id so that tests can compare the rest of the answer as a whole. A timeout gives a
  // plain string, which shows up in the failed comparison.
  json answer(testing::DriverProcess& driver, int id) {
    auto line = driver.answer_for(id, 30000);
    if (!line) return "no answer";
    line->erase("id");
    return *line;
  }
  // chat_path depends on HOME, so this process borrows the driver's HOME for the length of the
  // call. An unreadable file gives "missing" instead of a crash.
  json stored(const std::string& name) {
    testing::ScopedEnv env("HOME", home.path().string());
    return read_json(chat_path(name)).value_or(json("missing"));
  }
  testing::FakeLive live;
  TempDir home;
};

// All 40 appends are sent before any answer is read, so they can overlap in the driver. Only the
// last extension is dropped from the set's name: "Song.v2.als" gives "Song.v2".
TEST_F(ThreadCommands, EachProjectHasItsThreadAndOverlappingAppendsLoseNothing) {
  testing::write_file(home / "sets" / "Song.v2.als", "x");
  open_set((home / "sets" / "Song.v2.als").string());
  auto driver = start();
  for (int i = 1; i <= 40; ++i) {
    driver->send(json{{"id", i}, {"cmd", "chat_append"}, {"args", {{"role", "user"}, {"text", std::to_string(i)}}}});
  }
  // The answers come in any order.
  std::set<int> answered;
  // Ids go into a set, so an answer given twice does not count for a missing one. The history is
  // asked for only after this loop, when each append has been confirmed.
  while (answered.size() < 40) {
    auto line = driver->read_line(30000);
    ASSERT_TRUE(line) << answered.size();
    const json value = json::parse(*line);
    EXPECT_EQ(value["ok"], nullptr) << *line;
    answered.insert(value["id"].get<int>());
  }
  driver->send(json{{"id", 41}, {"cmd", "chat_history"}});
  const json history = answer(*driver, 41);
  EXPECT_EQ(history["ok"]["project"], "Song.v2");
  EXPECT_EQ(history["ok"]["messages"].size(), 40u);
  EXPECT_EQ(driver->finish(), 0);
  EXPECT_EQ(stored("Song.v2")["messages"].size(), 40u);
}

std::string repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// With ".json" the 240-byte stem makes 245 bytes and keeps its plain file name. The 251-byte stem
// would make 256, one over the 255 checked below, so its file name is shortened. The project
// stored inside the file still holds the whole stem.
TEST_F(ThreadCommands, EverySetNameLiveCanHaveGetsItsThread) {
  // 80 CJK characters are 240 bytes; 83 of them and "ab" make the longest
  // stem a set file can have (251 bytes before ".als").
  const std::string cjk = repeated("\xE6\x9B\xB2", 80);
  const std::string longest = repeated("\xE6\x9B\xB2", 83) + "ab";
  for (const std::string& stem : {cjk, longest}) {
    const auto set = home / "sets" / (stem + ".als");
    testing::write_file(set, "x");
    open_set(set.string());
    auto driver = start();
    driver->send(json{{"id", 1}, {"cmd", "chat_append"}, {"args", {{"role", "user"}, {"text", "hi"}}}});
    EXPECT_EQ(answer(*driver, 1), json({{"ok", nullptr}})) << stem.size();
    driver->send(json{{"id", 2}, {"cmd", "chat_history"}});
    const json history = answer(*driver, 2);
    EXPECT_EQ(history["ok"]["project"], stem);
    EXPECT_EQ(history["ok"]["messages"].size(), 1u);
    EXPECT_EQ(driver->finish(), 0);
    EXPECT_EQ(stored(stem)["project"], stem);
  }
  testing::ScopedEnv env("HOME", home.path().string());
  EXPECT_EQ(chat_path(cjk).filename(), cjk + ".json") << "short enough names keep their file";
  EXPECT_LE(chat_path(longest).filename().native().size(), 255u);
}

// 250 bytes and ".json" make exactly 255, the longest name left as it is. The two long names are
// 254 bytes each and differ only in their last two, so merely cutting off the end would give both
// the same file. Their tails are two-byte characters, which a cut at an arbitrary byte could
// split.
TEST(ThreadFileNames, LongNamesAreCutAtACharacterAndTellTheirWholeNameApart) {
  EXPECT_EQ(thread_file_name("Song.v2"), "Song.v2.json");
  const std::string at_limit(250, 'a');
  EXPECT_EQ(thread_file_name(at_limit), at_limit + ".json");
  const std::string one(230, 'a');
  const std::string first = one + repeated("\xC3\xA9", 12);
  const std::string second = one + repeated("\xC3\xA9", 11) + "ee";
  const std::string a = thread_file_name(first);
  const std::string b = thread_file_name(second);
  EXPECT_LE(a.size(), 255u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.substr(a.size() - 5), ".json");
  EXPECT_TRUE(is_valid_utf8(a)) << "never cut inside a character";
  EXPECT_EQ(thread_file_name(first), a) << "the same name gives the same file";
}

// The note is empty once trimmed, and the command answers success before asking Live for the set
// or creating a folder. The driver is finished first, so no late request can slip past the checks.
TEST_F(ThreadCommands, AWhiteSpaceNoteAsksNothingAndTouchesNothing) {
  auto driver = start();
  driver->send(json{{"id", 1}, {"cmd", "chat_remember"}, {"args", {{"note", " \u3000\n"}}}});
  EXPECT_EQ(answer(*driver, 1), json({{"ok", nullptr}}));
  EXPECT_EQ(driver->finish(), 0);
  EXPECT_TRUE(live.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(home / "Music"));
}

// The first free number is taken: 1 has a file, so this run uses 2. The note creates the file for
// 2, yet the history still says 2 because the running driver keeps its choice. A new process finds
// 1 and 2 taken and moves on to 3.
TEST_F(ThreadCommands, ANeverSavedSetKeepsOneUnsavedThreadForTheRun) {
  open_set("");
  {
    testing::ScopedEnv env("HOME", home.path().string());
    testing::write_file(chat_path("Unsaved set 1"), "{}");
  }
  auto driver = start();
  driver->send(json{{"id", 1}, {"cmd", "chat_remember"}, {"args", {{"note", " keep the reverb "}}}});
  EXPECT_EQ(answer(*driver, 1), json({{"ok", nullptr}}));
  driver->send(json{{"id", 2}, {"cmd", "chat_history"}});
  const json history = answer(*driver, 2);
  EXPECT_EQ(history["ok"]["project"], "Unsaved set 2") << "the same name though its file now exists";
  EXPECT_EQ(history["ok"]["memo"], json({"keep the reverb"}));
  EXPECT_EQ(driver->finish(), 0);
  auto next = start();
  next->send(json{{"id", 1}, {"cmd", "chat_history"}});
  EXPECT_EQ(answer(*next, 1)["ok"]["project"], "Unsaved set 3");
  EXPECT_EQ(next->finish(), 0);
}

// The times are set by hand because files written one after another may be too close to order.
// "Newest.JSON" has the latest time but is passed over, since only the lower-case extension
// counts, which leaves "New" at 2000 ahead of "Old" at 1000. With the folder gone, the name falls
// back to "Untitled".
TEST_F(ThreadCommands, WithoutLiveTheNewestThreadIsCurrent) {
  live.on("get_session_path", testing::LiveReply::closed());
  {
    testing::ScopedEnv env("HOME", home.path().string());
    testing::write_file(chat_path("Old"), "{}");
    testing::write_file(chat_path("New"), "{}");
    testing::write_file(user_dir() / "threads" / "Newest.JSON", "{}");
    timespec old_time[2] = {{1000, 0}, {1000, 0}};
    timespec new_time[2] = {{2000, 0}, {2000, 0}};
    timespec newest_time[2] = {{3000, 0}, {3000, 0}};
    utimensat(AT_FDCWD, chat_path("Old").c_str(), old_time, 0);
    utimensat(AT_FDCWD, chat_path("New").c_str(), new_time, 0);
    utimensat(AT_FDCWD, (user_dir() / "threads" / "Newest.JSON").c_str(), newest_time, 0);
  }
  auto driver = start();
  driver->send(json{{"id", 1}, {"cmd", "chat_history"}});
  EXPECT_EQ(answer(*driver, 1)["ok"]["project"], "New");
  EXPECT_EQ(driver->finish(), 0);
  std::filesystem::remove_all(home / "Music");
  auto bare = start();
  bare->send(json{{"id", 1}, {"cmd", "chat_history"}});
  EXPECT_EQ(answer(*bare, 1)["ok"]["project"], "Untitled");
  EXPECT_EQ(bare->finish(), 0);
}

}  // namespace
}  // namespace velmora
