// The run controls around a hand in play, in the window with the real
// backend against the fake service and the fixture blackjack and baccarat
// tables in one headless Chromium: Log out with a stake standing plays the
// hand out (blackjack with the program's own decisions, baccarat waiting
// for the deal with no chip after the press) and books it before the
// session ends; a switch of table kind plays and books at the table chosen;
// a Stop while the browser does not answer says so and ends, stake written
// down, within the bound counted from the Stop, and a close in that wait
// ends with it.

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QThread>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "app/kit/kit.h"
#include "app/kit/round_widgets.h"
#include "app/screens/bj_main.h"
#include "app/screens/run_tab.h"
#include "app/screens/screens.h"
#include "app/screens/sign_in.h"
#include "app/velmora.h"
#include "blackjack/bj_adapter.h"
#include "blackjack/bj_engine.h"
#include "blackjack/bj_room.h"
#include "blackjack/pp_bj_adapter.h"
#include "blackjack_evo/bj_casino_routes.h"
#include "browser/chrome.h"
#include "browser/devtools.h"
#include "browser/tabs.h"
#include "core/config.h"
#include "core/settings_store.h"
#include "core/stake_marks.h"
#include "core/site_adapter.h"
#include "core/text.h"
#include "providers/db_adapter.h"
#include "providers/evo_wiring.h"
#include "providers/pp_adapter.h"
#include "service/api.h"
#include "service/backend.h"
#include "service/wiring.h"
#include "support/banker_run.h"
#include "support/browser/test_browser.h"
#include "support/journal_rows.h"
#include "support/service/fake_service.h"
#include "support/scaled_clock.h"
#include "window_fixture.h"

namespace brisquel::testing {
namespace {

using json = nlohmann::json;
using Json = nlohmann::ordered_json;

// Generous for a loaded machine; each wait ends as soon as its condition holds.
constexpr double WAIT_S = 30;
constexpr double ENTRY_S = 60;  // the whole entry: launch request, lobby, table

// Journal columns.
constexpr std::size_t COL_TABLE = 2, COL_RESULT = 5, COL_NET = 6, COL_DECISION = 11;

// The engine keeps real time (the table's own pace), and a test moves it on
// past a bound at once.
ScaledClock engine_clock(1.0, true);

// Runs the window's events until `pred` holds; false after `seconds`.
bool wait_for(const std::function<bool()>& pred, double seconds = WAIT_S) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    QThread::msleep(20);
  }
}

// A value of the table's page, as JSON.
json table_json(const std::string& expr) {
  auto target = blackjack::evo_bj_room()->game_target();
  if (!target) return nullptr;
  chrome::Page p(*target);
  const json v = p.eval("JSON.stringify(document.querySelector('iframe').contentWindow." + expr + ")");
  p.close();
  return v.is_string() ? json::parse(v.get<std::string>(), nullptr, false) : json(nullptr);
}

// Runs `script` in the fixture baccarat room (the frame inside the provider's
// game frame); its value as JSON.
json room_json(const std::string& script) {
  auto target = chrome::evo_tab();
  if (!target) return nullptr;
  chrome::Page p(*target);
  const json v = p.eval("(() => { const r = document.getElementById('room'); return r ? JSON.stringify(r.contentWindow.eval(" +
                        json(script).dump() + ")) : null; })()");
  p.close();
  return v.is_string() ? json::parse(v.get<std::string>(), nullptr, false) : json(nullptr);
}

// The baccarat room's own account of the money: chips pressed on its spots
// ("spotclicks"), hands dealt, money settled and its P&L, as numbers.
json room_ledger() {
  json l = room_json("({...document.getElementById('ledger').dataset})");
  if (!l.is_object()) return nullptr;
  for (auto& [k, v] : l.items())
    if (v.is_string()) v = std::stod(v.get<std::string>());
  return l;
}

// Every browser process of this program stopped (SIGSTOP) for the guard's
// life: a browser that does not answer at all.
class FrozenBrowser {
 public:
  FrozenBrowser() {
    const std::string root = TestBrowser::get().root().string();
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(e.path() / "cmdline");
      std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The browser and its helper processes, which carry its profile below the root.
      const bool browser = cmd.find("--remote-debugging") != std::string::npos || cmd.find("--type=") != std::string::npos;
      if (cmd.find(root) == std::string::npos || !browser) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      if (pid != getpid() && ::kill(pid, SIGSTOP) == 0) pids_.push_back(pid);
    }
  }
  ~FrozenBrowser() {
    for (pid_t p : pids_) ::kill(p, SIGCONT);
  }
  bool any() const { return !pids_.empty(); }

 private:
  std::vector<pid_t> pids_;
};

