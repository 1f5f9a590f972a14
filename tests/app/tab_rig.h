#pragma once
// One window on the offscreen platform for the methods and bet tab tests:
// its data folder a temporary one, its backend the real Backend (no service
// threads) signed in against the fake service on loopback, so that picks,
// rules and the settings push go the real way. The casino side's chip row
// is set on the backend as the chip watcher would.

#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/screens/bet_tab.h"
#include "app/screens/methods_tab.h"
#include "app/ui_loop.h"
#include "app/screens/screens.h"
#include "app/velmora.h"
#include "core/cfgmap.h"
#include "core/fileio.h"
#include "core/settings_store.h"
#include "service/api.h"
#include "service/backend.h"
#include "support/service/fake_service.h"
#include "support/temp_dir.h"
#include "json_qcompare.h"

namespace brisquel::testing {

using Json = nlohmann::ordered_json;

inline Json read_settings_file() {
  auto text = core::read_file(config::settings_file());
  return text ? Json::parse(*text, nullptr, false) : Json();
}

struct TabRig {
  std::unique_ptr<ScopedBase> base = std::make_unique<ScopedBase>(source_resources());
  FakeService fake;
  std::unique_ptr<service::Backend> backend;
  app::ManualScheduler sched;
  std::unique_ptr<app::Brisquel> w;

  // `settings`: the file the window starts from; `picks`: the service picks of the sign-in.
  explicit TabRig(const Json& settings = Json::object(), const nlohmann::json& picks = nlohmann::json::array()) {
    std::filesystem::create_directories(config::data_dir());
    std::ofstream(config::settings_file()) << settings.dump();
    core::settings_store().reload();
    service::api::set_ca_file("");
    service::api::set_builtin_servers(fake.url(), FakeService::unreachable_url());
    service::api::reset_active();
    fake.on("/api/login", FakeResponse::json({{"ok", true}, {"token", "tok-1"}, {"user", {{"user_id", "kim"}}},
                                              {"picks", picks}}));
    service::BackendWiring wiring;
    wiring.set_pick_rules = [](const nlohmann::json& p) { cfgmap::set_pick_rules(p); };
    service::Backend::Options opt;
    opt.service_threads = false;
    opt.outbox.run_thread = false;
    backend = std::make_unique<service::Backend>(wiring, opt);
    w = std::make_unique<app::Brisquel>(app::Brisquel::offscreen(backend.get(), &sched));
    screens::install_screens(*w);
  }
  ~TabRig() {
    w.reset();
    service::api::wait_async_idle(10);
    service::api::reset_active();
    cfgmap::set_pick_rules(nlohmann::json::array());
    core::settings_store().reload();
  }
  void sign_in() { QVERIFY(backend->login("kim", "pw").ok); }
  void chips(std::vector<double> values, std::string cur = "$") {
    auto v = backend->casino_view();
    v.chips_seen = std::move(values);
    v.chips_cur = std::move(cur);
    backend->set_casino_view(v);
  }
  void show(const std::string& tab, double percent = 100) {
    w->state().state_name = "MAIN";
    w->state().tab = tab;
    w->_apply_ui_scale(int(percent), false);
    w->render();
    settle();
  }
  void settle() {
    for (int i = 0; i < 4; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QApplication::processEvents();
      sched.run_idle();
    }
  }
  screens::MethodsTab* methods() { return w->findChild<screens::MethodsTab*>("methods_tab"); }
  screens::BetTab* bet() { return w->findChild<screens::BetTab*>("bet_tab"); }
  // Texts of the labels under `root` with this object name, in order.
  static QStringList texts(QWidget* root, const char* name) {
    QStringList out;
    if (!root) return out;
    for (QLabel* l : root->findChildren<QLabel*>(name))
      if (!l->isHidden()) out << l->text();
    return out;
  }
};

}  // namespace brisquel::testing
