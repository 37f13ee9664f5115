/*
 * Writes a fake engine kit and fake command-line tools to disk as Python scripts, and steers them
 * while they run. The C++ side and the scripts share no memory: they meet in files, where control,
 * plan and hold files go to the scripts and call logs, pids and "waiting" markers come back.
 * Values such as the state folder are written into the head of a generated script. A test
 * therefore writes the files first, starts the code under test with path_variable(), and reads the
 * records afterwards.
 */
#include "support/engine_kit.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/test_support.h"

extern char** environ;

namespace velmora::testing {

namespace {

void write_script(const fs::path& path, const std::string& text) {
  write_file(path, text);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

// A JSON string escapes quotes and backslashes in a way Python also reads, so the result can be
// pasted into a script as a literal.
std::string quoted(const fs::path& path) { return json(path.string()).dump(); }

// A file that does not exist yet gives an empty list, which means that no call was made. A
// malformed line throws from json::parse.
std::vector<json> read_records(const fs::path& path) {
  std::vector<json> records;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) records.push_back(json::parse(line));
  }
  return records;
}

// The root is two folders above the script's own, which fits velmora/fastloader in the kit. The
// pid file is closed before the line is printed, so whoever has read that line can already find
// the pid.
constexpr const char* kMenuDaemon = R"PY(import os, signal, sys
here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))
with open(os.path.join(root, "menu_daemon.pids"), "a") as pids:
    pids.write("%d\n" % os.getpid())
print("stand-in menu daemon running", flush=True)
while True:
    signal.pause()
)PY";

// Sending {"type": "user", "text": "hi"} brings back "echo: hi" and then a done line. Each print
// is flushed, because Python would otherwise hold back output to a pipe. The loop ends when its
// input closes.
constexpr const char* kAgent = R"PY(import json, sys
for line in sys.stdin:
    message = json.loads(line)
    if message.get("type") == "user":
        print(json.dumps({"type": "text", "text": "echo: " + message.get("text", "")}), flush=True)
        print(json.dumps({"type": "done"}), flush=True)
)PY";

// The text opens with a line break because the interpreter line and PYTHON3 go in front of it. An
// import test is logged before it is judged, so failed ones are on record too. The module list is
// read afresh on each test, so a later install takes effect at once; with no list, only tkinter
// passes. Anything else becomes the real Python through execv, which keeps the pid.
constexpr const char* kVenvPython = R"PY(
import os, sys
here = os.path.dirname(os.path.abspath(__file__))
installed_file = os.path.join(os.path.dirname(here), "installed-modules")
if len(sys.argv) == 3 and sys.argv[1] == "-c" and sys.argv[2].startswith("import "):
    with open(os.path.join(os.path.dirname(here), "import-tests"), "a") as log:
        log.write(sys.argv[2] + "\n")
    try:
        installed = set(open(installed_file).read().split())
    except OSError:
        installed = set()
    installed.add("tkinter")
    for module in [m.strip() for m in sys.argv[2][len("import "):].split(",")]:
        if module not in installed:
            print("ModuleNotFoundError: No module named '%s'" % module, file=sys.stderr)
            sys.exit(1)
    sys.exit(0)
os.execv(PYTHON3, [PYTHON3] + sys.argv[1:])
)PY";

// The stand-in uv; STATE and PYTHON3 are prepended.
constexpr const char* kUv = R"PY(
import json, os, sys, time
args = sys.argv[1:]
with open(os.path.join(STATE, "uv_calls.jsonl"), "a") as log:
    log.write(json.dumps({"args": args, "env": dict(os.environ)}) + "\n")

def loud(reason):
    print("stand-in uv: unexpected arguments: %s (%s)" % (args, reason), file=sys.stderr)
    sys.exit(99)

def env_name(folder):
    return os.path.basename(os.path.normpath(folder))

