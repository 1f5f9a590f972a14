// The leader's member cards offscreen at 100 % when a member reports a
// summary of 10,000 ladder amounts, 10,000 room names and points: the
// record's text read (parse), held to what a card shows (bound), the card
// built from the held record and refreshed once a second, and, for the
// cost the bound takes away, one card built from the record as sent with
// 2,000 amounts (a box each).
// Last line: team_cards parse_us=<median> bound_us=<median> build_us=<median>
// refresh_us=<median> unbounded_2000_ms=<once>.

#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <cstdio>

#include "app/kit/kit.h"
#include "app/offline_backend.h"
#include "app/screens/team_cards.h"
#include "app/view/team_cards_view.h"
#include "app/velmora.h"
#include "core/settings_store.h"
#include "median_us.h"
#include "window_bench.h"

using namespace brisquel;
using nlohmann::json;

namespace {

json record(int steps) {
  json lad = json::array(), rooms = json::array(), ser = json::array();
  for (int i = 0; i < steps; ++i) {
    lad.push_back(100 + i);
    rooms.push_back("Room " + std::to_string(i));
    ser.push_back(i % 97 - 40);
  }
  json m = {{"user_id", "bob"}, {"status", "joined"}, {"alive", true}, {"state", "run"}, {"pnl", -40}, {"cap", 1000},
            {"step", 1}, {"info", {{"lad", lad}, {"rooms", rooms}, {"ser", ser}, {"sern", steps}}}};
  json boss = {{"user_id", "boss"}, {"status", "joined"}, {"leader", true}, {"me", true}, {"alive", true}};
  return {{"team_id", "t1"}, {"sum_cur", "USD"}, {"sum_pnl", -40}, {"members", json::array({boss, m})}};
}

// The cards of one panel: a host of the panel's width, built afresh.
struct Panel {
  app::Brisquel& w;
  QWidget area;
  QWidget* graph = new QWidget(&area);
  QWidget* cards = new QWidget(&area);
  screens::TeamCardsHost host;
  explicit Panel(app::Brisquel& win)
      : w(win), host{win, [](const std::string&, json, screens::TeamCardsHost::Reply) {}, true, {}, [] { return 0.0; }} {
    area.resize(500, 900);
    auto* col = kit::col_layout(&area);
    col->addWidget(graph);
    col->addWidget(cards);
    area.show();
  }
  void fill(const json& tm) {
    screens::fill_team_cards(host, graph, cards, tm);
    QApplication::processEvents();
  }
};

}  // namespace

int main(int argc, char** argv) {
  bench::WindowApp qapp(argc, argv);
  core::settings_store().update(
      [](config::Settings& d) { d = config::Settings{{"lang", "en"}, {"ui_scale", 100}, {"ui_scale_v3", true}}; });
  app::OfflineBackend backend;
  app::ManualScheduler sched;
  app::Brisquel w(app::Brisquel::offscreen(&backend, &sched));
  const std::string text = record(10000).dump();
  json sent;
  const double parse = bench::median_us([&] { sent = json::parse(text); }, 21);
  json held;
  const double bound = bench::median_us([&] { held = view::team_bounded(sent); }, 21);
  const double build = bench::median_us([&] { Panel(w).fill(held); }, 21);
  Panel p(w);
  p.fill(held);
  int tick = 0;
  const double refresh = bench::median_us(
      [&] {
        held["members"][1]["pnl"] = -40 - (++tick % 7);
        p.fill(held);
      },
      101);
  const auto t0 = std::chrono::steady_clock::now();
  Panel(w).fill(record(2000));
  const double unbounded = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("team_cards parse_us=%.0f bound_us=%.0f build_us=%.0f refresh_us=%.0f unbounded_2000_ms=%.0f\n", parse,
              bound, build, refresh, unbounded);
  return 0;
}
