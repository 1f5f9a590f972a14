/*
 * Pins how loosely typed JSON is read: which values count as true, which turn into numbers, and
 * what a lookup answers for an absent or null key. The field readers take an object, a key and
 * sometimes a fallback. The parsers take outside text and report damage in their result, as a
 * discarded value or a cleared whole flag.
 */
#include "core/jsonx.h"

#include <gtest/gtest.h>

using nlohmann::json;
namespace jx = brisquel::core::jsonx;

// Text counts by being non-empty, so "0" is true while the number 0 is false. Containers count by
// having elements, so [0] is true and [] is false.
TEST(Jsonx, TruthinessTable) {
  struct Case {
    json v;
    bool want;
  } cases[] = {
      {nullptr, false}, {false, false}, {true, true},  {0, false},       {-1, true},
      {0.0, false},     {0.5, true},    {"", false},   {"0", true},      {json::array(), false},
      {json::array({0}), true},         {json::object(), false},          {json{{"a", 0}}, true},
      {json(0u), false},
  };
  for (const auto& c : cases) EXPECT_EQ(jx::truthy(c.v), c.want) << c.v.dump();
}

// as_whole cuts toward zero: -2.7 gives -2 and "12.5" gives 12. "1e999" is refused because it
// overflows a double. 1e30 fits a double but has no whole value, since int64 ends near 9.2e18.
TEST(Jsonx, LooseNumbersTable) {
  struct Case {
    json v;
    std::optional<double> num;
    std::optional<std::int64_t> whole;
  } cases[] = {
      {5, 5.0, 5},
      {-2.7, -2.7, -2},
      {"12.5", 12.5, 12},
      {" 3 ", 3.0, 3},
      {"1e3", 1000.0, 1000},
      {true, 1.0, 1},
      {"abc", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"nan", std::nullopt, std::nullopt},
      {"inf", std::nullopt, std::nullopt},
      {"1e999", std::nullopt, std::nullopt},
      {nullptr, std::nullopt, std::nullopt},
      {json::array({1}), std::nullopt, std::nullopt},
      {1e30, 1e30, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v.dump());
    EXPECT_EQ(jx::as_num(c.v), c.num);
    EXPECT_EQ(jx::as_whole(c.v), c.whole);
  }
}

TEST(Jsonx, MissingVersusNullAndDefaults) {
  json o = {{"n", nullptr}, {"x", "7"}, {"f", 2.0}, {"s", "hi"}, {"b", 0}};
  EXPECT_TRUE(jx::has(o, "n"));
  EXPECT_FALSE(jx::has(o, "missing"));
  // An absent key gives a null pointer, a key holding null gives a pointer to a JSON null, so a
  // caller can tell them apart. num below answers both with its fallback.
  EXPECT_EQ(jx::get(o, "missing"), nullptr);
  ASSERT_NE(jx::get(o, "n"), nullptr);
  EXPECT_TRUE(jx::get(o, "n")->is_null());
  EXPECT_FALSE(jx::has(json::array(), "n"));

  EXPECT_EQ(jx::num(o, "x", 1.0), 7.0);
  EXPECT_EQ(jx::num(o, "n", 1.0), 1.0);
  EXPECT_EQ(jx::num(o, "missing", 1.5), 1.5);
  EXPECT_EQ(jx::whole(o, "f", 9), 2);
  EXPECT_EQ(jx::text(o, "s"), "hi");
  EXPECT_EQ(jx::text(o, "f"), "2.0");
  EXPECT_EQ(jx::text(o, "n", "dflt"), "dflt");
  EXPECT_FALSE(jx::flag(o, "b"));
  EXPECT_TRUE(jx::flag(o, "missing", true));

  // Integer and float values stay apart.
  nlohmann::ordered_json oj = nlohmann::ordered_json::parse(R"({"i": 2, "d": 2.0})");
  EXPECT_TRUE(oj["i"].is_number_integer());
  EXPECT_TRUE(oj["d"].is_number_float());
  EXPECT_EQ(oj.dump(), R"({"i":2,"d":2.0})");
}

// Objects and arrays share one depth count: an object around MAX_DEPTH - 1 arrays is just within
// the limit, around MAX_DEPTH arrays one level past it.
TEST(Jsonx, OutsideTextNestedPastTheLimitIsNotJson) {
  auto nest = [](int levels, const std::string& inner = "") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
  };
  struct Case {
    std::string text;
    bool is_json;
  } cases[] = {
      {nest(jx::MAX_DEPTH), true},
      {nest(jx::MAX_DEPTH + 1), false},
      {nest(200000), false},
      {R"({"a":)" + nest(jx::MAX_DEPTH - 1) + "}", true},
      {R"({"a":)" + nest(jx::MAX_DEPTH) + "}", false},
      // Brackets inside strings, escaped quotes included, are text.
      {R"(["\"[[[[[)" + std::string(200, '[') + R"("])", true},
      {R"({"a":1)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // The label is cut because the deepest case is 400000 characters long.
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(!jx::parse(c.text).is_discarded(), c.is_json);
    EXPECT_EQ(!jx::parse<nlohmann::ordered_json>(c.text).is_discarded(), c.is_json);
  }
}

// Reading stops at the first damage: with oops as the second element only {"i":1} is kept, and the
// good {"i":3} behind it is not picked up. Text after the closing bracket clears whole but keeps
// the items.
TEST(Jsonx, ArrayHeadKeepsTheWholeValuesBeforeTheDamage) {
  struct Case {
    const char* text;
    json items;  // what the head yields
    bool whole;
  } cases[] = {
      {R"([{"i":1},{"i":2}])", json::array({{{"i", 1}}, {{"i", 2}}}), true},
      {" [ ] \n", json::array(), true},
      {R"([{"i":1},{"i":2,"s":"a,]})", json::array({{{"i", 1}}}), false},  // cut inside a string
      {R"([{"i":1},{"i":2},{"i")", json::array({{{"i", 1}}, {{"i", 2}}}), false},
      {R"([{"i":1},{"i":2}]garbage)", json::array({{{"i", 1}}, {{"i", 2}}}), false},
      {R"([{"i":1}, oops, {"i":3}])", json::array({{{"i", 1}}}), false},
      {R"([1, "x,]", [2, {"a": "]"}]])", json::array({1, "x,]", json::array({2, {{"a", "]"}}})}), true},
      {R"({"i":1})", json::array(), false},
      {"", json::array(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto head = jx::parse_array_head(c.text);
    EXPECT_EQ(json(head.items), c.items);
    EXPECT_EQ(head.whole, c.whole);
  }
}

// Stricter than truthy: the text "true" and the number 1 do not pass, and a container that is not
// an object gives false.
TEST(Jsonx, StrictTrueIsTheBooleanOnly) {
  json o = json::parse(R"({"t": true, "f": false, "s": "true", "one": 1, "n": null})");
  EXPECT_TRUE(jx::is_true(o, "t"));
  for (const char* k : {"f", "s", "one", "n", "missing"}) EXPECT_FALSE(jx::is_true(o, k)) << k;
  EXPECT_FALSE(jx::is_true(json::array({true}), "t"));
}
