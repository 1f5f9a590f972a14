// The blackjack screen end to end, once per provider: the window on the
// offscreen platform with the real backend, signed in at the fake service
// with the blackjack game, opens the fixture table in one headless Chromium
// from the run tab, starts by itself once the table is readable, plays until
// a hand is booked, stops, and signs out from the settings tab. The hand's
// result and money are the same in the table's own payouts, the journal, the
// run log and the record the service got; nothing is played after Stop.

#include <QtTest>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <filesystem>
#include <memory>

#include "app/kit/kit.h"
#include "app/kit/round_widgets.h"
#include "app/screens/bj_main.h"
#include "app/screens/screens.h"
#include "app/screens/sign_in.h"
#include "app/velmora.h"
#include "blackjack/bj_adapter.h"
#include "blackjack/bj_room.h"
#include "blackjack/pp_bj_adapter.h"
#include "blackjack/pp_bj_room.h"
#include "blackjack_evo/bj_casino_routes.h"
#include "blackjack_pp/pp_bj_entry_site.h"
#include "browser/chrome.h"
#include "browser/devtools.h"
#include "browser/tabs.h"
#include "core/config.h"
#include "core/num.h"
#include "core/settings_store.h"
#include "core/site_adapter.h"
#include "core/text.h"
#include "providers/db_adapter.h"
#include "providers/evo_wiring.h"
#include "providers/pp_adapter.h"
#include "providers/pp_feed.h"
#include "service/api.h"
#include "service/backend.h"
#include "service/wiring.h"
#include "support/browser/test_browser.h"
#include "support/journal_rows.h"
#include "support/scaled_clock.h"
#include "window_fixture.h"

namespace bj_screen_e2e_test {

using namespace brisquel;
using json = nlohmann::json;
using Json = nlohmann::ordered_json;
using testing::FakeResponse;
using testing::FakeService;
using testing::TestBrowser;

// Generous for a loaded machine; each wait ends as soon as its condition holds.
constexpr int WAIT_MS = 30000;
constexpr int ENTRY_MS = 60000;  // the whole entry: launch request, lobby, table

// The table's word for a settled hand, as the engine books it.
std::string booked_word(const std::string& res) {
  if (res == "WIN") return "win";
  if (res == "BLACKJACK") return "bj";
  if (res == "LOSE") return "lose";
  return "push";
}

// The engine keeps real time: its pace and its hold on a pressed decision
// are measured against the tables' own.
core::SystemClock engine_clock;

// The window, the real backend and the fake service of one sign-in.
struct Rig {
  FakeService fake;
  std::unique_ptr<service::Backend> backend;
  std::unique_ptr<app::Brisquel> w;

  explicit Rig(const Json& settings) {
    std::error_code ec;
    std::filesystem::remove(config::data_path("bj_bets.csv"), ec);
    std::filesystem::remove(config::data_path("bets_outbox.json"), ec);
    std::filesystem::remove(config::data_path(pp_bj_room::DRY_FLAG), ec);
    testing::write_settings(settings);
    service::api::set_ca_file("");
    service::api::set_builtin_servers(fake.url(), FakeService::unreachable_url());
    service::api::reset_active();
    fake.on("/api/login", FakeResponse::json({{"ok", true}, {"token", "tok-1"}, {"user", {{"user_id", "kim"}}}}));
    fake.on("/api/bets", FakeResponse::json({{"ok", true}}));
    service::Backend::Options opt;
    opt.service_threads = false;  // no heartbeat or service socket: the fake answers only what this needs
    opt.board_loop = false;
    opt.clock = &engine_clock;
    backend = std::make_unique<service::Backend>(service::default_wiring(), opt);
    // The window's own timers: its one-second tick and the workers' answers run as in the program.
    w = std::make_unique<app::Brisquel>(app::Brisquel::offscreen(backend.get(), nullptr));
    screens::install_screens(*w);
    w->resize(560, 960);
    w->show();
    w->render();
  }
  ~Rig() {
    backend->bj_stop();
    w.reset();
    backend.reset();
    service::api::wait_async_idle(10);
    service::api::reset_active();
    core::settings_store().reload();
  }

