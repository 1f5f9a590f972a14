/*
 * Plays a casino in memory: a lobby and a room adapter turn the engine's calls into reads and
 * changes of one shared FakeCasino, and install() hands both to the dispatch. No thread runs the
 * tables; whoever takes lock() or with() first brings them up to the injected clock, and the hands
 * due by then are dealt and settled. A normal stake leaves the balance at place_bet, waits in
 * pending, and what it wins comes back at its table's next deal.
 */
#include "support/engine/fake_casino.h"

#include <cmath>

#include "browser/devtools.h"
#include "core/call_budget.h"

namespace brisquel::testing {

namespace {
using chrome::CDPError;
}

class FakeLobby final : public LobbySide {
 public:
  explicit FakeLobby(FakeCasino* c) : c_(c) {}

  bool launch(const std::optional<std::string>&, bool) override {
    auto g = c_->lock();
    ++c_->calls["launch"];
    c_->chrome_running = true;
    c_->lobby_alive = true;
    return true;
  }
  bool evo_failed() override {
    std::function<void()> hook;
    {
      // The hook is copied under the lock and run without it, since a hook that calls with() would
      // block on the same mutex. The answer is read under a second lock, so it sees what the hook
      // changed.
      auto g = c_->lock();
      hook = c_->on_session_test;
    }
    if (hook) hook();
    auto g = c_->lock();
    ++c_->calls["evo_failed"];
    if (c_->evo_failed_error) throw CDPError("frame gone");
    return c_->session_dead;
  }
  bool recover_session(double) override {
    auto g = c_->lock();
    ++c_->calls["recover_session"];
    c_->session_dead = false;
    c_->seated.reset();
    return true;
  }
  bool lobby_ready(double) override {
    auto g = c_->lock();
    return c_->lobby_alive;
  }
  std::string ensure_lobby() override {
    auto g = c_->lock();
    return c_->lobby_alive ? "ok" : "failed";
  }
  std::string goto_lobby(double) override {
    auto g = c_->lock();
    ++c_->calls["goto_lobby"];
    c_->seated.reset();
    return c_->lobby_alive ? "ok" : "failed";
  }
  bool feed_restart() override {
    auto g = c_->lock();
    ++c_->calls["feed_restart"];
    return true;
  }
  std::vector<LobbyRow> collect_roads(int, bool, bool, std::optional<bool>) override {
    auto g = c_->lock();
    ++c_->calls["collect_roads"];
    std::vector<LobbyRow> rows;
    double now = c_->now();
    for (const auto& [name, t] : c_->tables) {
      LobbyRow r;
      r.name = name;
      r.seq = c_->shown_road(t);
      r.fav = t.fav;
      r.min_bet = t.min_bet;
      r.age = t.age;
      // last_deal starts at -1e9, so a table that has not dealt leaves since unset. The floor
      // gives whole seconds: a deal 7.8 s ago reads 7.
      if (t.last_deal > -1e8) r.since = std::floor(now - t.last_deal);
      rows.push_back(std::move(r));
    }
    return rows;
  }
  std::vector<LobbyRow> pick_tables(const std::vector<LobbyRow>& tables, bool favorites_only, bool) override {
    std::vector<LobbyRow> out;
    for (const auto& r : tables)
      if (!favorites_only || r.fav) out.push_back(r);
    return out;
  }
  bool is_baccarat(const std::string&) override { return true; }
  bool open_table(const std::string& name, int) override {
    auto g = c_->lock();
    ++c_->calls["open_table"];
    if (c_->open_fail > 0) {
      --c_->open_fail;
      return false;
    }
    if (!c_->tables.count(name)) return false;
    c_->seated = name;
    c_->opened.push_back(name);
    return true;
  }
  std::optional<GameBalance> read_game_balance() override {
    auto g = c_->lock();
    GameBalance b;
    b.amount = c_->balance;
    b.symbol = "$";
    b.currency = "USD";
    return b;
  }
  WalletReading read_wallet() override {
    auto g = c_->lock();
    return {c_->balance, std::string("USD")};
  }
  std::optional<std::string> game_currency() override { return std::string("USD"); }
  bool sync_game_currency(SayFn) override { return false; }
  bool lobby_reload_due() override { return false; }
  std::optional<bool> lobby_is_non_english(const nlohmann::json*) override {
    auto g = c_->lock();
    return c_->non_english;
  }
  std::optional<int> force_evo_english() override {
    auto g = c_->lock();
    ++c_->calls["force_evo_english"];
    return 200;
  }
  bool in_multiplay() override { return false; }
  bool exit_multiplay(double) override { return true; }
  bool close_pip(int) override { return true; }
  bool ensure_fullscreen() override { return true; }
  bool board_hide() override {
    auto g = c_->lock();
    ++c_->calls["board_hide"];
    return true;
  }
  bool is_running() override {
    auto g = c_->lock();
    return c_->chrome_running;
  }

