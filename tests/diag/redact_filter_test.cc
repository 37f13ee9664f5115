// The redaction's row filter: it never rules out a row that matches, so the
// scan may trust a single row it names, and it tells the common fields'
// row alone.

#include "diag/redact_filter.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <bit>
#include <string>
#include <vector>

#include "diag/redact_cases.h"
#include "diag/redact_rules.h"

namespace velmora {
namespace {

using diag::redaction::RowFilter;
using diag::redaction::rules;

size_t row_named(std::string_view what) {
  for (size_t k = 0; k < rules().size(); ++k) {
    if (rules()[k].what == what) return k;
  }
  ADD_FAILURE() << "no row " << what;
  return 0;
}

uint64_t bit(size_t row) { return uint64_t{1} << row; }

// As the redaction searches the rows.
RE2::Options search_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_never_capture(true);
  options.set_log_errors(false);
  options.set_max_mem(64 << 20);
  return options;
}

TEST(RowFilter, NeverRulesOutARowWhereItMatches) {
  const RE2::Options options = search_options();
  const RowFilter filter(rules(), options);
  ASSERT_TRUE(filter.ok());
  std::vector<std::string> texts;
  for (const auto& form : testing::kSecretForms) {
    texts.push_back(form.text);
    texts.push_back(form.redacted);
  }
  for (const auto& sentence : testing::kStudioSentences) texts.push_back(sentence);
  size_t matches = 0;
  for (size_t row = 0; row < rules().size(); ++row) {
    const RE2 pattern(rules()[row].pattern, options);
    ASSERT_TRUE(pattern.ok()) << rules()[row].what;
    for (const auto& text : texts) {
      for (size_t start = 0; start < text.size(); ++start) {
        re2::StringPiece found;
        if (!pattern.Match(text, start, text.size(), RE2::ANCHOR_START, &found, 1) || found.empty()) continue;
        ++matches;
        const std::string_view span(found.data(), found.size());
        EXPECT_NE(filter.rows(span, 0) & bit(row), 0u) << rules()[row].what << " at \"" << span << "\"";
        EXPECT_NE(filter.rows(span, row) & bit(row), 0u) << rules()[row].what << " at \"" << span << "\"";
      }
    }
  }
  // Every row is tried somewhere.
  EXPECT_GT(matches, rules().size());
}

TEST(RowFilter, TellsACommonFieldsRowAlone) {
  const RowFilter filter(rules(), search_options());
  const size_t field = row_named("a field named like a secret");
  const std::pair<std::string, size_t> cases[] = {
      {"pw: pw:", field},
      {"apiToken: abc123", field},
      {"license_key=ABCD-EFGH", field},
      {"<password>xmlPw9", row_named("an XML element named like a secret")},
  };
  for (const auto& [text, row] : cases) EXPECT_EQ(filter.rows(text, 0), bit(row)) << text;
}

TEST(RowFilter, NamesEveryRowItCannotRuleOutAndNoneBeforeTheFirstAsked) {
  const RowFilter filter(rules(), search_options());
  const size_t field = row_named("a field named like a secret");
  // "pass" is in the name: the rows of a field named "pass" stay possible.
  const uint64_t rows = filter.rows("Password=Id=sa;", 0);
  EXPECT_NE(rows & bit(field), 0u);
  EXPECT_NE(rows & bit(row_named("a field named secret or pass, in a program's form")), 0u);
  EXPECT_FALSE(std::has_single_bit(rows));
  EXPECT_EQ(filter.rows("Password=Id=sa;", field + 1) & (bit(field + 1) - 1), 0u);
  EXPECT_EQ(filter.rows("", 0), 0u);
}

}  // namespace
}  // namespace velmora
