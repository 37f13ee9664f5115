// Saved conversations through the driver.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "support/driver_process.h"
#include "support/small_disks.h"
#include "support/test_support.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBadId = "That conversation's identifier is not valid.";

class SavedChats : public ::testing::Test {
 protected:
  void SetUp() override {
    user = temp / "Music" / "Ableton" / "User Library" / "Velmora";
    chats = user / "chats";
    driver = std::make_unique<DriverProcess>(std::vector<std::string>{"--no-setup"}, isolated_env(temp));
  }
  json call(const std::string& name, json args = json::object()) {
    const int id = ++next_id;
    driver->send(json{{"id", id}, {"cmd", name}, {"args", std::move(args)}});
    auto answer = driver->answer_for(id, 30000);
    return answer ? *answer : json{{"err", "no answer"}};
  }
  json save(const std::string& id, const std::string& started, const std::string& title = "t",
            json messages = json::array()) {
    return call("save_chat", {{"id", id}, {"title", title}, {"startedAt", started}, {"messages", messages}});
  }

  TempDir temp;
  fs::path user, chats;
  std::unique_ptr<DriverProcess> driver;
  int next_id = 0;
};

TEST_F(SavedChats, SaveLoadDeleteRoundTrip) {
  EXPECT_EQ(call("list_chats")["ok"], json::array());
  EXPECT_EQ(call("load_chat", {{"id", "1700"}})["ok"], nullptr);

  const json messages = {{{"role", "user"}, {"text", "make a bass"}}, {{"role", "ai"}, {"text", "done"}}};
  EXPECT_EQ(save("1700", "2024-05-01T10:00:00.000Z", "first", json::array())["ok"], nullptr);
  EXPECT_EQ(save("1700", "2024-05-01T10:00:00.000Z", "make a bass", messages)["ok"], nullptr);
  ASSERT_EQ(std::distance(fs::directory_iterator(chats), fs::directory_iterator()), 1);
  const json stored = {
      {"id", "1700"}, {"messages", messages}, {"started_at", "2024-05-01T10:00:00.000Z"}, {"title", "make a bass"}};
  EXPECT_EQ(call("load_chat", {{"id", "1700"}})["ok"], stored);
  EXPECT_EQ(read_file(chats / "1700.json"), stored.dump(2));

  EXPECT_EQ(call("delete_chat", {{"id", "1700"}})["ok"], nullptr);
  EXPECT_FALSE(fs::exists(chats / "1700.json"));
  EXPECT_EQ(call("delete_chat", {{"id", "1700"}})["err"], "No such file or directory");
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(SavedChats, ListIsNewestFirstAndSkipsWhatIsNotJson) {
  ASSERT_EQ(save("a", "2024-05-01T10:00:00.000Z", "older")["ok"], nullptr);
  ASSERT_EQ(save("b", "2024-05-03T10:00:00.000Z", "newer")["ok"], nullptr);
  // A long conversation, so the file is far larger than its edges.
  json long_talk = json::array();
  for (int i = 0; i < 400; ++i) long_talk.push_back({{"role", "user"}, {"text", std::string(60, 'x')}});
  ASSERT_EQ(save("c", "2024-05-02T10:00:00.000Z", "middle", long_talk)["ok"], nullptr);
  write_file(chats / "other.txt", R"({"id": "stray", "started_at": "2024-04-01T00:00:00.000Z", "title": "txt"})");
  write_file(chats / "broken.json", R"({"id": "broken", "started_at": )");
  write_file(chats / "empty.json", "");
  write_file(chats / "list.json", "[1, 2]");
  write_file(chats / "undated.json", R"({"id": "undated", "title": 5, "extra": true})");
  write_file(chats / "renamed.json", R"({"id": "real-id", "started_at": "2024-04-15T00:00:00.000Z"})");
  write_file(chats / "b.json.tmp-77-1", R"({"id": "b", "started_at": "2030-01-01T00:00:00.000Z"})");
  fs::create_directories(chats / "folder.json");
  ASSERT_EQ(::mkfifo((chats / "pipe.json").c_str(), 0644), 0);
  // Long, but not in the form the program writes: read whole.
  json compact = {{"title", "compact"}, {"started_at", "2024-05-02T12:00:00.000Z"}, {"id", "k"}};
  compact["messages"] = long_talk;
  write_file(chats / "k.json", compact.dump());
  // Long and in that form, but with a title that is no text: read whole.
  json odd = {{"id", "odd"}, {"messages", long_talk}, {"started_at", "2024-04-20T00:00:00.000Z"}};
  odd["title"] = {{"nested", true}};
  write_file(chats / "odd.json", odd.dump(2));

  const json listed = call("list_chats")["ok"];
  ASSERT_TRUE(listed.is_array());
  std::vector<json> ids;
  for (const auto& summary : listed) ids.push_back(summary["id"]);
  const std::vector<json> dated = {"b", "k", "c", "a", "odd", "real-id", "stray"};
  ASSERT_EQ(ids.size(), dated.size() + 2) << listed.dump();
  EXPECT_EQ(std::vector<json>(ids.begin(), ids.begin() + 7), dated);
  // Those without a text started_at come last, in listing order.
  std::vector<json> undated(ids.begin() + 7, ids.end());
  std::sort(undated.begin(), undated.end(), [](const json& x, const json& y) { return x.dump() < y.dump(); });
  EXPECT_EQ(undated, std::vector<json>({"undated", nullptr}));
  std::map<std::string, json> by_id;
  for (const auto& summary : listed) {
    if (summary["id"].is_string()) by_id[summary["id"]] = summary;
  }
  EXPECT_EQ(by_id["undated"],
            json({{"file", "undated.json"}, {"id", "undated"}, {"started_at", nullptr}, {"title", 5}}));
  EXPECT_EQ(by_id["c"]["title"], "middle");
  EXPECT_EQ(by_id["odd"]["title"], json({{"nested", true}}));
  EXPECT_EQ(by_id["real-id"]["title"], nullptr);
  // The content's id, not the file name, addresses a chat.
  EXPECT_EQ(call("load_chat", {{"id", "real-id"}})["ok"], nullptr);
  EXPECT_EQ(call("load_chat", {{"id", "pipe"}})["ok"], nullptr);
  EXPECT_EQ(driver->finish(), 0);
}

// The ids of the listing, in its order.
std::vector<json> ids_of(const json& listed) {
  std::vector<json> ids;
  for (const auto& summary : listed) ids.push_back(summary["id"]);
  return ids;
}

TEST_F(SavedChats, OnlyFilesThatParseWholeAreListedAndAChangedFileIsReadAgain) {
  json long_talk = json::array();
  for (int i = 0; i < 200; ++i) long_talk.push_back({{"role", "user"}, {"text", std::string(60, 'x')}});
  ASSERT_EQ(save("steady", "2024-05-01T10:00:00.000Z", "steady", long_talk)["ok"], nullptr);
  ASSERT_EQ(save("torn", "2024-05-02T10:00:00.000Z", "torn", long_talk)["ok"], nullptr);
  const fs::path torn = chats / "torn.json";
  const std::string whole = read_file(torn);
  ASSERT_GT(whole.size(), 15000u);
  // Its head and tail intact, a control byte in the middle, which no JSON
  // text holds unescaped.
  std::string broken = whole;
  broken[whole.size() / 2] = '\x01';
  const auto rewrite = [&](const std::string& bytes, time_t mtime) {
    write_file(torn, bytes);  // in place: the same inode and size
    set_mtime(torn, mtime);
    // Past the file system's clock tick, so that the listing may keep what
    // it read.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  };
  const std::vector<json> both = {"torn", "steady"}, one = {"steady"};

  rewrite(broken, 1'700'000'000);
  EXPECT_EQ(ids_of(call("list_chats")["ok"]), one);
  EXPECT_EQ(call("load_chat", {{"id", "torn"}})["ok"], nullptr);
  // Mended, the same size and a new time: read again.
  rewrite(whole, 1'700'000'100);
  EXPECT_EQ(ids_of(call("list_chats")["ok"]), both);
  EXPECT_EQ(ids_of(call("list_chats")["ok"]), both);
  // Broken again with the very same size and time: its change time tells.
  rewrite(broken, 1'700'000'100);
  EXPECT_EQ(ids_of(call("list_chats")["ok"]), one);
  // Gone, then back as it was.
  fs::rename(torn, temp / "aside.json");
  EXPECT_EQ(ids_of(call("list_chats")["ok"]), one);
  fs::rename(temp / "aside.json", torn);
  rewrite(whole, 1'700'000'200);
  EXPECT_EQ(ids_of(call("list_chats")["ok"]), both);
  EXPECT_EQ(driver->finish(), 0);
}

// Only the writer's own temporary names are left out, never a conversation
// whose id merely looks like one.
TEST_F(SavedChats, IdsThatLookLikeTemporaryNamesAreListed) {
  const std::vector<std::string> ids = {"a.json.tmp-x", "x.json.tmp", "b.json.tmp-5-6", ".velmora-1-2",
                                        ".velmora-1-2.json.tmp"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_EQ(save(ids[i], "2024-05-0" + std::to_string(i + 1) + "T10:00:00.000Z", ids[i])["ok"], nullptr);
  }
  const std::string stray = R"({"id": "stray", "started_at": "2030-01-01T00:00:00.000Z"})";
  write_file(chats / ".velmora-4194300-1.json.tmp", stray);
  write_file(chats / "stray.json.tmp-4194300-2", stray);

  const std::vector<json> listed = ids_of(call("list_chats")["ok"]);
  EXPECT_EQ(listed, std::vector<json>(ids.rbegin(), ids.rend()));
  for (const std::string& id : ids) EXPECT_EQ(call("load_chat", {{"id", id}})["ok"]["title"], id);
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(SavedChats, HostileIdsTouchNothing) {
  // Where each id would land if it were used as it is.
  const std::map<std::string, fs::path> traps = {
      {"", chats / ".json"},
      {".", chats / "..json"},
      {"..", chats / "...json"},
      {"../profile", user / "profile.json"},
      {"a/b", chats / "a" / "b.json"},
      {std::string("x\0y", 3), chats / "x"},
      {"/tmp/abs", fs::path("/tmp/abs.json")},
  };
  for (const auto& [id, trap] : traps) {
    if (trap.is_absolute() && trap.string().rfind(temp.path().string(), 0) != 0) continue;
    write_file(trap, "{\"trap\": true}");
  }
  for (const auto& [id, trap] : traps) {
    SCOPED_TRACE(json(id).dump());
    EXPECT_EQ(save(id, "2024-01-01T00:00:00.000Z")["err"], kBadId);
    EXPECT_EQ(call("delete_chat", {{"id", id}})["err"], kBadId);
    EXPECT_EQ(call("load_chat", {{"id", id}})["ok"], nullptr);
  }
  for (const auto& [id, trap] : traps) {
    if (trap.is_absolute() && trap.string().rfind(temp.path().string(), 0) != 0) continue;
    EXPECT_EQ(read_file(trap), "{\"trap\": true}") << trap;
  }
  EXPECT_FALSE(fs::exists("/tmp/abs.json"));
  EXPECT_EQ(driver->finish(), 0);
}

// A row names the file it was read from, and loading and deleting go by
// that file: a.json whose content says "b" is never mistaken for b.json.
TEST_F(SavedChats, LoadAndDeleteGoByTheListedFile) {
  ASSERT_EQ(save("b", "2024-05-01T10:00:00.000Z", "the real b")["ok"], nullptr);
  write_file(chats / "a.json", R"({"id": "b", "started_at": "2024-05-02T10:00:00.000Z", "title": "a copy"})");
  write_file(chats / "notes.txt", R"({"id": 7, "title": "not named by its id"})");
  const json listed = call("list_chats")["ok"];
  std::map<std::string, json> by_file;
  for (const json& summary : listed) by_file[summary["file"].get<std::string>()] = summary;
  ASSERT_EQ(by_file.size(), 3u);
  EXPECT_EQ(by_file["a.json"]["id"], "b");
  EXPECT_EQ(by_file["b.json"]["title"], "the real b");

  EXPECT_EQ(call("load_chat", {{"id", "b"}, {"file", "a.json"}})["ok"]["title"], "a copy");
  EXPECT_EQ(call("load_chat", {{"id", ""}, {"file", "notes.txt"}})["ok"]["id"], 7);
  EXPECT_EQ(call("delete_chat", {{"id", "b"}, {"file", "a.json"}})["ok"], nullptr);
  EXPECT_FALSE(fs::exists(chats / "a.json"));
  EXPECT_EQ(call("load_chat", {{"id", "b"}})["ok"]["title"], "the real b") << "b.json is untouched";
  EXPECT_EQ(call("delete_chat", {{"id", ""}, {"file", "notes.txt"}})["ok"], nullptr);
  EXPECT_EQ(call("delete_chat", {{"id", "b"}, {"file", "a.json"}})["err"], "No such file or directory");

  write_file(user / "profile.json", "{\"trap\": true}");
  for (const std::string& file : {std::string(""), std::string("."), std::string(".."), std::string("../profile.json"),
                                  std::string("a/b.json"), std::string("x\0y", 3)}) {
    SCOPED_TRACE(json(file).dump());
    EXPECT_EQ(call("delete_chat", {{"id", "b"}, {"file", file}})["err"], "That conversation's file name is not valid.");
    EXPECT_EQ(call("load_chat", {{"id", "b"}, {"file", file}})["ok"], nullptr);
  }
  EXPECT_EQ(read_file(user / "profile.json"), "{\"trap\": true}");
  EXPECT_TRUE(fs::exists(chats / "b.json"));
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(SavedChats, AFailedSaveAnswersTheSystemsText) {
  fs::create_directories(chats / "stuck.json" / "inside");
  EXPECT_EQ(save("stuck", "2024-01-01T00:00:00.000Z")["err"], "Is a directory");
  EXPECT_TRUE(fs::exists(chats / "stuck.json" / "inside"));
  EXPECT_EQ(call("delete_chat", {{"id", "stuck"}})["err"], "Is a directory");
  EXPECT_EQ(driver->finish(), 0);
}

// On a file system that keeps whole seconds (ext2 here, HFS+ alike), a
// rewrite of the same size within the second the listing read the file in
// looks as the file did then: the listing must read it again.
TEST(SavedChatsOnWholeSeconds, ASameSizeRewriteWithinTheSecondIsListed) {
  WholeSecondDisk disk;
  if (!disk.ready()) GTEST_SKIP() << disk.why_not();
  TempDir temp;
  const std::vector<std::string> env = {"HOME=" + disk.path().string(), "XDG_DATA_HOME=" + (temp / "data").string(),
                                        "XDG_STATE_HOME=" + (temp / "state").string()};
  const fs::path file = disk.path() / "Music" / "Ableton" / "User Library" / "Velmora" / "chats" / "talk.json";
  const auto changed_second = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_ctim.tv_nsec, 0) << "the disk keeps whole seconds";
    return info.st_ctim.tv_sec;
  };
  DriverProcess driver({"--no-setup"}, env);
  int next_id = 0;
  const auto call = [&](const std::string& name, json args) {
    driver.send(json{{"id", ++next_id}, {"cmd", name}, {"args", std::move(args)}});
    return driver.answer_for(next_id, 30000).value_or(json{{"err", "no answer"}});
  };
  const auto titles = [&] {
    const json answer = call("list_chats", json::object());
    std::vector<json> listed;
    for (const auto& summary : answer["ok"]) listed.push_back(summary["title"]);
    return listed;
  };
  // The steps take milliseconds; a loaded machine may still cross a second, then it goes again.
  bool within_one_second = false;
  for (int attempt = 0; attempt < 5 && !within_one_second; ++attempt) {
    const auto now = std::chrono::system_clock::now();
    std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now) + std::chrono::milliseconds(5));
    ASSERT_EQ(
        call("save_chat", {{"id", "talk"}, {"title", "Old title"}, {"startedAt", "2024"}, {"messages", {}}})["ok"],
        nullptr);
    const auto saved = changed_second();
    EXPECT_EQ(titles(), std::vector<json>{"Old title"});
    std::string content = read_file(file);
    content.replace(content.find("Old title"), 9, "New title");
    write_file(file, content);  // in place: the same inode, size and second
    const std::vector<json> listed = titles();
    within_one_second =
        changed_second() == saved && std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) == saved;
    if (within_one_second) {
      EXPECT_EQ(listed, std::vector<json>{"New title"});
    }
  }
  EXPECT_TRUE(within_one_second) << "no try fell within one second";
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace velmora::testing
