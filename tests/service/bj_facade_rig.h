#pragma once
// The backend's blackjack facade on the fake blackjack provider: an entry
// side and adapter that answer as scripted, an engine clock that can be held,
// and a backend wired to the fake casino whose armed switch follows the
// backend's arming and disarming.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "blackjack/bj_engine.h"
#include "core/clock.h"
#include "core/config.h"
#include "service/backend.h"
#include "service/wiring.h"
#include "support/blackjack/fake_bj.h"
#include "support/fast_clock.h"
#include "support/temp_dir.h"

namespace brisquel::testing {

namespace {

namespace bj = brisquel::blackjack;
using nlohmann::json;
using service::Backend;
using service::BackendWiring;

// The browser side as the entry worker asks it.
class EntryLobby final : public LobbySide {
 public:
  std::atomic<bool> running{true}, signed_in{true};
  std::atomic<int> launches{0};
  std::function<void()> on_running;
  bool is_running() override {
    if (on_running) on_running();
    return running.load();
  }
  bool launch(const std::optional<std::string>&, bool) override {
    ++launches;
    running = true;
    return true;
  }
  bool is_logged_in(double) override { return signed_in.load(); }

 protected:
  void missing(const char*) override {}
};

// An entry adapter whose open_game is scripted: it reports two progress
// codes, then fails with `error` unless it is empty.
class ScriptedEntry final : public bj::BJEntryAdapter {
 public:
  std::function<void()> during;  // runs inside open_game
  std::string error;
  std::atomic<int> opens{0};
  std::mutex m;
  std::string kind;
  std::optional<std::string> id;
  std::vector<std::string> steps_seen;  // the backend's step after each progress code
  Backend* backend = nullptr;

  std::vector<bj::BJLobbyRow> seat_candidates(const std::vector<bj::BJLobbyRow>& rows,
                                              const std::set<std::string>&) override {
    return rows;
  }
  bool open_game(const std::string& k, const std::optional<std::string>& table_id, const ProgressFn& progress,
                 double) override {
    ++opens;
    {
      std::lock_guard g(m);
      kind = k;
      id = table_id;
    }
    for (const char* code : {"open_lobby", "wait_iframe"}) {
      progress(code);
      std::lock_guard g(m);
      steps_seen.push_back(backend->bj_step());
    }
    if (during) during();
    if (!error.empty()) throw std::runtime_error(error);
    return true;
  }
  std::optional<std::string> resolve_and_enter(const std::string&, const std::optional<std::string>&,
                                               const ProgressFn&, bool) override {
    return std::nullopt;
  }
  bj::RecoverResult recover(const std::string&, const std::string&, double) override { return {}; }
};

// A clock for an engine whose thread can be held at its next look at the
// time, as an engine in the middle of a slow click would be.
class HoldClock final : public core::Clock {
 public:
  explicit HoldClock(std::shared_ptr<core::Clock> inner) : inner_(std::move(inner)) {}
  double now() override {
    pass();
    return inner_->now();
  }
  double wall_now() override { return inner_->wall_now(); }
  bool sleep_for(core::Seconds d, const core::StopEvent* stop) override {
    pass();
    return inner_->sleep_for(d, stop);
  }
  // Whether a thread has come to wait since the hold began.
  bool holding() {
    std::lock_guard g(m_);
    return waiting_ > 0;
  }
  void hold(bool on) {
    std::lock_guard g(m_);
    held_ = on;
    cv_.notify_all();
  }

 private:
  void pass() {
    std::unique_lock g(m_);
    if (held_) ++waiting_;
    cv_.wait(g, [&] { return !held_; });
  }
  std::shared_ptr<core::Clock> inner_;
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
  int waiting_ = 0;
};

FakeBjOptions quick_table() {
  FakeBjOptions o;
  o.kind = "inf";
  o.bet_window = 4;
  o.result = 2;
  FakeBjTable t;
  t.id = "t1";
  t.name = "Infinite Blackjack";
  t.min = 1;
  o.tables = {t};
  return o;
}

struct FacadeRig {
  ScopedBase base;
  std::shared_ptr<FastClock> clock;
  std::shared_ptr<core::Clock> backend_clock;
  std::shared_ptr<HoldClock> engine_clock = std::make_shared<HoldClock>(clock);
  std::shared_ptr<EntryLobby> lobby = std::make_shared<EntryLobby>();
  std::shared_ptr<ScriptedEntry> entry = std::make_shared<ScriptedEntry>();
  std::unique_ptr<FakeBjCasino> casino;
  std::atomic<bool> pp{false};
  std::atomic<int> configured{0}, disarmed{0}, driver_asks{0};
  std::mutex m;
  std::vector<std::shared_ptr<bj::BJEngine>> engines;
  std::unique_ptr<Backend> backend;

  // `backend_clock`: the backend's own clock (empty: the casino's).
  // `pace`: how many times faster than real time the table and engine run.
  // `browser_probe`: the wiring's (empty: none, no browser watch).
  explicit FacadeRig(FakeBjOptions opt = quick_table(), std::shared_ptr<core::Clock> backend_clock = nullptr,
                     double pace = 100, std::function<bool()> browser_probe = {})
      : clock(std::make_shared<FastClock>(pace)), backend_clock(std::move(backend_clock)) {
    config::data_path("settings.json");
    casino = std::make_unique<FakeBjCasino>(clock, std::move(opt));
    BackendWiring w;
    w.is_bj = [] { return true; };
    w.is_pp = [this] { return pp.load(); };
    w.lobby = [this] { return std::static_pointer_cast<LobbySide>(lobby); };
    w.configure_run = [this](const config::Settings&) {
      ++configured;
      casino->set_armed(true);
    };
    w.disarm = [this] {
      ++disarmed;
      casino->set_armed(false);
    };
    w.bj_entry = [this] { return std::static_pointer_cast<bj::BJEntryAdapter>(entry); };
    w.browser_probe = std::move(browser_probe);
    w.bj_driver = [this] {
      ++driver_asks;
      return std::static_pointer_cast<bj::BJRoomDriver>(casino->R());
    };
    w.make_bj_engine = [this](json cfg) {
      cfg["provider"] = "evolution";
      auto mods = casino->modules();
      auto eng = std::make_shared<bj::BJEngine>(cfg, mods, mods, engine_clock);
      std::lock_guard g(m);
      engines.push_back(eng);
      return eng;
    };
    Backend::Options o;
    o.clock = this->backend_clock ? this->backend_clock.get() : clock.get();
    o.outbox.run_thread = false;
    o.service_threads = false;
    o.board_loop = false;
    backend = std::make_unique<Backend>(std::move(w), o);
    entry->backend = backend.get();
  }
  ~FacadeRig() {
    engine_clock->hold(false);
    backend.reset();
  }
  int alive() {
    std::lock_guard g(m);
    int n = 0;
    for (const auto& e : engines) n += e->running();
    return n;
  }
  json cfg(json extra = json::object()) {
    json c = {{"table_kind", "inf"}, {"table_id", "t1"}, {"base", 1}};
    c.update(extra);
    return c;
  }
};

}  // namespace

}  // namespace brisquel::testing
