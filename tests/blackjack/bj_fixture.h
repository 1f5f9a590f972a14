#pragma once
// A blackjack engine on the fake provider under a scripted fake clock:
// actions run on the engine thread when the clock passes their time, so a
// scenario (a screen that goes away, a limit switched off during a wait)
// happens at the same point of every run.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "blackjack/bj_engine.h"
#include "core/clock.h"
#include "core/fileio.h"
#include "core/config.h"
#include "core/stake_marks.h"
#include "support/blackjack/fake_bj.h"
#include "support/journal_rows.h"
#include "support/temp_dir.h"
#include "core/text.h"

namespace brisquel::testing {

class ScriptClock final : public core::Clock {
 public:
  double now() override { return inner_.now(); }
  double wall_now() override { return inner_.wall_now(); }
  bool sleep_for(core::Seconds d, const core::StopEvent* stop) override {
    inner_.advance(d);
    run_due();
    return stop && stop->is_set();
  }
  // `fn` runs once, at the first sleep that ends at or after `at` seconds
  // from the clock's start.
  void at(double at, std::function<void()> fn) {
    std::lock_guard g(m_);
    actions_.push_back({start_ + at, std::move(fn)});
  }
  // Runs after every sleep.
  void every(std::function<void()> fn) {
    std::lock_guard g(m_);
    always_.push_back(std::move(fn));
  }
  double elapsed() { return inner_.now() - start_; }

 private:
  void run_due() {
    std::vector<std::function<void()>> due, always;
    {
      std::lock_guard g(m_);
      const double t = inner_.now();
      for (auto it = actions_.begin(); it != actions_.end();) {
        if (it->first <= t) {
          due.push_back(std::move(it->second));
          it = actions_.erase(it);
        } else {
          ++it;
        }
      }
      always = always_;
    }
    for (auto& f : due) f();
    for (auto& f : always) f();
  }
  core::FakeClock inner_;
  double start_ = inner_.now();
  std::mutex m_;
  std::vector<std::pair<double, std::function<void()>>> actions_;
  std::vector<std::function<void()>> always_;
};

// The engine's clock when a browser watch runs beside the engine thread:
// the engine thread moves the script clock as ever; the watch thread's
// waits follow it and never move it. The two go in step: once the watch is
// due, the engine goes on only after the watch has taken its step, so the
// watch neither hurries the table on nor falls behind it on a busy machine.
class FollowClock final : public core::Clock {
 public:
  explicit FollowClock(std::shared_ptr<ScriptClock> lead) : lead_(std::move(lead)) {}
  double now() override { return lead_->now(); }
  double wall_now() override { return lead_->wall_now(); }
  bool sleep_for(core::Seconds d, const core::StopEvent* stop) override {
    if (following()) return wait_until(now() + d.count(), stop);
    const bool stopped = lead_->sleep_for(d, stop);
    std::unique_lock l(m_);
    cv_.notify_all();
    cv_.wait(l, [&] { return released_ || (!busy_ && !(due_ && *due_ <= lead_->now())); });
    return stopped;
  }
  // Marks the calling thread as the one that follows.
  void follow_here() {
    std::lock_guard g(m_);
    if (follower_ == std::this_thread::get_id()) return;
    follower_ = std::this_thread::get_id();
    busy_ = true;
  }
  // The follower waits until the engine's time reaches `t` or `stop` is
  // set; true when stopped. A stopped follower no longer holds the engine.
  bool wait_until(double t, const core::StopEvent* stop) {
    auto wake = [this] {
      std::lock_guard g(m_);
      cv_.notify_all();
    };
    std::optional<core::StopEvent::Listener> listening;
    if (stop) listening.emplace(stop->listen(wake));
    std::unique_lock l(m_);
    busy_ = false;
    due_ = t;
    cv_.notify_all();
    cv_.wait(l, [&] { return (stop && stop->is_set()) || lead_->now() >= t; });
    due_.reset();
    const bool stopped = stop && stop->is_set();
    if (stopped) released_ = true;
    busy_ = !released_;
    cv_.notify_all();
    return stopped;
  }

 private:
  bool following() {
    std::lock_guard g(m_);
    return follower_ == std::this_thread::get_id();
  }
  std::shared_ptr<ScriptClock> lead_;
  std::mutex m_;
  std::condition_variable cv_;
  std::thread::id follower_;
  std::optional<double> due_;  // the follower waits for this time
  // The follower runs between two waits. True from the start: the watch's
  // thread starts just before the engine's, and a slow thread start (Wine,
  // a loaded machine) would otherwise let the engine play on alone.
  bool busy_ = true;
  bool released_ = false;
};

struct BjRig {
  ScopedBase base;
  std::shared_ptr<ScriptClock> clock = std::make_shared<ScriptClock>();
  std::unique_ptr<FakeBjCasino> casino;
  std::unique_ptr<blackjack::BJEngine> eng;
  std::mutex rec_m;
  std::vector<nlohmann::json> records;

