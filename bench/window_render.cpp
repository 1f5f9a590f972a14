// The baccarat main screen of the window offscreen at 100 %, with the
// product's own tabs and a user's worth of content: 10 saved bet tables, 10
// methods, a running session with a 2,000-hand P&L graph and a full run log.
// Timed, each laid out, painted once and its old widgets deleted:
//   - a switch to each tab from each of the other three (the tab shown
//     before is rendered untimed, so nothing of the target is on screen);
//   - the render of the tab already shown (its kept frames reused in place);
//   - the render after an edit: a saved bet table renamed (bet tab), a
//     method renamed (methods tab);
//   - a full render (language, scale or notice changes);
//   - the run tab's one-second refresh bringing 60 new events, with the
//     repaint it causes, and the same refresh without the repaint;
//   - the rest of the P&L graph's slide after that refresh (its eleven
//     later frames and the drawing that ends it, each painted, with the
//     pulse frames that fall in the same 780 ms);
//   - one full drawing of the P&L graph of 2,001 points.
// Each figure is a median with its p99 (ms), and the median of the thread's
// CPU time; every figure has at least 100 rounds behind it, so the p99 is
// not just the slowest round. Last line:
//   window_render switch_run_ms=.. switch_bet_ms=.. switch_methods_ms=.. switch_settings_ms=..
//     tab_run_ms=.. (repeat render) .. edit_bet_ms=.. edit_methods_ms=.. full_ms=..
//     refresh_ms=.. refresh_status_ms=.. slide_ms=.. graph_ms=.. (and *_p99_ms, *_cpu_ms for each)

#include <QElapsedTimer>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "app/offline_backend.h"
#include "app/screens/run_tab.h"
#include "app/velmora.h"
#include "core/config.h"
#include "core/settings_store.h"
#include "window_bench.h"

using namespace brisquel;
using Json = config::Settings;

namespace {

// A running engine that settles 60 hands a second, with service picks and
// a chip row for the bet and methods tabs.
class BenchBackend final : public app::OfflineBackend {
 public:
  service::RunStatus st;
  service::RunStatus status() const override { return st; }
  std::vector<double> plan_amounts(const config::Settings&) const override { return {10, 20, 40, 80, 160, 320}; }
  std::vector<nlohmann::json> get_picks() const override {
    return {{{"no", 1}, {"name_en", "Anchor"}, {"name_ko", "앵커"}, {"rep", true}},
            {{"no", 2}, {"name_en", "Marathon"}, {"name_ko", "마라톤"}},
            {{"no", 5}, {"name_en", "Climber"}, {"name_ko", "클라이머"}}};
  }
  std::vector<double> get_chip_denoms() const override { return {1, 5, 25, 100, 500}; }
  std::string chips_currency() const override { return "$"; }

