// A flood of assistant output through the real readers to a consumer slower
// than the agent: the peak growth of this process's resident memory while
// it lasts. Reading faster than events are taken would queue the whole flood.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "bench_figures.h"
#include "engine/assistant_internal.h"
#include "platform/program.h"
#include "shell/events.h"
#include "shell/json_files.h"
#include "shell/main_loop.h"
#include "support/agent_harness.h"

using namespace velmora;
using velmora::bench::print_figure;

namespace {

constexpr int kFloodLines = 2000000;
// What the page may hold of a flood at once, for the figure's goal.
constexpr double kResidentGoalMiB = 32.0;

double resident_mib() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (!file) return 0;
  long pages = 0, resident = 0;
  const int read = std::fscanf(file, "%ld %ld", &pages, &resident);
  std::fclose(file);
  if (read != 2) return 0;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Samples the resident size every 2 ms until stopped; keeps the largest.
struct PeakSampler {
  std::atomic<bool> stop{false};
  std::atomic<double> peak{0};
  std::thread thread{[this] {
    while (!stop) {
      peak = std::max(peak.load(), resident_mib());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }};
  ~PeakSampler() {
    stop = true;
    thread.join();
  }
};

void spin_for(std::chrono::nanoseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
  }
}

void BM_AssistantFloodResidentGrowth(benchmark::State& state) {
  platform::ignore_broken_pipes();
  auto* assistant = new Assistant();  // never freed: its readers outlive this
  AssistantDeps deps = real_assistant_deps();
  deps.token = []() -> Result<std::string> { return std::string("bench-token"); };
  deps.command = velmora::testing::standin_agent_command;
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto exited = std::make_shared<std::atomic<bool>>(false);
  // A page that takes about 4 us an event: slower than the agent writes.
  set_event_sink([](const std::string&, const json&) {}, nullptr,
                 [done, exited](const std::string&, std::string_view text) {
                   spin_for(std::chrono::microseconds(4));
                   if (text.find("\"done\"") != std::string_view::npos) *done = true;
                   if (text.find("\"exit\"") != std::string_view::npos) *exited = true;
                 });
  double growth = 0;
  for (auto _ : state) {
    *done = false;
    const double before = resident_mib();
    {
      PeakSampler sampler;
      App app;
      const auto sent = send_line_with(app, *assistant,
                                       json{{"text", "flood " + std::to_string(kFloodLines)}, {"type", "user"}}, deps);
      if (!sent) {
        state.SkipWithError(sent.error().c_str());
        break;
      }
      pump_main_until([&] { return done->load(); }, 300000);
      growth = std::max(growth, sampler.peak.load() - before);
    }
  }
  stop_child(*assistant);
  pump_main_until([&] { return exited->load(); }, 5000);
  set_event_sink(nullptr);
  state.counters["peak_resident_growth_mib"] = growth;
  print_figure("assistant", "peak resident growth, 2 M lines to a slow page, beside the bound", growth,
               kResidentGoalMiB, "MiB", 1.00);
}
BENCHMARK(BM_AssistantFloodResidentGrowth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
