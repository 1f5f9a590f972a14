// Engine paths the plain rounds never take, on the fake table: a table that
// stops moving, a screen showing the other kind of table, the count reset
// near the shoe's end, the table deciding for the player, betting behind a
// seated player, and aces that may not be split again.

#include <gtest/gtest.h>

#include "bj_fixture.h"
#include "blackjack/bj_engine.h"
#include "blackjack/bj_strategy.h"

namespace brisquel::testing {

using nlohmann::json;
namespace bj = brisquel::blackjack;

TEST(BjEnginePaths, ATableThatStopsMovingIsLeftAfter150Seconds) {
  struct Case {
    const char* name;
    std::string kind;
    const char* freeze_in;
    const char* press;  // how the engine leaves: "enter" (infinite) or "goto" (seven-seat); "" stays
  } cases[] = {
      {"infinite table frozen while the dealer draws", "inf", "DealerDealing", "enter"},
      {"seven-seat table frozen while the dealer draws", "seat", "DealerDealing", "goto"},
      {"a betting window that runs down is no stall", "inf", "BetsOpen", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = short_rounds(c.kind);
    o.tables = {{"t1", "Stuck", 0, 7, {}, true}, {"t2", "Next", 0, 7, {}, true}};
    BjRig rig(o, {});
    double frozen_at = -1, stalled_at = -1;
    int seen_before = 0, seen_after = -1;
    rig.clock->every([&] {
      if (frozen_at < 0 && rig.casino->rounds() == 2 && rig.casino->phase_now() == c.freeze_in) {
        rig.casino->freeze(true);
        frozen_at = rig.clock->elapsed();
      }
      const int seen = rig.eng->counter().cards_seen();
      if (stalled_at < 0 && rig.count("table_stall") > 0) {
        stalled_at = rig.clock->elapsed();
        seen_after = seen;
      } else if (stalled_at < 0) {
        seen_before = seen;
      }
    });
    rig.run(170);
    ASSERT_GT(frozen_at, 0);
    if (std::string(c.press).empty()) {
      EXPECT_EQ(rig.count("table_stall"), 0);
      continue;
    }
    ASSERT_EQ(rig.count("table_stall"), 1);
    EXPECT_EQ(rig.events_of("table_stall")[0].vals["sec"], 150);
    EXPECT_GE(stalled_at - frozen_at, 149);  // the frozen look may have shown first up to a tick before
    EXPECT_LT(stalled_at - frozen_at, 151);
    auto left = presses_of(*rig.casino, c.press);
    ASSERT_EQ(left.size(), 1u);
    if (c.kind == "seat") {
      EXPECT_EQ(left[0].arg, "t2");
    }
    // The count starts again after the stall.
    EXPECT_GT(seen_before, 0);
    EXPECT_EQ(seen_after, 0);
  }
}

TEST(BjEnginePaths, TheOtherKindOfTableIsEnteredAgainOrTheRunStops) {
  struct Case {
    const char* name;
    bool reenter_ok;
  } cases[] = {{"a fresh entry works", true}, {"no table to enter", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BjRig rig(short_rounds(), {{"max_hands", 3}});
    rig.casino->set_reenter_ok(c.reenter_ok);
    double shown_at = -1, entered_at = -1;
    rig.clock->every([&] {
      if (shown_at < 0 && rig.clock->elapsed() > 12) {
        rig.casino->set_kind_shown("seat");
        shown_at = rig.clock->elapsed();
      }
      if (entered_at < 0 && rig.casino->count("enter") > 0) {
        entered_at = rig.clock->elapsed();
        rig.casino->set_kind_shown("inf");  // the fresh entry shows the right table
      }
    });
    rig.run(200);
    auto mismatch = rig.events_of("app_mismatch");
    ASSERT_EQ(mismatch.size(), 1u);
    EXPECT_EQ(mismatch[0].vals, (json{{"want", "inf"}, {"got", "seat"}, {"table", "Table One"}}));
    ASSERT_EQ(rig.casino->count("enter"), 1);
    // The third tick in a row showing the other kind.
    EXPECT_LT(entered_at - shown_at, 4 * bj::BJEngine::TICK);
    if (c.reenter_ok) {
      EXPECT_EQ(rig.count("stop_lost"), 0);
      EXPECT_EQ(rig.eng->status()["played"], 3);
    } else {
      EXPECT_EQ(rig.count("stop_lost"), 1);
      EXPECT_LT(rig.clock->elapsed(), shown_at + 2);
    }
    EXPECT_FALSE(rig.eng->running());
  }
}

TEST(BjEnginePaths, NinetyPercentOfTheShoeCountedResetsTheCount) {
  // One deck: the count goes back to nothing once more than 46.8 cards are in.
  BjRig rig(short_rounds(), {{"decks", 1}});
  int most = 0;
  rig.clock->every([&] { most = std::max(most, rig.eng->counter().cards_seen()); });
  rig.run(200);
  ASSERT_GE(rig.count("shuffle_guess"), 1);
  EXPECT_EQ(rig.count("shuffle"), 0);
  EXPECT_GT(most, 46);
  EXPECT_LE(most, 46 + 12);  // at most one look's worth of cards past the mark
  EXPECT_LT(rig.eng->counter().cards_seen(), most);
}

TEST(BjEnginePaths, TheTableDecidingForThePlayerIsToldOncePerGame) {
  auto o = short_rounds();
  o.confirm = false;  // no press of the engine is taken: the table stands for it
  o.decision_limit = 3;
  o.auto_text = "Auto Stand";
  o.shoe = {"TS", "2D", "2H", "9C"};  // hard 12 against a 2: hit, never confirmed
  BjRig rig(o, {{"max_hands", 2}});
  rig.run(300);
  auto told = rig.events_of("auto_decision");
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].vals, (json{{"text", "Auto Stand"}, {"hand", "TS 2H"}}));
  EXPECT_EQ(told[1].vals["text"], "Auto Stand");
  EXPECT_EQ(rig.eng->status()["played"], 2);
}

TEST(BjEnginePaths, AFullTableIsPlayedBehindASeatedPlayer) {
  auto o = short_rounds("seat");
  o.tables = {{"t1", "Full", 0, 7, {1, 2, 3, 4, 5, 6, 7}, true}};
  BjRig rig(o, {{"bet_behind", true}, {"max_hands", 4}});
  rig.run(600);
  EXPECT_EQ(rig.casino->count("sit"), 0);
  auto bets = presses_of(*rig.casino, "bet");
  ASSERT_EQ(bets.size(), 4u);
  for (const auto& b : bets) {
    EXPECT_TRUE(b.ok);
    EXPECT_EQ(b.arg.rfind("behind:", 0), 0u) << b.arg;
  }
  auto told = rig.events_of("bet_behind");
  ASSERT_EQ(told.size(), 4u);
  EXPECT_EQ("behind:" + told[0].vals["seat"].get<std::string>(), bets[0].arg);
  // Each hand booked as the seat's hand paid it.
  auto ledger = rig.casino->hands();
  auto rows = bj_rows();
  auto recs = rig.recs();
  ASSERT_EQ(ledger.size(), 4u);
  ASSERT_EQ(rows.size(), 4u);
  ASSERT_EQ(recs.size(), 4u);
  double sum = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i][3], ledger[i].round);
    EXPECT_DOUBLE_EQ(std::stod(rows[i][6]), ledger[i].net);
    EXPECT_DOUBLE_EQ(recs[i]["pnl"].get<double>(), ledger[i].net);
    sum += ledger[i].net;
  }
  EXPECT_DOUBLE_EQ(rig.eng->status()["pnl"].get<double>(), sum);
  EXPECT_DOUBLE_EQ(rig.casino->balance(), 1000 + sum);
}

