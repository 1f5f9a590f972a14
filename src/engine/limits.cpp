// Take-profit, stop-loss and trailing stop: amounts of the run's P&L,
// scaled to the capital the engine really plays with.

#include <algorithm>
#include <cmath>

#include "core/num.h"
#include "engine/engine.h"

namespace brisquel::engine {

namespace {
// Turns the configured limits into money amounts and tests the run's P&L against them after a
// hand. _limits_hit asks in a fixed order: bust, take-profit, trailing stop, stop-loss. The first
// one met gives the returned code, unless _restart_after answers true, and then nothing is
// returned. The trailing stop keeps its peak and armed flag on the engine between calls.
constexpr double EPS = 1e-9;
}

double Engine::_lim_scale() const {
  auto sb = start_balance.get();
  double cap = cfg_num("limit_cap", 0.0);
  // A cap of 1000 and a start balance of 250 give 0.25, so a limit of 200 becomes 50.
  if (cfg_flag("limit_cap_auto") && cap > 0 && sb && *sb > 0) return *sb / cap;
  return limit_scale.load();
}

double Engine::_limit_goal(const std::string& kind) {
  double amount = std::max(0.0, cfg_num(kind + "_amt", 0.0));
  double pct = std::max(0.0, cfg_num(kind + "_pct", 0.0));
  auto sb = start_balance.get();
  bool cap = sb && *sb > 0;
  // When both forms are set, auto scaling lets the percentage win; otherwise the amount does.
  if (amount > 0 && pct > 0 && cfg_flag("limit_cap_auto") && cap) return *sb * pct / 100.0;
  if (amount > 0) return amount * _lim_scale();
  if (pct > 0 && cap) return *sb * pct / 100.0;
  return 0.0;
}

double Engine::_tr_amt(const std::string& which) {
  double v = cfg_num("tr_" + which + "_amt", 0.0);
  return v > 0 ? v * _lim_scale() : 0.0;
}

void Engine::_say_limits() {
  double tp = _limit_goal("tp"), sl = _limit_goal("sl");
  if (tp <= 0 && sl <= 0) return;
  double back = _tr_amt("back");
  double arm = back > 0 ? _tr_amt("arm") : 0.0;
  say("limits", {{"tp", tp}, {"sl", sl}, {"arm", arm}, {"back", back > 0 ? back : 0.0}});
}

std::optional<std::string> Engine::_trailing_hit() {
  double back = _tr_amt("back");
  if (back <= 0) return std::nullopt;
  double p = pnl.load();
  if (p > peak_pnl.load()) peak_pnl = p;
  double peak = peak_pnl.load();
  if (!_tr_armed.load()) {
    double arm = _tr_amt("arm");
    // The peak must also be above zero, so an arm amount of 0 does not arm a run that has only
    // lost.
    if (peak >= std::max(arm, 0.0) - EPS && peak > 0) {
      _tr_armed = true;
      say("tr_armed", {{"peak", core::_fmt(std::optional<double>(peak))}, {"back", core::_fmt(std::optional<double>(back))}});
    }
    return std::nullopt;
  }
  // With a peak of 80 and a back of 30 this is met at a P&L of 50 or lower.
  if (peak - p >= back - EPS) {
    if (_restart_after("tr")) return std::nullopt;
    return std::string("tr");
  }
  return std::nullopt;
}

std::optional<std::string> Engine::_limits_hit() {
  if (_bust_hit) return std::string("bust");
  auto sb = start_balance.get();
  if (!sb || *sb == 0) return std::nullopt;
  double tp = _limit_goal("tp"), sl = _limit_goal("sl");
  if (tp > 0 && pnl.load() >= tp - EPS) {
    if (_restart_after("tp")) return std::nullopt;
    return std::string("tp");
  }
  if (auto tr = _trailing_hit()) return tr;
  if (sl > 0 && -pnl.load() >= sl - EPS) {
    if (_restart_after("sl")) return std::nullopt;
    return std::string("sl");
  }
  return std::nullopt;
}

}  // namespace brisquel::engine
