// The count belongs to one shoe: each card of a round counted once whatever
// ids the table shows during it, a new table starting from nothing, and the
// watched room's counter being the very one the engine counts with.

#include <gtest/gtest.h>

#include <memory>

#include "bj_fixture.h"
#include "blackjack/bj_count.h"
#include "blackjack/bj_engine.h"

namespace brisquel::testing {

using nlohmann::json;
namespace bj = brisquel::blackjack;

TEST(BjShoe, ARoundRenamedAfterTheDealCountsEachCardOnce) {
  struct Case {
    const char* name;
    bool armed;
    const char* rename_at;  // the phase in which the table shows another id
    std::vector<std::string> shoe;
    int cards, running;  // every card of the round, once
  } cases[] = {
      // Player 3 9 (12, stands against a 5), dealer 5 with 6 under, draws a ten.
      {"with a bet standing", true, "InitialDecision", {"3H", "5D", "9D", "6C", "TS"}, 5, 2},
      // No bet: the dealer alone, 5 and 6, draws a ten.
      {"without a bet", false, "DealerDealing", {"5D", "6C", "TS"}, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = short_rounds();
    o.shoe = c.shoe;
    BjRig rig(o, {{"max_hands", 1}}, c.armed);
    bool renamed = false;
    rig.clock->every([&] {
      if (!renamed && rig.casino->phase_now() == c.rename_at) {
        renamed = true;
        rig.casino->set_fixed_round_id("G1-renamed");
      }
    });
    rig.run(9);  // the first round is over at 8.5 s, the next one deals nothing before 13.5 s
    ASSERT_TRUE(renamed);
    EXPECT_EQ(rig.eng->counter().cards_seen(), c.cards);
    EXPECT_EQ(rig.eng->counter().running(), c.running);
  }
}

TEST(BjShoe, AnotherTableIsAnotherShoe) {
  struct Case {
    const char* name;
    std::string kind;
    std::vector<FakeBjTable> tables;
    std::string reenter_to;  // wrong-kind cases: where the fresh entry lands
    bool reset;
  } cases[] = {
      {"a move off a full table", "seat",
       {{"t1", "Full", 0, 7, {1, 2, 3, 4, 5, 6, 7}, true}, {"t2", "Roomy", 0, 7, {1, 2}, true}}, "", true},
      {"a wrong-kind re-entry on another table", "inf",
       {{"t1", "One", 0, 7, {}, true}, {"t2", "Two", 0, 7, {}, true}}, "t2", true},
      {"a wrong-kind re-entry on the same table", "inf", {{"t1", "One", 0, 7, {}, true}}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = short_rounds(c.kind);
    o.tables = c.tables;
    BjRig rig(o, {});
    rig.casino->set_reenter_table(c.reenter_to);
    if (c.kind == "inf") rig.clock->at(20, [&] { rig.casino->set_kind_shown("seat"); });
    // The count just before and just after the engine lands on a table.
    int last_seen = 0, before = -1, after = -1;
    rig.clock->every([&] {
      const int seen = rig.eng->counter().cards_seen();
      if (before < 0 && rig.casino->count("goto") + rig.casino->count("enter") > 0) {
        before = last_seen;
        after = seen;
        rig.casino->set_kind_shown(c.kind);
      }
      last_seen = seen;
    });
    rig.run(40);
    ASSERT_GE(before, 0) << "no table was entered";
    EXPECT_GT(before, 0);
    if (c.reset) {
      EXPECT_EQ(after, 0);
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

TEST(BjShoe, TheWatchedRoomsCounterIsTheOneTheEngineCountsWith) {
  // A watched room the watcher has counted 30 cards of (running +5); one
  // deck, so the engine's 90 % rule comes within a few rounds.
  auto room = std::make_shared<bj::Counter>(1);
  std::vector<std::string> counted(25, "8S");
  for (int i = 0; i < 5; ++i) counted.push_back("2S");
  room->add(counted);
  auto o = short_rounds("seat");
  o.tables = {{"t1", "Watched", 0, 7, {1, 2}, true}};
  BjRig rig(o, {{"table_id", "lobby"}, {"watch_on", true}, {"decks", 1}});
  rig.eng->set_watch(one_room_seam(*rig.eng, room));
  int first_seen = -1;
  bool reset_reached_room = false;
  rig.clock->every([&] {
    if (first_seen < 0) first_seen = room->cards_seen();
    if (rig.count("shuffle_guess") > 0 && room->cards_seen() < 30) reset_reached_room = true;
  });
  rig.run(120);
  // Taking the room kept its count, and the engine counted into it.
  EXPECT_GE(first_seen, 30);
  EXPECT_EQ(&rig.eng->counter(), room.get());
  ASSERT_GE(rig.count("shuffle_guess"), 1);
  EXPECT_TRUE(reset_reached_room);
}

}  // namespace brisquel::testing
