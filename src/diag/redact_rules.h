#pragma once
// The rules of the log's redaction (log.h, redact()): one row per form a
// secret takes, each an RE2 pattern whose capture groups are the secret and
// whose other parts stay as they are; and the names that mark a JSON field's
// value as secret. Internal to diag. Pure; any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::diag::redaction {

// Where the scan goes on after a row has hidden its groups.
enum class Resume {
  after_secret,  // after the last hidden group
  next_char,     // one past the row's start, so what the row kept is read again
};

struct Rule {
  std::string_view what;
  std::string pattern;
  // The same match written so that finding its groups is cheap, used only
  // where the pattern is known to match; the pattern itself when empty.
  std::string parse;
  // The parse for a backtracking matcher, which reads the groups first:
  // with the bounds on its looks ahead kept, so none runs to the match's end,
  // and each attached value at a row's end read loosely as a group named
  // "attached0", "attached1", ..., which must then match attached_value()
  // whole.
  std::string backtracking_parse;
  // The pattern and the backtracking parse for a text without a ';', where
  // no connection string's value can end: that reading never matches there,
  // and its look ahead for the ';' is not made at every name. The groups are
  // those of the full forms.
  std::string pattern_without_semicolon;
  std::string backtracking_parse_without_semicolon;
  // Whether a hidden text the pattern found is a secret after all; null: it is.
  bool (*secret)(std::string_view hidden) = nullptr;
  Resume resume = Resume::after_secret;
};

// Every row, in the order that decides between rows matching at one place.
const std::vector<Rule>& rules();

// The rows from `from` on in one pattern, each row's `pattern` an
// alternative, the first preferred where two match at one place.
std::string alternation(const std::vector<Rule>& rules, size_t from, std::string Rule::*pattern);

// A key of a shape that a service publishes (a prefix, a length, an
// alphabet), hidden whole wherever it stands as a word of its own.
struct TokenShape {
  std::string_view what;
  std::string pattern;
};
const std::vector<TokenShape>& token_shapes();

// Every shape in one pattern whose one group is the key, apart from what
// stands before and after it.
std::string token_pattern();

// How a JSON field's name marks its value.
enum class Name {
  none,
  secret,      // always hidden
  identifier,  // hidden when the value looks like an identifier
  auth,        // like identifier, and also when it starts with a scheme word
};
Name name_kind(std::string_view name);

// "ab12cd34", "dXNlcjpwdw", 16 token characters or more; not "Friday" or "124".
bool identifier_like(std::string_view value);

// A value written right after its separator, as the rows read it.
std::string attached_value();

// "Basic abc", "Token xyz": a known scheme word and blanks, then more.
bool starts_with_scheme(std::string_view value);

}  // namespace velmora::diag::redaction