 protected:
  void missing(const char*) override {}

 private:
  FakeCasino* c_;
};

class FakeRoom final : public RoomSide {
 public:
  explicit FakeRoom(FakeCasino* c) : c_(c) {}

  RoomState state() override {
    auto g = c_->lock();
    ++c_->calls["state"];
    // Planned failures come before the seat check, and each call uses up one. With state_errors 2
    // and state_crashes 1, two calls throw CDPError, the third a runtime_error and the fourth
    // answers.
    if (c_->state_errors > 0) {
      --c_->state_errors;
      throw CDPError("Runtime.evaluate timed out");
    }
    if (c_->state_crashes > 0) {
      --c_->state_crashes;
      throw std::runtime_error("bad state reply");
    }
    if (!c_->seated) {  // the lobby: no table, no road
      RoomState lobby;
      lobby.balance = c_->balance;
      return lobby;
    }
    // at() throws when seated names no entry of tables. open_table checks this; a test that sets
    // seated by hand must do so itself.
    const FakeTable& t = c_->tables.at(*c_->seated);
    RoomState st;
    bool open = c_->window_open(t);
    st.status = open ? "PLACE YOUR BETS" : "DEALING";
    st.bet_open = open;
    st.balance = c_->balance;
    st.bead = c_->shown_road(t);
    double total = 0;
    for (const char* side : {"Player", "Banker", "Tie"}) st.spot_money[side] = 0;
    for (const auto& p : c_->pending)
      if (p.table == t.name) {
        total += p.amount;
        st.spot_money[p.side] += p.amount;
      }
    st.total_bet = total;
    return st;
  }
  std::string phase(const std::optional<std::string>& status, const RoomState* st) override {
    if (st) return st->bet_open ? "open" : "closed";
    return status && *status == "PLACE YOUR BETS" ? "open" : "closed";
  }
  bool in_room() override {
    auto g = c_->lock();
    return c_->seated.has_value();
  }
  std::string table_name() override {
    auto g = c_->lock();
    if (!c_->name_shown_override.empty()) return c_->name_shown_override;
    return c_->seated.value_or("");
  }
  bool leave() override {
    auto g = c_->lock();
    ++c_->calls["leave"];
    c_->seated.reset();
    return true;
  }
  // The first check that applies gives the answer, and the one-shot knobs further down keep their
  // value for a later placement. With both unseen and misreport set, the first accepted stake uses
  // unseen and the next one misreport.
  PlaceBetResult place_bet(const std::string& side, double amount, const RoomState*, bool,
                           std::optional<bool>) override {
    auto g = c_->lock();
    ++c_->calls["place_bet"];
    if (!c_->place_error.empty()) throw CDPError(c_->place_error);
    if (!c_->seated) return {false, 0, "not at a table", {"not_at_table"}};
    // An empty text lets its placement go on to the checks below, so a queue of "" and "x" refuses
    // only the second.
    if (!c_->refusals.empty()) {
      std::string why = c_->refusals.front();
      c_->refusals.pop_front();
      if (!why.empty()) return {false, 0, why, {}};
    }
    const FakeTable& t = c_->tables.at(*c_->seated);
    if (!c_->window_open(t)) return {false, 0, "betting closed", {"not_bet_time", {{"phase", "closed"}}}};
    if (amount < t.min_bet)
      return {false, 0, FakeCasino::MIN_BET_REFUSAL, {"minbet", {{"min", t.min_bet}, {"req", amount}}}};
    // The negated comparison also refuses NaN. The 1e-9 forgives rounding when the whole balance
    // is staked.
    if (!(amount > 0) || amount > c_->balance + 1e-9)
      return {false, 0, "insufficient balance", {"low_balance", {{"bal", c_->balance}, {"amount", amount}}}};
    if (c_->unseen) {
      // Balance and pending stay as they are until advance_locked finds the landing time reached.
      if (c_->misreport_stands) c_->landing.push_back({c_->now() + *c_->unseen, {t.name, side, amount}});
      c_->unseen.reset();
      return {false, 0, "칸에 칩이 안 보입니다 (확인 필요)", {"chip_unseen"}};
    }
    if (c_->misreport) {
      // Only the answer is altered: a stake of 10 with misreport 7 reports 7, while 10 leaves the
      // balance if the stake stands.
      const double told = *c_->misreport;
      c_->misreport.reset();
      if (c_->misreport_stands) {
        c_->balance -= amount;
        c_->pending.push_back({t.name, side, amount});
      }
      return {true, told, "화면 합계와 다름", {"total_differs", {{"target", amount}, {"shown", told}}}};
    }
    // A cut that is not below the stake does nothing and stays set for a later, larger one.
    if (c_->cut_to && *c_->cut_to < amount) {
      const double placed = *c_->cut_to;
      c_->cut_to.reset();
      c_->balance -= placed;
      c_->pending.push_back({t.name, side, placed});
      return {true, placed, "cut", {"stake_cut", {{"placed", placed}, {"meant", amount}}}};
    }
    c_->balance -= amount;
    c_->pending.push_back({t.name, side, amount});
    if (auto hook = c_->on_placed) {
      g.unlock();
      hook();
    }
    return {true, amount, "", {}};
  }

