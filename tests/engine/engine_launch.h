#pragma once
// One temporary world for launching the driver with an engine: HOME, a
// resources folder, the app data folder, Live's User Library and the
// stand-in programs.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/driver_process.h"
#include "support/engine_kit.h"
#include "support/test_support.h"

namespace velmora::testing {

// A running driver and the engine-status payloads it emitted so far.
class Launch {
 public:
  Launch(std::vector<std::string> flags, std::vector<std::string> env) : driver(std::move(flags), std::move(env)) {}

  // Reads the driver's output until an engine-status payload satisfies done.
  bool wait_for_status(const std::function<bool(const json&)>& done, int timeout_ms = 60000);
  // Calls a command; its answer line ({"id":..., "ok"|"err": ...}).
  json call(const std::string& name, json args = json::object());
  int finish();

  DriverProcess driver;
  std::vector<json> statuses;

 private:
  void take(const json& line);
  int next_id_ = 0;
};

class EngineWorld : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<Launch> launch(std::vector<std::string> extra_env = {}, std::vector<std::string> flags = {});

  // The three environments as a healthy installation has them.
  void make_environments_ready();
  // The installed copy as an earlier launch left it.
  void install_engine(const KitOptions& options);
  // Waits until pgrep has been called `count` times in all (start_menu holds
  // its lock from then on, so the exit's stop_menu comes after it).
  bool wait_for_menu_check(std::size_t count = 1);
  // Waits until `count` helpers have written their pid under kit_root.
  bool wait_for_helpers(const fs::path& kit_root, std::size_t count = 1);
  // The uv calls as step names ("sync", "venv analyser", "pip menu", ...).
  std::vector<std::string> uv_steps() const;

  // The driver acts out the macOS Quick Add helper (its "menu" environment
  // and start_menu) on any system; false leaves this build's own behaviour.
  bool quick_add_helper = true;

  TempDir temp;
  fs::path home, resources, shipped, data, installed, library, remote_script;
  StandIns tools;
  std::vector<fs::path> kits_to_clean;
};

inline void Launch::take(const json& line) {
  if (line.value("event", "") == "engine-status") statuses.push_back(line["payload"]);
}

inline bool Launch::wait_for_status(const std::function<bool(const json&)>& done, int timeout_ms) {
  for (const auto& status : statuses) {
    if (done(status)) return true;
  }
  for (;;) {
    auto line = driver.read_line(timeout_ms);
    if (!line) return false;
    const json value = json::parse(*line);
    take(value);
    if (value.contains("event") && value["event"] == "engine-status" && done(value["payload"])) return true;
  }
}

inline json Launch::call(const std::string& name, json args) {
  const int id = ++next_id_;
  driver.send(json{{"id", id}, {"cmd", name}, {"args", std::move(args)}});
  for (;;) {
    auto line = driver.read_line(60000);
    if (!line) return json{{"err", "no answer"}};
    const json value = json::parse(*line);
    take(value);
    if (value.value("id", json()) == id) return value;
  }
}

inline int Launch::finish() {
  const int status = driver.finish(15000);
  // Events written before the end are still in the pipe.
  while (auto line = driver.read_line(2000)) take(json::parse(*line));
  return status;
}

inline void EngineWorld::SetUp() {
  home = temp / "home";
  resources = temp / "resources";
  shipped = resources / "engine";
  data = temp / "xdg" / "app.velmora-studio.studio";
  installed = data / "engine";
  library = home / "Music" / "Ableton" / "User Library";
  remote_script = library / "Remote Scripts" / "Velmora" / "__init__.py";
  fs::create_directories(library);
  fs::create_directories(resources);
  tools = write_stand_ins(temp / "tools", temp.path());
  kits_to_clean = {installed, shipped};
}

inline void EngineWorld::TearDown() {
  for (const auto& kit : kits_to_clean) kill_listed(menu_daemon_pids(kit));
}

inline std::unique_ptr<Launch> EngineWorld::launch(std::vector<std::string> extra_env, std::vector<std::string> flags) {
  std::vector<std::string> env = {"HOME=" + home.string(), "XDG_DATA_HOME=" + (temp / "xdg").string(),
                                  "XDG_STATE_HOME=" + (temp / "state").string(), "PATH=" + tools.path_variable(),
                                  "VIRTUAL_ENV=/stale/venv"};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  if (flags.empty()) flags = {"--resources", resources.string(), "--binaries", tools.bin.string()};
  if (quick_add_helper) flags.insert(flags.end(), {"--quick-add-helper", "on"});
  return std::make_unique<Launch>(flags, env);
}

inline void EngineWorld::make_environments_ready() {
  write_venv_python(data / "venvs" / "base", {});
  write_venv_python(data / "venvs" / "analyser", {"numpy", "scipy", "soundfile", "mcp", "matplotlib"});
  write_venv_python(data / "venvs" / "menu", {"Quartz", "AppKit", "ApplicationServices"});
}

inline void EngineWorld::install_engine(const KitOptions& options) { write_engine_kit(installed, options); }

inline bool EngineWorld::wait_for_menu_check(std::size_t count) {
  return wait_until([&] { return tools.pgrep_calls().size() >= count; });
}

inline bool EngineWorld::wait_for_helpers(const fs::path& kit_root, std::size_t count) {
  return wait_until([&] { return menu_daemon_pids(kit_root).size() >= count; });
}

inline std::vector<std::string> EngineWorld::uv_steps() const {
  std::vector<std::string> steps;
  for (const auto& call : tools.uv_calls()) {
    const auto& args = call["args"];
    const std::string verb = args.at(0);
    if (verb == "venv") {
      steps.push_back("venv " + fs::path(args.at(1).get<std::string>()).filename().string());
    } else if (verb == "pip") {
      steps.push_back("pip " + fs::path(args.at(3).get<std::string>()).parent_path().parent_path().filename().string());
    } else {
      steps.push_back(verb);
    }
  }
  return steps;
}

}  // namespace velmora::testing
