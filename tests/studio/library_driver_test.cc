// The sample library and the plugin catalogue through the driver, with a
// developer kit whose indexing scripts are the planned stand-ins run by the
// stand-in uv.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "engine/engine_launch.h"

namespace velmora::testing {
namespace {

// Drives the sample index and plugin catalogue commands of a real driver process and compares each
// answer with what a planned indexer was told to do. A test plans the indexer's exit status,
// output and result file, starts the driver, sends commands and expects the process to end with 0.
// Holds, waiting marks and call records are files in the kit folder named after the script, so a
// test can steer and observe an indexer while the driver runs. A plan or hold has to be in place
// before the command that starts its indexer.
constexpr const char* kNotConnected = "Live did not answer: is it open, with Velmora selected as a Control Surface?";

class Library : public EngineWorld {
 protected:
  // The paths set here build on the inherited members temp and library, so the base set-up runs
  // first.
  void SetUp() override {
    EngineWorld::SetUp();
    kit = temp / "kit";
    KitOptions options;
    options.developer = true;
    options.planned_indexers = true;
    write_engine_kit(kit, options);
    user = library / "Velmora";
  }

  std::unique_ptr<Launch> start() {
    return launch({"VELMORA_KIT=" + kit.string()},
                  {"--no-setup", "--binaries", tools.bin.string(), "--live-port", "12345"});
  }
  void plan(const std::string& script, const json& what) { plan_indexer(kit, script, what); }
  // The hold is an empty file that counts by existing; release() removes it.
  void hold(const std::string& script) { write_file(kit / (script + ".hold"), ""); }
  void release(const std::string& script) { fs::remove(kit / (script + ".hold")); }
  // True once the script has left its mark within 30 seconds, which shows that the indexer is
  // really running and not merely requested.
  bool waiting(const std::string& script) {
    return wait_until([&] { return fs::exists(kit / (script + ".waiting")); }, 30000);
  }
  // Each line of the record is one run, in the order they were written. A missing record gives an
  // empty list, because the first getline fails, so an empty result also means that the script
  // never ran.
  std::vector<json> calls(const std::string& script) {
    std::vector<json> found;
    std::ifstream in(kit / (script + ".calls"));
    for (std::string line; std::getline(in, line);) found.push_back(json::parse(line));
    return found;
  }

  fs::path kit, user;
};

TEST_F(Library, IndexSamplesAnswersTheSummaryOrTheIndexersLastErrorLine) {
  // The text ends in "\r\n\n", so the last line with content has to be found behind an empty line
  // and stripped of its carriage return to give "ValueError: no banks".
  const std::string traceback =
      "Traceback (most recent call last):\n  File \"index_samples.py\", line 3\nValueError: no banks\r\n\n";
  struct Case {
    json plan;
    json ok;          // expected answer, or
    std::string err;  // expected error
  };
  // With status 1 only the error stream is quoted: output on stdout, or an error stream of nothing
  // but blanks, including a no-break space, gives the general sentence. With success, a missing or
  // broken file is reported as unreadable. Any other JSON is reduced to banks, file_count and
  // updated, with null for what is absent, so "engine" is dropped and "[]" gives three nulls.
  const Case cases[] = {
      {{{"status", 1}, {"stderr", traceback}}, nullptr, "ValueError: no banks"},
      {{{"status", 1}, {"stdout", "indexed 3 files\n"}}, nullptr, "Could not index your samples."},
      {{{"status", 1}, {"stderr", " \u00a0\n\t\n"}}, nullptr, "Could not index your samples."},
      {{{"status", 0}}, nullptr, "The sample index could not be read back."},
      {{{"status", 0}, {"file", "{broken"}}, nullptr, "The sample index could not be read back."},
      {{{"file", R"({"banks": ["/s/Kicks"], "file_count": 12, "engine": "x"})"}},
       {{"banks", {"/s/Kicks"}}, {"file_count", 12}, {"updated", nullptr}},
       ""},
      {{{"file", "[]"}}, {{"banks", nullptr}, {"file_count", nullptr}, {"updated", nullptr}}, ""},
      // A megabyte on each stream must not stall the run.
      {{{"flood", 1 << 20}, {"file", R"({"banks": [], "file_count": 0, "updated": "today"})"}},
       {{"banks", json::array()}, {"file_count", 0}, {"updated", "today"}},
       ""},
  };
  // One driver serves all cases, so a failed run must also leave it ready for the next one.
  auto run = start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan.dump().substr(0, 120));
    // Without an index left from the case before, whatever is read back comes from this case's own
    // run.
    fs::remove(user / "sample_index.json");
    plan("index_samples", c.plan);
    const json answer = run->call("index_samples");
    if (c.err.empty()) {
      EXPECT_EQ(answer["ok"], c.ok);
      // The stored index has to read the same later as in the answer of the run that made it.
      EXPECT_EQ(run->call("sample_index_info")["ok"], c.ok);
    } else {
      EXPECT_EQ(answer["err"], c.err);
    }
  }
  // Every run went through uv with the kit's base project and the script.
  const auto uv = tools.uv_calls();
  // Eight cases make eight uv calls, so the sample_index_info calls in between added none. The
  // check is fatal because uv[0] is read next.
  ASSERT_EQ(uv.size(), std::size(cases));
  EXPECT_EQ(uv[0]["args"], json({"run", "--directory", (kit / "base").string(), "python",
                                 (kit / "velmora" / "fastloader" / "index_samples.py").string()}));
  EXPECT_FALSE(uv[0]["env"].contains("VIRTUAL_ENV"));
  EXPECT_EQ(uv[0]["env"]["UV"], (tools.bin / "uv").string());
  EXPECT_EQ(run->finish(), 0);
}

