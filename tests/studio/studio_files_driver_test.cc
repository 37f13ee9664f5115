// The studio settings files through the driver: stored as given, read back
// at start-up, and the Quick Add switch starting and stopping the helper.

#include <gtest/gtest.h>

#include "engine/engine_launch.h"

namespace velmora::testing {
namespace {

class StudioFiles : public EngineWorld {
 protected:
  void SetUp() override {
    EngineWorld::SetUp();
    user = library / "Velmora";
    kit = temp / "kit";
    KitOptions options;
    options.developer = true;
    write_engine_kit(kit, options);
  }
  // Only the dispatcher, the engine root from VELMORA_KIT.
  std::unique_ptr<Launch> bare(const fs::path& engine) {
    return launch({"VELMORA_KIT=" + engine.string()}, {"--no-setup", "--binaries", tools.bin.string()});
  }
  fs::path user, kit;
};

TEST_F(StudioFiles, LoadStudioOnAFreshFolderAndItsFallbacks) {
  auto run = bare(kit);
  EXPECT_EQ(run->call("load_studio")["ok"], json({{"catalogue", {{"plugins", json::array()}}},
                                                  {"devices", nullptr},
                                                  {"enhance", true},
                                                  {"profile", nullptr},
                                                  {"userDir", user.string()}}));
  EXPECT_EQ(run->finish(), 0);

  run = bare(temp / "no-kit");
  EXPECT_EQ(run->call("load_studio")["ok"]["catalogue"], nullptr);
  EXPECT_EQ(run->finish(), 0);

  struct Case {
    std::string file;
    bool enhance;
  };
  for (const Case& c : {Case{"false", true}, Case{R"({"enabled": "no"})", true}, Case{R"({"enabled": false})", false},
                        Case{"{broken", true}, Case{R"({"enabled": true})", true}}) {
    SCOPED_TRACE(c.file);
    write_file(user / "enhance_state.json", c.file);
    // A broken user catalogue gives null, not the engine's.
    write_file(user / "plugins.json", "[{");
    run = bare(kit);
    const json state = run->call("load_studio")["ok"];
    EXPECT_EQ(state["enhance"], c.enhance);
    EXPECT_EQ(state["catalogue"], nullptr);
    EXPECT_EQ(run->finish(), 0);
  }
}

TEST_F(StudioFiles, SavesStoreAnyValueAsGiven) {
  auto run = bare(kit);
  for (const json& value : {json(nullptr), json("just text"), json::parse(R"({"version": 1, "notes": "ünïcode"})"),
                            json::parse(R"([{"label": "EQ", "uri": "query:AudioFx#EQ%20Eight"}])")}) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(run->call("save_profile", {{"profile", value}})["ok"], (user / "profile.json").string());
    EXPECT_EQ(run->call("save_devices", {{"devices", value}})["ok"], (user / "devices.json").string());
    const json state = run->call("load_studio")["ok"];
    EXPECT_EQ(state["profile"], value);
    EXPECT_EQ(state["devices"], value);
    EXPECT_EQ(read_file(user / "profile.json"), value.dump(2));
  }
  // The bytes payload is refused before anything is written.
  for (const char* name : {"save_profile", "save_devices"}) {
    const std::string key = std::string(name) == "save_profile" ? "profile" : "devices";
    run->driver.send(json{{"id", name}, {"cmd", name}, {"bytes", "AAEC"}});
    const auto answer = run->driver.answer_for(name);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["err"], "invalid args `" + key + "` for command `" + name + "`: command " + name +
                                    " expected a value for key " + key + " but the IPC call used a bytes payload");
  }
  EXPECT_EQ(read_file(user / "devices.json"),
            json::parse(R"([{"label": "EQ", "uri": "query:AudioFx#EQ%20Eight"}])").dump(2));

  // A failed write answers the system's text and leaves what was there.
  fs::remove(user / "profile.json");
  fs::create_directories(user / "profile.json" / "kept");
  EXPECT_EQ(run->call("save_profile", {{"profile", 1}})["err"], "Is a directory");
  EXPECT_TRUE(fs::exists(user / "profile.json" / "kept"));
  EXPECT_EQ(run->finish(), 0);
}

// A profile the next start could not read back is refused, and the stored
// one stays the one load_studio gives.
TEST_F(StudioFiles, AProfileTooLargeToReadBackIsRefusedAndTheOldOneKept) {
  auto run = bare(kit);
  const json kept = {{"version", 1}, {"notes", "kept"}};
  ASSERT_EQ(run->call("save_profile", {{"profile", kept}})["ok"], (user / "profile.json").string());
  const json huge = {{"version", 1}, {"notes", std::string(70'000'000, 'n')}};
  EXPECT_EQ(run->call("save_profile", {{"profile", huge}})["err"], "The data is too large to store (over 64 MiB).");
  EXPECT_EQ(run->call("load_studio")["ok"]["profile"], kept);
  // Compared as a truth value: a failure must not print 70 MB.
  EXPECT_TRUE(read_file(user / "profile.json") == kept.dump(2));
  EXPECT_EQ(run->finish(), 0);
}

// A whole installation, so that the helper can run.
class QuickAddSwitch : public StudioFiles {
 protected:
  void SetUp() override {
    StudioFiles::SetUp();
    write_engine_kit(shipped);
    install_engine({});
    write_file(remote_script, "# Velmora remote script 1\n");
    make_environments_ready();
  }
  std::vector<pid_t> alive() {
    std::vector<pid_t> found;
    for (pid_t pid : menu_daemon_pids(installed)) {
      if (process_alive(pid)) found.push_back(pid);
    }
    return found;
  }
};

TEST_F(QuickAddSwitch, OffStopsTheHelperAndOnStartsOneUnlessOneRuns) {
  auto run = launch();
  ASSERT_TRUE(wait_for_helpers(installed));
  ASSERT_EQ(alive().size(), 1u);

  EXPECT_EQ(run->call("set_enhance", {{"enabled", false}})["ok"], (user / "enhance_state.json").string());
  EXPECT_EQ(json::parse(read_file(user / "enhance_state.json")), json({{"enabled", false}}));
  EXPECT_TRUE(wait_until([&] { return alive().empty(); }, 10000));
  // Off while none runs: the file says so, nothing else happens.
  const std::size_t checks = tools.pgrep_calls().size();
  EXPECT_TRUE(run->call("set_enhance", {{"enabled", false}}).contains("ok"));
  EXPECT_EQ(tools.pgrep_calls().size(), checks);

  EXPECT_TRUE(run->call("set_enhance", {{"enabled", true}}).contains("ok"));
  ASSERT_TRUE(wait_for_helpers(installed, 2));
  EXPECT_EQ(alive().size(), 1u);
  // On while one runs: pgrep finds it, no second helper.
  EXPECT_TRUE(run->call("set_enhance", {{"enabled", true}}).contains("ok"));
  EXPECT_EQ(menu_daemon_pids(installed).size(), 2u);

  // A failed write touches neither the file's place nor the helper.
  fs::remove(user / "enhance_state.json");
  fs::create_directories(user / "enhance_state.json" / "kept");
  EXPECT_EQ(run->call("set_enhance", {{"enabled", false}})["err"], "Is a directory");
  EXPECT_EQ(alive().size(), 1u);
  EXPECT_EQ(run->finish(), 0);
}

}  // namespace
}  // namespace velmora::testing