 protected:
  void missing(const char*) override {}

 private:
  FakeCasino* c_;
};

// Both adapters keep a bare pointer to this object, so the casino must outlive every use of them,
// also through the dispatch.
FakeCasino::FakeCasino(std::shared_ptr<core::Clock> clock, std::uint64_t seed)
    : clock_(std::move(clock)), rng_(seed) {
  lobby_ = std::make_shared<FakeLobby>(this);
  room_ = std::make_shared<FakeRoom>(this);
}

void FakeCasino::install() { site_adapter::set_evolution(lobby_, room_); }

FakeTable& FakeCasino::add_table(const std::string& name, const std::string& road, const std::string& script) {
  std::lock_guard g(m_);
  FakeTable t;
  t.name = name;
  t.road = road;
  t.script = script;
  // Tables start 3 s apart so that their windows are staggered: of three added at the same moment,
  // the third opens 6 s after the first.
  t.offset = clock_->now() + 3.0 * static_cast<double>(tables.size());
  return tables[name] = std::move(t);
}

// from_ is taken once the mutex is held, so waiting for it is not counted as busy time, but
// catching up the tables is.
FakeCasino::Held::Held(FakeCasino& c, bool count)
    : std::unique_lock<std::mutex>(c.m_), busy_(count ? &c.busy_ns_ : nullptr), from_(std::chrono::steady_clock::now()) {
  c.advance_locked();
}

FakeCasino::Held::~Held() {
  if (busy_)
    busy_->fetch_add(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - from_).count());
}

FakeCasino::Held FakeCasino::lock() {
  // The wait comes before the mutex is taken, so a test can still get in through with() while a
  // call hangs. A budget with nothing left skips the sleep but still throws.
  if (const double wait = frozen_call_sec.load(); wait > 0) {
    const double spent = core::budgeted(wait);
    if (spent > 0) clock_->sleep_for(core::Seconds(spent));
    throw CDPError("Runtime.evaluate: 응답 시간 초과");
  }
  return Held(*this, count_busy.load());  // made in the caller's variable, never moved
}

