// Built with ThreadSanitizer: the UI, board and service threads read and
// write a running engine while its own thread settles hands and its browser
// watch tells what it finds.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine_fixture.h"

using namespace brisquel;
using namespace brisquel::engine;
using namespace brisquel::engine::testing;

// The tests below give the engine a pass of their own through set_pass before start(), so the
// loop's timing and the end of the run are decided here and not by a casino table.
class EngineThreads : public EngineTest {};

TEST_F(EngineThreads, StatusAndSettersWhileTheEnginePlays) {
  json random_pick = {{"kind", "vesk"}, {"pick", 6}, {"rule", {{"kind", "random"}, {"seq_len", 6}}}};
  std::atomic<int> sunk{0};
  auto e = make({{"bet_mode", "always"}, {"patterns", json::array({random_pick})}, {"bet_base", 10},
                 {"martin_steps", 6}, {"recovery_on", true}, {"tie_amounts", {1, 1, 1}}},
                [&](const json&) {
                  ++sunk;
                  return true;
                });

  constexpr int HANDS = 300;
  std::atomic<int> hands{0};
  e->set_pass([&](Engine& self) {
    // The counter goes up even in the pass that ends the run: passes 0 to 299 each settle one
    // hand, then the pass that reads 300 returns false. That leaves hands at 301 with 300 records
    // sunk, which is what the checks at the end expect.
    int n = hands++;
    if (n >= HANDS) return false;
    self.phase.set(n % 2 ? phases::WATCH : phases::RESULT);
    self.room.set("Table " + std::to_string(n % 3));
    probe(self)._room_entry = n / 10;
    probe(self)._rnd_ensure();
    probe(self)._plan_hand_start();
    double stake = probe(self)._bet_amount();
    double tie = probe(self)._place_tie();
    self.count++;
    self.balance.set(1000.0 + n);
    probe(self)._bal_before = 1000.0 + n;
    bool won = n % 3 == 0;
    probe(self)._bal_after = 1000.0 + n + (won ? stake : -stake - tie);
    probe(self)._settle(won ? "P" : "B", "Player", stake, tie);
    probe(self)._apply_manual_step();
    probe(self)._rnd_after(won, !won);
    probe(self)._release_hand();
    return probe(self)._sleep(0.5);
  });

  // The browser watch's thread: silences and returns told beside it all,
  // about as often as a real probe answers.
  std::atomic<int> probes{0};
  e->set_browser_probe([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Integer division groups the answers in threes: calls 1 and 2 give true, calls 3 to 5 false,
    // calls 6 to 8 true, so the watch keeps meeting both a silence and a return.
    return (++probes / 3) % 2 == 0;
  });
  ASSERT_TRUE(e->start());
  std::atomic<bool> done{false};
  std::vector<std::thread> others;
  others.emplace_back([&] {  // the UI thread: status each "second", edits
    int i = 0;
    while (!done) {
      json s = e->status();
      EXPECT_TRUE(s.contains("events"));
      // The step stays within 1 to 4, below the six steps configured, so a hand edit never points
      // past the ladder.
      if (++i % 7 == 0) e->set_step(i % 4 + 1);
      if (i % 11 == 0) e->cfg_update({{"paroli_on", i % 2 == 0}, {"tp_amt", 100.0 + i}});
      if (i % 13 == 0) e->say("manual", {{"side", "Player"}, {"amount", 10}});
      if (i % 17 == 0) e->offer_plan({{"bet_base", i % 2 ? 10 : 20}});
      (void)e->running();
      std::this_thread::yield();
    }
  });
  others.emplace_back([&] {  // board loop and live watcher
    int i = 0;
    while (!done) {
      e->set_user_room(i % 2 ? std::optional<std::string>("Table 1") : std::nullopt);
      e->set_game_currency(i % 2 ? "KRW" : "USD");
      e->cfg_set("fav_only", i % 2 == 0);
      (void)e->cfg_get("martin_steps");
      ++i;
      std::this_thread::yield();
    }
  });
  ASSERT_TRUE(e->join(240));
  // Raised only after the engine has ended, so both threads press on it for the whole run. They
  // hold references to locals of this test and must be joined before it returns.
  done = true;
  for (auto& t : others) t.join();
  EXPECT_EQ(hands.load(), HANDS + 1);
  EXPECT_EQ(sunk.load(), HANDS);
  EXPECT_EQ(e->status()["phase"], "STOPPED");
}

TEST_F(EngineThreads, StopFromAnotherThreadEndsTheLoop) {
  auto e = make();
  // This pass has no count of its own, so the loop can end only through stop().
  e->set_pass([](Engine& self) { return probe(self)._sleep(1.0); });
  ASSERT_TRUE(e->start());
  std::thread stopper([&] { e->stop(); });
  stopper.join();
  EXPECT_TRUE(e->join(60));
  EXPECT_FALSE(e->running());
}
