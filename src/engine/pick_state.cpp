// Memory that some picks need beyond the road: phases, side flips, the
// phoenix step ledger and random sequences.

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/best_effort.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "engine/engine.h"
#include "engine/rules.h"

namespace brisquel::engine {

namespace jx = core::jsonx;

namespace {

// Carries pick memory from one hand to the next. The choosing step leaves a pattern or an id in
// _pick, and the matching note or after method takes it out once the result is known, so one
// choice is booked once. Rules come from the first vesk pattern outside hunt mode, and a rule of
// another kind yields nothing. The phoenix step must be set before the stake is worked out and
// booked after settlement has moved the step. The random sequence belongs to one room entry and is
// indexed by the ladder step.
std::optional<json> rule_of_kind(const std::optional<json>& pat, const char* kind) {
  if (!pat) return std::nullopt;
  const json* rule = jx::get(*pat, "rule");
  if (!rule || !rule->is_object() || jx::text(*rule, "kind") != kind) return std::nullopt;
  return *rule;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Negative values wrap from the end, so wrap(-1, 5) is 4; an n of zero or less gives 0 instead of
// dividing by zero.
long long wrap(long long v, long long n) { return n <= 0 ? 0 : ((v % n) + n) % n; }

}  // namespace

std::optional<json> Engine::_vesk_pattern() const {
  if (bet_mode() == "hunt") return std::nullopt;
  for (const auto& p : cfg_patterns())
    if (p.is_object() && jx::text(p, "kind") == "vesk") return p;
  return std::nullopt;
}

std::optional<json> Engine::_random_rule() const { return rule_of_kind(_vesk_pattern(), "random"); }
std::optional<json> Engine::_streak_rule() const { return rule_of_kind(_vesk_pattern(), "streak"); }
std::optional<json> Engine::_phoenix_rule() const { return rule_of_kind(_vesk_pattern(), "phoenix"); }

void Engine::_phase_note(bool won) {
  auto pat = std::move(_pick.phase_pat);
  // A moved-from optional still holds a value, so without the reset the next result would find a
  // pattern here again.
  _pick.phase_pat.reset();
  if (!pat) return;
  std::string key = jx::text(*pat, "phase_key");
  if (key.empty()) return;
  auto& st = _pick.phase.try_emplace(key, 0, 0).first->second;
  if (won) {
    st = {jx::whole(*pat, "phase_home", 0), 0};
    return;
  }
  ++st.second;
  long long n = jx::whole(*pat, "phase_n", 3);
  if (n == 0) n = 3;
  // With phase_n 3 and phase_total 2, the third loss counted since the last change or win moves
  // phase 1 back to 0.
  if (st.second >= n) {
    long long total = std::max<long long>(1, jx::whole(*pat, "phase_total", 1));
    st = {(st.first + 1) % total, 0};
  }
}

void Engine::_sflip_note(bool won) {
  auto pat = std::move(_pick.sflip_pat);
  _pick.sflip_pat.reset();
  if (!pat) return;
  long long after = jx::whole(*pat, "flip_after", 0);
  if (after <= 0) return;
  std::string bet = jx::text(*pat, "bet");
  std::string start = bet == "Player" || bet == "Banker" ? bet : "Banker";
  auto& st = _pick.sflip.try_emplace(jx::text(*pat, "seq"), start, 0).first->second;
  if (won) {
    st.second = 0;
    // Without revert_on_win a win clears only the loss count and the side reached so far stays.
    if (jx::flag(*pat, "revert_on_win")) st.first = start;
    return;
  }
  // With flip_after 2, the second loss without a win between them swaps the side and starts the
  // count again.
  if (++st.second >= after) st = {other_side(st.first), 0};
}

void Engine::_flip_note(bool won) {
  auto rule = rule_of_kind(_vesk_pattern(), "flip");
  if (!rule) return;
  auto settle = rules_.get().flip_settle;
  if (!settle) return;
  json f = _pick.flip;
  core::best_effort([&] {
    settle(*rule, f, won);
    _pick.flip = std::move(f);
  });  // a failing update leaves the record as it was
}

void Engine::_phx_before_bet() {
  const json* rid = jx::get(_pick.vesk_state, "phx_rid");
  std::optional<std::string> id = rid ? jx::as_text(*rid) : std::nullopt;
  _pick.phx_cur = id;
  if (!id) return;
  auto rule = _phoenix_rule();
  std::string mode = upper(rule ? jx::text(*rule, "balance", "B") : "B");
  if (mode.empty()) mode = "B";
  double p = pnl.load();
  // Mode C resets the whole ledger, not one id: with base 0 and unit 10, a P&L of 10 clears it and
  // the next target is 20.
  if (mode == "C" && p >= _pick.phx_base + _phx_unit()) {
    bool above = std::any_of(_pick.phx.begin(), _pick.phx.end(), [](const auto& e) { return e.second.first > 1; });
    if (above) say("phx_reset");
    _pick.phx.clear();
    _pick.phx_base = p;
  }
  auto& e = _pick.phx.try_emplace(*id, 1, 0.0).first->second;
  if (e.first > 1 && ((mode == "A" && p > 0) || (mode == "B" && p >= e.second))) {
    e = {1, 0.0};
    say("phx_reset");
  }
  // Each id climbs its own ladder, so the shared step is switched to this id's step before the
  // stake is computed.
  _set_step(e.first);
}

double Engine::_phx_unit() {
  double unit = ladder_stake(1);
  // A unit of zero would put the mode C target at the base itself and clear the ledger without any
  // gain.
  return unit > 0 && std::isfinite(unit) ? unit : 1.0;
}

void Engine::_phx_after(bool won, bool lost, double placed) {
  if (!_pick.phx_cur) return;
  auto& e = _pick.phx.try_emplace(*_pick.phx_cur, 1, 0.0).first->second;
  if (won) {
    e = {1, 0.0};
  } else if (lost) {
    // Settlement has already moved the step, so this is the step the id plays next. Lost stakes of
    // 10 and then 20 add up to 30, unless the step is back at 1, which restarts the sum at 0.
    long long st = step.load();
    e = {st, st == 1 ? 0.0 : e.second + placed};
  }
  _pick.phx_cur.reset();
}

int Engine::_rnd_len() const {
  auto pat = _vesk_pattern();
  auto rule = rule_of_kind(pat, "random");
  if (!rule) return 0;
  if (auto f = rules_.get().random_seq_len) {
    try {
      // A length of 0 switches the random handling off in the callers, and a hook that throws ends
      // up there too.
      return std::clamp(f(*rule), 0, 50);
    } catch (...) {
      return 0;
    }
  }
  return static_cast<int>(rules::random_seq_len(*rule));
}

std::pair<std::optional<std::string>, int> Engine::_rnd_ensure() {
  int n = _rnd_len();
  if (n == 0) return {std::nullopt, 0};
  long long st = std::max<long long>(1, step.load());
  auto cur = _rnd.get();
  // A sequence is kept through a stay in the room; a new entry draws another even if the old one
  // was not used up.
  if (!cur.seq || cur.entry != _room_entry) {
    auto rule = _random_rule().value_or(json::object());
    auto seam = rules_.get();
    const long long max_run = seam.random_max_run ? seam.random_max_run(rule) : rules::random_max_run(rule);
    std::string seq = seam.random_seq ? seam.random_seq(n, static_cast<int>(std::clamp<long long>(max_run, 0, 1'000'000)), rule)
                                      : rules::random_seq(n, max_run, rule);
    if (seq.empty()) return {std::nullopt, 0};
    _rnd.with([&](Rnd& r) {
      r.seq = seq;
      r.entry = _room_entry;
      r.last = seq;
    });
    say("rnd_seq_new", {{"seq", seq}, {"pos", wrap(st - 1, n)}});
    cur = _rnd.get();
  }
  // Steps beyond the length start over: step 7 in a sequence of 5 gives position 1.
  return {cur.seq, static_cast<int>(wrap(st - 1, static_cast<long long>(cur.seq->size())))};
}

void Engine::_rnd_after(bool won, bool lost) {
  int n = _rnd_len();
  if (n == 0) return;
  long long st = step.load();
  // Back at step 1 with no press running, the sequence is finished, and the next _rnd_ensure draws
  // a new one.
  if ((won || lost) && st == 1 && _press == 0) _rnd.with([](Rnd& r) { r.seq.reset(); });
  if (!lost) return;
  auto rule = _random_rule();
  if (!rule || jx::text(*rule, "on_seq_end") != "leave") return;
  if (!room.get()) return;
  // With length 5, a loss that leads to step 6 has used all five positions, so the room is left.
  if (!(st == 1 || (st - 1) % n == 0)) return;
  if (cfg_text("room_mode", "auto") == "fixed") return;
  _rnd.with([](Rnd& r) { r.seq.reset(); });
  say("shoe_move");
  _user_room.set(std::nullopt);
  _leave_room(false);
}

std::pair<std::string, int> Engine::_rnd_view() const {
  if (_rnd_len() == 0) return {"", -1};
  auto cur = _rnd.get();
  if (cur.last.empty()) return {"", -1};
  // Between sequences the last one can still be shown, with -1 for no current position.
  if (!cur.seq) return {cur.last, -1};
  long long st = std::max<long long>(1, step.load());
  return {cur.last, static_cast<int>(wrap(st - 1, static_cast<long long>(cur.last.size())))};
}

}  // namespace brisquel::engine
