#pragma once
// The one seam through which the engine reaches the pick-rule interpreter
// (engine/rules) and the registry of server pick rules (core/cfgmap). Every
// member of a RuleSeam may be empty: the engine then uses its built-in
// fallbacks. Both sides answer the one Verdict type.
//
// The engine holds its configuration as a plain map; a "vesk" pattern in it
// carries a copy of its pick's rule (the engine reads the copy's `kind`
// itself) tagged with the pick number. Each judgement looks the rule up in
// the registry by that number and reads it under the registry's read guard,
// so a heartbeat refresh of the rule reaches a running engine at its next
// judgement.
//
//   engine.set_rule_seam(engine::registry_rule_seam());

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/cfgmap.h"
#include "engine/deciders.h"
#include "engine/verdict.h"

namespace brisquel::engine {

struct RuleSeam {
  // Judges one hand for a server pick's rule. `state` is the per-room map.
  std::function<Verdict(const json& rule, const Bead& bead, int turn, json* state)> rule_pick;
  // Whether the rule may use the table.
  std::function<bool(const json& rule, const Bead& bead, const json* state)> rule_room_ok;
  // Keeps a flip-kind rule's record after a won or lost hand.
  std::function<void(const json& rule, json& flip, bool won)> flip_settle;
  // Random-sequence rules: length 0..50 (0 = none), run limit, a new sequence.
  std::function<int(const json& rule)> random_seq_len;
  std::function<int(const json& rule)> random_max_run;
  std::function<std::string(int n, int max_run, const json& rule)> random_seq;
  // The rule as the service has it now (a refresh changes it while the
  // engine runs); nothing keeps the engine's own copy.
  std::function<std::optional<json>(const json& rule)> live_rule;
};

// Member of a rule copy that names its pick number in the registry.
inline constexpr std::string_view RULE_PICK_KEY = "_pick_no";

// The engine's configuration map of a built configuration: every "vesk"
// pattern whose pick the registry knows gets `rule`, a copy of the rule
// tagged with RULE_PICK_KEY. Takes the registry's read guard. Whatever hands
// new patterns to a running engine hands them in this form.
json engine_config(const cfgmap::EngineConfig& cfg);

// The rule a judgement reads: the registry's rule of the copy's pick number,
// or nothing when the copy names none or the registry no longer has it (the
// copy is then judged as it is).
cfgmap::PickRulePtr registry_rule_of(const json& rule_copy);

// The seam over the interpreter. `rule_pick` and `rule_room_ok` read the
// registry's current rule (see above), holding the read guard for the one
// judgement; `live_rule` answers it.
RuleSeam registry_rule_seam();

}  // namespace brisquel::engine

namespace brisquel::rules {

// The seam over the interpreter alone: every rule is judged as the engine's
// copy has it, and `live_rule` stays empty.
engine::RuleSeam engine_rule_seam();

}  // namespace brisquel::rules
