// The money side of the blackjack engine: configuration reads, the next
// stake, booking a settled hand (progression, recovery, limits, restarts),
// side results, events, the status map, the journal and the bet records.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "blackjack/bj_engine.h"
#include "blackjack/bj_events.h"
#include "core/best_effort.h"
#include "core/error_log.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"

namespace brisquel::blackjack {

namespace jx = core::jsonx;
using core::round2;

namespace {

// The buffer holds 63 characters plus the terminator; longer output is cut.
std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

// A value as it reads in a "[ev]" line.
std::string ev_value(const json& v) {
  // Returned as it is, since dump() would put quotes around it.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "None";
  if (v.is_number_float()) return core::float_repr(v.get<double>());
  return v.dump();
}

}  // namespace

// ---------------------------------------------------------------- config

double BJEngine::num_(const char* key, double def, bool zero_too) const {
  // A missing or unreadable value gives the default. With zero_too a stored 0 does as well, which
  // is how callers keep a base stake or a multiplier from becoming 0.
  std::optional<double> v;
  {
    std::lock_guard g(cfg_m_);
    v = core::_num(jx::get(cfg_, key));
    if (v && jx::get(cfg_, key)->is_boolean()) v.reset();  // a switch is no number
  }
  if (!v || (zero_too && *v == 0)) return def;
  return *v;
}

bool BJEngine::flag_(const char* key, bool def) const {
  std::lock_guard g(cfg_m_);
  const json* v = jx::get(cfg_, key);
  return v ? jx::truthy(*v) : def;
}

// A missing key, a null and a value with no text form all give the default.
std::string BJEngine::text_(const char* key, const std::string& def) const {
  std::lock_guard g(cfg_m_);
  const json* v = jx::get(cfg_, key);
  if (!v || v->is_null()) return def;
  return jx::as_text(*v).value_or(def);
}

json BJEngine::cfg_get(const std::string& key) const {
  std::lock_guard g(cfg_m_);
  auto it = cfg_.find(key);
  return it == cfg_.end() ? json() : *it;
}

void BJEngine::cfg_set(const std::string& key, json value) {
  std::lock_guard g(cfg_m_);
  cfg_[key] = std::move(value);
  // The revision is part of the key in money_figures(). Without this step the published stakes and
  // limits would stay at the old configuration.
  ++cfg_rev_;
}

// Merges top-level keys: those not named in entries keep their values. The whole batch is applied
// under one lock and raises the revision once.
void BJEngine::cfg_update(const json& entries) {
  if (!entries.is_object()) return;
  std::lock_guard g(cfg_m_);
  for (auto it = entries.begin(); it != entries.end(); ++it) cfg_[it.key()] = it.value();
  ++cfg_rev_;
}

// The result is never empty, so callers may use front() and back() freely. Entries that are not
// positive numbers are left out and the steps close up: [1, 0, 3] becomes two steps, 1 and 3.
std::vector<double> BJEngine::_ladder() const {
  std::vector<double> out;
  {
    std::lock_guard g(cfg_m_);
    if (const json* l = jx::get(cfg_, "ladder"); l && l->is_array())
      for (const auto& v : *l)
        if (auto d = core::_num(v); d && !v.is_boolean() && *d > 0) out.push_back(*d);
  }
  // num_ takes cfg_m_ itself, so it is called after the scope above has released the lock.
  if (out.empty()) out.push_back(num_("base", 1, true));
  return out;
}

// The opening stake before any count, recovery or win-streak factor.
double BJEngine::first_stake() const {
  return text_("sizing", "flat") == "ladder" ? _ladder().front() : num_("base", 1, true);
}

// ---------------------------------------------------------------- stakes

double BJEngine::_rec_mult() const {
  // The factor applies only while a loss is still to be won back, and a configured value below 1
  // is raised to 1.
  if (rec_need_ > 0 && flag_("recovery_on")) return std::max(1.0, num_("recovery_mult", 2, true));
  return 1;
}

// Gives the true count, the stake factor and whether the count is low. The "count" sizing uses the
// ramp whatever cnt_on says; other sizings get a factor of 1 with cnt_on off. In "step1" mode a
// count at or below cnt_low_tc also holds the factor at 1 and sets the low mark.
BJEngine::CountPlan BJEngine::count_plan() {
  const double tc = core::round_to(counter_->true_(), 2);
  // The ramp is read in place (every status publish asks for the plan).
  auto ramp_mult = [&] {
    std::lock_guard g(cfg_m_);
    const json* ramp = jx::get(cfg_, "ramp");
    return ramp_multiplier(tc, ramp ? *ramp : json());
  };
  if (text_("sizing", "flat") == "count") return {tc, ramp_mult(), false};
  if (!flag_("cnt_on")) return {tc, 1.0, false};
  const bool low = text_("cnt_low_mode") == "step1" && tc <= num_("cnt_low_tc", 0);
  return {tc, low ? 1.0 : ramp_mult(), low};
}

// Leaves the "count" sizing alone because next_bet() has its own ramp branch for it; applying the
// factor here too would multiply twice.
double BJEngine::_count_adjust(double amount, const CountPlan* plan) {
  if (!flag_("cnt_on") || text_("sizing", "flat") == "count") return amount;
  auto [tc, mult, low] = plan ? *plan : count_plan();
  if (low && text_("sizing", "flat") == "ladder") {
    // Replaces the amount outright, so a recovery factor already multiplied in by next_bet() is
    // dropped along with the higher step.
    amount = _ladder().front();
  } else if (mult > 1) {
    amount = round2(amount * mult);
    // The cap limits raised stakes only: 10 at a factor of 2.5 gives 25, and a cap of 20 makes it
    // 20. An amount with a factor of 1 passes uncapped, and a cap of 0 means none.
    const double cap = num_("cnt_cap", 0);
    if (cap > 0) amount = std::min(amount, cap);
  }
  return round2(amount);
}

// Computes the stake without changing any state, so the status can ask for it as often as it
// likes. A plan passed in saves working the count out again.
double BJEngine::next_bet(const CountPlan* plan) {
  const double base = num_("base", 1, true);
  const std::string sizing = text_("sizing", "flat");
  if (sizing == "ladder") {
    auto ladder = _ladder();
    // step_ counts from 1, so it is shifted to an index, and a step past the end stays on the last
    // one. With a ladder of 1, 2, 4, step 3 gives 4, and a recovery factor of 2 makes that 8.
    std::size_t i = static_cast<std::size_t>(std::max<long long>(1, step_) - 1);
    double a = i < ladder.size() ? ladder[i] : ladder.back();
    return round2(_count_adjust(round2(a * _rec_mult()), plan));
  }
  // Doubles per win in the current run: base 5 after two wins gives 5 × 4 = 20.
  if (sizing == "paroli") return round2(_count_adjust(round2(base * std::pow(2.0, double(paroli_wins_))), plan));
  // This branch reads the counter directly, unrounded; the plan passed in and cnt_cap play no
  // part.
  if (sizing == "count") return round2(base * ramp_multiplier(counter_->true_(), cfg_get("ramp")));
  return round2(_count_adjust(base, plan));
}

// ---------------------------------------------------------------- events

void BJEngine::_say(const std::string& code, json vals) {
  if (!vals.is_object()) vals = json::object();
  // Comes before ev_m_ is taken, because the callback is _say itself and needs that lock.
  core::count_window(failed_windows_, code, [this](const std::string& c, json v) { _say(c, std::move(v)); });
  char t[16];
  std::tm tm = clock_->local_now();
  std::strftime(t, sizeof t, "%H:%M:%S", &tm);
  BJEvent e{t, code, vals};
  {
    std::lock_guard g(ev_m_);
    events_.push_back(e);
    ++event_total_;
    // The oldest entries go in a block rather than one per event. event_total_ is not reduced, so
    // it can still tell how many events were added since an earlier reading.
    if (events_.size() > EVENTS_MAX) events_.erase(events_.begin(), events_.begin() + EVENTS_TRIM);
  }
  // These codes stay in the event list but are kept out of the room log.
  if (code == "count_round" || code == "hand_done" || code == "limits") return;
  std::vector<std::string> pairs;
  for (auto it = vals.begin(); it != vals.end(); ++it) pairs.push_back(it.key() + "=" + ev_value(it.value()));
  core::best_effort([&] {
    if (R_) R_->_clog("[ev] " + code + (pairs.empty() ? "" : " " + core::utf8_cut(join_texts(pairs, " "), 160)));
  });  // the log never stops play
}

// The newest n events, oldest first; all of them if fewer are held.
std::vector<BJEvent> BJEngine::events(std::size_t n) const {
  std::lock_guard g(ev_m_);
  std::size_t from = events_.size() > n ? events_.size() - n : 0;
  return {events_.begin() + static_cast<std::ptrdiff_t>(from), events_.end()};
}

// Keeps the last 60 events converted to JSON, together with the event total they were drawn at. An
// unchanged total returns the stored array. ev_json_m_ is taken before ev_m_, and any new code
// needing both must keep that order.
std::pair<json, std::int64_t> BJEngine::recent_events_json() const {
  constexpr std::size_t SHOWN = 60;
  std::lock_guard c(ev_json_m_);
  std::vector<BJEvent> fresh;
  std::int64_t total = 0;
  {
    std::lock_guard g(ev_m_);
    total = event_total_;
    if (ev_json_ && ev_json_->first == total) return {ev_json_->second, total};
    // Only the events added since the last call are converted: a status read
    // after every event would otherwise redraw all sixty each time.
    const std::int64_t added = ev_json_ ? total - ev_json_->first : static_cast<std::int64_t>(SHOWN);
    // With the stored array at total 100 and the total now 103, three events are converted and
    // appended, and the three oldest leave a full array.
    const std::size_t want = std::min({events_.size(), SHOWN, static_cast<std::size_t>(added)});
    fresh.assign(events_.end() - static_cast<std::ptrdiff_t>(want), events_.end());
  }
  // With no stored array, or sixty new events, nothing old would remain, so the array starts
  // empty.
  if (!ev_json_ || fresh.size() >= SHOWN) ev_json_.emplace(total, json::array());
  json& evs = ev_json_->second;
  for (const auto& e : fresh) evs.push_back(e.to_json());
  if (evs.size() > SHOWN) evs.erase(evs.begin(), evs.begin() + static_cast<std::ptrdiff_t>(evs.size() - SHOWN));
  ev_json_->first = total;
  return {evs, total};
}

std::int64_t BJEngine::event_total() const {
  std::lock_guard g(ev_m_);
  return event_total_;
}

// Only raises the stop flag after saying why; the caller's code runs on, so callers must return by
// themselves if nothing more should happen.
void BJEngine::_halt(const std::string& why, json vals) {
  _say("stop_" + why, std::move(vals));
  stop_.set();
}

void BJEngine::_say_limits() {
  const double tp = _limit_goal("tp"), sl = _limit_goal("sl"), back = _tr_amt("back");
  // Nothing is said when no limit is in force. With trailing off, the arm amount is reported as 0
  // even if one is configured.
  if (tp <= 0 && sl <= 0 && back <= 0) return;
  _say("limits", {{"tp", round2(tp)}, {"sl", round2(sl)}, {"arm", back > 0 ? round2(_tr_amt("arm")) : 0.0},
                  {"back", round2(back)}});
}

// The first balance becomes the start balance that percentage limits and scaling rest on. The
// limits are announced here, once, because percentage goals come out as 0 before a start balance
// exists.
void BJEngine::_take_balance(double bal) {
  balance_ = bal;
  if (!start_balance_) start_balance_ = bal;
  if (!limits_said_) {
    limits_said_ = true;
    _say_limits();
  }
}

// ---------------------------------------------------------------- limits

double BJEngine::_lim_scale() const {
  // With limit_cap_auto, configured amounts are read as meant for a capital of limit_cap: a cap of
  // 1000 and a start balance of 500 give 0.5, so an amount of 100 acts as 50. Otherwise the factor
  // carried over from restarts applies.
  if (flag_("limit_cap_auto") && start_balance_ && *start_balance_ > 0) {
    const double cap = num_("limit_cap", 0);
    if (cap > 0) return *start_balance_ / cap;
  }
  return lim_scale_;
}

// Returns the limit in money, with 0 meaning off. If both amount and percentage are set, the
// amount wins, unless limit_cap_auto is on and the start balance is known; then the percentage
// does. A start balance of 200 at 10 percent gives 20.
double BJEngine::_limit_goal(const std::string& kind) const {
  const double amt = num_((kind + "_amt").c_str(), 0);
  const double pct = num_((kind + "_pct").c_str(), 0);
  if (amt > 0 && pct > 0 && flag_("limit_cap_auto") && start_balance_) return *start_balance_ * pct / 100;
  if (amt > 0) return amt * _lim_scale();
  if (pct > 0 && start_balance_) return *start_balance_ * pct / 100;
  return 0;
}

double BJEngine::_tr_amt(const std::string& which) const {
  return num_(which == "arm" ? "tr_arm_amt" : "tr_back_amt", 0) * _lim_scale();
}

bool BJEngine::_limit_armed(const std::string& kind) const {
  return kind == "tr" ? _tr_amt("back") > 0 : _limit_goal(kind) > 0;
}

// Asking changes state: it raises the peak and may arm the limit, so it belongs once after each
// change of pnl_. With an arm amount of 50 and a back amount of 20, a peak of 60 arms it and a
// fall to 40 hits. The call that arms returns false.
bool BJEngine::_trailing_hit() {
  const double back = _tr_amt("back");
  if (back <= 0) return false;
  if (pnl_ > peak_pnl_) peak_pnl_ = pnl_;
  if (!tr_armed_) {
    // With an arm amount of 0 the limit still waits for a profit; otherwise it would arm on the
    // first call.
    if (peak_pnl_ >= std::max(_tr_amt("arm"), 0.0) && peak_pnl_ > 0) {
      tr_armed_ = true;
      _say("tr_armed", {{"peak", round2(peak_pnl_)}, {"back", round2(back)}});
    }
    return false;
  }
  return peak_pnl_ - pnl_ >= back;
}

// The order decides which limit is named and whose restart settings apply: take-profit, then
// trailing, then stop-loss. Until a start balance is known no limit can hit, not even one set as a
// plain amount.
std::optional<std::string> BJEngine::_limits_hit() {
  if (!start_balance_) return std::nullopt;
  const double tp = _limit_goal("tp");
  if (tp > 0 && pnl_ >= tp) return "tp";
  if (_trailing_hit()) return "tr";
  const double sl = _limit_goal("sl");
  if (sl > 0 && -pnl_ >= sl) return "sl";
  return std::nullopt;
}

// True means play goes on, false that the limit ends the run. With a wait configured, this call
// blocks for its whole length, publishing the countdown as it goes.
bool BJEngine::_restart_after(const std::string& kind) {
  if (!flag_((kind + "_restart").c_str())) return false;
  const long long mx = static_cast<long long>(num_((kind + "_restart_max").c_str(), 0));
  // A maximum of 0 allows no restart, even with the restart flag on.
  if (mx <= 0 || restarts_[kind] >= mx) return false;
  const long long n = ++restarts_[kind];
  const double at_hit = pnl_;
  const long long minutes = std::max<long long>(0, static_cast<long long>(num_((kind + "_restart_wait").c_str(), 0)));
  if (minutes > 0) {
    _say("restart_wait", {{"kind", kind}, {"amount", round2(std::fabs(at_hit))}, {"m", minutes}, {"n", n}, {"mx", mx}});
    // Held in a member so that publish() can pass it to the status. Minutes become seconds: 15
    // gives 900.
    wait_end_ = clock_->now() + minutes * 60.0;
    wait_kind_ = kind;
    publish();
    bool go_on = true, cancelled = false;
    while (clock_->now() < *wait_end_) {
      // Nothing stands during the wait: a Stop ends it.
      if (stop_.is_set() || asked_.load()) {
        go_on = false;
        break;
      }
      // The limit was switched off during the wait, so there is nothing left to wait for and play
      // resumes.
      if (!_limit_armed(kind)) {
        cancelled = true;
        break;
      }
      // Short sleeps keep the Stop and configuration checks above frequent.
      clock_->sleep_for(core::Seconds(0.5), &stop_);
      publish();
    }
    // Catches a Stop that arrived after the last check inside the loop, as the time ran out.
    if (go_on && !cancelled && (stop_.is_set() || asked_.load())) go_on = false;
    wait_end_.reset();
    wait_kind_.clear();
    if (!go_on) return false;
    if (cancelled) {
      // The restart did not take place, so its count is given back. Returning here also skips the
      // reset below: profit, step and peak carry on unchanged.
      --restarts_[kind];
      _say("restart_cancel", {{"kind", kind}});
      return true;
    }
  }
  const double old_start = start_balance_.value_or(0);
  // A balance that is unknown or 0 is replaced by the old start plus the profit made since.
  const double new_start = (balance_ && *balance_ != 0) ? *balance_ : old_start + pnl_;
  // Amount limits grow or shrink with the capital: going from 100 to 120 multiplies the factor by
  // 1.2, so an amount of 20 acts as 24. Successive restarts compound.
  if (old_start > 0 && new_start > 0) lim_scale_ = lim_scale_ * new_start / old_start;
  start_balance_ = new_start;
  // Everything measured from the start balance begins again together; leaving one out would mix
  // figures of two runs. The lifetime profit, the hand counts and the restart counts are kept.
  pnl_ = 0;
  step_ = 1;
  paroli_wins_ = 0;
  rec_need_ = 0;
  cycle_loss_ = 0;
  peak_pnl_ = 0;
  tr_armed_ = false;
  _say(kind + "_restart", {{"amount", round2(std::fabs(at_hit))}, {"n", n}, {"mx", mx}});
  _say_limits();
  return true;
}

// ---------------------------------------------------------------- booking

bool BJEngine::_stop_at_limit() {
  // True only when the run has ended. A limit answered by a restart returns false, as does no
  // limit at all.
  auto kind = _limits_hit();
  if (!kind) return false;
  const double peak = peak_pnl_, now = pnl_;
  if (_restart_after(*kind)) return false;
  _say("limit_stop", {{"kind", *kind}, {"amount", round2(std::fabs(now))}, {"peak", round2(peak)}, {"now", round2(now)}});
  stop_.set();
  return true;
}

// Books one settled hand. Progression and totals move first, then the hand is recorded, then
// recovery, limits and the hand maximum are judged on the new totals. Results other than win, bj
// and lose count as a push and leave the step and the win run alone.
void BJEngine::_after_result(const std::string& res, double net) {
  // The hand is settled: a Stop from here on ends the run at once (a restart
  // wait below included).
  holding_.store(_stake_open() || minimums_);
  // Taken from the step the stake was placed at, because step_ moves on below before the record is
  // built.
  const long long staked_at = bet_step_;
  const std::string sizing = text_("sizing", "flat");
  bool bust = false;
  if (res == "win" || res == "bj") {
    ++wins_;
    if (sizing == "paroli") {
      const long long n = std::max<long long>(1, static_cast<long long>(num_("paroli_n", 1, true)));
      // The run starts over at the nth win: with paroli_n of 3 the count goes 0, 1, 2, 0, so the
      // stakes are base, 2×, 4× and base again.
      paroli_wins_ = (paroli_wins_ + 1 >= n) ? 0 : paroli_wins_ + 1;
    }
    step_ = 1;
  } else if (res == "lose") {
    ++losses_;
    paroli_wins_ = 0;
    // Adds up the losses since the last win or bust; this sum is what a recovery has to win back.
    cycle_loss_ += std::fabs(net);
    if (sizing == "ladder") {
      // Losing on the last step is a bust. On a three-step ladder, a loss at step 3 goes back to
      // step 1, while one at step 2 moves to 3.
      if (step_ >= static_cast<long long>(_ladder().size())) {
        bust = true;
        step_ = 1;
      } else {
        ++step_;
      }
    }
  } else {
    ++pushes_;
  }
  pnl_ = round2(pnl_ + net);
  ++hands_;
  if (!dry_) pnl_life_ = round2(pnl_life_ + net);
  // The step told here is the one for the next hand, already moved.
  _say("hand_done", {{"res", res}, {"net", round2(net)}, {"pnl", round2(pnl_)}, {"n", hands_}, {"step", step_}});
  if (!dry_) {
    // The record reaches the outbox file before the row reaches the journal.
    _book(res, net, _bill_row(res, net, staked_at));
  }
  // Cleared only after booking, since _row_text reads it to note in the journal row how the hand
  // was read.
  by_text_ = false;
  if (res == "win" || res == "bj") {
    cycle_loss_ = 0;
    // A win ends the recovery only once profit is back at its target; until then the raised stakes
    // stay. The 0.004 absorbs float noise below half a cent.
    if (rec_need_ > 0 && pnl_ >= rec_end_ - 0.004) {
      rec_need_ = 0;
      _say("recovery_done");
    }
  }
  if (bust) {
    if (flag_("bust_stop")) {
      _say("bust_stop", {{"amount", round2(std::fabs(pnl_))}, {"pnl", round2(pnl_)}});
      stop_.set();
      publish();
      return;
    }
    // Losing sessions start a recovery; one still in profit does so only with
    // recovery_also_profit.
    if (flag_("recovery_on") && (pnl_ < 0 || flag_("recovery_also_profit"))) {
      const bool was = rec_need_ > 0;
      // Adding the lost cycle back gives the profit from before it: at -70 after losing 70 the
      // target is 0. A further bust raises the amount needed but keeps this first target.
      if (!was) rec_end_ = pnl_ + cycle_loss_;
      rec_need_ = round2(rec_need_ + cycle_loss_);
      _say(was ? "recovery_more" : "recovery_start",
           {{"amount", round2(rec_need_)}, {"mult", std::max(1.0, num_("recovery_mult", 2, true))}});
    }
    cycle_loss_ = 0;
  }
  // Judged after the recovery is set up, so that a restart at a limit clears that too.
  if (_stop_at_limit()) {
    publish();
    return;
  }
  // A maximum of 0 means no limit on hands.
  const long long mh = static_cast<long long>(num_("max_hands", 0));
  if (mh > 0 && hands_ >= mh) _halt("max_hands", {{"n", hands_}});
  publish();
}

// Takes the name from the table state, else from the lobby row for table_id_; empty if neither has
// one.
std::string BJEngine::table_name() const {
  std::string name = jx::text(st_ref(), "table");
  if (!name.empty() || table_id_.empty() || !L_) return name;
  // Infinite tables do not name themselves on screen: the lobby row does.
  core::best_effort([&] { name = L_->name_of(table_id_).value_or(""); });  // no row: no name
  return name;
}

std::string BJEngine::table_shown() const {
  std::string name = table_name();
  return name.empty() ? table_id_ : name;
}

// The standing mark is cleared only when the row was written. Otherwise it stays as the remaining
// trace of the stake.
void BJEngine::_book(const std::string& res, double net, const std::string& record) {
  bool written = false;
  core::best_effort([&] {
    // The row carries the mark's id, which ties the two together.
    const std::string row = _row_text(journal_time(*clock_), kind_, table_shown(), bet_gid_.value_or(""), stake_, res,
                                      net, true, stake_mark_.id(), "");
    written = core::write_settled_row(journal_, row, stake_mark_.id(), record);
  });  // a lost journal row never stops the engine; the hand stays booked
  if (written) stake_mark_.clear();
}

// Writes the stake down before it is placed; false means that no bet may follow. The mark holds a
// finished "unsettled" journal row, so the stake can be accounted for without the engine's state.
bool BJEngine::_mark_bet(const std::string& gid, double stake) {
  if (dry_) return true;  // no money of the user's on the table
  core::StakeMark m;
  m.id = core::new_mark_id();
  m.journal = BJ_JOURNAL;
  m.header = BJ_JOURNAL_HEADER;
  m.time = journal_time(*clock_);
  m.table = table_shown();
  m.round = gid;
  m.stake = round2(stake);
  m.row = _row_text(m.time, kind_, m.table, gid, m.stake, "unsettled", std::nullopt, false, m.id,
                    core::unsettled_note(core::LEFT_AT_THE_END, /*amount_seen=*/false));
  // A stake that cannot be written down is not placed: the run halts instead.
  if (stake_mark_.put(std::move(m))) {
    _pin_stake_page();
    return true;
  }
  core::log_error("journal", "stakes_standing.jsonl cannot be written; betting stopped");
  _halt("journal", {{"file", "stakes_standing.jsonl"}});
  return false;
}

// Brings the standing mark up to the current stake and round. Time, table and id stay as first
// written, so it remains the same entry. It does nothing without a mark or a stake.
void BJEngine::_mark_follow() {
  const auto& m = stake_mark_.mark();
  if (!m || stake_ <= 0) return;
  core::best_effort([&] {
    const std::string round = bet_gid_.value_or(m->round);
    stake_mark_.update(round2(stake_), round,
                       _row_text(m->time, kind_, m->table, round, round2(stake_), "unsettled", std::nullopt, false,
                                 m->id, core::unsettled_note(core::LEFT_AT_THE_END, /*amount_seen=*/true)));
  });  // the mark as first written still tells of the stake
}

// Returns whether the row was written, which tells the caller if the mark may go. The event and
// the error entry go out either way.
bool BJEngine::_unsettled_row(const std::string& kind, const std::string& table, const std::string& round,
                              double stake, const std::string& mark, const std::string& note) {
  // No money change is known: the net stays empty, P&L and balance are the
  // last known.
  const bool written = _journal_row(kind, table, round, stake, "unsettled", std::nullopt, mark, note);
  _say("hand_unsettled", {{"table", table},
                          {"amount", round2(stake)}});
  core::log_error("unsettled stake", "a blackjack stake of " + core::float_repr(stake) + " at " + table +
                                         (round.empty() ? "" : " (round " + round + ")") +
                                         " stood and its result could not be read: " + note);
  return written;
}

std::string journal_time(core::Clock& clock) {
  char t[32];
  std::tm tm = clock.local_now();
  std::strftime(t, sizeof t, "%Y-%m-%d %H:%M:%S", &tm);
  return t;
}

// Must keep the column order of _row_text: sixteen fields, with the run of commas after the
// balance leaving dealer, hands, decision and running count empty. result, net, pnl, balance and
// tc are inserted unquoted, so they must contain no commas.
std::string min_row(const std::string& when, const std::string& table, const std::string& round, double bet,
                    const std::string& result, const std::string& net, const std::string& pnl,
                    const std::string& balance, const std::string& tc, const std::string& mark,
                    const std::string& note) {
  return core::csv_field(when) + ",min," + core::csv_field(table) + "," + core::csv_field(round) + "," +
         core::float_repr(bet) + "," + result + "," + net + "," + pnl + "," + balance + ",,,,," + tc + "," +
         core::csv_field(mark) + "," + core::csv_field(note) + "\r\n";
}

bool BJEngine::_journal_row(const std::string& kind, const std::string& table, const std::string& round, double stake,
                            const std::string& res, std::optional<double> net, const std::string& mark,
                            const std::string& note) {
  bool written = false;
  core::best_effort([&] {
    written = journal_.append(_row_text(journal_time(*clock_), kind, table, round, stake, res, net, true, mark, note));
  });  // a lost journal row never stops the engine; the hand stays booked
  return written;
}

// Builds one journal line from the engine's current totals, so it must be called after they are
// updated. With play false the cards and the decision stay empty, as nothing has been dealt for
// that stake.
std::string BJEngine::_row_text(const std::string& when, const std::string& kind, const std::string& table,
                                const std::string& round, double stake, const std::string& res,
                                std::optional<double> net, bool play, const std::string& mark,
                                const std::string& note) {
  std::vector<std::string> dealer;
  if (const json* d = jx::get(st_ref(), "dealer"); play && d && d->is_array())
    for (const auto& c : *d)
      if (c.is_string()) dealer.push_back(c.get<std::string>());
  std::vector<std::string> hands;
  if (R_ && play)
    for (const auto& h : R_->my_hands(st_ref())) hands.push_back(join_texts(h.cards, " "));
  std::string row;
  row += core::csv_field(when) + ",";
  row += core::csv_field(kind) + ",";
  row += core::csv_field(table) + ",";
  row += core::csv_field(round) + ",";
  row += core::float_repr(stake) + ",";
  row += core::csv_field(res) + ",";
  // An unknown net leaves the field empty, which keeps it distinct from a push at 0.
  row += (net ? core::float_repr(round2(*net)) : std::string()) + ",";
  row += core::float_repr(round2(pnl_)) + ",";
  row += (balance_ ? core::float_repr(*balance_) : std::string()) + ",";
  row += core::csv_field(join_texts(dealer, " ")) + ",";
  row += core::csv_field(join_texts(hands, " | ")) + ",";
  // The columns stay; a hand booked from the result texts says so here.
  row += (play ? core::csv_field(by_text_ ? last_decision_ + " (by result text)" : last_decision_) : std::string()) + ",";
  row += std::to_string(counter_->running()) + ",";
  row += core::float_repr(core::round_to(counter_->true_(), 2)) + ",";
  row += core::csv_field(mark) + ",";
  row += core::csv_field(note) + "\r\n";
  return row;
}

// Returns an empty string when the sink kept the record, or when there is no sink or the run is
// dry. Otherwise it returns the record as JSON text, which the caller hands to write_settled_row
// along with the journal row.
std::string BJEngine::send_record(json rec) {
  core::BetSink sink;
  std::string sess;
  {
    std::lock_guard g(wire_m_);
    sink = sink_;
    sess = sess_;
  }
  if (!sink || dry_) return "";
  rec["sess"] = sess;
  // Counted after the early return, so dry runs and runs without a sink use up no numbers.
  rec["seq"] = ++seq_;
  rec["ts"] = core::round_to(clock_->wall_now(), 1);
  rec["side"] = "BJ";
  rec["tie"] = 0.0;
  rec["cum"] = round2(pnl_life_);
  if (balance_) rec["bal"] = round2(*balance_);
  rec["pick"] = 0;
  rec["game"] = "blackjack";
  bool kept = false;
  core::best_effort([&] { kept = sink(rec); });  // the hand stays booked either way
  if (kept) return "";
  // Said at once; the engine stakes no more (_halt before the next stake).
  if (!record_unkept_.exchange(true)) core::log_error("journal", core::RECORD_UNKEPT);
  std::string text;
  // Broken UTF-8 is replaced instead of throwing, so a strange table name does not cost the
  // record.
  core::best_effort([&] { text = rec.dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace); });
  return text;
}

