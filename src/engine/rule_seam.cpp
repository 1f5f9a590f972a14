/*
 * Fills a RuleSeam with lambdas that turn a bead into a road string and hand it to the rule
 * interpreter, in two layers. The base seam judges the rule copy it is given; the registry seam
 * starts from it, replaces the two judgements so they prefer the registry's rule for the copy's
 * pick number, and adds live_rule. That number is the tag engine_config writes into a rule copy,
 * so an untagged copy is judged as it stands. Registry lookups take their own lock and must finish
 * before a read guard is taken.
 */
#include "engine/rule_seam.h"

#include <algorithm>
#include <string>

#include "core/jsonx.h"
#include "core/road.h"
#include "engine/rules.h"

namespace brisquel::rules {

engine::RuleSeam engine_rule_seam() {
  engine::RuleSeam s;
  s.rule_pick = [](const json& rule, const engine::Bead& bead, int turn, json* state) {
    return rule_pick(rule, core::bead_cells(bead), turn, state);
  };
  s.rule_room_ok = [](const json& rule, const engine::Bead& bead, const json* state) {
    return rule_room_ok(rule, core::bead_cells(bead), state);
  };
  s.flip_settle = [](const json& rule, json& f, bool won) { flip_settle(rule, f, won); };
  s.random_seq_len = [](const json& rule) { return static_cast<int>(random_seq_len(rule)); };
  s.random_max_run = [](const json& rule) {
    // The cap is applied while the value is still 64-bit, so a huge limit becomes 1,000,000
    // instead of overflowing int.
    return static_cast<int>(std::min<std::int64_t>(random_max_run(rule), 1'000'000));
  };
  s.random_seq = [](int n, int max_run, const json& rule) { return random_seq(n, max_run, rule); };
  return s;
}

}  // namespace brisquel::rules

namespace brisquel::engine {

namespace jx = core::jsonx;

json engine_config(const cfgmap::EngineConfig& cfg) {
  json out = cfg.map;
  json* pats = out.is_object() && out.contains("patterns") ? &out["patterns"] : nullptr;
  if (!pats || !pats->is_array()) return out;
  auto guard = cfgmap::read_guard();
  // Patterns and rules pair up by index: pattern 2 takes rules[2], and patterns past the end of
  // the rules list stay unchanged.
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
  s.rule_pick = [](const json& rule, const Bead& bead, int turn, json* state) -> Verdict {
    const std::string road = core::bead_cells(bead);
    // judge takes the read guard itself, so none is held here; rule_room_ok below takes none, so
    // its caller has to hold one.
    if (auto live = registry_rule_of(rule)) return rules::judge(live, road, turn, state);
    return rules::rule_pick(rule, road, turn, state);
  };
  s.rule_room_ok = [](const json& rule, const Bead& bead, const json* state) -> bool {
    const std::string road = core::bead_cells(bead);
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
    copy[std::string(RULE_PICK_KEY)] = rule.at(RULE_PICK_KEY);
    return copy;
  };
  return s;
}

}  // namespace brisquel::engine
