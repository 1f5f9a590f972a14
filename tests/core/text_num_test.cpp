/*
 * Checks number formatting, parsing and rounding, and UTF-8 text helpers, against literal expected
 * values. The number tests turn on exact double values, while the text tests turn on counting code
 * points instead of bytes. No state is shared between tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/num.h"
#include "core/text.h"

using namespace brisquel::core;

TEST(Num, FloatReprTable) {
  // The pairs straddle the switch to exponent form: 0.0001 and 9999999999999998.0 stay positional,
  // while 1e-5 and 1e16 do not.
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {2000.0, "2000.0"}, {0.1, "0.1"},       {-3.5, "-3.5"},        {1e16, "1e+16"},
      {1e-5, "1e-05"},    {0.0001, "0.0001"}, {123456.789, "123456.789"}, {1.5e300, "1.5e+300"},
      {0.0, "0.0"},       {0.1 + 0.2, "0.30000000000000004"},      {9999999999999998.0, "9999999999999998.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_repr(c.v), c.want) << c.want;
}

TEST(Num, ParseWholeTextOnly) {
  EXPECT_EQ(parse_number(" 2.5 "), 2.5);
  EXPECT_EQ(parse_number("+7"), 7.0);
  EXPECT_EQ(parse_number("2.5x"), std::nullopt);
  EXPECT_EQ(parse_number("nan"), std::nullopt);
  EXPECT_EQ(parse_integer("42"), 42);
  EXPECT_EQ(parse_integer("4.2"), std::nullopt);
  EXPECT_EQ(parse_integer(""), std::nullopt);
}

// The stored value decides a tie, not its printed form; round2 differs on 2.675.
TEST(Num, Round2ExactJudgesTheStoredValue) {
  struct Case {
    double v, want;
  } cases[] = {
      {2.675, 2.67}, {0.125, 0.12}, {0.375, 0.38}, {2.999999999999, 3.0}, {1.239, 1.24},
      {-2.675, -2.67}, {1050.0, 1050.0}, {0.1 + 0.2, 0.3}, {-0.001, 0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(round2_exact(c.v), c.want) << c.v;
  EXPECT_EQ(round2(2.675), 2.68);
  // Negative zero compares equal to 0.0, so the table above cannot catch it; the sign bit can.
  EXPECT_FALSE(std::signbit(round2_exact(-0.001)));
}

TEST(Text, CodePointsNotBytes) {
  // Three Hangul syllables of three bytes each and one space: 10 bytes, but 4 code points.
  EXPECT_EQ(utf8_length("뱅커 줄"), 4u);
  EXPECT_EQ(utf8_cut("뱅커 줄", 2), "뱅커");
  EXPECT_EQ(utf8_cut("ab", 10), "ab");
  EXPECT_EQ(trim("\u3000 text\t\n"), "text");
  EXPECT_EQ(trim("   "), "");
  EXPECT_TRUE(has_space("a\u3000b"));
  EXPECT_FALSE(has_space("a。b"));
  EXPECT_EQ(utf8_encode(utf8_decode("한글 ok ไทย")), "한글 ok ไทย");
  EXPECT_EQ(split("a..b", '.'), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(replace_all("a。b。c", "。", "."), "a.b.c");
}
