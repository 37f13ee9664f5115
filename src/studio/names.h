#pragma once
// Checks for names from the page that become path components, and path
// comparison that ignores how a path happens to be spelled.

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// True when name is one plain path component: not empty, not "." or "..",
// without '/' and without NUL (a NUL would cut the path at the system call).
bool is_plain_component(std::string_view name);

// The path's text with repeated and trailing separators and "." components
// dropped; ".." is kept, because a link can make it mean something other
// than the parent. Two spellings of one path give one text; any thread.
std::string plain_spelling(const std::filesystem::path& path);

// Compares two paths component by component, ignoring repeated and trailing
// separators and interior "." components; failing that, true when both name
// the same file on disk.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace velmora
