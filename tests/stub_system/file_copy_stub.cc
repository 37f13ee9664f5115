/*
 * Provides the file copying functions without touching a disk: whatever returns a Status or a
 * Result gives the shared refusal. As stage_copy refuses, it hands out no StagedCopy on which
 * replace or publish_new could be called.
 */
#include "platform/file_copy.h"
#include "stub.h"

namespace velmora::platform {

StagedCopy::~StagedCopy() = default;
Status StagedCopy::replace(const std::filesystem::path&) { return stub::refused(); }
Result<bool> StagedCopy::publish_new(const std::filesystem::path&) { return stub::refused(); }
Result<std::uint64_t> free_bytes(const std::filesystem::path&) { return stub::refused(); }
Result<StagedCopy> stage_copy(const std::filesystem::path&, const std::filesystem::path&, Durability,
                              const std::filesystem::path&, const FreeBytes&) {
  return stub::refused();
}
Status copy_file_over(const std::filesystem::path&, const std::filesystem::path&, Durability, const FreeBytes&) {
  return stub::refused();
}

}  // namespace velmora::platform
