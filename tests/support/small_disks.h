#pragma once
// Disks that fail or round as real ones do, for the tests of what is written
// on them: a file size limit that cuts a write short as a full disk does,
// and a small file system whose times are whole seconds (as on ext2 or
// HFS+). Test thread only.

#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace velmora::testing {

// Lowers this process's file size limit for one scope: a write past
// `bytes` lands only up to it, the next one fails with "File too large",
// and the process is not ended for it (SIGXFSZ is ignored meanwhile).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};

// An 8 MiB ext2 file system of 128-byte inodes (no room for times below the
// second) in a file, mounted through a loop device on a folder of its own;
// unmounted when dropped. Needs root, mkfs.ext2 and a loop device: ready()
// says whether it was made, why_not() why it was not.
class WholeSecondDisk {
 public:
  WholeSecondDisk();
  ~WholeSecondDisk();
  WholeSecondDisk(const WholeSecondDisk&) = delete;
  WholeSecondDisk& operator=(const WholeSecondDisk&) = delete;

  bool ready() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  // The mounted folder.
  const std::filesystem::path& path() const { return mount_point_; }

 private:
  TempDir scratch_;
  std::filesystem::path mount_point_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace velmora::testing
