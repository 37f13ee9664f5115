// Redaction of one 1 MiB line: a log line with secrets among ordinary words,
// one made of near misses that make the scan look ahead ("Basic" before
// base64 without a user name, unterminated quotes after a session name,
// key-block and URL openings, "eyJ" without dots), one of a session name
// before a percent-encoded quote, again and again, whose value never
// closes, and the slowest of a dictionary of the redaction table's own
// forms, each piece repeated over the line. The peer is the bound.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench_figures.h"
#include "diag/log.h"
#include "diag/redact_cases.h"

namespace {

std::string repeated_to(const std::string& piece, std::size_t size) {
  std::string line;
  while (line.size() < size) line += piece;
  return line;
}

std::string repeated_to_a_mebibyte(const std::string& piece) { return repeated_to(piece, 1u << 20); }

double seconds_to_redact(const std::string& line) {
  const auto started = std::chrono::steady_clock::now();
  const std::string out = velmora::diag::redact(line);
  benchmark::DoNotOptimize(out.size());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The table's forms and the studio's sentences whole, each of their words,
// and each word cut after every character that is neither a letter nor a
// digit ("password=", "https://", "-----BEGIN", ":pw"), alone and followed
// by a blank.
std::vector<std::string> dictionary() {
  std::vector<std::string> texts;
  for (const auto& form : velmora::testing::kSecretForms) texts.push_back(form.text);
  for (const auto& sentence : velmora::testing::kStudioSentences) texts.push_back(sentence);
  std::set<std::string> pieces;
  for (const auto& text : texts) {
    pieces.insert(text);
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = std::min(text.find(' ', at), text.size());
      const std::string word = text.substr(at, end - at);
      for (std::size_t k = 0; k < word.size(); ++k) {
        const unsigned char c = static_cast<unsigned char>(word[k]);
        if (!std::isalnum(c)) pieces.insert(word.substr(0, k + 1));
        if (!std::isalnum(c) && k > 0) pieces.insert(word.substr(k));
      }
      if (!word.empty()) pieces.insert(word);
      at = end + 1;
    }
  }
  std::vector<std::string> out;
  for (const auto& piece : pieces) {
    out.push_back(piece);
    out.push_back(piece + " ");
  }
  return out;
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

// Goal: under 50 ms for a mebibyte of any piece. Every piece over 64 KiB
// first, the faster of two runs, with the rules compiled before: a piece
// screened while the rules compile or while the machine is busy elsewhere
// would push out one that is slow on its own. The slowest few again over a
// whole mebibyte, where a cost that grows faster than the line shows in full,
// each the fastest of three runs: the slowest piece's figure is the largest
// of six, and one run that other work on the machine slowed would stand for
// it.
void BM_RedactTheSlowestPieceOfTheTable(benchmark::State& state) {
  velmora::diag::prepare_redaction();
  const auto pieces = dictionary();
  double worst = 0;
  std::string slowest;
  for (auto _ : state) {
    std::vector<std::pair<double, std::string>> screened;
    for (const auto& piece : pieces) {
      const std::string line = repeated_to(piece, 64u << 10);
      screened.emplace_back(std::min(seconds_to_redact(line), seconds_to_redact(line)), piece);
    }
    std::sort(screened.rbegin(), screened.rend());
    screened.resize(std::min<std::size_t>(screened.size(), 6));
    for (const auto& [_, piece] : screened) {
      const std::string line = repeated_to_a_mebibyte(piece);
      const double seconds = std::min({seconds_to_redact(line), seconds_to_redact(line), seconds_to_redact(line)});
      if (seconds > worst) std::tie(worst, slowest) = std::pair(seconds, piece);
    }
  }
  state.SetLabel("slowest piece: " + slowest.substr(0, 40));
  velmora::bench::print_figure("redaction", "redact of a 1 MiB line of the table's slowest piece", worst * 1000, 50.0,
                               "ms", 1.00);
}
BENCHMARK(BM_RedactTheSlowestPieceOfTheTable)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
