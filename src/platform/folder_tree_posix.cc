#include "platform/folder_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "base/os_error.h"

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {

// The folder open at fd; nothing when it cannot be examined.
std::optional<FileIdentity> identity_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

FolderStack::~FolderStack() {
  for (Frame& frame : frames_) {
    if (frame.fd >= 0) ::close(frame.fd);
  }
}

int FolderStack::open_flags() const {
  return O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links_ == Links::keep ? O_NOFOLLOW : 0);
}

bool FolderStack::open_root(const fs::path& root, Links root_links) {
  // The system would cut the path at a NUL byte and open the folder named
  // by the part before it.
  if (root.native().find('\0') != std::string::npos) {
    errno = EINVAL;
    return push(-1, root.native());
  }
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (root_links == Links::keep ? O_NOFOLLOW : 0);
  const int fd = ::open(root.c_str(), flags);
  return push(fd, root.native());
}

// Takes the descriptor of a folder just opened (or -1 and errno) onto the stack.
bool FolderStack::push(int fd, std::string name) {
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  Frame frame;
  frame.fd = fd;
  frame.name = std::move(name);
  const auto identity = identity_of(fd);
  if (!identity) {
    error_ = errno;
    ::close(fd);
    return false;
  }
  frame.identity = *identity;
  frames_.push_back(std::move(frame));
  ++open_count_;
  keep_within_budget(frames_.size() - 1);
  return true;
}

bool FolderStack::enter(const std::string& name) {
  const int parent = top();
  if (parent < 0) {
    error_ = ENOENT;
    return false;
  }
  const int fd = ::openat(parent, name.c_str(), open_flags());
  return push(fd, name);
}

void FolderStack::leave() {
  if (frames_.empty()) return;
  Frame& back = frames_.back();
  // Coming back up, a closed parent is one ".." away, checked to be the same
  // folder: walking down again from the nearest open ancestor would make a
  // deep chain cost the square of its depth.
  if (back.fd >= 0 && frames_.size() >= 2) {
    Frame& parent = frames_[frames_.size() - 2];
    if (parent.fd < 0) {
      const int fd = ::openat(back.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0 && identity_of(fd) == parent.identity) {
        parent.fd = fd;
        ++open_count_;
      } else if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  if (back.fd >= 0) {
    ::close(back.fd);
    --open_count_;
  }
  frames_.pop_back();
}

int FolderStack::top() {
  if (frames_.empty()) return -1;
  const std::size_t index = frames_.size() - 1;
  if (frames_[index].fd < 0 && !reopen(index)) return -1;
  return frames_[index].fd;
}

// Walks down from the nearest open ancestor by name and checks that each
// folder is still the one met before; folders opened only on the way are
// closed again.
bool FolderStack::reopen(std::size_t index) {
  std::size_t from = index;
  while (from > 0 && frames_[from].fd < 0) --from;
  if (frames_[from].fd < 0) return false;
  int parent = frames_[from].fd;
  for (std::size_t i = from + 1; i <= index; ++i) {
    const int fd = ::openat(parent, frames_[i].name.c_str(), open_flags());
    if (i - 1 > from) ::close(parent);
    if (fd < 0) return false;
    if (identity_of(fd) != frames_[i].identity) {
      ::close(fd);
      return false;
    }
    parent = fd;
  }
  frames_[index].fd = parent;
  ++open_count_;
  keep_within_budget(index);
  return true;
}

// Closes the shallowest open folders (never the root, the anchor of every
// reopening, nor the one in use) until the budget holds.
void FolderStack::keep_within_budget(std::size_t protect) {
  for (std::size_t i = 1; open_count_ > kOpenFolders && i < frames_.size(); ++i) {
    if (i == protect || frames_[i].fd < 0) continue;
    ::close(frames_[i].fd);
    frames_[i].fd = -1;
    --open_count_;
  }
}

std::vector<FolderEntry> FolderStack::list_top() { return list_folder(top()); }

bool FolderStack::is_folder(const FolderEntry& entry, Links links) {
  if (entry.kind == FileKind::folder) return true;
  if (entry.kind != FileKind::unknown && !(entry.kind == FileKind::link && links == Links::follow)) return false;
  struct stat info {};
  const int flags = links == Links::follow ? 0 : AT_SYMLINK_NOFOLLOW;
  return ::fstatat(top(), entry.name.c_str(), &info, flags) == 0 && S_ISDIR(info.st_mode);
}

namespace {

// Removes what lies inside the stack's top folder, depth first; the top
// folder itself stays. A folder swapped for a link meanwhile is unlinked,
// never entered.
void clear_below_top(FolderStack& stack, std::string_view keep) {
  std::vector<std::vector<std::string>> pending;
  const std::size_t base = stack.depth();
  auto take_entries = [&](std::string_view skip) {
    std::vector<std::string> folders;
    const int fd = stack.top();
    for (const FolderEntry& entry : stack.list_top()) {
      if (!skip.empty() && entry.name == skip) continue;
      if (fd >= 0 && stack.is_folder(entry, Links::keep)) {
        folders.push_back(entry.name);
      } else if (fd >= 0 && ::unlinkat(fd, entry.name.c_str(), 0) != 0 && errno == EISDIR) {
        folders.push_back(entry.name);
      }
    }
    pending.push_back(std::move(folders));
  };
  take_entries(keep);
  while (!pending.empty()) {
    auto& folders = pending.back();
    if (folders.empty()) {
      pending.pop_back();
      if (stack.depth() == base) break;
      const std::string name = stack.top_name();
      stack.leave();
      const int parent = stack.top();
      if (parent >= 0) ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
      continue;
    }
    const std::string name = std::move(folders.back());
    folders.pop_back();
    if (stack.enter(name)) {
      take_entries({});
    } else if (stack.error() == ENOTDIR || stack.error() == ELOOP) {
      if (const int fd = stack.top(); fd >= 0) ::unlinkat(fd, name.c_str(), 0);
    }
  }
}

}  // namespace

Status remove_whole_tree(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? ok_status() : fail(last_os_error());
  if (!S_ISDIR(info.st_mode)) {
    if (::unlink(path.c_str()) != 0) return fail(last_os_error());
    return ok_status();
  }
  FolderStack stack(Links::keep);
  if (!stack.open_root(path, Links::keep)) {
    // Replaced by a link or a file since the lstat: it goes as that.
    if (stack.error() == ELOOP || stack.error() == ENOTDIR) {
      if (::unlink(path.c_str()) != 0) return fail(last_os_error());
      return ok_status();
    }
    return fail(os_error_text(stack.error()));
  }
  clear_below_top(stack, {});
  if (::rmdir(path.c_str()) != 0) return fail(last_os_error());
  return ok_status();
}

void remove_tree(const fs::path& path) { (void)remove_whole_tree(path); }

void empty_folder(const fs::path& folder, std::string_view keep) {
  FolderStack stack(Links::keep);
  if (!stack.open_root(folder, Links::follow)) return;
  clear_below_top(stack, keep);
}

}  // namespace velmora::platform
