// PCRE2's side of the redaction's rows: a value read loosely stands only
// where it is an attached value, and PCRE2's answer to that is RE2's; the
// places the scan passes over are those where no row's match starts.

#include "diag/redact_perl.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "diag/redact_cases.h"
#include "diag/redact_rules.h"

namespace velmora {
namespace {

using diag::redaction::kAtEnd;
using diag::redaction::perl_groups;
using diag::redaction::perl_parse;
using diag::redaction::StartPlaces;
using diag::redaction::WholeValue;

TEST(PerlGroups, ALooseValueStandsOnlyWhereItIsAnAttachedValue) {
  bool ok = true;
  const auto parse = perl_parse("token=(?P<attached0>[^\\r\\n]*)", kAtEnd, ok);
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  const RE2 attached(diag::redaction::attached_value(), options);
  const WholeValue both{perl_parse(diag::redaction::attached_value(), kAtEnd, ok), &attached};
  // RE2 alone, as where PCRE2 cannot tell.
  const WholeValue re2_alone{{}, &attached};
  ASSERT_TRUE(ok && attached.ok());
  ASSERT_EQ(parse.loose, std::vector<size_t>{1});
  const struct {
    const char* text;
    bool stands;
  } cases[] = {
      {"token=abc123", true},
      {"token=ab[redacted]cd", true},
      {"token=[redacted][redacted]", true},
      {"token=a%2Fb", true},
      {"token=abc def", false},
      {"token=a%26b", false},
      {"token=a&b", false},
      {"token=[x", false},
      {"token=ab]", false},
  };
  for (const auto& c : cases) {
    for (const WholeValue* check : {&both, &re2_alone}) {
      std::vector<re2::StringPiece> groups;
      EXPECT_EQ(perl_groups(parse, *check, c.text, 0, groups), c.stands)
          << c.text << (check == &both ? " (PCRE2)" : " (RE2)");
      ASSERT_EQ(groups.size(), 2u);
      EXPECT_EQ(std::string(groups[1].data(), groups[1].size()), std::string(c.text).substr(6)) << c.text;
    }
  }
}

TEST(StartPlaces, PassesOverPlacesWhereNoMatchCanStart) {
  const struct {
    const char* pattern;
    const char* text;
    size_t at;
    size_t limit;
    size_t next;
  } cases[] = {
      // A blank starts a match only before "-u".
      {"(?:^|\\s)-u", "x -u", 0, 4, 1},
      {"(?:^|\\s)-u", "-u", 0, 2, 0},
      {"(?:^|\\s)-u", "x  y -p", 0, 7, 4},
      {"(?:^|\\s)-u", "x  y :pq", 0, 7, 7},
      // \b looks at the byte before: not after a letter, and at the text's start.
      {"\\bpw", "apw pw", 0, 6, 4},
      {"\\bpw", "pw", 0, 2, 0},
      {"\\bpw", "apw pw", 0, 3, 3},
      // A match may be one byte long, and the last byte is taken as it stands.
      {"x$", "xa", 0, 2, 1},
      {"(?i:ab)", "zzAb", 1, 4, 2},
      // What PCRE2 cannot read leaves every place open.
      {"[\\S]x", "aaax", 1, 4, 1},
  };
  for (const auto& c : cases) {
    const StartPlaces places(c.pattern);
    EXPECT_EQ(places.next(c.text, c.at, c.limit), c.next) << c.pattern << " in " << c.text;
    // Asked again, the kept answers are the same.
    EXPECT_EQ(places.next(c.text, c.at, c.limit), c.next) << c.pattern << " in " << c.text;
  }
}

TEST(StartPlaces, NeverPassesOverThePlaceWhereARowMatches) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_never_capture(true);
  options.set_max_mem(64 << 20);
  std::vector<std::string> texts(std::begin(testing::kStudioSentences), std::end(testing::kStudioSentences));
  for (const auto& form : testing::kSecretForms) texts.push_back(form.text);
  const size_t alone = texts.size();
  // Forms side by side, as a log line holds them.
  for (size_t k = 0; k + 1 < alone; ++k) texts.push_back(texts[k] + (k % 2 == 0 ? " " : ";") + texts[k + 1]);
  for (auto form : {&diag::redaction::Rule::pattern, &diag::redaction::Rule::pattern_without_semicolon}) {
    const std::string all = diag::redaction::alternation(diag::redaction::rules(), 0, form);
    const RE2 any(all, options);
    ASSERT_TRUE(any.ok());
    const StartPlaces places(all);
    size_t matched = 0;
    size_t passed_over = 0;
    for (const auto& text : texts) {
      for (size_t at = 0; at < text.size(); ++at) {
        const size_t next = places.next(text, at, text.size());
        passed_over += next > at ? 1 : 0;
        if (!any.Match(text, at, text.size(), RE2::ANCHOR_START, nullptr, 0)) continue;
        ++matched;
        EXPECT_EQ(next, at) << "a match starts at " << at << " in " << text;
      }
    }
    // Both happen: matches start in these texts, and most places start none.
    EXPECT_GT(matched, 100u);
    EXPECT_GT(passed_over, matched);
  }
}

}  // namespace
}  // namespace velmora
