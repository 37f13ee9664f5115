#pragma once
// Byte copies of files that never leave a half-written file under the
// target's name: the bytes go to a temporary file beside the target, which
// is then renamed into place. A reflink or copy_file_range is used where
// the file system offers one.

#include <filesystem>

#include "base/result.h"

namespace velmora::platform {

enum class Durability {
  none,    // the copy may sit in the page cache
  synced,  // fsync before the rename (a file the producer keeps)
};

// A finished copy of a file under a temporary name, removed when dropped
// unless it was published.
class StagedCopy {
 public:
  StagedCopy() = default;
  explicit StagedCopy(std::filesystem::path path) : path_(std::move(path)) {}
  ~StagedCopy();
  StagedCopy(StagedCopy&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  StagedCopy& operator=(StagedCopy&&) = delete;
  StagedCopy(const StagedCopy&) = delete;
  StagedCopy& operator=(const StagedCopy&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Renames the copy over target, replacing what is there.
  Status replace(const std::filesystem::path& target);
  // Renames the copy to target only when nothing exists there; false (and
  // the copy kept) when the name is taken.
  Result<bool> publish_new(const std::filesystem::path& target);

 private:
  std::filesystem::path path_;
};

// Copies source byte for byte into a new temporary file in folder. The
// copy takes the permission bits of mode_from when that exists, else those
// of source. The OS error text on failure (source missing, a folder, a FIFO,
// folder not writable).
Result<StagedCopy> stage_copy(const std::filesystem::path& source, const std::filesystem::path& folder,
                              Durability durability, const std::filesystem::path& mode_from = {});

// stage_copy beside target, then replace target.
Status copy_file_over(const std::filesystem::path& source, const std::filesystem::path& target, Durability durability);

}  // namespace velmora::platform
