#pragma once
// The files of an installation while it is replaced: the self-update's
// scratch folder with its lock, the sweep of what dead installs left, the
// swap of the old installation for the new one, writing an unpacked tree by
// descriptor, and the plain copies that set up the engine kit.
//
// Every descriptor is close-on-exec. No step follows a link unless its
// declaration says so: folders are opened with O_NOFOLLOW | O_DIRECTORY, new
// entries are made with O_EXCL (or mkdirat/symlinkat, which never follow),
// and an entry that exists is never replaced. Blocking; any thread.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/process.h"

namespace velmora::platform {

// ---- the scratch folder ------------------------------------------------------

// A private folder "<prefix><pid>-XXXXXX" (mkdtemp, 0700) holding a file
// "lock" that stays flock()ed while the folder's process runs; the kernel
// drops the lock when the process dies, even by kill -9. Dropping the
// ScratchFolder removes the folder with everything in it, however deep
// (remove_tree), then lets the lock go.
class ScratchFolder {
 public:
  ScratchFolder() = default;
  ScratchFolder(ScratchFolder&& other) noexcept;
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  friend Result<std::optional<ScratchFolder>> make_scratch_folder(const std::filesystem::path& parent,
                                                                  std::string_view prefix);
  std::filesystem::path path_;
  Fd lock_;
};

// Makes and locks a scratch folder in parent, named for this process.
// Nothing when the system refuses to make a folder there (EACCES, EPERM,
// EROFS); the OS text on any other failure, also of the lock.
Result<std::optional<ScratchFolder>> make_scratch_folder(const std::filesystem::path& parent, std::string_view prefix);

struct ScratchSweep {
  std::size_t running_elsewhere = 0;  // scratch folders of installs of other processes that run
};

// Removes the scratch folders "<prefix><pid>-XXXXXX" in parent whose install
// no longer runs: the lock is free (taken here, so no other sweep removes the
// folder too) AND the named process is gone. A held lock always means a
// running install, whatever became of the pid; a free lock with a living pid
// may be a folder whose lock is not taken yet, or a reused pid, and is left
// for a later sweep. A folder goes whole however deep it is (remove_tree);
// links and other names are never touched. Never fails:
// what cannot be read is left as it is.
ScratchSweep sweep_scratch_folders(const std::filesystem::path& parent, std::string_view prefix);

// ---- checks and steps of the swap --------------------------------------------

// Whether this process may make and remove entries in the folder (write and
// search permission, by access()).
bool may_write_in(const std::filesystem::path& folder);

// Whether path (a link followed) is a regular file its owner may execute.
bool is_owner_executable(const std::filesystem::path& path);

// Makes the folder with mode 0700 (before the umask); its parent must exist.
// The OS text on failure.
Status make_private_folder(const std::filesystem::path& path);

// Exchanges the two folders in one step (renameat2 RENAME_EXCHANGE). Where
// the file system cannot, renames installation to spare (a free name on the
// same file system) and fresh to installation, and renames spare back when
// the second rename fails. The OS text on failure; the installation is then
// where it was.
Status exchange_folders(const std::filesystem::path& fresh, const std::filesystem::path& installation,
                        const std::filesystem::path& spare);

// Opens a file for reading, not through a link (O_NOFOLLOW). The OS text on
// failure. Read it with read_some.
Result<Fd> open_for_reading(const std::filesystem::path& path);

// Puts the file's offset back at its start. The OS text on failure.
Status rewind(const Fd& file);

// ---- writing an unpacked tree ------------------------------------------------

enum class Placement {
  placed,
  // A name on the way exists where it must not (a link or file where a
  // folder must be, an entry where a new one goes), or the folder cannot be
  // made and none stands there.
  in_the_way,
};

// One existing folder that a tree is written into by descriptor. Each path
// is the components below the root, none of them empty, "." or ".." (the
// caller checks); the missing folders before the last component are made
// with 0755 (before the umask), and each folder on the way is opened with
// O_NOFOLLOW, so nothing is written through a link, whatever the tree held
// before.
class TreeWriter {
 public:
  // Opens root, a folder and not a link. The OS text on failure.
  static Result<TreeWriter> open(const std::filesystem::path& root);

  // A folder at path (made 0700 when missing; an existing folder counts),
  // then given mode. The OS text when a folder on the way or the mode
  // cannot be set.
  Result<Placement> add_folder(std::span<const std::string> path, unsigned mode);

  // A symbolic link at path to target, which is not checked here.
  Result<Placement> add_link(std::span<const std::string> path, const std::string& target);

  // A new file at path (0600), open for writing: fill it with write_all,
  // then set_mode. Nothing when the name is in the way.
  Result<std::optional<Fd>> add_file(std::span<const std::string> path);

  // The root folder's own mode.
  Status set_root_mode(unsigned mode);

 private:
  explicit TreeWriter(Fd root) : root_(std::move(root)) {}
  Fd root_;
};

// Sets an open file's permission bits (fchmod, no umask). The OS text on
// failure.
Status set_mode(const Fd& file, unsigned mode);

// ---- the engine kit ----------------------------------------------------------

// Copies source (a link followed) into target (a link followed; created, or
// cut to nothing when it exists) and gives target source's permission bits
// exactly, whatever the umask. The OS text on failure; a folder as source
// gives the text of EISDIR, any other file that is not a regular one the
// text of ENOTSUP.
Status copy_file_with_mode(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace velmora::platform