// Raises ASCII letters only, so "usd" becomes "USD" and the bytes of a symbol such as € stay as
// they are.
static std::string currency_mark(const std::string& cur) {
  std::string c = core::utf8_cut(cur, 8);
  for (auto& ch : c)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  return c;
}

// If the room gives no currency, the last known one is used. The room is asked before pub_m_ is
// taken, so status readers do not wait on it.
std::string BJEngine::_bill_row(const std::string& res, double net, long long step) {
  std::string cur;
  if (R_) core::best_effort([&] { cur = R_->currency(); });  // the currency stays unknown
  {
    std::lock_guard g(pub_m_);
    if (!cur.empty()) pub_.cur = cur;
    else cur = pub_.cur;
  }
  return send_record({{"room", table_shown()}, {"step", step}, {"amt", round2(stake_)}, {"res", res}, {"pnl", round2(net)},
               {"cur", currency_mark(cur)}});
}

// Only queues the result; totals and limits change later, in _drain_side().
void BJEngine::queue_side(json result) {
  std::lock_guard g(side_m_);
  side_q_.push_back(std::move(result));
}

void BJEngine::_drain_side() {
  std::vector<json> items;
  {
    std::lock_guard g(side_m_);
    // The queue is emptied in one swap and booked without the lock, so queue_side() is not held up
    // by file writes or a restart wait.
    items.swap(side_q_);
  }
  for (const auto& s : items) {
    if (stop_.is_set()) {
      // Booked before the stop ended the pass: the rest still count.
      _side_book(s);
      continue;
    }
    auto net = core::_num(jx::get(s, "net"));
    // A result with neither a net nor the unsettled mark has nothing to book.
    if (!net && !jx::is_true(s, "unsettled")) continue;
    _side_book(s);
    // Checked after each item, so a limit reached by one result is acted on before the next is
    // added.
    _stop_at_limit();
  }
  publish();
}

