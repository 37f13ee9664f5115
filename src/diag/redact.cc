// Secrets never reach the log or a problem report: the values of fields named
// like tokens, passwords, secrets, keys, credentials, cookies or
// authorizations (in JSON, query, header and Python form, plain,
// backslash-escaped or percent-encoded), a password told in words, the
// credentials of a URL, private key blocks, and texts shaped like well-known
// tokens (bearer and basic credentials, JWTs, provider keys). Everything else
// is kept. Each pass goes through the text once and reads no part of it
// more than a few times, so a long line costs time in proportion to its
// length.

#include <algorithm>
#include <array>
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

bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool upper(char c) { return c >= 'A' && c <= 'Z'; }
bool alnum(char c) { return letter(c) || digit(c); }
bool blank(char c) { return c == ' ' || c == '\t'; }

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_folded(std::string_view text, size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if (lower(text[at + k]) != word[k]) return false;
  }
  return true;
}

bool equals_folded(std::string_view text, std::string_view word) {
  return text.size() == word.size() && starts_with_folded(text, 0, word);
}

// A token may follow a percent-encoded separator ("%3DeyJ...") directly.
bool token_boundary(std::string_view text, size_t i) {
  if (i == 0 || !base64url_char(text[i - 1])) return true;
  return i >= 3 && text[i - 3] == '%' && hex_digit(text[i - 2]) && hex_digit(text[i - 1]);
}

