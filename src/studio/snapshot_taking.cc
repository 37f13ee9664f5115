#include "studio/snapshot_taking.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/os_error.h"
#include "diag/log.h"
#include "live/live.h"
#include "platform/file_copy.h"
#include "platform/files.h"
#include "shell/json_files.h"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kAutoSnapshotPause{120};

Result<json> forced_entry(SnapshotOutcome outcome) {
  if (!outcome) return fail(outcome.error());
  // A forced snapshot always gives an entry; this only guards the type.
  if (!outcome->has_value()) return fail("No snapshot was taken.");
  return std::move(**outcome);
}

}  // namespace

SnapshotOutcome auto_snapshot_check() { return take_snapshot("auto", false); }

void auto_snapshot_loop_with(const AutoSnapshotDeps& deps) {
  // Each cycle tries again, and a disk that stays full would otherwise
  // fill the log instead.
  bool told_no_room = false;
  while (deps.pause(kAutoSnapshotPause)) {
    // One bad file or peer must never end the program: the outcome, and
    // anything thrown, is dropped until the next cycle.
    try {
      const SnapshotOutcome outcome = deps.check();
      const bool no_room = !outcome && (outcome.error().find(platform::kNoRoomForCopy) != std::string::npos ||
                                        outcome.error().find(os_error_text(ENOSPC)) != std::string::npos);
      if (no_room && !told_no_room) deps.log("the automatic snapshot was not taken: " + outcome.error());
      told_no_room = no_room;
    } catch (...) {
      told_no_room = false;
    }
  }
}

Status save_in_live_and_wait(const std::filesystem::path& set) {
  const std::uint64_t before = platform::mtime_secs(set);
  if (auto saved = press_save_in_live(); !saved) return saved;
  const auto deadline = Clock::now() + std::chrono::seconds(4);
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    if (platform::mtime_secs(set) > before) break;
  }
  return ok_status();
}

void auto_snapshot_loop() {
  AutoSnapshotDeps deps;
  deps.check = auto_snapshot_check;
  deps.pause = [](std::chrono::seconds pause) {
    std::this_thread::sleep_for(pause);
    return true;
  };
  deps.log = [](const std::string& message) { diag::log("snapshot", message); };
  for (;;) auto_snapshot_loop_with(deps);
}

Result<json> snapshot_now(const std::string& reason) { return forced_entry(take_snapshot(reason, true)); }

Result<json> save_and_snapshot(const std::string& reason) {
  auto set = live_set_path();
  if (!set) return fail("No saved Live set is open.");
  if (auto saved = save_in_live_and_wait(*set); !saved) return fail(saved.error());
  return forced_entry(take_snapshot(reason, true));
}

}  // namespace velmora
