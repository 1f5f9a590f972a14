/*
 * Builds made-up team states as JSON and shows them in a frame, once as the leader sees them and
 * once as a member does. The team_sheet helpers work from fixed formulas, so repeated runs get the
 * same data. For each view the driver opens a window on an offline backend, feeds 64 team sums on
 * a simulated clock, lets the layout come to rest, fills the cards a last time and calls the
 * visitor.
 */
#include "app/screenshots_team_cards.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

#include "app/kit/kit.h"
#include "app/kit/round.h"
#include "app/kit/ui_theme.h"
#include "app/offline_backend.h"
#include "app/screens/screens.h"
#include "app/screens/team_cards.h"
#include "app/screenshots_states.h"
#include "app/velmora.h"
#include "core/config.h"
#include "core/settings_store.h"

namespace brisquel::sheets {

namespace team_sheet {

using nlohmann::json;

// The 40-point series is a running total of a sine wave plus a drift, 0.5 up for an even seed and
// 0.4 down for an odd one; seed 0 starts at 0.5. The seed's parity also picks the values of
// several fields.
json summary(int seed, bool fixed) {
  json ser = json::array();
  double v = 0;
  for (int i = 0; i < 40; ++i) {
    v += std::sin(i * 0.6 + seed) * 3 + (seed % 2 ? -0.4 : 0.5);
    ser.push_back(std::round(v * 100) / 100);
  }
  return json{{"lad", {1000, 2000, 4000, 8000, 16000, 32000}},
              {"mth", "martin"},
              {"par", seed % 2 == 1},
              {"pick", seed % 2 ? json("t:Zigzag PPB") : json(1)},
              {"tbls", json::array({{{"a", {1000, 2000, 4000}}, {"i", 0}},
                                    {{"a", {500, 1000, 2000, 4000}}, {"i", 1}, {"t", {100, 100}}, {"p", 2}}})},
              {"pats", json::array({json::array({0, "shape", 0, "", 1, "S:PPB→B"}),
                                    json::array({1, "vesk", 1, "", 0, ""})})},
              {"pk", json::array({json::array({1, "Hopper", "호퍼"}), json::array({2, "Mirror", "미러"})})},
              {"rooms", {"Speed Baccarat A", "Korean Speed Baccarat 3", "Lightning Baccarat"}},
              {"room", fixed ? "fixed" : "auto"},
              {"rn", fixed ? "Korean Speed Baccarat 3" : ""},
              {"shoe", "move"},
              {"rec", seed % 2 ? 2.0 : 0.0},
              {"room_now", fixed ? "Korean Speed Baccarat 3" : "Speed Baccarat A"},
              {"ser", ser},
              {"sern", 40},
              {"ev", json::array({json::array({"12:01:10", "win", {{"amount", 1000}, {"pnl", 3000}, {"step", 1}}, 21}),
                                  json::array({"12:01:40", "lose", {{"amount", 1000}, {"pnl", 2000}, {"step", 2}}, 23}),
                                  json::array({"12:02:05", "bet", {{"side", "B"}, {"amount", 2000}, {"step", 2}, {"why", "#ai"}}, 24})})}};
}

json member(const std::string& id, bool leader, bool me, int seed, double pnl) {
  json info = summary(seed, seed == 2);
  // The graph's series is the run's P&L in money: it ends at the card's amount.
  const double end = info["ser"].back().get<double>();
  // Each point is scaled by pnl / end, so the last becomes pnl itself: with an end of 20 and a pnl
  // of 12000, a point of 10 turns into 6000. A series ending at 0 is left alone, as it cannot be
  // divided by.
  if (end != 0)
    for (auto& v : info["ser"]) v = std::round(v.get<double>() * pnl / end * 100) / 100;
  // One member's program counts its points from the team's start, as the
  // head does (the card says so); another runs a ladder longer than a card shows.
  if (seed == 1) info["st"] = 1;
  // The list holds 20 rungs, 1000 to 20000, while `ladn` says 25, so the two differ on purpose.
  if (seed == 2) {
    json lad = json::array();
    for (int i = 0; i < 20; ++i) lad.push_back(1000 * (i + 1));
    info["lad"] = lad;
    info["ladn"] = 25;
  }
  return json{{"user_id", id}, {"status", "joined"}, {"leader", leader}, {"me", me},  {"alive", seed != 3},
              {"state", "run"}, {"pnl", pnl},        {"cap", 500000},    {"cur", "KRW"}, {"step", 2},
              {"info", info}};
}

// A member whose program did not carry out the leader's start.
json refused(json m) {
  m["state"] = "idle";
  m["info"]["cmd_why"] = "not_ready";
  return m;
}

// `sum` is stored as given, not added up from the members' pnl, so the caller can move it alone.
json team(bool leader_view, double sum) {
  json members = leader_view ? json::array({member("leader01", true, true, 0, 12000), member("kim_min", false, false, 1, -4500),
                                            refused(member("park.j", false, false, 2, 9500))})
                             : json::array({member("leader01", true, false, 0, 12000), member("kim_min", false, true, 1, -4500)});
  return json{{"team_id", "t1"}, {"sum_cur", "KRW"}, {"sum_pnl", sum}, {"armed", true}, {"stopped", false},
              {"members", members}};
}

// A plain processEvents call does not carry out pending deleteLater calls, so they are sent by
// hand first. Idle work at the end of a round can post new events, which the next round picks up,
// up to five rounds.
void settle(app::ManualScheduler& sched) {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    sched.run_idle();
  }
}

}  // namespace team_sheet

