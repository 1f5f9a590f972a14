/*
 * Walks the run tab through its states without a live engine. Each table entry fills a stand-alone
 * backend with a status, events and problems, and a new window is built over it and handed to the
 * visitor. The window's run state is set first, then the entry's own step may change the backend
 * or the window, and only then is it rendered. Busy states share `play`, which writes a repeatable
 * run of hands, and adjust its result afterwards. A visitor answering false ends the walk with -1.
 */
#include "app/screenshots_states.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QString>
#include <cmath>
#include <cstdio>
#include <functional>

#include "app/kit/round.h"
#include "app/kit/ui_theme.h"
#include "app/offline_backend.h"
#include "app/screens/run_tab.h"
#include "app/screens/screens.h"
#include "app/velmora.h"
#include "core/config.h"
#include "core/settings_store.h"

namespace brisquel::sheets {

// Named, not anonymous: the screenshot files compile in one batch and
// share helper and table names.
namespace run_sheet {

using Json = nlohmann::ordered_json;

// A backend that answers the run tab from fields: an entry step, the lobby,
// a bet plan and a running engine's status.
class RunShotBackend : public app::OfflineBackend {
 public:
  std::string step, error;
  // True by default, so the entry states before READY set it to false themselves.
  nlohmann::json lobby = true;
  // Six amounts, each double the one before, answered whatever the settings say; `play` reports
  // the same number of steps in `steps_total`.
  std::vector<double> plan{1, 2, 4, 8, 16, 32};
  std::optional<service::PlanProblem> problem;
  service::RunStatus st;
  std::string enter_step() const override { return step; }
  std::string stake_error() const override { return error; }
  // Only these two keys have answers of their own; for any other key the caller gets its default
  // back.
  nlohmann::json live(const std::string& key, nlohmann::json def) const override {
    if (key == "lobby_ready") return lobby;
    if (key == "rooms") return nlohmann::json::array({"Speed Baccarat A", "Lightning Baccarat", "Korean Speed 3"});
    return def;
  }
  std::vector<double> plan_amounts(const config::Settings&) const override { return plan; }
  std::optional<service::PlanProblem> bet_plan_problem(const config::Settings&) override { return problem; }
  service::RunStatus status() const override { return st; }
  service::BetsWaiting waiting;
  service::BetsWaiting bets_waiting() const override { return waiting; }
};

// A run of `n` hands with a few of each kind of event.
void play(RunShotBackend& b, int n, bool running) {
  // Uses a sine rather than random numbers, so a given `n` gives the same hands each time. With n
  // = 8, hands 0 to 4 win and 5 to 7 lose: pnl is 5 × 2 − 3 × 1.5 = 5.5 and the current balance
  // 1005.5.
  b.st.running = running;
  b.st.room = "Speed Baccarat A";
  b.st.start_balance = 1000;
  b.st.step = 2;
  b.st.steps_total = 6;
  // The run record must exist before its fields are written. The states that change `st.run`
  // further therefore call `play` first; calling it afterwards would replace their values with a
  // new record.
  b.st.run = service::RunStatus::Run{};
  b.st.run->next_bet = 2;
  b.st.run->tp_amt = 40;
  b.st.run->sl_amt = 60;
  double pnl = 0;
  for (int i = 0; i < n; ++i) {
    const bool win = std::sin(i * 0.7) + 0.2 > 0;
    pnl += win ? 2 : -1.5;
    core::EngineEvent bet;
    // Keeps the minute to one digit, so times repeat after ten hands: hand 13 is stamped 12:03:00,
    // like hand 3.
    bet.t = "12:0" + std::to_string(i % 10) + ":00";
    bet.code = "bet";
    bet.vals = {{"side", win ? "B" : "P"}, {"amount", 2}, {"step", 2}, {"why", "#ai"}};
    // Copied from the bet so both events carry the same time; the code and values are then
    // replaced.
    core::EngineEvent res = bet;
    res.code = win ? "win" : "lose";
    res.vals = {{"amount", 2}, {"pnl", pnl}, {"step", win ? 1 : 3}};
    b.st.events.push_back(bet);
    b.st.events.push_back(res);
  }
  // Keeps the newest 60 events, two per hand. 80 hands make 160 events, of which the last 30 hands
  // stay, while `event_total` still says 160. 24 hands make 48 and nothing is cut.
  if (b.st.events.size() > 60) b.st.events.erase(b.st.events.begin(), b.st.events.end() - 60);
  b.st.event_total = 2 * n;
  b.st.count = n;
  b.st.pnl = pnl;
  b.st.current = 1000 + pnl;
}

struct Shot {
  // `state` names the picture, while `run_state` is what the window is told, so several pictures
  // can share one run state.
  std::string state;
  std::string run_state;
  std::function<void(RunShotBackend&, app::Brisquel&)> before;
  bool to_bottom = false;  // scrolled down to the log and the graph
};

// The order here is the order of the walk. An entry without a step, such as `ready`, shows the
// backend's defaults.
std::vector<Shot> shots() {
  return {
      {"logged_in", "LOGGED_IN", [](RunShotBackend& b, app::Brisquel&) { b.lobby = false; }},
      {"wait_stake", "WAIT_STAKE", [](RunShotBackend& b, app::Brisquel&) {
         b.lobby = false;
         b.step = "wait_iframe";
       }},
      {"wait_error", "WAIT_STAKE", [](RunShotBackend& b, app::Brisquel&) {
         b.lobby = false;
         b.step = "error";
         b.error = "탭 연결 실패: 브라우저를 다시 여세요";
       }},
      {"ready", "READY", {}},
      {"ready_fixed", "READY", [](RunShotBackend&, app::Brisquel& w) { w.settings().doc["room_mode"] = "fixed"; }},
      {"ready_problem", "READY", [](RunShotBackend& b, app::Brisquel&) { b.problem = service::PlanProblem{"no_shape", {}}; }},
      {"running", "RUNNING", [](RunShotBackend& b, app::Brisquel&) { play(b, 24, true); }},
      {"paused_wait", "RUNNING", [](RunShotBackend& b, app::Brisquel&) {
         play(b, 8, true);
         // `play` has already made this a running run; the pause is laid over it, with the
         // position at 2 in a six-letter sequence.
         b.st.paused = true;
         b.st.run->rnd_seq = "PBBPBP";
         b.st.run->rnd_pos = 2;
       }},
      {"wait_banner", "RUNNING", [](RunShotBackend& b, app::Brisquel&) {
         play(b, 8, true);
         b.st.run->wait_secs = 125;
         b.st.run->rnd_seq = "PBBPBPPB";
         b.st.run->rnd_pos = 3;
       }},
      {"plan_between_cycles", "RUNNING", [](RunShotBackend& b, app::Brisquel&) {
         play(b, 8, true);
         // Two events are added by hand, so the total is raised by two as well: 16 from eight
         // hands becomes 18, matching the list.
         b.st.events.push_back({"12:08:10", "plan_held", "", nlohmann::json::object()});
         b.st.events.push_back({"12:09:30", "plan_new", "", {{"hand", 11}, {"amount", 5000}}});
         b.st.event_total += 2;
       }},
      {"finishing", "RUNNING", [](RunShotBackend& b, app::Brisquel&) {
         play(b, 8, true);
         b.st.finishing = true;
       }},
      {"done", "DONE", [](RunShotBackend& b, app::Brisquel& w) { play(b, 80, false); }},
      {"done_graph", "DONE", [](RunShotBackend& b, app::Brisquel& w) { play(b, 80, false); }, true},
      {"running_graph", "RUNNING", [](RunShotBackend& b, app::Brisquel&) { play(b, 24, true); }, true},
      {"browser_silent", "RUNNING", [](RunShotBackend& b, app::Brisquel&) {
         play(b, 8, true);
         b.st.run->browser_silent = true;
       }},
      {"link_lost", "RUNNING", [](RunShotBackend& b, app::Brisquel& w) {
         play(b, 8, true);
         b.waiting = {1234, true};
         if (auto* tab = w.findChild<screens::RunTab*>("run_tab")) tab->machine().hb_msg = "hb_offline";
       }},
  };
}

void settle(app::ManualScheduler& sched) {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    sched.run_idle();
  }
}

}  // namespace run_sheet