  void hands(int n) {
    st.events.clear();
    for (int i = 0; i < n; ++i) {
      ++st.count;
      const bool won = st.count % 3 != 0;
      st.pnl += won ? 10 : -20;
      core::EngineEvent bet;
      bet.t = "12:00:00";
      bet.code = "bet";
      bet.vals = {{"side", won ? "B" : "P"}, {"amount", 10}, {"step", 1}, {"why", "#ai"}};
      core::EngineEvent res = bet;
      res.code = won ? "win" : "lose";
      // as the engine says them: a loss names the step it moves to
      res.vals = won ? nlohmann::json{{"amount", 10}, {"pnl", st.pnl}}
                     : nlohmann::json{{"amount", 10}, {"step", 2}, {"pnl", st.pnl}};
      st.events.push_back(bet);
      st.events.push_back(res);
    }
    if (st.events.size() > 60) st.events.erase(st.events.begin(), st.events.end() - 60);
    st.event_total += 2 * n;
    st.current = st.start_balance + st.pnl;
  }
  // A new day's session: the graph starts again at its origin.
  void day_start() {
    core::EngineEvent e;
    e.t = "00:00:00";
    e.code = "day_start";
    st.events = {e};
    ++st.event_total;
    st.pnl = 0;
    st.current = st.start_balance;
  }
};

Json settings() {
  const Json kinds = Json::array(
      {Json{{"type", "shape"}, {"name", ""}, {"on", true}, {"seq", {1, 1, 2, 1, 2, 2, 2, 2, 2, 2, 2}}, {"bet", 2}, {"mode", "wait"}},
       Json{{"type", "pj"}, {"name", "ping-pong"}, {"on", true}, {"pj", {"o", "s", "o"}}, {"advance", "lose"}},
       Json{{"type", "seat"}, {"name", ""}, {"on", false}, {"seat", {1, 1, 2, 2, 1, 1, 2}}},
       Json{{"type", "shape"}, {"name", ""}, {"on", false}, {"seq", {2, 2, 1}}, {"bet", 1}, {"mode", "follow"}},
       Json{{"type", "vesk"}, {"pick", 2}, {"name", "Marathon"}, {"on", false}}});
  Json methods = Json::array();
  for (int i = 0; i < 10; ++i) {
    Json m = kinds[i % kinds.size()];
    m["num"] = i + 1;
    methods.push_back(m);
  }
  Json tables = Json::array();
  for (int i = 0; i < 10; ++i) {
    if (i % 2 == 0)
      tables.push_back(Json{{"name", "Martin " + std::to_string(i)}, {"method", "martin"}, {"base", 10}, {"mult", 2.0},
                            {"steps", 6}, {"raw", Json::array()}, {"amounts", {10, 20, 40, 80, 160, 320}},
                            {"tie", Json::array()}, {"tie_on", false}, {"paroli_on", true}, {"paroli_n", 2}});
    else
      tables.push_back(Json{{"name", "Fixed " + std::to_string(i)}, {"method", "fixed"}, {"base", 5},
                            {"raw", {5, 10, 25, 50, 100, 200}}, {"amounts", {5, 10, 25, 50, 100, 200}},
                            {"tie", {0, 2, 4, 10, 20, 40}}, {"tie_on", true}});
  }
  // pnl_window 0: the graph shows the whole session, every one of its points
  return Json{{"lang", "en"},          {"ui_scale", 100},       {"ui_scale_v3", true}, {"pnl_window", 0},
              {"patterns", methods},   {"pat_kind", "shape"},   {"bet_tables", tables}, {"active_bet", 1},
              {"bet_base", 10},        {"fixed_amounts", {10, 20, 40, 80, 160, 320}}};
}

// Wall-clock median and p99, and the median of the thread's own CPU time: on
// a loaded machine the wall clock also counts the waits for a core.
struct Figure {
  double median, p99, cpu;
};

double thread_cpu_ms() {
  timespec c{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c);
  return c.tv_sec * 1e3 + c.tv_nsec / 1e6;
}

// `prepare` runs before each round's clock starts (the stand-in backend's own work).
Figure time_ms(int rounds, const std::function<void()>& step, const std::function<void()>& prepare = {}) {
  std::vector<double> ms, cpu;
  for (int i = 0; i < rounds + 2; ++i) {
    if (prepare) prepare();
    QElapsedTimer t;
    const double c0 = thread_cpu_ms();
    t.start();
    step();
    if (i >= 2) {  // the first rounds fill the look caches
      ms.push_back(t.nsecsElapsed() / 1e6);
      cpu.push_back(thread_cpu_ms() - c0);
    }
  }
  std::sort(ms.begin(), ms.end());
  std::sort(cpu.begin(), cpu.end());
  const auto at = [](const std::vector<double>& v, double q) {
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))];
  };
  return {at(ms, 0.5), at(ms, 0.99), at(cpu, 0.5)};
}

}  // namespace

