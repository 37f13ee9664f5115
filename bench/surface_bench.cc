// What the command surface adds to a call, the cost of a thread file's
// round trip through write_json and read_json, and what a burst of pool
// calls costs in threads and time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/commands.h"
#include "bench_figures.h"
#include "shell/dispatch.h"
#include "shell/json_files.h"
#include "shell/main_loop.h"
#include "shell/settings.h"

using namespace velmora;

namespace {

bool TRIVIAL_BOUND = false;

void bind_trivial_bodies() {
  if (TRIVIAL_BOUND) return;
  TRIVIAL_BOUND = true;
  unbind_all_commands();
  bind_command({"engine_status", Mode::Main}, [](const Call&) -> Result<json> {
    return json::object({{"setup", "done"}});
  });
  bind_command({"list_snapshots", Mode::Pool}, [](const Call&) -> Result<json> {
    return json::object({{"snapshots", json::array()}});
  });
}

// Request to answer of a main-mode call with one argument decoded.
void BM_MainModeCall(benchmark::State& state) {
  bind_trivial_bodies();
  for (auto _ : state) {
    CommandCall call;
    call.name = "engine_status";
    call.payload.args = json::object({{"unused", 1}});
    bool answered = false;
    call.respond = [&](Result<json> outcome) { answered = outcome.ok(); };
    dispatch_command(call);
    benchmark::DoNotOptimize(answered);
  }
}
BENCHMARK(BM_MainModeCall)->Unit(benchmark::kMicrosecond);

// Request to answer of a pool-mode call: the job on a pool thread and the
// answer posted back to the main loop.
void BM_PoolModeCall(benchmark::State& state) {
  bind_trivial_bodies();
  for (auto _ : state) {
    CommandCall call;
    call.name = "list_snapshots";
    bool answered = false;
    call.respond = [&](Result<json>) { answered = true; };
    dispatch_command(call);
    pump_main_until([&] { return answered; }, 5000);
  }
}
BENCHMARK(BM_PoolModeCall)->Unit(benchmark::kMicrosecond);

json hundred_message_thread() {
  json messages = json::array();
  for (int i = 0; i < 100; ++i) {
    messages.push_back(
        {{"role", i % 2 ? "assistant" : "user"},
         {"text", "Make the kick punchier and add a sidechain to the bass, message " + std::to_string(i)},
         {"at", 1765000000 + i}});
  }
  return {{"project", "Demo"}, {"memo", json::array({"likes warm pads"})}, {"messages", messages}};
}

void BM_ThreadFileRoundTrip(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("velmora-bench-" + std::to_string(::getpid()));
  const auto file = dir / "threads" / "Demo.json";
  const json thread = hundred_message_thread();
  for (auto _ : state) {
    auto written = write_json(file, thread);
    auto back = read_json(file);
    benchmark::DoNotOptimize(written);
    benchmark::DoNotOptimize(back);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ThreadFileRoundTrip)->Unit(benchmark::kMicrosecond);

// The threads of this process now.
std::size_t process_threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

// A burst of 30,000 chat_append calls through the real command bodies (Live
// not running), sent without waiting as the page may: the most threads the
// process had meanwhile and the time until the last call was answered.
void BM_ChatAppendBurst(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("velmora-burst-" + std::to_string(::getpid()));
  ::setenv("HOME", dir.c_str(), 1);
  Settings changed = settings();
  changed.live_port = 1;  // nothing listens there: every question is refused at once
  install_settings(changed);
  unbind_all_commands();
  register_all_commands();
  TRIVIAL_BOUND = false;
  constexpr int kCalls = 30000;
  const std::size_t before = process_threads();
  std::size_t peak = 0;
  for (auto _ : state) {
    int answered = 0;
    for (int i = 0; i < kCalls; ++i) {
      CommandCall call;
      call.name = "chat_append";
      call.payload.args = json::object({{"role", "user"}, {"text", "message " + std::to_string(i)}});
      call.respond = [&](Result<json>) { ++answered; };
      dispatch_command(call);
      if (i % 500 == 0) peak = std::max(peak, process_threads());
    }
    pump_main_until(
        [&] {
          peak = std::max(peak, process_threads());
          return answered == kCalls;
        },
        600000);
    if (answered != kCalls) state.SkipWithError("not every call was answered");
  }
  state.counters["peak_threads"] = static_cast<double>(peak);
  // The threads the burst added, held against the pool's bound.
  velmora::bench::print_figure("surface", "threads added by 30,000 chat_append calls beside the pool's bound",
                               static_cast<double>(peak > before ? peak - before : 0),
                               static_cast<double>(kMaxPoolThreads), "threads", 1.00);
  unbind_all_commands();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ChatAppendBurst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
