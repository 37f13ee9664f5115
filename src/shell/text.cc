// UTF-8 checks and repair, and paths as display text.

#include "shell/text.h"

namespace velmora {

namespace {

// Length of the valid UTF-8 sequence at bytes[i], or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i) {
  // char may be signed; without the cast, bytes from 0x80 up could turn negative and pass as
  // ASCII.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 80 80 would be an overlong U+0000; three-byte forms start at E0 A0 80, U+0800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    // F4 8F BF BF is U+10FFFF, the last code point.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end fails here, before its missing bytes are read.
  if (i + length > bytes.size()) return 0;
  const unsigned char second = byte(i + 1);
  if (second < low || second > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Skips one byte only, so a valid character right after is kept: E2 82 41 gives two U+FFFD
      // and then "A".
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return valid_utf8(path.native()); }

std::optional<std::string> last_text_line(std::string_view output) {
  // Cuts lines off the end: "done\r\n \n" yields an empty line, a blank one, then "done".
  while (!output.empty()) {
    const auto cut = output.rfind('\n');
    std::string_view line = cut == std::string_view::npos ? output : output.substr(cut + 1);
    output = cut == std::string_view::npos ? std::string_view() : output.substr(0, cut);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r\f\v") != std::string_view::npos) return std::string(line);
  }
  return std::nullopt;
}

}  // namespace velmora
