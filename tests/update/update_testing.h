#pragma once
// Shared by the self-update tests: a picture of a folder tree (every path
// with its kind, mode and bytes or link target) to show that a refusal left
// it byte-identical.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/test_support.h"

namespace velmora::testing {

inline std::map<std::string, std::string> tree_picture(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> picture;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string entry = std::to_string(st.st_mode) + ":";
    if (S_ISLNK(st.st_mode)) {
      entry += fs::read_symlink(it->path()).string();
    } else if (S_ISREG(st.st_mode)) {
      entry += read_file(it->path());
    }
    picture[fs::relative(it->path(), root).string()] = entry;
  }
  return picture;
}

}  // namespace velmora::testing
