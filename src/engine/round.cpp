// One hand at the table the engine is seated at: wait for the betting
// window, decide side and stake, place the bet, read the result from the
// road (or, failing that, from the balance), settle, and apply the pick's
// leave rules and the limits.

#include <algorithm>
#include <cmath>
#include <set>

#include "core/call_budget.h"
#include "core/chips_log.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "engine/engine.h"
#include "engine/sides.h"

namespace brisquel::engine {

namespace jx = core::jsonx;

bool Engine::_one_round() {
  phase.set(phases::WATCH);
  Hand h;
  h.fixed = cfg_text("room_mode") == "fixed";
  h.t0 = clock().now();
  // Read once per hand: a method change takes effect at the next hand.
  h.watch_pick = h.fixed ? std::nullopt : _vesk_pattern();
  {
    // From the placement to the result a Stop waits for the hand.
    HandHold hold{*this};
    for (auto stage : {&Engine::_hand_watch, &Engine::_hand_window_checks, &Engine::_hand_side, &Engine::_hand_bet,
                       &Engine::_hand_result})
      if (StageEnd end = (this->*stage)(h)) return *end;
  }
  _hand_leave_rules(h);
  return _hand_limits();
}

// Stage 1: the betting window.
Engine::StageEnd Engine::_hand_watch(Hand& h) {
  core::Clock& c = clock();
  const ProviderTraits provider = site_adapter::traits();
  const double deadline = h.t0 + 420;
  int blind = 0, fails = 0;
  bool timer = false;
  RoomState& st = h.st;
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
      if (c.now() - h.t0 < provider.seat_grace) {
        if (!_sleep(1.0)) return false;
        continue;
      }
      if (h.watch_pick || (h.fixed && _vesk_pattern()) || site_adapter::kick_is_normal()) {
        say("seat_lost");
        _drop_room();
        return _sleep(2);
      }
      say("left_room");
      _drop_room();
      return false;
    }
    if (h.watch_pick && !_hand_pick_fits(*h.watch_pick, st)) {
      say("vesk_leave");
      _reject_room();
      _leave_room();
      return _sleep(2);
    }
    if (RC()->phase(st.status, &st) == "open") return std::nullopt;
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
  say("no_window");
  if (CH()->evo_failed())
    _recover();
  else
    _leave_room(true);
  return true;
}

// Whether the pick watched for may still use the table.
bool Engine::_hand_pick_fits(const json& pick, const RoomState& st) {
  const json* rule = jx::get(pick, "rule");
  Bead bead = to_bead(st.bead);
  auto seam = rules_.get();
  return rule && rule->is_object() && seam.rule_room_ok ? seam.rule_room_ok(*rule, bead, &_pick.vesk_state)
                                                        : vesk1_room_ok(bead, &_pick.vesk_state);
}

