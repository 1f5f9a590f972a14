/*
 * Feeds roads, strings of P, B and T that fill columns of six cells from the top, to the rule
 * interpreter and checks whether it bets, waits or leaves. The length of the road fixes the cell
 * of the next hand, and that cell decides which slot and reference cells apply. Table tests go
 * through a shared runner that passes no state. The locked-column tests hand in a json state in
 * which rule_pick stores ref_col, so their successive calls build on one another. Other tests call
 * the slot, reference, room and registry functions directly; the registry is process-wide and is
 * emptied again afterwards.
 */
#include "engine/rules.h"

#include <gtest/gtest.h>

#include "verdicts.h"

namespace brisquel::rules {
namespace {

using namespace verdicts;

// The turn comes last and has a default, so only the cycle rows need to give one.
struct Case {
  const char* what;
  json rule;
  std::string road;
  Verdict want;
  std::int64_t turn = 0;
};

// Uses EXPECT, so one failing row does not hide the rows after it. No state is passed, which means
// a rule that locks a column cannot be tested through here.
void run(const std::vector<Case>& cases) {
  for (const auto& k : cases) {
    Verdict got = rule_pick(k.rule, k.road, k.turn);
    EXPECT_EQ(got, k.want) << k.what << ": got " << show(got) << ", want " << show(k.want);
  }
}

// One full column whose rows 1 and 2 differ. Whatever is appended starts column 1.
const std::string COL0 = "PBPBPB";

TEST(RulesDefault, ReferenceCells) {
  // A col of -1 is the column before that of the next hand. After COL0 + "B" the next hand is
  // column 1, row 2, so rows 1 and 2 of column 0 give P and B. With two values the bet is made
  // relative to the last dealt cell; with one value it is relative to that value.
  json prev = {{"ref", {{"rows", {1, 2}}, {"col", -1}}}};
  json prev_opp = {{"ref", {{"rows", {1, 2}}, {"col", -1}}}, {"when", {{"same", "follow"}, {"diff", "opposite"}}}};
  json one = {{"ref", {{"rows", {3}}, {"col", -1}}}, {"when", {{"same", "opposite"}}}};
  json strict = {{"ref", {{"rows", {1, 2}}, {"col", -1}}}, {"rooms", {{"no_tie_in_ref", true}}}};
  // In PTTBPB P the next hand is row 2. Row 2 of the previous column is a tie, so the search moves
  // down past row 3 to the B in row 4; it ends at the column's last row.
  json skip = {{"ref", {{"same_row", true}, {"skip_tie", "down"}, {"col", -1}}}};
  json same_row = {{"ref", {{"same_row", true}, {"col", -1}}}};
  // Relative rows count back from the next hand across column borders: after the full COL0, the
  // cell above row 1 is row 6 of column 0, a B.
  json rel = {{"ref", {{"rel_rows", {-1}}}}, {"when", {{"same", "opposite"}}}};
  run({
      {"empty road: reference column -1", prev, "", wait()},
      {"road of junk only", prev, "xyz", wait()},
      {"rows 1,2 differ, follow the last cell", prev, COL0 + "B", bet('B')},
      {"rows 1,2 differ, opposite of the last cell", prev_opp, COL0 + "B", bet('P')},
      {"rows 1,2 equal, follow", prev_opp, "PPBBPB" "B", bet('B')},
      {"junk letters are dropped", prev_opp, "PxPBB-PB" "B", bet('B')},
      {"one value: opposite of it", one, COL0 + "B", bet('B')},
      {"second cell not dealt", {{"ref", {{"rows", {1, 2}}}}}, "P", wait()},
      {"tie in a reference cell waits", prev, "PTPBPB" "B", wait()},
      {"tie in a reference cell leaves with no_tie_in_ref", strict, "PTPBPB" "B", Verdict::leave("참고할 자리에 타이")},
      {"last dealt cell a tie waits with two values", {{"ref", {{"rows", {1, 2}}, {"col", -1}}}, {"when", {{"any", "player"}}}},
       COL0 + "T", wait()},
      {"any: player whatever was seen", {{"ref", {{"rows", {1, 2}}, {"col", -1}}}, {"when", {{"any", "player"}}}},
       COL0 + "B", bet('P')},
      {"same_row skip_tie down", skip, "PTTBPB" "P", bet('B')},
      {"same_row without skip_tie waits on a tie", same_row, "PTTBPB" "P", wait()},
      {"same_row skip_tie to the column's end", skip, "PTTTTT" "P", wait()},
      {"rel_rows: the cell above", rel, "PB", bet('P')},
      {"rel_rows into the previous column", rel, COL0, bet('P')},
      {"rel_rows before the road", rel, "", wait()},
  });
}

TEST(RulesDefault, LastResults) {
  // Ties are skipped when collecting results, but two values are still judged against the last
  // dealt cell. PBT therefore waits, while a single value, as in BPT with last 1, bets even after
  // a tie.
  json last2 = {{"ref", {{"last", 2}}}, {"when", {{"same", "follow"}, {"diff", "opposite"}}}};
  json last1 = {{"ref", {{"last", 1}}}};
  run({
      {"last 2 with one result", last2, "PT", wait()},
      {"last 2 skips ties", last2, "PTB", bet('P')},
      {"last 2 equal", last2, "BTB", bet('B')},
      {"last 2 with a tie last waits", last2, "PBT", wait()},
      {"last 1", last1, "BPT", bet('P')},
      {"unreadable last counts as 1", {{"ref", {{"last", "x"}}}}, "PB", bet('B')},
      {"no result", last1, "TT", wait()},
  });
}

TEST(RulesDefault, MatchCycleAndSlots) {
  // The match key is the two values with the older one first. PB selects opposite, which is
  // applied to the later B and gives P.
  json match = {{"ref", {{"last", 2}}}, {"when", {{"match", {{"PB", "opposite"}, {"BB", "banker"}, {"BP", "follow"}}}}}};
  // The turn picks an entry modulo the list size, and a negative turn wraps: -1 lands on the
  // second entry, opposite.
  json cycle = {{"ref", {{"last", 1}}}, {"cycle", {"follow", "opposite"}}};
  // Slots name the row of the next hand, not of the last cell: PPPB has four cells, so row 5 is
  // next. An empty list lets every row pass, whereas a list with nothing readable lets none pass.
  json slots = {{"slots", {2, 5}}, {"ref", {{"last", 1}}}};
  run({
      {"match PB opposite of the seen value", match, "PB", bet('P')},
      {"match key missing waits", match, "PP", wait()},
      {"match banker", match, "BB", bet('B')},
      {"match follow the second value", match, "BP", bet('P')},
      {"cycle turn 0", cycle, "B", bet('B'), 0},
      {"cycle turn 1", cycle, "B", bet('P'), 1},
      {"cycle turn 2", cycle, "B", bet('B'), 2},
      {"cycle with a negative turn", cycle, "B", bet('P'), -1},
      {"slot row", slots, "P", bet('P')},
      {"not a slot row", slots, "PP", wait()},
      {"slot 5", slots, "PPPB", bet('B')},
      {"row 6 is no slot", slots, "PPPPB", wait()},
      {"slots all", {{"slots", "all"}, {"ref", {{"last", 1}}}}, "PP", bet('P')},
      {"slots empty", {{"slots", json::array()}, {"ref", {{"last", 1}}}}, "PP", bet('P')},
      {"unreadable slots let no row pass", {{"slots", {"x"}}, {"ref", {{"last", 1}}}}, "P", wait()},
  });
}

TEST(RulesDefault, MinimumColumns) {
  // Only full columns count: 11 cells are one column and five rows, and the twelfth completes the
  // second.
  std::string road11(11, 'P');
  json leave = {{"rooms", {{"min_cols", 2}, {"if_short", "leave"}}}, {"ref", {{"last", 1}}}};
  json waits = {{"rooms", {{"min_cols", 2}}}, {"ref", {{"last", 1}}}};
  Verdict v = rule_pick(leave, road11);
  EXPECT_TRUE(v.is_leave());
  EXPECT_EQ(v.reason, "2줄이 아직 안 찼습니다");
  EXPECT_EQ(v.values, json({{"cols", 2}}));
  EXPECT_TRUE(rule_pick(waits, road11).is_wait());
  EXPECT_EQ(rule_pick(leave, road11 + "B"), bet('B'));
}

// PBT waits although rows 1 and 2 are dealt, because the last cell is a tie and there is nothing
// to follow.
TEST(RulesDefault, NoRuleIsTheDefaultKind) {
  // Rows 1 and 2 of the current column, follow.
  EXPECT_EQ(rule_pick(json(), "PBT"), wait());
  EXPECT_EQ(rule_pick(json(), "PBB"), bet('B'));
  EXPECT_EQ(rule_pick(json::array(), "PBB"), bet('B'));
  EXPECT_EQ(rule_pick({{"kind", "shape"}}, "PBB"), bet('B'));
  // A kind the interpreter does not know is the default kind.
  EXPECT_EQ(rule_pick({{"kind", "weird"}}, "PBB"), bet('B'));
}

// Each pair belongs to the slot at the same position: a bet in row 2 compares rows 1 and 2 of the
// locked column, a bet in row 5 compares rows 4 and 5. A new object is returned each time, so
// tests may change their own copy.
json pick1() {
  return {{"slots", {2, 5}},
          {"ref", {{"lock_col", true}, {"pairs", {{1, 2}, {4, 5}}}}},
          {"when", {{"same", "follow"}, {"diff", "opposite"}}},
          {"rooms", {{"min_cols", 2}, {"no_tie_in_ref", true}}}};
}

TEST(RulesLocked, WorkedExample) {
  const std::string col1 = "BBPPBP";  // rows 1,2 equal; rows 4,5 differ
  std::string road = COL0 + col1 + "PP";  // 14 cells: column 2, row 2
  json state = json::object();
  // The next hand is row 3, which is no slot, yet the call already fixes the reference column.
  // Later calls depend on this stored value.
  EXPECT_EQ(rule_pick(pick1(), road, 0, &state), wait());
  EXPECT_EQ(state["ref_col"], 1);
  road += "BBPB";  // column 2 full
  EXPECT_EQ(rule_pick(pick1(), road + "B", 0, &state), bet('B')) << "slot 2 follows the cell above";
  EXPECT_EQ(rule_pick(pick1(), road + "P", 0, &state), bet('P'));
  EXPECT_EQ(rule_pick(pick1(), road + "PP", 0, &state), wait()) << "row 3 is no slot";
  // With 22 cells the next hand is row 5. Rows 4 and 5 of column 1 are P and B, so the bet goes
  // against the B just dealt. Column 2 is full by now but is not used.
  EXPECT_EQ(rule_pick(pick1(), road + "PPPB", 0, &state), bet('P')) << "slot 5 bets against the cell above";
  EXPECT_EQ(state["ref_col"], 1) << "the column stays for the whole stay";
  // Without a state map nothing is remembered and the rule never bets.
  EXPECT_EQ(rule_pick(pick1(), road + "B"), wait());
}

TEST(RulesLocked, ColumnChoice) {
  json state = json::object();
  std::string road12 = COL0 + "BBPPBP";
  rule_pick(pick1(), road12, 0, &state);
  EXPECT_EQ(state["ref_col"], 1);

  state = json::object();
  // With 17 cells row 6 is next, so the next slot is row 2 of column 3. The column before it,
  // column 2, is fixed although its last cell is still to come.
  std::string road17 = road12 + "PBPPB";
  EXPECT_EQ(rule_pick(pick1(), road17, 0, &state), wait());
  EXPECT_EQ(state["ref_col"], 2);
  EXPECT_EQ(rule_pick(pick1(), road17 + "P", 0, &state), wait()) << "18 cells: the next hand is row 1, no slot";
  EXPECT_EQ(rule_pick(pick1(), road17 + "PB", 0, &state), bet('P')) << "column 2 rows 1,2 differ";

  // Too few columns: nothing is fixed yet.
  state = json::object();
  EXPECT_EQ(rule_pick(pick1(), COL0 + "PB", 0, &state), wait());
  EXPECT_FALSE(state.contains("ref_col"));
}

TEST(RulesLocked, TiesInTheReferenceColumn) {
  json state = json::object();
  // Tie in row 4 of column 1: leave at the first judgement after it is full.
  std::string road = COL0 + "BBPTBP";
  // The next hand is row 4, which is no slot: under no_tie_in_ref the leave does not wait for a
  // betting row.
  EXPECT_TRUE(rule_pick(pick1(), road + "PPP", 0, &state).is_leave());
  // A tie in row 3 is no pair row.
  state = json::object();
  EXPECT_FALSE(rule_pick(pick1(), COL0 + "BBTPBP" + "PPP", 0, &state).is_leave());
  // Without no_tie_in_ref: a tie in the compared pair still leaves.
  json r = pick1();
  // Without the setting, a tie matters only at the slot that compares it. Row 5 needs the tied row
  // 4 and leaves, while row 2 compares B with B and follows the last P.
  r["rooms"].erase("no_tie_in_ref");
  state = json::object();
  EXPECT_EQ(rule_pick(r, COL0 + "BBPTBP" + "PPPP", 0, &state), Verdict::leave("참고할 자리에 타이"));
  EXPECT_EQ(rule_pick(r, COL0 + "BBPTBP" + "P", 0, &state), bet('P'));
}

TEST(RulesLocked, PairRowsOutsideTheColumnReadTheNeighbouringCells) {
  // Slot 2 of column 3 compares row 6 of column 1 with row 1 of column 2
  // (its "row 7"); rows beyond the road make the rule wait.
  const std::string road = COL0 + "BBPPBP" + "PPBBPB" + "B";  // 19 cells: next is column 3, row 2
  struct Case {
    json pairs;
    Verdict want;
  } cases[] = {
      {json({{6, 7}, {4, 5}}), bet('B')},  // P and P: same, follow the cell above (B)
      {json({{5, 7}, {4, 5}}), bet('P')},  // B and P: differ, bet against it
      {json({{6, 40}, {4, 5}}), wait()},   // beyond the road
      {json({{-20, 1}, {4, 5}}), wait()},  // before the road
  };
  for (const auto& c : cases) {
    json r = pick1();
    r["ref"]["pairs"] = c.pairs;
    // Column 1 is preset because an empty state would lock column 2 for this road. Row 1 of column
    // 1 is cell index 6, so row 7 is index 12, and row -20 falls before index 0.
    json state = {{"ref_col", 1}};
    EXPECT_EQ(rule_pick(r, road, 0, &state), c.want) << c.pairs.dump();
  }
}

TEST(RulesLocked, MalformedPairsWait) {
  for (json pairs : {json({{1}}), json({{"a", 2}}), json(5), json::array()}) {
    json r = pick1();
    r["ref"]["pairs"] = pairs;
    json state = json::object();
    // With 19 cells the next hand is row 2, a slot, and enough columns are full, so the wait comes
    // from the pairs and not from an earlier condition.
    std::string road = COL0 + "BBPPBP" + "PPBBPB" + "B";
    Verdict v = rule_pick(r, road, 0, &state);
    EXPECT_TRUE(v.is_wait()) << pairs.dump() << " " << show(v);
  }
}

// Cell holds zero-based column and row, while slots are numbered from 1. After 16 cells the next
// hand is itself slot 5, hence {2, 4}; after 17 it is row 6, so the search moves on to row 2 of
// column 3.
TEST(RulesNextSlot, Table) {
  json slots = {{"slots", {2, 5}}};
  EXPECT_EQ(next_slot(std::string(16, 'P'), slots), (Cell{2, 4}));
  EXPECT_EQ(next_slot(std::string(17, 'P'), slots), (Cell{3, 1}));
  EXPECT_EQ(next_slot(std::string(12, 'P'), slots), (Cell{2, 1}));
  EXPECT_EQ(next_slot(std::string(13, 'P'), json::object()), (Cell{2, 1}));
  EXPECT_EQ(next_slot(std::string(13, 'P'), {{"slots", "bad"}}), (Cell{2, 1}));
}

TEST(RulesRefValue, AtAnotherCell) {
  json r = {{"ref", {{"rows", {1, 2}}, {"col", -1}}}, {"rooms", {{"no_tie_in_ref", true}}}};
  std::string road = "PTPBPB" "PP";
  // The rule is judged as if the bet were at the given cell: column 1 looks back to column 0,
  // where row 2 is a tie. Without a cell, the next hand on the road is used.
  RefValue v = rule_ref_value(road, r, Cell{1, 3});
  EXPECT_EQ(v.kind, RefValue::Kind::leave);
  EXPECT_EQ(rule_ref_value(road, r, Cell{5, 0}).kind, RefValue::Kind::none) << "column 4 is not dealt";
  EXPECT_EQ(rule_ref_value("PB", {{"ref", {{"rows", {1, 2}}}}}), (RefValue{RefValue::Kind::values, 'P', 'B', ""}));
}

TEST(RulesJudge, RegistryRuleUnderTheGuard) {
  json rule = {{"ref", {{"last", 1}}}, {"when", {{"same", "opposite"}}}};
  cfgmap::set_pick_rules(json::array({{{"no", 1}, {"rule", rule}}}));
  cfgmap::PickRulePtr r = cfgmap::pick_rule(1);
  EXPECT_EQ(judge(r, "PB"), bet('P'));
  rule.erase("when");
  // The pointer obtained earlier must see the new content. The last result is B: opposite gives P,
  // and once the when part is gone the default, follow, gives B.
  cfgmap::refresh_pick_rules({{"1", rule}});
  EXPECT_EQ(judge(r, "PB"), bet('B')) << "the held rule changed in place";
  EXPECT_EQ(judge(nullptr, "PBB"), bet('B'));
  // The registry outlives this test, so the rule is removed for the tests that follow.
  cfgmap::set_pick_rules(json::array());
}

TEST(RulesRoad, Cells) {
  // In a list, an element counts only if it is exactly one of the three letters, so "PB" is
  // dropped as a whole. A plain string is filtered letter by letter, and lower case does not
  // count.
  EXPECT_EQ(bead_cells(json({"P", "x", "T", 3, "B", "PB"})), "PTB");
  EXPECT_EQ(bead_cells(json("P-B")), "PB");
  EXPECT_EQ(road_cells("pPbB T"), "PBT");
}

}  // namespace
}  // namespace brisquel::rules

