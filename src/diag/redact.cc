// Secrets never reach the log or a problem report: bearer tokens, JWT-shaped
// texts and the values of fields named like tokens, passwords, secrets, keys
// or authorizations are replaced, in JSON, query, header and Python form,
// plain, backslash-escaped or percent-encoded. Everything else is kept.

#include <string>

#include "diag/log.h"

namespace velmora::diag {

namespace {

constexpr std::string_view kHidden = "[redacted]";

bool ident_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool name_char(char c) { return ident_char(c) || c == '-'; }

bool base64url_char(char c) { return ident_char(c) || c == '-'; }

bool bearer_char(char c) {
  return ident_char(c) || c == '-' || c == '.' || c == '~' || c == '+' || c == '/' || c == '=';
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_folded(std::string_view text, size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if (lower(text[at + k]) != word[k]) return false;
  }
  return true;
}

// "refresh_token", "newPassword", "X-Api-Key", "client_secret",
// "ANTHROPIC_API_KEY", "Authorization".
bool secret_name(std::string_view name) {
  std::string folded;
  for (char c : name) {
    if (c != '_' && c != '-') folded += lower(c);
  }
  auto ends_with = [&](std::string_view tail) {
    return folded.size() >= tail.size() && folded.compare(folded.size() - tail.size(), tail.size(), tail) == 0;
  };
  return ends_with("token") || ends_with("password") || ends_with("passwd") || ends_with("secret") ||
         ends_with("apikey") || folded == "authorization" || folded == "proxyauthorization";
}

bool authorization_name(std::string_view name) {
  std::string folded;
  for (char c : name) {
    if (c != '_' && c != '-') folded += lower(c);
  }
  return folded == "authorization" || folded == "proxyauthorization";
}

enum class Quote { none, plain_double, plain_single, escaped_double, percent_double };

// The quote that starts at i, and its length in bytes.
Quote quote_at(std::string_view text, size_t i, size_t& length) {
  length = 0;
  if (i >= text.size()) return Quote::none;
  if (text[i] == '"') return length = 1, Quote::plain_double;
  if (text[i] == '\'') return length = 1, Quote::plain_single;
  if (text.compare(i, 2, "\\\"") == 0) return length = 2, Quote::escaped_double;
  if (starts_with_folded(text, i, "%22")) return length = 3, Quote::percent_double;
  return Quote::none;
}

// The length of a name-value separator at i (":", "=", "%3A", "%3D"), or 0.
size_t separator_at(std::string_view text, size_t i) {
  if (i >= text.size()) return 0;
  if (text[i] == ':' || text[i] == '=') return 1;
  if (starts_with_folded(text, i, "%3a") || starts_with_folded(text, i, "%3d")) return 3;
  return 0;
}

bool line_end(char c) { return c == '\n' || c == '\r'; }

// Where a value that starts at i ends. A quoted value ends at its closing
// quote or the end of the line, never later: one broken line must not hide
// the lines after it.
size_t value_end(std::string_view text, size_t i, Quote quote, bool spaces_stop) {
  size_t end = i;
  switch (quote) {
    case Quote::plain_double:
    case Quote::plain_single: {
      const char mark = quote == Quote::plain_double ? '"' : '\'';
      while (end < text.size() && text[end] != mark && !line_end(text[end])) {
        end += (text[end] == '\\' && end + 1 < text.size() && !line_end(text[end + 1])) ? 2 : 1;
      }
      return end > text.size() ? text.size() : end;
    }
    case Quote::escaped_double:
      while (end < text.size() && text.compare(end, 2, "\\\"") != 0 && !line_end(text[end])) {
        end += text.compare(end, 2, "\\\\") == 0 ? 2 : 1;
      }
      return end > text.size() ? text.size() : end;
    case Quote::percent_double:
      while (end < text.size() && !starts_with_folded(text, end, "%22") && !line_end(text[end]) && text[end] != '&' &&
             text[end] != '"' && text[end] != ' ') {
        ++end;
      }
      return end;
    case Quote::none: {
      static constexpr std::string_view kStops = "\t\r\n&,;}#)]\"'";
      while (end < text.size() && kStops.find(text[end]) == std::string_view::npos &&
             !(spaces_stop && text[end] == ' ') && !starts_with_folded(text, end, "%26") &&
             !starts_with_folded(text, end, "%22")) {
        ++end;
      }
      return end;
    }
  }
  return end;
}

// name: value, name=value, "name": "value", 'name': 'value', \"name\":\"value\",
// name%3Dvalue, %22name%22%3A%22value%22.
std::string hide_named_values(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (!name_char(text[i])) {
      out += text[i++];
      continue;
    }
    size_t end = i;
    while (end < text.size() && name_char(text[end])) ++end;
    out.append(text.substr(i, end - i));
    const std::string_view name = text.substr(i, end - i);
    i = end;
    if (!secret_name(name)) continue;

    size_t j = end;
    size_t length = 0;
    if (quote_at(text, j, length) != Quote::none) j += length;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    const size_t separator = separator_at(text, j);
    if (separator == 0) continue;
    j += separator;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    const Quote quote = quote_at(text, j, length);
    j += length;

    // An authorization keeps its scheme word ("Basic", "Bearer") and loses
    // the credentials after it.
    if (authorization_name(name)) {
      size_t scheme = j;
      while (scheme < text.size() &&
             ((text[scheme] >= 'A' && text[scheme] <= 'Z') || (text[scheme] >= 'a' && text[scheme] <= 'z'))) {
        ++scheme;
      }
      size_t gap = scheme;
      while (gap < text.size() && (text[gap] == ' ' || text[gap] == '\t')) ++gap;
      if (scheme > j && gap > scheme) j = gap;
    }

    // A value hidden before stays as it is, so redacting twice changes nothing.
    if (text.compare(j, kHidden.size(), kHidden) == 0) continue;
    const size_t stop = value_end(text, j, quote, /*spaces_stop=*/quote == Quote::none);
    if (stop == j) continue;
    out.append(text.substr(end, j - end));
    out += kHidden;
    i = stop;
  }
  return out;
}

std::string hide_bearer_tokens(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const bool word_start = i == 0 || !ident_char(text[i - 1]);
    if (word_start && starts_with_folded(text, i, "bearer")) {
      size_t j = i + 6;
      const size_t gap_start = j;
      for (;;) {
        if (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '+')) {
          ++j;
        } else if (text.compare(j, 3, "%20") == 0) {
          j += 3;
        } else {
          break;
        }
      }
      size_t token_end = j;
      while (token_end < text.size() && bearer_char(text[token_end])) ++token_end;
      if (j > gap_start && token_end > j) {
        out.append(text.substr(i, j - i));
        out += kHidden;
        i = token_end;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// A JWT may follow a percent-encoded separator ("%3DeyJ...") directly.
bool token_boundary(std::string_view text, size_t i) {
  if (i == 0 || !base64url_char(text[i - 1])) return true;
  return i >= 3 && text[i - 3] == '%' && hex_digit(text[i - 2]) && hex_digit(text[i - 1]);
}

// Three base64url parts joined by dots, the first starting with "eyJ" (the
// encoding of '{"').
std::string hide_jwts(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 3, "eyJ") == 0 && token_boundary(text, i)) {
      size_t j = i;
      int dots = 0;
      bool shaped = true;
      for (int part = 0; part < 3 && shaped; ++part) {
        const size_t start = j;
        while (j < text.size() && base64url_char(text[j])) ++j;
        if (part < 2) {
          if (j == start || j >= text.size() || text[j] != '.')
            shaped = false;
          else {
            ++j;
            ++dots;
          }
        }
      }
      if (shaped && dots == 2) {
        out += kHidden;
        i = j;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace

std::string redact(std::string_view text) { return hide_jwts(hide_bearer_tokens(hide_named_values(text))); }

nlohmann::json redact_json(const nlohmann::json& value) {
  if (value.is_string()) return redact(value.get_ref<const std::string&>());
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(redact_json(item));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, item] : value.items()) {
      const bool hidden = secret_name(key) && (item.is_string() || item.is_number());
      out[key] = hidden ? nlohmann::json(kHidden) : redact_json(item);
    }
    return out;
  }
  return value;
}

}  // namespace velmora::diag
