// Which of the user's methods acts in the current bet mode, the side it
// bets, and the reason code the bet event carries.

#include "core/jsonx.h"
#include "core/num.h"
#include "engine/engine.h"

namespace brisquel::engine {

namespace jx = core::jsonx;

namespace {

// Finds the pattern that decides a hand, turns it into a side and builds the reason code for the
// bet event. Patterns are tried in configured order and the first that fits wins. _side_for and
// _rule_code must be given the same turn, before it is advanced, or the reason would name another
// token than the one bet. _side_for also leaves the pattern in _pick, where the phase and
// side-flip notes pick it up.
std::string kind(const json& p) { return jx::text(p, "kind"); }

std::string mode_of(const json& p) {
  std::string m = jx::text(p, "mode", "wait");
  return m.empty() ? "wait" : m;
}

json list_of(const json& p, const char* key) {
  const json* v = jx::get(p, key);
  return v && v->is_array() ? *v : json::array();
}

}  // namespace

bool Engine::_is_follow_shape(const json& p) { return kind(p) == "shape" && mode_of(p) == "follow"; }

std::vector<json> Engine::_shape_patterns() {
  std::vector<json> out;
  for (const auto& p : cfg_patterns()) {
    if (!p.is_object() || kind(p) != "shape" || mode_of(p) == "follow") continue;
    std::string key = jx::text(p, "phase_key");
    if (!key.empty()) {
      long long idx = jx::whole(p, "phase_idx", 0);
      auto it = _pick.phase.find(key);
      // A key with no entry yet counts as phase 0, so at the start only patterns with phase_idx 0
      // pass.
      long long cur = it == _pick.phase.end() ? 0 : it->second.first;
      if (idx != cur) continue;
    }
    out.push_back(p);
  }
  return out;
}

std::vector<json> Engine::_hunt_patterns() {
  if (bet_mode() != "hunt") return {};
  return _shape_patterns();
}

std::optional<json> Engine::_inroom_pattern() {
  std::string mode = bet_mode();
  if (mode == "hunt") return std::nullopt;
  for (const auto& p : cfg_patterns()) {
    if (!p.is_object()) continue;
    std::string k = kind(p);
    // Mixed mode leaves out seat and follow patterns; its shapes are matched against the road
    // before this method is asked.
    bool fits = mode == "mixed" ? (k == "pj" || k == "ai" || k == "vesk")
                                : (k == "seat" || k == "pj" || k == "ai" || k == "vesk" || _is_follow_shape(p));
    if (fits) return p;
  }
  return std::nullopt;
}

std::optional<std::string> Engine::_side_for(const json& p, const Bead& bead, std::optional<int> turn) {
  if (!p.is_object()) return std::nullopt;
  std::string k = kind(p);
  std::optional<std::string> side;
  if (k == "seat") {
    json seats = list_of(p, "seat");
    if (seats.empty()) return std::nullopt;
    // The list is read round and round by road length: 7 cells and 3 seats give index 1, the
    // second entry.
    std::size_t pos = bead_cells(bead).size() % seats.size();
    side = jx::text(&seats[pos]);
  } else if (k == "ai") {
    side = ai_pick(clock().wall_now());
  } else {
    side = next_side(bead, p, std::nullopt, turn);
  }
  // Once a side is stored for this seq it replaces the computed one. The pattern is kept so that
  // _sflip_note knows whose losses to count.
  if (k == "shape" && jx::whole(p, "flip_after", 0) > 0 && side && (*side == "Player" || *side == "Banker")) {
    auto it = _pick.sflip.find(jx::text(p, "seq"));
    if (it != _pick.sflip.end() && !it->second.first.empty()) side = it->second.first;
    _pick.sflip_pat = p;
  }
  if (!jx::text(p, "phase_key").empty()) _pick.phase_pat = p;
  return side;
}

std::string Engine::_rule_code(const json& p, const Bead& bead, std::optional<int> turn) {
  if (!p.is_object()) return "#base";
  auto res = bead_results(bead);
  std::string last = res.empty() ? "-" : std::string(1, res.back());
  std::string k = kind(p);
  if (k == "pj") {
    json toks = list_of(p, "pj");
    if (toks.empty()) return "#pjx";
    long long n = static_cast<long long>(toks.size());
    long long i = turn ? *turn : static_cast<long long>(res.size());
    // The second modulo keeps a negative index in range: -1 with 4 tokens gives 3, reported as
    // position 4 of 4.
    long long at = ((i % n) + n) % n;
    return "#pj|" + jx::text(&toks[static_cast<std::size_t>(at)]) + "|" + last + "|" + std::to_string(at + 1) + "|" +
           std::to_string(n);
  }
  if (k == "seat") {
    json seats = list_of(p, "seat");
    if (seats.empty()) return "#seatx";
    std::size_t pos = bead_cells(bead).size() % seats.size();
    return "#seat|" + std::to_string(pos + 1) + "|" + std::to_string(seats.size());
  }
  if (k == "ai") return "#ai";
  if (k == "vesk") {
    long long pick = jx::whole(p, "pick", 1);
    if (cfg_flag("vesk_debug")) return vesk_why(pick, bead, true, nullptr);
    return "#vesk" + std::to_string(pick);
  }
  std::string seq = jx::text(p, "seq");
  if (!seq.empty()) return seq;
  std::string name = jx::text(p, "name");
  if (!name.empty()) return name;
  return "#shape";
}

// Everything except an in-room pj pattern set to lose counts as each. For lose, _hand_side does
// not raise the turn itself.
std::string Engine::_pj_advance() {
  auto p = _inroom_pattern();
  if (p && kind(*p) == "pj") return jx::text(*p, "advance") == "lose" ? "lose" : "each";
  return "each";
}

Verdict Engine::_vesk_decide(const json& p, const Bead& bead) {
  long long pick = jx::whole(p, "pick", 1);
  const json* rule = jx::get(p, "rule");
  bool has_rule = rule && rule->is_object();
  auto seam = rules_.get();
  Verdict v;
  // A rule object goes first, but only when the rule_pick hook is set; otherwise the pick number
  // decides, and numbers other than 2 and 3 use vesk1_pick.
  if (has_rule && seam.rule_pick) {
    v = seam.rule_pick(*rule, bead, _pick.turn, &_pick.vesk_state);
  } else if (pick == 2) {
    v = vesk2_pick(bead, _pick.turn);
  } else if (pick == 3) {
    v = vesk3_pick(bead);
  } else {
    v = vesk1_pick(bead, &_pick.vesk_state);
  }
  // A wait or leave verdict keeps the earlier record, since no hand is bet on it.
  if (v.is_bet()) {
    _record_pick = pick;
    _record_pat.reset();
  }
  return v;
}

}  // namespace brisquel::engine
