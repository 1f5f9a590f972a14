#include <gtest/gtest.h>

#include "engine/deciders.h"
#include "engine_fixture.h"

using namespace brisquel::engine;
using namespace brisquel::engine::testing;

namespace {

// n cells of alternating P and B columns without ties.
Bead columns(std::size_t n) {
  Bead b;
  for (std::size_t i = 0; i < n; ++i) b.push_back((i / 6) % 2 ? "B" : "P");
  return b;
}

}  // namespace

TEST(MatchPattern, EndsWithShapeTiesSkipped) {
  EXPECT_TRUE(match_pattern(road("PBT"), json{{"kind", "shape"}, {"seq", "PB"}}));
  EXPECT_FALSE(match_pattern(road("B"), json{{"kind", "shape"}, {"seq", "PB"}}));
  EXPECT_FALSE(match_pattern(road("PB"), json{{"kind", "shape"}, {"seq", ""}}));
  EXPECT_TRUE(match_pattern(road(""), json{{"kind", "pj"}}));
  EXPECT_TRUE(match_pattern(road("BPxB"), json("pb")));  // plain text, lower case, stray cell ignored
  EXPECT_FALSE(match_pattern(road("PPB"), json("PBB")));
}

TEST(PjSide, TokenByTurnOrResultCount) {
  json toks = {"o", "s"};
  EXPECT_EQ(pj_side(road("PPB"), toks), "Banker");  // i = 3 -> "s"
  EXPECT_EQ(pj_side(road("PPB"), toks, 0), "Player");
  EXPECT_EQ(pj_side(road("T"), toks), std::nullopt);
  EXPECT_EQ(pj_side(road("P"), json::array()), std::nullopt);
}

TEST(NextSide, UserPatterns) {
  EXPECT_EQ(next_side(road("PBTPBPB"), json{{"kind", "shape"}, {"seq", "PPB"}, {"mode", "follow"}}), "Player");
  EXPECT_EQ(next_side(road(""), json{{"kind", "shape"}, {"seq", "PB"}}), "Banker");
  EXPECT_EQ(next_side(road("PPT"), json{{"kind", "shape"}, {"seq", "PP"}}), "Banker");
  EXPECT_EQ(next_side(road("BB"), json{{"kind", "shape"}, {"seq", "BB"}, {"bet", "Banker"}}), "Banker");
  EXPECT_EQ(next_side(road("PB"), json{{"kind", "pj"}, {"pj", json::array({"s"})}}), "Banker");
  EXPECT_EQ(next_side(road("PB"), json{{"kind", "shape"}, {"seq", ""}, {"mode", "follow"}}), std::nullopt);
}

TEST(Vesk1, TwoColumnsThenSlotsTwoAndFive) {
  json st = json::object();
  EXPECT_EQ(vesk1_pick(columns(11), &st).action_name(), "leave");
  st = json::object();
  EXPECT_EQ(vesk1_pick(columns(12), &st), Verdict::wait());  // row 1 next
  // Column 2 is all B: rows 1 and 2 equal -> follow the cell above (row 1 of column 3).
  Bead b = columns(12);
  b.push_back("P");
  EXPECT_EQ(vesk1_pick(b, &st), Verdict::bet("Player"));
  // The reference column stays fixed for the room.
  EXPECT_EQ(st["ref_col"], 1);
  // Without a room state it never bets.
  EXPECT_EQ(vesk1_pick(b, nullptr), Verdict::wait());
}

TEST(Vesk1, DifferentReferenceCellsOppose) {
  Bead b = columns(12);
  b[6] = "P";  // column 2 rows 1, 2 = P, B
  b.push_back("B");
  json st = json::object();
  EXPECT_EQ(vesk1_pick(b, &st), Verdict::bet("Player"));
}

TEST(Vesk1, TieInReferenceRowsLeaves) {
  Bead b = columns(13);  // next: row 2 of column 3
  b[9] = "T";            // row 4 of the reference column
  json st = json::object();
  EXPECT_EQ(vesk1_pick(b, &st).action_name(), "leave");
  EXPECT_FALSE(vesk1_room_ok(b));
  Bead ok = columns(13);
  EXPECT_TRUE(vesk1_room_ok(ok));
  EXPECT_FALSE(vesk1_room_ok(columns(56)));
  EXPECT_FALSE(vesk1_room_ok(columns(11)));
}

TEST(Vesk1, TieAboveTheSlotWaits) {
  Bead b = columns(12);
  b.push_back("T");
  json st = json::object();
  EXPECT_EQ(vesk1_pick(b, &st), Verdict::wait());
}

TEST(Vesk1, DebugReasonNamesTheReferenceColumn) {
  Bead b = columns(13);
  json st = json::object();
  vesk1_pick(b, &st);
  EXPECT_EQ(vesk1_why(b, true, &st), "1번 픽 · 기준 2줄 · 자리2 줄 · 자리5 줄");
  EXPECT_EQ(vesk1_why(b, false, &st), "1번 픽");
  EXPECT_EQ(vesk_why(7, b, true), "픽");
}

TEST(Vesk2, AlternatesOppositeAndSame) {
  EXPECT_EQ(vesk2_pick(road("TT"), 0), Verdict::wait());
  EXPECT_EQ(vesk2_pick(road("PBT"), 0), Verdict::bet("Player"));
  EXPECT_EQ(vesk2_pick(road("PBT"), 1), Verdict::bet("Banker"));
}

TEST(Vesk3, OppositeOfThePreviousColumn) {
  EXPECT_EQ(vesk3_pick(road("PPB")), Verdict::wait());  // first column
  // Next cell: row 3 of column 2; column 1 rows 3, 4 ties, row 5 "B".
  EXPECT_EQ(vesk3_pick(road("PPTTBP" "PB")), Verdict::bet("Player"));
  // Next cell in row 6 and that cell of the previous column a tie.
  EXPECT_EQ(vesk3_pick(road("PPPPPT" "BBBBB")), Verdict::wait());
}

TEST(AiCoin, EvenMillisecondIsPlayer) {
  EXPECT_EQ(ai_pick(1700000000.0025), "Player");
  EXPECT_EQ(ai_pick(1700000000.0035), "Banker");
}