void BJEngine::_side_book(const json& s) {
  if (jx::is_true(s, "unsettled")) {
    // A minimum the watcher gave up on: written down under its mark, which
    // goes once the row is in the file.
    const double stake = jx::num(s, "bet", 0.0);
    // A dry run or a missing stake clears the mark without writing a row. Otherwise it is cleared
    // only if the row was written, and a failed write leaves it standing.
    if (dry_ || stake <= 0 ||
        _unsettled_row("min", jx::text(s, "table"), jx::text(s, "round"), stake, jx::text(s, "mark"),
                       jx::text(s, "note")))
      core::clear_stake(jx::text(s, "mark"));
    return;
  }
  auto net_o = core::_num(jx::get(s, "net"));
  if (!net_o) return;
  const double net = round2(*net_o);
  const std::string table = jx::text(s, "table");
  const double staked = jx::num(s, "bet", 0.0);
  const std::string res = net > 0.004 ? "win" : net < -0.004 ? "lose" : "push";
  // Side results share pnl_ with the main hands and so count towards the same limits. They leave
  // the step, the win run and the hand counts untouched.
  pnl_ = round2(pnl_ + net);
  if (!dry_) pnl_life_ = round2(pnl_life_ + net);
  side_pnl_ = round2(side_pnl_ + net);
  ++side_hands_;
  _say("side_done", {{"table", table}, {"net", fmt("%+.2f", net)}, {"pnl", round2(pnl_)}});
  if (dry_) {
    core::clear_stake(jx::text(s, "mark"));  // nothing of the user's stood
    return;
  }
  std::string cur;
  {
    std::lock_guard g(pub_m_);
    cur = pub_.cur;
  }
  const std::string record = send_record(
      {{"room", table}, {"step", 0}, {"amt", round2(staked)}, {"res", res}, {"pnl", net}, {"cur", currency_mark(cur)}});
  core::best_effort([&] {
    auto tc = core::_num(jx::get(s, "tc"));
    std::string row = min_row(journal_time(*clock_), table, "", staked, res, core::float_repr(net),
                              core::float_repr(round2(pnl_)), balance_ ? core::float_repr(*balance_) : std::string(),
                              tc ? core::float_repr(core::round_to(*tc, 1)) : std::string(), jx::text(s, "mark"));
    // The minimum's mark goes only once its row is in the file, and the row
    // only once its record is on disk: as the engine's own stake.
    if (core::write_settled_row(journal_, row, jx::text(s, "mark"), record)) core::clear_stake(jx::text(s, "mark"));
  });  // a lost journal row never stops the engine
}