TEST(BjEnginePaths, AcesThatMayNotBeSplitAreHit) {
  // Soft 12 cannot bust with one card: hit against every up-card.
  for (const char* up : {"2D", "3D", "4D", "5D", "6D", "7D", "8D", "9D", "TD", "AD"}) {
    SCOPED_TRACE(up);
    EXPECT_EQ(bj::decide({"AS", "AH"}, std::string(up), true, false, false, bj::Rules{}, false), "hit");
    EXPECT_EQ(bj::decide({"AS", "AH"}, std::string(up), false, false, false, bj::Rules{}, true), "hit");
  }
  // On the table: aces split against a 5, the first hand gets a third ace
  // and may not split again; it is hit to 21.
  auto o = short_rounds();
  o.shoe = {"AS", "5D", "AH", "TC", "AD", "8C", "9S", "TH"};
  BjRig rig(o, {{"max_hands", 1}});
  rig.run(300);
  std::vector<std::string> words;
  for (const auto& p : presses_of(*rig.casino, "decide")) words.push_back(p.arg);
  EXPECT_EQ(words, (std::vector<std::string>{"split", "hit", "stand"}));
  ASSERT_EQ(rig.casino->hands().size(), 1u);
  EXPECT_DOUBLE_EQ(rig.casino->hands()[0].net, 2);
}

}  // namespace brisquel::testing
