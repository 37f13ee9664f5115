// The parts of the files seam that stand on the others and on the C++
// library alone, the same on every system.

#include <string>
#include <system_error>

#include "base/text.h"
#include "platform/files.h"

namespace velmora::platform {

std::optional<std::int64_t> temporary_pid(std::string_view pid_and_number) {
  const auto dash = pid_and_number.find('-');
  // At most 9 digits before the dash keep stoll from overflowing: "4711-3" gives 4711, while
  // "1234567890-3" has its dash at index 10 and is refused.
  if (dash == std::string_view::npos || dash > 9 || !all_digits(pid_and_number.substr(0, dash)) ||
      !all_digits(pid_and_number.substr(dash + 1))) {
    return std::nullopt;
  }
  return std::stoll(std::string(pid_and_number.substr(0, dash)));
}

std::uint64_t mtime_secs(const std::filesystem::path& path) {
  const auto state = file_state(path);
  // A negative time cast to unsigned would become a huge number and pass for the newest.
  if (!state || state->modified.seconds < 0) return 0;
  return static_cast<std::uint64_t>(state->modified.seconds);
}

std::optional<std::filesystem::path> newest_entry(
    const std::filesystem::path& folder,
    const std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>& time_of) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<std::filesystem::path> kept;
  std::uint64_t kept_time = 0;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::filesystem::path entry = folder / it->path().filename();
    const auto time = time_of(entry);
    // The test of kept lets a first entry with time 0 count, and the strict comparison settles
    // ties: of times 5, 9, 9 the second entry stays.
    if (time && (!kept || *time > kept_time)) {
      kept = std::move(entry);
      kept_time = *time;
    }
  }
  // A listing that fails midway still answers with the best entry seen so far.
  return kept;
}

}  // namespace velmora::platform