TEST_F(Library, SampleIndexInfoIsNullWithoutAReadableIndex) {
  auto run = start();
  // The whole answer is compared, so a missing index has to arrive as a null "ok" and not as an
  // "err".
  EXPECT_EQ(run->call("sample_index_info"), json({{"id", 1}, {"ok", nullptr}}));
  write_file(user / "sample_index.json", "not json");
  EXPECT_EQ(run->call("sample_index_info")["ok"], nullptr);
  EXPECT_TRUE(calls("index_samples").empty());
  EXPECT_EQ(run->finish(), 0);
}

// Each kind of run has its own busy state: a held sample run does not stop a plugin run from
// starting, but a second run of either kind is refused.
TEST_F(Library, ASecondRunOfAKindIsRefusedWhileTheOtherKindRuns) {
  hold("index_samples");
  hold("index_plugins");
  plan("index_samples", {{"file", R"({"banks": ["/a"], "file_count": 1})"}});
  plan("index_plugins", {{"file", "[]"}});
  auto run = start();
  // The text ids tell these two late answers apart from those of run->call, which numbers its
  // requests. send does not wait for an answer, so the test can go on while the indexer is held.
  run->driver.send(json{{"id", "first-index"}, {"cmd", "index_samples"}});
  ASSERT_TRUE(waiting("index_samples"));
  run->driver.send(json{{"id", "first-scan"}, {"cmd", "scan_plugins"}});
  ASSERT_TRUE(waiting("index_plugins"));

  // Both indexers are still held here, so refusals that waited for the running ones could not
  // arrive before the release below.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(run->call("index_samples")["err"], "Your samples are already being indexed.");
  EXPECT_EQ(run->call("scan_plugins")["err"], "Your plugins are already being read.");
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));

  release("index_samples");
  release("index_plugins");
  std::map<std::string, json> first;
  // The two answers may come in either order and between other lines, so they are collected by id
  // and lines without a text id are passed over.
  while (first.size() < 2) {
    auto line = run->driver.read_line(30000);
    ASSERT_TRUE(line);
    const json value = json::parse(*line);
    if (value.contains("id") && value["id"].is_string()) first[value["id"]] = value;
  }
  EXPECT_EQ(first["first-index"]["ok"], json({{"banks", {"/a"}}, {"file_count", 1}, {"updated", nullptr}}));
  EXPECT_EQ(first["first-scan"]["ok"], json::array());
  // The flags are free again.
  EXPECT_TRUE(run->call("index_samples").contains("ok"));
  EXPECT_TRUE(run->call("scan_plugins").contains("ok"));
  EXPECT_EQ(run->finish(), 0);
}

