// Secrets never reach the log: bearer tokens, JWT-shaped texts and the values
// of fields named like tokens, passwords or keys are replaced.

#include <string>

#include "diag/log.h"

namespace velmora::diag {

namespace {

constexpr std::string_view kHidden = "[redacted]";

bool ident_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool base64url_char(char c) { return ident_char(c) || c == '-'; }

bool bearer_char(char c) {
  return ident_char(c) || c == '-' || c == '.' || c == '~' || c == '+' || c == '/' || c == '=';
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool secret_name(std::string_view name) {
  std::string low;
  for (char c : name) low += lower(c);
  auto ends_with = [&](std::string_view tail) {
    return low.size() >= tail.size() && low.compare(low.size() - tail.size(), tail.size(), tail) == 0;
  };
  return ends_with("token") || ends_with("password") || low == "apikey" || low == "api_key" || ends_with("secret");
}

// name: value, name=value, "name": "value" (JSON, query strings, headers).
std::string hide_named_values(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (!ident_char(text[i])) {
      out += text[i++];
      continue;
    }
    size_t end = i;
    while (end < text.size() && ident_char(text[end])) ++end;
    out.append(text.substr(i, end - i));
    const std::string_view name = text.substr(i, end - i);
    i = end;
    if (!secret_name(name)) continue;
    size_t j = end;
    if (j < text.size() && (text[j] == '"' || text[j] == '\'')) ++j;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    if (j >= text.size() || (text[j] != ':' && text[j] != '=')) continue;
    ++j;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    char quote = 0;
    if (j < text.size() && (text[j] == '"' || text[j] == '\'')) quote = text[j++];
    size_t value_end = j;
    if (quote) {
      while (value_end < text.size() && text[value_end] != quote) {
        value_end += (text[value_end] == '\\' && value_end + 1 < text.size()) ? 2 : 1;
      }
      if (value_end > text.size()) value_end = text.size();
    } else {
      static constexpr std::string_view kStops = " \t\r\n&,;}#)]\"'";
      while (value_end < text.size() && kStops.find(text[value_end]) == std::string_view::npos) ++value_end;
    }
    if (value_end == j || text.substr(j, value_end - j) == kHidden) continue;
    out.append(text.substr(end, j - end));
    out += kHidden;
    i = value_end;
  }
  return out;
}

std::string hide_bearer_tokens(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const bool word_start = i == 0 || !ident_char(text[i - 1]);
    if (word_start && i + 6 <= text.size()) {
      std::string word;
      for (size_t k = 0; k < 6; ++k) word += lower(text[i + k]);
      size_t j = i + 6;
      if (word == "bearer" && j < text.size() && (text[j] == ' ' || text[j] == '\t')) {
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
        size_t token_end = j;
        while (token_end < text.size() && bearer_char(text[token_end])) ++token_end;
        if (token_end > j) {
          out.append(text.substr(i, j - i));
          out += kHidden;
          i = token_end;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

// Three base64url parts joined by dots, the first starting with "eyJ" (the
// encoding of '{"').
std::string hide_jwts(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 3, "eyJ") == 0 && (i == 0 || !base64url_char(text[i - 1]))) {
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

}  // namespace velmora::diag
