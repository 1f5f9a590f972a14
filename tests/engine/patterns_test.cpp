/*
 * Checks how the configured patterns turn into a bet: which pattern is used under the current bet
 * mode, which side it gives for a road, and which short reason code describes it. Shapes can
 * depend on state in _pick, such as the current phase or a flipped side, which the tests set
 * directly. A vesk pattern with a rule goes to the interpreter behind RuleSeam when one is set,
 * and otherwise to the built-in picks.
 */
#include <gtest/gtest.h>

#include "engine_fixture.h"

using namespace brisquel::engine;
using namespace brisquel::engine::testing;

namespace {
const json FOLLOW = {{"kind", "shape"}, {"seq", "PBB"}, {"mode", "follow"}, {"name", ""}};
const json WAITING = {{"kind", "shape"}, {"seq", "PP"}, {"mode", "wait"}, {"name", ""}};
const json PJ = {{"kind", "pj"}, {"name", "ping"}, {"pj", {"o", "s"}}, {"advance", "each"}};
const json AI = {{"kind", "ai"}, {"name", "AI"}};
const json VESK = {{"kind", "vesk"}, {"pick", 2}, {"name", "two"}};
}  // namespace

class Patterns : public EngineTest {};

// "always" takes the first pattern in list order that is not a waiting shape. "mixed" passes over
// shapes altogether, so even FOLLOW gives way to PJ. "hunt" has no in-room method at all.
TEST_F(Patterns, InRoomMethodByMode) {
  struct Case {
    const char* mode;
    json pats;
    json want;
  } cases[] = {
      {"always", json::array({FOLLOW, PJ}), FOLLOW},
      {"mixed", json::array({FOLLOW, PJ}), PJ},
      {"hunt", json::array({PJ}), nullptr},
      {nullptr, json::array({PJ}), nullptr},  // absent mode is hunt
      {"always", json::array({WAITING, AI}), AI},
      {"mixed", json::array({WAITING, VESK, PJ}), VESK},
  };
  for (const auto& c : cases) {
    auto e = make({{"patterns", c.pats}, {"bet_mode", c.mode ? json(c.mode) : json(nullptr)}});
    auto got = e->_inroom_pattern();
    EXPECT_EQ(got ? *got : json(nullptr), c.want) << (c.mode ? c.mode : "absent");
  }
}

TEST_F(Patterns, HuntShapesOnlyInHuntMode) {
  auto e = make({{"patterns", json::array({WAITING, FOLLOW, PJ})}, {"bet_mode", "hunt"}});
  EXPECT_EQ(e->_hunt_patterns(), std::vector<json>{WAITING});
  e->cfg_set("bet_mode", "mixed");
  // Outside hunt mode the hunt list is empty, but _shape_patterns still returns the waiting shape;
  // FOLLOW is in neither list.
  EXPECT_TRUE(e->_hunt_patterns().empty());
  EXPECT_EQ(e->_shape_patterns(), std::vector<json>{WAITING});
}

TEST_F(Patterns, PhasedShapesFollowTheCurrentPhase) {
  json p0 = {{"kind", "shape"}, {"seq", "PP"}, {"phase_key", "p7"}, {"phase_idx", 0}, {"phase_total", 2}};
  json p1 = {{"kind", "shape"}, {"seq", "BB"}, {"phase_key", "p7"}, {"phase_idx", 1}, {"phase_total", 2}};
  auto e = make({{"patterns", json::array({p0, p1})}});
  EXPECT_EQ(e->_shape_patterns(), std::vector<json>{p0});
  // The first number is the current phase index. Without an entry the phase is 0, which is why p0
  // was returned above.
  e->_pick.phase["p7"] = {1, 0};
  EXPECT_EQ(e->_shape_patterns(), std::vector<json>{p1});
}

