#pragma once
// Text helpers shared by every folder: UTF-8 checks and repair, and paths as
// display text. Pure functions, any thread.

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view bytes);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string valid_utf8(std::string_view bytes);

// A path as display text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace velmora
