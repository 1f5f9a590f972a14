// The Pragmatic blackjack reader's pure rules: card codes, phases of both
// table kinds, the normalisation to the common fields, the betting clock,
// the ONE offer and insurance, the DRY transforms, the address tests and
// the chip plan; and the switches, which refuse before any tab is touched.

#include "blackjack/pp_bj_room.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "core/config.h"
#include "core/fileio.h"
#include "support/temp_dir.h"

namespace brisquel::testing {
namespace {

using json = nlohmann::json;
namespace R = pp_bj_room;

// A seven-seat snapshot with a store, after the betting window.
json seat_snap(json seats, json dealer = json::array(), json extra = json::object()) {
  // The base has no seat of the player's and a status that names no phase of the round, so the
  // phase has to come from the cards. `extra` is laid over it with update, which replaces a whole
  // top-level key: passing "free" sets the full list and does not add to it.
  json s = {{"ok", true},
            {"store", true},
            {"status", "WaitForNextGame"},
            {"gid", "g1"},
            {"seats", std::move(seats)},
            {"dealer", std::move(dealer)},
            {"my_seats", json::array()},
            {"free", json::array()}};
  s.update(extra);
  return s;
}
// A hand nobody has acted on: no result, no active mark and no offer. Tests add "res", "act",
// "off" or "prev" through `extra`, and a second hand on a seat must override "h" to get its own
// id.
json hand(json cards, json extra = json::object()) {
  json h = {{"h", "H0"}, {"c", std::move(cards)}, {"sc", "0"}, {"prev", json::array()}};
  h.update(extra);
  return h;
}
json seat(const char* id, json hands, bool mine = false) {
  return {{"id", id}, {"mine", mine}, {"h", std::move(hands)}};
}
// A ONE snapshot with the shared hand `cards`.
json one_snap(json cards, json dealer, json extra = json::object()) {
  // The panel is closed and the status is Dealing, so this base offers no decision until a test
  // opens the panel. The round id "r7" matters in the DRY tests, where the shadow must carry the
  // same one.
  json s = {{"ok", true},
            {"store", true},
            {"one", true},
            {"status", "Dealing"},
            {"gid", "r7"},
            {"dealer", std::move(dealer)},
            {"ohands", json::array({{{"h", "H0"}, {"c", std::move(cards)}, {"sc", 0}}})},
            {"panel", false},
            {"dsel", false},
            {"can", {{"dbl", true}, {"spl", false}}}};
  s.update(extra);
  return s;
}

// A DRY bet in round `rid` with nothing decided or frozen yet.
R::ShadowOne in_round(const char* rid) {
  R::ShadowOne s;
  s.rid = rid;
  return s;
}

// SHADOW, SHADOW_ONE, DRY and ARMED belong to the module, so they outlive a test. Declared first
// in a test, this guard clears the shadows before it and, even when an ASSERT returns early,
// clears them again and turns both switches off.
struct ResetShadows {
  ResetShadows() { clear(); }
  ~ResetShadows() {
    clear();
    R::DRY = false;
    R::ARMED = false;
  }
  static void clear() {
    R::SHADOW.set({});
    R::SHADOW_ONE.set({});
  }
};

TEST(BjPpRead, CardCodes) {
  struct {
    json entry;
    bool one;
    std::optional<std::string> code;
  } cases[] = {
      {"0H8", false, "TH"},
      {"1D8", false, "AD"},
      {"9S", false, "9S"},
      {"K", false, std::nullopt},
      {{{"scanCode", "0C1"}}, false, "TC"},
      {{{"value", "10"}, {"suite", "Hearts"}}, true, "TH"},
      {{{"value", "A"}, {"suite", "spades"}}, true, "AS"},
      {{{"value", "Q"}, {"suite", "Diamonds"}}, true, "QD"},
      {{{"value", ""}, {"suite", "Hearts"}}, true, std::nullopt},
      {{{"value", "7"}}, true, std::nullopt},
  };
  // A scan code holds the rank first and the suit second: 0 stands for ten and 1 for the ace, so
  // "0H8" is TH and "1D8" is AD, and a third character does not alter the result. ONE cards carry
  // a value and a spelled-out suit in either case. With either part missing or blank there is no
  // card at all, not half a code.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.dump());
    EXPECT_EQ(c.one ? R::one_card(c.entry) : R::scan_card(c.entry), c.code);
  }
  // the normalisation decodes what the page hands over, and drops what it
  // cannot read
  json st = R::normalise(seat_snap(json::array({seat("2", json::array({hand({"0H8", "1S", "K"})}))}), {"0D2"}));
  EXPECT_EQ(st["dealer"], json({"TD"}));
  // The unreadable "K" leaves no gap: three entries become two cards. Rules that count cards
  // therefore see only the readable ones.
  EXPECT_EQ(st["seats"][0]["h"][0]["c"], json({"TH", "AS"}));
  json one =
      R::normalise(one_snap(json::array({{{"value", "10"}, {"suite", "Hearts"}}, {{"value", "A"}, {"suite", "Clubs"}}}),
                            json::array({{{"value", "5"}, {"suite", "Spades"}}})));
  EXPECT_EQ(one["h1"], json({"TH", "AC"}));
  EXPECT_EQ(one["dealer"], json({"5S"}));
}

TEST(BjPpRead, PhasesOfBothKinds) {
  const json off = {{"id", "o1"}, {"dbl", true}, {"spl", false}};
  // The cases fix which sign wins. Being signed out or expired beats an open betting status, an
  // expiry is found even when another popup is the one named first, and the inactivity popup gives
  // Dead even without a store, where otherwise the answer is Unknown. Paused also beats the
  // betting status.
  struct {
    const char* what;
    json st;
    const char* phase;
  } cases[] = {
      {"not ok", {{"ok", false}}, "Unknown"},
      {"signed out", {{"ok", true}, {"store", true}, {"notlogged", true}, {"status", "PlaceYourBets"}}, "Dead"},
      {"stacked expiry",
       {{"ok", true},
        {"store", true},
        {"popup", "Info"},
        {"popups", {"Info", "SessionExpired"}},
        {"status", "PlaceYourBets"}},
       "Dead"},
      {"inactivity title", {{"ok", true}, {"store", false}, {"inactive_popup", true}}, "Dead"},
      {"no store", {{"ok", true}, {"store", false}}, "Unknown"},
      {"paused", {{"ok", true}, {"store", true}, {"paused", true}, {"status", "PlaceYourBets"}}, "Paused"},
      {"last bets", {{"ok", true}, {"store", true}, {"status", "LastBets"}}, "BetsOpen"},
      {"closed", {{"ok", true}, {"store", true}, {"status", "BetsClosed"}}, "BetsClosed"},
      {"empty table", seat_snap(json::array({seat("1", json::array())})), "BetweenGames"},
      {"results before dealer cards",
       seat_snap(json::array({seat("1", json::array({hand({"TH", "9S"}, {{"res", "Win"}})}))}), {"5D"}), "Result"},
      {"dealer draws", seat_snap(json::array({seat("1", json::array({hand({"TH", "9S"})}))}), {"5D", "TC"}),
       "DealerDealing"},
      {"first decision",
       seat_snap(json::array({seat("1", json::array({hand({"TH", "4S"}, {{"act", true}})}))}), {"5D"}),
       "InitialDecision"},
      {"after a hit",
       seat_snap(json::array({seat("1", json::array({hand({"TH", "2S", "3C"}, {{"act", true}})}))}), {"5D"}),
       "PlayerDealing"},
      {"after a decision",
       seat_snap(json::array({seat("1", json::array({hand({"TH", "2S"}, {{"act", true}, {"prev", {"hit"}}})}))}),
                 {"5D"}),
       "PlayerDealing"},
      {"offer, none active",
       seat_snap(json::array({seat("1", json::array({hand({"TH", "2S"}, {{"off", off}})}))}), {"5D"}),
       "InitialDecision"},
      {"dealing", seat_snap(json::array({seat("1", json::array({hand({"TH"})}))}), {"5D"}), "InitialDealing"},
      {"ONE result", one_snap({"TH", "9S"}, {"5D", "TC", "8H"}, {{"gres", true}}), "Result"},
      {"ONE between", one_snap(json::array(), json::array()), "BetweenGames"},
      {"ONE spectator, two cards", one_snap({"TH", "4S"}, {"5D"}), "InitialDecision"},
      {"ONE spectator, third card", one_snap({"TH", "2S", "3C"}, {"5D"}), "PlayerDealing"},
      {"ONE offer after split",
       one_snap({"8H", "3C"}, {"5D"}, {{"split", true}, {"panel", true}, {"status", "MAKEDECISION"}}), "PlayerDealing"},
      {"ONE dealer draws", one_snap({"TH", "9S"}, {"5D", "TC"}), "DealerDealing"},
      {"ONE first card", one_snap({"TH"}, {"5D"}), "InitialDealing"},
  };
  // With no telling status the cards decide. A result on a hand gives Result even if the dealer
  // shows one card; two dealer cards mean the dealer draws. Against one dealer card, a two-card
  // hand to act on is the InitialDecision, and a third card, an earlier decision or a split makes
  // it PlayerDealing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(R::phase(R::normalise(c.st)), c.phase);
  }
  // A null state must give a phase as well, so callers need no check before asking.
  EXPECT_EQ(R::phase(nullptr), "Unknown");
}