TEST_F(Library, ScanPluginsHandsTheCatalogueFileAndPortAndTellsFailuresByStdout) {
  struct Case {
    json plan;
    json ok;
    std::string err;
  };
  // Unlike the sample index, a failure here is told by the last line of stdout; an error on stderr
  // alone gives the fixed sentence about Live. The catalogue is passed on as it was parsed, so
  // even an object such as {"odd": true} comes back unchanged.
  const Case cases[] = {
      {{{"status", 1}, {"stdout", "Reading plugins...\nCannot connect to Live\n"}}, nullptr, "Cannot connect to Live"},
      {{{"status", 1}, {"stderr", "Traceback (most recent call last):\nOSError: refused\n"}}, nullptr, kNotConnected},
      {{{"status", 0}}, nullptr, "The plugin list could not be read back."},
      {{{"file", "[{\"name\": \"EQ"}}, nullptr, "The plugin list could not be read back."},
      {{{"file", "[]"}}, json::array(), ""},
      {{{"file", R"({"odd": true})"}}, {{"odd", true}}, ""},
      {{{"flood", 1 << 20}, {"file", R"([{"name": "EQ Eight"}])"}}, json::parse(R"([{"name": "EQ Eight"}])"), ""},
  };
  auto run = start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan.dump().substr(0, 120));
    // The whole folder goes before each case, so that its absence after a failed run can be
    // checked.
    fs::remove_all(user);
    plan("index_plugins", c.plan);
    const json answer = run->call("scan_plugins");
    if (c.err.empty()) {
      EXPECT_EQ(answer["ok"], c.ok);
    } else {
      EXPECT_EQ(answer["err"], c.err);
      // Nothing was written, and no user data folder was made on its behalf.
      if (!c.plan.contains("file")) {
        EXPECT_FALSE(fs::exists(user));
      }
    }
  }
  const auto made = calls("index_plugins");
  ASSERT_FALSE(made.empty());
  const json& args = made[0]["args"];
  // With fewer than two arguments the unsigned size() - 2 below would wrap around to a huge index.
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[args.size() - 2], "--out");
  EXPECT_EQ(args[args.size() - 1], (user / "plugins.json").string());
  EXPECT_EQ(made[0]["env"]["ABLETON_PORT"], "12345");
  EXPECT_EQ(made[0]["env"]["UV"], (tools.bin / "uv").string());
  EXPECT_EQ(run->finish(), 0);
}

// The failed run plans no file, so the old catalogue has to survive both on disk, byte for byte,
// and in what load_studio answers.
TEST_F(Library, AFailedReadKeepsThePreviousCatalogue) {
  write_file(user / "plugins.json", R"([{"name": "Old"}])");
  plan("index_plugins", {{"status", 2}, {"stdout", "Cannot connect to Live\n"}});
  auto run = start();
  EXPECT_EQ(run->call("scan_plugins")["err"], "Cannot connect to Live");
  EXPECT_EQ(read_file(user / "plugins.json"), R"([{"name": "Old"}])");
  EXPECT_EQ(run->call("load_studio")["ok"]["catalogue"], json::parse(R"([{"name": "Old"}])"));
  EXPECT_EQ(run->finish(), 0);
}

// This test builds its own Launch instead of using start(), because --binaries and PATH must both
// name an empty folder. The system's text for the failed start is then appended to the sentence of
// each command.
TEST_F(Library, AnIndexerThatCannotStartSaysWhy) {
  const fs::path empty = temp / "no-uv";
  fs::create_directories(empty);
  // No uv anywhere: not beside the driver, not in HOME, not on PATH.
  auto run = std::make_unique<Launch>(
      std::vector<std::string>{"--no-setup", "--binaries", empty.string()},
      std::vector<std::string>{"HOME=" + home.string(), "PATH=" + empty.string(), "VELMORA_KIT=" + kit.string()});
  EXPECT_EQ(run->call("index_samples")["err"], "Could not index your samples: No such file or directory");
  EXPECT_EQ(run->call("scan_plugins")["err"], "Could not read your plugins: No such file or directory");
  // Released after the failure: the same answer again, not the busy one.
  EXPECT_EQ(run->call("index_samples")["err"], "Could not index your samples: No such file or directory");
  EXPECT_EQ(run->finish(), 0);
}

}  // namespace
}  // namespace velmora::testing
