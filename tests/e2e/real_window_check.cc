// The real page in the real window, used as a producer would (the fixture
// and the drawing checks are beside it): a script in the page clicks and
// types as a user would (the folder picker and prompts are answered by the
// host's --pick and --answer); the test checks the page's reports, the
// stand-ins' records and the screenshots it asks for.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "e2e/real_window.h"

namespace velmora {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr const char* kToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyIn0.c2lnbmF0dXJlLXNpZ25hdHVyZQ";

// Live as seen by the restore: after the new-set keystroke it lets go of the
// set, and the opener opens it again.
class LivePlayingTheSet {
 public:
  LivePlayingTheSet(FakeLive& live, fs::path set, fs::path calls) : live_(live), set_(std::move(set)) {
    live_.on("get_session_path", open_set());
    watcher_ = std::thread([this, calls] {
      bool closed = false;
      while (!stop_) {
        const std::string log = read_file(calls);
        if (!closed && log.find("osascript -e new-set") != std::string::npos) {
          live_.on("get_session_path", LiveReply::result({{"path", ""}}));
          closed = true;
        }
        if (closed && log.find("open 1 " + set_.string()) != std::string::npos) {
          live_.on("get_session_path", open_set());
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~LivePlayingTheSet() {
    stop_ = true;
    watcher_.join();
  }

 private:
  LiveReply open_set() const { return LiveReply::result({{"path", set_.string()}}); }
  FakeLive& live_;
  fs::path set_;
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

void set_file(const fs::path& path, const std::string& bytes, time_t mtime) {
  write_file(path, bytes);
  set_mtime(path, mtime);
}

TEST_F(RealWindow, SnapshotTakenAndRestored) {
  const fs::path bin = home / "bin";
  fs::create_directories(bin);
  for (const char* name : {"fake_osascript.sh", "fake_open.sh"}) {
    fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "tests" / "support" / name, bin / name);
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  const fs::path set = home / "home" / "Music" / "Projects" / "Night Drive.als";
  set_file(set, "version A", 1'700'000'000);
  const fs::path calls = home / "calls.log";
  LivePlayingTheSet playing(live, set, calls);

  start("snapshots.js",
        {"--osascript", (bin / "fake_osascript.sh").string(), "--open", (bin / "fake_open.sh").string()},
        {"VELMORA_FAKE_LOG=" + calls.string()});
  const std::string outcome = app->drive(display->name(), shots_folder(), [&](const std::string& step) {
    // Live saved more work after the snapshot.
    if (step == "work-saved-in-live") set_file(set, "version B", 1'700'000'100);
  });
  ASSERT_EQ(outcome, "done") << log();

  EXPECT_EQ(report("taken"),
            json({{"label", "First take"}, {"badge", "1"}, {"note", ""}, {"info", "Night Drive.als"}}));
  EXPECT_EQ(report("restored"), json({{"info", "Night Drive.als"},
                                      {"labels", {"Before restoresafety copy", "First take"}},
                                      {"badge", "1"},
                                      {"restoreEnabled", true}}));
  EXPECT_EQ(report("confirm"), json({{"active", {"view-snapshots"}}, {"scrolled", "no"}, {"inWindow", true}}));
  EXPECT_EQ(read_file(set), "version A") << "the snapshot is back in the set";
  const fs::path folder =
      home / "home" / "Music" / "Ableton" / "User Library" / "Velmora" / "snapshots" / "Night Drive";
  const json index = json::parse(read_file(folder / "index.json"), nullptr, false);
  ASSERT_TRUE(index.is_object() && index["snapshots"].is_array() && index["snapshots"].size() == 2) << index;
  EXPECT_EQ(index["snapshots"][0]["reason"], "first take");
  EXPECT_EQ(read_file(folder / index["snapshots"][0]["file"].get<std::string>()), "version A");
  EXPECT_EQ(index["snapshots"][1]["reason"], "before restore");
  EXPECT_EQ(read_file(folder / index["snapshots"][1]["file"].get<std::string>()), "version B")
      << "the work open in Live is kept";
  EXPECT_EQ(read_file(calls),
            "osascript -e save\nosascript -e save\nosascript -e new-set\nopen 1 " + set.string() + "\n");
  for (const char* name : {"snapshot-taken", "snapshot-confirm", "snapshot-restored"}) expect_painted(name);
  EXPECT_EQ(app->page_errors(), std::vector<std::string>{});
  EXPECT_EQ(app->finish(), 0) << log();
}

TEST_F(RealWindow, TypedMessageStreamsAnAnswer) {
  backend.on("POST", "/auth/v1/token",
             FakeResponse{200, json{{"access_token", kToken}, {"refresh_token", "rt-2"}, {"expires_in", 3600}}.dump()});
  store_refresh_token("rt-1");
  start("chat.js", {});
  ASSERT_EQ(app->drive(display->name(), shots_folder()), "done") << log();

  EXPECT_EQ(
      report("answer"),
      json({{"messages", json::array({json::array({"user", "hello"}), json::array({"ai", "Hello"})})}, {"input", ""}}));
  EXPECT_EQ(report("streaming"), json({{"busy", true}}));
  const json stopped = report("stopped");
  ASSERT_TRUE(stopped.is_object()) << stopped;
  EXPECT_EQ(stopped["messages"].front(), json::array({"user", "hello"}));
  EXPECT_EQ(stopped["messages"][2], json::array({"user", "wait"}));
  EXPECT_EQ(stopped["messages"][3], json::array({"ai", "thinking"}));

  // What the stand-in agent was told, in order, and with which session. The page is done with
  // Stop once it sent it; the agent records the line when it reads it, a moment later.
  const auto stop_after_hello = [&] {
    const std::string lines = read_file(home / "record" / "lines");
    const auto user = lines.find(R"({"text":"hello","type":"user"})");
    return user != std::string::npos && lines.find(R"({"type":"stop"})", user) != std::string::npos;
  };
  EXPECT_TRUE(wait_until(stop_after_hello, 10000)) << read_file(home / "record" / "lines");
  const auto calls = tools.uv_calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0]["env"]["ANTHROPIC_API_KEY"], kToken);
  EXPECT_EQ(calls[0]["env"]["ANTHROPIC_BASE_URL"], backend.url() + "/functions/v1/chat");
  for (const char* name : {"chat-answer", "chat-streaming"}) expect_painted(name);
  EXPECT_EQ(app->page_errors(), std::vector<std::string>{});
  EXPECT_EQ(app->finish(), 0) << log();
}

TEST_F(RealWindow, SignInSeeTheAccountAndSignOut) {
  backend.on("POST", "/auth/v1/token",
             FakeResponse{200, json{{"access_token", kToken}, {"refresh_token", "rt-1"}, {"expires_in", 3600}}.dump()});
  backend.on("GET", "/auth/v1/user",
             FakeResponse{200, R"({"email":"producer@example.com","app_metadata":{"provider":"email"}})"});
  backend.on("GET", "/rest/v1/profiles", FakeResponse{200, R"([{"plan":"pro"}])"});
  start("account.js", {});
  ASSERT_EQ(app->drive(display->name(), shots_folder()), "done") << log();

  const json in = report("signed-in");
  ASSERT_TRUE(in.is_object()) << log();
  EXPECT_EQ(in["line"], "Signed in as producer@example.com with a password.");
  EXPECT_EQ(in["form"], false);
  EXPECT_EQ(report("signed-out"), json({{"label", "Sign in"}, {"body", false}}));
  // The password went to the backend once, and the session is gone after signing out.
  const auto tokens = backend.requests_to("/auth/v1/token");
  ASSERT_FALSE(tokens.empty());
  EXPECT_EQ(tokens.front().query, "grant_type=password");
  EXPECT_NE(tokens.front().body.find("correct horse"), std::string::npos);
  EXPECT_EQ(keyring.lookup("app.velmora-studio.studio", "supabase-refresh-token"), std::nullopt);
  for (const char* name : {"account-signed-in", "account-signed-out"}) expect_painted(name);
  EXPECT_EQ(app->page_errors(), std::vector<std::string>{});
  EXPECT_EQ(app->finish(), 0) << log();
}

TEST_F(RealWindow, SavedConversationsAndTheConnectionCheck) {
  backend.on("POST", "/auth/v1/token",
             FakeResponse{200, json{{"access_token", kToken}, {"refresh_token", "rt-2"}, {"expires_in", 3600}}.dump()});
  store_refresh_token("rt-1");
  const fs::path chats = home / "home" / "Music" / "Ableton" / "User Library" / "Velmora" / "chats";
  const json said = json::array(
      {json{{"role", "user"}, {"text", "quieter drums"}}, json{{"role", "assistant"}, {"text", "**Done**: -3 dB"}}});
  ASSERT_TRUE(write_json(chats / "older.json", json{{"id", "older"},
                                                    {"title", "Older mix"},
                                                    {"started_at", "2026-03-01T10:00:00Z"},
                                                    {"messages", json::array()}}));
  ASSERT_TRUE(write_json(
      chats / "newer.json",
      json{{"id", "newer"}, {"title", "Newer mix"}, {"started_at", "2026-03-05T10:00:00Z"}, {"messages", said}}));
  set_file(chats / "older.json", read_file(chats / "older.json"), 1'700'000'000);
  set_file(chats / "newer.json", read_file(chats / "newer.json"), 1'700'000'100);
  start("history-settings.js", {});
  ASSERT_EQ(app->drive(display->name(), shots_folder()), "done") << log();

  EXPECT_EQ(report("listed"), json({{"titles", {"Newer mix", "Older mix"}}}));
  EXPECT_EQ(
      report("viewer"),
      json({{"shown", json::array({json::array({"user", "quieter drums"}), json::array({"ai", "Done: -3 dB"})})}}));
  const json continued = report("continued");
  // The conversation's name stands between direction isolates.
  EXPECT_EQ(continued["start"], "Continuing \u201c\u2068Newer mix\u2069\u201d") << continued;
  EXPECT_EQ(continued["messages"], 2) << continued;
  EXPECT_EQ(report("check"), json({{"rows",
                                    {json::array({true, "Ableton Live is connected", "124 BPM, 6 tracks"}),
                                     json::array({true, "Velmora is ready", ""})}}}));
  EXPECT_GE(live.count("get_session_info"), 1u);
  for (const char* name : {"history-list", "history-continued", "settings-check"}) expect_painted(name);
  EXPECT_EQ(app->page_errors(), std::vector<std::string>{});
  EXPECT_EQ(app->finish(), 0) << log();
}

// What the engine's indexer reads from Live, in the order it gives it.
const json kCatalogue = json::array(
    {json{{"name", "Valhalla Room"},
          {"vendor", "Valhalla DSP"},
          {"format", "AUv2"},
          {"uri", "query:Plugins#AUv2:Valhalla%20DSP:Valhalla%20Room"}},
     json{{"name", "Serum"},
          {"vendor", "Xfer Records"},
          {"format", "VST3"},
          {"uri", "query:Plugins#VST3:Xfer%20Records:Serum"}},
     json{{"name", "EQ Eight"}, {"vendor", "Ableton"}, {"format", "Live"}, {"uri", "query:AudioFx#EQ%20Eight"}},
     json{{"name", "Pro-Q 3"},
          {"vendor", "FabFilter"},
          {"format", "VST3"},
          {"uri", "query:Plugins#VST3:FabFilter:Pro-Q%203"}}});

TEST_F(RealWindow, SampleFolderAddedAndQuickAddMenuBuilt) {
  backend.on("POST", "/auth/v1/token",
             FakeResponse{200, json{{"access_token", kToken}, {"refresh_token", "rt-2"}, {"expires_in", 3600}}.dump()});
  store_refresh_token("rt-1");
  plan_indexer(kit(), "index_plugins", {{"file", kCatalogue.dump()}});
  const fs::path folder = home / "home" / "Music" / "Samples" / "Dusty Breaks";
  for (const char* name : {"kick.wav", "loops/amen.AIFF", "loops/snare.flac", "notes.txt", ".hidden/ghost.wav"}) {
    write_file(folder / name, "RIFF");
  }
  plan_indexer(kit(), "index_samples",
               {{"file", json{{"banks", {folder.string()}}, {"file_count", 3}, {"updated", "today"}}.dump()}});
  // A profile from an earlier run, with keys this version does not know.
  const fs::path user = home / "home" / "Music" / "Ableton" / "User Library" / "Velmora";
  const json old_bank = {
      {"path", "/mnt/old/Drums"}, {"label", "Drums"}, {"files", 12}, {"enabled", false}, {"source", "detected"}};
  json profile = {{"version", 1},
                  {"studio_name", "Night room"},
                  {"sample_banks", {old_bank}},
                  {"plugins", json::array()},
                  {"later", {{"kept", {1, 2}}}}};
  ASSERT_TRUE(write_json(user / "profile.json", profile));
  start("studio.js", {"--pick", folder.string()});
  ASSERT_EQ(app->drive(display->name(), shots_folder()), "done") << log();

  // Both pickers asked for a folder with the page's title; the second, left without a pick, was dismissed.
  const json folder_dialog =
      json({{"directory", true}, {"multiple", false}, {"title", "Choose a sample folder"}, {"defaultPath", ""}});
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(json::parse(app->next("dialog", 1000).value_or(""), nullptr, false), folder_dialog) << i;
  }
  EXPECT_EQ(report("dismissed"), json({{"banks", 2}}));
  EXPECT_EQ(report("added"),
            json({{"banks",
                   {json::array({"Drums", "/mnt/old/Drums", "12 files", false}),
                    json::array({"Dusty Breaks", folder.string(), "3 files", true})}},
                  {"summary", "Velmora draws from 3 files in 1 bank. Velmora picks the tool for every job."},
                  {"status", "Unsaved changes. Press Save setup."}}));
  EXPECT_EQ(report("saved"), json({{"status", "Saved to Velmora/profile.json"},
                                   {"index", "3 samples indexed, ready for Velmora to search."}}));
  // The profile is written whole: the new bank added, everything else as it was.
  profile["sample_banks"].push_back(
      {{"path", folder.string()}, {"label", "Dusty Breaks"}, {"files", 3}, {"enabled", true}});
  EXPECT_EQ(read_json(user / "profile.json").value_or(json()), profile);

  // The catalogue came from the engine's indexer, run through uv with Live's port.
  const fs::path catalogue = user / "plugins.json";
  EXPECT_EQ(read_json(catalogue).value_or(json()), kCatalogue);
  bool read_from_live = false;
  for (const json& call : tools.uv_calls()) {
    const json& args = call["args"];
    if (args.size() >= 7 && args[4] == (kit() / "velmora" / "fastloader" / "index_plugins.py").string()) {
      EXPECT_EQ(args[5], "--out");
      EXPECT_EQ(args[6], catalogue.string());
      EXPECT_EQ(call["env"]["ABLETON_PORT"], live.port_flag());
      read_from_live = true;
    }
  }
  EXPECT_TRUE(read_from_live);

  EXPECT_EQ(report("named"), json({{"title", "Group name"}, {"default", "New group"}}));
  const json built = report("built");
  ASSERT_TRUE(built.is_object()) << log();
  EXPECT_EQ(built["added"], json({"d13 Serum", "g14 ▾My synths1", "g14.0 Valhalla Room"}));
  EXPECT_EQ(built["selected"], "Valhalla Room");
  EXPECT_EQ(built["count"], "4 of 4");
  // The menu file: the menu it started from, then the new entries.
  json menu = read_json(fs::path(VELMORA_SOURCE_DIR) / "ui" / "data" / "devices.json").value_or(json());
  ASSERT_TRUE(menu.is_array());
  menu.push_back({{"label", "Serum"}, {"uri", "query:Plugins#VST3:Xfer%20Records:Serum"}});
  menu.push_back(
      {{"category", "My synths"},
       {"items", {{{"label", "Valhalla Room"}, {"uri", "query:Plugins#AUv2:Valhalla%20DSP:Valhalla%20Room"}}}}});
  EXPECT_EQ(read_json(user / "devices.json").value_or(json()), menu);
  for (const char* name : {"studio-folder-added", "quick-add-built"}) expect_painted(name);
  EXPECT_EQ(app->page_errors(), std::vector<std::string>{});
  EXPECT_EQ(app->finish(), 0) << log();
}

// The top frame shows the page and nothing else: neither a file of its own
// origin (which would keep the bridge) nor a blank page or a local file.
TEST_F(RealWindow, ThePageIsNeverReplaced) {
  start("navigation.js", {});
  ASSERT_EQ(app->drive(display->name(), shots_folder(), [](const std::string&) {}), "done") << log();
  EXPECT_EQ(report("stayed"), json({{"app://localhost/data/devices.json", true},
                                    {"/js/page.js", true},
                                    {"app://localhost/", true},
                                    {"app://localhost/index.html.evil", true},
                                    {"about:blank", true},
                                    {"file:///etc/hostname", true}}));
  EXPECT_EQ(app->page_errors(), std::vector<std::string>{});
  EXPECT_EQ(app->finish(), 0) << log();
}

}  // namespace
}  // namespace velmora