  // The engine's clock made from the script clock; empty: the script clock itself.
  using ClockOf = std::function<std::shared_ptr<core::Clock>(std::shared_ptr<ScriptClock>)>;

  BjRig(FakeBjOptions opt, nlohmann::json cfg, bool armed = true, const ClockOf& engine_clock = {}) {
    if (!cfg.contains("table_kind")) cfg["table_kind"] = opt.kind;
    if (!cfg.contains("table_id")) cfg["table_id"] = opt.tables.empty() ? (opt.pp ? "2001" : "t1") : opt.tables[0].id;
    casino = std::make_unique<FakeBjCasino>(clock, std::move(opt));
    casino->set_armed(armed);
    if (!cfg.contains("provider")) cfg["provider"] = casino_pp() ? "pragmatic" : "evolution";
    auto mods = casino->modules();
    eng = std::make_unique<blackjack::BJEngine>(cfg, mods, mods,
                                                engine_clock ? engine_clock(clock) : std::shared_ptr<core::Clock>(clock));
    eng->set_bet_session("abcdef012345");
    eng->set_bet_sink([this](const nlohmann::json& r) {
      std::lock_guard g(rec_m);
      records.push_back(r);
      return true;
    });
  }
  bool casino_pp() { return casino->pp(); }

  // Runs the engine until it stops by itself (or `sim_seconds` of fake time
  // pass, then it is stopped); `real_seconds` bounds the wait on a loaded
  // machine.
  void run(double sim_seconds = 1e9, double real_seconds = 60) {
    clock->every([this, until = clock->elapsed() + sim_seconds] {
      if (clock->elapsed() > until) eng->stop();
    });
    eng->start();
    ASSERT_TRUE(eng->join(real_seconds)) << "the engine did not stop";
  }
  std::vector<std::string> codes() const {
    std::vector<std::string> out;
    for (const auto& e : eng->events()) out.push_back(e.code);
    return out;
  }
  int count(const std::string& code) const {
    int n = 0;
    for (const auto& e : eng->events())
      if (e.code == code) ++n;
    return n;
  }
  std::vector<blackjack::BJEvent> events_of(const std::string& code) const {
    std::vector<blackjack::BJEvent> out;
    for (const auto& e : eng->events())
      if (e.code == code) out.push_back(e);
    return out;
  }
  std::string journal() const { return core::read_file(base.base() / "data" / "bj_bets.csv").value_or(""); }
  std::vector<nlohmann::json> recs() {
    std::lock_guard g(rec_m);
    return records;
  }
};

// A table whose rounds take about ten seconds: a 4 s betting window, 2 s of results.
inline FakeBjOptions short_rounds(std::string kind = "inf") {
  FakeBjOptions o;
  o.kind = std::move(kind);
  o.bet_window = 4;
  o.result = 2;
  return o;
}

// A multi-room seam with one watched room, "t1", whose counter the engine
// is handed on every pick, as the watcher's seam does.
inline blackjack::BJWatchSeam one_room_seam(blackjack::BJEngine& eng, std::shared_ptr<blackjack::Counter> room) {
  blackjack::BJWatchSeam seam;
  seam.start = [] { return 1; };
  seam.pick_room = [&eng, room]() -> std::optional<std::string> {
    eng.use_counter(room);
    return std::string("t1");
  };
  seam.release_room = [] {};
  seam.stop = [] {};
  return seam;
}

// The rows of bj_bets.csv after its header, each split at the commas (no
// field of these tests holds a comma).
inline std::vector<std::vector<std::string>> bj_rows() {
  std::vector<std::vector<std::string>> out;
  for (const auto& row : journal_rows("bj_bets.csv")) out.push_back(core::split(row, ','));
  return out;
}

// The watcher's mark of a minimum of `bet` at `table` for round `round`, as
// the watcher writes it before the chips.
inline core::StakeMark minimum_mark(const std::string& table, const std::string& round, double bet) {
  core::StakeMark m;
  m.id = core::new_mark_id();
  m.journal = blackjack::BJ_JOURNAL;
  m.header = blackjack::BJ_JOURNAL_HEADER;
  m.time = "2026-12-17 01:00:00";
  m.table = table;
  m.stake = bet;
  m.row = blackjack::min_row(m.time, table, round, bet, "unsettled", "", "", "", "", m.id);
  return m;
}

// The presses of one kind, in order.
inline std::vector<FakeBjPress> presses_of(FakeBjCasino& c, const std::string& op) {
  std::vector<FakeBjPress> out;
  for (const auto& p : c.presses())
    if (p.op == op) out.push_back(p);
  return out;
}

}  // namespace brisquel::testing
