/*
 * Draws the team panel and the window's message boxes from made-up team data. For the panel, each
 * state gets its own folder, backend and window, and the panel is refilled by hand whenever the
 * backend's team changes. For the boxes, one signed-in window serves them all and each box is
 * shown over it in turn. Both walks hand what they built to the visitor and stop with -1 when it
 * answers false.
 */
#include "app/screenshots_states.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "app/kit/kit.h"
#include "app/kit/round.h"
#include "app/kit/ui_theme.h"
#include "app/offline_backend.h"
#include "app/screens/screens.h"
#include "app/screens/team_panel.h"
#include "app/velmora.h"
#include "app/view/team_view.h"
#include "i18n/codes.h"
#include "core/settings_store.h"

namespace brisquel::sheets {

// Named, not anonymous: the screenshot files compile in one batch and
// share helper and table names.
namespace team_panel_sheet {

using json = nlohmann::json;

// An offline backend holding a team state.
class TeamShotBackend : public app::OfflineBackend {
 public:
  // Null means no team, and `team_state` then answers a null pointer. Otherwise each call copies
  // the value into a new object, so a later change here does not reach a state already handed out;
  // the panel has to ask again.
  json team = nullptr;
  // Tells "not known yet" from "no team": with a null team, false gives `strip_wait` and true
  // gives `none`.
  bool loaded = true;
  service::TeamState team_state() const override {
    return team.is_null() ? nullptr : std::make_shared<const json>(team);
  }
  bool team_loaded() const override { return loaded; }
  bool ws_connected() const override { return true; }
};

json member(const std::string& id, bool leader, bool me) {
  return {{"user_id", id}, {"status", "joined"}, {"leader", leader}, {"me", me}, {"alive", true}, {"pnl", 12.5}};
}

// Marks one member as the user: the captain when `leader` is true, otherwise the first other
// player. `team(false, 2, false)` gives captain01, player01 as the user, and player02. A member's
// view therefore needs `others` of at least 1.
json team(bool leader, int others, bool stopped) {
  json m = json::array({member("captain01", true, leader)});
  for (int i = 0; i < others; ++i) m.push_back(member("player0" + std::to_string(i + 1), false, !leader && i == 0));
  json t = {{"name", "Night Owls"}, {"leader", leader}, {"members", m},      {"sum_pct", stopped ? 5.02 : -1.234},
            {"sum_pnl", -123.45},   {"sum_cap", 10000}, {"sum_cur", "usd"}, {"tp_pct", 5},
            {"sl_pct", 10},         {"resume_on", true}, {"resume_max", 3},  {"resume_n", 1}};
  // These keys are present only for a stopped team. The 5.02 percent set above lies just past the
  // take-profit of 5, which agrees with the reason "tp".
  if (stopped) {
    t["stopped"] = true;
    t["stop_why"] = "tp";
    t["resume_in"] = 192;
  }
  return t;
}

void settle(app::ManualScheduler& sched) {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    sched.run_idle();
  }
}

}  // namespace team_panel_sheet

int team_states(const std::string& lang, int pct, const Visit& visit) {
  KeepBase kept;
  using namespace team_panel_sheet;
  struct State {
    const char* name;
    json team;
    // `open` is saved inverted, as the collapsed setting, and also decides whether the graph gets
    // extra values below.
    bool loaded, open;
    const char* tab;
  };
  // The invited entries hold a different object, with no members or sums; its "invited" key is
  // what the walk uses to tell them from real teams.
  const State states[] = {
      {"strip_wait", nullptr, false, false, "run"},
      {"strip_team", team(false, 2, false), true, false, "run"},
      {"strip_invited", json{{"invited", true}, {"leader", "captain01"}, {"team_name", "Night Owls"}}, true, false, "run"},
      {"none", nullptr, true, true, "run"},
      {"invited", json{{"invited", true}, {"leader", "captain01"}, {"team_name", "Night Owls"}}, true, true, "run"},
      {"leader", team(true, 2, false), true, true, "run"},
      {"leader_wide", team(true, 4, false), true, true, "run"},
      {"leader_stopped", team(true, 2, true), true, true, "run"},
      {"member", team(false, 2, false), true, true, "run"},
      {"settings", nullptr, true, false, "settings"},
  };
  int shown = 0;
  for (const auto& st : states) {
    const StateDir data(kept);
    fresh_settings(data, lang, pct, {{"team_panel_collapsed", !st.open}});
    TeamShotBackend backend;
    backend.user_rec = {{"user_id", "demo01"}};
    // Set before the window is built, so the first render already sees this team and not the
    // default of none.
    backend.team = st.team;
    backend.loaded = st.loaded;
    app::ManualScheduler sched;
    app::Brisquel win(window_options(&backend, &sched));
    screens::install_screen_builders(win);
    win.state().state_name = "MAIN";
    win.state().tab = st.tab;
    win.render();
    win.show();
    settle(sched);
    screens::TeamPanel::of(win)._team_fill();
    settle(sched);
    // Passes for the three leader states and `member`. It leaves out missing teams, invitations,
    // which have no sums to change, and panels that are closed.
    if (st.open && st.team.is_object() && !st.team.contains("invited")) {
      // A few hands on the graph: its caption counts them in words.
      for (double pnl : {-60.0, -123.45}) {
        // The panel is refilled and settled after each value, so each one is taken in separately.
        // The last, -123.45, is the sum `team` started with, so the figures end where they began.
        backend.team["sum_pnl"] = pnl;
        screens::TeamPanel::of(win)._team_fill();
        settle(sched);
      }
    }
    // Matters for the `settings` state, whose tab has the referral section.
    await_workers(&win, [&sched] { settle(sched); });
    if (!visit({QStringLiteral("team-%1").arg(QString::fromLatin1(st.name)), &win, &win})) return -1;
    ++shown;
  }
  return shown;
}