namespace brisquel::rules {
namespace {

TEST(RulesRoomOk, Conditions) {
  const std::string col1 = "BBPPBP";
  json p1 = pick1();
  // The pick 1 rows look at the column that would be locked. With 14 cells that is column 1, where
  // a tie in row 4 rejects the room; with 17 cells it is column 2, and its tie in row 4 is not
  // held against it while the column is incomplete. The max_hands limit is inclusive.
  struct Case {
    const char* what;
    json rule;
    std::string road;
    bool ok;
  } cases[] = {
      {"random with a list of rooms", {{"kind", "random"}, {"rooms", {"A", "B"}}}, "", true},
      {"min_cols 2 with 11 cells", {{"rooms", {{"min_cols", 2}}}}, std::string(11, 'P'), false},
      {"min_cols 2 with 12 cells", {{"rooms", {{"min_cols", 2}}}}, std::string(12, 'P'), true},
      {"max_hands 55 with 56 cells", {{"rooms", {{"max_hands", 55}}}}, std::string(56, 'P'), false},
      {"max_hands 55 with 55 cells", {{"rooms", {{"max_hands", 55}}}}, std::string(55, 'P'), true},
      {"pick 1: tie in row 4 of the would-be column", p1, COL0 + "BBPTBP" + "PP", false},
      {"pick 1: tie in row 3 is no pair row", p1, COL0 + "BBTPBP" + "PP", true},
      {"pick 1: reference column still filling", p1, COL0 + col1 + "PPPTB", true},
      {"next slot compares against a tie",
       {{"slots", {3}}, {"ref", {{"rows", {1, 2}}, {"col", -1}}}, {"rooms", {{"no_tie_in_ref", true}}}},
       "PTPBPB" "P", false},
      {"next slot clean",
       {{"slots", {3}}, {"ref", {{"rows", {1, 2}}, {"col", -1}}}, {"rooms", {{"no_tie_in_ref", true}}}},
       "PBPBPB" "P", true},
      {"streak without shapes", {{"kind", "streak"}}, "PPPP", false},
  };
  for (const auto& k : cases) EXPECT_EQ(rule_room_ok(k.rule, k.road), k.ok) << k.what;
}

TEST(RulesRoomOk, UsesTheFixedColumnAndLeavesTheStateAlone) {
  // Fixed on column 1 (clean); column 2 has a tie in a pair row.
  json state = {{"ref_col", 1}};
  // With 19 cells an empty state would point to column 2 and its tie in row 4, so the pass shows
  // that the stored column is used.
  const std::string road = COL0 + "BBPPBP" + "PPPTBP" + "P";
  EXPECT_TRUE(rule_room_ok(pick1(), road, &state));
  EXPECT_EQ(state, json({{"ref_col", 1}}));
  // Unlike rule_pick, the room check must not write ref_col, even when it looks at a column that
  // is not locked yet.
  json fresh = json::object();
  EXPECT_FALSE(rule_room_ok(pick1(), COL0 + "BBPTBP" + "PP", &fresh));
  EXPECT_EQ(fresh, json::object());
}

}  // namespace
}  // namespace brisquel::rules
