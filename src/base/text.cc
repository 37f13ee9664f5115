// UTF-8 checks and repair, Unicode white space, ASCII digits, paths and
// numbers as display text.

#include "base/text.h"

#include <charconv>

namespace velmora {

namespace {

// Length of the valid UTF-8 sequence at bytes[i], or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i) {
  // char may be signed, and the range checks below need 0x80 to 0xFF as positive numbers.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length;
  // The range the second byte must lie in. Four lead bytes narrow it; the others take any
  // continuation byte.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 80 to E0 9F would spell a code point below U+0800, which two bytes already hold.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    // F4 90 would begin at U+110000, past the last code point.
    if (lead == 0xF4) high = 0x8F;
  } else {
    // 80 to BF only continue a sequence, C0 and C1 could only begin overlong forms, and F5 to FF
    // begin none.
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this also keeps the reads below in
  // bounds.
  if (i + length > bytes.size()) return 0;
  const unsigned char second = byte(i + 1);
  if (second < low || second > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// The code point of the valid sequence at bytes[i] (length in bytes to
// `length`); length 0 when no valid sequence starts there.
char32_t decode_at(std::string_view bytes, std::size_t i, std::size_t& length) {
  length = utf8_sequence_length(bytes, i);
  if (length == 0) return 0;
  const unsigned char lead = static_cast<unsigned char>(bytes[i]);
  if (length == 1) return lead;
  // The mask keeps the lead byte's payload bits. For E2 80 A8 it is 0x7F >> 3 = 0x0F, which leaves
  // 2; the loop then gives 0x80 and 0x2028, the line separator.
  char32_t value = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
  return value;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Where the text ends once White_Space at its end is dropped (from `begin` on).
std::size_t end_without_white_space(std::string_view text, std::size_t begin) {
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t length = 0;
    const char32_t c = decode_at(text, start, length);
    // The sequence must reach exactly to end; a stray or broken byte counts as text and stops the
    // trimming.
    if (length == 0 || start + length != end || !is_white_space(c)) break;
    end = start;
  }
  return end;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    const char32_t c = decode_at(text, begin, length);
    if (length == 0 || !is_white_space(c)) break;
    begin += length;
  }
  // The end is sought no further back than begin, so a text of nothing but white space gives a
  // length of 0, not a wrapped difference.
  return std::string(text.substr(begin, end_without_white_space(text, begin) - begin));
}

std::string trim_white_space_end(std::string_view text) {
  return std::string(text.substr(0, end_without_white_space(text, 0)));
}

bool holds_control_or_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    const char32_t c = decode_at(text, i, length);
    // Bytes that decode to nothing count as a hit, so false also means valid UTF-8. An empty text
    // answers false.
    if (length == 0 || c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_white_space(c)) return true;
    i += length;
  }
  return false;
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string first_code_points(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; seen < count && i < text.size(); ++seen) {
    const std::size_t length = utf8_sequence_length(text, i);
    // An invalid byte is stepped over alone, so the cut never falls inside a valid sequence.
    i += length == 0 ? 1 : length;
  }
  return std::string(text.substr(0, i));
}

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
      // One U+FFFD for each bad byte: a text ending in the cut-off E2 80 gets two of them.
      out += "\xEF\xBF\xBD";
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
  while (!output.empty()) {
    const auto cut = output.rfind('\n');
    std::string_view line = cut == std::string_view::npos ? output : output.substr(cut + 1);
    // From "done\r\n\n" two empty lines are cut off first; then "done\r" is left and gives "done".
    output = cut == std::string_view::npos ? std::string_view() : output.substr(0, cut);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r\f\v") != std::string_view::npos) return std::string(line);
  }
  return std::nullopt;
}

std::string fixed_decimal(double value, int decimals) {
  // to_chars never looks at the locale; 400 characters hold any double
  // with the few decimals a text shows.
  char text[400];
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  // A number that does not fit the buffer gives an empty text, never a cut one.
  if (written.ec != std::errc()) return std::string();
  return std::string(text, written.ptr);
}

}  // namespace velmora
