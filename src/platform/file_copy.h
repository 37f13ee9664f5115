#pragma once
// Byte copies of files that never leave a half-written file under the
// target's name: the bytes go to a temporary file beside the target, which
// is then renamed into place. A reflink or copy_file_range is used where
// the file system offers one. Holes stay holes (SEEK_DATA/SEEK_HOLE), and a
// copy that would not fit in the free space is refused before it starts.
// Blocking; any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// The bytes this process may still write on the file system that holds
// folder (statvfs: available blocks times their size). The OS text on
// failure.
Result<std::uint64_t> free_bytes(const std::filesystem::path& folder);

// Where a copy learns the free space of its folder: free_bytes, or a
// figure a test gives.
using FreeBytes = std::function<Result<std::uint64_t>(const std::filesystem::path& folder)>;

// What a copy leaves free at least, so that the index and the log beside it
// can still be written.
inline constexpr std::uint64_t kCopyHeadroom = std::uint64_t{16} << 20;

// The start of the refusal of a copy that does not fit.
inline constexpr std::string_view kNoRoomForCopy = "Not enough free space on the disk";

// The name of the temporary file of process pid's copy number n
// (".velmora-copy-<pid>-<n>.part").
std::string staged_copy_name(std::int64_t pid, std::uint64_t n);

// The process number in the name of a copy's temporary file
// (".velmora-copy-<pid>-<n>.part"); nothing for any other name. Such a file
// is never a finished copy: a folder's size leaves it out.
std::optional<std::int64_t> staged_copy_owner(std::string_view name);

// Removes the temporary files that copies of processes no longer running
// left in folder (a copy killed before its rename); those of this process
// and of running ones stay. Nothing happens when folder cannot be listed.
void remove_stale_copies(const std::filesystem::path& folder);

// Copies source into a new temporary file in folder: its data byte for
// byte, its holes as holes. The temporary files that dead copies left in
// folder go first (remove_stale_copies). The copy takes the permission bits of mode_from
// when that exists, else those of source. Fails with "Not enough free space
// on the disk (the copy needs <amount>, <amount> is free)" when its data
// and kCopyHeadroom exceed free_space's figure (a reflink is never
// refused), else with the OS error text (source missing, a folder, a
// FIFO, folder not writable).
Result<StagedCopy> stage_copy(const std::filesystem::path& source, const std::filesystem::path& folder,
                              Durability durability, const std::filesystem::path& mode_from = {},
                              const FreeBytes& free_space = free_bytes);

// stage_copy beside target, then replace target.
Status copy_file_over(const std::filesystem::path& source, const std::filesystem::path& target, Durability durability,
                      const FreeBytes& free_space = free_bytes);

}  // namespace velmora::platform
