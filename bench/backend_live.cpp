// What the window's tick pays to read the live snapshot while the watcher
// and the chip watcher run against a browser whose every call takes 20 ms:
// the readers must never wait for the browser.
// Last line: backend_live read_us=<median> p99_us=<p99>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/site_adapter.h"
#include "service/backend.h"

using namespace brisquel;

namespace {

void slow() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

class SlowLobby final : public LobbySide {
 public:
  // The comma operator sleeps first and then yields the right-hand value, so the caller gets its
  // answer only after the full 20 ms.
  bool is_running() override { return slow(), true; }
  bool lobby_ready(double) override { return slow(), true; }
  bool evo_failed() override { return slow(), false; }
  std::vector<std::string> lobby_tables(int, bool) override {
    slow();
    return {"Speed Baccarat 1", "Speed Baccarat 2", "Korean Speed Baccarat A"};
  }
  std::optional<GameBalance> read_game_balance() override {
    slow();
    GameBalance g;
    // The amount steps from 1250.5 up to 1256.5 and then starts over, so two reads in a row never
    // give the same balance.
    g.amount = 1250.5 + (n_++ % 7);
    g.currency = "USD";
    g.symbol = "$";
    return g;
  }

 protected:
  void missing(const char*) override {}

 private:
  int n_ = 0;
};

// Reading the state and then pricing its four chips makes five calls, so such a pass takes at
// least 100 ms.
class SlowRoom final : public RoomSide {
 public:
  bool in_room() override { return slow(), true; }
  RoomState state() override {
    slow();
    RoomState st;
    st.balance_text = "$1,250.50";
    for (const char* l : {"1", "5", "25", "100"}) st.chips.push_back(RoomChip{l});
    return st;
  }
  // std::stod throws on text that does not start with a number, so the labels given out by state()
  // must stay plain numbers.
  std::optional<double> chip_amount(const std::string& label) override { return slow(), std::stod(label); }

 protected:
  void missing(const char*) override {}
};

// Takes its own copy, so sorting leaves the caller's samples in order. The list must not be empty.
// With 1000 samples, p = 0.5 picks index 500; p = 1 would give 1000 and is held to 999.
double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

}  // namespace

int main() {
  auto lobby = std::make_shared<SlowLobby>();
  auto room = std::make_shared<SlowRoom>();
  service::BackendWiring w;
  // Every call hands out the same object, and the captured pointer keeps it alive as long as the
  // wiring does.
  w.lobby = [lobby]() -> std::shared_ptr<LobbySide> { return lobby; };
  w.room = [room]() -> std::shared_ptr<RoomSide> { return room; };
  w.is_db = [] { return false; };
  w.is_bj = [] { return false; };
  w.is_pp = [] { return false; };
  service::Backend::Options opt;
  opt.service_threads = false;
  opt.outbox.run_thread = false;
  opt.board_loop = false;
  service::Backend b(w, opt);
  // Short periods, so the watchers are nearly always inside a browser call.
  b.start_watch(0.001);
  b.start_chip_watch(0.001);
  // Leaves time for up to 15 browser calls in a row on one thread before the first timed read.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::vector<double> us;
  // Adds up something from every read and is printed at the end, so the optimiser cannot drop the
  // calls being timed.
  double sink = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    const auto t0 = std::chrono::steady_clock::now();
    sink += b.live("chrome_alive", true).is_boolean();
    sink += b.live("ready").size();
    sink += b.live("rooms").size();
    sink += b.live_balance().value_or(0);
    sink += b.get_chip_unit() + static_cast<double>(b.get_chip_denoms().size());
    sink += b.get_symbol().size() + b.get_currency().size() + b.chips_currency().size();
    sink += b.enter_step().size() + b.stake_error().size();
    sink += b.board_fav_only().value_or(false);
    // One sample covers the whole group of reads above, not a single getter, and is taken before
    // the pause.
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    // Spreads the samples over many watcher passes and caps them at about 10,000 in the two
    // seconds.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::printf("reads=%zu (sink %.0f)\n", us.size(), sink);
  std::printf("backend_live read_us=%.1f p99_us=%.1f\n", pct(us, 0.5), pct(us, 0.99));
  return 0;
}