TEST(BjPpRead, SevenSeatNormalisation) {
  const json off = {{"id", "o9"}, {"dbl", true}, {"spl", false}};
  // Seat 1 belongs to someone else and already has a result; seat 4 is the player's and was split
  // into a lost hand H0 and a live hand H1. The readings below must pick H1 for the decision and
  // still report H0. Two seats taken and five free make up the 7.
  json st = seat_snap(
      json::array({seat("1", json::array({hand({"TH", "9S"}, {{"res", "Win"}})})),
                   seat("4",
                        json::array({hand({"5H", "6S"}, {{"h", "H0"}, {"res", "Lose"}}),
                                     hand({"8H", "2S"}, {{"h", "H1"}, {"act", true}, {"off", off}})}),
                        true)}),
      {"5D"},
      {{"my_seats", {"4"}}, {"free", {"0", "2", "3", "5", "6"}}, {"bal", 10}, {"min_bet", 10}, {"ins_on", true}});
  json n = R::normalise(st);
  EXPECT_EQ(n["kind"], "seat");
  EXPECT_EQ(n["nseats"], 7);
  EXPECT_EQ(n["unocc"], 5);
  EXPECT_EQ(n["unocc_ids"], json({"0", "2", "3", "5", "6"}));
  EXPECT_EQ(n["pc"], 2);
  EXPECT_EQ(n["can_occupy"], true);  // the balance equals the minimum
  EXPECT_EQ(n["seats"][0]["wd"], false);
  EXPECT_EQ(n["seats"][1]["wd"], true);
  EXPECT_EQ(n["seats"][1]["occ"], true);
  EXPECT_EQ(n["hactive"], 1);  // the second of the player's hands with cards
  // Hit and stand come with the open offer. Double is added because the offer's "dbl" is true, and
  // split is absent because "spl" is false.
  EXPECT_EQ(n["btns"], json({"hit", "stand", "double"}));
  EXPECT_EQ(n["insure_q"], true);
  // The state's own result stays null here although two hands carry one; the player's results are
  // read hand by hand through my_hands.
  EXPECT_TRUE(n["res"].is_null());

  auto offer = R::my_offer(&n);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->seat, "4");
  EXPECT_EQ(offer->hand, "H1");
  EXPECT_EQ(R::my_seat(&n), "4");
  auto hands = R::my_hands(&n);
  ASSERT_EQ(hands.size(), 2u);
  EXPECT_EQ(hands[0].result, "Lose");
  auto slots = R::all_cards(&n);
  // The dealer comes first, then the seats in order with their hands: seat 1's one and seat 4's
  // two. Finished hands and other players' hands stay in.
  ASSERT_EQ(slots.size(), 4u);
  EXPECT_EQ(slots[0].slot, "dealer");
  EXPECT_EQ(slots[1].slot, "seat1.H0");
  EXPECT_EQ(slots[3].slot, "seat4.H1");

  // The answer has three values: true, false, and null when the balance or the minimum cannot be
  // read. Null means unknown, so it must not be taken for a balance that is too small.
  struct {
    json bal, min;
    json can;
  } occupy[] = {{10, 10, true}, {9.99, 10, false}, {nullptr, 10, nullptr}, {10, nullptr, nullptr}, {"abc", 1, nullptr}};
  for (const auto& c : occupy) {
    json s = seat_snap(json::array());
    s["bal"] = c.bal;
    s["min_bet"] = c.min;
    EXPECT_EQ(R::normalise(s)["can_occupy"], c.can) << c.bal << " " << c.min;
  }
  // no store: no seats on the table
  EXPECT_EQ(R::normalise(json{{"ok", true}, {"store", false}})["nseats"], 0);
  // nobody's offer when the player's seat has none
  json other = seat_snap(json::array({seat("2", json::array({hand({"8H", "2S"}, {{"act", true}, {"off", off}})}))}));
  // The hand is active and carries an offer, but seat 2 is not the player's. Without this rule the
  // reader would press buttons on someone else's turn.
  EXPECT_FALSE(R::my_offer(&other));
  EXPECT_EQ(R::normalise(other)["btns"], json::array());
}

