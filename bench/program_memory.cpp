// The program's memory over a long run: the window offscreen with its run
// tab, the backend with its bet queue (every upload taken), and the engine
// the backend starts, playing the fake casino's table on the fake clock.
// The window ticks once after every pass of the engine, so it draws every
// hand as the program does at the table's pace. Printed after 1,000 and
// 5,000 settled hands: the process's resident memory (VmRSS) and the heap in
// use (what the allocator has handed out and not had back); the figure to
// watch is the heap's growth a hand between the two.
// Last line: program_memory rss_kb_1000=<kB> rss_kb_5000=<kB> heap_kb_1000=<kB>
//   heap_kb_5000=<kB> heap_b_per_hand=<bytes a hand from 1,000 to 5,000>

#include <QApplication>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <string>

#include "app/ui_loop.h"
#include "app/velmora.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/settings_store.h"
#include "service/backend.h"
#include "service/wiring.h"
#include "support/banker_run.h"
#include "support/engine/engine_probe.h"
#include "support/engine/fake_casino.h"
#include "window_bench.h"

using namespace brisquel;

namespace {

long rss_kb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

long heap_kb() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<long>(m.uordblks / 1024);
}

// Hands the engine's passes to the window one at a time.
class Turns {
 public:
  // Engine thread: after a pass, waits until the window has drawn it.
  bool after_pass() {
    std::unique_lock l(m_);
    ++passes_;
    cv_.notify_all();
    cv_.wait(l, [&] { return drawn_ >= passes_ || ended_; });
    return !ended_;
  }
  // Window thread: waits for the next pass; false once the engine ended.
  bool next_pass(const std::function<bool()>& running) {
    std::unique_lock l(m_);
    while (passes_ <= drawn_) {
      if (!running()) return false;
      cv_.wait_for(l, std::chrono::milliseconds(50));
    }
    return true;
  }
  void drawn() {
    std::lock_guard l(m_);
    drawn_ = passes_;
    cv_.notify_all();
  }
  void end() {
    std::lock_guard l(m_);
    ended_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  long long passes_ = 0, drawn_ = 0;
  bool ended_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  bench::WindowApp qapp(argc, argv);
  const auto settings = testing::banker_run_settings("T1");
  core::settings_store().update([&](config::Settings& d) {
    d = config::Settings(settings);
    d["ui_scale"] = 100;
    d["ui_scale_v3"] = true;
  });

  auto clk = std::make_shared<core::FakeClock>();
  auto casino = std::make_shared<testing::FakeCasino>(clk, 7);
  casino->install();
  casino->add_table("T1");
  casino->with([](testing::FakeCasino& c) {
    c.balance = 1e12;  // the martingale of three never runs the balance out
    c.seated = "T1";
    return 0;
  });

  Turns turns;
  std::shared_ptr<engine::Engine> engine;
  service::BackendWiring wiring = service::default_wiring();
  wiring.browser_probe = nullptr;  // no browser to ask
  wiring.make_engine = [&](engine::EngineConfig cfg) {
    auto e = std::make_shared<engine::testing::EngineProbe>(std::move(cfg), engine::BetSink{}, clk);
    e->set_pass([&turns](engine::Engine& en) {
      const bool more = static_cast<engine::testing::EngineProbe&>(en)._pass();
      return turns.after_pass() && more;
    });
    engine = e;
    return e;
  };
  service::Backend::Options opt;
  opt.service_threads = false;
  opt.board_loop = false;
  opt.outbox.post = [](const nlohmann::json&, double) { return nlohmann::json{{"ok", true}}; };
  service::Backend backend(std::move(wiring), opt);
  backend.set_token("bench");

  app::ManualScheduler sched;
  app::Brisquel w(app::Brisquel::offscreen(&backend, &sched));
  w.state().user_id = "bench";
  if (!backend.start_bot(config::Settings(settings)) || !engine) {
    std::fprintf(stderr, "program_memory: the run did not start\n");
    return 1;
  }
  bench::show_running_run_tab(w);

  long rss[2] = {0, 0}, heap[2] = {0, 0};
  const long long at[2] = {1000, 5000};
  int next = 0;
  while (next < 2) {
    if (!turns.next_pass([&] { return engine->running(); })) break;
    sched.advance(1000);  // the window's tick: the run tab reads the status
    w.repaint();          // and the window is drawn, the run log's new lines with it
    QApplication::processEvents();
    if (engine->count.load() >= at[next]) {
      malloc_trim(0);
      rss[next] = rss_kb();
      heap[next] = heap_kb();
      std::printf("program_memory hands=%lld rss_kb=%ld heap_kb=%ld\n", engine->count.load(), rss[next], heap[next]);
      std::fflush(stdout);
      ++next;
    }
    turns.drawn();
  }
  turns.end();
  backend.stop_bot(false);
  if (next < 2) {
    std::fprintf(stderr, "program_memory: the run ended after %lld hands\n", engine->count.load());
    return 1;
  }
  std::printf("program_memory rss_kb_1000=%ld rss_kb_5000=%ld heap_kb_1000=%ld heap_kb_5000=%ld heap_b_per_hand=%.0f\n",
              rss[0], rss[1], heap[0], heap[1], (heap[1] - heap[0]) * 1024.0 / double(at[1] - at[0]));
  return 0;
}