// The window, the real backend and the fake service of one sign-in, with
// `settings`, at the casino `casino` opens in the shared browser.
struct Rig {
  FakeService fake;
  std::unique_ptr<service::Backend> backend;
  std::unique_ptr<app::Brisquel> w;
  std::vector<std::string> boxes;  // the run tab's message boxes, answered no

  // On the fixture Evolution blackjack table that deals `shoe` and moves only when told.
  Rig(const Json& bj, const std::string& shoe)
      : Rig(Json{{"site", "stake"}, {"game", "evo_blackjack"}, {"lang", "en"}, {"bj", bj}}, [shoe](TestBrowser& b) {
          install_bj_casino([shoe] { return "step=1&shoe=" + shoe; });
          b.open(b.stake("bj/stake.html"));  // the user is signed in at the casino
        }) {}

  Rig(const Json& settings, const std::function<void(TestBrowser&)>& casino) {
    auto& b = TestBrowser::get();
    b.restore();
    b.reset_tabs();
    casino(b);
    std::error_code ec;
    for (const char* f : {"bets.csv", "bj_bets.csv", "bets_outbox.json", "stakes_standing.json"})
      std::filesystem::remove(config::data_path(f), ec);
    write_settings(settings);
    service::api::set_ca_file("");
    service::api::set_builtin_servers(fake.url(), FakeService::unreachable_url());
    service::api::reset_active();
    fake.on("/api/login", FakeResponse::json({{"ok", true}, {"token", "tok-1"}, {"user", {{"user_id", "kim"}}}}));
    fake.on("/api/bets", FakeResponse::json({{"ok", true}}));
    service::Backend::Options opt;
    opt.service_threads = false;
    opt.board_loop = false;
    opt.clock = &engine_clock;
    backend = std::make_unique<service::Backend>(service::default_wiring(), opt);
    w = std::make_unique<app::Brisquel>(app::Brisquel::offscreen(backend.get(), nullptr));
    screens::install_screens(*w);
    if (auto* run = w->findChild<screens::RunTab*>("run_tab")) {
      run->warn_box = [this](const std::string& t) { boxes.push_back(t); };
      run->ask_box = [this](const std::string& t) {
        boxes.push_back(t);
        return false;
      };
    }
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
  std::string t(const char* key) const { return w->i18n().t(key); }
  kit::RoundButton* foot() const {
    auto* s = screen();
    return s && s->footer() ? s->footer()->findChild<kit::RoundButton*>("bj_foot_btn") : nullptr;
  }
  std::string foot_text() const {
    return foot() && foot()->isVisible() ? foot()->text().toStdString() : std::string();
  }
  template <class W>
  W* shown(const char* name) const {
    auto* s = screen();
    W* x = s && s->content() ? s->content()->findChild<W*>(name) : nullptr;
    return x && x->isVisible() ? x : nullptr;
  }
  std::string head() const {
    auto* l = shown<QLabel>("bj_run_state");
    return l ? l->text().toStdString() : std::string();
  }
  static void click(QWidget* b) {
    ASSERT_TRUE(b);
    QMouseEvent press(QEvent::MouseButtonPress, b->rect().center(), b->mapToGlobal(b->rect().center()),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, b->rect().center(), b->mapToGlobal(b->rect().center()),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(b, &press);
    QApplication::sendEvent(b, &release);
  }
  void open_tab(const char* label_key) {
    kit::RoundButton* tab = nullptr;
    wait_for([&] {
      for (auto* b : w->findChildren<kit::RoundButton*>())
        if (!tab && b->text().toStdString() == t(label_key) && b->isVisible()) tab = b;
      return tab != nullptr;
    });
    ASSERT_TRUE(tab) << label_key;
    QMouseEvent press(QEvent::MouseButtonPress, tab->rect().center(), tab->mapToGlobal(tab->rect().center()),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tab, &press);  // the tab bar switches on the press
    QMouseEvent release(QEvent::MouseButtonRelease, tab->rect().center(), tab->mapToGlobal(tab->rect().center()),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(tab, &release);
  }
  void sign_in() {
    auto& si = screens::SignIn::of(*w);
    ASSERT_TRUE(si._id_var && si._pw_var);
    si._id_var->setText("kim");
    si._pw_var->setText("pw");
    click(w->findChild<kit::RoundButton*>("login_btn"));
    ASSERT_TRUE(wait_for([&] { return w->state().state_name == "BJ_MAIN" || w->state().state_name == "MAIN"; }));
  }
  std::vector<json> events(const std::string& code) const {
    std::vector<json> out;
    const json st = backend->bj_status();
    if (st.is_object() && st.contains("events"))
      for (const auto& e : st["events"])
        if (e.value("code", "") == code) out.push_back(e.value("vals", json::object()));
    return out;
  }
  // From the run tab's Open to the engine's first stake standing at the table.
  void open_and_bet() {
    ASSERT_TRUE(wait_for([&] { return foot_text() == t("start"); }));
    click(foot());
    ASSERT_TRUE(wait_for([&] { return backend->bj_step() == "lobby_ready" || backend->bj_step() == "error"; }, ENTRY_S));
    ASSERT_EQ(backend->bj_step(), "lobby_ready") << backend->bj_error();
    // Started by the entry, or by a Start pressed once the table shows.
    ASSERT_TRUE(wait_for([&] {
      if (!backend->bj_running() && foot_text() == t("start") && screen()->built_sig() && screen()->built_sig()->ready)
        click(foot());
      return backend->bj_running();
    }));
    ASSERT_TRUE(wait_for([&] { return !events("bet").empty(); }));
  }
  // The baccarat engine's events of `code`, oldest first, and all of them as text.
  std::vector<json> bac_events(const std::string& code) const {
    std::vector<json> out;
    for (const auto& e : backend->status().events)
      if (e.code == code) out.push_back(e.vals);
    return out;
  }
  std::string bac_log() const {
    std::string out;
    for (const auto& e : backend->status().events) out += e.code + " " + e.vals.dump() + "\n";
    return out;
  }
  // A button of the baccarat screen's tab or footer that can be pressed now.
  kit::RoundButton* bac_button(const char* name) const {
    for (QWidget* root : {w->tab_content(), w->tab_footer()})
      if (root)
        for (auto* b : root->findChildren<kit::RoundButton*>(name))
          if (b->isVisible() && b->isEnabled()) return b;
    return nullptr;
  }
  // From the baccarat run tab, once the lobby is read, to the engine's first
  // stake standing at the table.
  void start_and_bet() {
    ASSERT_TRUE(wait_for([&] { return w->state().run_state == "READY" && bac_button("start"); }, ENTRY_S))
        << w->state().run_state;
    click(bac_button("start"));
    ASSERT_TRUE(wait_for([&] { return !bac_events("bet").empty(); }, ENTRY_S)) << bac_log();
  }
  // A pick in one of the bet tab's choice boxes, by the item's text.
  void choose(const char* box, const std::string& item) {
    auto* s = screen();
    ASSERT_TRUE(s && s->content());
    auto* dd = s->content()->findChild<kit::DropDown*>(box);
    ASSERT_TRUE(dd && dd->menu()) << box;
    QAction* hit = nullptr;
    for (QAction* a : dd->menu()->actions())
      if (a->text().toStdString() == item) hit = a;
    ASSERT_TRUE(hit) << item;
    hit->trigger();
    wait_for([] { return false; }, 0.2);  // the tab is built again
  }
};

std::vector<std::string> row_of(std::size_t n = 0) {
  const auto rows = journal_rows("bj_bets.csv");
  return rows.size() > n ? core::split(rows[n], ',') : std::vector<std::string>{};
}

}  // namespace

// Log out while the stake stands: the window stays on the run tab saying the
// hand is finished first, the program itself presses the hand's decision (a
// Double on 11 against a 3; the table's controls stay armed), the journal
// row carries that decision and the table's net, and only then the session
// ends.
TEST(ControlsMeanIt, LogOutWithAStakeStandingPlaysTheHandOutBooksItAndThenSignsOut) {
  Rig r(Json{{"table_kind", "inf"}, {"base", 1}}, "6H,5D,3C,TS,9H,8C");
  r.sign_in();
  r.open_and_bet();
  if (HasFatalFailure()) return;

  r.open_tab("tab_settings");
  ASSERT_TRUE(wait_for([&] { return r.screen()->built_sig() && r.screen()->built_sig()->tab == "settings"; }));
  Rig::click(r.screen()->content()->findChild<kit::RoundButton*>("logout"));
  ASSERT_TRUE(wait_for([&] { return r.shown<QWidget>("logout_after_hand") != nullptr; }))
      << "state " << r.w->state().state_name;
  EXPECT_EQ(r.w->state().state_name, "BJ_MAIN");
  EXPECT_EQ(r.head(), r.t("bj_finishing"));
  EXPECT_TRUE(r.backend->bj_armed().first);  // the hand's decisions still reach the table
  EXPECT_FALSE(r.foot() && r.foot()->isEnabled());

  table_json("__next()");  // the deal: 6 and 5 against a 3
  ASSERT_TRUE(wait_for([&] { return journal_rows("bj_bets.csv").size() == 1; }));
  const json ledger = table_json("__ledger");
  ASSERT_TRUE(ledger.is_object());
  bool doubled = false;
  for (const auto& c : ledger["clicks"])
    if (c.dump().find("\"double\"") != std::string::npos) doubled = true;
  EXPECT_TRUE(doubled) << ledger["clicks"].dump();
  EXPECT_TRUE(r.events("decide_fail").empty());
  const auto row = row_of();
  ASSERT_GT(row.size(), COL_DECISION);
  EXPECT_EQ(row[COL_DECISION], "double");
  ASSERT_EQ(ledger["payouts"].size(), 1u);
  EXPECT_DOUBLE_EQ(std::stod(row[COL_NET]), ledger["payouts"][0]["net"].get<double>());

  ASSERT_TRUE(wait_for([&] { return r.w->state().state_name == "LOGIN"; }));
  EXPECT_EQ(r.backend->token(), "");
  EXPECT_FALSE(r.backend->bj_running());
  EXPECT_FALSE(r.backend->bj_armed().first);
}

// The fixture baccarat table in the casino's lobby page: it deals Player,
// only when the test says so (its own deal lies far beyond any wait here).
constexpr const char* BAC_TABLE = "E2E Baccarat";

void bac_casino(TestBrowser& b) {
  const std::string lobby = "/casino/games/evolution-baccarat-lobby";
  b.fixtures().set_route(lobby, [&b](const HttpRequest&) {
    std::string page = b.fixtures().page("e2e/stake.html");
    const std::string from = "+ location.search";
    page.replace(page.find(from), from.size(), "+ '?deal=P&dealafter=600000&chips=100,500,1K,5K'");
    return HttpReply{200, "text/html; charset=utf-8", page};
  });
  b.open(b.stake(lobby.substr(1)), 1);  // the user is signed in at the casino, on the lobby
}

Json bac_settings() { return banker_run_settings(BAC_TABLE); }

// Baccarat journal columns.
constexpr std::size_t BAC_BET = 4, BAC_RESULT = 6, BAC_CHANGE = 7;

// Log out while a baccarat stake stands, with its chips on the table and
// bets still open, or once the table has closed bets: the window stays on
// the run tab saying the hand is finished first, no chip goes on the table
// after the press, the hand is booked once with the money the table settled,
// no stake is left written down as standing, and only then the session ends.
TEST(ControlsMeanIt, BaccaratLogOutWithAStakeStandingWaitsForTheHandBooksItAndThenSignsOut) {
  struct Moment {
    const char* name;
    const char* before_press;  // run in the room first
  } moments[] = {
      {"bets open, the chips on the table", ""},
      {"bets closed, the cards on their way", "open = false; render();"},
  };
  for (const auto& m : moments) {
    SCOPED_TRACE(m.name);
    Rig r(bac_settings(), bac_casino);
    r.sign_in();
    r.start_and_bet();
    if (HasFatalFailure()) return;
    if (*m.before_press) room_json(m.before_press);
    const json at_press = room_ledger();
    ASSERT_TRUE(at_press.is_object());
    EXPECT_EQ(at_press.value("newBanker", 0.0), 1000) << at_press.dump();
    EXPECT_EQ(at_press.value("hands", -1.0), 0) << at_press.dump();

    r.open_tab("tab_settings");
    ASSERT_TRUE(wait_for([&] { return r.bac_button("logout") != nullptr; }));
    Rig::click(r.bac_button("logout"));
    const auto notice = [&] {
      return r.w->tab_content() && r.w->tab_content()->findChild<QWidget*>("logout_after_hand");
    };
    ASSERT_TRUE(wait_for([&] { return notice() || r.w->state().state_name != "MAIN"; }));
    ASSERT_TRUE(notice()) << "signed out at once with the stake standing; journal rows "
                          << journal_rows("bets.csv").size() << "\n" << r.bac_log();
    EXPECT_EQ(r.w->state().tab, "run");
    EXPECT_TRUE(r.backend->status().finishing);
    // Nothing to press meanwhile: the footer says the stop is under way.
    auto* under_way = r.w->tab_footer() ? r.w->tab_footer()->findChild<kit::RoundButton*>("stop") : nullptr;
    ASSERT_TRUE(under_way);
    EXPECT_EQ(under_way->text().toStdString(), r.t("stop_under_way"));
    EXPECT_EQ(r.w->state().state_name, "MAIN");

    room_json("deal()");  // Player wins against the Banker stake
    ASSERT_TRUE(wait_for([&] { return r.w->state().state_name == "LOGIN"; })) << r.bac_log();
    EXPECT_EQ(r.backend->token(), "");
    ASSERT_TRUE(wait_for([&] { return !r.backend->status().running; })) << "the engine goes on: " << room_ledger().dump();

    const json after = room_ledger();
    ASSERT_TRUE(after.is_object());
    EXPECT_EQ(after.value("spotclicks", -1.0), at_press.value("spotclicks", -2.0)) << "a chip after the press";
    EXPECT_EQ(after.value("hands", -1.0), 1);
    EXPECT_EQ(r.bac_events("bet").size(), 1u) << r.bac_log();
    const auto rows = journal_rows("bets.csv");
    ASSERT_EQ(rows.size(), 1u);
    const auto row = core::split(rows[0], ',');
    ASSERT_GT(row.size(), BAC_CHANGE) << rows[0];
    EXPECT_EQ(row[BAC_RESULT], "P") << rows[0];
    EXPECT_DOUBLE_EQ(std::stod(row[BAC_BET]), after.value("settled", -1.0)) << rows[0];
    EXPECT_DOUBLE_EQ(std::stod(row[BAC_CHANGE]), after.value("pnl", 0.0)) << rows[0];
    EXPECT_EQ(row[1], BAC_TABLE) << rows[0];
    for (const auto& mark : core::standing_stakes()) EXPECT_NE(mark.journal, "bets.csv") << mark.row;
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
  }
}

// Settings of an older program kept one table whatever the kind. Switched
// from Seated to Infinite, the run opens, plays and books at the Infinite
// table (journal row, service record and status card), the seated choice
// is kept for its kind, and a switch back offers Open, never a Start on the
// table of the other kind.
TEST(ControlsMeanIt, ASwitchOfTableKindPlaysAndRecordsAtTheTableChosen) {
  const std::string seated = "p6l46zxyplnwik25";
  Rig r(Json{{"table_kind", "seat"}, {"table_id", seated}, {"base", 1}}, "TS,9H,7D,TC");
  r.sign_in();
  r.open_tab("bj_tab_bet");
  ASSERT_TRUE(wait_for([&] { return r.screen()->built_sig() && r.screen()->built_sig()->tab == "bet"; }));
  r.choose("bj_choice_table_kind", r.t("bj_kind_inf"));
  ASSERT_TRUE(wait_for([&] { return read_settings()["bj"].value("table_kind", "") == "inf"; }));
  EXPECT_EQ(read_settings()["bj"].value("seat_table_id", ""), seated);

  r.open_tab("tab_run");
  r.open_and_bet();
  if (HasFatalFailure()) return;
  table_json("__next()");  // 19 against a 7: the program stands
  ASSERT_TRUE(wait_for([&] { return journal_rows("bj_bets.csv").size() == 1; }));
  const auto row = row_of();
  ASSERT_GT(row.size(), COL_TABLE);
  const std::string played = row[COL_TABLE];
  EXPECT_TRUE(played == blackjack::INFINITE_TABLE || played == "Infinite Blackjack") << played;
  ASSERT_TRUE(r.fake.wait_for("/api/bets", 1, int(WAIT_S)));
  for (const auto& rq : r.fake.requests("/api/bets"))
    for (const auto& bet : rq.json["bets"]) EXPECT_EQ(bet.value("room", ""), played);
  auto* label = r.shown<QLabel>("bj_table_label");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text().toStdString().find("Blackjack 8"), std::string::npos) << label->text().toStdString();
  EXPECT_EQ(label->text().toStdString().find(seated), std::string::npos);

  Rig::click(r.foot());  // Stop; the hand is booked already
  ASSERT_TRUE(wait_for([&] { return !r.backend->bj_running(); }));
  r.open_tab("bj_tab_bet");
  ASSERT_TRUE(wait_for([&] { return r.screen()->built_sig() && r.screen()->built_sig()->tab == "bet"; }));
  r.choose("bj_choice_table_kind", r.t("bj_kind_seat"));
  r.open_tab("tab_run");
  ASSERT_TRUE(wait_for([&] { return r.screen()->built_sig() && r.screen()->built_sig()->tab == "run"; }));
  EXPECT_FALSE(r.screen()->built_sig()->ready);
  EXPECT_TRUE(r.shown<QWidget>("bj_entry_note")) << "a Start here would run a seated engine on the Infinite table";
}

// Stop while the stake stands and the browser does not answer at all: the
// run tab says the browser is not answering and that the stop is under way;
// a close asked meanwhile keeps the window; once the bound counted from the
// Stop passes, the stake is written down as unsettled, the engine ends and
// the window closes, within seconds, whatever the browser calls in flight.
TEST(ControlsMeanIt, AStopWhileTheBrowserDoesNotAnswerEndsWithinTheBoundFromTheStop) {
  Rig r(Json{{"table_kind", "inf"}, {"base", 1}}, "TS,9H,7D,TC");
  r.sign_in();
  r.open_and_bet();
  if (HasFatalFailure()) return;
  {
    FrozenBrowser frozen;
    ASSERT_TRUE(frozen.any());
    ASSERT_TRUE(wait_for([&] { return r.head() == r.t("ev_browser_silent"); }));
    Rig::click(r.foot());  // Stop
    ASSERT_TRUE(wait_for([&] { return r.backend->bj_finishing(); }));
    EXPECT_TRUE(wait_for([&] { return r.foot_text() == r.t("stop_under_way"); }, 5)) << r.foot_text();
    EXPECT_FALSE(r.foot() && r.foot()->isEnabled());
    EXPECT_EQ(r.head(), r.t("ev_browser_silent"));
    EXPECT_TRUE(r.backend->bj_running());
    r.w->close();
    wait_for([] { return false; }, 0.5);
    EXPECT_TRUE(r.w->isVisible());  // held for the hand

    engine_clock.shift(blackjack::BJEngine::FINISH_SEC + 1);
    const auto t0 = std::chrono::steady_clock::now();
    // One browser call in flight may take its own time-out; nothing after it waits.
    ASSERT_TRUE(wait_for([&] { return !r.backend->bj_running(); }, 20));
    ASSERT_TRUE(wait_for([&] { return !r.w->isVisible(); }, 5));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 20);
  }
  const auto row = row_of();
  ASSERT_GT(row.size(), COL_RESULT);
  EXPECT_EQ(row[COL_RESULT], "unsettled");
  EXPECT_TRUE(journal_rows("bj_bets.csv").size() == 1);
}

}  // namespace brisquel::testing

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  namespace b = brisquel;
  b::testing::TestBrowser::get();
  // The entry's looks at its tabs pass four times faster; the pages answer at once.
  b::core::set_clock(std::make_shared<b::testing::ScaledClock>(0.25, true));
  b::chrome::install_evolution();
  b::pp_adapter::install();
  b::db_adapter::install();
  b::blackjack::wire_evo_bj();
  b::blackjack::wire_pp_bj();
  const int rc = RUN_ALL_TESTS();
  b::core::set_clock(nullptr);
  return rc;
}
