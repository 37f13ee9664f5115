// The text helpers every folder shares.

#include "base/text.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmora {
namespace {

// Pins down the shared text helpers at their edges: repair of broken UTF-8, the search for control
// and white space characters, the digits-only check and decimal formatting. Each case calls one
// helper with literal inputs. Only the last one depends on process state, the locale.
TEST(ValidUtf8, ReplacesEachBadByte) {
  EXPECT_EQ(valid_utf8("ok é"), "ok é");
  EXPECT_EQ(valid_utf8("a\xff"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // The lead byte E2 announces three bytes but only two are there. Each of the two gets its own
  // replacement character, not one for the cut sequence.
  EXPECT_EQ(valid_utf8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(HoldsControlOrWhiteSpace, FindsEveryControlAndWhiteSpaceCharacter) {
  for (const char* clean : {"", "https://example.com/a%20b?q=1#x", "tel:+49-30-1234", "https://例え.jp/パス"}) {
    EXPECT_FALSE(holds_control_or_white_space(clean)) << clean;
  }
  // U+0085 and U+009F are control characters beyond ASCII, so a check of single ASCII bytes would
  // miss them. The last two entries are broken UTF-8, which must count as held too.
  for (const char* held : {" ", "a\tb", "a\nb", "a\rb", "\x01", "\x7f", "a\u0085", "\u009f", "\u00a0", "\u1680",
                           "\u2000", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\xff", "\xE2\x82"}) {
    EXPECT_TRUE(holds_control_or_white_space(held)) << ::testing::PrintToString(std::string(held));
  }
  // The explicit length keeps the zero byte inside the view; built from the bare literal, the view
  // would end after "a".
  EXPECT_TRUE(holds_control_or_white_space(std::string_view("a\0b", 3)));
}

// Version parts, tar sizes, ports and process numbers are read with it: a
// sign, a blank or another script's digit makes no number.
TEST(AllDigits, TakesOnlyAsciiDigits) {
  for (const char* digits : {"0", "007", "1234567890"}) EXPECT_TRUE(all_digits(digits)) << digits;
  for (const char* other : {"", "+80", "-1", " 80", "80 ", "8a", "1.0", "\u0663", "\uff11"}) {
    EXPECT_FALSE(all_digits(other)) << ::testing::PrintToString(std::string(other));
  }
  EXPECT_FALSE(all_digits(std::string_view("1\0", 2)));
}

TEST(FixedDecimal, WritesAPointUnderAGermanLocale) {
  testing::GermanLocale german;
  // German writes a decimal comma, so without that locale installed the case would prove nothing
  // and is skipped.
  if (!german.ready())
    GTEST_SKIP() << testing::GermanLocale::kName << " is not installed (scripts/install-deps makes it)";
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  // 124.5 is exact in binary, and the tie goes to the even 124. The double nearest to 0.05 lies
  // slightly above it, so it rounds up to 0.1.
  for (const Case& c : std::initializer_list<Case>{{16.8, 1, "16.8"},
                                                   {8.4, 1, "8.4"},
                                                   {999.94, 1, "999.9"},
                                                   {0.05, 1, "0.1"},
                                                   {1234567.0, 1, "1234567.0"},
                                                   {-2.5, 2, "-2.50"},
                                                   {124.5, 0, "124"},
                                                   {3.0, 3, "3.000"}}) {
    EXPECT_EQ(fixed_decimal(c.value, c.decimals), c.text) << c.value;
  }
}

}  // namespace
}  // namespace velmora