// The settings hold a single method, switched on, in each state, so what differs between pictures
// comes from the run state, the entry's step and the scrolling.
int run_states(const std::string& lang, int pct, const Visit& visit) {
  KeepBase kept;
  using namespace run_sheet;
  int shown = 0;
  for (const Shot& shot : shots()) {
    const StateDir data(kept);
    fresh_settings(data, lang, pct,
                   {{"patterns", Json::array({Json{{"type", "ai"}, {"on", true}, {"mode", "always"}, {"name", ""}}})}});
    RunShotBackend backend;
    backend.user_rec = {{"user_id", "demo01"}};
    app::ManualScheduler sched;
    app::Brisquel win(window_options(&backend, &sched));
    screens::install_screen_builders(win);
    win.state().state_name = "MAIN";
    win.state().tab = "run";
    win.state().run_state = shot.run_state;
    if (shot.before) shot.before(backend, win);
    if (shot.run_state == "DONE")
      if (auto* tab = win.findChild<screens::RunTab*>("run_tab"))
        tab->machine()._stop_reason = tab->_ev_line(core::EngineEvent{"12:30:00", "limit_stop", "", {{"kind", "tp"}, {"amount", 40}}});
    win.render();
    win.show();
    settle(sched);
    win.render();  // the graph is laid out now: draw it at its width
    settle(sched);
    // The bar's maximum is right only after the second render has been laid out, so scrolling
    // comes last and is settled once more before the visit.
    if (shot.to_bottom && win.scroll_area()) {
      QScrollBar* bar = win.scroll_area()->verticalScrollBar();
      bar->setValue(bar->maximum());
      settle(sched);
    }
    // Leaving early is fine for the settings: `kept` puts the program's base folder back on any
    // return.
    if (!visit({QString::fromStdString("run-" + shot.state), &win, &win})) return -1;
    ++shown;
  }
  return shown;
}

}  // namespace brisquel::sheets
