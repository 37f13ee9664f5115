/*
 * Settles questions about names and paths from their text first, and asks the disk only when two
 * spellings differ. same_path compares plain_spelling results, then file identities.
 */
#include "studio/names.h"

#include <string>

#include "platform/files.h"

namespace velmora {

namespace fs = std::filesystem;

bool is_plain_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string plain_spelling(const fs::path& path) {
  const std::string& text = path.native();
  // The leading '/' goes in first so that absolute and relative paths stay apart: "//a/./b/"
  // becomes "/a/b", while "a//b" becomes "a/b".
  std::string spelling = !text.empty() && text.front() == '/' ? "/" : "";
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty() && part != ".") {
      if (!spelling.empty() && spelling.back() != '/') spelling += '/';
      spelling += part;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return spelling;
}

bool same_path(const fs::path& a, const fs::path& b) {
  if (plain_spelling(a) == plain_spelling(b)) return true;
  const auto first = platform::file_state(a);
  // A path that cannot be looked up equals nothing but its own spelling.
  if (!first) return false;
  const auto second = platform::file_state(b);
  return second && first->identity == second->identity;
}

}  // namespace velmora
