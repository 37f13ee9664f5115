#pragma once
// Depth-first walks over folder trees through descriptors: a path's length
// never limits how deep a walk goes, no recursion limits it either, and at
// most kOpenFolders descriptors are held at once (a deeper folder is opened
// again from its nearest open ancestor when it is needed once more).
// Also the removals built on it, which never follow a link inside the tree
// they remove. Any thread; each FolderStack belongs to one.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace velmora::platform {

inline constexpr std::size_t kOpenFolders = 32;

class FolderStack {
 public:
  // links: whether a link to a folder is entered (Links::follow) or only
  // real folders are (Links::keep).
  explicit FolderStack(Links links) : links_(links) {}
  ~FolderStack();
  FolderStack(const FolderStack&) = delete;
  FolderStack& operator=(const FolderStack&) = delete;

  // Opens the walk's first folder. The last component of the path is
  // followed only when root_links is Links::follow. False when it is not a
  // folder that can be opened, and for a path holding a NUL byte (EINVAL).
  bool open_root(const std::filesystem::path& root, Links root_links);

  // Opens the folder `name` inside the top folder and makes it the top.
  // False (the stack unchanged) when it cannot be opened; error() then says
  // why (ENOTDIR or ELOOP: it is no folder, or a link the walk keeps).
  bool enter(const std::string& name);
  // Drops the top folder.
  void leave();

  // The top folder's descriptor, opened again when it had been closed; -1
  // when that fails (the folder was moved or replaced meanwhile).
  int top();
  // The top folder's identity and its name in its parent.
  const FileIdentity& top_identity() const { return frames_.back().identity; }
  const std::string& top_name() const { return frames_.back().name; }

  std::size_t depth() const { return frames_.size(); }
  bool empty() const { return frames_.empty(); }
  int error() const { return error_; }

  // The top folder's entries without "." and "..", in listing order; empty
  // when it cannot be listed.
  std::vector<FolderEntry> list_top();

  // Whether an entry of the top folder is a folder: a link counts when
  // `links` is Links::follow and it leads to one. An entry the listing gave
  // as a folder is taken at its word; false when it cannot be examined.
  bool is_folder(const FolderEntry& entry, Links links);

 private:
  struct Frame {
    int fd = -1;
    std::string name;
    FileIdentity identity;
  };
  int open_flags() const;
  bool push(int fd, std::string name);
  bool reopen(std::size_t index);
  void keep_within_budget(std::size_t protect);

  Links links_;
  std::vector<Frame> frames_;
  std::size_t open_count_ = 0;
  int error_ = 0;
};

// Removes the path: a file or a link by unlink (a link's target stays), a
// folder with everything in it, links inside it removed as links. Errors are
// ignored: what cannot be removed stays.
void remove_tree(const std::filesystem::path& path);

// remove_tree that says whether the path is gone: succeeds when it is (or
// was not there), else fails with the OS error text of the last step
// ("Permission denied", "Directory not empty").
Status remove_whole_tree(const std::filesystem::path& path);

// Removes everything inside the folder (the folder itself followed when it
// is a link) except the top-level entry named `keep`, compared exactly. The
// folder itself stays. Errors are ignored.
void empty_folder(const std::filesystem::path& folder, std::string_view keep);

}  // namespace velmora::platform
