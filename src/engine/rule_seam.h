#pragma once
// The narrow seam through which the engine reaches the pick-rule
// interpreter. Every member may be empty: the engine then uses its built-in
// fallbacks.

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/deciders.h"

namespace brisquel::engine {

struct RuleSeam {
  // Judges one hand for a server pick's rule. `state` is the per-room map.
  std::function<PickVerdict(const json& rule, const Bead& bead, int turn, json* state)> rule_pick;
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

}  // namespace brisquel::engine
