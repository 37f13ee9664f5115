// How Linux names its release: PRETTY_NAME of os-release, read from
// /etc/os-release, else /usr/lib/os-release.

#include <string_view>

#include "base/text.h"
#include "platform/files.h"
#include "platform/system_info.h"

namespace velmora::platform {

namespace {

constexpr std::size_t kMaxReleaseBytes = 64 * 1024;

// os-release's value: quoted with ' or " (backslash escapes inside "), or bare.
std::string unquote(std::string_view value) {
  // A bare value is returned whole. A quoted one ends at its matching quote, or at the end of the
  // text when that quote is absent.
  if (value.empty() || (value.front() != '"' && value.front() != '\'')) return std::string(value);
  const char quote = value.front();
  std::string out;
  for (std::size_t i = 1; i < value.size(); ++i) {
    const char c = value[i];
    if (c == quote) break;
    // Inside double quotes a backslash gives way to the character after it, so "a\"b" yields a"b.
    // In single quotes it stays.
    if (quote == '"' && c == '\\' && i + 1 < value.size()) {
      out += value[++i];
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

std::string system_release() {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    const auto text = read_regular_file(file, kMaxReleaseBytes);
    // The first file with text decides, even when it holds no PRETTY_NAME line.
    if (!text || text->empty()) continue;
    std::string_view rest = *text;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      // The last line may lack a newline: emptying rest then ends the loop.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      constexpr std::string_view kKey = "PRETTY_NAME=";
      if (line.starts_with(kKey)) return unquote(trim_white_space(line.substr(kKey.size())));
    }
    return "";
  }
  return "";
}

}  // namespace velmora::platform