TEST(BjPpRead, OneOfferAndInsurance) {
  // The fields that together open a ONE decision. "active" is the position of the hand in the
  // list, given as text.
  const json decide = {{"panel", true}, {"status", "MAKEDECISION"}, {"active", "0"}};
  // Takes the base by value, so `decide` stays as it is for the next case; a key in `extra` wins
  // over the same key in the base.
  auto with = [](json base, json extra) {
    base.update(extra);
    return base;
  };
  // The offer id joins round, hand and card count, so "r7:H0:2" becomes a different id once the
  // hand takes a card and the new decision is not mistaken for the old one. Insurance shares the
  // panel: while "ins_t" is set and unanswered the offer is held back, and an answer, here "no",
  // releases it.
  struct {
    const char* what;
    json st;
    std::optional<std::string> offer_id;
    bool insurance;
  } cases[] = {
      {"open offer", one_snap({"8H", "3C"}, {"5D"}, decide), "r7:H0:2", false},
      {"insurance on the same panel", one_snap({"8H", "3C"}, {"AD"}, with(decide, {{"ins_t", 5}})), std::nullopt, true},
      {"insurance answered", one_snap({"8H", "3C"}, {"AD"}, with(decide, {{"ins_t", 5}, {"ins_dec", "no"}})), "r7:H0:2",
       false},
      {"panel closed", one_snap({"8H", "3C"}, {"5D"}, with(decide, {{"panel", false}})), std::nullopt, false},
      {"decision made", one_snap({"8H", "3C"}, {"5D"}, with(decide, {{"dsel", true}})), std::nullopt, false},
      {"not the decision window", one_snap({"8H", "3C"}, {"5D"}, with(decide, {{"status", "Dealing"}})), std::nullopt,
       false},
      {"one card", one_snap({"8H"}, {"5D"}, decide), std::nullopt, false},
      {"active hand missing", one_snap({"8H", "3C"}, {"5D"}, with(decide, {{"active", "1"}})), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json n = R::normalise(c.st);
    auto off = R::one_offer(n);
    EXPECT_EQ(off ? std::optional<std::string>((*off)["id"].get<std::string>()) : std::nullopt, c.offer_id);
    EXPECT_EQ(n["insure_q"], c.insurance);
    // Buttons are listed exactly when there is an offer, so neither may appear without the other.
    EXPECT_EQ(n["btns"].empty(), !c.offer_id);
    if (c.offer_id) {
      auto mine = R::my_offer(&n);
      ASSERT_TRUE(mine);
      EXPECT_EQ(mine->seat, "main");
      EXPECT_EQ(mine->hand, "H0");
      EXPECT_EQ(n["btns"], json({"hit", "stand", "double"}));
    }
  }
  // after a split: two hands, the second active
  json split = one_snap({"8H", "3C"}, {"5D"}, with(decide, {{"active", "1"}, {"split", true}}));
  // The second hand goes in at position 1, which is what "active" names. Its total is a number
  // here, while the normalised "s2" below is text.
  split["ohands"].push_back({{"h", "H1"}, {"c", {"8S", "TD"}}, {"sc", 18}, {"res", nullptr}});
  json n = R::normalise(split);
  EXPECT_EQ(n["hactive"], 1);
  EXPECT_EQ(n["h2"], json({"8S", "TD"}));
  EXPECT_EQ(n["s2"], "18");
  EXPECT_EQ(n["kind"], "inf");
  EXPECT_EQ(n["free"], json::array());
  EXPECT_EQ(R::my_offer(&n)->hand, "H1");
  auto slots = R::all_cards(&n);
  // The dealer and both hands of the split. Each hand keeps its own slot, so cards dealt to one
  // are not counted for the other.
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[2].slot, "one.H1");
  // a decision shown and no offer open
  EXPECT_EQ(R::normalise(one_snap({"8H", "3C"}, {"5D"}, with(decide, {{"dsel", true}})))["decided"], true);
}

