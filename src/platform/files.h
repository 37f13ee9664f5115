#pragma once
// The one way the program reads, writes, examines and removes files. Every
// descriptor is close-on-exec; every open for reading is non-blocking and
// takes no controlling terminal, so a FIFO or a device put where a file was
// expected never hangs a reader (only regular files are read). A replaced
// file is written beside its target and renamed into place, so a reader
// sees the old bytes or the new ones, never half of them. Any thread; an
// open File or Folder belongs to one.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/file_copy.h"
#include "platform/process.h"

namespace velmora::platform {

enum class Links {
  follow,  // a link is followed to what it names
  keep,    // a link is taken as itself (O_NOFOLLOW, lstat)
};

enum class FileKind {
  unknown,  // a listing that does not say (examine the entry to know)
  regular,
  folder,
  link,
  other,  // a FIFO, a device, a socket
};

// What names a file on this machine, whatever its paths.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

// A time stamp of the file system, to the nanosecond it keeps.
struct FileTime {
  std::int64_t seconds = 0;  // since the epoch
  std::int64_t nanoseconds = 0;
  auto operator<=>(const FileTime&) const = default;
};

// What tells one state of a file from another: a rewrite through a rename
// gives a new inode, one in place a new change time at the least.
struct FileState {
  FileKind kind = FileKind::unknown;
  FileIdentity identity;
  std::uint64_t size = 0;  // bytes
  FileTime modified;
  FileTime changed;  // of the content or of the inode
  bool operator==(const FileState&) const = default;
};

// One entry of a folder as the listing gives it.
struct FolderEntry {
  std::string name;
  FileKind kind = FileKind::unknown;
};

// The wall clock at the coarse tick the file system stamps times with: a
// change made after this reading carries this time or a later one.
FileTime coarse_now();

// Whether any later change of the file would give it another state: its
// change time lies a whole tick of the file system's clock before `now`
// (a reading of coarse_now). A file system that keeps whole seconds (ext2,
// HFS+) or two (FAT) stamps every change within that span alike; its times
// have no part below the second and need two seconds to lie behind.
bool later_change_shows(const FileState& state, FileTime now);

// The state of the file at path; nothing when it cannot be examined (it is
// missing, or a folder on the way cannot be searched).
std::optional<FileState> file_state(const std::filesystem::path& path, Links links = Links::follow);

// A file open for reading. Moves; closed when dropped.
class File {
 public:
  // Opens the file for reading (links followed); nothing when it cannot be
  // opened.
  static std::optional<File> open(const std::filesystem::path& path);

  // The state of the open file; nothing when it cannot be examined.
  std::optional<FileState> state() const;
  // Reads exactly `length` bytes from `offset`; false on a read error and
  // when the file ends first (it shrank meanwhile).
  bool read_at(char* into, std::size_t length, std::uint64_t offset) const;

 private:
  friend class Folder;
  friend std::optional<std::string> read_regular_file(const std::filesystem::path&, std::size_t);
  explicit File(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

// The whole content of a regular file of at most max_bytes bytes (links
// followed); nothing when it is missing, unreadable, no regular file, or
// larger (also when it grows past max_bytes while being read).
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// A folder held open by its descriptor: its entries are found, examined and
// opened by name inside it, so a folder renamed meanwhile is still the one
// that was opened. Moves; closed when dropped.
class Folder {
 public:
  // Opens the folder (links followed); nothing when it is no folder that
  // can be opened.
  static std::optional<Folder> open(const std::filesystem::path& path);

  // The entries without "." and "..", in listing order; empty when it
  // cannot be listed.
  std::vector<FolderEntry> entries() const;
  // The state of the entry `name` (links followed); nothing when it cannot
  // be examined.
  std::optional<FileState> state_of(const std::string& name) const;
  // Opens the entry `name` for reading; nothing when it cannot be opened.
  std::optional<File> open_file(const std::string& name) const;

 private:
  explicit Folder(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

// The entries of the folder open at descriptor `folder`, without "." and
// "..", from the start of a listing of their own (the descriptor itself is
// left as it was); empty when it cannot be listed.
std::vector<FolderEntry> list_folder(int folder);

// Writes bytes into `temporary` (created with 0666 before the umask, or
// emptied), with an fsync when durability asks, then renames it over
// target. On failure the temporary file is removed and target stays as it
// was; the OS error text ("Permission denied", "No space left on device",
// "Is a directory" for a folder at target).
Status replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary, std::string_view bytes,
                    Durability durability);

// The process number in the "<pid>-<n>" part of a temporary file's name,
// as the owner_of of remove_files_of_ended_processes reads it: pid of at
// most 9 digits, n of digits; nothing for any other text.
std::optional<std::int64_t> temporary_pid(std::string_view pid_and_number);

// Removes the files of the folder whose name `owner_of` ties to a process
// that has ended: never one of this process, nor one of a process that
// still runs or may (the system does not say it is gone). Names it ties to
// no process stay. Errors are ignored.
void remove_files_of_ended_processes(const std::filesystem::path& folder,
                                     std::optional<std::int64_t> (*owner_of)(std::string_view name));

// Appends bytes to the file, created (0666 before the umask) when missing;
// one open per call, so a file moved away meanwhile is created again. The
// bytes land whole or not at all: a write the system cuts short (a full
// disk, a file size limit) is taken back, and the file ends where it ended
// before. The OS error text on failure ("No space left on device", "File
// too large").
Status append_to_file(const std::filesystem::path& path, std::string_view bytes);

// Removes the name of a file or a link (a link's target stays); never a
// folder ("Is a directory"). The OS error text on failure ("No such file or
// directory").
Status remove_file(const std::filesystem::path& path);

// Makes the folder and each missing folder above it (0777 before the
// umask); succeeds when it is there already. The OS error text on failure
// ("Permission denied", "Not a directory").
Status make_folders(const std::filesystem::path& folder);

// Renames `from` to `to` in one step, replacing a file (or an empty folder,
// for a folder) there. The OS error text on failure.
Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Whole seconds since the epoch of the file's modification time (links
// followed); 0 on any error or before the epoch.
std::uint64_t mtime_secs(const std::filesystem::path& path);

// The entry of folder (named folder / its name) with the largest time that
// time_of gives; an entry it gives nothing for does not count, and on a tie
// the first one listed wins. Nothing when the folder cannot be listed or no
// entry counts.
std::optional<std::filesystem::path> newest_entry(
    const std::filesystem::path& folder,
    const std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>& time_of);

}  // namespace velmora::platform