def step_control(step):
    hold = os.path.join(STATE, "hold " + step)
    if os.path.exists(hold):
        open(os.path.join(STATE, "waiting " + step), "w").close()
        while os.path.exists(hold):
            time.sleep(0.02)
    try:
        control = json.load(open(os.path.join(STATE, "uv_control.json")))
    except (OSError, ValueError):
        control = {}
    failure = control.get(step)
    if failure is not None:
        sys.stderr.write(failure["stderr"])
        sys.exit(failure["status"])

def make_venv(folder, modules=()):
    os.makedirs(os.path.join(folder, "bin"), exist_ok=True)
    python = os.path.join(folder, "bin", "python")
    with open(python, "w") as out:
        out.write(VENV_PYTHON)
    os.chmod(python, 0o755)
    with open(os.path.join(folder, "installed-modules"), "a") as out:
        out.write("".join(m + "\n" for m in modules))

MODULES = {"numpy": ["numpy"], "scipy": ["scipy"], "soundfile": ["soundfile"], "matplotlib": ["matplotlib"],
           "mcp<2": ["mcp"], "pyobjc-framework-Quartz": ["Quartz"], "pyobjc-framework-Cocoa": ["AppKit", "Foundation"],
           "pyobjc-framework-ApplicationServices": ["ApplicationServices"]}

if len(args) == 3 and args[0] == "sync" and args[1] == "--directory":
    if not os.path.isfile(os.path.join(args[2], "pyproject.toml")):
        loud("no uv project at " + args[2])
    target = os.environ.get("UV_PROJECT_ENVIRONMENT")
    if not target:
        loud("UV_PROJECT_ENVIRONMENT is not set")
    step_control("sync")
    make_venv(target)
    sys.exit(0)
if len(args) == 2 and args[0] == "venv":
    step_control("venv " + env_name(args[1]))
    if os.path.exists(args[1]):
        loud("venv folder already exists: " + args[1])
    make_venv(args[1])
    sys.exit(0)
if len(args) >= 5 and args[:3] == ["pip", "install", "--python"]:
    python = args[3]
    if not os.path.isfile(python):
        loud("no interpreter at " + python)
    step_control("pip " + env_name(os.path.dirname(os.path.dirname(python))))
    modules = []
    for package in args[4:]:
        if package not in MODULES:
            loud("unknown package " + package)
        modules += MODULES[package]
    make_venv(os.path.dirname(os.path.dirname(python)), modules)
    sys.exit(0)
if len(args) >= 5 and args[0] == "run" and args[1] == "--directory":
    rest = args[3:]
    while len(rest) >= 2 and rest[0] == "--with":
        rest = rest[2:]
    if len(rest) < 2 or rest[0] != "python":
        loud("run without python SCRIPT")
    step_control("run")
    os.execve(PYTHON3, [PYTHON3] + rest[1:], dict(os.environ))
loud("no such form")
)PY";

// The stand-in pgrep; STATE, SCOPE and UID are prepended.
constexpr const char* kPgrep = R"PY(
import json, os, sys
args = sys.argv[1:]
with open(os.path.join(STATE, "pgrep_calls.jsonl"), "a") as log:
    log.write(json.dumps({"args": args}) + "\n")
if len(args) != 4 or args[0] != "-u" or args[1] != str(UID) or args[2] != "-f":
    print("stand-in pgrep: unexpected arguments: %s" % args, file=sys.stderr)
    sys.exit(99)
fixed = os.path.join(STATE, "pgrep_output")
if os.path.exists(fixed):
    sys.stdout.write(open(fixed).read())
    sys.exit(0)
found = False
for entry in os.listdir("/proc"):
    if not entry.isdigit() or int(entry) == os.getpid():
        continue
    try:
        command = open("/proc/%s/cmdline" % entry, "rb").read().replace(b"\0", b" ").decode("utf-8", "replace")
        status = open("/proc/%s/status" % entry).read()
    except OSError:
        continue
    uid = [l.split()[1] for l in status.splitlines() if l.startswith("Uid:")]
    zombie = any(l.startswith("State:") and "Z" in l.split()[1] for l in status.splitlines())
    if args[3] in command and SCOPE in command and uid == [str(UID)] and not zombie:
        print(entry)
        found = True
