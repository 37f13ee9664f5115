/*
 * Makes, locks, sweeps and fills the folders an installation needs while it is replaced. The maker
 * and the sweep agree through two things on disk, the pid in a scratch folder's name and the flock
 * on the file inside it, so a change to the name pattern or the lock has to be made on both sides.
 * Unpacked entries take another path: each is reached from one root descriptor, folder by folder,
 * and created relative to its parent's descriptor. Failures come back as values, with a name that
 * is already taken kept apart from an OS error.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <utility>

#include "base/os_error.h"
#include "platform/folder_tree.h"
#include "platform/install_files.h"

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kScratchLock = "lock";

// The pid in "<prefix><pid>-XXXXXX"; nothing for any other name.
std::optional<pid_t> scratch_owner(std::string_view name, std::string_view prefix) {
  // With prefix "up-", the name "up-4321-a1B2c3" leaves "4321-a1B2c3": the dash is at 4 and 11 - 4
  // - 1 = 6 characters follow it, so the result is 4321.
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto dash = name.find('-');
  // At most nine digits are let through, so the largest value is 999999999 and the sum below
  // cannot overflow a 32-bit pid_t.
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || name.size() - dash - 1 != 6) return std::nullopt;
  pid_t pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0) return std::nullopt;
  return pid;
}

// The folder's lock, taken when free; nothing when another holds it or it
// cannot be opened.
std::optional<Fd> take_lock(int folder) {
  Fd lock(::openat(folder, kScratchLock, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!lock) return std::nullopt;
  // LOCK_NB makes a held lock fail at once; a sweep would otherwise wait until the other install
  // ends.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return lock;
}

Status os_failure() { return fail(last_os_error()); }

}  // namespace

// The exchange leaves other's path surely empty, which a plain move does not promise; the
// destructor reads an empty path as nothing to remove.
ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}

// By descriptor, with a bounded number open: an unpacked tree of any depth
// goes too.
ScratchFolder::~ScratchFolder() {
  if (!path_.empty()) remove_tree(path_);
}  // the lock goes after the folder

Result<std::optional<ScratchFolder>> make_scratch_folder(const fs::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  // mkdtemp writes the chosen characters over the X's in pattern, so afterwards pattern is the
  // folder's real path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    if (errno == EACCES || errno == EROFS || errno == EPERM) return std::optional<ScratchFolder>();
    return fail(last_os_error());
  }
  // From here the object owns the folder: a failed lock below returns through its destructor,
  // which removes the folder again.
  ScratchFolder scratch;
  scratch.path_ = pattern;
  scratch.lock_ =
      Fd(::open((scratch.path_ / kScratchLock).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // Waits rather than failing, since a sweep may hold the new lock for a moment; it finds this pid
  // alive and lets go.
  if (!scratch.lock_ || ::flock(scratch.lock_.get(), LOCK_EX) != 0) return fail(last_os_error());
  return std::optional<ScratchFolder>(std::move(scratch));
}

ScratchSweep sweep_scratch_folders(const fs::path& parent, std::string_view prefix) {
  ScratchSweep sweep;
  std::error_code ec;
  for (auto it = fs::directory_iterator(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto owner = scratch_owner(name, prefix);
    // is_directory follows links, so a link to a folder passes it and needs the second test.
    if (!owner || !it->is_directory(ec) || it->is_symlink(ec)) continue;
    Fd folder(::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) continue;
    // The lock is tried before the file is looked for. Present but not taken means held or not
    // openable, and the folder stays; absent means its maker got no further than mkdtemp, or the
    // file is gone, and the pid alone decides.
    const auto lock = take_lock(folder.get());
    struct stat st {};
    const bool has_lock = ::fstatat(folder.get(), kScratchLock, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (has_lock && !lock) {
      // Only the count depends on the pid here; the folder is kept either way.
      if (*owner != ::getpid() && process_runs(*owner)) ++sweep.running_elsewhere;
      continue;
    }
    if (process_runs(*owner)) continue;
    remove_tree(it->path());  // under the lock, so no other sweep takes it too
  }
  return sweep;
}

bool may_write_in(const fs::path& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

// Looks at the owner's execute bit alone, not at whether this process could run the file.
bool is_owner_executable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
}

Status make_private_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return os_failure();
  return ok_status();
}

Result<Fd> open_for_reading(const fs::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return fail(last_os_error());
  return file;
}

Status rewind(const Fd& file) {
  // lseek returns the new offset, so anything but 0 is a failure.
  if (::lseek(file.get(), 0, SEEK_SET) != 0) return os_failure();
  return ok_status();
}

// ---- writing an unpacked tree ------------------------------------------------

namespace {

// The folder that holds the path's last component, the missing ones before
// it made, never through a link; nothing when one on the way is a link or
// no folder.
Result<std::optional<Fd>> open_parent(int root, std::span<const std::string> path) {
  // A duplicate, so that the walk can replace current and the caller can own the result while root
  // stays open. For {"lib", "x", "a.so"} it opens lib, then x, and returns x; a path of one
  // component returns the root's duplicate.
  Fd current(::dup(root));
  if (!current) return fail(last_os_error());
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    Fd next(::openat(current.get(), path[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next && errno == ENOENT) {
      // EEXIST is let pass because another process may have made the name in between; the second
      // open then decides whether it is a folder.
      if (::mkdirat(current.get(), path[i].c_str(), 0755) != 0 && errno != EEXIST) return fail(last_os_error());
      next = Fd(::openat(current.get(), path[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next) {
      if (errno == ELOOP || errno == ENOTDIR) return std::optional<Fd>();
      return fail(last_os_error());
    }
    current = std::move(next);
  }
  return std::optional<Fd>(std::move(current));
}

}  // namespace

Result<TreeWriter> TreeWriter::open(const fs::path& root) {
  Fd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return fail(last_os_error());
  return TreeWriter(std::move(folder));
}

// path must not be empty, as its last component is read with back(). A mode without owner write or
// search can block later entries below the folder, so such modes belong after its contents.
Result<Placement> TreeWriter::add_folder(std::span<const std::string> path, unsigned mode) {
  auto parent = open_parent(root_.get(), path);
  if (!parent) return fail(parent.error());
  if (!*parent) return Placement::in_the_way;
  const int folder = (*parent)->get();
  const char* leaf = path.back().c_str();
  if (::mkdirat(folder, leaf, 0700) != 0) {
    struct stat existing {};
    if (errno != EEXIST || ::fstatat(folder, leaf, &existing, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(existing.st_mode)) {
      return Placement::in_the_way;
    }
  }
  // The leaf was just made or found a folder, not a link, above.
  if (::fchmodat(folder, leaf, mode, 0) != 0) return fail(last_os_error());
  return Placement::placed;
}

Result<Placement> TreeWriter::add_link(std::span<const std::string> path, const std::string& target) {
  auto parent = open_parent(root_.get(), path);
  if (!parent) return fail(parent.error());
  if (!*parent) return Placement::in_the_way;
  if (::symlinkat(target.c_str(), (*parent)->get(), path.back().c_str()) != 0) {
    if (errno == EEXIST) return Placement::in_the_way;
    return fail(last_os_error());
  }
  return Placement::placed;
}

Result<std::optional<Fd>> TreeWriter::add_file(std::span<const std::string> path) {
  auto parent = open_parent(root_.get(), path);
  if (!parent) return fail(parent.error());
  if (!*parent) return std::optional<Fd>();
  // O_EXCL also refuses a dangling link, so the file opened is always a new one.
  Fd file(::openat((*parent)->get(), path.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) {
    if (errno == EEXIST) return std::optional<Fd>();
    return fail(last_os_error());
  }
  return std::optional<Fd>(std::move(file));
}

Status TreeWriter::set_root_mode(unsigned mode) { return set_mode(root_, mode); }

Status set_mode(const Fd& file, unsigned mode) {
  if (::fchmod(file.get(), mode) != 0) return os_failure();
  return ok_status();
}

// ---- the engine kit ----------------------------------------------------------

Status copy_file_with_mode(const fs::path& source, const fs::path& target) {
  struct stat info;
  // The type is checked before the open, because opening a FIFO for reading would wait for a
  // writer.
  if (::stat(source.c_str(), &info) != 0) return os_failure();
  if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(os_error_text(ENOTSUP));
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return os_failure();
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out) return os_failure();
  char buffer[65536];
  for (;;) {
    auto got = read_some(in.get(), buffer, sizeof buffer);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    if (auto written = write_all(out.get(), std::string_view(buffer, *got)); !written) return written;
  }
  // Set last, since writing may clear the set-id bits and the 0600 above applies only to a new
  // file. The mask drops the file type: 0100755 becomes 0755.
  if (::fchmod(out.get(), info.st_mode & 07777) != 0) return os_failure();
  // Closed by hand because some file systems report a failed write only here; release keeps the
  // destructor from closing it again.
  if (::close(out.release()) != 0) return os_failure();
  return ok_status();
}

}  // namespace velmora::platform
