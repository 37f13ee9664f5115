// Studio data over large folders: count_audio over 80,000 files beside
// `find -type f | wc -l` on the same tree, and list_chats over 1,000 saved
// conversations of about 21.7 KB each, first and later listings.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_figures.h"
#include "bench_home.h"
#include "platform/process.h"
#include "shell/json_files.h"
#include "studio/samples.h"
#include "studio/saved_chats.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// 80,000 wav files in 400 folders of 200, two levels deep, as a library is.
void make_library(const fs::path& root) {
  for (int pack = 0; pack < 40; ++pack) {
    for (int kind = 0; kind < 10; ++kind) {
      const fs::path folder = root / ("Pack " + std::to_string(pack)) / ("Kind " + std::to_string(kind));
      fs::create_directories(folder);
      for (int i = 0; i < 200; ++i) {
        const fs::path file = folder / ("sample " + std::to_string(i) + ".wav");
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
      }
    }
  }
}

// "ratio" is count_audio's time over find's (goal: within 1.2).
void BM_CountAudioOf80000FilesBesideFind(benchmark::State& state) {
  BenchHome home;
  const fs::path library = home.path() / "Samples";
  make_library(library);
  platform::Command find;
  find.program = "sh";
  find.arguments = {"-c", "find \"$0\" -type f | wc -l", library.string()};
  find.out = platform::Stream::to_pipe();
  double count_total = 0, find_total = 0;
  for (auto _ : state) {
    auto started = std::chrono::steady_clock::now();
    const json counted = count_audio(library.string());
    count_total += seconds_since(started);
    if (counted != 80000) state.SkipWithError("count_audio did not find every file");

    started = std::chrono::steady_clock::now();
    auto found = platform::run_to_completion(find);
    find_total += seconds_since(started);
    if (!found || std::atoi(found->out.c_str()) != 80000) state.SkipWithError("find did not find every file");
  }
  state.counters["count_audio_ms"] = benchmark::Counter(count_total * 1000, benchmark::Counter::kAvgIterations);
  state.counters["find_ms"] = benchmark::Counter(find_total * 1000, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = find_total > 0 ? count_total / find_total : 0;
  const double runs = static_cast<double>(state.iterations());
  velmora::bench::print_figure("studio data", "count_audio over 80,000 files beside find | wc -l",
                               count_total * 1000 / runs, find_total * 1000 / runs, "ms", 1.20);
}
BENCHMARK(BM_CountAudioOf80000FilesBesideFind)->Unit(benchmark::kMillisecond)->Iterations(10);

// 1,000 conversations of about 21.7 KB, as save_chat writes them, into the
// user data folder below the current HOME.
bool save_1000_chats(benchmark::State& state) {
  json messages = json::array();
  for (int i = 0; i < 100; ++i) {
    messages.push_back({{"role", i % 2 ? "ai" : "user"}, {"text", std::string(170, 'a' + i % 26)}});
  }
  for (int c = 0; c < 1000; ++c) {
    const std::string id = std::to_string(1'700'000'000'000LL + c * 1000);
    auto saved = save_chat(id, "Conversation " + std::to_string(c),
                           "2024-05-" + std::to_string(10 + c % 19) + "T10:00:00.000Z", messages);
    if (!saved) {
      state.SkipWithError(saved.error().c_str());
      return false;
    }
  }
  return true;
}

// list_chats over 1,000 conversations: the first listing of a folder, which
// parses every file (goal: under 150 ms), and the listings after it, which
// parse only what changed (goal: under 20 ms). Two equal folders take turns,
// so that each turn's first listing finds nothing kept from before.
void BM_ListChatsOver1000Chats(benchmark::State& state) {
  BenchHome home;
  const fs::path homes[2] = {home.path() / "a", home.path() / "b"};
  for (const fs::path& each : homes) {
    ::setenv("HOME", each.c_str(), 1);
    if (!save_1000_chats(state)) return;
  }
  // Past the file system's clock tick of the last save, as a listing at a
  // later start of the program is.
  ::usleep(50'000);
  constexpr int kLaterListings = 5;
  std::size_t listed_first = 0, listed_later = 0, turns = 0;
  double first_total = 0, later_total = 0;
  for (auto _ : state) {
    ::setenv("HOME", homes[turns++ % 2].c_str(), 1);
    auto started = std::chrono::steady_clock::now();
    listed_first = list_chats().size();
    first_total += seconds_since(started);
    for (int i = 0; i < kLaterListings; ++i) {
      started = std::chrono::steady_clock::now();
      listed_later = list_chats().size();
      later_total += seconds_since(started);
    }
  }
  if (listed_first != 1000 || listed_later != 1000) state.SkipWithError("not every chat was listed");
  const double runs = static_cast<double>(state.iterations());
  // The peer is the bound itself.
  velmora::bench::print_figure("studio data", "list_chats over 1,000 saved conversations, first listing",
                               first_total * 1000 / runs, 150.0, "ms", 1.00);
  velmora::bench::print_figure("studio data", "list_chats over 1,000 saved conversations, later listing",
                               later_total * 1000 / (runs * kLaterListings), 20.0, "ms", 1.00);
  state.counters["first_ms"] = first_total * 1000 / runs;
  state.counters["later_ms"] = later_total * 1000 / (runs * kLaterListings);
  state.counters["file_kb"] = static_cast<double>(fs::file_size(chats_dir() / "1700000000000.json")) / 1024;
}
BENCHMARK(BM_ListChatsOver1000Chats)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
