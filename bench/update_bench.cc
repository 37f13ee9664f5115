// The self-update's memory: the driver installing a signed package that
// holds a 600 MB file, served over loopback HTTPS, beside the same driver
// idle. Each run is a fresh process, so its peak is its own.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench_figures.h"
#include "support/driver_process.h"
#include "support/https_server.h"
#include "support/release_kit.h"
#include "support/test_support.h"

using namespace velmora;
using namespace velmora::testing;
namespace fs = std::filesystem;

namespace {

constexpr unsigned long long kFileBytes = 600'000'000;

// The driver's peak resident memory in MiB: idle (one check answered), or
// through an install that restarts into the new program.
double driver_peak_mib(const HttpsServer& server, const ReleaseKit& kit, const fs::path& installation,
                       const TempDir& home, bool install, benchmark::State& state) {
  DriverProcess driver(
      {"--no-setup", "--ca", server.ca_file().string(), "--update-endpoint", server.url("/latest.json"),
       "--update-pubkey", kit.public_key_setting(), "--install-dir", installation.string()},
      isolated_env(home));
  driver.send(nlohmann::json({{"id", 1}, {"cmd", install ? "install_update" : "check_update"}}));
  if (!install && !driver.answer_for(1, 30000)) state.SkipWithError("the idle driver did not answer");
  if (driver.finish(600000) != 0) state.SkipWithError(("the driver failed: " + driver.stderr_text()).c_str());
  return static_cast<double>(driver.peak_kib()) / 1024;
}

// "ratio" is the install's peak above the idle driver's over 64 MiB (goal:
// within it).
void BM_InstallOfA600MbFileBesideTheIdleDriver(benchmark::State& state) {
  TempDir home, place;
  const fs::path installation = place / "Velmora Studio";
  ReleaseKit kit;
  HttpsServer server;
  const std::string package = kit.package({{"velmora-0.2.0", "dir", "", 0755},
                                           {"velmora-0.2.0/velmora-driver", "file", "#!/bin/sh\nexit 0\n", 0755},
                                           {"velmora-0.2.0/big.bin", "file", "", 0644, kFileBytes}});
  server.put("pkg.tar.gz", package);
  server.put("latest.json", nlohmann::json({{"version", "0.2.0"},
                                            {"url", server.url("/pkg.tar.gz")},
                                            {"signature", base64(kit.sign(package, "version:0.2.0"))}})
                                .dump());
  double idle = 0, installing = 0;
  for (auto _ : state) {
    fs::remove_all(installation);
    write_file(installation / "velmora-driver", "the old program");
    fs::permissions(installation / "velmora-driver", fs::perms(0755));
    idle = driver_peak_mib(server, kit, installation, home, false, state);
    installing = driver_peak_mib(server, kit, installation, home, true, state);
    if (!fs::exists(installation / "big.bin") || fs::file_size(installation / "big.bin") != kFileBytes) {
      state.SkipWithError("the package was not installed");
    }
  }
  fs::remove_all(installation);
  state.counters["idle_mib"] = idle;
  state.counters["install_mib"] = installing;
  velmora::bench::print_figure("update", "peak memory of installing a 600 MB file above the idle driver",
                               installing - idle, 64.0, "MiB", 1.00);
}
BENCHMARK(BM_InstallOfA600MbFileBesideTheIdleDriver)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
