// Sign-in changes the provider while the engine, the board loop and the
// window call through the dispatchers and Start/Stop flip the money switches.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/site_adapter.h"

namespace brisquel {
namespace {

namespace sa = site_adapter;

// Overrides none of the lobby calls, so feed_alive() falls through to missing() and is counted
// there. The counter is atomic because both caller threads can reach the same lobby at once.
class CountingLobby : public LobbySide {
 public:
  std::atomic<int> n{0};

 protected:
  void missing(const char*) override { ++n; }
};

class CountingRoom : public RoomSide {
 public:
  std::atomic<int> n{0};

 protected:
  void missing(const char*) override { ++n; }
};

class CountingAdapter : public ProviderAdapter {
 public:
  explicit CountingAdapter(const std::string& p) : ProviderAdapter(p) {
    // Members with initializers are set before the constructor body runs, so l and r already exist
    // here. The base class and the test then share the same counting objects.
    lobby_ = l;
    room_ = r;
  }
  std::shared_ptr<CountingLobby> l = std::make_shared<CountingLobby>();
  std::shared_ptr<CountingRoom> r = std::make_shared<CountingRoom>();
};

TEST(DispatchThreads, ProviderChangesWhileCallsRun) {
  // The dispatchers keep process-wide state, so it is reset here and again at the end.
  sa::reset();
  auto evo_l = std::make_shared<CountingLobby>();
  auto evo_r = std::make_shared<CountingRoom>();
  auto db = std::make_shared<CountingAdapter>("db");
  auto pp = std::make_shared<CountingAdapter>("pragmatic");
  sa::set_evolution(evo_l, evo_r);
  sa::set_db_adapter(db);
  sa::set_pp_adapter(pp);

  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::thread signin([&] {
    const char* games[][2] = {{"ayx", "db_baccarat"}, {"stake", "pp_baccarat"}, {"stake", "evo_baccarat"},
                              {"stake", "pp_blackjack"}};
    // Makes at least 3000 switches and goes on until 200 calls have run, so the two surely overlap
    // even if the callers start late.
    for (int i = 0; i < 3000 || calls < 200; ++i) sa::set_site(games[i % 4][0], games[i % 4][1]);
    stop = true;
  });
  auto caller = [&] {
    while (!stop) {
      sa::CH()->feed_alive();
      sa::RC()->in_room();
      auto [site, game] = sa::site();
      if (sa::is_db()) (void)sa::max_idle(5);
      (void)sa::banker_rate(true, 0.95);
      ++calls;
    }
  };
  std::thread engine(caller), board(caller);
  std::thread startstop([&] {
    config::Settings s = {{"db_rules", {"standard"}}};
    while (!stop) {
      sa::configure_run(s);
      sa::disarm();
    }
  });
  signin.join();
  engine.join();
  board.join();
  startstop.join();
  EXPECT_GT(calls.load(), 0);
  // Each caller pass makes one lobby call, which must land in exactly one of the three lobbies
  // whichever provider was current. The sum is exact because all threads have been joined.
  EXPECT_EQ(evo_l->n + db->l->n + pp->l->n, calls.load());
  sa::disarm();
  EXPECT_FALSE(db->armed());
  sa::reset();
}

}  // namespace
}  // namespace brisquel
