/*
 * Binds the engine's rule seam to the interpreter and the rule registry, converting types at the
 * border: a bead goes in as a string of cells, and an interpreter verdict comes out as a
 * PickVerdict. engine_config tags rule copies with their pick number; the seam's lambdas use that
 * tag to find the registry's rule, and the two judgements fall back to the copy when the lookup
 * gives nothing.
 */
#include "engine/rule_wiring.h"

#include <string>

#include "core/jsonx.h"
#include "engine/rules.h"
#include "engine/rules_seam.h"

namespace brisquel::engine {

namespace jx = core::jsonx;

namespace {

std::string road_of(const Bead& bead) {
  auto cells = bead_cells(bead);
  return std::string(cells.begin(), cells.end());
}

// Only the side or the reason crosses over, so extra details on a leave, such as the column count
// of a short road, are dropped.
PickVerdict to_pick_verdict(const rules::Verdict& v) {
  if (v.is_bet()) return PickVerdict::bet(v.side);
  if (v.is_leave()) return PickVerdict::leave(v.reason);
  return PickVerdict::wait();
}

}  // namespace

json engine_config(const cfgmap::EngineConfig& cfg) {
  json out = cfg.map;
  // The contains test comes first because operator[] on a mutable json object would insert a null
  // "patterns" member.
  json* pats = out.is_object() && out.contains("patterns") ? &out["patterns"] : nullptr;
  if (!pats || !pats->is_array()) return out;
  auto guard = cfgmap::read_guard();
  for (std::size_t i = 0; i < pats->size() && i < cfg.rules.size(); ++i) {
    json& p = (*pats)[i];
    const auto& rule = cfg.rules[i];
    if (!rule || !rule->is_object() || !p.is_object() || jx::text(p, "kind") != "vesk") continue;
    json copy = *rule;
    copy[std::string(RULE_PICK_KEY)] = jx::whole(p, "pick", 1);
    p["rule"] = std::move(copy);
  }
  return out;
}

cfgmap::PickRulePtr registry_rule_of(const json& rule_copy) {
  const json* no = jx::get(rule_copy, RULE_PICK_KEY);
  if (!no || no->is_null()) return nullptr;
  auto n = jx::as_whole(*no);
  if (!n || *n <= 0) return nullptr;
  return cfgmap::pick_rule(*n);  // takes the registry lock itself: not under the guard
}

RuleSeam registry_rule_seam() {
  // The interpreter's own seam, with the judgements reading the registry's
  // current rule so a refresh reaches a running engine.
  RuleSeam s = rules::engine_rule_seam();
  s.rule_pick = [](const json& rule, const Bead& bead, int turn, json* state) -> PickVerdict {
    const std::string road = road_of(bead);
    if (auto live = registry_rule_of(rule)) return to_pick_verdict(rules::judge(live, road, turn, state));
    return to_pick_verdict(rules::rule_pick(rule, road, turn, state));
  };
  s.rule_room_ok = [](const json& rule, const Bead& bead, const json* state) -> bool {
    const std::string road = road_of(bead);
    if (auto live = registry_rule_of(rule)) {
      auto guard = cfgmap::read_guard();
      return rules::rule_room_ok(*live, road, state);
    }
    return rules::rule_room_ok(rule, road, state);
  };
  s.live_rule = [](const json& rule) -> std::optional<json> {
    auto live = registry_rule_of(rule);
    if (!live) return std::nullopt;
    json copy;
    {
      auto guard = cfgmap::read_guard();
      copy = *live;
    }
    // The tag lets the result be looked up again; at() finds it, since a live rule is returned
    // only for a copy that has the key.
    copy[std::string(RULE_PICK_KEY)] = rule.at(RULE_PICK_KEY);
    return copy;
  };
  return s;
}

}  // namespace brisquel::engine
