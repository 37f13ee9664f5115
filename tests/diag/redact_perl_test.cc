// PCRE2's parse of the redaction's rows: a value read loosely stands only
// where it is an attached value, and PCRE2's answer to that is RE2's.

#include "diag/redact_perl.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "diag/redact_rules.h"

namespace velmora {
namespace {

using diag::redaction::kAtEnd;
using diag::redaction::perl_groups;
using diag::redaction::perl_parse;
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

}  // namespace
}  // namespace velmora
