// The run tab's live status screen offscreen at 100 %: one _refresh_status
// that brings 60 new events (log lines, P&L points, figures), one full
// drawing of a P&L graph of 2,001 points, and one pulse frame painted over
// the cached picture.
// Last line: run_view refresh_us=<median> draw_us=<median> pulse_us=<median>.

#include <QPixmap>
#include <cstdio>

#include "app/offline_backend.h"
#include "app/screens/run_tab.h"
#include "app/velmora.h"
#include "core/config.h"
#include "core/settings_store.h"
#include "median_us.h"
#include "window_bench.h"

using namespace brisquel;

namespace {

// A backend whose running engine reports what the benchmark writes.
class StatusBackend final : public app::OfflineBackend {
 public:
  service::RunStatus st;
  service::RunStatus status() const override { return st; }
  std::vector<double> plan_amounts(const config::Settings&) const override { return {1, 2, 4, 8, 16}; }
  // 60 more settled hands, as an engine's status holds them.
  void hands(int n) {
    st.events.clear();
    for (int i = 0; i < n; ++i) {
      ++st.count;
      st.pnl += (st.count % 3 == 0) ? -2 : 1;
      core::EngineEvent e;
      e.t = "12:00:00";
      e.code = st.count % 3 == 0 ? "lose" : "win";
      // as the engine says them: a loss names the step it moves to
      e.vals = e.code == "lose" ? nlohmann::json{{"amount", 2}, {"step", 2}, {"pnl", st.pnl}}
                                : nlohmann::json{{"amount", 1}, {"pnl", st.pnl}};
      st.events.push_back(e);
    }
    st.event_total += n;
  }
};

}  // namespace

int main(int argc, char** argv) {
  bench::WindowApp qapp(argc, argv);
  core::settings_store().update([](config::Settings& d) {
    // pnl_window 0: the graph shows the whole session, every one of its points
    d = config::Settings{{"lang", "en"}, {"ui_scale", 100}, {"ui_scale_v3", true}, {"pnl_window", 0}};
  });
  StatusBackend backend;
  backend.user_rec = {{"user_id", "bench"}};
  backend.st.running = true;
  backend.st.run = service::RunStatus::Run{};
  app::ManualScheduler sched;
  app::Brisquel w(app::Brisquel::offscreen(&backend, &sched));
  bench::show_running_run_tab(w);
  QApplication::processEvents();
  auto* tab = w.findChild<screens::RunTab*>("run_tab");
  const double refresh = bench::median_us(
      [&] {
        backend.hands(60);
        tab->_refresh_status();
      },
      101);
  while (tab->pnl().series().size() < 2001) {
    backend.hands(60);
    tab->_refresh_status();
  }
  QPixmap target(600, 112);
  const double draw = bench::median_us([&] { tab->draw_graph_into(target); }, 101);
  const double pulse = bench::median_us([&] { tab->pulse_frame_now(); }, 301);
  std::printf("run_view refresh_us=%.0f draw_us=%.0f pulse_us=%.0f\n", refresh, draw, pulse);
  return 0;
}
