/*
 * Pins how numbers are read, rounded and shown: _num turns loose JSON into a number or nothing,
 * round2 and round_to round halves to even, _fmt makes the display text and whole_of cuts to an
 * integer. Unreadable input shows as "0" in _fmt but stays absent in _num unless a default is
 * given.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/num.h"

using namespace brisquel::core;
using json = nlohmann::json;

TEST(Fmt, DisplayAmounts) {
  struct Case {
    json v;
    const char* want;
  } cases[] = {
      {1234, "1,234"},          {1234.5, "1,234.5"},     {0.1, "0.1"},         {2.0, "2"},
      {nullptr, "0"},           {"abc", "0"},            {-1234.56, "-1,234.56"}, {0.10, "0.1"},
      {-2.50, "-2.5"},          {1234567.891, "1,234,567.89"}, {999.999, "1,000"}, {0.001, "0"},
      {"12.5", "12.5"},         {0, "0"},                {-0.0, "0"},          {100, "100"},
      {1e15, "1,000,000,000,000,000"}, {-1000000, "-1,000,000"}, {0.125, "0.12"},
  };
  for (const auto& c : cases) EXPECT_EQ(_fmt(c.v), c.want) << c.v.dump();
  EXPECT_EQ(_fmt(std::optional<double>{}), "0");
  EXPECT_EQ(_fmt(std::optional<double>{std::numeric_limits<double>::quiet_NaN()}), "0");
}

TEST(Num, AbsentStaysAbsent) {
  EXPECT_EQ(_num(json("12.5")), 12.5);
  EXPECT_EQ(_num(json(" 7 ")), 7.0);
  EXPECT_EQ(_num(json("")), std::nullopt);
  EXPECT_EQ(_num(json(nullptr)), std::nullopt);
  // The pointer form also takes a null pointer and treats it like a JSON null.
  EXPECT_EQ(_num(static_cast<const json*>(nullptr)), std::nullopt);
  EXPECT_EQ(_num(json("nan")), std::nullopt);
  EXPECT_EQ(_num(json::array()), std::nullopt);
  EXPECT_EQ(_num(json(true)), 1.0);
  EXPECT_EQ(_num(json(3)), 3.0);
  EXPECT_EQ(_num(json("x"), 2000.0), 2000.0);
  json doc = {{"a", "5"}};
  EXPECT_EQ(_num(&doc["a"], 0.0), 5.0);
  nlohmann::ordered_json od = {{"a", 1.5}};
  EXPECT_EQ(_num(od["a"]), 1.5);
}

TEST(Round2, HalfToEvenOnThePrintedValue) {
  struct Case {
    double v, want;
  } cases[] = {
      {0.125, 0.12},  {0.375, 0.38},   {2.675, 2.68},  {-2.675, -2.68}, {1.005, 1.0},  {1.015, 1.02},
      {0.1 + 0.2, 0.3}, {123.456, 123.46}, {9.995, 10.0}, {-0.004, -0.0}, {100.0, 100.0}, {1e20, 1e20},
      {2.5e-7, 0.0},  {-95.0, -95.0},  {0.005, 0.0},  {0.015, 0.02},
  };
  for (const auto& c : cases) EXPECT_EQ(round2(c.v), c.want) << c.v;
  EXPECT_EQ(round_to(1700000000.05, 1), 1700000000.0);
  EXPECT_EQ(round_to(1700000000.15, 1), 1700000000.2);
  EXPECT_EQ(round_to(2.5, 0), 2.0);
  EXPECT_EQ(round_to(3.5, 0), 4.0);
}

TEST(Num, WholeOfTruncates) {
  EXPECT_EQ(whole_of(2.9), 2);
  EXPECT_EQ(whole_of(-2.9), -2);
  EXPECT_EQ(whole_of(std::numeric_limits<double>::infinity()), std::nullopt);
  // 1e19 is beyond the signed 64-bit maximum of about 9.22e18, where a plain cast would be
  // undefined.
  EXPECT_EQ(whole_of(1e19), std::nullopt);
}
