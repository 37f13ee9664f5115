// PCRE2's side of the redaction: each row's parse written for PCRE2, and
// the study of where its matches may start.

#include "diag/redact_perl.h"

#include <algorithm>

namespace velmora::diag::redaction {

namespace {

// The most groups a row's parse has.
constexpr int kPerlGroups = 32;

// A row's parse for PCRE2, whose compiled matcher reads a match's groups in
// a tenth of the time RE2's parse takes on a short match, and in a few
// nanoseconds a byte where RE2 simulates backtracking on a long one in
// hundreds. Perl's rules of which path wins are RE2's; what differs is
// spelled out: RE2's \s has no \v, its '.' stops only at \n, its '$' is the
// text's end.
std::string perl_form(const std::string& pattern, bool& ok) {
  std::string out;
  bool in_class = false;
  for (size_t k = 0; k < pattern.size(); ++k) {
    const char c = pattern[k];
    if (c == '\\' && k + 1 < pattern.size()) {
      const char e = pattern[++k];
      if (e == 's') {
        out += in_class ? "\\t\\n\\f\\r\\x20" : "[\\t\\n\\f\\r\\x20]";
      } else if (e == 'S') {
        ok = ok && !in_class;
        out += "[^\\t\\n\\f\\r\\x20]";
      } else {
        out += c;
        out += e;
      }
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      out += c;
      continue;
    }
    if (c == '[') {
      in_class = true;
      out += c;
      // A ']' first in a class is one of its characters.
      if (k + 1 < pattern.size() && pattern[k + 1] == '^') out += pattern[++k];
      if (k + 1 < pattern.size() && pattern[k + 1] == ']') out += pattern[++k];
      continue;
    }
    if (c == '.') {
      out += "[^\\n]";
    } else if (c == '$') {
      out += "\\z";
    } else {
      out += c;
    }
  }
  return out;
}

// PCRE2's working memory, one set a thread, made at its first parse.
struct PerlScratch {
  pcre2_match_data* data = pcre2_match_data_create(kPerlGroups + 1, nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_jit_stack* stack = pcre2_jit_stack_create(32 << 10, 8 << 20, nullptr);
  PerlScratch() {
    if (context != nullptr && stack != nullptr) pcre2_jit_stack_assign(context, nullptr, stack);
  }
  PerlScratch(const PerlScratch&) = delete;
  PerlScratch& operator=(const PerlScratch&) = delete;
  ~PerlScratch() {
    pcre2_jit_stack_free(stack);
    pcre2_match_context_free(context);
    pcre2_match_data_free(data);
  }
};

}  // namespace

// Compiled once and never freed, like the rest of the table.
PerlParse perl_parse(const std::string& pattern, std::string_view end, bool& ok) {
  const std::string body = perl_form(pattern, ok);
  const std::string whole = "(?:" + body + ")" + std::string(end);
  int error = 0;
  PCRE2_SIZE offset = 0;
  PerlParse parse;
  parse.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(whole.data()), whole.size(),
                             PCRE2_ANCHORED | PCRE2_NEVER_UTF | PCRE2_NEVER_UCP, &error, &offset, nullptr);
  if (parse.code == nullptr) {
    ok = false;
    return parse;
  }
  uint32_t count = 0;
  pcre2_pattern_info(parse.code, PCRE2_INFO_CAPTURECOUNT, &count);
  parse.groups = static_cast<int>(count);
  for (int k = 0;; ++k) {
    const std::string name = "attached" + std::to_string(k);
    const int group = pcre2_substring_number_from_name(parse.code, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
    if (group <= 0) break;
    parse.loose.push_back(static_cast<size_t>(group));
  }
  // Without the compiled matcher the interpreter still gives the same groups.
  parse.compiled = pcre2_jit_compile(parse.code, PCRE2_JIT_COMPLETE) == 0;
  return parse;
}

namespace {

// PCRE2's answer for `code` on `subject` from `begin`, by its compiled
// matcher where `compiled`, else by its interpreter: the groups set, or
// PCRE2's error (no match among them); the groups in `data`.
int run(const pcre2_code* code, bool compiled, std::string_view subject, size_t begin, uint32_t options,
        pcre2_match_data* data, pcre2_match_context* context) {
  const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
  return compiled ? pcre2_jit_match(code, text, subject.size(), begin, options, data, context)
                  : pcre2_match(code, text, subject.size(), begin, options, data, context);
}

int perl_match(const PerlParse& parse, PerlScratch& scratch, re2::StringPiece subject, size_t begin) {
  return run(parse.code, parse.compiled, std::string_view(subject.data(), subject.size()), begin, 0, scratch.data,
             scratch.context);
}

}  // namespace

// The groups of `parse` for its match from `begin` to where its end
// condition puts it; false when PCRE2 cannot tell (out of memory, a path of
// backtracking too long) or read an attached value loosely that is none,
// and then RE2 reads them.
bool perl_groups(const PerlParse& parse, const WholeValue& attached, re2::StringPiece around, size_t begin,
                 std::vector<re2::StringPiece>& groups) {
  if (parse.code == nullptr || parse.groups > kPerlGroups) return false;
  thread_local PerlScratch scratch;
  if (scratch.data == nullptr || scratch.context == nullptr) return false;
  // Far more steps than any row takes on a text it matches: past them the
  // backtracking has gone wrong, and RE2's parse stays linear.
  pcre2_set_match_limit(scratch.context,
                        static_cast<uint32_t>(std::min<size_t>(64 * around.size() + 100000, 1u << 30)));
  const int found = perl_match(parse, scratch, around, begin);
  if (found <= 0) return false;
  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(scratch.data);
  // Groups from `found` on did not take part, and are left out.
  groups.resize(std::min(static_cast<size_t>(found), static_cast<size_t>(parse.groups) + 1));
  for (size_t g = 0; g < groups.size(); ++g) {
    groups[g] = offsets[2 * g] != PCRE2_UNSET
                    ? re2::StringPiece(around.data() + offsets[2 * g], offsets[2 * g + 1] - offsets[2 * g])
                    : re2::StringPiece();
  }
  // Only a loose value that is an attached one is the strict parse's path.
  // RE2's whole match costs more than the parse itself on a short value:
  // it answers only where PCRE2 cannot.
  return std::all_of(parse.loose.begin(), parse.loose.end(), [&](size_t group) {
    if (group >= groups.size() || groups[group].data() == nullptr) return true;
    if (attached.perl.code != nullptr && attached.perl.groups <= kPerlGroups) {
      const int whole = perl_match(attached.perl, scratch, groups[group], 0);
      if (whole > 0 || whole == PCRE2_ERROR_NOMATCH) return whole > 0;
    }
    return RE2::FullMatch(groups[group], *attached.re2);
  });
}

std::bitset<256> leading_bytes(const std::string& pattern) {
  std::bitset<256> leads;
  leads.set();
  bool ok = true;
  const std::string body = perl_form(pattern, ok);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(body.data()), body.size(),
                                   PCRE2_NEVER_UTF | PCRE2_NEVER_UCP, &error, &offset, nullptr);
  if (code == nullptr || !ok) {
    pcre2_code_free(code);
    return leads;
  }
  uint32_t type = 0;
  const uint8_t* bitmap = nullptr;
  if (pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODETYPE, &type) != 0) type = 0;
  if (pcre2_pattern_info(code, PCRE2_INFO_FIRSTBITMAP, &bitmap) != 0) bitmap = nullptr;
  if (type == 1) {
    // One first byte; a caseless one is told in either case.
    uint32_t unit = 0;
    pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODEUNIT, &unit);
    leads.reset();
    leads.set(unit & 0xff);
    if (unit >= 'a' && unit <= 'z') leads.set(unit - 'a' + 'A');
    if (unit >= 'A' && unit <= 'Z') leads.set(unit - 'A' + 'a');
  } else if (type == 0 && bitmap != nullptr) {
    for (size_t c = 0; c < 256; ++c) leads[c] = ((bitmap[c / 8] >> (c % 8)) & 1) != 0;
  }
  pcre2_code_free(code);
  return leads;
}