// What a changed game client might hand over: every reading answers
// something, none throws, and nothing offers a decision.
TEST(BjPpRead, OddStoreValuesGiveNothing) {
  ResetShadows reset;
  // Each entry puts a wrong type where the reader expects another: text for a list, a number for
  // an offer, null among cards, a list for an amount. One seat is the player's and active with the
  // number 3 as its offer, which comes closest to passing for a real decision.
  const json odd[] = {
      nullptr,
      json::array({1, 2}),
      {{"ok", true}},
      {{"ok", true}, {"store", true}, {"seats", "x"}, {"dealer", 5}, {"chips", "none"}, {"free", {{"a", 1}}}},
      {{"ok", true}, {"store", true}, {"seats", {7, nullptr, "s", {{"id", 3}, {"h", {1, "x", nullptr}}}}}},
      {{"ok", true},
       {"store", true},
       {"seats", {{{"id", "1"}, {"mine", true}, {"h", {{{"c", "TH"}, {"act", true}, {"off", 3}}}}}}}},
      {{"ok", true},
       {"store", true},
       {"one", true},
       {"ohands", {5, nullptr, {{"c", {1, {{"value", 10}}}}}}},
       {"gid", 4},
       {"can", "x"},
       {"active", 9},
       {"panel", true},
       {"status", "MAKEDECISION"}},
      {{"ok", true}, {"store", true}, {"one", true}, {"ohands", "x"}, {"dealer", {nullptr}}, {"ins_t", "soon"}},
      {{"ok", true},
       {"store", true},
       {"bal", "1,000"},
       {"min_bet", {1}},
       {"status", 3},
       {"timer", "10"},
       {"tstart", true}},
  };
  for (const auto& raw : odd) {
    SCOPED_TRACE(raw.dump());
    // Both shadows are filled so that the DRY transform has a seat and a round to work with. Seat
    // "1" and round "4" are ids that occur in the snapshots above, the latter as a number.
    R::SHADOW.set({std::string("1")});
    R::ShadowOne one;
    one.rid = "4";
    R::SHADOW_ONE.set(one);
    json n;
    // The ASSERT form stops the test on a throw, since the readings below would otherwise run on
    // an empty `n`.
    ASSERT_NO_THROW(n = R::normalise(R::apply_dry(raw)));
    // The first reading that throws ends the block, so a failure here says nothing about the
    // readings after it.
    EXPECT_NO_THROW({
      R::phase(n);
      R::time_left(n, 1000.0);
      R::my_hands(&n);
      R::all_cards(&n);
      R::my_seat(&n);
      R::round_id(&n);
      R::shoe_id(&n);
    });
    EXPECT_FALSE(R::my_offer(&n));
  }
}