int main(int argc, char** argv) {
  bench::WindowApp qapp(argc, argv);
  core::settings_store().update([](config::Settings& d) { d = settings(); });
  BenchBackend backend;
  backend.user_rec = {{"user_id", "bench"}};
  backend.st.running = true;
  backend.st.room = "Speed Baccarat A";
  backend.st.start_balance = 10000;
  backend.st.steps_total = 6;
  backend.st.step = 1;
  backend.st.run = service::RunStatus::Run{};
  backend.st.run->next_bet = 10;
  backend.st.run->tp_amt = 400;
  backend.st.run->sl_amt = 600;
  app::ManualScheduler sched;
  app::Brisquel w(app::Brisquel::offscreen(&backend, &sched));
  bench::show_running_run_tab(w);
  // What a user waits for: the old widgets gone, one layout and one paint
  // into the window's backing store (the event loop's own), and whatever the
  // idle callbacks then change.
  auto settle = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    sched.run_idle();
    QApplication::processEvents();
  };
  settle();
  auto* run = w.findChild<screens::RunTab*>("run_tab");
  constexpr std::size_t GRAPH_POINTS = 2001;
  const auto fill_graph = [&] {
    while (run->pnl().series().size() < GRAPH_POINTS) {
      backend.hands(static_cast<int>(std::min<std::size_t>(60, GRAPH_POINTS - run->pnl().series().size())));
      run->_refresh_status();
    }
  };
  fill_graph();
  settle();

  // WINDOW_RENDER_ONLY=<tab key> renders that tab only, many times (for a profiler);
  // "refresh" runs the one-second refresh with the paint it asks for;
  // "graph" draws the whole P&L graph.
  // The refresh is followed by the paint it asks for, as the event loop
  // would do before the next second. The 60 events are made before the
  // clock starts: the engine has them ready.
  const auto one_second = [&] {
    run->_refresh_status();
    QApplication::processEvents();
  };
  const auto sixty_events = [&] { backend.hands(60); };
  const QByteArray only = qgetenv("WINDOW_RENDER_ONLY");
  if (only == "graph") {
    QImage target = run->graph_blank();
    const Figure f = time_ms(3000, [&] { run->draw_graph_into(target); });
    std::printf("window_render_only graph ms=%.3f p99_ms=%.3f\n", f.median, f.p99);
    w.close();
    return 0;
  }
  if (only == "refresh") {
    const Figure f = time_ms(1000, one_second, sixty_events);
    std::printf("window_render_only refresh ms=%.2f p99_ms=%.2f cpu_ms=%.2f\n", f.median, f.p99, f.cpu);
    w.close();
    return 0;
  }
  if (!only.isEmpty()) {
    w.state().tab = only.toStdString();
    w.render();
    settle();
    const Figure f = time_ms(300, [&] {
      w.render();
      settle();
    });
    std::printf("window_render_only tab=%s ms=%.2f p99_ms=%.2f cpu_ms=%.2f\n", only.constData(), f.median, f.p99, f.cpu);
    w.close();
    return 0;
  }
  const int rounds = 200;
  const int builds = w.full_builds();
  struct Tab {
    const char* key;
    const char* name;
    Figure f{}, sw{};
  };
  std::vector<Tab> tabs{{"run", "run"}, {"bet", "bet"}, {"pattern", "methods"}, {"settings", "settings"}};
  const auto show = [&](const char* key) {
    w.state().tab = key;
    w.render();
    settle();
  };
  for (Tab& t : tabs) {
    show(t.key);
    t.f = time_ms(rounds, [&] {
      w.render();
      settle();
    });
  }
  // Each round comes from the next of the other tabs in turn: 100 rounds
  // from each of the three.
  for (Tab& t : tabs) {
    std::vector<const char*> from;
    for (const Tab& o : tabs)
      if (&o != &t) from.push_back(o.key);
    int round = 0;
    t.sw = time_ms(static_cast<int>(from.size()) * 100, [&] { show(t.key); },
                   [&] { show(from[round++ % from.size()]); });
  }
  // An edit the tab's own row shows: the saved list's first entry renamed
  // (each round a new name), then the render the tab's action asks for.
  const auto edit_figure = [&](const char* key, const char* list) {
    show(key);
    int n = 0;
    return time_ms(rounds, [&] { show(key); }, [&] {
      auto& doc = w.settings().doc;
      doc[list][0]["name"] = "Renamed " + std::to_string(n++);
    });
  };
  const Figure edit_bet = edit_figure("bet", "bet_tables");
  const Figure edit_methods = edit_figure("pattern", "patterns");
  if (w.full_builds() != builds) std::printf("warning: a tab-only render rebuilt the head\n");

  show("run");
  const Figure full = time_ms(100, [&] {
    w._clear();
    w.render();
    settle();
  });
  const Figure refresh = time_ms(101, one_second, sixty_events);
  // The refresh's own work without the paint it asks for (that one runs untimed).
  const Figure status_only = time_ms(101, [&] { run->_refresh_status(); }, [&] {
    QApplication::processEvents();
    backend.hands(60);
  });
  // The frames run on the scheduler's clock; the refresh before each round
  // (untimed) starts a new slide, and each frame is painted as the event
  // loop would paint it.
  int slides = 0;
  std::pair<int, int> draws_before;
  const Figure slide = time_ms(
      101,
      [&] {
        for (int i = 0; i < 11; ++i) {
          sched.advance(30);
          QApplication::processEvents();
        }
        sched.advance(450);
        QApplication::processEvents();
      },
      [&] {
        // 60 hands of this table end where they began and nothing would
        // slide; 59 and 61 in turn move the end by one or two hands' result
        // and keep it inside the session's range, as most slides of a long
        // session are.
        backend.hands(slides++ % 2 ? 61 : 59);
        run->_refresh_status();
        QApplication::processEvents();
        draws_before = run->graph_draws();
      });
  const auto draws_after = run->graph_draws();
  // The slides added hands: the graph timed is a new session's of 2,001 points.
  backend.day_start();
  run->_refresh_status();
  fill_graph();
  settle();
  QImage target = run->graph_blank();
  const Figure graph = time_ms(101, [&] { run->draw_graph_into(target); });

  // The graph's drawings in the last slide: whole, and from the last hand's columns on.
  std::printf("rounds=%d full_builds=%d graph_points=%zu slide_full_draws=%d slide_part_draws=%d\n", rounds,
              w.full_builds() - builds, run->pnl().series().size(), draws_after.first - draws_before.first,
              draws_after.second - draws_before.second);
  std::printf("window_render");
  for (const Tab& t : tabs) std::printf(" switch_%s_ms=%.2f", t.name, t.sw.median);
  for (const Tab& t : tabs) std::printf(" tab_%s_ms=%.2f", t.name, t.f.median);
  std::printf(" edit_bet_ms=%.2f edit_methods_ms=%.2f", edit_bet.median, edit_methods.median);
  std::printf(" full_ms=%.2f refresh_ms=%.2f refresh_status_ms=%.2f slide_ms=%.2f graph_ms=%.2f", full.median,
              refresh.median, status_only.median, slide.median, graph.median);
  for (const Tab& t : tabs) std::printf(" switch_%s_p99_ms=%.2f", t.name, t.sw.p99);
  for (const Tab& t : tabs) std::printf(" tab_%s_p99_ms=%.2f", t.name, t.f.p99);
  std::printf(" edit_bet_p99_ms=%.2f edit_methods_p99_ms=%.2f", edit_bet.p99, edit_methods.p99);
  std::printf(" full_p99_ms=%.2f refresh_p99_ms=%.2f refresh_status_p99_ms=%.2f slide_p99_ms=%.2f graph_p99_ms=%.2f",
              full.p99, refresh.p99, status_only.p99, slide.p99, graph.p99);
  for (const Tab& t : tabs) std::printf(" switch_%s_cpu_ms=%.2f", t.name, t.sw.cpu);
  for (const Tab& t : tabs) std::printf(" tab_%s_cpu_ms=%.2f", t.name, t.f.cpu);
  std::printf(" edit_bet_cpu_ms=%.2f edit_methods_cpu_ms=%.2f", edit_bet.cpu, edit_methods.cpu);
  std::printf(" full_cpu_ms=%.2f refresh_cpu_ms=%.2f refresh_status_cpu_ms=%.2f slide_cpu_ms=%.2f graph_cpu_ms=%.2f\n",
              full.cpu, refresh.cpu, status_only.cpu, slide.cpu, graph.cpu);
  w.close();
  return 0;
}
