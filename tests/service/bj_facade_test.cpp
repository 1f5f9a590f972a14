// The backend's blackjack facade on the fake blackjack provider: the entry
// worker and its steps, the engine's start, stop and hand-overs, and the
// blackjack pass of the live watcher.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "blackjack/bj_engine.h"
#include "blackjack/pp_bj_adapter.h"
#include "browser/chrome.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/jsonx.h"
#include "core/text.h"
#include "core/site_adapter.h"
#include "service/backend.h"
#include "service/wiring.h"
#include "support/blackjack/fake_bj.h"
#include "support/fast_clock.h"
#include "support/latch.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "bj_facade_rig.h"

namespace brisquel::testing {

TEST(BjFacade, OneEntryAtATimeAndItsStepIsSetBeforeOpenReturns) {
  FacadeRig rig;
  Latch release;
  rig.lobby->on_running = [&] { release.wait(); };
  EXPECT_TRUE(rig.backend->bj_open("inf", std::nullopt, 2.5));
  EXPECT_EQ(rig.backend->bj_step(), "start");
  EXPECT_TRUE(rig.backend->bj_open("inf"));
  ASSERT_TRUE(eventually([&] { return release.reached(); }));
  release.open();
  ASSERT_TRUE(eventually([&] { return rig.backend->bj_step() == "lobby_ready"; }));
  EXPECT_EQ(rig.entry->opens.load(), 1);
  EXPECT_EQ(rig.entry->pref().step1, 2.5);
  {
    std::lock_guard g(rig.entry->m);
    EXPECT_EQ(rig.entry->steps_seen, (std::vector<std::string>{"open_lobby", "wait_iframe"}));
  }
}

TEST(BjFacade, PragmaticEntriesNameAKindAndAnAllDigitTable) {
  struct Case {
    bool pp;
    const char* kind;
    std::optional<std::string> id;
    const char* want_kind;
    std::optional<std::string> want_id;
  } cases[] = {
      {true, "inf", "one-7", "inf", std::nullopt},
      {true, "seat", "2200", "seat", "2200"},
      {true, "7seat", "2200", "seat", "2200"},
      {true, "inf", "", "inf", std::nullopt},
      {false, "seat", "p6l46zxyplnwik25", "seat", "p6l46zxyplnwik25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.id.value_or("-"));
    FacadeRig rig;
    rig.pp = c.pp;
    rig.backend->bj_open(c.kind, c.id);
    ASSERT_TRUE(eventually([&] { return rig.backend->bj_step() == "lobby_ready"; }));
    std::lock_guard g(rig.entry->m);
    EXPECT_EQ(rig.entry->kind, c.want_kind);
    EXPECT_EQ(rig.entry->id, c.want_id);
  }
}

TEST(BjFacade, APragmaticStartRunsTheEngineOnTheWiredPragmaticModules) {
  ScopedBase base;
  chrome::set_port(1);  // no browser answers: the engine only looks for its table
  site_adapter::reset();
  bj::wire_pp_bj();
  site_adapter::set_site("stake", "pp_blackjack");
  Backend::Options o;
  o.outbox.run_thread = false;
  o.service_threads = false;
  o.board_loop = false;
  Backend backend(service::default_wiring(), o);
  ASSERT_TRUE(backend.bj_start({{"table_kind", "seat"}, {"table_id", "374"}, {"base", 1}}));
  auto eng = backend.bj_engine();
  ASSERT_TRUE(eng);
  EXPECT_TRUE(eng->is_pp());
  EXPECT_EQ(eng->kind(), "seat");
  EXPECT_EQ(backend.bj_armed().first, true);
  backend.bj_stop();
  EXPECT_TRUE(eng->join(30));
  EXPECT_FALSE(backend.bj_armed().first);
  site_adapter::reset();
}

TEST(BjFacade, EntryFailuresEndAsAStepAndAKeptText) {
  const std::string long_text = core::utf8_encode(std::u32string(121, U'가'));
  struct Case {
    const char* name;
    bool running, signed_in;
    std::string error;
    const char* step;
    std::string kept;
    int launches;
  } cases[] = {
      {"signed out of the casino", true, false, "", "need_login", "", 0},
      {"the entry finds the casino signed out", true, true, "CDP: NOT_LOGGED_IN", "need_login", "", 0},
      {"a silent port launches first", false, true, "", "lobby_ready", "", 1},
      {"a wrong table", true, true, "BJ_TABLE_MISMATCH:Blackjack 9", "error", "BJ_TABLE_MISMATCH:Blackjack 9", 0},
      {"a long failure", true, true, long_text, "error", core::utf8_encode(std::u32string(120, U'가')), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FacadeRig rig;
    rig.lobby->running = c.running;
    rig.lobby->signed_in = c.signed_in;
    rig.entry->error = c.error;
    rig.backend->bj_open("inf");
    ASSERT_TRUE(eventually([&] { return rig.backend->bj_step() == c.step; })) << rig.backend->bj_step();
    EXPECT_EQ(rig.backend->bj_error(), c.kept);
    EXPECT_EQ(rig.lobby->launches.load(), c.launches);
  }
}

TEST(BjFacade, WithoutAnEngineNothingIsHandedOverOrListed) {
  FacadeRig rig;
  EXPECT_FALSE(rig.backend->bj_apply({{"base", 5}}));
  EXPECT_FALSE(rig.backend->bj_running());
  EXPECT_TRUE(rig.backend->bj_status().is_null());
  EXPECT_TRUE(rig.backend->bj_watch_rows().empty());
  EXPECT_FALSE(rig.backend->bj_take_limits({{"tp_amt", 5}}));
}

TEST(BjFacade, ARunningEngineTakesOnlyTheLiveKeysAndTheLimits) {
  FacadeRig rig;
  ASSERT_TRUE(rig.backend->bj_start(rig.cfg({{"decks", 6}})));
  EXPECT_EQ(rig.configured.load(), 1);
  auto eng = rig.backend->bj_engine();
  ASSERT_TRUE(eng);
  EXPECT_TRUE(rig.backend->bj_apply({{"base", 5}, {"ladder", {3, 6}}, {"decks", 2}, {"sizing", "ladder"}}));
  EXPECT_EQ(eng->cfg_get("base"), 5);
  EXPECT_EQ(eng->cfg_get("ladder"), json({3, 6}));
  EXPECT_EQ(eng->cfg_get("decks"), 6);
  EXPECT_TRUE(eng->cfg_get("sizing").is_null());
  // The fund section's limits reach the blackjack engine, not a baccarat one.
  config::Settings s = config::Settings::parse(R"({"tp_on":true,"tp_amount":40})");
  EXPECT_TRUE(rig.backend->apply_limits(s));
  EXPECT_EQ(eng->cfg_get("tp_amt"), 40.0);
  // No multi-room mode: no rows.
  EXPECT_TRUE(rig.backend->bj_watch_rows().empty());
  // Stop stops both engines and disarms.
  rig.backend->stop_bot(false);
  EXPECT_TRUE(eng->join(10));
  EXPECT_GE(rig.disarmed.load(), 1);
  EXPECT_FALSE(rig.casino->R()->armed());
  EXPECT_FALSE(rig.backend->bj_status().is_null());  // kept after the stop
}

TEST(BjFacade, OneHandReachesTheBetQueueWithTheSessionId) {
  FacadeRig rig;
  ASSERT_TRUE(rig.backend->bj_start(rig.cfg({{"max_hands", 1}})));
  auto eng = rig.backend->bj_engine();
  ASSERT_TRUE(eng->join(60));
  auto queued = rig.backend->outbox().queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]["game"], "blackjack");
  EXPECT_EQ(queued[0]["sess"], rig.backend->sess());
  EXPECT_EQ(rig.backend->sess().size(), 12u);
  auto hands = rig.casino->hands();
  ASSERT_EQ(hands.size(), 1u);
  EXPECT_DOUBLE_EQ(queued[0]["pnl"].get<double>(), hands[0].net);
  EXPECT_EQ(rig.backend->bj_status()["played"], 1);
}

TEST(BjFacade, TheWatcherPassReadsThePageOnlyWithoutARunningEngine) {
  FacadeRig rig;
  // No engine: the driver's table state, its balance as the live balance.
  rig.backend->bj_watch_pass();
  EXPECT_EQ(rig.driver_asks.load(), 1);
  EXPECT_EQ(rig.backend->live("bj_ready"), true);
  EXPECT_EQ(rig.backend->live("bj")["kind"], "inf");
  EXPECT_EQ(rig.backend->live_balance(), 1000.0);
  EXPECT_EQ(rig.backend->get_currency(), "USD");
  EXPECT_EQ(rig.backend->get_symbol(), "$");
  // A screen that cannot be read: not ready, the balance stays.
  rig.casino->set_screen(false);
  rig.backend->bj_watch_pass();
  EXPECT_EQ(rig.backend->live("bj_ready"), false);
  EXPECT_EQ(rig.backend->live("bj"), json::object());
  EXPECT_EQ(rig.backend->live_balance(), 1000.0);
  rig.casino->set_screen(true);
  // The engine running: its own latest snapshot, no page read.
  ASSERT_TRUE(rig.backend->bj_start(rig.cfg()));
  auto eng = rig.backend->bj_engine();
  ASSERT_TRUE(eventually([&] { return !eng->st().empty(); }));
  const int asked = rig.driver_asks.load();
  rig.backend->bj_watch_pass();
  EXPECT_EQ(rig.driver_asks.load(), asked);
  EXPECT_EQ(rig.backend->live("bj_ready"), true);
  EXPECT_EQ(rig.backend->live("bj")["kind"], "inf");
  // A browser that is down: chrome_alive false, nothing read.
  rig.backend->bj_stop();
  ASSERT_TRUE(eng->join(10));
  rig.lobby->running = false;
  rig.backend->bj_watch_pass();
  EXPECT_EQ(rig.backend->live("chrome_alive"), false);
  EXPECT_EQ(rig.driver_asks.load(), asked);
  EXPECT_EQ(rig.backend->live("bj_ready"), false);
}

// bj_start while its wait for the old engine passes on the backend's
// clock a tenth of a second (one look at the engine) at a time.
template <class Before>
bool start_stepped(FacadeRig& rig, ManualClock& backend_time, Before before) {
  return call_stepped(backend_time, 0.1, [&] { return rig.backend->bj_start(rig.cfg()); }, before);
}

TEST(BjFacade, StopThenStartNeverLeavesTwoEngineThreads) {
  auto backend_time = std::make_shared<ManualClock>();
  FacadeRig rig(quick_table(), backend_time);
  ASSERT_TRUE(rig.backend->bj_start(rig.cfg()));
  ASSERT_TRUE(eventually([&] { return !rig.backend->bj_engine()->st().empty(); }));
  // The engine's thread is held: it cannot end in the start's 3 s.
  rig.engine_clock->hold(true);
  ASSERT_TRUE(eventually([&] { return rig.engine_clock->holding(); }));
  rig.backend->bj_stop();
  const int disarmed = rig.disarmed.load();
  const double asked = backend_time->now();
  EXPECT_FALSE(start_stepped(rig, *backend_time, [] {}));
  EXPECT_GE(backend_time->now() - asked, 3 - 1e-9);  // the whole wait
  EXPECT_EQ(rig.alive(), 1);
  EXPECT_EQ(rig.engines.size(), 1u);  // nothing was built
  EXPECT_GT(rig.disarmed.load(), disarmed);
  EXPECT_EQ(rig.configured.load(), 1);
  // Released, it ends; the next start runs alone.
  rig.engine_clock->hold(false);
  ASSERT_TRUE(rig.engines[0]->join(10));
  ASSERT_TRUE(rig.backend->bj_start(rig.cfg()));
  EXPECT_EQ(rig.alive(), 1);
  // A start over a running engine stops it first, and waits for its end
  // however long the machine takes to end it.
  auto second = rig.backend->bj_engine();
  EXPECT_TRUE(start_stepped(rig, *backend_time, [&] { ASSERT_TRUE(second->join(30)); }));
  EXPECT_EQ(rig.alive(), 1);
  EXPECT_EQ(rig.engines.size(), 3u);
}

TEST(BjFacade, ABlackjackRunAsksTheWiredBrowserProbeAndShowsItsSilence) {
  // A browser that never answers: the probe's own calls are the history;
  // by the third the engine has said so.
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  bool told_by_third = false, shown_by_third = false;
  std::shared_ptr<bj::BJEngine> eng;
  FacadeRig rig(quick_table(), nullptr, 100, [&] {
    std::lock_guard g(m);
    if (++calls == 3 && eng) {
      for (const auto& e : eng->events()) told_by_third = told_by_third || e.code == "browser_silent";
      shown_by_third = core::jsonx::flag(eng->status(), "browser_silent");  // what the status card reads
    }
    cv.notify_all();
    return false;
  });
  {
    std::lock_guard g(m);  // the probe reads `eng` only once it is set
    ASSERT_TRUE(rig.backend->bj_start(rig.cfg()));
    eng = rig.backend->bj_engine();
  }
  {
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return calls >= 3; })) << "the probe was never asked";
    EXPECT_TRUE(told_by_third);
    EXPECT_TRUE(shown_by_third);
  }
  rig.backend->stop_bot(false);
  EXPECT_TRUE(eng->join(30));  // the watch's thread is joined with the engine's
}

}  // namespace brisquel::testing
