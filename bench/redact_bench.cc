// Redaction of one 1 MiB line: a log line with secrets among ordinary words,
// one made of near misses that make the scan look ahead ("Basic" before
// base64 without a user name, unterminated quotes after a session name,
// key-block and URL openings, "eyJ" without dots), and one of a session name
// before a percent-encoded quote, again and again, whose value never
// closes. The peer is the bound.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench_figures.h"
#include "diag/log.h"

namespace {

std::string repeated_to_a_mebibyte(const std::string& piece) {
  std::string line;
  while (line.size() < (1u << 20)) line += piece;
  return line;
}

void redact_line(benchmark::State& state, const std::string& line, const char* figure) {
  double total = 0;
  std::size_t size = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    const std::string out = velmora::diag::redact(line);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    size = out.size();
    benchmark::DoNotOptimize(size);
  }
  velmora::bench::print_figure("redaction", figure, total * 1000 / static_cast<double>(state.iterations()), 50.0, "ms",
                               1.00);
}

// Goal: under 50 ms for a mebibyte.
void BM_RedactALogLineOfAMebibyte(benchmark::State& state) {
  redact_line(state,
              repeated_to_a_mebibyte("kick on 1 and 3, key: C minor, session tempo 124 token=tk-1 "
                                     "https://u:p@host/x password=pw-2 ghp_0123456789abcdefghijKLMN eyJa.eyJb.c "),
              "redact of a 1 MiB log line");
}
BENCHMARK(BM_RedactALogLineOfAMebibyte)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_RedactAMebibyteOfNearMisses(benchmark::State& state) {
  redact_line(state,
              repeated_to_a_mebibyte("Basic YWFhYWFhYWFh/basic+YWFh session=\"ab cd -----BEGIN X----- "
                                     "a:// eyJabc sk-short my password is not "),
              "redact of a 1 MiB line of near misses");
}
BENCHMARK(BM_RedactAMebibyteOfNearMisses)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_RedactAMebibyteOfSessionOpenings(benchmark::State& state) {
  redact_line(state, repeated_to_a_mebibyte("session:%22"), "redact of a 1 MiB session:%22 line");
}
BENCHMARK(BM_RedactAMebibyteOfSessionOpenings)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
