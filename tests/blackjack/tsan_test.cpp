// The blackjack engine under ThreadSanitizer: while its thread plays and
// books hands, other threads read status() and the last snapshot, write the
// live configuration keys and queue side results, as the backend and the
// watcher do, and the browser watch adds its events.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bj_fixture.h"
#include "blackjack/bj_engine.h"

namespace brisquel::testing {

// The other threads call in every few milliseconds, several times per hand
// the engine settles under the sanitizer: spinning flat out only took the
// core from the engine thread whose hands they are there to overlap.
constexpr auto PACE = std::chrono::milliseconds(5);
// Real seconds that only a hung engine needs: on two loaded cores the
// sanitized engine took 60 s for 107 of the 150 hands.
constexpr double HANG = 240;

TEST(BjEngine, StatusConfigAndSideQueueFromOtherThreadsWhileHandsSettle) {
  constexpr int HANDS = 150;
  FakeBjOptions o;
  o.balance = 1e6;
  o.bet_window = 3;
  o.result = 1;
  std::shared_ptr<FollowClock> follow;
  BjRig rig(o, {{"max_hands", HANDS}, {"sizing", "ladder"}, {"ladder", {1, 2, 4}}, {"cnt_on", true}}, true,
            [&](std::shared_ptr<ScriptClock> c) { return follow = std::make_shared<FollowClock>(c); });
  // The browser watch's thread tells silences and returns beside it all.
  std::atomic<int> probes{0};
  rig.eng->set_browser_probe([&] {
    follow->follow_here();
    return (++probes / 3) % 2 == 0;
  });
  std::atomic<bool> done{false};
  std::thread status_reader([&] {
    while (!done.load()) {
      auto s = rig.eng->status();
      auto st = rig.eng->st();
      (void)s.dump();
      (void)st.size();
      std::this_thread::sleep_for(PACE);
    }
  });
  std::thread backend([&] {
    int i = 0;
    while (!done.load()) {
      rig.eng->cfg_update({{"base", 1 + (i % 3)}, {"cnt_cap", 5}, {"ramp", {{1, 1.5}}}});
      rig.eng->cfg_set("tp_amt", 1e6);
      if (++i % 50 == 0) rig.eng->queue_side({{"table", "W"}, {"net", 1}, {"bet", 1}});
      std::this_thread::sleep_for(PACE);
    }
  });
  rig.run(1e9, HANG);
  done.store(true);
  status_reader.join();
  backend.join();
  EXPECT_EQ(rig.eng->status()["played"], HANDS);
  auto rows = bj_rows();
  long long sides = rig.eng->status()["side_hands"].get<long long>();
  EXPECT_EQ(rows.size(), HANDS + static_cast<std::size_t>(sides));
  EXPECT_EQ(rig.recs().size(), rows.size());
  EXPECT_GT(rig.count("browser_silent"), 0);
}

TEST(BjShoe, TheWatcherThreadCountsIntoTheRoomCounterTheEnginePlaysWith) {
  // Multi-room mode: the engine counts with the watched room's counter
  // while the watcher's thread observes the same table into it.
  constexpr int HANDS = 40;
  FakeBjOptions o;
  o.kind = "seat";
  o.balance = 1e6;
  o.bet_window = 3;
  o.result = 1;
  o.tables = {{"t1", "Watched", 0, 7, {1, 2}, true}};
  BjRig rig(o, {{"table_id", "lobby"}, {"watch_on", true}, {"decks", 1}, {"max_hands", HANDS}});
  auto room = std::make_shared<blackjack::Counter>(1);
  rig.eng->set_watch(one_room_seam(*rig.eng, room));
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    auto R = rig.casino->R();
    while (!done.load()) {
      if (auto st = R->state())
        if (auto gid = R->round_id(*st))
          for (const auto& slot : R->all_cards(*st)) room->observe(*gid, slot.slot, slot.cards);
      (void)rig.eng->status().dump();
      std::this_thread::sleep_for(PACE);
    }
  });
  rig.run(1e9, HANG);
  done.store(true);
  watcher.join();
  EXPECT_EQ(rig.eng->status()["played"], HANDS);
  EXPECT_EQ(&rig.eng->counter(), room.get());
}

}  // namespace brisquel::testing
