// The road2, cycle, flip, chop, grid, streak and phoenix kinds: tables of
// (rule, road, state) -> verdict, their table tests, and the engine seam.
#include <gtest/gtest.h>

#include "engine/rules.h"
#include "engine/rule_seam.h"
#include "verdicts.h"

namespace brisquel::rules {
namespace {

using namespace verdicts;

Verdict leave(std::string_view why) { return Verdict::leave(std::string(why)); }

// One row of a table. A null state and an empty object are different inputs: null passes no state
// map, while an empty object passes a map with nothing in it. To demand that nothing is written, a
// row gives an empty object for both state and state_after, because a null state_after is not
// compared.
struct StateCase {
  const char* what;
  json rule;
  std::string road;
  Verdict want;
  json state = nullptr;             // null: no state map
  json state_after = nullptr;       // checked when not null
};

// Judges every row at turn 0 and goes on after a failure, so one run shows all the rows that
// differ. The state is compared as a whole, so an extra key fails a row too.
void run_states(const std::vector<StateCase>& cases) {
  for (const auto& k : cases) {
    // A copy, because rule_pick writes into the state and the rows are const.
    json st = k.state;
    Verdict got = rule_pick(k.rule, k.road, 0, st.is_null() ? nullptr : &st);
    EXPECT_EQ(got, k.want) << k.what << ": got " << show(got) << ", want " << show(k.want);
    if (!k.state_after.is_null()) {
      EXPECT_EQ(st, k.state_after) << k.what;
    }
  }
}

// [["PB", 4]] (a braced list of one pair would read as a map).
json pb4() { return json::array({json::array({"PB", 4})}); }

// Takes the rule by value and adds the kind, so a row lists only the settings it is about and a
// shared rule is not changed.
json with(json rule, const char* kind) {
  rule["kind"] = kind;
  return rule;
}

// ---- road2 ----

TEST(RulesRoad2, Keys) {
  // The key holds the two runs before the current one in road order, then the length and side of
  // the current run: PPP, B, PP gives 3,1 then 2 then P.
  EXPECT_EQ(road2_key("PPPBPP"), "3,1|2|P");
  EXPECT_EQ(road2_key("PPPPPBBBBBBP"), "4,4|1|P") << "runs are capped at 4";
  EXPECT_EQ(road2_key("PTPTPBTPP"), "3,1|2|P") << "ties are no results";
  // Two runs are not enough, as the key needs two finished runs and a current one.
  EXPECT_EQ(road2_key("PPB"), std::nullopt);
  EXPECT_EQ(road2_key(""), std::nullopt);
  EXPECT_EQ(road_cols("PPTBP"), (std::vector<std::pair<char, std::int64_t>>{{'P', 2}, {'B', 1}, {'P', 1}}));
}

TEST(RulesRoad2, Judge) {
  // PBPB ends in three runs of one, the last on B, so its key is "1,1|1|B" and the answer is P.
  // PBBP gives "1,2|1|P", whose value is neither side.
  json r = {{"kind", "road2"}, {"table", {{"3,1|2|P", "B"}, {"1,1|1|B", "P"}, {"1,2|1|P", "x"}}}};
  json need2 = r;
  // Two columns are 12 cells and ties fill cells here, although they are left out of the key: five
  // ties and PPPBPP make 11, one more tie makes 12.
  need2["rooms"] = {{"min_cols", 2}};
  run_states({
      {"two runs only wait", r, "PPPBB", wait()},
      {"key in the table: Banker", r, "PPPBPP", bet('B')},
      {"key in the table: Player", r, "PBPB", bet('P')},
      {"value other than P or B waits", r, "PBBP", wait()},
      {"key not in the table", r, "PPBPPP", wait()},
      {"table that is no map", {{"kind", "road2"}, {"table", {"3,1|2|P"}}}, "PPPBPP", wait()},
      {"min_cols 2 waits with 11 cells", need2, "TTTTTPPPBPP", wait()},
      {"min_cols 2 with 12 cells", need2, "TTTTTTPPPBPP", bet('B')},
  });
}

// ---- cycle ----

TEST(RulesCycle, DefaultsAcrossTheShoe) {
  json r = {{"kind", "cycle"}};
  // With an all-Player road "same" bets Player and "diff" Banker.
  const char want[] = {'-', 'B', 'B', 'P', 'B', 'B', '-', 'B', 'P', 'B', 'B', 'B', '-'};
  for (std::size_t i = 0; i < sizeof want; ++i) {
    Verdict v = rule_pick(r, std::string(i, 'P'));
    EXPECT_EQ(v, want[i] == '-' ? wait() : bet(want[i])) << "cells dealt " << i << ": " << show(v);
  }
}

TEST(RulesCycle, Table) {
  // The bet is measured against the cell above, so PPT leaves on its tie and PB with "diff" bets
  // Player. The rest row is checked before that, which is why PPPPPT waits. Rows count from 1:
  // with rest_row 3, two cells dealt wait and three cells dealt bet.
  json cyc = {{"kind", "cycle"}};
  run_states({
      {"no valid element always waits", {{"kind", "cycle"}, {"seq", {"up"}}}, "PPP", wait()},
      {"seq that is no list waits", {{"kind", "cycle"}, {"seq", "same"}}, "PPP", wait()},
      {"rest row waits even above a tie", cyc, "PPPPPT", wait()},
      {"tie above leaves", cyc, "PPT", leave(REASON_REF_TIE_CODE)},
      {"diff against Banker", cyc, "PB", bet('P')},
      {"rest_row 3", {{"kind", "cycle"}, {"rest_row", 3}, {"seq", {"same"}}}, "PP", wait()},
      {"rest_row 3, other rows follow", {{"kind", "cycle"}, {"rest_row", 3}, {"seq", {"same"}}}, "PPB", bet('B')},
      {"rest_row 0 is the default", {{"kind", "cycle"}, {"rest_row", 0}}, "PPPPPP", wait()},
      {"rest_row off the column never rests", {{"kind", "cycle"}, {"rest_row", 9}, {"seq", {"same"}}}, "PPPPPP",
       bet('P')},
      {"negative rest_row", {{"kind", "cycle"}, {"rest_row", -40}, {"seq", {"diff", "same"}}}, "PPPPPPP", bet('P')},
      {"unreadable rest_row waits", {{"kind", "cycle"}, {"rest_row", "x"}}, "PB", wait()},
  });
}

// ---- flip ----

TEST(RulesFlip, Judge) {
  // The side comes from the start setting or the flip record and not from the road. In the record
  // only "P" or "B" is accepted, so "Banker" spelled out falls back to the start.
  json r = {{"kind", "flip"}};
  json pl = {{"kind", "flip"}, {"start", "player"}};
  json need = {{"kind", "flip"}, {"rooms", {{"min_cols", 1}}}};
  run_states({
      {"start banker by default", r, "", bet('B')},
      {"start player", pl, "PB", bet('P')},
      {"side in force", r, "P", bet('P'), {{"flip", {{"side", "P"}, {"losses", 2}}}}},
      {"unknown side takes the start", pl, "P", bet('P'), {{"flip", {{"side", "Banker"}}}}},
      {"flip record that is no map", r, "P", bet('B'), {{"flip", 7}}},
      {"waits while short", need, "PBPBP", wait()},
      {"goes once a column is full", need, "PBPBPB", bet('B')},
  });
}

TEST(RulesFlip, Settle) {
  json r = {{"kind", "flip"}, {"flip_after", 3}};
  json f;  // null: becomes a record
  // A win on a null record creates it with the starting side and no losses.
  flip_settle(r, f, true);
  EXPECT_EQ(f, json({{"side", "B"}, {"losses", 0}}));
  flip_settle(r, f, false);
  flip_settle(r, f, false);
  EXPECT_EQ(f["side"], "B");
  flip_settle(r, f, false);
  EXPECT_EQ(f, json({{"side", "P"}, {"losses", 0}})) << "the third loss in a row flips";
  flip_settle(r, f, false);
  flip_settle(r, f, false);
  // Without this reset the five hands would count four losses and flip at the third. With it the
  // count is 2 and the side stays P.
  flip_settle(r, f, true);  // a win resets the count
  flip_settle(r, f, false);
  flip_settle(r, f, false);
  EXPECT_EQ(f, json({{"side", "P"}, {"losses", 2}}));

  // Zero, text and a missing rule all give the default 3, while a negative number is raised to 1.
  EXPECT_EQ(flip_after({{"flip_after", 0}}), 3);
  EXPECT_EQ(flip_after({{"flip_after", "x"}}), 3);
  EXPECT_EQ(flip_after(json()), 3);
  EXPECT_EQ(flip_after({{"flip_after", -4}}), 1);
  EXPECT_EQ(flip_after({{"flip_after", 1}}), 1);
  EXPECT_EQ(flip_start_side({{"start", "Player"}}), 'P');
  EXPECT_EQ(flip_start_side({{"start", 1}}), 'B');

  json odd = {{"side", "x"}, {"losses", "many"}};
  flip_settle({{"flip_after", 1}, {"start", "player"}}, odd, false);
  // The bad side becomes P from the start setting and the single loss flips it at once, so the B
  // here is the flipped side and not the default start.
  EXPECT_EQ(odd, json({{"side", "B"}, {"losses", 0}})) << "bad side takes the start, bad losses count as 0";
  // A list is thrown away and a new record begun. One loss is below the default of 3, so the side
  // stays B.
  json arr = json::array({1, 2});
  flip_settle(json(), arr, false);
  EXPECT_EQ(arr, json({{"side", "B"}, {"losses", 1}}));
}

// ---- chop ----

TEST(RulesChop, Judge) {
  json r = {{"kind", "chop"}};
  // It ends in B, so adding B, BB or BBB makes a final run of 2, 3 or 4.
  const std::string head = "PBPBPBPBPBPB";  // 12 results, no repeat
  // By default runs of 1 and 2 are bet against, 3 is watched and 4 leaves. The head allows four
  // repeats: PPPPP has four and passes, PPPPPP has five and leaves. Too few results also leave,
  // but a setting that cannot be read only waits.
  run_states({
      {"11 counted results: short", r, "PBPBPBPBPBP", leave(REASON_ROOM_UNFIT)},
      {"ties are not counted", r, "PBPBPBPBPBPT", leave(REASON_ROOM_UNFIT)},
      {"run of 1: bet against", r, head, bet('P')},
      {"run of 2: bet against", r, head + "B", bet('P')},
      {"run of 3: watch", r, head + "BB", wait()},
      {"run of 4: leave", r, head + "BBB", leave(REASON_ROOM_UNFIT)},
      {"5 repeats in the head", r, "PPPPPPBPBPBP", leave(REASON_ROOM_UNFIT)},
      {"4 repeats in the head", r, "PPPPPBPBPBPB", bet('P')},
      {"any_run 5: a run of 5 long ago", with({{"any_run", 5}}, "chop"), "PPPPPBPBPBPB" "PBPB", leave(REASON_ROOM_UNFIT)},
      {"any_run 6 lets it pass", with({{"any_run", 6}}, "chop"), "PPPPPBPBPBPB" "PBPB", bet('P')},
      {"bet_upto 1 waits on a run of 2", with({{"bet_upto", 1}}, "chop"), head + "B", wait()},
      {"watch 0 is the default 3", with({{"watch", 0}}, "chop"), head + "BB", wait()},
      {"head below 2 counts as 2", with({{"head", 1}}, "chop"), "PB", bet('P')},
      {"unreadable head waits", with({{"head", "x"}}, "chop"), head, wait()},
      {"unreadable quit waits", with({{"quit", json::array({1})}}, "chop"), head, wait()},
  });
}

// ---- grid ----

TEST(RulesGrid, DefaultsFromColumnTwo) {
  json r = {{"kind", "grid"}};
  // Cell 9 is P; cells 12.. are B P P B P B, then P.
  const std::string road = "PBPBPB" "PBPPBP" "BPPBPB" "P";
  // One state is kept through the whole loop, so the start column stored at cell 12 is still in
  // use at cell 18.
  json state = json::object();
  // The reference is the first cell of the block before, and blocks are three cells long. Cells 12
  // to 14 look at cell 9, a P, and are bet same, same, opposite: P, P, B. Cells 15 to 17 look at
  // cell 12, a B, and are bet opposite, same, same: P, B, B. Cell 18 looks at cell 15, a B, and
  // the second mask starts with opposite: P.
  const char want[] = {'P', 'P', 'B', 'P', 'B', 'B', 'P'};
  for (std::size_t n = 12; n <= 18; ++n) {
    Verdict v = rule_pick(r, road.substr(0, n), 0, &state);
    EXPECT_EQ(v, bet(want[n - 12])) << "cells " << n << ": " << show(v);
    // Cell 18 is already in column 3, but the start column stays 2. Masks are counted from it, so
    // moving it would choose another mask.
    EXPECT_EQ(state["grid_col0"], 2);
  }
}

TEST(RulesGrid, Table) {
  json r = {{"kind", "grid"}};
  // With wait_col an entry in the middle of a column waits and stores nothing, so the start column
  // is fixed only at a column's top.
  json wc = {{"kind", "grid"}, {"wait_col", true}};
  // Cell 9 is the reference for cells 12 to 14, so all three wait, not just the first. Cell 15
  // looks at cell 12 and bets again.
  const std::string c01 = "PBPBPB" "PBPTBP";  // cell 9 is a tie
  // The two rows with road PBPBPB PBPBPB PPPBPB differ only in the start column. Entering at
  // column 3 uses the first mask, which starts with same, and bets Banker like cell 15. A stored
  // start of 2 makes column 3 the second mask, which starts with opposite, and bets Player.
  run_states({
      {"fewer than 6 cells", r, "PBPBP", wait(), json::object(), json::object()},
      {"wait_col entering at row 3", wc, "PBPBPB" "PBPBPB" "PPP", wait(), json::object(), json::object()},
      {"wait_col at a column's top uses the first mask", wc, "PBPBPB" "PBPBPB" "PPPBPB", bet('B'), json::object(),
       {{"grid_col0", 3}}},
      {"entering mid-column without wait_col", r, "PBPBPB" "PBPBPB" "PP", bet('P'), json::object(),
       {{"grid_col0", 2}}},
      {"tie in the reference skips the block (row 1)", r, c01, wait()},
      {"tie in the reference skips the block (row 3)", r, c01 + "PP", wait()},
      {"the next block bets", r, c01 + "PPP", bet('B')},
      {"fixed start column picks the mask", r, "PBPBPB" "PBPBPB" "PPPBPB", bet('P'), {{"grid_col0", 2}}},
      {"a single mask text", with({{"masks", "OOOOOO"}}, "grid"), "PBPBPB" "P", bet('P'), json::object()},
      {"an empty mask copies", with({{"masks", {""}}}, "grid"), "PBPBPB" "P", bet('B'), json::object()},
      {"mask that is no text", with({{"masks", {3}}}, "grid"), "PBPBPB" "P", wait(), json::object()},
      {"masks that are no list", with({{"masks", 5}}, "grid"), "PBPBPB" "P", wait(), json::object()},
      {"block 0 counts as 3", with({{"block", 0}}, "grid"), "PBPBPB" "PBBBP", bet('P'), json::object()},
      {"unreadable block counts as 3", with({{"block", "x"}}, "grid"), "PBPBPB" "PBBBP", bet('P'),
       json::object()},
      {"block 2", with({{"block", 2}, {"masks", {"SSSSSS"}}}, "grid"), "PBPBPB" "PBBBP", bet('B'),
       json::object()},
      {"a huge block reaches before the road", with({{"block", 1e12}}, "grid"), "PBPBPB" "PB", wait(),
       json::object()},
      {"without a state map a fresh one is used", r, "PBPBPB" "P", bet('B')},
      {"min_cols waits", with({{"rooms", {{"min_cols", 3}}}}, "grid"), "PBPBPB" "PBPBPB" "PP", wait()},
  });
}

// ---- streak ----

TEST(RulesStreak, Runs) {
  // The answer is how many results at the end of the road fit the repeated shape, and the side
  // that would continue it. PBPB fits PB four times over its length and P comes next.
  EXPECT_EQ(streak_run("PBPB", "PB"), (StreakRun{4, 'P'}));
  EXPECT_EQ(streak_run("PPB", "PB"), (StreakRun{2, 'P'}));
  // Repeating BBP never gives PPB, so only the last two results fit, and the second B of the shape
  // follows.
  EXPECT_EQ(streak_run("BBPPB", "BBP"), (StreakRun{2, 'B'}));
  // The single P could be the first or the second letter of PPB. Both count 1, and the first one
  // wins, so P comes next rather than B.
  EXPECT_EQ(streak_run("P", "PPB"), (StreakRun{1, 'P'})) << "the lower alignment on equal counts";
  EXPECT_EQ(streak_run("", "PB"), (StreakRun{}));
  EXPECT_EQ(streak_run("PB", ""), (StreakRun{}));
  EXPECT_EQ(streak_run("PPP", "B"), (StreakRun{}));
}

TEST(RulesStreak, Judge) {
  // The bet goes against the run: after PBPB the shape would continue with P, so Banker is bet. A
  // run may be entered from 4 up to 4 plus the slack, here 5. The two cells of skip_head include
  // ties: in TPPBPB the T and the first P are dropped.
  json r = {{"kind", "streak"}, {"pats", pb4()}, {"skip_head", 2}, {"slack", 1}};
  json exact = r;
  exact["slack"] = 0;
  // With the six cells added in the row the road has 55, exactly the default late_from, where no
  // new shape is taken up. The locked shape is played at 59 cells with a run of 8, beyond the
  // slack, because those limits apply to the start only.
  const std::string late(49, 'T');
  run_states({
      {"the worked example locks the shape", r, "TPPBPB", bet('B'), json::object(), {{"streak", "PB"}}},
      {"without a state nothing is stored", r, "TPPBPB", bet('B')},
      {"run 5 within slack 1", r, "TPPBPBP", bet('P')},
      {"run 6 beyond the slack", r, "TPBPBPB" "P", leave(REASON_ROOM_UNFIT)},
      {"slack 0: only the entry length", exact, "TTPBPBP", leave(REASON_ROOM_UNFIT)},
      {"slack 0: exact run", exact, "TTPBPB", bet('B')},
      {"skip_head 0 counts the head", with({{"pats", pb4()}, {"skip_head", 0}, {"slack", 0}}, "streak"), "PBPBPB",
       leave(REASON_ROOM_UNFIT)},
      {"ties inside the road do not count", r, "TTPBTPTB", bet('B')},
      {"lower-case shapes", with({{"pats", json::array({json::array({"pb", 4})})}}, "streak"), "TTPBPB", bet('B')},
      {"first usable shape wins", with({{"pats", {{"PX", 2}, {"", 1}, {"PB", 0}, {"PB"}, "PB", {1, 2}, {"BP", 3}, {"PB", 4}}}}, "streak"),
       "TTPBPB", bet('B'), json::object(), {{"streak", "BP"}}},
      {"no usable shape", with({{"pats", json::array({json::array({"PX", 2}), json::array({"PB", -1})})}}, "streak"), "TTPBPB", leave(REASON_ROOM_UNFIT)},
      {"road at late_from starts nothing", r, late + "TPPBPB", leave(REASON_ROOM_UNFIT)},
      {"a locked shape keeps being played late", r, late + "TPPBPBPBPB", bet('B'), {{"streak", "PB"}}},
      {"a locked shape that broke", r, "TPPBPBB", leave(REASON_ROOM_UNFIT), {{"streak", "PP"}}},
      {"late_from 0 is the default 55", with({{"pats", pb4()}, {"late_from", 0}}, "streak"), "TTPBPB",
       bet('B')},
      {"unreadable slack waits", with({{"pats", pb4()}, {"slack", "x"}}, "streak"), "TTPBPB", wait()},
      {"unreadable skip_head waits", with({{"pats", pb4()}, {"skip_head", json::object({{"a", 1}})}}, "streak"),
       "TTPBPB", wait()},
  });
}

// ---- phoenix ----

TEST(RulesPhoenix, Judge) {
  // A line is a form, its argument and a side. "s" fires when the results end in the text, "l"
  // when the last run is exactly that long, "c" when exactly that many single runs end the road.
  // After skip_head, BBPBP leaves PBP, three singles, so the third line bets the other side,
  // Banker.
  json lines = {{"s", "PPB", "P"}, {"l", 3, "o"}, {"c", 3, "c"}};
  json r = {{"kind", "phoenix"}, {"rules", lines}, {"skip_head", 2}};
  json all = {{"kind", "phoenix"}, {"skip_head", 0}, {"rules", {{"s", "P", "B"}, {"l", 1, "f"}, {"c", 1, "c"}}}};
  json pref = all;
  pref["prefer_open"] = true;
  json open = {{"phx_open", {{"1", 3}, {"2", 2}}}};
  run_states({
      {"sequence line", r, "BBPPB", bet('P'), json::object(), {{"phx_rid", 0}}},
      {"chop line", r, "BBPBP", bet('B'), json::object(), {{"phx_rid", 2}}},
      {"run line, opposite", r, "BBBPPP", bet('B'), json::object(), {{"phx_rid", 1}}},
      {"run line, follow", with({{"rules", {{"l", 2, "f"}}}}, "phoenix"), "TTBB", bet('B')},
      {"chop line, same side", with({{"rules", {{"c", 2, "x"}}}}, "phoenix"), "TTPPBP", bet('P')},
      {"chop line needs exactly n singles", with({{"rules", {{"c", 2, "c"}}}}, "phoenix"), "TTPBP", wait()},
      {"no hit clears phx_rid", r, "BBPPPP", wait(), {{"phx_rid", 0}}, json::object()},
      {"nothing after skip_head", r, "BB", wait(), {{"phx_rid", 1}}, json::object()},
      {"ties only after skip_head", r, "BBTT", wait()},
      {"first firing line without prefer_open", all, "BBP", bet('B'), open, {{"phx_open", open["phx_open"]}, {"phx_rid", 0}}},
      {"prefer_open: highest open step", pref, "BBP", bet('P'), open, {{"phx_open", open["phx_open"]}, {"phx_rid", 1}}},
      {"prefer_open: no firing line is open", pref, "BBP", bet('B'), {{"phx_open", {{"5", 4}}}}},
      {"prefer_open: steps of 1 are not open", pref, "BBP", bet('B'), {{"phx_open", {{"1", 1}}}}},
      {"prefer_open: equal steps, the earliest", pref, "BBP", bet('P'), {{"phx_open", {{"2", 2}, {"1", 2}}}}},
      {"malformed lines never fire",
       with({{"rules", {{"s"}, {"l", "x", "f"}, "s", {"q", 1, "f"}, {"s", 5, "P"}, {"s", "", "P"}, {"s", "PBX", "P"}}}},
            "phoenix"),
       "TTPBX", wait()},
      {"rules that are no list", with({{"rules", "s"}}, "phoenix"), "TTPB", wait()},
      {"unreadable skip_head waits", with({{"rules", {{"l", 1, "f"}}}, {"skip_head", "x"}}, "phoenix"), "TTPB",
       wait()},
  });
}

// ---- table suitability of the kinds ----

TEST(RulesRoomOk, Kinds) {
  json streak = {{"kind", "streak"}, {"pats", pb4()}};
  json chop = {{"kind", "chop"}};
  const std::string head = "PBPBPBPBPBPB";
  const std::string late(49, 'T');
  // The states are locals declared before the rows, which hold plain pointers to them, so they
  // must outlive the loop.
  json locked = {{"streak", "PB"}};
  json locked_pp = {{"streak", "PP"}};
  json empty = json::object();
  struct K {
    const char* what;
    json rule;
    std::string road;
    bool ok;
    // Null stands for a look from the lobby, where road2 asks for a full column of six cells. An
    // empty map is a different case and passes with two cells.
    const json* state = nullptr;
  } cases[] = {
      {"phoenix", {{"kind", "phoenix"}}, "", true},
      {"cycle", {{"kind", "cycle"}}, "TTT", true},
      {"road2 in the lobby, 5 cells", {{"kind", "road2"}}, "PBPBP", false},
      {"road2 in the lobby, 6 cells", {{"kind", "road2"}}, "PBPBPT", true},
      {"road2 in a table, empty state", {{"kind", "road2"}}, "PB", true, &empty},
      {"chop run 3", chop, head + "BB", true},
      {"chop run 4", chop, head + "BBB", false},
      {"chop short", chop, "PB", false},
      {"chop quit 0 is the default 4", with({{"quit", 0}}, "chop"), head + "BBB", false},
      {"chop not eligible", chop, "PPPPPPBPBPBP", false},
      {"streak in its range", streak, "TTPBPB", true},
      {"streak without a shape", {{"kind", "streak"}}, "PPPP", false},
      {"streak at late_from in the lobby", streak, late + "TPPBPB", false},
      {"streak at late_from with a locked shape", streak, late + "TPPBPB", true, &locked},
      {"streak locked shape broke", streak, late + "TPPBPBB", false, &locked_pp},
      {"flip has no conditions", {{"kind", "flip"}}, "", true},
      {"grid min_cols", with({{"rooms", {{"min_cols", 1}}}}, "grid"), "PBPBP", false},
      {"unknown kind is the default kind", {{"kind", "weird"}}, "PB", true},
  };
  for (const auto& k : cases) {
    // The rows share the state maps, so each one is copied first and compared afterwards to show
    // that the check writes nothing.
    json before = k.state ? *k.state : json();
    EXPECT_EQ(rule_room_ok(k.rule, k.road, k.state), k.ok) << k.what;
    if (k.state) {
      EXPECT_EQ(*k.state, before) << k.what;
    }
  }
}

// ---- the engine's seam ----

TEST(RulesSeam, WiresTheInterpreter) {
  engine::RuleSeam s = engine_rule_seam();
  json streak = {{"kind", "streak"}, {"pats", pb4()}};
  json state = json::object();
  // The seam takes the road as a list of cell texts and answers in the engine's own verdict type,
  // with the side as a full name. The state is passed through, so the locked shape must appear in
  // the caller's map.
  EXPECT_EQ(s.rule_pick(streak, {"T", "x", "T", "P", "B", "P", "B"}, 0, &state), engine::Verdict::bet("Banker"));
  EXPECT_EQ(state["streak"], "PB");
  EXPECT_EQ(s.rule_pick(streak, {"P"}, 0, nullptr), engine::Verdict::leave(std::string(REASON_ROOM_UNFIT)));
  EXPECT_EQ(s.rule_pick({{"kind", "road2"}}, {}, 0, nullptr), engine::Verdict::wait());
  EXPECT_TRUE(s.rule_room_ok(streak, {"T", "T", "P", "B", "P", "B"}, nullptr));
  // Starting from Banker, one loss with flip_after 1 changes the side to P in the caller's record.
  json f = json::object();
  s.flip_settle({{"flip_after", 1}}, f, false);
  EXPECT_EQ(f["side"], "P");
  // Large settings are cut rather than refused: a length of 80 becomes 50 and a run limit of 1e15
  // becomes a million. With null settings random_seq still returns the seven results asked for.
  EXPECT_EQ(s.random_seq_len({{"kind", "random"}, {"seq_len", 80}}), 50);
  EXPECT_EQ(s.random_max_run({{"max_run", 1e15}}), 1'000'000);
  EXPECT_EQ(s.random_seq(7, 1, json()).size(), 7u);
}

}  // namespace
}  // namespace brisquel::rules
