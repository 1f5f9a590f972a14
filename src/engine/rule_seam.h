#pragma once
// The narrow seam through which the engine reaches the pick-rule
// interpreter and the provider dispatch. Every member may be empty: the
// engine then uses its built-in fallbacks.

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
};

// What the room side answered to a placement.
struct BetPlacement {
  bool ok = false;      // false only when refused before any chip was clicked
  double placed = 0.0;  // amount the table shows as placed
  std::string message;
};

// The provider functions the engine uses (lobby side, room side, dispatch).
struct ProviderSeam {
  // Payout of a Banker win; `six`: the hand was won with six. Default: `def`.
  std::function<double(bool six, double def)> banker_rate;
  std::function<BetPlacement(const std::string& side, double amount, bool use_min)> place_bet;
  std::function<bool()> evo_failed;
  std::function<bool(double timeout)> recover_session;
  std::function<void()> room_leave;
  std::function<void()> close_pip;
  std::function<std::string()> game_currency;
  // The balance the room shows now (the room state's balance), if readable.
  std::function<std::optional<double>()> read_balance;
};

}  // namespace brisquel::engine