// The codes carry one-based positions. Road PBTP has four hands, the tie included: 4 mod 3 = 1, so
// the second of three seats gives #seat|2|3. For PJ at turn 3, 3 mod 2 = 1 picks "s", the same
// side as the last B, hence Banker. With PBT the tie is passed over, and "o" bets against that B.
// A shape without "bet" goes on Banker.
TEST_F(Patterns, ReasonCodeAndSidePerKind) {
  auto e = make({{"bet_mode", "always"}});
  struct Case {
    json pat;
    std::string road;
    std::optional<int> turn;
    std::string code;
    std::optional<std::string> side;
  } cases[] = {
      {{{"kind", "seat"}, {"seat", {"Player", "Banker", "Banker"}}}, "PBTP", {}, "#seat|2|3", "Banker"},
      {{{"kind", "seat"}, {"seat", json::array()}}, "PB", {}, "#seatx", std::nullopt},
      {PJ, "PB", 3, "#pj|s|B|2|2", "Banker"},
      {PJ, "PBT", {}, "#pj|o|B|1|2", "Player"},
      {PJ, "", {}, "#pj|o|-|1|2", std::nullopt},
      {{{"kind", "pj"}, {"pj", json::array()}}, "PB", {}, "#pjx", std::nullopt},
      {{{"kind", "shape"}, {"seq", "PPB"}}, "PP", {}, "PPB", "Banker"},
      {{{"kind", "shape"}, {"name", "mine"}}, "P", {}, "mine", "Banker"},
      {{{"kind", "shape"}}, "P", {}, "#shape", "Banker"},
      {VESK, "P", {}, "#vesk2", "Banker"},
      {json("not a map"), "P", {}, "#base", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(e->_rule_code(c.pat, road(c.road), c.turn), c.code) << c.pat.dump();
    // Indexing a JSON string by key throws, hence the object test. Vesk rows are left out, so
    // their side column is not compared.
    if (c.pat.is_object() && c.pat["kind"] != "vesk") {
      EXPECT_EQ(e->_side_for(c.pat, road(c.road), c.turn), c.side) << c.pat.dump();
    }
  }
  EXPECT_EQ(e->_rule_code(AI, road("P")), "#ai");
  auto ai = e->_side_for(AI, road("P"));
  ASSERT_TRUE(ai);
  EXPECT_TRUE(*ai == "Player" || *ai == "Banker");
  EXPECT_EQ(e->_rule_code(json{{"kind", "vesk"}}, road("")), "#vesk1");
  e->cfg_set("vesk_debug", true);
  EXPECT_EQ(e->_rule_code(VESK, road("")), "2번 픽");
}

TEST_F(Patterns, FlippedShapeSideWins) {
  json shape = {{"kind", "shape"}, {"seq", "PPB"}, {"bet", "Banker"}, {"flip_after", 3}};
  auto e = make();
  e->_pick.sflip["PPB"] = {"Player", 0};
  EXPECT_EQ(e->_side_for(shape, road("PPB")), "Player");
  // _side_for also notes which shape made the bet; _sflip_note reads this when the hand is
  // settled.
  ASSERT_TRUE(e->_pick.sflip_pat);
  EXPECT_EQ(*e->_pick.sflip_pat, shape);
}

TEST_F(Patterns, ListAdvance) {
  json lose = PJ;
  lose["advance"] = "lose";
  auto e = make({{"bet_mode", "always"}, {"patterns", {lose}}});
  EXPECT_EQ(e->_pj_advance(), "lose");
  e->cfg_set("patterns", json::array({PJ}));
  EXPECT_EQ(e->_pj_advance(), "each");
  e->cfg_set("patterns", json::array({AI}));
  // The pattern in use has no "advance" of its own, so "each" is the fallback.
  EXPECT_EQ(e->_pj_advance(), "each");
}

TEST_F(Patterns, VeskDecisionFallsBackToBuiltInPicks) {
  auto e = make({{"bet_mode", "always"}});
  json two = VESK;
  two["rule"] = {{"kind", "road2"}};  // a rule, but no interpreter wired yet
  auto v = e->_vesk_decide(two, road("PB"));
  EXPECT_EQ(v, Verdict::bet("Player"));
  EXPECT_EQ(e->_record_pick, 2);
  EXPECT_FALSE(e->_record_pat);

  RuleSeam seam;
  json seen_state;
  // The interpreter writes into the state it is given, and the engine keeps that as
  // _pick.vesk_state. Answering Banker only at turn 0 also shows which turn was passed in.
  seam.rule_pick = [&](const json& rule, const Bead&, int turn, json* state) {
    (*state)["touched"] = rule["kind"];
    return turn == 0 ? Verdict::bet("Banker") : Verdict::wait();
  };
  e->set_rule_seam(seam);
  EXPECT_EQ(e->_vesk_decide(two, road("PB")), Verdict::bet("Banker"));
  EXPECT_EQ(e->_pick.vesk_state["touched"], "road2");
  json three = {{"kind", "vesk"}, {"pick", 3}};  // no rule: built-in pick 3
  EXPECT_EQ(e->_vesk_decide(three, road("PPP")), Verdict::wait());
}
