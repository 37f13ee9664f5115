#pragma once
// Text helpers shared by every folder: UTF-8 checks and repair, Unicode
// white space, ASCII digits, paths and numbers as display text. Pure
// functions, any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view bytes);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string valid_utf8(std::string_view bytes);

// The text without White_Space characters (tab to carriage return, space,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000) at both ends, or at its end only.
std::string trim_white_space(std::string_view text);
std::string trim_white_space_end(std::string_view text);

// Whether the text holds a control character (U+0000 to U+001F, U+007F to
// U+009F), a White_Space character, or bytes that are not UTF-8.
bool holds_control_or_white_space(std::string_view text);

// True when the text is one or more of the ASCII digits '0' to '9' and
// nothing else: no sign, no blank, no other script's digits.
bool all_digits(std::string_view text);

// The first `count` code points of UTF-8 text (all of it when shorter); a
// byte that starts no valid sequence counts as one.
std::string first_code_points(std::string_view text, std::size_t count);

// The number with exactly `decimals` digits after a '.', rounded to the
// nearest: "16.8" under every C locale (printf's "%.1f" gives "16,8" once
// the window host has set de_DE). Infinities and NaN as "inf" and "nan".
std::string fixed_decimal(double value, int decimals);

// A path as display text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The last line of a program's output that holds more than blanks (lines
// split at "\n", a "\r" before it dropped); nothing when there is none. A
// failure text built from it is never empty.
std::optional<std::string> last_text_line(std::string_view output);

}  // namespace velmora
