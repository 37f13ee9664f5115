/*
 * Puts a snapshot back over the current project's set file, either refusing while Live holds the
 * set or having Live save, close and reopen it. Both commands only supply hooks:
 * restore_from_store does the checks and copies, calling the hooks under the project's lock.
 */
#include "studio/snapshot_restore.h"

#include <chrono>
#include <thread>

#include "live/live.h"
#include "platform/opener.h"
#include "shell/settings.h"
#include "studio/snapshot_store.h"
#include "studio/snapshot_taking.h"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

bool wait_until(double seconds, const std::function<bool()>& condition) {
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  // With zero or negative seconds the loop is skipped, and the condition is still tested once
  // below.
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return condition();
}

Result<std::string> restore_snapshot(const std::string& file) {
  RestoreSteps steps;
  steps.before_safety_copy = [](const std::string&, bool held) -> Status {
    // Refusing before the safety copy leaves both index and set file untouched.
    if (!held) return ok_status();
    return fail(
        "Live still has this set open, so it would keep the old version in memory and overwrite the restore on "
        "the next save. Close the set in Live first (Cmd+W, without saving), then restore.");
  };
  return restore_from_store(file, steps);
}

Result<std::string> jump_to_snapshot(const std::string& file) {
  RestoreSteps steps;
  // Saving first lets the safety copy include edits that were only in Live.
  steps.before_safety_copy = [](const std::string& source, bool held) -> Status {
    return held ? save_in_live_and_wait(source) : ok_status();
  };
  steps.before_copy_back = [](const std::string&, bool held) -> Status {
    if (!held) return ok_status();
    // Closed only once the safety copy is listed, yet before the copy back, so Live cannot save
    // over the restored file.
    if (auto closed = close_set_in_live(); !closed) return closed;
    if (!wait_until(10, [] { return !live_set_path_uncached().has_value(); })) {
      return fail(
          "Live would not let go of the project - it may be showing a dialog. Answer it, or press Cmd+N in Live "
          "yourself, then restore again.");
    }
    return ok_status();
  };
  // With the set's time after the copy back on record, the next unforced check finds it unchanged
  // and takes no duplicate.
  steps.record_restored_mtime = true;
  auto restored = restore_from_store(file, steps);
  if (!restored) return restored;

  // The same opener as every link: the macOS default maps to xdg-open.
  auto opened = platform::run_opener(settings().open_program, *restored);
  if (!opened) return fail("Restored, but could not open it in Live: " + opened.error());
  if (!opened->succeeded) {
    return fail("Restored to " + *restored + ", but the system refused to open it. Open the project by hand.");
  }
  return restored;
}

}  // namespace velmora
