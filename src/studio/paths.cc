#include "studio/paths.h"

#include <sys/stat.h>

#include <string>
#include <vector>

namespace velmora {

namespace fs = std::filesystem;

bool is_plain_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

namespace {

// The components of a path's text with empty and "." ones dropped; ".." is
// kept, because a link can make it mean something other than the parent.
std::vector<std::string_view> spelled_components(const std::string& text) {
  std::vector<std::string_view> parts;
  parts.emplace_back(!text.empty() && text.front() == '/' ? "/" : "");
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) {
  if (spelled_components(a.native()) == spelled_components(b.native())) return true;
  struct stat first {
  }, second{};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace velmora
