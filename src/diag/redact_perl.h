#pragma once
// PCRE2's compiled matcher for the redaction's rows (redact.cc): a row's
// parse, read by backtracking, which gives a match's groups far sooner than
// RE2's parse, and the bytes a row's matches may start with. Internal to
// diag. The compiled forms are made once and never freed; a match may run on
// any thread, each with working memory of its own.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::diag::redaction {

// A row's parse for PCRE2, anchored where the match starts.
struct PerlParse {
  pcre2_code* code = nullptr;
  int groups = 0;
  std::vector<size_t> loose;  // the groups read loosely as attached values
  bool compiled = false;      // by the JIT, then entered without the interpreter's checks
};

// What stands after a parse: the match ends at the text's end, or one
// character stands after it, or (the keys' pass) it ends where it ends.
inline constexpr std::string_view kAtEnd = "\\z";
inline constexpr std::string_view kBeforeOne = "(?=[\\x00-\\xff]\\z)";
inline constexpr std::string_view kAnywhere = "";

// `pattern`, an RE2 pattern in Latin-1, for PCRE2, followed by `end`. Sets
// `ok` false where it does not compile or cannot be written for PCRE2.
PerlParse perl_parse(const std::string& pattern, std::string_view end, bool& ok);

// What a group read loosely must match whole: an attached value, as a parse
// ending at kAtEnd, and RE2's pattern of it, which answers where PCRE2
// cannot tell.
struct WholeValue {
  PerlParse perl;
  const RE2* re2 = nullptr;
};

// The groups of `parse` for its match from `begin` in `around` to where its
// end condition puts it; false when PCRE2 cannot tell (out of memory, a path
// of backtracking too long) or read an attached value loosely that is none
// (each such group must match `attached` whole), and then RE2 reads them.
bool perl_groups(const PerlParse& parse, const WholeValue& attached, re2::StringPiece around, size_t begin,
                 std::vector<re2::StringPiece>& groups);

// The bytes a match of `pattern` may start with, as PCRE2 studies it: more
// than may, never fewer; every byte where PCRE2 cannot tell.
std::bitset<256> leading_bytes(const std::string& pattern);

}  // namespace velmora::diag::redaction