TEST(BjPpRead, BettingTimeLeft) {
  auto st = [](json status, json timer, json start, json t) {
    return json{{"status", status}, {"timer", timer}, {"tstart", start}, {"t", t}};
  };
  // The timer is in seconds and both clock values are in milliseconds: 10 - (4000 - 1000) / 1000
  // leaves 7. At 60000 the sum is -49 and is held at 0. A timer of 0, a missing start or a status
  // outside the betting window gives no value, which is different from no time left. In the last
  // case the local 3000 replaces the missing page time and leaves 8.
  struct {
    json st;
    std::optional<double> local;
    std::optional<double> left;
  } cases[] = {
      {st("PlaceYourBets", 10, 1000, 4000), std::nullopt, 7.0},
      {st("LastBets", 10, 1000, 10000), std::nullopt, 1.0},
      {st("PlaceYourBets", 10, 1000, 60000), std::nullopt, 0.0},  // never negative
      {st("PlaceYourBets", 0, 1000, 4000), std::nullopt, std::nullopt},
      {st("PlaceYourBets", 10, nullptr, 4000), std::nullopt, std::nullopt},
      {st("PlaceYourBets", "x", 1000, 4000), std::nullopt, std::nullopt},
      {st("BetsClosed", 10, 1000, 4000), std::nullopt, std::nullopt},
      {st("PlaceYourBets", 10, 1000, nullptr), 3000.0, 8.0},  // the local clock stands in
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.st.dump());
    auto left = R::time_left(c.st, c.local);
    // Stops the test when only one side has a value, so that both can be read below.
    ASSERT_EQ(left.has_value(), c.left.has_value());
    if (left) {
      EXPECT_NEAR(*left, *c.left, 1e-9);
    }
  }
}