StartPlaces::StartPlaces(const std::string& pattern) : known_(new std::atomic<uint8_t>[3 << 16]()) {
  bool ok = true;
  const std::string body = perl_form(pattern, ok);
  if (!ok || body.empty()) return;
  int error = 0;
  PCRE2_SIZE offset = 0;
  // PCRE2's shortcuts are left out: none may cut a partial match short.
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(body.data()), body.size(),
                        PCRE2_ANCHORED | PCRE2_NEVER_UTF | PCRE2_NEVER_UCP | PCRE2_NO_AUTO_POSSESS |
                            PCRE2_NO_START_OPTIMIZE | PCRE2_NO_DOTSTAR_ANCHOR,
                        &error, &offset, nullptr);
  if (code_ != nullptr) jit_ = pcre2_jit_compile(code_, PCRE2_JIT_PARTIAL_HARD) == 0;
}

StartPlaces::~StartPlaces() { pcre2_code_free(code_); }

uint8_t StartPlaces::ask(size_t before, unsigned char first, unsigned char second) const {
  // A word character or a blank before stands for every one of its kind:
  // only \b and ^ look back, and RE2's patterns have no look behind.
  const char subject[3] = {before == kWordBefore ? 'a' : ' ', static_cast<char>(first), static_cast<char>(second)};
  const size_t from = before == kNoByteBefore ? 1 : 0;
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  // A partial match reaches the pair's end with more to come; a whole one
  // ends within it. Either may start a match, as may an error.
  const int found = data == nullptr ? 0
                                    : run(code_, jit_, std::string_view(subject + from, 3 - from), 1 - from,
                                          PCRE2_PARTIAL_HARD, data, nullptr);
  pcre2_match_data_free(data);
  const uint8_t answer = found == PCRE2_ERROR_NOMATCH ? kNo : kYes;
  known_[before << 16 | size_t{first} << 8 | second].store(answer, std::memory_order_relaxed);
  return answer;
}

}  // namespace velmora::diag::redaction