sys.exit(0 if found else 1)
)PY";

// Both planned indexers (see KitOptions::planned_indexers).
constexpr const char* kPlannedIndexer = R"PY(import json, os, sys, time
here = os.path.dirname(os.path.abspath(__file__))
kit = os.path.dirname(os.path.dirname(here))
name = os.path.splitext(os.path.basename(__file__))[0]
with open(os.path.join(kit, name + ".calls"), "a") as calls:
    calls.write(json.dumps({"args": sys.argv[1:], "env": dict(os.environ)}) + "\n")
try:
    plan = json.load(open(os.path.join(kit, name + ".json")))
except (OSError, ValueError):
    plan = {}
hold = os.path.join(kit, name + ".hold")
if os.path.exists(hold):
    open(os.path.join(kit, name + ".waiting"), "w").close()
    while os.path.exists(hold):
        time.sleep(0.02)
if plan.get("flood"):
    sys.stdout.write("o" * plan["flood"] + "\n")
    sys.stderr.write("e" * plan["flood"] + "\n")
if "file" in plan:
    target = sys.argv[sys.argv.index("--out") + 1] if "--out" in sys.argv else os.path.join(
        os.environ["HOME"], "Music", "Ableton", "User Library", "Velmora", "sample_index.json")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "w") as out:
        out.write(plan["file"])
sys.stdout.write(plan.get("stdout", ""))
sys.stderr.write(plan.get("stderr", ""))
sys.exit(plan.get("status", 0))
)PY";

}  // namespace

void write_engine_kit(const fs::path& root, const KitOptions& options) {
  write_file(root / "ENGINE_VERSION", options.version);
  write_file(root / "base" / "pyproject.toml", "[project]\nname = \"velmora-base\"\nversion = \"0\"\n");
  write_file(root / "live" / "Velmora" / "__init__.py", options.live_script);
  write_file(root / "velmora" / "assistant" / "agent.py", kAgent);
  write_file(root / "velmora" / "assistant" / "APP_PROMPT.md", "You are Velmora.\n");
  const fs::path fastloader = root / "velmora" / "fastloader";
  write_file(fastloader / "menu_daemon.py", kMenuDaemon);
  if (options.planned_indexers) {
    write_file(fastloader / "index_samples.py", kPlannedIndexer);
    write_file(fastloader / "index_plugins.py", kPlannedIndexer);
  } else {
    write_file(fastloader / "index_samples.py", "import sys\nprint('stand-in sample indexer', file=sys.stderr)\n");
    write_file(fastloader / "index_plugins.py", "print('stand-in plugin reader')\n");
  }
  write_file(fastloader / "plugins.json", "{\"plugins\": []}\n");
  if (options.developer) {
    write_file(root / "velmora_server.py", "raise SystemExit('velmora_server.py must never run')\n");
    // The empty module list makes import tests fail for everything but tkinter until packages are
    // installed.
    if (options.developer_python) write_venv_python(root / "audio_tools" / ".venv", {});
  }
  // Comes last so that an entry in options.files overwrites the default file at the same path.
  for (const auto& [relative, text] : options.files) write_file(root / relative, text);
}

// Replaces the whole earlier plan. A run reads its plan before it looks for the hold file, so a
// plan written while the run is held only counts for the next one.
void plan_indexer(const fs::path& kit_root, const std::string& script, const json& plan) {
  write_file(kit_root / (script + ".json"), plan.dump());
}