// ---------------------------------------------------------------- status

BJEngine::MoneyFigures BJEngine::money_figures() {
  // The revision is read first: a change landing while the figures are
  // drawn leaves them under the older revision, and the next pass redraws.
  MoneyKey key;
  // The key lists every input of the figures below. A new setting is covered by cfg_rev, but any
  // new engine field they come to use has to be added here, or old figures will be shown.
  key.cfg_rev = cfg_rev_.load();
  key.counter = counter_.get();
  key.true_count = counter_->true_();
  key.step = step_;
  key.paroli_wins = paroli_wins_;
  key.rec_need = rec_need_;
  key.lim_scale = lim_scale_;
  key.start_balance = start_balance_;
  if (money_memo_ && money_memo_->first == key) return money_memo_->second;
  MoneyFigures m;
  // One plan serves both the shown factor and the next stake, so the two cannot come from
  // different counts.
  const CountPlan plan = count_plan();
  std::tie(m.tc, m.mult, m.low) = plan;
  m.next_bet = next_bet(&plan);
  m.tp = round2(_limit_goal("tp"));
  m.sl = round2(_limit_goal("sl"));
  m.tr_arm = round2(_tr_amt("arm"));
  m.tr_back = round2(_tr_amt("back"));
  m.rec_mult = _rec_mult();
  money_memo_.emplace(key, m);
  return m;
}