TEST(BjPpDry, SevenSeatFollowsABorrowedSeat) {
  ResetShadows reset;
  // Seat 1 has a card; seat 3 is occupied but has none, which is how an owner who sits the round
  // out looks.
  json table = seat_snap(json::array({seat("1", json::array({hand({"TH"})})), seat("3", json::array())}), {"5D"});
  // a preferred seat that is free: the first occupied one
  EXPECT_EQ(R::borrow_seat(table, std::string("5")), "1");
  // A seat counts as occupied by being listed at the table, with or without cards, so the
  // preferred seat 3 is granted.
  EXPECT_EQ(R::borrow_seat(table, std::string("3")), "3");
  // seat 3's owner sits this round out: the first seat with cards stands in at
  // the first dealing read
  json n = R::normalise(R::apply_dry(table));
  // apply_dry does more than change the snapshot: the seat that stands in is kept in SHADOW, and
  // later reads start from it. The "mine" flags are rewritten to match, so the normal seat rules
  // work without knowing about DRY.
  EXPECT_EQ(R::SHADOW.get().seat, "1");
  EXPECT_EQ(n["my_seats"], json({"1"}));
  EXPECT_EQ(n["seats"][0]["mine"], true);
  EXPECT_EQ(n["seats"][1]["mine"], false);
  // between rounds the seat stays, whatever it holds
  R::SHADOW.set({std::string("3")});
  json idle = seat_snap(json::array({seat("1", json::array()), seat("3", json::array())}));
  EXPECT_EQ(R::normalise(R::apply_dry(idle))["my_seats"], json({"3"}));
  // the borrowed owner left the table: no seat of the player's
  json gone = seat_snap(json::array({seat("1", json::array())}));
  EXPECT_EQ(R::normalise(R::apply_dry(gone))["my_seats"], json::array());
}