// Unlike the other walks, it uses one folder and one window throughout, since the boxes do not
// change the window's state.
int dialog_states(const std::string& lang, int pct, const Visit& visit) {
  KeepBase kept;
  using namespace team_panel_sheet;
  const StateDir data(kept);
  fresh_settings(data, lang, pct);
  TeamShotBackend backend;
  backend.user_rec = {{"user_id", "demo01"}};
  app::ManualScheduler sched;
  app::Brisquel win(window_options(&backend, &sched));
  screens::install_screen_builders(win);
  win.state().state_name = "MAIN";
  win.render();
  win.show();
  settle(sched);
  const i18n::I18n& tr = win.i18n();
  // A made-up folder, added on a line of its own or as the path in the boxes about the data
  // folder.
  const std::string folder = "C:\\Users\\demo01\\AppData\\Local\\Brisquel";
  struct Box {
    const char* name;
    QMessageBox::Icon icon;
    std::string title, text;
    QMessageBox::StandardButtons buttons;
  };
  // The texts are put together here, once, in the window's language. The window must exist by
  // then, because `tr` is its own translator.
  const Box boxes[] = {
      {"team_kick", QMessageBox::Question, tr.t("team_title"), view::team_t(tr, "team_kick_running", {{"id", "kim_min"}}),
       QMessageBox::Yes | QMessageBox::No},
      {"team_disband", QMessageBox::Question, tr.t("team_title"), view::team_t(tr, "team_disband_running", {{"n", 2}}),
       QMessageBox::Yes | QMessageBox::No},
      {"team_error", QMessageBox::Warning, tr.t("team_title"), i18n::team_error_text(tr, "already_in_team"),
       QMessageBox::Ok},
      {"not_ready", QMessageBox::Question, tr.t("app_title"), tr.t(i18n::readiness_key("")),
       QMessageBox::Yes | QMessageBox::No},
      {"already_running", QMessageBox::Warning, tr.t("app_title"), tr.t("already_running") + "\n" + folder,
       QMessageBox::Ok},
      {"closing", QMessageBox::Warning, tr.t("app_title"), tr.t("closing_try_again") + "\n" + folder, QMessageBox::Ok},
      {"unwritable", QMessageBox::Critical, tr.t("app_title"), tr.t("data_unwritable", {{"path", folder}}),
       QMessageBox::Ok},
  };
  int shown = 0;
  for (const Box& b : boxes) {
    // Built as the window builds its boxes, shown without waiting for a press.
    QMessageBox box(b.icon, QString::fromStdString(b.title), QString::fromStdString(b.text), b.buttons, &win);
    // Done before showing, so the box is laid out with its final look.
    kit::plain_box(box, tr);
    // `show` returns at once, where `exec` would wait for a button and halt the walk. The box ends
    // with each turn of the loop, so the next is not drawn beside an old one.
    box.show();
    settle(sched);
    // The box is the picture and the window stays the owner, so a visitor can still measure
    // against the window.
    if (!visit({QStringLiteral("dialog-%1").arg(QString::fromLatin1(b.name)), &box, &win})) return -1;
    ++shown;
  }
  return shown;
}

}  // namespace brisquel::sheets
