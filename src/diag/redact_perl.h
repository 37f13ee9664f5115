#pragma once
// PCRE2's compiled matcher for the redaction's rows (redact.cc): a row's
// parse, read by backtracking, which gives a match's groups far sooner than
// RE2's parse, the bytes a row's matches may start with, and the places in
// a text where a match of any row may start. Internal to diag. The compiled
// forms are made once and never freed; a match may run on any thread, each
// with working memory of its own.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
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
// end condition puts it, the whole match first, as far as the last group
// that took part: the groups after it are left out. False when PCRE2 cannot
// tell (out of memory, a path of backtracking too long) or read an attached
// value loosely that is none (each such group must match `attached` whole),
// and then RE2 reads them.
bool perl_groups(const PerlParse& parse, const WholeValue& attached, re2::StringPiece around, size_t begin,
                 std::vector<re2::StringPiece>& groups);

// The bytes a match of `pattern` may start with, as PCRE2 studies it: more
// than may, never fewer; every byte where PCRE2 cannot tell.
std::bitset<256> leading_bytes(const std::string& pattern);

// Where a match of a pattern may start, told by the byte before
// the place and the two bytes from it: "pw: pw: " has a blank between its
// matches, and a blank starts a match only before '-' ("-u root"). Each
// such triple is asked once, at its first need, of PCRE2's partial
// matching, which answers "no" only where no match can start so.
class StartPlaces {
 public:
  // `pattern`: an RE2 pattern in Latin-1, such as the rows' alternation.
  // Where it does not compile for PCRE2, every place may start a match.
  explicit StartPlaces(const std::string& pattern);
  ~StartPlaces();
  StartPlaces(const StartPlaces&) = delete;
  StartPlaces& operator=(const StartPlaces&) = delete;

  // The first place from `at` on, before `limit`, where a match may start,
  // read with `text` around it as RE2 reads it; `limit` where there is none.
  // Any thread.
  size_t next(std::string_view text, size_t at, size_t limit) const {
    if (code_ == nullptr || at >= limit) return at;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // The last byte is taken as it stands: a match of it alone may end the
    // text.
    const size_t end = std::min(limit, text.size() - 1);
    size_t before = at == 0 ? kNoByteBefore : kBefore[bytes[at - 1]];
    for (size_t place = at; place < end; ++place) {
      const unsigned char first = bytes[place];
      const unsigned char second = bytes[place + 1];
      uint8_t answer = known_[before << 16 | size_t{first} << 8 | second].load(std::memory_order_relaxed);
      if (answer == kUnknown) answer = ask(before, first, second);
      if (answer == kYes) return place;
      before = kBefore[first];
    }
    return end;
  }

 private:
  static constexpr uint8_t kUnknown = 0;
  static constexpr uint8_t kNo = 1;
  static constexpr uint8_t kYes = 2;
  static constexpr size_t kNoByteBefore = 0;
  static constexpr size_t kWordBefore = 1;
  static constexpr size_t kOtherBefore = 2;
  // What a byte is as the one before a place: RE2's \b in Latin-1 sees
  // only ASCII word characters.
  static constexpr std::array<uint8_t, 256> kBefore = [] {
    std::array<uint8_t, 256> kinds{};
    for (size_t c = 0; c < 256; ++c) {
      const bool word = c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      kinds[c] = word ? kWordBefore : kOtherBefore;
    }
    return kinds;
  }();

  // PCRE2's answer for one triple, kept.
  uint8_t ask(size_t before, unsigned char first, unsigned char second) const;

  pcre2_code* code_ = nullptr;
  bool jit_ = false;
  // By the byte before (none, a word character, another) and the two bytes.
  // Threads that ask at once store the same answer.
  std::unique_ptr<std::atomic<uint8_t>[]> known_;
};

}  // namespace velmora::diag::redaction
