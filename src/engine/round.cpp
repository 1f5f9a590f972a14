// One hand at the table the engine is seated at: wait for the betting
// window, decide side and stake, place the bet, read the result from the
// road (or, failing that, from the balance), settle, and apply the pick's
// leave rules and the limits.

#include <algorithm>
#include <cmath>

#include "core/jsonx.h"
#include "core/num.h"
#include "engine/engine.h"
#include "engine/sides.h"

namespace brisquel::engine {

namespace jx = core::jsonx;

bool Engine::_one_round() {
  phase.set(phases::WATCH);
  core::Clock& c = clock();
  const ProviderTraits provider = site_adapter::traits();
  const bool fixed = cfg_text("room_mode") == "fixed";
  const double t0 = c.now();
  const double deadline = t0 + 420;
  int blind = 0, fails = 0;
  bool timer = false, open = false;
  RoomState st;
  // Read once per hand: a method change takes effect at the next hand.
  const std::optional<json> watch_pick = fixed ? std::nullopt : _vesk_pattern();

  // Stage 1: the betting window.
  while (c.now() < deadline) {
    if (_stop.is_set()) return false;
    if (_pause.load()) {
      if (!_sleep(1.0)) return false;
      continue;
    }
    if (_watch_session()) return true;
    try {
      st = RC()->state();
    } catch (const DevToolsError&) {
      if (++fails < provider.read_fails) {
        if (!_sleep(1.0)) return false;
        continue;
      }
      say("room_lost");
      _reject_room();
      _drop_room();
      return true;
    }
    fails = 0;
    if (!_we_left && !RC()->in_room() && RC()->table_name().empty()) {
      if (c.now() - t0 < provider.seat_grace) {
        if (!_sleep(1.0)) return false;
        continue;
      }
      if (watch_pick || (fixed && _vesk_pattern()) || site_adapter::kick_is_normal()) {
        say("seat_lost");
        _drop_room();
        return _sleep(2);
      }
      say("left_room");
      _drop_room();
      return false;
    }
    if (watch_pick) {
      {
        const json* rule = jx::get(*watch_pick, "rule");
        Bead bead = to_bead(st.bead);
        auto seam = rules_.get();
        bool ok = rule && rule->is_object() && seam.rule_room_ok ? seam.rule_room_ok(*rule, bead, &_vesk_state)
                                                                 : vesk1_room_ok(bead, &_vesk_state);
        if (!ok) {
          say("vesk_leave");
          _reject_room();
          _leave_room();
          return _sleep(2);
        }
      }
    }
    if (RC()->phase(st.status, &st) == "open") {
      open = true;
      break;
    }
    if (st.bet_open) timer = true;
    if (st.status.value_or("").empty() && !timer) {
      if (++blind >= 60) {
        if (CH()->evo_failed()) {
          _recover();
          return true;
        }
        if (!RC()->in_room()) {
          say("left_room");
          _drop_room();
          return false;
        }
        blind = 0;
        say("shuffling");
      }
    } else {
      blind = 0;
    }
    c.sleep_for(core::Seconds(0.5), &_stop);
  }
  if (!open) {
    say("no_window");
    if (CH()->evo_failed())
      _recover();
    else
      _leave_room(true);
    return true;
  }

  // Stage 2: balance, shoe and road.
  if (_balance_flip(st)) {
    _on_balance_flip();
    return true;
  }
  if (!start_balance.get()) {
    start_balance.set(st.balance);
    say("start_cap", {{"amount", st.balance.value_or(0.0)}});
    _say_limits();
  }
  balance.set(st.balance);
  _bal_before = st.balance;
  const std::size_t n = road_len(st.bead);
  if (_bead_len && n + 3 < *_bead_len) {
    ++shoes;
    _pick_turn = 0;
    _rnd.with([](Rnd& r) { r.seq.reset(); });
    if (!_on_shoe_end()) return false;
    if (!room.get()) return true;
    if (_random_rule() && !fixed) {
      say("shoe_move");
      _user_room.set(std::nullopt);
      _leave_room();
      return _sleep(2);
    }
  }
  _bead_len = n;
  if (n == 0) {
    if (CH()->in_multiplay()) {
      say("multiplay");
      CH()->exit_multiplay();
      _drop_room();
      return _sleep(2);
    }
    if (++_blank >= 4) {
      _blank = 0;
      if (CH()->evo_failed()) {
        _recover();
        return true;
      }
      say("bead_blank");
    }
    return _sleep(2);
  }
  _blank = 0;

  // Stage 3: the side.
  const Bead bead = to_bead(st.bead);
  std::string side, why = "#base";
  bool vesk_hand = false;
  std::optional<json> pat;
  if (cfg_flag("ai_on")) {
    side = ai_pick(c.wall_now());
    why = "#ai";
    _record_pick = 0;
    _record_pat.reset();
  } else {
    if (bet_mode() == "mixed") {
      for (const auto& p : _shape_patterns())
        if (match_pattern(bead, p)) {
          pat = p;
          break;
        }
    }
    if (!pat) pat = _inroom_pattern();
    if (!pat) {
      if (!_warned_no_rule) {
        _warned_no_rule = true;
        say("no_rule");
      }
      // Nothing to bet with: look again shortly rather than spin on the page.
      return _sleep(1.0);
    }
    const std::string kind = jx::text(*pat, "kind");
    if (kind == "vesk") {
      long long pick = jx::whole(*pat, "pick", 1);
      const std::string here = room.get().value_or("");
      if (jx::text(_vesk_state, "room") != here || n < _vesk_len) _vesk_state = {{"room", here}};
      _vesk_len = n;
      _vesk_state["flip"] = _flip;
      json phx_open = json::object();
      for (const auto& [rid, e] : _phx)
        if (e.first > 1) phx_open[rid] = e.first;
      _vesk_state["phx_open"] = phx_open;
      if (_rnd_len() > 0) {
        auto [seq, pos] = _rnd_ensure();
        _vesk_state["rnd_seq"] = seq ? json(*seq) : json(nullptr);
        _vesk_state["rnd_pos"] = pos;
      }
      PickVerdict v = _vesk_decide(*pat, bead);
      if (v.action == "leave") {
        if (fixed) {
          v.action = "wait";
          if (!_fixwait || _fixwait->first != here || _fixwait->second > n) say("fixed_wait");
          _fixwait = std::make_pair(here, n);
        } else {
          if (++_bail >= 6) {
            _bail = 0;
            if (CH()->evo_failed()) {
              _recover();
              return true;
            }
          }
          say("vesk_leave");
          _reject_room();
          _leave_room();
          return _sleep(2);
        }
      }
      if (v.action != "bet") {
        if (!_idle_len || *_idle_len != n) {
          _idle_len = n;
          ++_idle;
        }
        if (_idle >= site_adapter::max_idle(MAX_IDLE) && step.load() <= 1 && !fixed) {
          say("vesk_idle");
          _user_room.set(std::nullopt);
          _leave_room();
          return _sleep(2);
        }
        return _sleep(1.5);
      }
      _idle = 0;
      _idle_len.reset();
      _bail = 0;
      side = v.value;
      if (cfg_flag("vesk_debug")) {
        std::string name = jx::text(*pat, "name");
        why = !name.empty() ? name : vesk_why(pick, bead, true, &_vesk_state);
      } else {
        why = "#vesk" + std::to_string(pick);
      }
      ++_pick_turn;
      vesk_hand = true;
    } else {
      auto s = _side_for(*pat, bead, _pick_turn);
      if (!s) return _sleep(1.0);
      side = *s;
      why = _rule_code(*pat, bead, _pick_turn);
      _record_pick = 0;
      _record_pat = *pat;
      if (!(kind == "pj" && _pj_advance() == "lose")) ++_pick_turn;
    }
  }
  if (vesk_hand && _phoenix_rule()) _phx_before_bet();

  // Stage 4: the bet.
  const double amount = _bet_amount();
  const std::size_t before = n;
  PlaceBetResult r = RC()->place_bet(side, amount, &st, false, std::nullopt);
  if (!r.ok) {
    say("bet_fail", {{"why", r.message}});
    if (r.message.find("최소 배팅") != std::string::npos) {
      say("change_room");
      _we_left = true;
      // Not a refusal of the table: neither rejected nor remembered as left.
      _drop_room();
      try {
        RC()->leave();
      } catch (const DevToolsError&) {
      }
    }
    return true;
  }
  const double placed = std::isfinite(r.placed) ? r.placed : 0.0;
  if (placed <= 0.005 && _tie_amount() <= 0) {
    say("bet_zero");
    return _sleep(1.0);
  }
  ++count;
  phase.set(phases::RESULT);
  _bet_side = side;
  say("bet", {{"step", step.load()}, {"side", side}, {"amount", placed}, {"why", why}});
  const double tie_placed = _place_tie();

  // Stage 5: the result.
  auto res = _wait_result(before);
  if (!res) res = _res_from_balance(side, placed);
  if (!res) {
    // A stale reading must not reach the next settlement.
    _last_total_bet.reset();
    _bal_before.reset();
    _bal_after.reset();
    bool out = false;
    try {
      out = !_we_left && CH()->lobby_ready(3.0) && !RC()->in_room() && RC()->table_name().empty();
    } catch (const DevToolsError&) {
      out = false;
    }
    if (out) {
      say("left_room_rescan");
      _leave_room(true);
      return _sleep(2);
    }
    say("no_result");
    return true;
  }
  const long long w0 = wins.load(), l0 = losses.load();
  _settle(res, side, placed, tie_placed);
  _apply_manual_step();
  const bool won = wins.load() > w0, lost = losses.load() > l0;
  if (vesk_hand) {
    if (_phoenix_rule()) _phx_after(won, lost, placed);
    _rnd_after(won, lost);
  }
  try {
    RoomState after = RC()->state();
    if (after.balance && !_balance_flip(after)) balance.set(after.balance);
  } catch (const DevToolsError&) {
  }

  // Stage 6: the pick's leave rules, then the limits.
  if (vesk_hand && pat) {
    const json* rp = jx::get(*pat, "rule");
    json rule = rp && rp->is_object() ? *rp : json::object();
    std::string on_win = jx::text(rule, "on_win", "leave");
    std::string on_lose = jx::text(rule, "on_lose", "stay");
    if (won) ++_room_wins;
    long long wins_leave = jx::whole(rule, "wins_leave", 0);
    bool by_count = wins_leave > 0 && _room_wins >= wins_leave;
    if (!fixed && _press == 0 && (by_count || (won && on_win == "leave") || (lost && on_lose == "leave"))) {
      say(won || by_count ? "vesk_won" : "vesk_lost");
      _user_room.set(std::nullopt);
      _leave_room(_streak_rule().has_value());
      _sleep(2);
    }
  }
  if (auto hit = _limits_hit()) return _on_limit(*hit);
  return true;
}

std::optional<std::string> Engine::_wait_result(std::size_t before_len, double timeout) {
  // This hand's flag only: a result from the balance knows of no six, and an
  // earlier hand's six would change the payout the stake is judged by.
  _res_six = false;
  core::Clock& c = clock();
  const double end = c.now() + timeout;
  while (c.now() < end) {
    if (_stop.is_set()) return std::nullopt;
    try {
      if (CH()->lobby_ready(3.0) && RC()->table_name().empty() && !RC()->in_room()) return std::nullopt;
      RoomState st = RC()->state();
      std::string cells = road_cells(st.bead);
      if (cells.size() <= before_len) {
        if (st.total_bet && std::isfinite(*st.total_bet)) _last_total_bet = *st.total_bet;
      } else {
        std::string res(1, cells[before_len]);
        _res_six = std::find(st.banker_six.begin(), st.banker_six.end(), static_cast<int>(before_len)) !=
                   st.banker_six.end();
        _bal_after = _read_bal_after(res, _bet_side);
        return res;
      }
    } catch (const DevToolsError&) {
      // Read again after the pause.
    }
    c.sleep_for(core::Seconds(1.0), &_stop);
  }
  return std::nullopt;
}

std::optional<double> Engine::_read_bal_after(const std::string& res, const std::optional<std::string>& side) {
  auto b0 = _bal_before;
  if (!b0 || !side || side->empty()) return std::nullopt;
  const bool tie = res == "T";
  const bool won = !res.empty() && res[0] == (*side)[0];
  core::Clock& c = clock();
  const double end = c.now() + (tie ? 3.0 : 8.0);
  std::optional<double> last;
  int same = 0;
  while (c.now() < end) {
    std::optional<double> b;
    try {
      b = RC()->state().balance;
    } catch (const DevToolsError&) {
      b.reset();
    }
    if (b) {
      last = b;
      double d = core::round2(*b - *b0);
      if (tie) {
        if (std::fabs(d) < 0.005) return b;
      } else if (won) {
        if (d > 0.005) return b;
      } else {
        if (d < -0.005) return b;
        if (++same >= 3) return b;
      }
    }
    if (c.sleep_for(core::Seconds(0.7), &_stop)) break;
  }
  return last;
}

}  // namespace brisquel::engine
