/*
 * Walks the blackjack window through a table of prepared states and hands each drawn window to a
 * visitor. Each Shot fills a BjShotBackend and a settings block; bj_states puts those settings in
 * place, builds a window over that backend, renders it, settles pending work and calls visit. The
 * table runs once as the evo game and once as the pp game. Shots marked full are visited a second
 * time with the scroll area's inner widget, so content below the visible part is shown too.
 * Backend, scheduler and window are made anew for each shot, so what one shot sets does not reach
 * the next.
 */
#include "app/screenshots_states.h"

#include <QApplication>
#include <QScrollArea>
#include <QString>
#include <cstdio>
#include <functional>

#include "app/kit/round.h"
#include "app/kit/ui_theme.h"
#include "app/offline_backend.h"
#include "app/screens/bj_main.h"
#include "app/screens/run_tab.h"
#include "app/screens/screens.h"
#include "app/velmora.h"
#include "core/config.h"
#include "core/settings_store.h"

namespace brisquel::sheets {

// Named, not anonymous: the screenshot files compile in one batch.
namespace bj_sheet {

using Json = nlohmann::ordered_json;
using json = nlohmann::json;

// The blackjack facade from fields.
class BjShotBackend : public app::OfflineBackend {
 public:
  std::string step, error, cur;
  bool ready = false, running = false, finishing = false;
  // `st` stays null until a shot assigns a session. Extra flags such as browser_silent have to be
  // set after that assignment, which replaces the whole value.
  json st = nullptr, snap = json::object();
  std::vector<json> rows;
  service::BetsWaiting waiting;
  // No override returns this: bj_states reads it and sets the heartbeat message on the run tab's
  // machine.
  bool link_lost = false;  // the heartbeat's warning stands
  service::BetsWaiting bets_waiting() const override { return waiting; }
  json live(const std::string& key, json def) const override {
    // Two keys are answered from the fields; other keys get the caller's default. An unset `snap`
    // is an empty object, so `def` is not used for "bj" either.
    if (key == "bj_ready") return ready;
    if (key == "bj") return snap;
    return def;
  }
  bool bj_running() const override { return running; }
  // A shot has to set both flags: `finishing` without `running` still reports false.
  bool bj_finishing() const override { return running && finishing; }
  std::string bj_step() const override { return step; }
  std::string bj_error() const override { return error; }
  json bj_status() const override { return st; }
  std::string bj_currency() override { return cur; }
  std::vector<json> bj_watch_rows() const override { return rows; }
};

// A session of `n` hands with its events.
json session(int n) {
  json events = json::array();
  double pnl = 0;
  for (int i = 0; i < n; ++i) {
    // The remainders keep both parts to one digit, so the text keeps its length: hand 13 gives
    // 21:03:11.
    const std::string t = "21:0" + std::to_string(i % 10) + ":1" + std::to_string(i % 6);
    events.push_back({{"t", t}, {"code", "bet"}, {"vals", {{"amount", 2}, {"step", 1 + i % 3}, {"tc", 1.5}}}});
    events.push_back({{"t", t}, {"code", "decide"}, {"vals", {{"act", i % 2 ? "hit" : "stand"}, {"hand", "H9 C7"}, {"up", "T"}}}});
    if (i % 7 == 3)
      events.push_back({{"t", t}, {"code", "decide_fail"},
                        {"vals", {{"act", "double"}, {"why", "no_change"}, {"why_rc", {{"code", "no_change"}, {"vals", json::object()}}}}}});
    if (i % 5 == 1)
      events.push_back({{"t", t}, {"code", "count_round"},
                        {"vals", {{"cards", "H6⁺ C5⁺ SQ⁻ 9D⁰"}, {"n", 4}, {"delta", "+1"}, {"run", "+7"}, {"true", "+1.8"}, {"seen", 112}}}});
    // The test for a loss comes first, so hands 0 and 20, which divide by both 4 and 5, are losses
    // and not pushes. Six hands give lose, win, win, win, lose, push and a `pnl` of 2.
    const std::string res = i % 4 == 0 ? "lose" : i % 5 == 0 ? "push" : "win";
    const double net = res == "win" ? 2 : res == "lose" ? -2 : 0;
    pnl += net;
    events.push_back({{"t", t}, {"code", "hand_done"}, {"vals", {{"res", res}, {"net", net}, {"pnl", pnl}, {"n", i + 1}}}});
  }
  json kept = json::array();
  // Keeps the last 60 events. The size test comes before the subtraction because an unsigned
  // difference would wrap round for short sessions. 30 hands make 100 events, so 40 to 99 are
  // kept; 6 hands make 20 and all stay. event_total still reports the full number.
  for (std::size_t i = events.size() > 60 ? events.size() - 60 : 0; i < events.size(); ++i) kept.push_back(events[i]);
  // The hands are wrapped in json::array because bare braces around pairs that begin with a string
  // would become an object keyed by the first card of each hand.
  return {{"running", true},
          {"kind", "seat"},
          {"table", "Stake Exclusive Blackjack 8"},
          {"phase", "InitialDecision"},
          {"dealer", {"KD"}},
          {"hands", json::array({json::array({"8S", "8H"}), json::array({"AC", "9D"})})},
          {"scores", {"16", "20"}},
          {"decision", "split"},
          {"count", {{"running", 7}, {"true", 1.8}, {"cards_seen", 112}, {"decks_left", 3.9}}},
          {"count_cards", "8S⁺ 8H⁺ KD⁻  (+1)"},
          {"count_plan", {1.8, 2, false}},
          {"count_on", true},
          {"played", n},
          {"pnl", pnl},
          {"balance", 1024.5},
          {"step", 2},
          {"next_bet", 4},
          {"players", 5},
          {"events", kept},
          {"event_total", events.size()},
          {"resume_left", 0},
          {"tp_amt", 50},
          {"sl_amt", 40},
          {"tr_arm_amt", 0},
          {"tr_back_amt", 0}};
}

struct Shot {
  std::string state;
  std::string tab;
  // May be empty, as for entry_idle. It runs before the window exists, so it can change only the
  // backend and the block.
  std::function<void(BjShotBackend&, Json& block)> before;
  bool full = false;  // also the whole tab content
  // Copied key by key to the top level after the block is placed, so a key "bj" in here would
  // replace the block.
  Json shared = Json::object();  // settings beside the block (limits, recovery, the baccarat plan)
};

std::vector<Shot> shots() {
  return {
      {"entry_idle", "run", {}},
      {"entry_wait", "run", [](BjShotBackend& b, Json&) { b.step = "wait_lobby"; }},
      {"entry_login", "run", [](BjShotBackend& b, Json&) { b.step = "need_login"; }},
      {"entry_mismatch", "run", [](BjShotBackend& b, Json&) {
         b.step = "error";
         b.error = "BJ_TABLE_MISMATCH:Speed Blackjack 3";
       }},
      {"entry_error", "run", [](BjShotBackend& b, Json&) {
         b.step = "error";
         b.error = "게임 화면을 찾지 못했습니다 (timeout 45s)";
       }},
      {"table_ready", "run", [](BjShotBackend& b, Json&) {
         b.step = "lobby_ready";
         b.ready = true;
         b.snap = {{"kind", "inf"}, {"phase", "BetsOpen"}, {"dealer", json::array()}, {"pc", 212}, {"bal", 1000}};
       }},
      {"table_running", "run", [](BjShotBackend& b, Json& block) {
         b.step = "lobby_ready";
         // `running` here and the "running" inside the session are separate values, so a shot has
         // to set both to agree.
         b.ready = b.running = true;
         b.st = session(30);
         block["sizing"] = "ladder";
         block["ladder"] = {2, 4, 8, 16};
         block["cnt_on"] = true;
         b.rows = {{{"id", "a"}, {"name", "Blackjack 8"}, {"running", 7}, {"true", 1.8}, {"decks_left", 3.9},
                    {"free", 2}, {"status", "seated"}},
                   {{"id", "b"}, {"name", "Blackjack 21"}, {"auto", true}, {"running", -4}, {"true", -0.9},
                    {"decks_left", 5.1}, {"free", "-"}, {"status", "watching"}}};
       }, true},
      {"table_link_lost", "run", [](BjShotBackend& b, Json&) {
         b.step = "lobby_ready";
         b.ready = b.running = true;
         b.st = session(6);
         b.waiting = {1234, true};
         b.link_lost = true;
       }},
      {"table_browser_silent", "run", [](BjShotBackend& b, Json&) {
         b.step = "lobby_ready";
         b.ready = b.running = true;
         b.st = session(6);
         b.st["browser_silent"] = true;
       }},
      {"table_finishing", "run", [](BjShotBackend& b, Json&) {
         b.step = "lobby_ready";
         b.ready = b.running = b.finishing = true;
         b.st = session(6);
         b.st["finishing"] = true;
       }},
      {"table_resume", "run", [](BjShotBackend& b, Json&) {
         b.step = "lobby_ready";
         b.ready = true;
         b.st = session(6);
         // session() always reports a running session with resume_left 0, so both are overwritten
         // here, and the backend's own `running` keeps its default of false.
         b.st["running"] = false;
         b.st["resume_left"] = 125;
       }},
      {"bet_ladder", "bet", [](BjShotBackend& b, Json& block) {
         b.cur = "$";
         block["sizing"] = "ladder";
         block["ladder"] = {1, 3, 7, 15, 31};
         block["cnt_on"] = true;
         block["cnt_low_mode"] = "step1";
         block["cnt_cap"] = 50;
       }, true,
       // The limits and the recovery line measure this ladder, not the baccarat plan beside it.
       {{"tp_on", true}, {"sl_on", true}, {"tr_on", true}, {"recovery_on", true}, {"recovery_mult", 3},
        {"capital", 1000}, {"fixed_amounts", {100, 200}}}},
      {"bet_flat", "bet", [](BjShotBackend&, Json& block) { block["table_kind"] = "seat"; }, true},
      {"rules", "rules", [](BjShotBackend&, Json& block) {
         block["table_kind"] = "seat";
         block["bet_behind"] = true;
         block["watch_on"] = true;
       }, true},
      {"settings", "settings", {}},
  };
}

// Objects given to deleteLater() are not removed by processEvents() alone when no event loop runs,
// so their events are sent explicitly first. Idle jobs can post new events, hence several rounds.
void settle(app::ManualScheduler& sched) {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    sched.run_idle();
  }
}

}  // namespace bj_sheet

