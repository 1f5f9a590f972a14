/*
 * Simulates a blackjack casino on an injected clock so that betting code can be tested without a
 * real table. Room, Adapter and Lobby are thin faces over one casino object and share its state
 * under m_. Nothing runs in the background: calls such as state() or place_bet() first sync(),
 * which plays the phases due up to the clock's present, and then act. Bets debit the balance at
 * once, settling queues the payouts, and a later step credits them. The helpers sync, step_to,
 * log, draw and those ending in _locked take no lock themselves, so the caller must hold m_.
 */
#include "support/blackjack/fake_bj.h"

#include <algorithm>
#include <cmath>

#include "blackjack/bj_strategy.h"

namespace brisquel::testing {

namespace bj = brisquel::blackjack;

namespace {

// A card is one rank character and one suit character, such as "TH". The order of both strings
// decides which card a seed yields, so reordering them changes every seeded deal.
const char* RANK_ORDER = "A23456789TJQK";
const char* SUIT_ORDER = "SHDC";

int total_of(const std::vector<std::string>& cards) { return bj::hand_value(cards).total; }
bool is_bj(const std::vector<std::string>& cards, std::size_t nhands) {
  // The hand count rules out split hands: an ace and a king make a blackjack as the only hand, but
  // a plain 21 as one of two.
  return nhands == 1 && cards.size() == 2 && total_of(cards) == 21;
}

}  // namespace

// ---------------------------------------------------------------- modules

class FakeBjCasino::Room final : public bj::PPRoomDriver {
 public:
  // The pointer does not own the casino, so a module kept after the casino is destroyed must not
  // be called.
  explicit Room(FakeBjCasino* c) : c_(c) {}
  std::optional<bj::BJTableState> state() override {
    std::lock_guard g(c_->m_);
    // The sync has to come before the screen check, because the phases it plays may sign the
    // player out and take the screen down.
    c_->sync();
    if (!c_->screen_) return std::nullopt;
    return c_->state_locked();
  }
  // The checks run in a fixed order, and the first that fails gives the reason: armed, window
  // open, bet already placed, then for a bet of one's own the minimum, the balance and the seat.
  bj::PlaceBetResult place_bet(double amount, const std::optional<std::string>& seat, bool behind,
                               std::optional<double> bal_ref) override {
    std::lock_guard g(c_->m_);
    c_->sync();
    // A dry run works without arming and leaves the balance and the press log alone. It reports
    // success in any phase, but the bet is recorded only while the window is open and none is
    // placed yet.
    if (c_->opt_.pp && c_->opt_.dry) {
      if (c_->phase_ == "BetsOpen" && !c_->bet_) {
        c_->bet_ = true;
        c_->stake_ = amount;
      }
      return {true, amount, "dry", {}};
    }
    if (!armed()) return {false, 0, "ARMED 꺼짐", {"not_armed"}};
    if (c_->phase_ != "BetsOpen") {
      c_->log("bet", "closed", amount, false);
      return {false, 0, "창 닫힘", {"not_bet_time", {{"phase", c_->phase_}}}};
    }
    // A repeated call in the same window answers with the stake already on the table and takes
    // nothing more, so a retry cannot bet twice.
    if (c_->bet_) return {true, c_->stake_, bj::BET_CARRIED, {"already_placed"}};
    if (behind) {
      // Behind a seated player: no seat of one's own, the bet rides on theirs.
      const auto& occ = c_->table_locked().occupied;
      // The seat is tested for presence before it is dereferenced. The 1e-9 lets a bet of the
      // whole balance pass despite floating-point rounding.
      if (c_->opt_.kind != "seat" || !seat || !occ.count(std::stoi(*seat)) || amount > c_->balance_ + 1e-9) {
        c_->log("bet", "behind_refused", amount, false);
        // When both reasons hold, the low balance is reported ahead of the missing player.
        if (amount > c_->balance_ + 1e-9)
          return {false, 0, "뒤 배팅 불가", {"low_balance", {{"bal", c_->balance_}, {"amount", amount}}}};
        return {false, 0, "뒤 배팅 불가", {"behind_needs_player", {{"seat", seat.value_or("")}}}};
      }
      c_->balance_ -= amount;
      c_->bet_ = true;
      c_->stake_ = amount;
      // With behind_ set, no hand of one's own is dealt, and settling follows the result of that
      // seat instead.
      c_->behind_ = *seat;
      c_->log("bet", "behind:" + *seat, amount, true);
      return {true, amount, bj::BET_DONE, {"done"}};
    }
    if (amount + 1e-9 < c_->table_locked().min) {
      c_->log("bet", "min", amount, false);
      return {false, 0, "최소 배팅 미만", {"minbet", {{"min", c_->table_locked().min}, {"req", amount}}}};
    }
    if (amount > c_->balance_ + 1e-9) {
      c_->log("bet", "balance", amount, false);
      return {false, 0, "잔액 부족", {"low_balance", {{"bal", c_->balance_}, {"amount", amount}}}};
    }
    if (c_->opt_.kind == "seat") {
      auto free = c_->free_locked();
      if (!c_->my_seat_) {
        if (!seat || std::find(free.begin(), free.end(), *seat) == free.end()) {
          c_->log("bet", "no_seat", amount, false);
          return {false, 0, "자리 없음", {"seat_missing"}};
        }
        // With opt_.pp the bet itself takes the free seat. Without it, sit() must have succeeded
        // before.
        if (!c_->opt_.pp) {
          c_->log("bet", "no_seat", amount, false);
          return {false, 0, "자리 없음", {"seat_missing"}};
        }
        c_->my_seat_ = std::stoi(*seat);
      }
    }
    // The press is logged as good before the two special outcomes below, so count("bet") includes
    // it even where the caller gets a failure back.
    c_->log("bet", seat.value_or(""), amount, true);
    // A late chip is reported as unseen and costs nothing yet; land_late_locked books it when its
    // time comes. With late_chip at 2, a call at second 10 lands at second 12. A negative value
    // turns this off.
    if (c_->opt_.late_chip >= 0) {
      c_->late_.push_back({c_->clock_->now() + c_->opt_.late_chip, amount, c_->round_});
      return {false, 0, "칸에 칩이 안 보입니다 (확인 필요)", {"chip_unseen"}};
    }
    // Of a bet of 30 with takes_only at 10, only 10 is debited and played, and the answer is a
    // failure that carries the 10. The balance covers it, since the larger amount already passed
    // the check.
    if (c_->opt_.takes_only > 0 && amount > c_->opt_.takes_only) {
      const double took = c_->opt_.takes_only;
      c_->balance_ -= took;
      c_->bet_ = true;
      c_->stake_ = took;
      // Any stake of one's own restarts the count of idle rounds that leads to being signed out.
      c_->idle_ = 0;
      return {false, took, "배팅 시간이 끝나 일부만 들어갔습니다", {"time_over", {{"placed", took}}}};
    }
    c_->balance_ -= amount;
    c_->bet_ = true;
    c_->stake_ = amount;
    c_->idle_ = 0;
    return {true, amount, bj::BET_DONE, {"done"}};
  }
  bj::ActionResult decide(const std::string& action, double timeout) override {
    std::lock_guard g(c_->m_);
    c_->sync();
    // A dry decision changes no hand, so the hand stands when the decision time runs out.
    if (c_->opt_.pp && c_->opt_.dry) return {true, "dry"};
    if (!armed()) return {false, "not_armed"};
    if (!c_->player_active_locked()) {
      c_->log("decide", action, 0, false);
      return {false, "no_change"};
    }
    // A refused press leaves the hand and the deadline as they were, and the caller gets the same
    // answer as for a press made out of turn.
    if (!c_->opt_.confirm || c_->opt_.refuse.count(action)) {
      c_->log("decide", action, 0, false);
      return {false, "no_change"};
    }
    // Hands are played in order. player_active_locked has found an unfinished one, so the index
    // stops inside the vector.
    std::size_t i = 0;
    while (i < c_->hands_.size() && c_->done_[i]) ++i;
    auto& h = c_->hands_[i];
    bool ok = true;
    if (action == "hit") {
      h.push_back(c_->draw());
      // A hand that reaches 21 or busts is finished without a further press.
      if (total_of(h) >= 21) c_->done_[i] = true;
    } else if (action == "stand") {
      c_->done_[i] = true;
    } else if (action == "double" && h.size() == 2 && c_->balance_ >= c_->stake_) {
      // Doubling debits a second stake, draws exactly one card and ends the hand. A balance short
      // of the stake falls through to the refusal.
      c_->balance_ -= c_->stake_;
      c_->doubled_[i] = true;
      h.push_back(c_->draw());
      c_->done_[i] = true;
    } else if (action == "split" && c_->hands_.size() == 1 && bj::is_pair(h) && c_->balance_ >= c_->stake_) {
      // Splitting needs a single hand, so there are never more than two. The first hand draws
      // before the second: 8S 8H with 5C and KD queued becomes 8S 5C and 8H KD.
      c_->balance_ -= c_->stake_;
      std::vector<std::string> second{h[1]};
      h.pop_back();
      h.push_back(c_->draw());
      second.push_back(c_->draw());
      // This may reallocate hands_ and invalidate h, so h must not be used after it.
      c_->hands_.push_back(second);
      c_->done_.push_back(false);
      c_->doubled_.push_back(false);
    } else if (action == "surrender" && h.size() == 2 && c_->hands_.size() == 1) {
      c_->surrendered_ = true;
      c_->done_[i] = true;
    } else {
      ok = false;
    }
    c_->log("decide", action, 0, ok);
    if (!ok) return {false, "no_change"};
    // The phase changes but phase_end_ does not, so all decisions of a round share the one
    // decision_limit that began with InitialDecision.
    c_->phase_ = "PlayerDealing";
    if (std::all_of(c_->done_.begin(), c_->done_.end(), [](bool d) { return d; })) c_->finish_player_locked();
    return {true, ""};
  }
  bj::ActionResult answer_insurance(bool take) override {
    std::lock_guard g(c_->m_);
    if (!armed()) return {false, "not_armed"};
    // Answering only withdraws the question; no insurance stake is taken or paid.
    c_->insurance_answered_ = true;
    c_->log("insurance", take ? "yes" : "no", 0, true);
    return {true, ""};
  }
  bool press_play(bool force) override {
    std::lock_guard g(c_->m_);
    if (!c_->inactive_) return false;
    c_->inactive_ = false;
    c_->log("resume", "", 0, true);
    return true;
  }
  bj::ActionResult sit(const std::string& seat, double timeout) override {
    std::lock_guard g(c_->m_);
    c_->sync();
    if (!armed()) return {false, "not_armed"};
    auto free = c_->free_locked();
    // The free list leaves out one's own seat too, so sitting down again where one already sits is
    // answered with seat_taken.
    if (std::find(free.begin(), free.end(), seat) == free.end()) {
      c_->log("sit", seat, 0, false);
      return {false, "seat_taken"};
    }
    c_->my_seat_ = std::stoi(seat);
    c_->log("sit", seat, 0, true);
    return {true, ""};
  }
  bool leave() override {
    std::lock_guard g(c_->m_);
    c_->my_seat_.reset();
    c_->log("leave", "", 0, true);
    return true;
  }
  bool goto_table(const std::string& id, const std::string& kind, double timeout,
                  const std::optional<std::string>& expect) override {
    std::lock_guard g(c_->m_);
    bool ok = c_->move_ok_ && std::any_of(c_->opt_.tables.begin(), c_->opt_.tables.end(),
                                          [&](const FakeBjTable& t) { return t.id == id; });
    if (ok) {
      // All tables share one round and one set of phases, so a move changes the limits and seats
      // seen but does not start a new round.
      c_->table_id_ = id;
      c_->my_seat_.reset();
    }
    c_->log("goto", id, 0, ok);
    return ok;
  }
  std::optional<json> game_tab() override {
    std::lock_guard g(c_->m_);
    return json{{"id", "tab1"}, {"url", c_->tab_url_}, {"type", "page"}};
  }
  void set_active(const std::optional<std::string>&) override {}
  bool open_dedicated(double) override { return true; }
  std::string currency() override { return c_->opt_.currency; }
  void _clog(const std::string& text) override {
    // The lines have a mutex of their own, so writing them neither needs nor waits for the
    // casino's m_.
    std::lock_guard g(log_m_);
    lines_.push_back(text);
  }
  std::vector<std::string> lines() const {
    std::lock_guard g(log_m_);
    return lines_;
  }
  // Pragmatic.
  bool dry() const override { return c_->opt_.dry; }
  std::optional<json> my_offer(const bj::BJTableState& st) override {
    // No sync here: the answer reflects the phase as the last syncing call left it, and st is not
    // consulted.
    std::lock_guard g(c_->m_);
    if (!c_->player_active_locked()) return std::nullopt;
    return json{{"hand", 0}};
  }
  std::optional<std::string> shoe_id(const bj::BJTableState& st) override {
    // Read from the state passed in, not from the casino, so a changed shoe shows only once a new
    // state is taken.
    auto it = st.find("shoe");
    if (it == st.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
  bool dismiss_popup() override {
    std::lock_guard g(c_->m_);
    c_->opt_.popup = false;
    c_->log("popup", "", 0, true);
    return true;
  }

 private:
  FakeBjCasino* c_;
  mutable std::mutex log_m_;
  std::vector<std::string> lines_;
};

class FakeBjCasino::Adapter final : public bj::PPEntryAdapter {
 public:
  explicit Adapter(FakeBjCasino* c) : c_(c) {}
  bool set_armed(bool on) override {
    // The armed flag is kept in the room alone, so adapter and room cannot disagree.
    c_->room_->set_armed(on);
    return on;
  }
  bool armed() const override { return c_->room_->armed(); }
  std::vector<bj::BJLobbyRow> seat_candidates(const std::vector<bj::BJLobbyRow>& rows,
                                              const std::set<std::string>& exclude) override {
    std::vector<bj::BJLobbyRow> out;
    const double step1 = pref().step1;
    for (const auto& r : rows)
      if (!exclude.count(r.id) && r.min <= step1 + 1e-9) out.push_back(r);
    // Most free seats first, an unknown count ranking as none. The sort is stable, so tables with
    // equal counts keep their lobby order.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.free.value_or(0) > b.free.value_or(0); });
    return out;
  }
  bool open_game(const std::string&, const std::optional<std::string>&, const ProgressFn&, double) override { return true; }
  std::optional<std::string> resolve_and_enter(const std::string& kind, const std::optional<std::string>&,
                                               const ProgressFn&, bool) override {
    std::lock_guard g(c_->m_);
    c_->log("enter", kind, 0, c_->reenter_ok_);
    if (!c_->reenter_ok_) return std::nullopt;
    c_->screen_ = true;
    // Entering gives up the seat and restores the screen but, unlike recover, leaves dead_ and
    // signed_out_ as they are.
    c_->my_seat_.reset();
    if (!c_->reenter_table_.empty()) c_->table_id_ = c_->reenter_table_;
    return c_->table_id_;
  }
  bj::RecoverResult recover(const std::string& id, const std::string& kind, double) override {
    std::lock_guard g(c_->m_);
    c_->log("recover", id, 0, c_->recover_ok_);
    if (!c_->recover_ok_) return {false, std::nullopt};
    c_->dead_ = false;
    c_->signed_out_ = false;
    c_->screen_ = true;
    c_->idle_ = 0;
    // Only the pp kind names the table it came back to; otherwise the caller has to learn it from
    // the state.
    if (c_->opt_.pp) return {true, c_->table_id_};
    return {true, std::nullopt};
  }
  std::optional<bj::MoveResult> move(const std::set<std::string>& exclude, std::optional<double> bal,
                                     const std::string& kind) override {
    std::lock_guard g(c_->m_);
    const double step1 = pref().step1;
    for (const auto& t : c_->opt_.tables) {
      // The first table in configured order that is not excluded and whose minimum fits the first
      // step wins. With move_ok_ off every table is skipped and the move fails.
      if (exclude.count(t.id) || t.min > step1 + 1e-9 || !c_->move_ok_) continue;
      if (kind == "seat" && int(t.occupied.size()) >= t.nseats) continue;
      c_->table_id_ = t.id;
      c_->my_seat_.reset();
      c_->idle_ = 0;
      c_->screen_ = true;
      c_->log("move", t.id, 0, true);
      bj::BJLobbyRow row{t.id, t.name, t.min, std::nullopt, t.nseats - int(t.occupied.size()), json::object()};
      return bj::MoveResult{t.id, row};
    }
    c_->log("move", "", 0, false);
    return std::nullopt;
  }
  std::pair<bool, std::string> page_dead() override {
    std::lock_guard g(c_->m_);
    return {c_->signed_out_, c_->signed_out_ ? "/gs2c/signed-out" : ""};
  }

 private:
  FakeBjCasino* c_;
};

class FakeBjCasino::Lobby final : public bj::BJLobbyReader {
 public:
  explicit Lobby(FakeBjCasino* c) : c_(c) {}
  // Rows are built from the configured tables on each call, so a scan has nothing to refresh and
  // fresh() can answer true for any age.
  std::vector<bj::BJLobbyRow> scan(double, bool) override { return last_rows(); }
  std::vector<bj::BJLobbyRow> last_rows() override {
    std::lock_guard g(c_->m_);
    std::vector<bj::BJLobbyRow> out;
    for (const auto& t : c_->opt_.tables)
      out.push_back({t.id, t.name, t.min, std::nullopt, t.nseats - int(t.occupied.size()), json::object()});
    return out;
  }
  bool fresh(double) override { return true; }

 private:
  FakeBjCasino* c_;
};

// ---------------------------------------------------------------- casino

FakeBjCasino::FakeBjCasino(std::shared_ptr<core::Clock> clock, FakeBjOptions opt)
    : clock_(std::move(clock)), opt_(std::move(opt)), rng_(opt_.seed), queue_(opt_.shoe), balance_(opt_.balance) {
  // At least one table must exist, because table_locked falls back to the first. The default has
  // no minimum and seven empty seats.
  if (opt_.tables.empty()) opt_.tables.push_back({opt_.pp ? "2001" : "t1", "Table One", 0, 7, {}, true});
  table_id_ = opt_.tables.front().id;
  t_ = clock_->now();
  // The initial phase ends at the moment of construction, so the first sync already steps out of
  // it.
  phase_end_ = t_;
  room_ = std::make_shared<Room>(this);
  adapter_ = std::make_shared<Adapter>(this);
  lobby_ = std::make_shared<Lobby>(this);
}

FakeBjCasino::~FakeBjCasino() = default;

bj::BJModules FakeBjCasino::modules() { return {room_, adapter_, lobby_}; }
std::shared_ptr<bj::PPRoomDriver> FakeBjCasino::R() { return room_; }
std::shared_ptr<bj::PPEntryAdapter> FakeBjCasino::A() { return adapter_; }
std::shared_ptr<bj::BJLobbyReader> FakeBjCasino::L() { return lobby_; }
std::vector<std::string> FakeBjCasino::log_lines() const { return room_->lines(); }

void FakeBjCasino::log(const std::string& op, const std::string& arg, double amount, bool ok) {
  presses_.push_back({clock_->now(), op, arg, amount, round_, ok});
}

std::string FakeBjCasino::draw() {
  std::string c;
  // Queued cards go out first, in order. After them each card is drawn independently, so the same
  // card can turn up any number of times.
  if (!queue_.empty()) {
    c = queue_.front();
    queue_.erase(queue_.begin());
  } else {
    const char r = RANK_ORDER[rng_.randint(0, 12)];
    const char s = SUIT_ORDER[rng_.randint(0, 3)];
    c = std::string(1, r) + s;
  }
  dealt_.push_back(c);
  return c;
}

std::vector<std::string> FakeBjCasino::dealt() const {
  std::lock_guard g(m_);
  return dealt_;
}

FakeBjTable& FakeBjCasino::table_locked() {
  for (auto& t : opt_.tables)
    if (t.id == table_id_) return t;
  // Reached when the current id matches no configured table, for instance after set_reenter_table
  // with an unknown one.
  return opt_.tables.front();
}

std::vector<std::string> FakeBjCasino::free_locked() {
  std::vector<std::string> out;
  auto& t = table_locked();
  if (!t.can_occupy) return out;
  for (int s = 1; s <= t.nseats; ++s)
    if (!t.occupied.count(s) && my_seat_ != s) out.push_back(std::to_string(s));
  return out;
}

bool FakeBjCasino::player_active_locked() const {
  if (phase_ != "InitialDecision" && phase_ != "PlayerDealing") return false;
  // A bet behind another player has no hands here, so it never gets a turn to decide.
  if (!bet_ || hands_.empty()) return false;
  return std::any_of(done_.begin(), done_.end(), [](bool d) { return !d; });
}

void FakeBjCasino::sync() {
  // While frozen, due payouts and late chips wait along with the phases.
  if (frozen_) return;
  step_to(clock_->now());
}

void FakeBjCasino::start_round(double t) {
  ++round_no_;
  round_ = opt_.round_prefix + std::to_string(round_no_);
  phase_ = "BetsOpen";
  // The window is counted from the scheduled start t, not from the clock's present, so a long jump
  // of the clock plays each round at its proper time.
  phase_end_ = t + opt_.bet_window;
  dealer_.clear();
  hole_.clear();
  hands_.clear();
  done_.clear();
  doubled_.clear();
  res_.clear();
  others_.clear();
  bet_ = false;
  behind_.reset();
  auto_dec_.clear();
  stake_ = 0;
  insured_asked_ = insurance_answered_ = false;
  surrendered_ = false;
}

void FakeBjCasino::finish_player_locked() {
  phase_ = "DealerDealing";
  // Counted from the present, because the player finished before the decision deadline.
  phase_end_ = clock_->now() + opt_.dealer;
}

void FakeBjCasino::step_to(double now) {
  for (auto it = pending_pay_.begin(); it != pending_pay_.end();) {
    if (it->first <= now) {
      balance_ += it->second;
      it = pending_pay_.erase(it);
    } else {
      ++it;
    }
  }
  // One call may play many phases or whole rounds. The phase lengths of a round must add up to
  // more than zero, or this loop would not end.
  while (phase_end_ <= now) {
    // Late chips are landed before the phase closes: with a window ending at second 20, a chip due
    // at 20 still counts and one due at 21 is dropped.
    land_late_locked(phase_end_);
    const double t = phase_end_;
    if (phase_ == "BetweenGames") {
      start_round(t);
    } else if (phase_ == "BetsOpen") {
      phase_ = "BetsClosed";
      phase_end_ = t + opt_.closed;
      // With kick_after at 3, the third betting window in a row without a stake signs the player
      // out. At 0 the idle count does not move at all.
      if (!bet_ && opt_.kick_after > 0 && ++idle_ >= opt_.kick_after) {
        signed_out_ = true;
        screen_ = false;
      }
    } else if (phase_ == "BetsClosed") {
      phase_ = "InitialDealing";
      phase_end_ = t + opt_.dealing;
      if (bet_ && !behind_) {
        // Dealing order matters for queued cards: own card, other seats, dealer's upcard, then
        // second cards in the same order and the hole card last. Alone at the table, TS 6H 9D KC
        // gives the player 19 against a 6, with the king hidden.
        hands_ = {{draw()}};
        done_ = {false};
        doubled_ = {false};
      }
      if (opt_.kind == "seat")
        for (int s : table_locked().occupied) others_[std::to_string(s)].hands = {{draw()}};
      dealer_ = {draw()};
      if (!hands_.empty()) hands_[0].push_back(draw());
      for (auto& [id, seat] : others_) seat.hands[0].push_back(draw());
      hole_ = draw();
    } else if (phase_ == "InitialDealing") {
      // Without a hand, or with 21 on the first two cards, there is nothing to decide and the
      // dealer plays at once.
      if (!hands_.empty() && total_of(hands_[0]) < 21) {
        phase_ = "InitialDecision";
        phase_end_ = t + opt_.decision_limit;
        insured_asked_ = opt_.offer_insurance && bj::rank_of(dealer_[0]) == 'A';
      } else {
        phase_ = "DealerDealing";
        phase_end_ = t + opt_.dealer;
      }
    } else if (phase_ == "InitialDecision" || phase_ == "PlayerDealing") {
      // Set only if a hand was still open at the deadline; the text then shows in the state until
      // the next round starts.
      if (!opt_.auto_text.empty() && std::any_of(done_.begin(), done_.end(), [](bool d) { return !d; }))
        auto_dec_ = opt_.auto_text;
      std::fill(done_.begin(), done_.end(), true);  // the table stands for a player who did not decide
      phase_ = "DealerDealing";
      phase_end_ = t + opt_.dealer;
    } else if (phase_ == "DealerDealing") {
      // The dealer draws to 17 even when the player has bust or has no bet, and this uses up
      // queued cards as well.
      dealer_.push_back(hole_);
      while (total_of(dealer_) < 17) dealer_.push_back(draw());
      // Phase and end time must be set before settling, because with no pay delay settle_locked
      // calls step_to again. With the old values that call would play the dealer a second time.
      phase_ = "Result";
      phase_end_ = t + opt_.result;
      settle_locked(t);
    } else {  // Result
      phase_ = "BetweenGames";
      phase_end_ = t + opt_.between;
    }
  }
  land_late_locked(now);
}

void FakeBjCasino::land_late_locked(double upto) {
  for (auto it = late_.begin(); it != late_.end();) {
    if (it->at > upto) {
      ++it;
      continue;
    }
    // Each chip is judged once, when due. It lands only if its own round still takes bets, no bet
    // is down and the balance covers it; otherwise it is dropped without a charge.
    if (phase_ == "BetsOpen" && round_ == it->round && !bet_ && it->amount <= balance_ + 1e-9) {
      balance_ -= it->amount;
      bet_ = true;
      stake_ = it->amount;
      idle_ = 0;
    }
    it = late_.erase(it);
  }
}

void FakeBjCasino::settle_locked(double t) {
  const int d = total_of(dealer_);
  const bool dealer_bj = dealer_.size() == 2 && d == 21;
  // Other players stand on two cards; their hands show their results.
  for (auto& [id, seat] : others_) {
    seat.res.clear();
    for (const auto& h : seat.hands) {
      const int p = total_of(h);
      const bool bj_hand = is_bj(h, 1);
      // The order of the tests decides. The d <= 21 guard keeps a bust dealer from beating anyone:
      // 15 against 24 is a win.
      seat.res.push_back(bj_hand && !dealer_bj ? "BLACKJACK"
                         : (dealer_bj && !bj_hand) || (d <= 21 && p < d) ? "LOSE"
                         : p == d && !(bj_hand && !dealer_bj) ? "PUSH"
                                                               : "WIN");
    }
  }
  if (bet_ && behind_) {
    auto it = others_.find(*behind_);
    if (it == others_.end() || it->second.hands.empty()) return;
    const std::string& r = it->second.res[0];
    const double n = r == "BLACKJACK" ? 1.5 * stake_ : r == "WIN" ? stake_ : r == "PUSH" ? 0 : -stake_;
    // The stake left the balance when the bet was placed, so the payout is stake plus net: for 10,
    // a blackjack returns 25, a win 20 and a push 10. A loss queues nothing.
    if (stake_ + n > 0) pending_pay_.emplace_back(t + opt_.pay_delay, stake_ + n);
    const std::string res = r == "BLACKJACK" ? "bj" : r == "WIN" ? "win" : r == "PUSH" ? "push" : "lose";
    settled_.push_back({round_, table_id_, stake_, n, res, 1});
    if (opt_.pay_delay <= 0) step_to(t);
    return;
  }
  if (!bet_ || hands_.empty()) return;
  double net = 0, stake_sum = 0;
  std::string first;
  res_.assign(hands_.size(), "");
  for (std::size_t i = 0; i < hands_.size(); ++i) {
    // A doubled hand counts with both stakes: 10 doubled and won nets 20 and pays back 40.
    const double s = doubled_[i] ? 2 * stake_ : stake_;
    stake_sum += s;
    const int p = total_of(hands_[i]);
    double n;
    std::string r, text;
    if (surrendered_) {
      // Half the stake is lost and half returned, yet the round counts as lost.
      n = -s / 2, r = "lose", text = "SURRENDER";
    } else if (p > 21) {
      // Tested before the dealer's total, so a bust hand loses even when the dealer busts too.
      n = -s, r = "lose", text = "BUST";
    } else if (is_bj(hands_[i], hands_.size()) && !dealer_bj) {
      n = 1.5 * s, r = "bj", text = "BLACKJACK";
    } else if (dealer_bj && !is_bj(hands_[i], hands_.size())) {
      // Must precede the comparison of totals, or a 21 of three cards or from a split would push
      // against a dealer's blackjack.
      n = -s, r = "lose", text = "LOSE";
    } else if (d > 21 || p > d) {
      n = s, r = "win", text = "WIN";
    } else if (p == d) {
      n = 0, r = "push", text = "PUSH";
    } else {
      n = -s, r = "lose", text = "LOSE";
    }
    if (i == 0) first = r;
    net += n;
    res_[i] = text;
    // A dry bet took no stake, so it gets its result text but no payout and no entry in settled_.
    if (opt_.pp && opt_.dry) continue;
    if (s + n > 0) pending_pay_.emplace_back(t + opt_.pay_delay, s + n);
  }
  net = std::round(net * 100) / 100;
  // Several hands are judged by their sum: one won and one lost at equal stakes is a push. The
  // 0.004 is under half a cent, so only float residue counts as nothing.
  std::string res = hands_.size() == 1 && first == "bj" ? "bj" : net > 0.004 ? "win" : net < -0.004 ? "lose" : "push";
  if (!(opt_.pp && opt_.dry)) settled_.push_back({round_, table_id_, stake_sum, net, res, static_cast<int>(hands_.size())});
  if (opt_.pay_delay <= 0) step_to(t);  // payouts due now reach the balance at once
}

// Dead hides Paused, and both hide the real phase, which runs on underneath.
std::string FakeBjCasino::phase_locked() const { return dead_ ? "Dead" : inactive_ ? "Paused" : phase_; }

json FakeBjCasino::state_locked() {
  const double now = clock_->now();
  json st = json::object();
  st["ok"] = true;
  st["kind"] = kind_shown_ ? json(*kind_shown_) : json(opt_.kind);
  st["phase"] = phase_locked();
  // Clamped at zero because a frozen table can stand past its phase end.
  st["left"] = phase_ == "BetsOpen" ? json(std::max(0.0, std::round((phase_end_ - now) * 10) / 10)) : json();
  if (opt_.name_shown) st["table"] = table_locked().name;
  st["bal"] = std::round(balance_ * 100) / 100;
  double total = 0;
  if (bet_) {
    total = stake_;
    // stake_ already covers the first hand. A split adds one stake and each double another: 10
    // split with one hand doubled makes 30.
    for (std::size_t i = 0; i < hands_.size(); ++i) total += (i ? stake_ : 0) + (doubled_[i] ? stake_ : 0);
  }
  st["total"] = total;
  st["bal_txt"] = opt_.currency + std::to_string(balance_);
  st["dealer"] = dealer_;
  const bool active = player_active_locked();
  json btns = json::array();
  if (active) {
    std::size_t i = 0;
    while (i < hands_.size() && done_[i]) ++i;
    btns = {"hit", "stand"};
    // The buttons do not look at the balance, so a double or split shown here can still be refused
    // by decide().
    if (hands_[i].size() == 2) btns.push_back("double");
    if (hands_.size() == 1 && bj::is_pair(hands_[i])) btns.push_back("split");
    if (opt_.offer_surrender && hands_.size() == 1 && hands_[i].size() == 2) btns.push_back("surrender");
    if (hands_.size() > 1) st["hactive"] = i;
  }
  st["btns"] = btns;
  st["insure_q"] = insured_asked_ && !insurance_answered_ && active;
  st["inactive"] = inactive_;
  st["decided"] = false;
  if (!auto_dec_.empty()) st["auto_dec"] = auto_dec_;
  st["store"] = true;
  // A fixed id wins even with round_ids off; otherwise the id is the current round's or null.
  std::optional<std::string> gid = fixed_round_ ? fixed_round_ : (opt_.round_ids ? std::optional(round_) : std::nullopt);
  st["gid"] = gid ? json(*gid) : json();
  // Results appear only during the Result phase, though they are kept until the next round starts.
  const bool show_res = opt_.result_text && phase_ == "Result";
  if (opt_.kind == "inf") {
    st["h1"] = hands_.size() > 0 ? hands_[0] : std::vector<std::string>{};
    st["s1"] = hands_.size() > 0 ? std::to_string(total_of(hands_[0])) : "";
    st["h2"] = hands_.size() > 1 ? hands_[1] : std::vector<std::string>{};
    st["s2"] = hands_.size() > 1 ? json(std::to_string(total_of(hands_[1]))) : json();
    st["res"] = show_res && !res_.empty() ? json(res_[0]) : json();
    st["pc"] = 100;
  } else {
    json seats = json::array();
    auto& t = table_locked();
    for (int s = 1; s <= t.nseats; ++s) {
      const std::string id = std::to_string(s);
      json seat = {{"id", id}, {"occ", t.occupied.count(s) || my_seat_ == s}, {"mine", my_seat_ == s}};
      json hs = json::array();
      if (my_seat_ == s) {
        seat["wd"] = active;
        for (std::size_t i = 0; i < hands_.size(); ++i)
          hs.push_back({{"c", hands_[i]}, {"sc", std::to_string(total_of(hands_[i]))},
                        {"res", show_res && i < res_.size() ? json(res_[i]) : json()}});
      } else if (auto it = others_.find(id); it != others_.end()) {
        // Hands are those dealt at the start of the round, so a player seated later shows as
        // occupied with no cards.
        const auto& o = it->second;
        for (std::size_t i = 0; i < o.hands.size(); ++i)
          hs.push_back({{"c", o.hands[i]}, {"sc", std::to_string(total_of(o.hands[i]))},
                        {"res", show_res && i < o.res.size() ? json(o.res[i]) : json()}});
      }
      seat["h"] = hs;
      // The pp kind lists only taken seats; otherwise empty ones are listed too, with occ false.
      if (t.occupied.count(s) || my_seat_ == s) seats.push_back(seat);
      else if (!opt_.pp) seats.push_back(seat);
    }
    st["seats"] = seats;
    auto free = free_locked();
    json free_j = json::array();
    for (const auto& f : free) free_j.push_back(std::stoi(f));  // numbers, as one provider sends them
    st["free"] = free_j;
    st["can_occupy"] = t.can_occupy;
    // Counts empty seats even where can_occupy is false, while free is empty at such a table.
    json unocc = json::array();
    for (int s = 1; s <= t.nseats; ++s)
      if (!t.occupied.count(s) && my_seat_ != s) unocc.push_back(std::to_string(s));
    st["unocc"] = unocc.size();
    st["unocc_ids"] = unocc;
    st["nseats"] = t.nseats;
    st["gno"] = round_no_;
  }
  if (opt_.pp) {
    st["symbol"] = symbol_ ? *symbol_ : table_id_;
    st["min_bet"] = table_locked().min;
    st["shoe"] = shoe_id_;
    if (opt_.idle_limit) st["idle_limit"] = *opt_.idle_limit;
    st["inact"] = idle_;
    st["popup_dom"] = opt_.popup;
    st["inactive_popup"] = false;
  }
  return st;
}

// ---------------------------------------------------------------- controls

void FakeBjCasino::set_armed(bool on) { room_->set_armed(on); }
// Syncing before the assignment lets everything due so far play out under the old value. With
// set_balance, payouts already due are thus overwritten rather than added on top.
#define FAKE_SET(name, field, type)      \
  void FakeBjCasino::name(type v) {      \
    std::lock_guard g(m_);               \
    sync();                              \
    field = v;                           \
  }
FAKE_SET(set_screen, screen_, bool)
FAKE_SET(set_signed_out, signed_out_, bool)
FAKE_SET(set_dead, dead_, bool)
FAKE_SET(set_recover_ok, recover_ok_, bool)
FAKE_SET(set_reenter_ok, reenter_ok_, bool)
FAKE_SET(set_move_ok, move_ok_, bool)
FAKE_SET(set_paused_inactive, inactive_, bool)
FAKE_SET(set_confirm, opt_.confirm, bool)
FAKE_SET(set_shoe_id, shoe_id_, const std::string&)
FAKE_SET(set_round_ids, opt_.round_ids, bool)
FAKE_SET(set_tab_url, tab_url_, const std::string&)
FAKE_SET(set_result_text, opt_.result_text, bool)
FAKE_SET(set_pay_delay, opt_.pay_delay, double)
FAKE_SET(set_balance, balance_, double)
#undef FAKE_SET

void FakeBjCasino::set_kind_shown(const std::string& kind) {
  std::lock_guard g(m_);
  // Changes only the kind reported; the game goes on by opt_.kind.
  kind_shown_ = kind;
}
void FakeBjCasino::set_reenter_table(const std::string& id) {
  std::lock_guard g(m_);
  reenter_table_ = id;
}
void FakeBjCasino::set_symbol(const std::string& s) {
  std::lock_guard g(m_);
  symbol_ = s;
}
void FakeBjCasino::set_fixed_round_id(std::optional<std::string> id) {
  std::lock_guard g(m_);
  fixed_round_ = std::move(id);
}
void FakeBjCasino::set_free_seats(const std::string& table, std::set<int> occupied) {
  std::lock_guard g(m_);
  for (auto& t : opt_.tables)
    if (t.id == table) t.occupied = std::move(occupied);
}
void FakeBjCasino::freeze(bool on) {
  std::lock_guard g(m_);
  // Catches up to the present first, so the table stops where it stands now and not at the last
  // call.
  if (on) sync();
  frozen_ = on;
  if (!on) {
    // The table resumes where it stood.
    const double now = clock_->now();
    // Without this the next sync would race through all the rounds missed. A phase due to end at
    // second 30 and thawed at 100 ends at 100, and the next counts from there.
    phase_end_ = std::max(phase_end_, now);
  }
}
void FakeBjCasino::queue_cards(const std::vector<std::string>& cards) {
  std::lock_guard g(m_);
  // Appended behind cards still waiting, and dealt before any random ones.
  queue_.insert(queue_.end(), cards.begin(), cards.end());
}

std::vector<FakeBjPress> FakeBjCasino::presses() const {
  std::lock_guard g(m_);
  return presses_;
}
std::vector<FakeBjHand> FakeBjCasino::hands() const {
  std::lock_guard g(m_);
  return settled_;
}
int FakeBjCasino::count(const std::string& op, const std::string& arg) const {
  std::lock_guard g(m_);
  return static_cast<int>(std::count_if(presses_.begin(), presses_.end(), [&](const FakeBjPress& p) {
    // Refused presses count too, and an empty arg matches all of them.
    return p.op == op && (arg.empty() || p.arg == arg);
  }));
}
double FakeBjCasino::balance() const {
  std::lock_guard g(m_);
  // Read without a sync, so a payout that has come due since the last syncing call is not in it
  // yet.
  return balance_;
}
std::string FakeBjCasino::current_table() const {
  std::lock_guard g(m_);
  return table_id_;
}
long long FakeBjCasino::rounds() const {
  std::lock_guard g(m_);
  return round_no_;
}
std::string FakeBjCasino::phase_now() {
  std::lock_guard g(m_);
  sync();
  // Gives the phase underneath, even where the state would show Dead or Paused.
  return phase_;
}
// state() takes m_ itself, so no lock is held here. The result is empty while the screen is down.
std::optional<json> FakeBjCasino::snapshot() { return room_->state(); }

}  // namespace brisquel::testing
