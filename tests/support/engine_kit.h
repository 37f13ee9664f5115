#pragma once
// A stand-in engine kit and stand-in programs (uv, pgrep, a venv python)
// for tests of the engine, the assistant and the indexing commands.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process_probe.h"

namespace velmora::testing {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The Python that runs every stand-in script.
inline constexpr const char* kPython3 = "/usr/bin/python3";

struct KitOptions {
  std::string version = "1.0.0\n";  // ENGINE_VERSION
  std::string live_script = "# Velmora remote script 1\n";
  bool developer = false;        // adds velmora_server.py (never run)
  bool developer_python = true;  // developer kit: audio_tools/.venv/bin/python
  // index_samples.py and index_plugins.py do what "<kit>/<script>.json" says
  // (plan_indexer): {"file": text} written to the --out path (else the user
  // data folder's sample_index.json), "stdout", "stderr", "status", "flood"
  // (that many bytes on each stream); "<kit>/<script>.hold" makes a run touch
  // "<kit>/<script>.waiting" and wait until the hold is removed. Each run
  // appends {"args", "env"} to "<kit>/<script>.calls".
  bool planned_indexers = false;
  // Extra or replaced files, by path relative to the kit (for instance
  // "velmora/assistant/agent.py").
  std::map<std::string, std::string> files;
};

// Writes a stand-in kit at root. Its menu_daemon.py appends its pid to
// <root>/menu_daemon.pids, prints one line and runs until killed. Its
// agent.py answers each "user" line with a "text" and a "done" line.
void write_engine_kit(const fs::path& root, const KitOptions& options = {});

// What the planned indexer named "index_samples" or "index_plugins" does on its next runs.
void plan_indexer(const fs::path& kit_root, const std::string& script, const json& plan);

// The pids menu_daemon.py wrote under root, in start order.
std::vector<pid_t> menu_daemon_pids(const fs::path& kit_root);

// The pid of a process that has ended and been reaped (0 when none could be
// started): a pid that names no running process of this test.
pid_t reaped_pid();

// SIGKILLs each listed process that is still alive (positive ids only).
void kill_listed(const std::vector<pid_t>& pids);

// A stand-in venv interpreter at <environment>/bin/python. "-c 'import a,
// b'" appends the import line to <environment>/import-tests and succeeds
// only when every module is installed into it (tkinter counts as built in);
// anything else runs python3 with the same arguments.
void write_venv_python(const fs::path& environment, const std::vector<std::string>& modules);

// The stand-in programs: `uv` and `pgrep` in bin, their records and
// controls in state.
//
// uv accepts exactly: "sync --directory DIR" (needs UV_PROJECT_ENVIRONMENT;
// makes its bin/python), "venv DIR", "pip install --python PY PKG...", and
// "run --directory DIR [--with SPEC]... python SCRIPT [ARG...]" (execs
// python3 SCRIPT ARG... with the environment it was given). Any other form
// fails with status 99 and "stand-in uv: unexpected arguments" on stderr.
// Each call appends {"args": [...], "env": {...}} to uv_calls.jsonl first.
//
// pgrep accepts exactly "-u UID -f PATTERN" and prints the pids of this
// user's processes whose command line holds PATTERN and the scope folder
// (so parallel tests never see each other's helpers), unless a fixed output
// was set.
struct StandIns {
  fs::path bin;
  fs::path state;

  // Step names: "sync", "venv analyser", "pip analyser", "venv menu",
  // "pip menu", "run". The step writes stderr_text and exits with status.
  void fail_uv_step(const std::string& step, int status, const std::string& stderr_text) const;
  // The step waits until release_uv_step() is called.
  void hold_uv_step(const std::string& step) const;
  void release_uv_step(const std::string& step) const;
  // Whether a held step has been reached.
  bool uv_step_waiting(const std::string& step) const;

  void set_pgrep_output(const std::string& text) const;

  std::vector<json> uv_calls() const;
  std::vector<json> pgrep_calls() const;
  // PATH with bin first.
  std::string path_variable() const;
};

// Writes the stand-ins into folder/bin and folder/state; pgrep only sees
// processes whose command line contains `scope`.
StandIns write_stand_ins(const fs::path& folder, const fs::path& scope);

// Polls until done() is true or timeout_ms passes; whether it became true.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 60000);

}  // namespace velmora::testing
