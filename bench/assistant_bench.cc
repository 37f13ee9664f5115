// Assistant output lines to "assistant" events written out as the driver
// writes them (one compact line per event, one write per burst), beside the same stream through
// a plain pipe (`cat`): lines per second, the median latency per line, and
// their ratios.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "bench_figures.h"
#include "engine/assistant_internal.h"
#include "shell/events.h"
#include "shell/json_files.h"
#include "shell/main_loop.h"
#include "support/agent_harness.h"

using namespace velmora;
using velmora::bench::print_figure;

namespace {

constexpr int kFloodLines = 50000;
constexpr int kStampedLines = 2000;

// The agent's "t" stamp is subtracted from this value, so both sides must count nanoseconds of one
// clock. CLOCK_MONOTONIC is common to the processes of a machine and does not jump when the wall
// time is set.
std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::string user_line(const std::string& text) { return compact_json(json{{"text", text}, {"type", "user"}}) + "\n"; }

bool is_done(const json& value) { return value.is_object() && value.value("type", "") == "done"; }

// Parsed only when the type's name occurs in the text at all, so counting a flood costs no parse.
bool has_type(std::string_view text, const std::string& type) {
  // The quoted name may also occur as another field's value: {"delta":"done","type":"text"} passes
  // this search for done, and the parse below then returns false.
  if (text.find("\"" + type + "\"") == std::string_view::npos) return false;
  auto value = parse_json_text(text);
  return value && value->is_object() && value->value("type", "") == type;
}

double median(std::vector<std::int64_t> values) {
  if (values.empty()) return 0;
  // Only the middle element needs its sorted place. For an even count it is the upper of the two
  // middle values: 10, 20, 30, 40 gives index 2, so 30.
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return static_cast<double>(values[values.size() / 2]);
}

struct Figures {
  double pipe_rate = 0, pipe_latency_ns = 0;
};
// The fields stay zero if the pipe benchmarks are filtered out: the rate comparison then prints
// ratio 0, and the latency peer falls to the bare 50 us.
Figures FIGURES;

// The stand-in agent behind `cat`, read line by line by this thread.
struct PipedAgent {
  platform::Child child;
  std::unique_ptr<LineReader> reader;
  PipedAgent() {
    platform::Command command;
    command.program = "/bin/sh";
    command.arguments = {"-c", "exec python3 \"$0\" | cat", velmora::testing::standin_agent_path()};
    // Python block-buffers output to a pipe by default; lines held back that way would show up as
    // latency the pipe did not cause.
    command.environment.set("PYTHONUNBUFFERED", "1");
    command.group = platform::Group::own;
    command.in = platform::Stream::to_pipe();
    command.out = platform::Stream::to_pipe();
    auto started = platform::spawn(command);
    if (!started) return;
    child = std::move(*started);
    reader = std::make_unique<LineReader>(child.out.get());
  }
  ~PipedAgent() { child.kill(); }
  // Reads until "done"; calls each(line) for the others.
  template <class Each>
  void turn(const std::string& text, Each each) {
    (void)platform::write_all(child.in.get(), user_line(text));
    for (std::string line; reader->next(line);) {
      auto value = parse_json_text(line);
      if (value && is_done(*value)) return;
      // A line that does not parse is still passed on, with an empty value, so callbacks must test
      // it before use. The parse is part of the pipe's measured time per line.
      each(line, value);
    }
  }
};

// The same agent through send_line, its readers and events delivered to a
// sink that writes each one as the driver does.
struct RelayedAgent {
  Assistant* assistant = new Assistant();  // never freed: its readers outlive this
  AssistantDeps deps = real_assistant_deps();
  int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Each event's payload as the driver writes it.
  std::shared_ptr<std::function<void(std::string_view)>> on_event =
      std::make_shared<std::function<void(std::string_view)>>();
  RelayedAgent() {
    deps.token = []() -> Result<std::string> { return std::string("bench-token"); };
    deps.command = velmora::testing::standin_agent_command;
    auto handler = on_event;
    // Shared because the sink callbacks below hold separate copies of the pointer: what either
    // event callback appends, the flush callback must find in the same string.
    auto held = std::make_shared<std::string>();
    const int fd = out;
    auto hold = [handler, held](const std::string& name, std::string_view payload) {
      *held += "{\"event\":";
      *held += compact_json(json(name));
      *held += ",\"payload\":";
      *held += payload;
      *held += "}\n";
      if (*handler) (*handler)(payload);
    };
    set_event_sink([hold](const std::string& name, const json& payload) { hold(name, compact_json(payload)); },
                   [held, fd] {
                     (void)!::write(fd, held->data(), held->size());
                     held->clear();
                   },
                   hold);
  }
  ~RelayedAgent() {
    // The handler is swapped before the stop so that the exit event cannot slip past it, and the
    // flag it captures lives through the wait.
    bool ended = false;
    *on_event = [&](std::string_view text) { ended |= has_type(text, "exit"); };
    stop_child(*assistant);
    pump_main_until([&] { return ended; }, 5000);
    // The sink goes before the descriptor is closed, since its flush callback writes to that
    // number.
    set_event_sink(nullptr);
    ::close(out);
  }
  template <class Each>
  void turn(const std::string& text, Each each) {
    bool done = false;
    *on_event = [&](std::string_view text) {
      if (has_type(text, "done")) {
        done = true;
      } else {
        each(text);
      }
    };
    App app;
    if (!send_line_with(app, *assistant, json{{"text", text}, {"type", "user"}}, deps)) return;
    pump_main_until([&] { return done; }, 120000);
  }
};

void BM_PlainPipeLines(benchmark::State& state) {
  PipedAgent agent;
  std::int64_t lines = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    agent.turn("flood " + std::to_string(kFloodLines), [&](const std::string&, const auto&) { ++lines; });
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - begin;
  // All iterations share one span: three floods of 50,000 lines in 0.5 s would give 150,000 / 0.5
  // = 300,000 lines a second.
  FIGURES.pipe_rate = static_cast<double>(lines) / spent.count();
  state.counters["lines_per_second"] = FIGURES.pipe_rate;
}
BENCHMARK(BM_PlainPipeLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_AssistantLinesToEvents(benchmark::State& state) {
  RelayedAgent agent;
  std::int64_t lines = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    agent.turn("flood " + std::to_string(kFloodLines), [&](std::string_view) { ++lines; });
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - begin;
  const double rate = static_cast<double>(lines) / spent.count();
  state.counters["lines_per_second"] = rate;
  // Turned from a rate into time per line because the goals are upper bounds: 250,000 lines a
  // second becomes 4.0 us, ratio 0.80 against the fixed peer of 5.0 us. A rate of zero stays zero.
  const double ours_us = rate > 0 ? 1e6 / rate : 0;
  const double pipe_us = FIGURES.pipe_rate > 0 ? 1e6 / FIGURES.pipe_rate : 0;
  print_figure("assistant", "lines to events, time per line beside a plain pipe", ours_us, pipe_us, "us", 1.30);
  // The peer is the time per line of 200,000 lines a second.
  print_figure("assistant", "lines to events, time per line beside 200,000 lines/s", ours_us, 5.0, "us", 1.00);
}
BENCHMARK(BM_AssistantLinesToEvents)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PlainPipeLatency(benchmark::State& state) {
  PipedAgent agent;
  std::vector<std::int64_t> latencies;
  for (auto _ : state) {
    agent.turn("stamped " + std::to_string(kStampedLines), [&](const std::string&, const std::optional<json>& value) {
      if (value && value->is_object() && value->contains("t"))
        latencies.push_back(monotonic_ns() - (*value)["t"].get<std::int64_t>());
    });
  }
  FIGURES.pipe_latency_ns = median(latencies);
  state.counters["median_latency_us"] = FIGURES.pipe_latency_ns / 1000.0;
}
BENCHMARK(BM_PlainPipeLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_AssistantLineLatency(benchmark::State& state) {
  RelayedAgent agent;
  std::vector<std::int64_t> latencies;
  for (auto _ : state) {
    agent.turn("stamped " + std::to_string(kStampedLines), [&](std::string_view text) {
      auto e = parse_json_text(text);
      if (e && e->is_object() && e->contains("t")) latencies.push_back(monotonic_ns() - (*e)["t"].get<std::int64_t>());
    });
  }
  const double ours = median(latencies);
  state.counters["median_latency_us"] = ours / 1000.0;
  // With 180 us here and 140 us for the pipe, the added latency is 40 us and the printed ratio is
  // 180 / (140 + 50) = 0.95.
  state.counters["median_added_latency_us"] = (ours - FIGURES.pipe_latency_ns) / 1000.0;
  // The peer is the pipe's median with the 50 us a line may add.
  print_figure("assistant", "median latency of one line beside a plain pipe's plus 50 us", ours / 1000.0,
               FIGURES.pipe_latency_ns / 1000.0 + 50.0, "us", 1.00);
}
BENCHMARK(BM_AssistantLineLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
