#pragma once
// One offscreen window per game over a backend whose answers the test
// writes: the baccarat run tab (its status) and the blackjack screen (its
// readiness, engine state and status), both with the hand-run scheduler.

#include <QtTest>
#include <memory>
#include <mutex>
#include <string>

#include "app/offline_backend.h"
#include "app/screens/bj_main.h"
#include "app/screens/run_tab.h"
#include "app/screens/screens.h"
#include "app/velmora.h"
#include "support/temp_dir.h"
#include "window_fixture.h"

namespace brisquel::testing {

// The baccarat run as the test writes it.
class BaccaratStub final : public app::OfflineBackend {
 public:
  service::RunStatus st;
  service::RunStatus status() const override { return st; }
  std::vector<double> plan_amounts(const config::Settings&) const override { return {1, 2, 4}; }
};

// The blackjack facade as the test writes it: a readable table, an engine
// that runs or not, its status.
class BlackjackStub final : public app::OfflineBackend {
 public:
  mutable std::mutex m;
  bool ready = true;
  bool running = false;
  nlohmann::json st = nullptr;
  nlohmann::json live(const std::string& key, nlohmann::json def) const override {
    std::lock_guard g(m);
    if (key == "bj_ready") return ready;
    if (key == "bj") return nlohmann::json::object();
    return def;
  }
  bool bj_running() const override { return running; }
  std::string bj_step() const override { return ready ? "lobby_ready" : ""; }
  nlohmann::json bj_status() const override {
    std::lock_guard g(m);
    return st;
  }
};

// A window of one game, shown and active (the keyboard focus is real).
// `game`: "MAIN" (baccarat, run state DONE) or "BJ_MAIN"; `tab` of that screen.
template <class Stub>
struct GameRig {
  std::unique_ptr<ScopedBase> base = std::make_unique<ScopedBase>(source_resources());
  Stub stub;
  app::ManualScheduler sched;
  std::unique_ptr<app::Brisquel> w;

  GameRig(const std::string& game, const std::string& tab, const nlohmann::ordered_json& settings, QSize size) {
    auto doc = settings;
    doc["lang"] = "en";
    write_settings(doc);
    w = std::make_unique<app::Brisquel>(app::Brisquel::offscreen(&stub, &sched));
    screens::install_screens(*w);
    if (auto* t = run_tab()) t->start_backend_threads = false;
    if (auto* s = bj()) {
      s->is_pp = [] { return false; };
      s->lobby_rows = [](bool) { return std::nullopt; };
    }
    w->state().state_name = game;
    w->state().user_id = "kim";
    if (game == "BJ_MAIN") {
      w->state().bj_tab = tab;
    } else {
      w->state().tab = tab;
      w->state().run_state = "DONE";
    }
    w->resize(size);
    w->show();
    w->activateWindow();
    w->render();
    settle();
  }
  screens::RunTab* run_tab() { return w->findChild<screens::RunTab*>("run_tab"); }
  screens::BjScreen* bj() { return w->findChild<screens::BjScreen*>("bj_screen"); }
  void settle() { testing::settle(sched); }
  // Lets every timer fall due (the graph's slide, its last drawing).
  void run_out() {
    sched.advance(2000);
    settle();
  }
};

}  // namespace brisquel::testing