// Copies the engine's working fields into a snapshot that status() reads. It is assembled without
// pub_m_ and swapped in at the end, so a reader sees one whole state and waits little.
void BJEngine::publish() {
  Published p;
  const json& st = st_ref();
  p.table = table_name();
  p.phase = phase_;
  p.result = last_result_;
  p.decision = last_decision_;
  p.played = hands_;
  p.wins = wins_;
  p.losses = losses_;
  p.pushes = pushes_;
  p.pnl = round2(pnl_);
  p.balance = balance_;
  p.start_balance = start_balance_;
  p.step = step_;
  core::best_effort([&] {
    const MoneyFigures m = money_figures();
    p.tc = m.tc;
    p.mult = m.mult;
    p.low = m.low;
    p.next_bet = m.next_bet;
    p.tp = m.tp;
    p.sl = m.sl;
    p.tr_arm = m.tr_arm;
    p.tr_back = m.tr_back;
    p.rec_mult = m.rec_mult;
  });  // the figures stay at their defaults
  p.last_bet = last_bet_;
  p.left = core::_num(jx::get(st, "left"));
  p.players = core::_num(jx::get(st, "pc"));
  if (!error_.empty()) p.error = error_;
  p.seat = seat_;
  p.behind = behind_;
  p.room = watch_room_;
  p.tr_armed = tr_armed_;
  p.peak = peak_pnl_;
  p.wait_end = wait_end_;
  if (wait_end_) p.resume_kind = wait_kind_;
  p.rec_need = round2(rec_need_);
  p.side_pnl = round2(side_pnl_);
  p.side_hands = side_hands_;
  // The current game's counted cards, the last 14 with their marks.
  int sum = 0;
  // The sum runs over all cards while only the last 14 are listed: with 16 cards the first two
  // count towards the total in brackets but are not shown.
  std::size_t from = game_cards_.size() > 14 ? game_cards_.size() - 14 : 0;
  for (std::size_t i = 0; i < game_cards_.size(); ++i) {
    sum += game_cards_[i].second;
    if (i < from) continue;
    const int v = game_cards_[i].second;
    p.count_cards += (p.count_cards.empty() ? "" : " ") + game_cards_[i].first + (v > 0 ? "⁺" : v < 0 ? "⁻" : "⁰");
  }
  if (!p.count_cards.empty()) {
    char b[16];
    std::snprintf(b, sizeof b, "%+d", sum);
    p.count_cards += std::string("  (") + b + ")";
  }
  if (R_) core::best_effort([&] {
    for (auto& h : R_->my_hands(st)) {
      p.hands.push_back(std::move(h.cards));
      p.scores.push_back(std::move(h.score));
    }
  });  // no hands shown this time
  std::lock_guard g(pub_m_);
  // The currency is written straight into pub_ by _bill_row, so it is carried over before the old
  // snapshot is replaced.
  p.cur = std::move(pub_.cur);
  pub_ = std::move(p);
  pub_st_ = st_p_;
}

