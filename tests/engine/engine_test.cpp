/*
 * Tests the engine object from outside: its status snapshot, event list, sleeping, session watch
 * and loop thread. Events added with `say` come back through `events()` and, as the newest 60,
 * through `status()`. The thread tests replace the loop's work with `set_pass`; a pass that
 * returns false ends the loop. Most tests run on the fixture's fake clock, so long sleeps cost no
 * real time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

#include "engine_fixture.h"
#include "i18n/i18n.h"

using namespace brisquel;
using namespace brisquel::engine;
using namespace brisquel::engine::testing;

TEST(EventCodes, OneTableNoDuplicates) {
  std::set<std::string_view> seen;
  // `insert` reports false for a code already seen, which names the duplicate in the failure text.
  for (const auto& c : event_codes()) EXPECT_TRUE(seen.insert(c.code).second) << c.code;
  // A fixed count, so adding or removing a code means changing this number as well.
  EXPECT_EQ(event_codes().size(), 114u);
  EXPECT_TRUE(is_event_code("bet"));
  EXPECT_FALSE(is_event_code("bets"));
}

TEST(EventCodes, EveryCodeHasAMessage) {
  i18n::I18n t("ko");
  for (const auto& c : event_codes()) {
    std::string key = "ev_" + std::string(c.code);
    // The lookup hands back the key itself when it has no text for it, so getting something
    // different means a message exists.
    EXPECT_NE(t.t(key), key) << key;
  }
}

class EngineObject : public EngineTest {};

TEST_F(EngineObject, StatusCarriesEveryKey) {
  auto e = make({{"recovery_mult", 0}});
  json s = e->status();
  const char* keys[] = {"phase", "room", "step", "count", "wins", "losses", "pnl", "balance", "start_balance",
                        "paused", "shoes", "peak_pnl", "tr_armed", "limit_scale", "lim_scale", "next_bet", "halted",
                        "rec_need", "rec_mult",
                        "rec_on", "rec_cfg_mult", "rec_also_profit", "rnd_seq", "rnd_pos", "resume_left",
                        "resume_kind", "wait_secs", "log", "events", "event_total", "error", "browser_silent",
                        "bets_failing"};
  for (const char* k : keys) EXPECT_TRUE(s.contains(k)) << k;
  // Together with the loop above this makes the match exact: a key added to the status but not
  // listed here fails too.
  EXPECT_EQ(s.size(), std::size(keys));
  EXPECT_EQ(s["phase"], "IDLE");
  EXPECT_TRUE(s["room"].is_null());
  EXPECT_EQ(s["step"], 1);
  EXPECT_EQ(s["rec_cfg_mult"], 1.0);  // zero reads as 1
  EXPECT_EQ(s["rnd_seq"], "");
  EXPECT_EQ(s["rnd_pos"], -1);
  EXPECT_EQ(s["log"], json::array());
  EXPECT_EQ(s["browser_silent"], false);  // no run, no watch: nothing found silent
  EXPECT_TRUE(s["error"].is_null());
}

TEST_F(EngineObject, RestAndWaitSeconds) {
  auto e = make();
  // A resume time in the past must read as 0, not as -30. Fractions are cut, not rounded: 90.7
  // gives 90 and 42.5 gives 42.
  e->resume_at.set(clk->now() - 30);
  EXPECT_EQ(e->status()["resume_left"], 0);
  e->resume_at.set(clk->now() + 90.7);
  EXPECT_EQ(e->status()["resume_left"], 90);
  EXPECT_EQ(e->status()["wait_secs"], 0);
  e->_wait_since = clk->now() - 42.5;
  EXPECT_EQ(e->status()["wait_secs"], 42);
}

TEST_F(EngineObject, EventsKeepAtMostAThousand) {
  auto e = make();
  e->_say("plain words");
  e->say("bet", {{"step", 1}});
  auto evs = e->events();
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0].code, "raw");
  EXPECT_EQ(evs[0].text, "plain words");
  EXPECT_EQ(evs[1].text, "");
  // Depends on the fixture setting the time zone to UTC.
  EXPECT_EQ(evs[1].t, "22:13:20");
  // Adds 998 events to the two above and so reaches exactly 1000, which is still allowed. The next
  // one triggers a trim that removes 200 at once and leaves 801, while the total goes on counting
  // to 1001.
  for (int i = 2; i < 1000; ++i) e->say("tie", {{"i", i}});
  EXPECT_EQ(e->events().size(), 1000u);
  e->say("tie", {{"i", 1000}});
  EXPECT_EQ(e->events().size(), 801u);
  EXPECT_EQ(e->event_total(), 1001);
  e->say("tie", {{"i", 1001}});
  EXPECT_EQ(e->event_total(), 1002);
  json s = e->status();
  ASSERT_EQ(s["events"].size(), 60u);
  // With 1001 as the newest value, the last 60 events start at 1001 - 59 = 942.
  EXPECT_EQ(s["events"][0]["vals"]["i"], 942);
  EXPECT_EQ(s["events"][59]["vals"]["i"], 1001);
}

// The window counts hands and log lines by the status's event total: a total
// one ahead of the events it came with made the window skip the newest event
// for good (a settled hand missing from the P&L card).
TEST_F(EngineObject, StatusEventsAndTotalAreOneReading) {
  auto e = make();
  constexpr int N = 20000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < N; ++i) e->say("tie", {{"i", i}});
    done = true;
  });
  int mismatched = 0, read = 0;
  // The second condition forces at least one reading even if the writer finishes before this
  // thread gets going.
  while (!done.load() || read == 0) {
    json s = e->status();
    ++read;
    const json& evs = s["events"];
    if (evs.empty()) continue;
    // The writer numbers its events from 0, so in a consistent snapshot the newest number plus one
    // equals the total. No trim can disturb this, since the total never goes down.
    if (evs.back()["vals"]["i"].get<std::int64_t>() + 1 != s["event_total"].get<std::int64_t>()) ++mismatched;
  }
  writer.join();
  EXPECT_EQ(mismatched, 0) << "of " << read << " readings";
}

TEST_F(EngineObject, PauseToggles) {
  auto e = make();
  EXPECT_TRUE(e->toggle_pause());
  EXPECT_TRUE(e->status()["paused"]);
  EXPECT_FALSE(e->toggle_pause());
  EXPECT_FALSE(e->status()["paused"]);
}

TEST_F(EngineObject, SetStepClampsAndSays) {
  auto e = make({{"martin_steps", 4}});
  // With four steps configured, 9 is cut to 4 and 0 is raised to 1; the event carries the step
  // after clamping.
  e->set_step(9);
  EXPECT_EQ(e->step, 4);
  e->set_step(0);
  EXPECT_EQ(e->step, 1);
  EXPECT_EQ(last_vals(*e, "set_step")["step"], 1);
}

TEST_F(EngineObject, ZeroSleepReturnsAtOnceAndLongSleepRunsOnTheClock) {
  auto e = make();
  double t0 = clk->now();
  EXPECT_TRUE(e->_sleep(0));
  EXPECT_EQ(clk->now(), t0);
  EXPECT_TRUE(e->_sleep(15));
  EXPECT_GE(clk->now() - t0, 15.0);
  // The sleep is made of short slices, so it may run slightly past 15 seconds but not by more than
  // 0.2.
  EXPECT_LT(clk->now() - t0, 15.2);
}

// A clock on which the engine is stopped while it sleeps.
class StopOnSleep : public core::Clock {
 public:
  explicit StopOnSleep(std::function<void()> on_sleep) : on_sleep_(std::move(on_sleep)) {}
  double now() override { return mono_; }
  double wall_now() override { return 1.7e9 + mono_; }
  // Counts the slice in full before the callback stops the engine, so `slept_` tells how much
  // sleep was asked for up to the stop.
  bool sleep_for(core::Seconds d, const core::StopEvent* stop) override {
    slept_ += d.count();
    mono_ += d.count();
    if (on_sleep_) on_sleep_();
    return stop && stop->is_set();
  }
  double slept_ = 0, mono_ = 100;
  std::function<void()> on_sleep_;
};

TEST_F(EngineObject, StopDuringALongSleepReturnsAtOnce) {
  // The clock has to exist before the engine that it stops, so the lambda holds this pointer by
  // reference and it is filled in before the first sleep.
  EngineProbe* eng = nullptr;
  auto c = std::make_shared<StopOnSleep>([&] { eng->stop(); });
  EngineProbe e(default_cfg(), {}, c);
  eng = &e;
  EXPECT_FALSE(e._sleep(15));
  // Allows one slice of 0.15 seconds; the tiny extra absorbs floating-point error.
  EXPECT_LE(c->slept_, 0.15 + 1e-9);
}

TEST_F(EngineObject, StopWakesARealSleepAtOnce) {
  EngineProbe e(default_cfg(), {}, std::make_shared<core::SystemClock>());
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    e.stop();
  });
  auto t0 = std::chrono::steady_clock::now();
  // Uses the system clock, so here the stop has to wake a thread that is really waiting. Two
  // seconds is generous for a slow machine yet far below the 15 asked for.
  EXPECT_FALSE(e._sleep(15));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(EngineObject, SessionWatchRunsEvery25Seconds) {
  auto e = make();
  EXPECT_TRUE(e->_sleep(60));
  EXPECT_EQ(casino->calls["evo_failed"], 3);  // at 0, 25 and 50 s
  e->room.set("Speed Baccarat A");
  casino->with([](auto& c) { return c.session_dead = true; });
  // Moves past the 25-second interval, otherwise the watch would return false without looking at
  // the dead session.
  clk->advance(core::Seconds(30));
  EXPECT_TRUE(e->_watch_session());
  EXPECT_EQ(codes(*e), (std::vector<std::string>{"session_lost", "recovered"}));
  EXPECT_EQ(casino->calls["recover_session"], 1);
  EXPECT_FALSE(e->room.get());
  EXPECT_FALSE(e->_watch_session());  // too soon
  // A check that itself fails does not count as a lost session, so the watch returns false.
  casino->with([](auto& c) { return c.evo_failed_error = true; });
  clk->advance(core::Seconds(30));
  EXPECT_FALSE(e->_watch_session());
}

TEST_F(EngineObject, ThreadLifecycle) {
  auto e = make();
  std::atomic<int> passes{0};
  e->set_pass([&](Engine& self) {
    ++passes;
    self.phase.set(phases::WATCH);
    return probe(self)._sleep(1.0);
  });
  e->count = 7;
  ASSERT_TRUE(e->start());
  EXPECT_TRUE(e->running());
  EXPECT_FALSE(e->start());  // already running: nothing changes
  EXPECT_EQ(e->count, 7);
  while (passes < 3) std::this_thread::yield();
  e->stop();
  ASSERT_TRUE(e->join(10));
  EXPECT_FALSE(e->running());
  EXPECT_EQ(e->phase.get(), "STOPPED");
  EXPECT_EQ(e->events().back().code, "engine_stop");
  // A new start runs the loop again with every counter kept.
  e->set_pass([](Engine&) { return false; });
  // Start has to clear this pause; if it stayed, the loop would be held and the join would time
  // out.
  e->toggle_pause();
  ASSERT_TRUE(e->start());
  ASSERT_TRUE(e->join(10));
  EXPECT_FALSE(e->paused());
  EXPECT_EQ(e->count, 7);
}

TEST_F(EngineObject, AnErrorIsReportedAndTheLoopCarriesOn) {
  auto e = make();
  std::atomic<int> calls{0};
  e->set_pass([&](Engine&) -> bool {
    // The 200 characters check the cut to 150 in the event and the status. The second pass returns
    // false, so two calls prove that the loop survived the exception.
    if (++calls == 1) throw std::runtime_error(std::string(200, 'x'));
    return false;
  });
  e->room.set("Table");
  ASSERT_TRUE(e->start());
  ASSERT_TRUE(e->join(10));
  EXPECT_EQ(calls, 2);
  auto err = last_vals(*e, "err_retry");
  ASSERT_TRUE(err.is_object());
  EXPECT_EQ(err["why"].get<std::string>().size(), 150u);
  EXPECT_EQ(e->status()["error"], err["why"]);
  EXPECT_FALSE(e->room.get());
}

TEST_F(EngineObject, PauseHoldsTheLoop) {
  auto e = make();
  std::atomic<int> passes{0};
  e->set_pass([&](Engine& self) {
    ++passes;
    return probe(self)._sleep(1);
  });
  ASSERT_TRUE(e->start());
  e->pause();
  while (e->phase.get() != "PAUSED") std::this_thread::yield();
  int held = passes;
  for (int i = 0; i < 50 && e->phase.get() == "PAUSED"; ++i) std::this_thread::yield();
  // One further pass is tolerated because the pause can arrive while the loop is between its
  // checks.
  EXPECT_LE(passes - held, 1);
  // Stopping must also release a loop that is held in pause, or the join below fails.
  e->stop();
  ASSERT_TRUE(e->join(10));
}