TEST(BjPpDry, OneSharedHandBecomesThePlayers) {
  ResetShadows reset;
  // Sends a snapshot through the same two steps as a DRY read: apply_dry first, then normalise,
  // which has to see the changed hand. The status Dealing with the panel closed offers nothing by
  // itself, so an offer found below comes from the DRY transform.
  auto round = [](json cards, json dealer, json extra = json::object()) {
    json s = one_snap(std::move(cards), std::move(dealer), {{"hidden", true}, {"status", "Dealing"}});
    s.update(extra);
    return R::normalise(R::apply_dry(s));
  };
  // outside the DRY bet's round nothing changes
  json n = round({"8H", "8S"}, {"5D"});
  // The presence of "dry_off" marks an offer made by the DRY transform.
  EXPECT_FALSE(n.contains("dry_off"));
  R::SHADOW_ONE.set(in_round("r7"));
  // two cards against one dealer card: a DRY offer on the first hand
  n = round({"8H", "8S"}, {"5D"});
  auto off = R::my_offer(&n);
  ASSERT_TRUE(off);
  // Round and card count again, with "dry" in front, so it cannot be confused with the id of a
  // real offer.
  EXPECT_EQ(off->off["id"], "dry:r7:2");
  EXPECT_EQ(off->off["dbl"], true);
  // The snapshot's own "can" says no split. The DRY offer goes by the cards, and two eights are a
  // pair.
  EXPECT_EQ(off->off["spl"], true);
  EXPECT_EQ(n["s1"], "16");
  EXPECT_EQ(R::phase(n), "InitialDecision");
  // 21 is no decision
  EXPECT_FALSE(round({"AH", "KS"}, {"5D"}).contains("dry_off"));

  // Stand keeps 16 and the dealer's 5, 10 and 7 make 22, a win. Double takes only the 3 for 19 and
  // loses to 21, although the shared hand goes on to draw a 9. Hit follows the shared hand to 19
  // against 18. Split plays no second hand: it keeps the two cards and ends as a push even though
  // this dealer goes over.
  struct {
    const char* what;
    const char* action;
    json later;   // the shared hand afterwards
    json dealer;  // and the dealer
    json mine;    // the player's DRY cards then
    const char* result;
  } cases[] = {
      {"stand freezes", "stand", {"TH", "6S", "9C"}, {"5D", "TC", "7S"}, {"TH", "6S"}, "Win"},
      {"double takes one card", "double", {"TH", "6S", "3C", "9D"}, {"5D", "TC", "6S"}, {"TH", "6S", "3C"}, "Lose"},
      {"hit follows the shared hand", "hit", {"TH", "6S", "3C"}, {"5D", "TC", "3S"}, {"TH", "6S", "3C"}, "Win"},
      {"split is a push", "split", {"TH", "6S", "9C"}, {"5D", "TC", "7S"}, {"TH", "6S"}, "Push"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new shadow for each case, because the decision and the frozen cards of the last one would
    // otherwise still apply in the same round id.
    R::SHADOW_ONE.set(in_round("r7"));
    // Passes the cards held at the moment of the decision, which is where a stand stops following
    // the shared hand.
    R::dry_decided(c.action, {"TH", "6S"});
    // The cards are checked twice, first with one dealer card and then after the round's result: a
    // decision must fix the hand at once and not only at the end.
    json mid = round(c.later, {"5D"});
    EXPECT_EQ(mid["h1"], c.mine);
    json end = round(c.later, c.dealer, {{"gres", true}});
    EXPECT_EQ(end["h1"], c.mine);
    EXPECT_EQ(end["res"], c.result);
    EXPECT_EQ(R::all_cards(&end)[1].cards,
              c.later);  // counting sees the real cards
  }
  // the dealer's turn freezes a hand nobody decided on
  R::SHADOW_ONE.set(in_round("r7"));
  // Called only for what it stores: the second dealer card makes apply_dry write the current hand
  // into SHADOW_ONE.
  round({"TH", "7S"}, {"5D", "TC"});
  EXPECT_EQ(R::SHADOW_ONE.get().frozen, (std::vector<std::string>{"TH", "7S"}));
}

TEST(BjPpDry, ResultsAgainstTheDealer) {
  struct {
    std::vector<std::string> hand, dealer;
    const char* result;
  } cases[] = {
      {{"TH", "5S", "9C"}, {"TD", "7S"}, "Bust"}, {{"AH", "KS"}, {"TD", "7S"}, "Blackjack"},
      {{"AH", "KS"}, {"AD", "QS"}, "Push"},       {{"TH", "9S"}, {"AD", "QS"}, "Lose"},
      {{"TH", "2S"}, {"TD", "6S", "9C"}, "Win"},  {{"TH", "9S"}, {"TD", "8S"}, "Win"},
      {{"TH", "8S"}, {"TD", "8S"}, "Push"},       {{"TH", "7S"}, {"TD", "8S"}, "Lose"},
      {{"7H", "7S", "7C"}, {"AD", "QS"}, "Lose"},
  };
  // A hand over 21 is Bust whatever the dealer holds, and two cards making 21 are a Blackjack that
  // only another one can push. In the last case 7, 7 and 7 also make 21 but lose to the dealer's
  // ace and queen, so comparing totals alone would not be enough.
  for (const auto& c : cases) EXPECT_EQ(R::dry_result(c.hand, c.dealer), c.result);
}

TEST(BjPpRead, Addresses) {
  struct {
    const char* url;
    bool room, one, pp;
  } cases[] = {
      {"https://g.test/desktop/blackjack3/?tableId=374", true, false, true},
      {"https://g.test/desktop/speedblackjack/", true, false, true},
      {"https://g.test/desktop/oneblackjack2/#x", true, true, true},
      {"https://g.test/desktop/baccarat/", false, false, true},
      {"https://g.test/gs2c/game/load?ssid=1", false, false, true},
      {"https://g.test/x/apps/lobby/", false, false, true},
      {"https://g.test/?p=/desktop/blackjack3/", false, false, false},
      {"https://g.test", false, false, false},
      {"about:blank", false, false, false},
  };
  // The three tests differ in width: ONE tables are also rooms, and rooms are also provider pages,
  // while baccarat, the launch address and the lobby are provider pages only. The path alone
  // counts: a room path inside the query does not make an address a room.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(R::is_room_url(c.url), c.room);
    EXPECT_EQ(R::is_one_url(c.url), c.one);
    EXPECT_EQ(R::is_pp_url(c.url), c.pp);
  }
}

