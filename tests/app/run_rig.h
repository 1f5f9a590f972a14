#pragma once
// One window on the offscreen platform for the run tab tests: a temporary
// data folder, the real Backend (no service threads, no board loop) signed
// in at the fake service, its lobby and room sides the fake casino on a fake
// clock, engines built on the same clock, and the window's tick driven by
// the hand-run scheduler. Message boxes are answered by the test.

#include <QtTest>
#include <deque>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/screens/run_tab.h"
#include "app/ui_loop.h"
#include "app/screens/screens.h"
#include "app/velmora.h"
#include "app/view/methods.h"
#include "core/cfgmap.h"
#include "core/fileio.h"
#include "core/settings_store.h"
#include "core/site_adapter.h"
#include "engine/engine.h"
#include "service/api.h"
#include "service/backend.h"
#include "support/engine/fake_casino.h"
#include "support/service/fake_service.h"
#include "support/temp_dir.h"
#include "window_fixture.h"

namespace brisquel::testing {

using Json = nlohmann::ordered_json;

struct RunRig {
  std::unique_ptr<ScopedBase> base = std::make_unique<ScopedBase>(source_resources());
  FakeService fake;
  std::shared_ptr<core::FakeClock> clk = std::make_shared<core::FakeClock>();
  std::shared_ptr<FakeCasino> casino = std::make_shared<FakeCasino>(clk, 7);
  std::unique_ptr<service::Backend> backend;
  app::ManualScheduler sched;
  std::unique_ptr<app::Brisquel> w;
  std::vector<std::string> warnings, questions;
  std::deque<bool> answers;  // yes/no answers, "no" when empty
  // Runs first in every engine stop, on the thread that stops; empty: none.
  std::function<void()> on_stop;

  explicit RunRig(const Json& settings = Json::object()) {
    write_settings(settings);
    service::api::set_ca_file("");
    service::api::set_builtin_servers(fake.url(), FakeService::unreachable_url());
    service::api::reset_active();
    fake.on("/api/login", FakeResponse::json({{"ok", true}, {"token", "tok-1"}, {"user", {{"user_id", "kim"}}}}));
    casino->install();
    casino->balance = 1000;
    casino->window = 2;
    casino->deal = 1;
    service::BackendWiring wiring;
    wiring.set_pick_rules = [](const nlohmann::json& p) { cfgmap::set_pick_rules(p); };
    wiring.lobby = [c = casino]() { return c->lobby_side(); };
    wiring.room = [c = casino]() { return c->room_side(); };
    wiring.bj_stop = [this] {
      if (on_stop) on_stop();
      // Null while the backend is destroyed: it ends its own engines then.
      if (auto* b = backend.get(); b && b->bj_engine()) b->bj_stop();
    };
    wiring.make_engine = [c = clk](engine::EngineConfig cfg) {
      return std::make_shared<engine::Engine>(std::move(cfg), engine::BetSink{}, c);
    };
    service::Backend::Options opt;
    opt.clock = clk.get();
    opt.service_threads = false;
    opt.board_loop = false;
    opt.outbox.run_thread = false;
    backend = std::make_unique<service::Backend>(wiring, opt);
    w = std::make_unique<app::Brisquel>(app::Brisquel::offscreen(backend.get(), &sched));
    screens::install_screens(*w);
    tab()->clock = clk.get();
    tab()->start_backend_threads = false;
    tab()->warn_box = [this](const std::string& t) { warnings.push_back(t); };
    tab()->ask_box = [this](const std::string& t) {
      questions.push_back(t);
      if (answers.empty()) return false;
      bool a = answers.front();
      answers.pop_front();
      return a;
    };
  }
  ~RunRig() {
    backend->stop_bot(false);
    w.reset();
    backend.reset();
    service::api::wait_async_idle(10);
    service::api::reset_active();
    cfgmap::set_pick_rules(nlohmann::json::array());
    site_adapter::reset();
    core::settings_store().reload();
  }
  screens::RunTab* tab() { return w->findChild<screens::RunTab*>("run_tab"); }
  // Signs in as the sign-in action does and opens the run tab.
  void sign_in(double percent = 100) {
    QVERIFY(backend->login("kim", "pw").ok);
    w->state().user_id = "kim";
    w->state().state_name = "MAIN";
    w->state().tab = "run";
    w->state().run_state = "LOGGED_IN";
    w->_apply_ui_scale(int(percent), false);
    w->render();
    settle();
  }
  void settle() { testing::settle(sched); }
  // One tick of the window (the scheduler's next 1000 ms).
  void tick() {
    sched.advance(1000);
    settle();
  }
  QWidget* find(const char* name) const {
    for (QWidget* root : {w->tab_content(), w->tab_footer()})
      if (root)
        if (auto* x = root->findChild<QWidget*>(name)) return x;
    return nullptr;
  }
  QString label(const char* name) const {
    auto* l = qobject_cast<QLabel*>(find(name));
    return l ? l->text() : QString();
  }
  // The ai method ticked and a ladder of three, as the tabs would store them.
  void plan(double tp = 0) {
    view::Methods m({&w->settings().doc, &w->i18n(), [this] { return backend->get_picks(); }, [this] { w->settings().save(); }});
    m._ai_select();
    w->settings().doc["bet_method"] = "fixed";
    w->settings().doc["fixed_amounts"] = Json{1, 2, 4};
    w->settings().doc["martin_steps"] = 3;
    if (tp > 0) {
      w->settings().doc["tp_on"] = true;
      w->settings().doc["tp_amount"] = tp;
    }
    w->settings().save();
  }
  // The live watcher's pass, as its thread would run it.
  void watch() { backend->watch_pass(); }
  // Signed in with a ladder and a ready casino; Start pressed and its engine running.
  void start_run() {
    sign_in();
    plan();
    watch();
    w->state().run_state = "READY";
    tab()->_do_start();
    QTRY_VERIFY_WITH_TIMEOUT(!tab()->busy(), 30000);
    settle();
    QCOMPARE(QString::fromStdString(w->state().run_state), QString("RUNNING"));
    QVERIFY(backend->status().running);
  }
};

}  // namespace brisquel::testing