  screens::BjScreen* screen() const { return w->findChild<screens::BjScreen*>("bj_screen"); }
  QString t(const char* key) const { return QString::fromStdString(w->i18n().t(key)); }
  kit::RoundButton* foot() const {
    auto* s = screen();
    return s && s->footer() ? s->footer()->findChild<kit::RoundButton*>("bj_foot_btn") : nullptr;
  }
  QString foot_text() const { return foot() && foot()->isVisible() ? foot()->text() : QString(); }
  QString log() const {
    auto* s = screen();
    return s && s->log_view() ? s->log_view()->toPlainText() : QString();
  }
  void click(QWidget* b) const {
    QVERIFY(b);
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
  }
  // Signs in with the game the settings name, as the user does.
  void sign_in() {
    auto& si = screens::SignIn::of(*w);
    QVERIFY(si._id_var && si._pw_var);
    si._id_var->setText("kim");
    si._pw_var->setText("pw");
    click(w->findChild<kit::RoundButton*>("login_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(w->state().state_name == "BJ_MAIN", WAIT_MS);
  }
  // The events of the engine's status with this code.
  std::vector<json> events(const std::string& code) const {
    std::vector<json> out;
    const json st = backend->bj_status();
    if (st.is_object() && st.contains("events"))
      for (const auto& e : st["events"])
        if (e.value("code", "") == code) out.push_back(e.value("vals", json::object()));
    return out;
  }
  // A tab of the tab bar, pressed.
  void open_tab(const char* label_key) {
    kit::RoundButton* tab = nullptr;
    for (auto* b : w->findChildren<kit::RoundButton*>())
      if (b->text() == t(label_key) && b->isVisible()) tab = b;
    QVERIFY2(tab, label_key);
    QTest::mousePress(tab, Qt::LeftButton, Qt::NoModifier, tab->rect().center());
    QTest::mouseRelease(tab, Qt::LeftButton, Qt::NoModifier, tab->rect().center());
  }

  // How a course meets Stop: once the hand is booked, or while its stake
  // stands (`stake_stands_held`: the table waits for the test, so the run tab's
  // finishing face can be looked at).
  enum class StopAt { after_hand, stake_stands, stake_stands_held };

  // The whole course from the run tab's Open to the sign-out. `after_bet`
  // steers the fixture table once the engine's stake stands; `payouts` reads
  // the table's settled hands, each {bet or stake, net, res}.
  void play(const std::function<void()>& after_bet, const std::function<json()>& payouts,
            StopAt stop_at = StopAt::after_hand) {
    sign_in();
    if (QTest::currentTestFailed()) return;
    QCOMPARE(screen()->built_sig()->tab, std::string("run"));
    QTRY_COMPARE_WITH_TIMEOUT(foot_text(), t("start"), WAIT_MS);  // the entry face's Open
    click(foot());
    // The entry runs; once the table is readable the engine starts by itself.
    QTRY_VERIFY_WITH_TIMEOUT(backend->bj_step() == "lobby_ready" || backend->bj_step() == "error", ENTRY_MS);
    QVERIFY2(backend->bj_step() == "lobby_ready", backend->bj_error().c_str());
    QTRY_VERIFY_WITH_TIMEOUT(backend->bj_running(), WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(foot_text(), t("stop"), WAIT_MS);
    QVERIFY(screen()->ref("bj_phase"));
    QTRY_VERIFY_WITH_TIMEOUT(!events("bet").empty(), WAIT_MS);
    if (stop_at != StopAt::after_hand) {
      // Stop while the stake stands: the hand is played out, and nothing after it.
      click(foot());
      if (stop_at == StopAt::stake_stands_held) {
        QTRY_VERIFY_WITH_TIMEOUT(backend->bj_finishing(), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(screen()->content()->findChild<QLabel*>("bj_run_state") &&
                                     screen()->content()->findChild<QLabel*>("bj_run_state")->text() == t("bj_finishing"),
                                 WAIT_MS);
        QVERIFY(foot() && !foot()->isEnabled());
        QVERIFY(backend->bj_armed().first);  // the table's controls stay usable for this hand
      }
    }
    after_bet();

    // One hand: booked by the engine, written to the journal, shown in the log.
    QTRY_VERIFY_WITH_TIMEOUT(testing::journal_rows("bj_bets.csv").size() == 1, WAIT_MS);
    const json paid = payouts();
    QCOMPARE(int(paid.size()), 1);
    const std::string word = booked_word(paid[0]["res"]);
    const double net = paid[0]["net"].get<double>();
    const auto row = core::split(testing::journal_rows("bj_bets.csv")[0], ',');
    QCOMPARE(QString::fromStdString(row[5]), QString::fromStdString(word));
    QCOMPARE(std::stod(row[6]), net);
    // The log's line of the hand: the result in words and the net as money.
    const QRegularExpression line(
        QStringLiteral(R"(^\d\d:\d\d:\d\d  %1 ([+-])\D*([\d,]+(?:\.\d+)?) · )")
            .arg(QRegularExpression::escape(QString::fromStdString(w->i18n().t("bj_res_" + word)))),
        QRegularExpression::MultilineOption);
    QTRY_VERIFY2_WITH_TIMEOUT(line.match(log()).hasMatch(), qPrintable(log()), WAIT_MS);
    const auto m = line.match(log());
    const double shown = m.captured(2).remove(',').toDouble() * (m.captured(1) == "-" ? -1 : 1);
    QCOMPARE(shown, net);
    // The status card and the graph follow in place.
    QTRY_COMPARE_WITH_TIMEOUT(screen()->ref("bj_hands_played")->text(), QString("1"), WAIT_MS);
    QCOMPARE(int(screen()->pnl().hands()), 1);
    QCOMPARE(screen()->pnl().series().back(), net);

    // Stop: the engine ends and the table face offers Start again.
    if (stop_at == StopAt::after_hand) click(foot());
    QTRY_VERIFY_WITH_TIMEOUT(!backend->bj_running(), WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(foot_text(), t("start"), WAIT_MS);
    QVERIFY(screen()->ref("bj_phase"));  // still the table face
    QVERIFY(!backend->bj_armed().first);
    QCOMPARE(int(payouts().size()), 1);  // nothing was played after the hand
    QCOMPARE(int(testing::journal_rows("bj_bets.csv").size()), 1);

    // The service got the hand's record.
    QVERIFY(fake.wait_for("/api/bets", 1, WAIT_MS / 1000));
    json records = json::array();
    for (const auto& r : fake.requests("/api/bets"))
      for (const auto& b : r.json["bets"]) records.push_back(b);
    QCOMPARE(int(records.size()), 1);
    QCOMPARE(records[0]["game"].get<std::string>(), std::string("blackjack"));
    QCOMPARE(records[0]["res"].get<std::string>(), word);
    QCOMPARE(records[0]["pnl"].get<double>(), net);

    // Sign out from the settings tab: back to the sign-in screen.
    open_tab("tab_settings");
    if (QTest::currentTestFailed()) return;
    QTRY_VERIFY_WITH_TIMEOUT(screen()->built_sig() && screen()->built_sig()->tab == "settings", WAIT_MS);
    click(screen()->content()->findChild<kit::RoundButton*>("logout"));
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(w->state().state_name), QString("LOGIN"), WAIT_MS);
    QCOMPARE(backend->token(), std::string());
  }
};

// A value of the page in a target, as JSON.
json page_json(const std::optional<chrome::DevToolsTarget>& target, const std::string& expr) {
  if (!target) return nullptr;
  chrome::Page p(*target);
  const json v = p.eval("JSON.stringify(" + expr + ")");
  p.close();
  return v.is_string() ? json::parse(v.get<std::string>(), nullptr, false) : json(nullptr);
}

class BjScreenE2eTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The Pragmatic sites' certificates go to the browser's switches before it starts.
    testing::site();
    testing::entry_site();
    TestBrowser::get();
    // The entry's looks at its tabs and the drivers' pauses pass four times
    // faster; the pages answer at once, and a betting window's seconds left
    // are still read against the page.
    core::set_clock(std::make_shared<testing::ScaledClock>(0.25, true));
    chrome::install_evolution();
    pp_adapter::install();
    db_adapter::install();
    blackjack::wire_evo_bj();
    blackjack::wire_pp_bj();
  }
  void cleanupTestCase() { core::set_clock(nullptr); }

  void evolution_hand_from_open_to_sign_out() { evolution(Rig::StopAt::after_hand); }
  void evolution_stop_while_the_stake_stands() { evolution(Rig::StopAt::stake_stands_held); }
  void pragmatic_hand_from_open_to_sign_out() { pragmatic(Rig::StopAt::after_hand); }
  void pragmatic_stop_while_the_stake_stands() { pragmatic(Rig::StopAt::stake_stands); }

 private:
  void evolution(Rig::StopAt stop_at) {
    auto& b = TestBrowser::get();
    b.restore();
    b.reset_tabs();
    // The round moves only when the test says so: our 19 against a 7 that draws a ten.
    testing::install_bj_casino([] { return std::string("step=1&shoe=TS,9H,7D,TC"); });
    b.open(b.stake("bj/stake.html"));  // the user is signed in at the casino
    Rig r(Json{{"site", "stake"}, {"game", "evo_blackjack"}, {"lang", "en"},
               {"bj", {{"table_kind", "inf"}, {"base", 1}}}});
    auto room = blackjack::evo_bj_room();
    const std::string frame = "document.querySelector('iframe').contentWindow";
    r.play([&] { page_json(room->game_target(), frame + ".__next()"); },
           [&] {
             json l = page_json(room->game_target(), frame + ".__ledger");
             return l.is_object() ? l["payouts"] : json::array();
           },
           stop_at);
  }

  void pragmatic(Rig::StopAt stop_at) {
    auto& b = TestBrowser::get();
    b.restore();
    b.reset_tabs();
    auto& site = testing::site();
    config::set_casino_hosts(site.origin(testing::CASINO), "evo.test");
    testing::entry_site().reset();
    pp_bj_room::Session none;
    none.lang = "en";
    pp_bj_room::set_session(none);
    pp_bj_room::_S.set({});
    pp_feed::set_ca_file(site.server().ca_file().string());
    pp_feed::configure(site.feed_url(), testing::CASINO_ID, site.origin(testing::LOBBY));
    // The ONE room's croupier deals by itself; the engine bets in whichever window it meets first.
    testing::entry_site().room_extra(
        "902", "&deal=" + core::float_repr(pp_bj_room::MIN_LEFT + 3) + "&gap=1&idle=1&shoe=TS,9H,7D,TC,9S,7H,TD,5C,8H");
    b.open(site.origin(testing::CASINO) + "/casino/home");
    Rig r(Json{{"site", "stake"}, {"game", "pp_blackjack"}, {"lang", "en"},
               {"bj", {{"table_kind", "inf"}, {"pp_one_table_id", "902"}, {"base", 1}}}});
    // Once our stake stands the croupier opens no further round.
    r.play([] { page_json(pp_bj_room::game_target(), "window.__croupier.gap = 3600"); },
           [] {
             json p = page_json(pp_bj_room::game_target(), "window.__payouts");
             return p.is_array() ? p : json::array();
           },
           stop_at);
  }
};

}  // namespace bj_screen_e2e_test

QTEST_MAIN(bj_screen_e2e_test::BjScreenE2eTest)
#include "bj_screen_e2e_test.moc"