// One pass over the text: next(text, i) is the first place from i where
// something may be hidden (npos for none), and the text up to it is copied
// in one piece; hide(text, i, out) appends what stands for the text from i
// and returns where the pass goes on, or i when there is nothing to hide.
template <typename Next, typename Hide>
std::string scan(std::string_view text, Next next, Hide hide) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t found = std::min(next(text, i), text.size());
    out.append(text.substr(i, found - i));
    i = found;
    if (i == text.size()) break;
    const size_t after = hide(text, i, out);
    if (after > i) {
      i = after;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// An identifier-like value: no blanks, and long, or mixing letters with
// digits or with capitals inside ("ab12cd34", "dXNlcjpwdw"); "Friday",
// "124" and "Cmaj7 over D" are not.
bool token_like(std::string_view value) {
  if (value.size() < 6) return false;
  bool has_letter = false, has_digit = false, inner_capital = false;
  for (size_t k = 0; k < value.size(); ++k) {
    const char c = value[k];
    if (blank(c) || c == '\n' || c == '\r') return false;
    has_letter = has_letter || letter(c);
    has_digit = has_digit || digit(c);
    inner_capital = inner_capital || (k > 0 && upper(c) && !upper(value[k - 1]));
  }
  return value.size() >= 16 || (has_letter && (has_digit || inner_capital));
}

// How a field's name marks its value.
enum class Secret {
  none,
  value,          // always hidden
  authorization,  // keeps its scheme word, hides the credentials after it
  auth,           // like authorization, for names that only hold the word "auth"
  cookie,         // the whole header value, its "; " parts included
  identifier,     // hidden when the value looks like an identifier (session, private)
};

// True when one of the name's words is "auth": "X-Auth", "AUTH_HEADER",
// "authKey"; not "Author" or "OAuthor".
bool has_auth_word(std::string_view name) {
  size_t start = 0;
  for (size_t k = 0; k <= name.size(); ++k) {
    const bool split = k == name.size() || name[k] == '_' || name[k] == '-' ||
                       (k > 0 && upper(name[k]) && !upper(name[k - 1])) ||
                       (k > 0 && k + 1 < name.size() && upper(name[k - 1]) && upper(name[k]) && !upper(name[k + 1]) &&
                        letter(name[k + 1]));
    if (!split) continue;
    if (equals_folded(name.substr(start, k - start), "auth")) return true;
    start = (k < name.size() && (name[k] == '_' || name[k] == '-')) ? k + 1 : k;
  }
  return false;
}

// "refresh_token", "newPassword", "X-Api-Key", "client_secret",
// "AWS_SECRET_ACCESS_KEY", "aws_access_key_id", "private_key", "passphrase",
// "pwd", "DB_CREDENTIALS", "Authorization", "Set-Cookie", "session_id".
Secret secret_kind(std::string_view name) {
  // A field's name is short; a longer run of letters is text.
  if (name.size() > 128) return Secret::none;
  std::string folded;
  for (char c : name) {
    if (c != '_' && c != '-') folded += lower(c);
  }
  auto ends_with = [&](std::string_view tail) {
    return folded.size() >= tail.size() && folded.compare(folded.size() - tail.size(), tail.size(), tail) == 0;
  };
  auto holds = [&](std::string_view part) { return folded.find(part) != std::string::npos; };
  if (ends_with("authorization")) return Secret::authorization;
  if (ends_with("cookie") || ends_with("cookies")) return Secret::cookie;
  if (ends_with("token") || ends_with("password") || ends_with("passwd") || ends_with("apikey") || ends_with("pwd") ||
      (holds("secret") && !holds("secretar")) || holds("privatekey") || holds("privkey") || holds("accesskey") ||
      holds("passphrase") || holds("credential")) {
    return Secret::value;
  }
  if (has_auth_word(name)) return Secret::auth;
  if (holds("session") || holds("private")) return Secret::identifier;
  return Secret::none;
}

// Schemes an auth header's value may start with.
bool auth_scheme(std::string_view word) {
  static constexpr std::array<std::string_view, 16> kSchemes = {
      "basic", "bearer", "digest", "token", "negotiate", "ntlm", "hoba", "mutual",
      "oauth", "apikey", "key",    "jwt",   "sharedkey", "ssws", "hawk", "mac"};
  for (auto scheme : kSchemes) {
    if (equals_folded(word, scheme)) return true;
  }
  return false;
}

// "Basic abc", "Token xyz": a known scheme word, blanks, then more.
bool starts_with_scheme(std::string_view value) {
  size_t scheme = 0;
  while (scheme < value.size() && letter(value[scheme])) ++scheme;
  return scheme < value.size() && blank(value[scheme]) && auth_scheme(value.substr(0, scheme));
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

bool closes(std::string_view text, size_t i, Quote quote) {
  switch (quote) {
    case Quote::plain_double:
      return i < text.size() && text[i] == '"';
    case Quote::plain_single:
      return i < text.size() && text[i] == '\'';
    case Quote::escaped_double:
      return text.compare(i, 2, "\\\"") == 0;
    case Quote::percent_double:
      return starts_with_folded(text, i, "%22");
    case Quote::none:
      return true;
  }
  return true;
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

// A cookie header's value runs to the end of its line or of its quote.
size_t cookie_end(std::string_view text, size_t i, Quote quote) {
  if (quote != Quote::none) return value_end(text, i, quote, /*spaces_stop=*/false);
  size_t end = i;
  while (end < text.size() && !line_end(text[end]) && text[end] != '"' && text[end] != '\'' && text[end] != '\\') {
    ++end;
  }
  return end;
}

// An identifier value: a run of token characters that ends where the value
// does (its quote, or any stop). Whatever passes 16 characters counts as
// one, so the scan never looks further than that before it hides a value.
size_t identifier_end(std::string_view text, size_t i, Quote quote) {
  size_t end = i;
  while (end < text.size() && (bearer_char(text[end]) || text[end] == '%' || text[end] == ':')) ++end;
  if (quote == Quote::none) {
    // "session=ab12cd34;" and "session: ab12cd34 then" end at any stop.
    return token_like(text.substr(i, end - i)) ? end : i;
  }
  return closes(text, end, quote) && token_like(text.substr(i, end - i)) ? end : i;
}

// name: value, name=value, "name": "value", 'name': 'value', \"name\":\"value\",
// name%3Dvalue, %22name%22%3A%22value%22. Always takes the whole name, so
// that the pass never starts inside one.
size_t hide_named_value_at(std::string_view text, size_t i, std::string& out) {
  size_t end = i;
  while (end < text.size() && name_char(text[end])) ++end;
  out.append(text.substr(i, end - i));
  const std::string_view name = text.substr(i, end - i);
  const Secret kind = secret_kind(name);
  if (kind == Secret::none) return end;

  size_t j = end;
  size_t length = 0;
  if (quote_at(text, j, length) != Quote::none) j += length;
  while (j < text.size() && blank(text[j])) ++j;
  const size_t separator = separator_at(text, j);
  if (separator == 0) return end;
  j += separator;
  while (j < text.size() && blank(text[j])) ++j;
  const Quote quote = quote_at(text, j, length);
  j += length;

  // An authorization keeps its scheme word ("Basic", "Bearer") and loses
  // the credentials after it.
  bool known_scheme = false;
  if (kind == Secret::authorization || kind == Secret::auth) {
    size_t scheme = j;
    while (scheme < text.size() && letter(text[scheme])) ++scheme;
    size_t gap = scheme;
    while (gap < text.size() && blank(text[gap])) ++gap;
    known_scheme = scheme > j && gap > scheme && auth_scheme(text.substr(j, scheme - j));
    if (scheme > j && gap > scheme && (kind == Secret::authorization || known_scheme)) j = gap;
  }

  // A value hidden before stays as it is, so redacting twice changes nothing.
  if (text.compare(j, kHidden.size(), kHidden) == 0) return end;
  // An object or a list is not a value: the names inside it are looked at.
  if (j < text.size() && (text[j] == '{' || text[j] == '[')) return end;
  size_t stop = j;
  if (kind == Secret::cookie) {
    stop = cookie_end(text, j, quote);
  } else if (kind == Secret::identifier || (kind == Secret::auth && !known_scheme)) {
    stop = identifier_end(text, j, quote);
  } else {
    stop = value_end(text, j, quote, /*spaces_stop=*/quote == Quote::none);
  }
  if (stop == j) return end;
  out.append(text.substr(end, j - end));
  out += kHidden;
  return stop;
}

size_t next_name(std::string_view text, size_t i) {
  while (i < text.size() && !name_char(text[i])) ++i;
  return i;
}

// Words that may follow "password is" without being the password.
bool plain_word(std::string_view word) {
  static constexpr std::array<std::string_view, 30> kWords = {
      "not",     "wrong",     "correct", "right", "incorrect", "invalid", "rejected", "accepted", "required", "empty",
      "missing", "expired",   "too",     "the",   "a",         "an",      "still",    "fine",     "ok",       "okay",
      "same",    "different", "changed", "saved", "stored",    "set",     "reset",    "gone",     "lost",     "never"};
  for (auto plain : kWords) {
    if (equals_folded(word, plain)) return true;
  }
  return false;
}

// The word at i when it is one of these, followed by blanks: its end, or 0.
size_t word_then_blanks(std::string_view text, size_t i, std::initializer_list<std::string_view> words) {
  for (auto word : words) {
    const size_t after = i + word.size();
    if (!starts_with_folded(text, i, word) || (after < text.size() && ident_char(text[after]))) continue;
    size_t j = after;
    while (j < text.size() && blank(text[j])) ++j;
    if (j > after) return j;
  }
  return 0;
}

// "my password is hunter2", "the passphrase was 'two words'": the word after
// "is" or "was" goes, trailing punctuation stays.
size_t hide_spoken_password_at(std::string_view text, size_t i, std::string& out) {
  if (i > 0 && ident_char(text[i - 1])) return i;
  size_t j = word_then_blanks(text, i, {"password", "passwd", "passphrase", "pwd"});
  if (j != 0) j = word_then_blanks(text, j, {"is", "was"});
  if (j == 0) return i;
  if (const size_t now = word_then_blanks(text, j, {"now"})) j = now;
  size_t length = 0;
  const Quote quote = quote_at(text, j, length);
  const size_t start = j + length;
  size_t stop = start;
  if (quote == Quote::none) {
    while (stop < text.size() && !blank(text[stop]) && !line_end(text[stop])) ++stop;
    while (stop > start && std::string_view(".,;:!?)").find(text[stop - 1]) != std::string_view::npos) --stop;
  } else {
    stop = value_end(text, start, quote, /*spaces_stop=*/false);
  }
  const std::string_view word = text.substr(start, stop - start);
  if (word.empty() || plain_word(word) || text.compare(start, kHidden.size(), kHidden) == 0) return i;
  out.append(text.substr(i, start - i));
  out += kHidden;
  return stop;
}

// The length of "://" at i, also written ":\/\/" or "%3A%2F%2F", or 0.
size_t scheme_separator_at(std::string_view text, size_t i) {
  if (text.compare(i, 3, "://") == 0) return 3;
  if (text.compare(i, 5, ":\\/\\/") == 0) return 5;
  if (starts_with_folded(text, i, "%3a%2f%2f")) return 9;
  return 0;
}

// scheme://user:password@host keeps the scheme and the host.
size_t hide_url_credentials_at(std::string_view text, size_t i, std::string& out) {
  const size_t separator = scheme_separator_at(text, i);
  if (separator == 0 || i == 0 || !alnum(text[i - 1])) return i;
  const bool encoded = separator == 9;
  size_t j = i + separator;
  const size_t start = j;
  size_t at = std::string_view::npos;
  static constexpr std::string_view kStops = " \t\r\n/?#\"'<>\\`&";
  while (j < text.size() && kStops.find(text[j]) == std::string_view::npos &&
         !(encoded && (starts_with_folded(text, j, "%2f") || starts_with_folded(text, j, "%26")))) {
    if (text[j] == '@' || starts_with_folded(text, j, "%40")) at = j;
    ++j;
  }
  out.append(text.substr(i, separator));
  if (at != std::string_view::npos && at > start && text.substr(start, at - start) != kHidden) {
    out += kHidden;
    out.append(text.substr(at, j - at));
  } else {
    out.append(text.substr(start, j - start));
  }
  return j;
}

bool pem_body_char(char c) {
  return alnum(c) || c == '+' || c == '/' || c == '=' || blank(c) || line_end(c) || c == '\\' || c == ':' || c == ',' ||
         c == '-';
}

// The line break at i ("\n", "\r\n", or written as "\n" inside a string), or 0.
size_t line_break_at(std::string_view text, size_t i) {
  if (text.compare(i, 2, "\r\n") == 0 || text.compare(i, 2, "\\n") == 0) return 2;
  if (text.compare(i, 4, "\\r\\n") == 0) return 4;
  return i < text.size() && line_end(text[i]) ? 1 : 0;
}

constexpr std::string_view kBegin = "-----BEGIN ";

// -----BEGIN <label>-----, the key, -----END <label>-----: the armour lines
// stay, what lies between goes. A block cut off before its end line loses
// everything up to the first text that cannot be part of a key.
size_t hide_key_block_at(std::string_view text, size_t i, std::string& out) {
  size_t label_end = i + kBegin.size();
  while (label_end < text.size() && label_end - i < 80 &&
         (upper(text[label_end]) || digit(text[label_end]) || text[label_end] == ' ')) {
    ++label_end;
  }
  if (text.compare(label_end, 5, "-----") != 0) return i;
  const size_t body = label_end + 5;
  size_t j = body;
  while (j < text.size() && text.compare(j, 8, "-----END") != 0 && pem_body_char(text[j])) ++j;
  size_t start = body, stop = j;
  if (const size_t head = line_break_at(text, start)) start += head;
  for (size_t tail = 4; tail > 0; --tail) {
    if (stop >= start + tail && line_break_at(text, stop - tail) == tail) {
      stop -= tail;
      break;
    }
  }
  out.append(text.substr(i, start - i));
  if (stop > start) out += kHidden;
  out.append(text.substr(stop, j - stop));
  return j;
}

// The shapes of well-known credentials: the prefix and how many characters of
// which kind follow.
struct TokenShape {
  std::string_view prefix;
  bool (*part)(char);
  size_t least;
  size_t most;
};

bool key_char(char c) { return alnum(c) || c == '_' || c == '-'; }
bool upper_or_digit(char c) { return upper(c) || digit(c); }

constexpr TokenShape kShapes[] = {
    {"sk-", key_char, 20, std::string_view::npos},
    {"ghp_", alnum, 20, std::string_view::npos},
    {"gho_", alnum, 20, std::string_view::npos},
    {"ghu_", alnum, 20, std::string_view::npos},
    {"ghs_", alnum, 20, std::string_view::npos},
    {"ghr_", alnum, 20, std::string_view::npos},
    {"github_pat_", ident_char, 20, std::string_view::npos},
    {"xoxa-", key_char, 10, std::string_view::npos},
    {"xoxb-", key_char, 10, std::string_view::npos},
    {"xoxp-", key_char, 10, std::string_view::npos},
    {"xoxe-", key_char, 10, std::string_view::npos},
    {"xoxr-", key_char, 10, std::string_view::npos},
    {"xoxs-", key_char, 10, std::string_view::npos},
    {"AKIA", upper_or_digit, 16, 16},
    {"ASIA", upper_or_digit, 16, 16},
};

// Where a token of a known shape that starts at i ends, or i.
size_t shaped_token_end(std::string_view text, size_t i) {
  for (const auto& shape : kShapes) {
    if (text.compare(i, shape.prefix.size(), shape.prefix) != 0) continue;
    size_t end = i + shape.prefix.size();
    while (end < text.size() && shape.part(text[end]) && end - i - shape.prefix.size() <= shape.most) ++end;
    const size_t count = end - i - shape.prefix.size();
    if (count >= shape.least && count <= shape.most && (end == text.size() || !key_char(text[end]))) return end;
  }
  return i;
}

// Where base64 text at i that decodes to "user:password" ends, or i. The
// user name must come within 256 bytes and every byte must be printable, so
// an ordinary word after "Basic" is given up after a few characters.
size_t basic_credentials_end(std::string_view text, size_t i) {
  unsigned bits = 0;
  int held = 0;
  size_t decoded = 0;
  bool colon = false;
  size_t end = i;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    int value = -1;
    if (upper(c)) value = c - 'A';
    if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    if (digit(c)) value = c - '0' + 52;
    if (c == '+') value = 62;
    if (c == '/') value = 63;
    if (value < 0) break;
    bits = ((bits << 6) | static_cast<unsigned>(value)) & 0xFFFF;
    held += 6;
    if (held < 8) continue;
    held -= 8;
    const unsigned byte = (bits >> held) & 0xFF;
    if (byte < 0x20 || byte > 0x7E) return i;
    colon = colon || byte == ':';
    if (++decoded > 256 && !colon) return i;
  }
  while (end < text.size() && text[end] == '=') ++end;
  return colon && end - i >= 8 ? end : i;
}

// "Bearer <token>" in any letter case, "Basic <user:password in base64>", and
// tokens of well-known shapes.
size_t hide_shaped_token_at(std::string_view text, size_t i, std::string& out) {
  const bool word_start = i == 0 || !ident_char(text[i - 1]);
  const bool bearer = word_start && starts_with_folded(text, i, "bearer");
  const bool basic = word_start && starts_with_folded(text, i, "basic");
  if (bearer || basic) {
    size_t j = i + (bearer ? 6 : 5);
    const size_t gap_start = j;
    for (;;) {
      if (j < text.size() && (blank(text[j]) || text[j] == '+')) {
        ++j;
      } else if (text.compare(j, 3, "%20") == 0) {
        j += 3;
      } else {
        break;
      }
    }
    size_t token_end = j;
    if (bearer) {
      while (token_end < text.size() && bearer_char(text[token_end])) ++token_end;
    } else {
      token_end = basic_credentials_end(text, j);
    }
    if (j > gap_start && token_end > j) {
      out.append(text.substr(i, j - i));
      out += kHidden;
      return token_end;
    }
  }
  if (!token_boundary(text, i)) return i;
  const size_t end = shaped_token_end(text, i);
  if (end > i) out += kHidden;
  return end;
}

// Three base64url parts joined by dots, the first starting with "eyJ" (the
// encoding of '{"').
size_t hide_jwt_at(std::string_view text, size_t i, std::string& out) {
  if (!token_boundary(text, i)) return i;
  size_t j = i;
  for (int part = 0; part < 3; ++part) {
    const size_t start = j;
    while (j < text.size() && base64url_char(text[j])) ++j;
    if (part == 2) break;
    if (j == start || j >= text.size() || text[j] != '.') return i;
    ++j;
  }
  out += kHidden;
  return j;
}

// Every text and number inside a value, keys kept.
nlohmann::json hide_all(const nlohmann::json& value) {
  if (value.is_string() || value.is_number()) return kHidden;
  if (!value.is_structured()) return value;
  nlohmann::json out = value;
  for (auto& item : out) item = hide_all(item);
  return out;
}

}  // namespace

std::string redact(std::string_view text) {
  const auto find = [](std::string_view what) {
    return [what](std::string_view t, size_t i) { return t.find(what, i); };
  };
  const auto find_any = [](std::string_view letters) {
    return [letters](std::string_view t, size_t i) { return t.find_first_of(letters, i); };
  };
  std::string out = scan(text, find(kBegin), hide_key_block_at);
  out = scan(out, find_any(":%"), hide_url_credentials_at);
  out = scan(out, next_name, hide_named_value_at);
  out = scan(out, find_any("pP"), hide_spoken_password_at);
  // Every shape starts with one of these letters.
  out = scan(out, find_any("bBsgxA"), hide_shaped_token_at);
  return scan(out, find("eyJ"), hide_jwt_at);
}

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
      const Secret kind = secret_kind(key);
      bool hidden = kind != Secret::none;
      if (kind == Secret::identifier || kind == Secret::auth) {
        const std::string text = item.is_string() ? item.get<std::string>() : item.is_number() ? item.dump() : "";
        hidden = token_like(text) || (kind == Secret::auth && starts_with_scheme(text));
      }
      out[key] = hidden ? hide_all(item) : redact_json(item);
    }
    return out;
  }
  return value;
}

}  // namespace velmora::diag
