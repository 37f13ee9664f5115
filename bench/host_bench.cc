// The desktop host beside a bare WebKitGTK window on the same page: start-up
// (process start to the page's load event, and to the first frame of the
// window with the page drawn), 1000 bridge round trips timed where they arrive, a streamed answer
// of 2000 "assistant" events shown by the page, and the memory of the program
// with its WebKit processes (resident and proportional) after the load and
// again after the streamed answer. All under X11 (Xvfb), then the start-up
// and the memory after load on Wayland (weston's headless back end, drawing
// in software as a desktop without a GPU does), where each run ends there.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "support/process_probe.h"
#include "support/virtual_display.h"
#include "support/wayland_display.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

long long monotonic_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000LL + now.tv_nsec / 1000;
}

// Starts a program; with report_fd, its fd 3 is a pipe whose first line is read.
pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string* first_line) {
  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (first_line != nullptr) {
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  }
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (first_line != nullptr) {
    close(fds[1]);
    std::string line;
    char c;
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(fds[0]);
    *first_line = line;
  }
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

std::vector<pid_t> descendants(pid_t root) {
  const auto all = velmora::testing::processes();
  std::vector<pid_t> found{root};
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const auto& entry : all) {
      if (entry.parent == found[i]) found.push_back(entry.pid);
    }
  }
  return found;
}

// The kibibytes of a "<key>:" line of a /proc file of the process.
long proc_kib(pid_t pid, const char* file, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  return 0;
}

struct Memory {
  double rss_mib = 0;
  double pss_mib = 0;
};

// The program with every process it started (WebKit's web and network
// processes), once the burst before has settled.
Memory family_memory(pid_t root) {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long rss = 0, pss = 0;
  for (pid_t p : descendants(root)) {
    rss += proc_kib(p, "status", "VmRSS:");
    pss += proc_kib(p, "smaps_rollup", "Pss:");
  }
  return {rss / 1024.0, pss / 1024.0};
}

std::vector<long long> read_stamps(const fs::path& file) {
  std::vector<long long> stamps;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) stamps.push_back(std::atoll(line.c_str()));
  }
  return stamps;
}

// Stamps: the load event, 1000 round trips, the end of them, the listen, the
// request for the streamed answer and its last line shown.
constexpr std::size_t kLoadStamps = 1002;
constexpr std::size_t kAllStamps = 1005;

struct Run {
  double startup_ms = 0;
  double first_frame_ms = 0;
  double median_us = 0;
  double p99_us = 0;
  double stream_ms = 0;
  double rss_mib = 0, pss_mib = 0;
  double stream_rss_mib = 0, stream_pss_mib = 0;
  bool ok = false;
};