// Daemons that have since died stay listed, and a missing file gives an empty list.
std::vector<pid_t> menu_daemon_pids(const fs::path& kit_root) {
  std::vector<pid_t> pids;
  std::ifstream in(kit_root / "menu_daemon.pids");
  long pid;
  while (in >> pid) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

// The number is free only after waitpid has collected the child; before that it would still name a
// zombie.
pid_t reaped_pid() {
  pid_t pid = 0;
  // argv takes pointers to non-const char, so the name needs a writable array.
  char name[] = "true";
  char* argv[] = {name, nullptr};
  if (posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ) != 0) return 0;
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// kill() reads zero and negative numbers as process groups, which is why the list must hold
// positive ids.
void kill_listed(const std::vector<pid_t>& pids) {
  for (const pid_t pid : pids) {
    if (process_alive(pid)) ::kill(pid, SIGKILL);
  }
}

void write_venv_python(const fs::path& environment, const std::vector<std::string>& modules) {
  write_script(environment / "bin" / "python",
               std::string("#!") + kPython3 + "\nPYTHON3 = " + quoted(kPython3) + "\n" + kVenvPython);
  std::string list;
  for (const auto& module : modules) list += module + "\n";
  write_file(environment / "installed-modules", list);
}

// Both paths are written into the scripts as given, so they should be absolute: a relative one
// would be looked up from the working directory of whoever runs the tool. The state folder must
// exist before the first call, because the scripts open their logs there without creating it.
StandIns write_stand_ins(const fs::path& folder, const fs::path& scope) {
  StandIns tools{folder / "bin", folder / "state"};
  fs::create_directories(tools.state);
  // The whole interpreter script is handed to uv as one string literal, its line breaks escaped by
  // dump(), so that uv can write a bin/python into the environments it makes.
  const std::string venv_python = std::string("#!") + kPython3 + "\nPYTHON3 = " + quoted(kPython3) + "\n" + kVenvPython;
  write_script(tools.bin / "uv", std::string("#!") + kPython3 + "\nSTATE = " + quoted(tools.state) + "\nPYTHON3 = " +
                                     quoted(kPython3) + "\nVENV_PYTHON = " + json(venv_python).dump() + "\n" + kUv);
  // pgrep compares UID with its own -u argument and with the owner of each process. A process is
  // printed only if its command line holds both the pattern and SCOPE.
  write_script(tools.bin / "pgrep", std::string("#!") + kPython3 + "\nSTATE = " + quoted(tools.state) + "\nSCOPE = " +
                                        quoted(scope) + "\nUID = " + std::to_string(::getuid()) + "\n" + kPgrep);
  return tools;
}

// Merges into the control file, so failures set for other steps remain. ("venv menu", 2, "no
// disk") adds {"venv menu": {"status": 2, "stderr": "no disk"}}. uv reads the file after a hold
// ends and before it creates anything, so a failure can still be set while the step waits, and a
// failed step leaves no environment behind.
void StandIns::fail_uv_step(const std::string& step, int status, const std::string& stderr_text) const {
  const fs::path control = state / "uv_control.json";
  json value = fs::exists(control) ? json::parse(read_file(control)) : json::object();
  value[step] = {{"status", status}, {"stderr", stderr_text}};
  write_file(control, value.dump());
}

void StandIns::hold_uv_step(const std::string& step) const { write_file(state / ("hold " + step), ""); }

// The error_code form makes releasing a step that was not held do nothing instead of throwing. uv
// looks for the file every 20 ms.
void StandIns::release_uv_step(const std::string& step) const {
  std::error_code ec;
  fs::remove(state / ("hold " + step), ec);
}

// The marker stays after the release, so it tells that the step was held at some time, not that it
// is waiting now.
bool StandIns::uv_step_waiting(const std::string& step) const { return fs::exists(state / ("waiting " + step)); }

// From then on pgrep prints this text and exits with 0, even for an empty text, and skips the
// process scan. Its arguments are still checked first.
void StandIns::set_pgrep_output(const std::string& text) const { write_file(state / "pgrep_output", text); }

// uv logs before it checks its arguments, so refused calls are listed as well.
std::vector<json> StandIns::uv_calls() const { return read_records(state / "uv_calls.jsonl"); }

std::vector<json> StandIns::pgrep_calls() const { return read_records(state / "pgrep_calls.jsonl"); }

std::string StandIns::path_variable() const {
  const char* path = std::getenv("PATH");
  return bin.string() + ":" + (path ? path : "/usr/bin:/bin");
}

// The condition is tested before the clock, so it runs at least once even with a timeout of 0. A
// call to done() is not interrupted, so a slow one can outlast the limit.
bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace velmora::testing