bool FakeCasino::window_open(const FakeTable& t) const {
  if (!t.dealing || shuffling(t)) return false;
  double now = clock_->now();
  if (now < t.offset) return false;
  double period = window + deal;
  // With offset 3, window 12 and deal 6, the window is open from 3 up to 15, closed until 21, then
  // open again.
  double in = std::fmod(now - t.offset, period);
  return in < window;
}

std::string FakeCasino::shown_road(const FakeTable& t) const { return t.freeze_road ? t.frozen : t.road; }

void FakeCasino::advance_locked() {
  double now = clock_->now();
  double period = window + deal;
  // Late stakes land before any hand is dealt, so the deals below can settle them.
  for (auto it = landing.begin(); it != landing.end();)
    if (it->first <= now) {
      balance -= it->second.amount;
      pending.push_back(it->second);
      it = landing.erase(it);
    } else {
      ++it;
    }
  for (auto& [name, t] : tables) {
    if (!t.dealing) continue;
    while (true) {
      // With offset 0 and an 18 s cycle, hands fall at 18, 36 and 54, and a clock jump from 0 to
      // 40 deals two in a row. The 1e-9 keeps rounding from delaying a deal that is due exactly
      // now.
      double at = t.offset + static_cast<double>(t.dealt + 1) * period - 1e-9;
      if (now < at) break;
      deal_locked(t, at);
      ++t.dealt;
    }
  }
}

// Takes results off the front of the script and drops characters it does not know. "P|B" gives P,
// then clears the road and gives B in the same call, so the new shoe starts with that B.
char FakeCasino::next_result(FakeTable& t) {
  while (!t.script.empty()) {
    char c = t.script.front();
    t.script.erase(t.script.begin());
    if (c == '|') {  // a new shoe
      t.road.clear();
      continue;
    }
    if (c == 'P' || c == 'B' || c == 'T') return c;
  }
  double u = rng_.uniform01();
  // The draw is cut at 0.4586 and 0.9048: 0.30 gives B, 0.60 gives P and 0.95 gives T.
  return u < 0.4586 ? 'B' : u < 0.4586 + 0.4462 ? 'P' : 'T';
}

// While script letters remain, the road may grow past shoe_len.
bool FakeCasino::shuffling(const FakeTable& t) const { return t.script.empty() && t.road.size() >= t.shoe_len; }

void FakeCasino::deal_locked(FakeTable& t, double at) {
  if (shuffling(t)) {  // a hand's time without a window: the new shoe starts empty
    t.road.clear();
    t.last_deal = at;
    return;
  }
  char r = next_result(t);
  t.road.push_back(r);
  t.last_deal = at;
  bool had = false;
  for (auto it = pending.begin(); it != pending.end();) {
    if (it->table != t.name) {
      ++it;
      continue;
    }
    had = true;
    // Counts the stake too, as it was already taken from the balance. For 100 at the default
    // banker_pay, a won Tie brings 900, a won Banker 195, a won Player 200, and a tie returns 100
    // to either side. The ledger keeps the net, such as +95 or -100.
    double back = 0;
    if (it->side == "Tie") {
      if (r == 'T') back = it->amount * 9;
    } else if (r == 'T') {
      back = it->amount;
    } else if (r == it->side[0]) {
      back = it->amount * (1 + (r == 'B' ? banker_pay : 1.0));
    }
    balance += back;
    ledger.push_back({t.name, it->side, it->amount, std::string(1, r), back - it->amount});
    it = pending.erase(it);
  }
  // Replaces the balance after all bets of this hand are settled, while the ledger keeps their
  // computed changes. A deal without a bet leaves the knob waiting.
  if (had && next_settle_balance) {
    balance = *next_settle_balance;
    next_settle_balance.reset();
  }
  if (had && kick_after_bet && seated == t.name) seated.reset();
}

}  // namespace brisquel::testing
