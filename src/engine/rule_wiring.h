#pragma once
// Ties the engine's rule seam to the pick-rule interpreter (engine/rules) and
// the registry of server pick rules (core/cfgmap).
//
// The engine holds its configuration as a plain map; a "vesk" pattern in it
// carries a copy of its pick's rule (the engine reads the copy's `kind`
// itself) tagged with the pick number. Each judgement looks the rule up in
// the registry by that number and reads it under the registry's read guard,
// so a heartbeat refresh of the rule reaches a running engine at its next
// judgement.

#include <string_view>

#include "core/cfgmap.h"
#include "engine/rule_seam.h"

namespace brisquel::engine {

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

// A RuleSeam over the interpreter. `rule_pick` and `rule_room_ok` read the
// registry's current rule (see above), holding the read guard for the one
// judgement. The members the interpreter does not offer stay empty, so the
// engine keeps its own fallbacks for them.
RuleSeam registry_rule_seam();

}  // namespace brisquel::engine