int team_card_states(const std::string& lang, int pct, const Visit& visit) {
  KeepBase kept;
  int shown = 0;
  for (const bool leader : {true, false}) {
    const StateDir data(kept);
    fresh_settings(data, lang, pct);
    app::OfflineBackend backend;
    app::ManualScheduler sched;
    app::Brisquel win(window_options(&backend, &sched));
    screens::install_screens(win);
    double now = 0;
    // The sender answers ok at once, within the call, and the clock reads `now` by reference, so
    // time moves only when the update loop advances it.
    screens::TeamCardsHost host{win,
                                [](const std::string&, nlohmann::json, screens::TeamCardsHost::Reply then) { then({{"ok", true}}); },
                                leader,
                                [] { return std::vector<std::pair<std::int64_t, std::string>>{{1, "Hopper"}}; },
                                [&now] { return now; }};
    QWidget frame;
    frame.setFixedWidth(win.px(540));
    kit::set_bg(&frame, "card");
    auto* col = kit::col_layout(&frame, QMargins(win.px(10), win.px(8), win.px(10), win.px(8)), win.px(6));
    auto* head = new QWidget(&frame);
    auto* hl = kit::row_layout(head, {}, win.px(6));
    hl->addWidget(win.kit().label(head, kit::qs(win.i18n().t("team_graph")), win.kit().font(config::FS_BODY, true), "text", "card"));
    hl->addStretch(1);
    QLabel* gmin = win.kit().label(head, "", win.kit().font(config::FS_CAP), "text3", "card");
    hl->addWidget(gmin);
    col->addWidget(head);
    auto* graph = new QWidget(&frame);
    col->addWidget(graph);
    auto* cards = new QWidget(&frame);
    kit::set_bg(cards, "card");
    col->addWidget(cards);
    frame.show();
    team_sheet::settle(sched);
    // 64 updates of the team sum. Only the first and the last go through the
    // panel's refresh: the ones between change nothing the cards show, so
    // they only grow the graph's series, and the last one draws it whole.
    double sum = 0;
    nlohmann::json state = team_sheet::team(leader, sum);  // the updates differ in the sum only
    constexpr int updates = 64;
    for (int i = 0; i < updates; ++i) {
      // Each step is rounded to whole hundreds: the first adds 2500, the second about 6415 rounded
      // to 6400, which makes 8900.
      sum += std::round((std::sin(i * 0.45) * 9000 + 2500) / 100) * 100;
      now += 20;
      state["sum_pnl"] = sum;
      if (i == 0 || i == updates - 1) {
        screens::fill_team_cards(host, graph, cards, state);
        if (i == 0) screens::team_graph_caption(graph, gmin);
        // The leader typed 0 in a box of one card: it is not sent, and the card says why.
        if (i == 0 && leader)
          if (auto* set = cards->findChild<screens::TeamCards*>("team_cards"))
            if (screens::TeamCard* c = set->card("kim_min"); c && c->boxes().size() > 1) {
              // setText does not emit returnPressed, so the signal is raised by hand, as Enter
              // would. This has to follow the first fill, which puts the cards in place for
              // findChild.
              c->boxes()[1]->setText("0");
              emit c->boxes()[1]->returnPressed();
            }
      } else {
        host.shared->series.feed(state, now);
      }
    }
    team_sheet::settle(sched);
    for (int i = 0; i < 3; ++i) {  // wrapped lines settle their heights at the final width
      // A new height can move the layout again, so it is measured, applied and settled three
      // times, taking the larger of the minimum hint and the height needed at this width.
      frame.setFixedHeight(std::max(frame.minimumSizeHint().height(), col->totalHeightForWidth(frame.width())));
      team_sheet::settle(sched);
    }
    // The same state and clock reading again, now that the frame has its final size.
    screens::fill_team_cards(host, graph, cards, state);
    team_sheet::settle(sched);
    // A visitor answering false ends the whole run, so after a refused leader's view the member's
    // is not built.
    if (!visit({leader ? QStringLiteral("team_cards-leader") : QStringLiteral("team_cards-member"), &frame, &frame}))
      return -1;
    ++shown;
  }
  return shown;
}

}  // namespace brisquel::sheets