TEST(BjPpActions, ChipPlan) {
  // The plan takes the largest chip as often as it fits, then the next: 12 becomes 5, 5, 1, 1,
  // with the repeated 5 and the chips of 0 and -1 making no difference. It stops at 20 chips, so
  // 25 in ones leaves 5. What cannot be covered comes back as the rest, as 0.3 does when the
  // smallest chip is 1.
  struct {
    double amount;
    std::vector<double> chips;
    std::vector<double> plan;
    double rest;
  } cases[] = {
      {7.5, {5, 2.5, 1}, {5, 2.5}, 0},
      {0.3, {1, 5}, {}, 0.3},
      {25, {1}, std::vector<double>(20, 1.0), 5},
      {12, {1, 5, 5, 0, -1}, {5, 5, 1, 1}, 0},
  };
  for (const auto& c : cases) {
    auto [plan, rest] = R::chip_plan(c.amount, c.chips);
    EXPECT_EQ(plan, c.plan) << c.amount;
    EXPECT_NEAR(rest, c.rest, 1e-9) << c.amount;
  }
}

TEST(BjPpActions, SwitchesRefuseBeforeAnyTab) {
  ResetShadows reset;
  ScopedBase base;
  // armed without the flag file: real mode
  EXPECT_TRUE(R::arm(true));
  // DRY is decided while arming, by whether the flag file exists, so this holds only as long as
  // the data folder has no such file yet.
  EXPECT_FALSE(R::dry());
  EXPECT_FALSE(R::arm(false));
  // disarmed and not DRY: every money action refuses at once
  auto bet = R::place_bet(5, std::string("2"));
  EXPECT_FALSE(bet.ok);
  EXPECT_EQ(bet.placed, 0);
  EXPECT_NE(bet.message.find("ARMED"), std::string::npos);
  EXPECT_EQ(R::decide("hit").reason, "not_armed");
  EXPECT_EQ(R::answer_insurance(true).reason, "not_armed");
  EXPECT_EQ(R::sit("2").reason, "not_armed");
  EXPECT_FALSE(R::dismiss_popup());
  EXPECT_FALSE(R::press_play(true));
  // amounts that are no stake
  R::ARMED = true;
  // ARMED was set directly and not through arm, so the flag file is not looked at and DRY stays
  // off. The refusals here therefore come from the values themselves. NaN needs its own check,
  // since every ordered comparison with it is false and a test for zero or less would let it
  // through.
  EXPECT_EQ(R::place_bet(0, std::string("2")).message, "금액이 0 입니다");
  EXPECT_EQ(R::place_bet(std::nan(""), std::string("2")).message, "금액이 숫자가 아닙니다");
  EXPECT_EQ(R::decide("surrender").reason, "bad_action");
  // the flag file turns DRY on at the next arming, and the log says so
  std::ofstream(config::data_path(R::DRY_FLAG)).put('\n');
  // The stream that made the flag file was a temporary and closed at the end of its statement, so
  // the file is there when arm looks for it.
  EXPECT_TRUE(R::arm(true));
  EXPECT_TRUE(R::dry());
  EXPECT_FALSE(R::arm(false));
  EXPECT_TRUE(R::dry());  // disarming leaves it until the next arming
  // A missing log reads as empty text, so the check below fails with a message instead of the test
  // ending on an empty optional.
  const std::string log = core::read_file(config::data_path("chips.log")).value_or("");
  EXPECT_NE(log.find("[PPBJ] DRY 켜짐 (data\\pp_bj_dry.on) — 아무것도 누르지 않는다"), std::string::npos) << log;
  // the driver's switch is the module's
  struct Table final : R::Driver {
    // The driver's pure actions only refuse here; the test needs an object that can be made, and
    // uses just the switch inherited from Driver.
    bool leave() override { return false; }
    bool goto_table(const std::string&, const std::string&, double, const std::optional<std::string>&) override {
      return false;
    }
    bool open_dedicated(double) override { return false; }
  } d;
  // The driver keeps no switch of its own: setting it changes the module's, so arming through one
  // driver arms the module's functions as well.
  d.set_armed(true);
  EXPECT_TRUE(R::armed());
  d.set_armed(false);
  EXPECT_FALSE(d.armed());
}

}  // namespace
}  // namespace brisquel::testing