json BJEngine::st() const {
  std::lock_guard g(pub_m_);
  return *pub_st_;
}

// Figures come from the last publish(), while configuration switches, events and the card count
// are read live, so they can be slightly newer. The snapshot is copied first and the JSON built
// after the lock is released.
BJStatus BJEngine::status() const {
  Published p;
  std::shared_ptr<const json> st;
  {
    std::lock_guard g(pub_m_);
    p = pub_;
    st = pub_st_;
  }
  auto opt = [](const auto& v) { return v ? json(*v) : json(); };
  json s = json::object();
  s["running"] = running();
  s["finishing"] = finishing();
  s["browser_silent"] = browser_watch_.silent();
  s["bets_failing"] = failed_windows_.failing();
  // From the Stop on, also while the engine's thread still sits in a browser
  // call (a close waits by it).
  if (auto left = finish_left(); left && running()) s["finish_left"] = std::max(0.0, *left);
  s["kind"] = kind_;
  s["table"] = p.table;
  s["phase"] = p.phase;
  const json* dealer = jx::get(*st, "dealer");
  s["dealer"] = dealer && dealer->is_array() ? *dealer : json::array();
  s["hands"] = p.hands;
  s["scores"] = p.scores;
  s["result"] = p.result;
  s["decision"] = p.decision;
  s["count"] = counter_ref()->snapshot();
  s["count_cards"] = p.count_cards;
  s["count_plan"] = {p.tc, p.mult, p.low};
  s["count_on"] = flag_("cnt_on") || text_("sizing", "flat") == "count";
  s["played"] = p.played;
  s["wins"] = p.wins;
  s["losses"] = p.losses;
  s["pushes"] = p.pushes;
  s["pnl"] = p.pnl;
  s["balance"] = opt(p.balance);
  s["start_balance"] = opt(p.start_balance);
  s["step"] = p.step;
  s["next_bet"] = p.next_bet;
  s["last_bet"] = p.last_bet;
  s["left"] = opt(p.left);
  auto [evs, total] = recent_events_json();
  s["events"] = std::move(evs);
  s["event_total"] = total;
  s["error"] = opt(p.error);
  s["halted"] = false;
  s["seat"] = opt(p.seat);
  s["players"] = opt(p.players);
  s["behind"] = opt(p.behind);
  s["room"] = opt(p.room);
  s["tp_amt"] = p.tp;
  s["sl_amt"] = p.sl;
  s["tr_arm_amt"] = p.tr_arm;
  s["tr_back_amt"] = p.tr_back;
  s["tr_armed"] = p.tr_armed;
  s["peak_pnl"] = p.peak;
  s["peak"] = round2(p.peak);
  // Worked out at the time of reading, so the countdown moves between publishes. It is rounded
  // down and held at 0: 89.6 seconds left shows as 89.
  s["resume_left"] = p.wait_end ? static_cast<long long>(std::max(0.0, std::floor(*p.wait_end - clock_->now()))) : 0LL;
  s["resume_kind"] = p.wait_end ? json(p.resume_kind) : json();
  s["rec_need"] = p.rec_need;
  s["rec_mult"] = p.rec_mult;
  s["rec_on"] = flag_("recovery_on");
  // The configured factor, shown even when no recovery is running; rec_mult above is 1 in that
  // case.
  s["rec_cfg_mult"] = std::max(1.0, num_("recovery_mult", 2, true));
  s["rec_also_profit"] = flag_("recovery_also_profit");
  s["side_pnl"] = p.side_pnl;
  s["side_hands"] = p.side_hands;
  return s;
}

std::string BJEngine::count_cards_text() const {
  std::lock_guard g(pub_m_);
  return pub_.count_cards;
}

}  // namespace brisquel::blackjack
