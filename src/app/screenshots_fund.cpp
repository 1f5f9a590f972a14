// The bankroll panel in both forms, the recovery and bust-stop cards, the
// settings tab and each state of the Telegram row with its QR window,
// written as `<screen>-<state>-<lang>-<scale>.png`.

#include "app/screenshots_states.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/kit/round.h"
#include "app/kit/ui_theme.h"
#include "app/offline_backend.h"
#include "app/screens/fund.h"
#include "app/screens/telegram.h"
#include "app/screens/screens.h"
#include "app/velmora.h"
#include "core/config.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"

namespace brisquel::sheets {

// Named, not anonymous: the screenshot files compile in one batch and
// share helper and table names.
namespace fund_sheet {

using Json = nlohmann::ordered_json;

// Fixed answers for the referral, currency and server address, so these values are the same on
// each run.
class ShotBackend : public app::OfflineBackend {
 public:
  service::ReferralInfo get_referral(const std::string&) override {
    service::ReferralInfo r;
    r.code = "K7Q2ABCD";
    r.count = 12;
    r.earned = 1234.5;
    r.rate = 20;
    r.wallet = "TQ1xYzWallet0123456789abcdEFGH";
    return r;
  }
  std::string get_currency() const override { return "USDT"; }
  std::string server_url() const override { return "https://brisquel.example"; }
};

// Draining the queue comes last in a round, so events raised by the drained callbacks are handled
// in the next one. Six rounds let such chains of work run out.
void settle(app::ManualScheduler& sched, core::QueueDispatcher& queue) {
  for (int i = 0; i < 6; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    sched.run_idle();
    queue.drain();
  }
}

// A checkerboard stands in for the service's QR image.
std::string fake_qr() {
  // 20 cells of 8 pixels plus a border of 2 on each side make 164. The white fill is needed
  // because a new QImage starts with undefined pixels.
  QImage img(164, 164, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  // Two cells in five are black, shifted from row to row: row 0 starts with black at x = 0 and 3,
  // row 1 at x = 1 and 4.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      if ((x * 7 + y * 3) % 5 < 2) p.fillRect(2 + x * 8, 2 + y * 8, 8, 8, Qt::black);
  // The painter has to finish before the image is encoded.
  p.end();
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return bytes.toBase64().toStdString();
}

struct Shot {
  // `screen` also picks the tab: "settings" opens the settings tab and other values open the bet
  // tab. Both names together form the name given to the visitor.
  std::string screen, state;
  Json settings = Json::object();
  // Builds what is shot; answers the widget to grab (null: the window's tab content).
  std::function<QWidget*(app::Brisquel&, QWidget& host)> build;
};

nlohmann::json tg_status(bool linked, int n) {
  return {{"ok", true}, {"ready", true}, {"linked", linked}, {"n", n}, {"prefs", {{"lost", false}}}};
}

}  // namespace fund_sheet

// Answers the number of shots visited, or -1 as soon as one has no widget or its visit fails. Each
// shot gets its own settings, backend and window, which is rendered and settled before `build`
// adds anything.
int fund_states(const std::string& lang, int pct, const Visit& visit) {
  KeepBase kept;
  using namespace fund_sheet;
  const Json plan{{"fixed_amounts", {10, 20, 40, 80}}, {"capital", 1500}, {"capital_manual", true}};
  // Copies the plan and lays the extra keys over it, so an extra key wins over one of the same
  // name. The 3 plan keys and the 10 of `limits` give 13.
  auto with = [&plan](Json extra) {
    Json s = plan;
    for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
    return s;
  };
  const Json limits{{"tp_on", true}, {"sl_on", true}, {"tr_on", true}, {"tp_pct", 5}, {"sl_amount", 300},
                    {"sl_restart", true}, {"sl_restart_max", 3}, {"tr_restart_wait", 15}, {"sched_start_on", true},
                    {"sched_start", "09:07"}};
  auto panel = [](bool compact) {
    // `compact` is captured by value because the returned function runs long after panel() has
    // ended; tg_row copies `fill` for the same reason.
    return [compact](app::Brisquel& w, QWidget& host) -> QWidget* {
      screens::FundPanel::of(w)._fund_section(&host, compact);
      return &host;
    };
  };
  auto tg_row = [](std::function<void(screens::TelegramLink&)> fill) {
    return [fill](app::Brisquel& w, QWidget& host) -> QWidget* {
      auto& row = screens::TelegramLink::of(w);
      // The row is built first, so that the status passed in by `fill` has widgets to change.
      row._tg_alert_row(&host);
      fill(row);
      return &host;
    };
  };
  std::vector<Shot> shots{
      {"fund", "compact_off", plan, panel(true)},
      {"fund", "compact_on", with(limits), panel(true)},
      {"fund", "full_on", with(limits), panel(false)},
      {"fund", "recovery_bust",
       with({{"recovery_on", true}, {"recovery_mult", 1.5}, {"bust_stop", true}}),
       [](app::Brisquel& w, QWidget& host) -> QWidget* {
         screens::FundPanel::of(w)._recovery_box(&host);
         screens::FundPanel::of(w)._bust_stop_box(&host);
         return &host;
       }},
      {"fund", "recovery_off", plan,
       [](app::Brisquel& w, QWidget& host) -> QWidget* {
         screens::FundPanel::of(w)._recovery_box(&host);
         return &host;
       }},
      {"settings", "stake", Json{{"currency", "USDT"}}, nullptr},
      {"settings", "db_site", Json{{"db_rules", {"standard", "lightning"}}}, nullptr},
      {"tg", "not_linked", Json::object(), tg_row([](auto& r) { r._tg_got(tg_status(false, 0)); })},
      {"tg", "waiting", Json::object(), tg_row([](auto& r) {
         r._tg_got(tg_status(false, 0));
         r.link_answer({{"ok", true}, {"url", "https://t.me/brisquel_bot?start=K7Q2"}}, false);
       })},
      {"tg", "linked_1", Json::object(), tg_row([](auto& r) { r._tg_got(tg_status(true, 1)); })},
      {"tg", "linked_3", Json::object(), tg_row([](auto& r) { r._tg_got(tg_status(true, 3)); })},
      {"tg", "linked_max", Json::object(), tg_row([](auto& r) { r._tg_got(tg_status(true, 5)); })},
      {"tg", "qr_window", Json::object(),
       [](app::Brisquel& w, QWidget& host) -> QWidget* {
         auto& row = screens::TelegramLink::of(w);
         row._tg_alert_row(&host);
         row._tg_got(tg_status(false, 0));
         row._tg_qr_show(fake_qr(), "K7Q2");
         // Answers the separate QR window and not the host, so the host's width and height steps
         // below are skipped for this shot.
         return row.qr_window();
       }},
  };
  int shown = 0;
  for (const Shot& shot : shots) {
    const StateDir data(kept);
    fresh_settings(data, lang, pct, shot.settings);
    ShotBackend backend;
    backend.user_rec = {{"user_id", "demo01"}};
    app::ManualScheduler sched;
    // Replaces the window's dispatcher before the first render, so callbacks posted to it wait
    // until settle() drains them at a known point.
    auto queue = std::make_shared<core::QueueDispatcher>();
    app::Brisquel win(window_options(&backend, &sched));
    screens::install_screen_builders(win);
    win.dispatcher = queue;
    win.state().user_id = "demo01";
    win.state().state_name = "MAIN";
    win.state().run_state = "DONE";
    if (shot.state == "db_site") {
      win.state().cur_site = "ayx";
      win.state().cur_game = "db_baccarat";
    }
    win.state().tab = shot.screen == "settings" ? "settings" : "bet";
    win.render();
    win.show();
    settle(sched, queue.operator*());
    // Declared after the window and therefore destroyed before it, while the objects that built
    // its content still exist.
    QWidget host;
    kit::set_bg(&host, "bg");
    auto* hl = new QVBoxLayout(&host);
    hl->setContentsMargins(16, 8, 16, 8);
    // The default for shots without `build`, such as those of the settings tab.
    QWidget* target = win.tab_content();
    if (shot.build) target = shot.build(win, host);
    if (target == &host) {
      // The stretch goes in after the panel's widgets and takes up spare height, which keeps them
      // at the top. The host takes the tab's width, so texts wrap as they do in the window, or a
      // scaled 540 if there is no tab content.
      hl->addStretch(1);
      host.setFixedWidth(win.tab_content() ? win.tab_content()->width() : win.px(540));
      host.show();
    }
    // Work begun by `build` may still be running on other threads; settling while waiting lets its
    // results reach the widgets before the size is taken.
    await_workers(&win, [&] { settle(sched, *queue); });
    // Repeated because a new height can cause another layout pass, which may change the height
    // asked for.
    for (int i = 0; i < 3; ++i) {
      settle(sched, *queue);
      // the panel's whole height at its width (wrapped texts grow as it
      // narrows): adjustSize() stops at two thirds of the screen
      if (target == &host)
        host.resize(host.width(), host.hasHeightForWidth() ? std::max(host.heightForWidth(host.width()), host.sizeHint().height())
                                                           : host.sizeHint().height());
    }
    if (!target || !visit({QString::fromStdString(shot.screen + "-" + shot.state), target, &win})) return -1;
    // The QR window is separate from the host, so it is closed here, before the next shot begins.
    if (auto* qr = screens::TelegramLink::of(win).qr_window()) qr->close();
    ++shown;
  }
  return shown;
}

}  // namespace brisquel::sheets
