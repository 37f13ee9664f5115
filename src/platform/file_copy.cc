// The parts of the copies seam that stand on the others alone, the same on
// every system: the temporary files' names and the sweep of those that
// dead copies left.

#include <string>

#include "platform/file_copy.h"
#include "platform/files.h"

namespace velmora::platform {

namespace {

constexpr std::string_view kStagePrefix = ".velmora-copy-";
constexpr std::string_view kStageSuffix = ".part";

}  // namespace

std::string staged_copy_name(std::int64_t pid, std::uint64_t n) {
  return std::string(kStagePrefix) + std::to_string(pid) + "-" + std::to_string(n) + std::string(kStageSuffix);
}

std::optional<std::int64_t> staged_copy_owner(std::string_view name) {
  if (name.size() <= kStagePrefix.size() + kStageSuffix.size() || !name.starts_with(kStagePrefix) ||
      !name.ends_with(kStageSuffix)) {
    return std::nullopt;
  }
  return temporary_pid(name.substr(kStagePrefix.size(), name.size() - kStagePrefix.size() - kStageSuffix.size()));
}

void remove_stale_copies(const std::filesystem::path& folder) {
  remove_files_of_ended_processes(folder, staged_copy_owner);
}

}  // namespace velmora::platform
