/*
 * Reads, lists, replaces, appends to and removes files with direct POSIX calls. Lookups by path,
 * by open descriptor and by name inside an open folder all build their FileState in state_of_info,
 * so the results can be compared. Lookups and reads give no reason when they fail, while the
 * functions returning a Status carry the system's error text. An open File or Folder keeps
 * referring to the same object even when its path is renamed or replaced.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>
#include <system_error>

#include "base/os_error.h"
#include "platform/posix_system.h"
#include "platform/process.h"

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {

// Without O_NONBLOCK, opening a named pipe that has no writer would hang; regular files read the
// same either way. O_NOCTTY keeps a terminal opened by path from becoming the controlling one.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

FileKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::folder;
  if (S_ISLNK(mode)) return FileKind::link;
  return FileKind::other;
}

FileKind kind_of_entry(unsigned char type) {
  switch (type) {
    // Some file systems do not fill in the type. Unknown stays apart from other so that a caller
    // can look closer, as FolderStack::is_folder does.
    case DT_UNKNOWN:
      return FileKind::unknown;
    case DT_REG:
      return FileKind::regular;
    case DT_DIR:
      return FileKind::folder;
    case DT_LNK:
      return FileKind::link;
    default:
      return FileKind::other;
  }
}

FileTime time_of(const timespec& time) { return {time.tv_sec, time.tv_nsec}; }

FileState state_of_info(const struct stat& info) {
  FileState state;
  state.kind = kind_of_mode(info.st_mode);
  state.identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  state.size = info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size);
  state.modified = time_of(posix_system::modified_time(info));
  state.changed = time_of(posix_system::changed_time(info));
  return state;
}

}  // namespace

FileTime coarse_now() { return time_of(posix_system::file_clock_now()); }

// Tells whether a change made from now on would get a change time different from the recorded one.
// Zero nanoseconds may mean a file system with coarse times, so two whole seconds must pass: a
// change at 100 s is settled at 102 s, not at 101.9 s. Otherwise any earlier time will do, but not
// an equal one, since two changes in one clock tick look the same.
bool later_change_shows(const FileState& state, FileTime now) {
  if (state.changed.nanoseconds == 0) return state.changed.seconds + 2 <= now.seconds;
  return state.changed < now;
}

std::optional<FileState> file_state(const fs::path& path, Links links) {
  struct stat info {};
  const int result = links == Links::follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (result != 0) return std::nullopt;
  return state_of_info(info);
}

std::optional<File> File::open(const fs::path& path) {
  Fd fd(::open(path.c_str(), kReadFlags));
  if (!fd) return std::nullopt;
  return File(std::move(fd));
}

std::optional<FileState> File::state() const {
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) return std::nullopt;
  return state_of_info(info);
}

// True only when the whole range was read. Asking for 10 bytes at offset 4 of a 12-byte file gets
// 8, then 0 at the end, and answers false with the buffer partly overwritten.
bool File::read_at(char* into, std::size_t length, std::uint64_t offset) const {
  while (length > 0) {
    const ssize_t n = ::pread(fd_.get(), into, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n;
    length -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::optional<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes) {
  auto file = File::open(path);
  if (!file) return std::nullopt;
  // Only a regular file: a device such as /dev/zero never ends.
  const auto state = file->state();
  // Asked of the open descriptor, so the file checked is the file read. The size test also bounds
  // the reserve below.
  if (!state || state->kind != FileKind::regular || state->size > max_bytes) return std::nullopt;
  std::string text;
  text.reserve(static_cast<std::size_t>(state->size));
  char chunk[16384];
  // Reads to the end rather than to the stated size, which can be out of date or, for files under
  // /proc, 0.
  for (;;) {
    const ssize_t n = ::read(file->fd_.get(), chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > max_bytes) return std::nullopt;  // it grew while being read
  }
  return text;
}

std::optional<Folder> Folder::open(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  return Folder(std::move(fd));
}

std::vector<FolderEntry> Folder::entries() const { return list_folder(fd_.get()); }

std::optional<FileState> Folder::state_of(const std::string& name) const {
  struct stat info {};
  if (::fstatat(fd_.get(), name.c_str(), &info, 0) != 0) return std::nullopt;
  return state_of_info(info);
}

std::optional<File> Folder::open_file(const std::string& name) const {
  Fd fd(::openat(fd_.get(), name.c_str(), kReadFlags));
  if (!fd) return std::nullopt;
  return File(std::move(fd));
}

std::vector<FolderEntry> list_folder(int folder) {
  std::vector<FolderEntry> entries;
  if (folder < 0) return entries;
  // A listing of its own, from the start: the folder's descriptor stays
  // free for openat and unlinkat, its position untouched.
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return entries;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return entries;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    entries.push_back({name, kind_of_entry(entry->d_type)});
  }
  ::closedir(dir);
  return entries;
}

// Readers of the target see the old bytes or the new ones, never a mix, because rename swaps the
// name in one step. Both paths must be on one file system; otherwise rename fails and the target
// stays as it was.
Status replace_file(const fs::path& target, const fs::path& temporary, std::string_view bytes, Durability durability) {
  Status written = ok_status();
  {
    Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out) {
      written = fail(last_os_error());
    } else {
      written = write_all(out.get(), bytes);
      // Synced before the rename, or a power loss could leave the target's name on data that never
      // reached the disk.
      if (written && durability == Durability::synced && ::fsync(out.get()) != 0) written = fail(last_os_error());
      // close can report a late write error, so it is checked; release keeps the Fd from closing
      // the same number again.
      if (written && ::close(out.release()) != 0) written = fail(last_os_error());
    }
  }
  // A failed write removes its own temporary file: nothing else would.
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    return fail(os_error_text(saved));
  }
  return ok_status();
}

void remove_files_of_ended_processes(const fs::path& folder,
                                     std::optional<std::int64_t> (*owner_of)(std::string_view name)) {
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  if (ec) return;
  const pid_t self = ::getpid();
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const auto owner = owner_of(it->path().filename().native());
    // The range test must come before the cast below: with a 32-bit pid_t, 4294967297 would turn
    // into process 1.
    if (!owner || *owner <= 0 || *owner > std::numeric_limits<pid_t>::max() || *owner == self) continue;
    if (process_runs(static_cast<pid_t>(*owner))) continue;  // it may still be writing
    ::unlink(it->path().c_str());
  }
}

Status append_to_file(const fs::path& path, std::string_view bytes) {
  Fd out(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!out) return fail(last_os_error());
  // For example, when 30 of 50 bytes land on a 100-byte file, position 130 less 30 gives 100, the
  // length a later failure cuts back to.
  off_t start = -1;  // where these bytes began, once the first of them landed
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(out.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so it is reported as a full disk.
      const int saved = n < 0 ? errno : ENOSPC;
      // Half an entry would be glued to whatever the next append brings.
      if (start >= 0) (void)::ftruncate(out.get(), start);
      return fail(os_error_text(saved));
    }
    // O_APPEND put them at the end as it was then, wherever that was.
    if (start < 0) start = ::lseek(out.get(), 0, SEEK_CUR) - n;
    done += static_cast<std::size_t>(n);
  }
  if (::close(out.release()) != 0) return fail(last_os_error());
  return ok_status();
}

// A missing path is a failure here, unlike in remove_whole_tree. A link is removed, not what it
// leads to.
Status remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(last_os_error());
  return ok_status();
}

Status make_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return ok_status();
}

Status rename_path(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error());
  return ok_status();
}

}  // namespace velmora::platform