std::vector<long long> wait_for_stamps(const fs::path& file, std::size_t count) {
  std::vector<long long> stamps;
  for (int i = 0; i < 6000; ++i) {
    stamps = read_stamps(file);
    if (stamps.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return stamps;
}

// How far a run goes: through the streamed answer, or ended once the memory
// after load is read where nothing later is printed (the page's round trips
// come before that reading, so they still run).
enum class Reach { answer, load };

Run measure(const std::string& program, const std::vector<std::string>& base_env, const fs::path& home, Reach reach) {
  Run run;
  const fs::path stamps_file = home / "stamps.txt";
  const fs::path first_frame_file = home / "first-frame.txt";
  // The programs open their stamp files before anything makes the folder.
  fs::create_directories(home);
  fs::remove(stamps_file);
  fs::remove(first_frame_file);
  std::vector<std::string> env = base_env;
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env.push_back("VELMORA_HOST_TIMINGS=" + stamps_file.string());
  env.push_back("VELMORA_HOST_FIRST_FRAME=" + first_frame_file.string());
  const long long started = monotonic_us();
  const pid_t pid = start({program}, env, nullptr);
  if (pid <= 0) return run;
  std::vector<long long> stamps = wait_for_stamps(stamps_file, kLoadStamps);
  if (stamps.size() >= kLoadStamps) {
    // The page waits a second after its round trips: this reading falls in it.
    const Memory loaded = family_memory(pid);
    run.startup_ms = (stamps[0] - started) / 1000.0;
    run.rss_mib = loaded.rss_mib;
    run.pss_mib = loaded.pss_mib;
    bool complete = true;
    if (reach == Reach::answer) {
      stamps = wait_for_stamps(stamps_file, kAllStamps);
      complete = stamps.size() >= kAllStamps;
      if (complete) {
        const Memory streamed = family_memory(pid);
        std::vector<long long> trips;
        for (std::size_t i = 1; i <= 1000; ++i) trips.push_back(stamps[i] - stamps[i - 1]);
        std::sort(trips.begin(), trips.end());
        run.median_us = (trips[499] + trips[500]) / 2.0;
        run.p99_us = static_cast<double>(trips[989]);
        run.stream_ms = (stamps[1004] - stamps[1003]) / 1000.0;
        run.stream_rss_mib = streamed.rss_mib;
        run.stream_pss_mib = streamed.pss_mib;
      }
    }
    if (complete) {
      // Drawn with the GPU but none there, the first frame may come after all of that.
      const std::vector<long long> first_frame = wait_for_stamps(first_frame_file, 1);
      run.first_frame_ms = first_frame.empty() ? 0 : (first_frame[0] - started) / 1000.0;
      run.ok = !first_frame.empty();
    }
  }
  const auto family = descendants(pid);
  stop(pid);
  for (pid_t p : family) {
    if (p != pid) kill(p, SIGTERM);
  }
  // The next program must not share pages with this one's WebKit processes:
  // that would lower its proportional memory.
  for (pid_t p : family) {
    if (p == pid) continue;
    for (int i = 0; i < 500 && velmora::testing::process_alive(p); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (velmora::testing::process_alive(p)) kill(p, SIGKILL);
  }
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

struct Figures {
  std::vector<Run> app, bare;
};

// The application and the bare window started in turn on one display.
Figures measure_both(const std::vector<std::string>& env, const fs::path& scratch, Reach reach) {
  constexpr int kRuns = 4;  // the first of each is a warm-up
  Figures figures;
  for (int i = 0; i < kRuns; ++i) {
    figures.bare.push_back(measure(VELMORA_BARE_HOST_PATH, env, scratch / "bare", reach));
    figures.app.push_back(measure(VELMORA_BENCH_HOST_PATH, env, scratch / "app", reach));
  }
  return figures;
}

struct Line {
  const char* name;
  double Run::*field;
  const char* unit;
  double goal;
};

void print_lines(benchmark::State& state, const char* area, const Figures& figures, const std::vector<Line>& lines) {
  auto figure = [](const std::vector<Run>& runs, double Run::*field) {
    std::vector<double> values;
    for (std::size_t i = 1; i < runs.size(); ++i) {
      if (runs[i].ok) values.push_back(runs[i].*field);
    }
    return median(values);
  };
  for (const Line& line : lines) {
    const double ours = figure(figures.app, line.field);
    const double theirs = figure(figures.bare, line.field);
    velmora::bench::print_figure(area, line.name, ours, theirs, line.unit, line.goal);
    state.counters[std::string(area) + ": " + line.name + " ratio"] = theirs > 0 ? ours / theirs : 0;
  }
}

const Line kStartUp{"start-up to page load", &Run::startup_ms, "ms", 1.00};
const Line kFirstFrame{"start-up to the page's first frame", &Run::first_frame_ms, "ms", 1.00};
const Line kResident{"resident memory after load", &Run::rss_mib, "MiB", 0.85};
const Line kProportional{"proportional memory after load", &Run::pss_mib, "MiB", 0.75};

// A session bus of its own, started before each display's runs; its address,
// or empty when it did not start.
std::string start_bus(pid_t* bus) {
  std::string address;
  *bus = start({"dbus-daemon", "--session", "--nofork", "--print-address=3"},
               {"PATH=" + std::string(std::getenv("PATH"))}, &address);
  return *bus > 0 ? address : "";
}

void BM_HostBesideBareWebView(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path scratch = fs::temp_directory_path() / ("velmora-host-bench-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    Figures on_x11;
    {
      const velmora::testing::VirtualDisplay x11(scratch / "xvfb.log");
      pid_t dbus = -1;
      const std::string bus = start_bus(&dbus);
      if (!x11.ready() || bus.empty()) {
        stop(dbus);
        fs::remove_all(scratch);
        state.SkipWithError("needs Xvfb and dbus-daemon");
        return;
      }
      const std::vector<std::string> env = {"PATH=" + std::string(std::getenv("PATH")), "DISPLAY=" + x11.name(),
                                            "DBUS_SESSION_BUS_ADDRESS=" + bus, "NO_AT_BRIDGE=1"};
      on_x11 = measure_both(env, scratch / "x11", Reach::answer);
      stop(dbus);
    }
    // A bus of its own for the Wayland runs, as under X11; its runtime folder is scratch/run.
    Figures on_wayland;
    bool wayland_ran = false;
    pid_t dbus = -1;
    const std::string bus = start_bus(&dbus);
    if (!bus.empty()) {
      const velmora::testing::WaylandDisplay wayland(scratch, velmora::testing::WaylandDisplay::Drawing::software);
      if (wayland.ready()) {
        std::vector<std::string> env = {"PATH=" + std::string(std::getenv("PATH")), "DBUS_SESSION_BUS_ADDRESS=" + bus,
                                        "NO_AT_BRIDGE=1"};
        // Its bare names say what to remove: this environment starts empty.
        for (const std::string& entry : wayland.env()) {
          if (entry.find('=') != std::string::npos) env.push_back(entry);
        }
        on_wayland = measure_both(env, scratch / "wayland", Reach::load);
        wayland_ran = true;
      }
    }
    stop(dbus);
    fs::remove_all(scratch);

    print_lines(state, "host", on_x11,
                {kStartUp, kFirstFrame, kResident, kProportional,
                 Line{"resident memory after a 2,000-line answer", &Run::stream_rss_mib, "MiB", 0.85},
                 Line{"proportional memory after a 2,000-line answer", &Run::stream_pss_mib, "MiB", 0.75},
                 Line{"2,000-line answer shown", &Run::stream_ms, "ms", 1.00},
                 Line{"bridge round trip, median", &Run::median_us, "us", 1.2},
                 Line{"bridge round trip, 99th percentile", &Run::p99_us, "us", 1.2}});
    if (!wayland_ran) {
      state.SkipWithError("needs weston for the Wayland figures");
      return;
    }
    print_lines(state, "host (wayland)", on_wayland, {kStartUp, kFirstFrame, kResident, kProportional});
  }
}

BENCHMARK(BM_HostBesideBareWebView)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
