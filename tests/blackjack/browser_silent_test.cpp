// A browser that stops answering during a blackjack run: the engine's
// events say so within 10 s and say when it answers again; the watch goes
// on while a Stop finishes a standing hand, and a stake the dead browser
// left standing is written down with its event and error.log entry.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "bj_fixture.h"
#include "blackjack/bj_engine.h"

namespace brisquel::testing {

using nlohmann::json;

namespace {

// A browser the test stops and lets go on at chosen times of the run. A
// probe of a stopped browser takes the real probe's 2 s time-out.
struct Browser {
  std::shared_ptr<FollowClock> clock;
  std::function<bool(double elapsed)> answers;
  core::StopEvent gone;  // the engine ended: a probe in its time-out returns
  double start = 0;

  std::function<bool()> probe() {
    return [this] {
      clock->follow_here();
      if (answers(clock->now() - start)) return true;
      clock->wait_until(clock->now() + 2.0, &gone);
      return false;
    };
  }
};

// The first time, on the script clock, that each code appeared in the events.
struct FirstSeen {
  std::mutex m;
  std::map<std::string, double> at;
  void watch(BjRig& rig, std::vector<std::string> codes) {
    rig.clock->every([this, &rig, codes] {
      const auto evs = rig.eng->events();
      std::lock_guard g(m);
      for (const auto& c : codes)
        if (!at.count(c))
          for (const auto& e : evs)
            if (e.code == c) at[c] = rig.clock->elapsed();
    });
  }
  std::optional<double> of(const std::string& code) {
    std::lock_guard g(m);
    auto it = at.find(code);
    return it == at.end() ? std::nullopt : std::optional<double>(it->second);
  }
};

// A rig whose engine asks `browser` about once a second.
std::unique_ptr<BjRig> watched_rig(Browser& browser, FakeBjOptions opt) {
  auto rig = std::make_unique<BjRig>(std::move(opt), json::object(), true, [&browser](std::shared_ptr<ScriptClock> c) {
    browser.clock = std::make_shared<FollowClock>(c);
    return browser.clock;
  });
  browser.start = browser.clock->now();
  rig->eng->set_browser_probe(browser.probe());
  rig->eng->set_on_end([&browser](bool) { browser.gone.set(); });
  return rig;
}

}  // namespace

TEST(DataSurvives, ABlackjackRunShowsABrowserThatStopsAnsweringWithinTenSecondsAndItsReturn) {
  // Stopped from 20 s to 60 s of the run, then answering again.
  Browser browser;
  browser.answers = [](double t) { return t < 20 || t >= 60; };
  auto rig = watched_rig(browser, short_rounds("inf"));
  FirstSeen seen;
  seen.watch(*rig, {"browser_silent", "browser_back"});
  rig->run(100);

  const auto silent = seen.of("browser_silent"), back = seen.of("browser_back");
  ASSERT_TRUE(silent) << "a stopped browser was never shown";
  EXPECT_GT(*silent, 20);
  EXPECT_LE(*silent, 30) << "shown later than 10 s after the browser stopped";
  ASSERT_TRUE(back) << "the browser's return was never shown";
  EXPECT_GE(*back, 60);
  EXPECT_LE(*back, 65);
  EXPECT_EQ(rig->count("browser_silent"), 1);
  EXPECT_EQ(rig->count("browser_back"), 1);
  // The engine played on meanwhile: hands were booked after the return.
  EXPECT_GT(rig->casino->count("bet"), 1);
}

TEST(DataSurvives, AStopFinishingAHandKeepsTheBrowserWatchAndAStakeTheBrowserLeftIsWrittenDown) {
  // Stop is asked with the stake on the table and a decision pending; the
  // browser stops answering then and the table is never read again.
  Browser browser;
  std::atomic<double> asked{-1};
  browser.answers = [&asked](double) { return asked.load() < 0; };
  auto rig = watched_rig(browser, short_rounds("inf"));
  rig->clock->every([&] {
    FakeBjCasino& c = *rig->casino;
    if (asked < 0 && c.count("bet") == 1 && c.phase_now() == "InitialDecision" && c.count("decide") == 0) {
      asked = rig->clock->elapsed();
      c.set_screen(false);
      c.set_recover_ok(false);
      c.set_reenter_ok(false);
      rig->eng->stop();
    }
  });
  FirstSeen seen;
  seen.watch(*rig, {"browser_silent"});
  rig->run(1000);
  ASSERT_GE(asked.load(), 0) << "the decision never came";

  const auto silent = seen.of("browser_silent");
  ASSERT_TRUE(silent) << "the watch ended with the Stop, not with the engine";
  EXPECT_LE(*silent, asked + 10);
  // In order: the hand is being finished, the browser is shown silent, the
  // stake is written down, the engine ends.
  std::vector<std::string> order;
  for (const auto& code : rig->codes())
    if (code == "finish_hand" || code == "browser_silent" || code == "hand_unsettled" || code == "engine_stop")
      order.push_back(code);
  EXPECT_EQ(order, (std::vector<std::string>{"finish_hand", "browser_silent", "hand_unsettled", "engine_stop"}));

  const auto rows = bj_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][5], "unsettled");
  EXPECT_EQ(rows[0][6], "");
  EXPECT_TRUE(rig->recs().empty());
  const std::string log = core::read_file(config::data_path("error.log")).value_or("");
  EXPECT_NE(log.find("unsettled stake"), std::string::npos) << log;
  EXPECT_NE(log.find("stood and its result could not be read"), std::string::npos) << log;
}

}  // namespace brisquel::testing
