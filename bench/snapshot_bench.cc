// The cost of snapshots: a 50 MB set beside cp of the same file, the
// automatic check of an unchanged set, and the projects' sizes over 1000
// project folders.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bench_figures.h"
#include "bench_home.h"
#include "live/live.h"
#include "platform/process.h"
#include "shell/json_files.h"
#include "shell/settings.h"
#include "studio/snapshot_listing.h"
#include "studio/snapshot_store.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// Bytes this process has read through system calls so far.
std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

fs::path make_file(const fs::path& path, std::size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (std::size_t done = 0; done < bytes; done += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
  }
  return path;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One forced snapshot of a 50 MB set, and cp of the same file, each
// iteration; "ratio" is the snapshot's time over cp's (goal: within 1.1).
void BM_SnapshotOf50MbSetBesideCp(benchmark::State& state) {
  BenchHome home;
  const fs::path set = make_file(home.path() / "Projects" / "Big.als", 50u << 20);
  const fs::path copy = home.path() / "cp-copy.als";
  double snapshot_total = 0, cp_total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(project_dir(set), ec);
    fs::remove(copy, ec);
    state.ResumeTiming();

    auto started = std::chrono::steady_clock::now();
    auto outcome = snapshot_file(set, "manual", true);
    snapshot_total += seconds_since(started);
    if (!outcome) state.SkipWithError(outcome.error().c_str());

    platform::Command cp;
    cp.program = "cp";
    cp.arguments = {set.string(), copy.string()};
    started = std::chrono::steady_clock::now();
    auto copied = platform::run_to_completion(cp);
    cp_total += seconds_since(started);
    if (!copied || !copied->status.success()) state.SkipWithError("cp failed");
  }
  state.counters["snapshot_ms"] = benchmark::Counter(snapshot_total * 1000, benchmark::Counter::kAvgIterations);
  state.counters["cp_ms"] = benchmark::Counter(cp_total * 1000, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = cp_total > 0 ? snapshot_total / cp_total : 0;
  const double runs = static_cast<double>(state.iterations());
  velmora::bench::print_figure("snapshot", "forced snapshot of a 50 MB set beside cp", snapshot_total * 1000 / runs,
                               cp_total * 1000 / runs, "ms", 1.10);
}
BENCHMARK(BM_SnapshotOf50MbSetBesideCp)->Unit(benchmark::kMillisecond)->Iterations(10);

// The automatic check of a set unchanged since its last snapshot:
// "set_bytes_read" per check should stay far below the set's size (only the
// small index is read; the set is only looked at with stat).
void BM_AutomaticCheckOfUnchangedSet(benchmark::State& state) {
  BenchHome home;
  const fs::path set = make_file(home.path() / "Projects" / "Big.als", 50u << 20);
  if (auto first = snapshot_file(set, "auto", false); !first) state.SkipWithError(first.error().c_str());
  const std::uint64_t before = bytes_read_so_far();
  for (auto _ : state) {
    auto outcome = snapshot_file(set, "auto", false);
    if (!outcome || outcome->has_value()) state.SkipWithError("the unchanged set was copied");
  }
  const double read = static_cast<double>(bytes_read_so_far() - before);
  state.counters["bytes_read"] = benchmark::Counter(read, benchmark::Counter::kAvgIterations);
  // Far below the set's size: the peer is the set, the bound a hundredth of it.
  velmora::bench::print_figure("snapshot", "bytes read by the check of an unchanged set beside the set",
                               read / static_cast<double>(state.iterations()) / 1024, 50.0 * 1024, "KiB", 0.01);
}
BENCHMARK(BM_AutomaticCheckOfUnchangedSet)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// snapshot_projects over 1000 project folders of three entries each.
void BM_SnapshotProjectsOver1000Folders(benchmark::State& state) {
  BenchHome home;
  const fs::path root = home.path() / "Music" / "Ableton" / "User Library" / "Velmora" / "snapshots";
  for (int p = 0; p < 1000; ++p) {
    const fs::path folder = root / ("Project " + std::to_string(p));
    json entries = json::array();
    for (int s = 0; s < 3; ++s) {
      const std::string file = std::to_string(1'700'000'000 + p * 10 + s) + ".als";
      make_file(folder / file, 1024);
      entries.push_back({{"file", file},
                         {"taken_at", 1'700'000'000 + p * 10 + s},
                         {"reason", "auto"},
                         {"size", 1024},
                         {"source_mtime", 1},
                         {"tempo", 120.0},
                         {"tracks", 8}});
    }
    (void)write_json(folder / "index.json", {{"project", "P.als"}, {"source", "/x/P.als"}, {"snapshots", entries}});
  }
  std::size_t listed = 0;
  for (auto _ : state) {
    const json answer = snapshot_projects();
    listed = answer["projects"].size();
    benchmark::DoNotOptimize(listed);
  }
  if (listed != 1000) state.SkipWithError("not every project was listed");
}
BENCHMARK(BM_SnapshotProjectsOver1000Folders)->Unit(benchmark::kMillisecond);

}  // namespace