// Stage 2: balance, shoe and road.
Engine::StageEnd Engine::_hand_window_checks(Hand& h) {
  const RoomState& st = h.st;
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
  const std::size_t n = h.n = road_len(st.bead);
  if (_bead_len && n + 3 < *_bead_len) {
    ++shoes;
    _pick.turn = 0;
    _rnd.with([](Rnd& r) { r.seq.reset(); });
    if (!_on_shoe_end()) return false;
    if (!room.get()) return true;
    if (_random_rule() && !h.fixed) {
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
  return std::nullopt;
}

// Stage 3: the side.
Engine::StageEnd Engine::_hand_side(Hand& h) {
  h.bead = to_bead(h.st.bead);
  if (cfg_flag("ai_on")) {
    h.side = ai_pick(clock().wall_now());
    h.why = "#ai";
    _record_pick = 0;
    _record_pat.reset();
    return std::nullopt;
  }
  if (bet_mode() == "mixed") {
    for (const auto& p : _shape_patterns())
      if (match_pattern(h.bead, p)) {
        h.pat = p;
        break;
      }
  }
  if (!h.pat) h.pat = _inroom_pattern();
  if (!h.pat) {
    if (!_warned_no_rule) {
      _warned_no_rule = true;
      say("no_rule");
    }
    // Nothing to bet with: look again shortly rather than spin on the page.
    return _sleep(1.0);
  }
  const std::string kind = jx::text(*h.pat, "kind");
  if (kind == "vesk") {
    if (StageEnd end = _hand_vesk_side(h)) return end;
    if (_phoenix_rule()) _phx_before_bet();
    return std::nullopt;
  }
  auto s = _side_for(*h.pat, h.bead, _pick.turn);
  if (!s) return _sleep(1.0);
  h.side = *s;
  h.why = _rule_code(*h.pat, h.bead, _pick.turn);
  _record_pick = 0;
  _record_pat = *h.pat;
  if (!(kind == "pj" && _pj_advance() == "lose")) ++_pick.turn;
  return std::nullopt;
}

// A vesk pick's side: its verdict, with the table's leave and idle rules.
Engine::StageEnd Engine::_hand_vesk_side(Hand& h) {
  const json& pat = *h.pat;
  const std::size_t n = h.n;
  long long pick = jx::whole(pat, "pick", 1);
  const std::string here = room.get().value_or("");
  PickState& ps = _pick;
  if (jx::text(ps.vesk_state, "room") != here || n < ps.vesk_len) ps.vesk_state = {{"room", here}};
  ps.vesk_len = n;
  ps.vesk_state["flip"] = ps.flip;
  json phx_open = json::object();
  for (const auto& [rid, e] : ps.phx)
    if (e.first > 1) phx_open[rid] = e.first;
  ps.vesk_state["phx_open"] = phx_open;
  if (_rnd_len() > 0) {
    auto [seq, pos] = _rnd_ensure();
    ps.vesk_state["rnd_seq"] = seq ? json(*seq) : json(nullptr);
    ps.vesk_state["rnd_pos"] = pos;
  }
  Verdict v = _vesk_decide(pat, h.bead);
  if (v.is_leave()) {
    if (h.fixed) {
      v = Verdict::wait();
      if (!_fixwait || _fixwait->first != here || _fixwait->second > n) say("fixed_wait");
      _fixwait = std::make_pair(here, n);
    } else {
      if (++ps.bail >= 6) {
        ps.bail = 0;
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
  if (!v.is_bet()) {
    if (!ps.idle_len || *ps.idle_len != n) {
      ps.idle_len = n;
      ++ps.idle;
    }
    if (ps.idle >= site_adapter::max_idle(MAX_IDLE) && step.load() <= 1 && !h.fixed) {
      say("vesk_idle");
      _user_room.set(std::nullopt);
      _leave_room();
      return _sleep(2);
    }
    return _sleep(1.5);
  }
  ps.idle = 0;
  ps.idle_len.reset();
  ps.bail = 0;
  h.side = v.side;
  if (cfg_flag("vesk_debug")) {
    std::string name = jx::text(pat, "name");
    h.why = !name.empty() ? name : vesk_why(pick, h.bead, true, &ps.vesk_state);
  } else {
    h.why = "#vesk" + std::to_string(pick);
  }
  ++ps.turn;
  h.vesk_hand = true;
  return std::nullopt;
}

// Stage 4: the bet.
Engine::StageEnd Engine::_hand_bet(Hand& h) {
  if (!_hold_hand()) return false;  // Stop came first: nothing is placed
  _plan_hand_start();
  const double amount = _bet_amount();
  if (!_mark_stake(h.side, amount, _tie_amount())) return false;
  PlaceBetResult r = RC()->place_bet(h.side, amount, &h.st, false, std::nullopt);
  if (_bet_doubt(r, h.side, h.st)) {
    stake_mark_.clear();  // nothing stands once the window shut
    return true;
  }
  if (!r.ok) {
    stake_mark_.clear();
    say("bet_fail", core::reason_vals("why", r.message, r.rc));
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
  h.placed = std::isfinite(r.placed) ? r.placed : 0.0;
  if (h.placed <= 0.005 && _tie_amount() <= 0) {
    // Chips that stand on the table are a bet, whatever the placement could
    // prove: the hand is booked on them.
    auto standing = _money_standing(h.side, h.st, h.placed);
    if (!standing) {
      stake_mark_.clear();
      say("bet_zero");
      return _sleep(1.0);
    }
    h.placed = *standing;
  }
  ++count;
  phase.set(phases::RESULT);
  _bet_side = h.side;
  say("bet", {{"step", step.load()}, {"side", h.side}, {"amount", h.placed}, {"why", h.why}});
  // A stake the placement had to cut is said as cut, not only noted beside a success.
  if (r.rc.code == "stake_cut") say("bet_cut", {{"placed", h.placed}, {"meant", amount}});
  h.tie_placed = _place_tie();
  _mark_landed(h.side, h.placed, h.tie_placed);
  return std::nullopt;
}

bool Engine::_bet_doubt(PlaceBetResult& r, const std::string& side, const RoomState& before) {
  // A chip pressed and not seen, a stray chip not surely withdrawn, a spot
  // press that broke off: the table may hold money the answer does not.
  static const std::set<std::string> doubtful = {"chip_unseen", "stray_unsure", "stray_undo_fail",
                                                 "spot_click_fail", "no_server_ack", "confirm_fail"};
  if (r.ok || !doubtful.count(r.rc.code)) return false;
  // Nothing more is pressed in this window: what it holds once shut is the bet.
  if (auto held = _money_standing(side, before, r.placed)) {
    r.ok = true;
    r.placed = *held;
    return false;
  }
  say("bet_fail", core::reason_vals("why", r.message, r.rc));
  return true;
}

std::optional<double> Engine::_money_standing(const std::string& side, const RoomState& before, double reported) {
  core::Clock& c = clock();
  const double deadline = c.now() + 60;
  while (c.now() < deadline && !core::budget_spent()) {
    if (_stop.is_set()) return std::nullopt;
    try {
      RoomState st = RC()->state();
      if (RC()->phase(st.status, &st) != "open") {
        // The side's own spot where the room shows it, else its total, else
        // what left the balance.
        std::optional<double> standing;
        auto then = before.spot_money.find(side);
        auto now = st.spot_money.find(side);
        if (then != before.spot_money.end() && now != st.spot_money.end())
          standing = now->second - then->second;
        else if (before.spot_money.empty() && st.total_bet)
          standing = *st.total_bet - before.total_bet.value_or(0);
        else if (before.spot_money.empty() && before.balance && st.balance)
          standing = *before.balance - *st.balance;
        if (!standing) return std::nullopt;
        standing = core::round2(*standing);
        if (*standing <= 0.005) return std::nullopt;
        core::chips_log("", "── 배팅 결과 " + core::_fmt(reported) + " 이지만 마감 후 " + side + " 자리에 " +
                                core::_fmt(*standing) + " → 그 금액으로 기록");
        return standing;
      }
    } catch (const DevToolsError&) {
      // Read again after the pause.
    }
    if (c.sleep_for(core::Seconds(0.5), &_stop)) return std::nullopt;
  }
  return std::nullopt;
}

// Stage 5: the result.
Engine::StageEnd Engine::_hand_result(Hand& h) {
  auto res = _wait_result(h.n);
  if (!res) res = _res_from_balance(h.side, h.placed);
  if (!res) {
    // The stake stood and its result was never read: written down as such
    // (this also drops the readings a next settlement must not see).
    _settle(std::nullopt, h.side, h.placed, h.tie_placed);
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
    return true;
  }
  const long long w0 = wins.load(), l0 = losses.load();
  _settle(res, h.side, h.placed, h.tie_placed);
  _apply_manual_step();
  h.won = wins.load() > w0;
  h.lost = losses.load() > l0;
  if (h.vesk_hand) {
    if (_phoenix_rule()) _phx_after(h.won, h.lost, h.placed);
    _rnd_after(h.won, h.lost);
  }
  try {
    RoomState after = RC()->state();
    if (after.balance && !_balance_flip(after)) balance.set(after.balance);
  } catch (const DevToolsError&) {
  }
  return std::nullopt;
}

// Stage 6: the pick's leave rules.
void Engine::_hand_leave_rules(const Hand& h) {
  if (!h.vesk_hand || !h.pat) return;
  const json* rp = jx::get(*h.pat, "rule");
  json rule = rp && rp->is_object() ? *rp : json::object();
  std::string on_win = jx::text(rule, "on_win", "leave");
  std::string on_lose = jx::text(rule, "on_lose", "stay");
  if (h.won) ++_pick.room_wins;
  long long wins_leave = jx::whole(rule, "wins_leave", 0);
  bool by_count = wins_leave > 0 && _pick.room_wins >= wins_leave;
  if (!h.fixed && _press == 0 && (by_count || (h.won && on_win == "leave") || (h.lost && on_lose == "leave"))) {
    say(h.won || by_count ? "vesk_won" : "vesk_lost");
    _user_room.set(std::nullopt);
    _leave_room(_streak_rule().has_value());
    _sleep(2);
  }
}

// Stage 7: the limits.
bool Engine::_hand_limits() {
  if (auto hit = _limits_hit()) return _on_limit(*hit);
  return true;
}

std::optional<std::string> Engine::_wait_result(std::size_t before_len, double timeout) {
  // This hand's flag only: a result from the balance knows of no six, and an
  // earlier hand's six would change the payout the stake is judged by.
  _res_six = false;
  core::Clock& c = clock();
  const double end = c.now() + timeout;
  // After a Stop the wait also ends with the bound counted from it: a wait
  // begun after the Stop must not carry the hand past it.
  while (c.now() < end && !core::budget_spent()) {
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
  while (c.now() < end && !core::budget_spent()) {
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
