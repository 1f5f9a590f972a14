// Stakes and progression: the ladder, presses, tie bets, recovery and how a
// settled hand moves the step.

#include <algorithm>
#include <cmath>

#include "core/jsonx.h"
#include "core/num.h"
#include "engine/engine.h"
#include "engine/sides.h"

namespace brisquel::engine {

namespace jx = core::jsonx;

// A running press replaces the ladder stake with its own amount.
double Engine::_bet_amount_plain() const {
  const double pressed = _press_amt.load();
  if (_press.load() > 0 && pressed > 0) return pressed;
  return ladder_stake(step.load());
}

// Steps count from 1. Fixed amounts 10, 20, 50 give 50 at step 3 and at any later step; an empty
// list or an unreadable entry gives the base. Otherwise the stake grows by the multiplier: base
// 10, multiplier 2, step 4 gives 10 * 2^3 = 80.
double Engine::ladder_stake(long long st) const {
  double base = cfg_num("bet_base", 0.0);
  if (cfg_text("bet_method") == "fixed") {
    json ladder = cfg_get("fixed_amounts");
    long long len = ladder.is_array() ? static_cast<long long>(ladder.size()) : 0;
    long long idx = std::min(st - 1, len - 1);
    if (idx >= 0 && len > 0) {
      if (auto v = core::_num(ladder[static_cast<std::size_t>(idx)])) return *v;
    }
    return base;
  }
  double mult = cfg_num("martin_mult", 2.0);
  return base * std::pow(mult, static_cast<double>(st - 1));
}

double Engine::_bet_amount() const {
  double plain = _bet_amount_plain();
  // A pressed stake is built from the last placed amount, so the recovery multiplier is not
  // applied to it.
  if (_press.load() > 0 && _press_amt.load() > 0) return plain;
  return plain * _rec_mult();
}

double Engine::_rec_mult() const {
  // Held at 1 or more, so recovery cannot lower a stake.
  if (_rec_need.load() > 0 && cfg_flag("recovery_on")) return std::max(1.0, cfg_num("recovery_mult", 1.0));
  return 1.0;
}

// Unlike the fixed ladder, the list does not repeat its last entry: a step past its end means no
// tie bet.
double Engine::_tie_amount() {
  json ties = cfg_get("tie_amounts");
  long long idx = step.load() - 1;
  if (!ties.is_array() || idx < 0 || idx >= static_cast<long long>(ties.size())) return 0.0;
  return std::max(0.0, core::_num(ties[static_cast<std::size_t>(idx)], 0.0));
}

// Returns what was really placed, which may differ from the amount asked for, and 0 on any
// failure, so that settling does not book a tie stake that never went in.
double Engine::_place_tie() {
  double amount = _tie_amount();
  if (amount <= 0) return 0.0;
  PlaceBetResult r;
  try {
    r = RC()->place_bet("Tie", amount, nullptr, false, std::nullopt);
  } catch (const std::exception& e) {
    say("tie_fail", {{"why", e.what()}});
    return 0.0;
  } catch (...) {
    say("tie_fail", {{"why", "error"}});
    return 0.0;
  }
  if (!r.ok) {
    say("tie_fail", core::reason_vals("why", r.message, r.rc));
    return 0.0;
  }
  say("tie_bet", {{"amount", r.placed}});
  return r.placed;
}

// How many wins in a row may raise the stake, from 0 (off) to 20. A phoenix rule turns presses
// off.
int Engine::_paroli_n() {
  if (_phoenix_rule() || !cfg_flag("paroli_on")) return 0;
  auto n = core::_num(cfg_get("paroli_n"));
  if (!n) return 0;
  auto w = core::whole_of(*n);
  if (!w) return 0;
  return static_cast<int>(std::clamp<std::int64_t>(*w, 0, 20));
}

void Engine::_press_off() {
  _press = 0;
  _press_amt = 0.0;
}

// Payout of a winning Banker bet, as the provider pays it.
double Engine::banker_payout() {
  // The configured rate stands in when the provider's rate throws, is not finite or is not
  // positive.
  double def = cfg_num("banker_rate", 0.95);
  try {
    double r = site_adapter::banker_rate(_res_six, def);
    return std::isfinite(r) && r > 0 ? r : def;
  } catch (...) {
    return def;
  }
}

// Books one hand. Without a clear result nothing changes. A tie settles the tie bet alone and
// leaves the side stake out of the sums; otherwise the tie stake is lost first and the side bet
// then wins or loses.
void Engine::_settle_inner(const std::optional<std::string>& res, const std::string& side, double placed,
                           double tie_placed) {
  if (!res || (*res != "P" && *res != "B" && *res != "T")) {
    say("no_result");
    return;
  }
  double tie = std::max(0.0, tie_placed);
  if (*res == "T") {
    if (tie > 0) {
      // The gain noted for this tie wins over the computed one; without it, a stake of 5 at odds 8
      // gives 40.
      double gain = _tie_gain && *_tie_gain != 0 ? *_tie_gain : tie * cfg_num("tie_odds", 8.0);
      _tie_gain.reset();
      pnl += gain;
      pnl_life += gain;
      ++wins;
      step = 1;
      say("tie_win", {{"amount", gain}, {"pnl", pnl.load()}});
    } else {
      say("tie");
    }
    return;
  }

  // Already taken from pnl here, so the net and lost amounts below include the tie stake for
  // messages and recovery without subtracting it again.
  pnl -= tie;
  pnl_life -= tie;
  bool won = (*res == "P" && side == "Player") || (*res == "B" && side == "Banker");
  _flip_note(won);
  _sflip_note(won);
  _phase_note(won);

  if (won) {
    double rate = side == "Banker" ? banker_payout() : 1.0;
    double gain = placed * rate;
    pnl += gain;
    pnl_life += gain;
    ++wins;
    double net = gain - tie;
    _cycle_lost = 0.0;
    bool rec_done = false;
    if (_rec_need.load() > 0) {
      // A need of 100 and a net win of 30 leave 70. Unless recovery_also_profit is set, recovery
      // also ends as soon as pnl is no longer negative.
      _rec_need = _rec_need.load() - net;
      if (_rec_need.load() <= 0 || (!cfg_flag("recovery_also_profit") && pnl.load() >= 0)) {
        _rec_need = 0.0;
        rec_done = true;
      }
    }
    int n = _paroli_n();
    if (n == 0) {
      step = 1;
      _press_off();
      say("win", {{"amount", net}, {"pnl", pnl.load()}});
    } else if (_press < n) {
      // With n = 2 and a first stake of 10, two wins raise the stake to 20 and then 40; a third
      // win closes the series.
      ++_press;
      _press_amt = placed * 2;
      say("press", {{"amount", net}, {"k", _press.load()}, {"n", n}, {"pnl", pnl.load()}});
    } else {
      _press_off();
      step = 1;
      say("press_done", {{"amount", net}, {"n", n}, {"pnl", pnl.load()}});
    }
    if (rec_done) say("recovery_done");
    return;
  }

  pnl -= placed;
  pnl_life -= placed;
  ++losses;
  if (_pj_advance() == "lose") ++_pick.turn;
  double lost = placed + tie;
  long long steps = static_cast<long long>(cfg_num("martin_steps", 8));
  // Noted before _press_off clears it, because the message below depends on it.
  bool pressed = _press > 0;
  _press_off();
  // Gathers the losses since the last win; a bust hands the sum to recovery.
  _cycle_lost += lost;
  long long st = step.load();
  // With 8 steps, losing step 7 leads to step 8, and losing step 8 is a bust that returns to step
  // 1.
  bool bust = st >= steps;
  long long next = st < steps ? st + 1 : 1;
  _set_step(next);
  if (pressed) {
    say("press_lose", {{"amount", lost}, {"step", next}, {"pnl", pnl.load()}});
  } else if (next == 1) {
    say("lose_reset", {{"amount", lost}, {"pnl", pnl.load()}});
  } else {
    say("lose", {{"amount", lost}, {"step", next}, {"pnl", pnl.load()}});
  }
  if (!bust) return;
  bool phoenix = _phoenix_rule().has_value();
  if (cfg_flag("bust_stop")) {
    // A phoenix rule is exempt from stopping on a bust; this is said once and play goes on.
    if (phoenix) {
      if (!_bust_phx_told) {
        _bust_phx_told = true;
        say("bust_phx_skip");
      }
    } else {
      _cycle_lost = 0.0;
      // Read later through the limit check and lowered in _on_limit. Returning here keeps a
      // stopping run from starting recovery.
      _bust_hit = true;
      return;
    }
  }
  if (cfg_flag("recovery_on") && (pnl.load() < 0 || cfg_flag("recovery_also_profit")) && !phoenix) {
    bool running = _rec_need.load() > 0;
    // A further bust during recovery adds to the need instead of replacing it.
    _rec_need = _rec_need.load() + _cycle_lost;
    _cycle_lost = 0.0;
    double mult = std::max(1.0, cfg_num("recovery_mult", 1.0));
    say(running ? "recovery_more" : "recovery_start", {{"amount", _rec_need.load()}, {"mult", mult}});
  } else {
    _cycle_lost = 0.0;
  }
}

}  // namespace brisquel::engine
