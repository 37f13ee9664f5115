#pragma once
// Text helpers shared by every folder: UTF-8 checks and repair, and paths as
// display text. Pure functions, any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view bytes);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string valid_utf8(std::string_view bytes);

// A path as display text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The last line of a program's output that holds more than blanks (lines
// split at "\n", a "\r" before it dropped); nothing when there is none. A
// failure text built from it is never empty.
std::optional<std::string> last_text_line(std::string_view output);

}  // namespace velmora
