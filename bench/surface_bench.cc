// What the command surface adds to a call, and the cost of a thread file's
// round trip through write_json and read_json.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "lib/commands.h"
#include "shell/dispatch.h"
#include "shell/json_files.h"
#include "shell/main_loop.h"

using namespace velmora;

namespace {

void bind_trivial_bodies() {
  static bool done = false;
  if (done) return;
  done = true;
  unbind_all_commands();
  bind_command("engine_status", [](const Call&) -> Result<json> { return json::object({{"setup", "done"}}); });
  bind_command("list_snapshots", [](const Call&) -> Result<json> {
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

}  // namespace

BENCHMARK_MAIN();