// Answers the number of successful visits, or -1 at the first one that fails. With 15 states, 4 of
// them full, two games give 2 x (15 + 4) = 38 when each full shot finds its scroll area.
int bj_states(const std::string& lang, int pct, const Visit& visit) {
  KeepBase kept;
  using namespace bj_sheet;
  int shown = 0;
  for (const bool pp : {false, true}) {
    for (const Shot& shot : shots()) {
      // Declared before the window, as is the scheduler, because the window is given pointers to
      // both and must be destroyed first.
      BjShotBackend backend;
      backend.user_rec = {{"user_id", "demo01"}};
      Json block = Json::object();
      if (shot.before) shot.before(backend, block);
      config::Settings settings{{"bj", block}};
      for (const auto& [key, value] : shot.shared.items()) settings[key] = value;
      const StateDir data(kept);
      fresh_settings(data, lang, pct, std::move(settings));
      app::ManualScheduler sched;
      app::Brisquel win(window_options(&backend, &sched));
      screens::install_screen_builders(win);
      // The hooks are set before the first render, so that the first drawing already uses the
      // chosen game and an empty lobby answer.
      if (auto* screen = win.findChild<screens::BjScreen*>("bj_screen")) {
        screen->is_pp = [pp] { return pp; };
        screen->lobby_rows = [](bool) { return std::nullopt; };
      }
      if (auto* tab = win.findChild<screens::RunTab*>("run_tab"); tab && backend.link_lost)
        tab->machine().hb_msg = "hb_offline";
      win.state().state_name = "BJ_MAIN";
      win.state().bj_tab = shot.tab;
      win.state().user_id = "demo01";
      win.state().cur_site = "stake";
      win.state().cur_game = pp ? "pp_blackjack" : "evo_blackjack";
      win.render();
      win.show();
      settle(sched);
      if (for_pictures()) {
        win.render();  // the P&L graph is laid out now: draw it at its width
        settle(sched);
      }
      const QString stem = QStringLiteral("bj-%1-%2").arg(pp ? "pp" : "evo", QString::fromStdString(shot.state));
      if (!visit({stem, &win, &win})) return -1;
      ++shown;
      // Looked up again after rendering; a full shot without a scroll widget is skipped and does
      // not count as a failure.
      auto* screen = win.findChild<screens::BjScreen*>("bj_screen");
      if (shot.full && screen && screen->scroll() && screen->scroll()->widget()) {
        if (!visit({stem + "-full", screen->scroll()->widget(), &win})) return -1;
        ++shown;
      }
    }
  }
  return shown;
}

}  // namespace brisquel::sheets
