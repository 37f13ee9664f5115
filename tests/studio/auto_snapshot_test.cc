// The automatic snapshot loop's cycles, with the check, the pause and the
// log given in.

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/os_error.h"
#include "studio/snapshot_taking.h"

namespace velmora {
namespace {

const std::string kNoRoom =
    "Could not copy the set: Not enough free space on the disk (the copy needs 20.0 GB, 1.2 GB is free)";

// A disk too full for the copy is told once, however many cycles it lasts,
// and again once it comes back after a cycle that ended otherwise; every
// other outcome, a throw included, stays silent and the loop goes on.
TEST(AutoSnapshotLoop, ADiskTooFullIsLoggedOncePerSpell) {
  const std::string kDiskFull = "Could not copy the set: " + os_error_text(ENOSPC);
  std::vector<std::function<SnapshotOutcome()>> cycles = {
      [] { return SnapshotOutcome(fail(kNoRoom)); },
      [] { return SnapshotOutcome(fail(kNoRoom)); },
      [] { return SnapshotOutcome(fail(kNoRoom)); },
      [] { return SnapshotOutcome(std::optional<json>()); },
      [] { return SnapshotOutcome(fail(kNoRoom)); },
      [] { return SnapshotOutcome(fail("No saved Live set is open. Save the set once, then snapshots can start.")); },
      [&] { return SnapshotOutcome(fail(kDiskFull)); },
      [&] { return SnapshotOutcome(fail(kDiskFull)); },
      []() -> SnapshotOutcome { throw std::runtime_error("bad file"); },
      [] { return SnapshotOutcome(fail(kNoRoom)); },
      [] {
        return SnapshotOutcome(json{{"file", "1.als"}});
      },
  };
  std::vector<std::string> log;
  std::size_t next = 0;
  AutoSnapshotDeps deps;
  deps.pause = [&](std::chrono::seconds pause) {
    log.push_back("pause " + std::to_string(pause.count()));
    return next < cycles.size();
  };
  deps.check = [&] { return cycles[next++](); };
  deps.log = [&](const std::string& message) { log.push_back(message); };
  auto_snapshot_loop_with(deps);
  const std::string kLogged = "the automatic snapshot was not taken: ";
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    expected.push_back("pause 120");
    if (i == 0 || i == 4 || i == 9) expected.push_back(kLogged + kNoRoom);
    if (i == 6) expected.push_back(kLogged + kDiskFull);
  }
  expected.push_back("pause 120");
  EXPECT_EQ(log, expected);
}

}  // namespace
}  // namespace velmora
