#pragma once
// What a pick answers for one hand: bet a side, wait, or leave the table.
// One type for the rule interpreter (namespace rules, where it was born)
// and the engine's built-in picks, so a verdict crosses the rule seam as it
// is.

#include <string>

#include <nlohmann/json.hpp>

namespace brisquel::rules {

enum class Action { bet, wait, leave };

struct Verdict {
  Action action = Action::wait;
  std::string side;    // bet: "Player" or "Banker"
  std::string reason;  // leave: the reason text, filled in
  nlohmann::json values = nlohmann::json::object();  // named values of the reason (e.g. {"cols": 2})

  static Verdict bet(char side_letter);
  // `side`: "Player" or "Banker".
  static Verdict bet(std::string side);
  static Verdict wait() { return {}; }
  static Verdict leave(std::string reason, nlohmann::json values = nlohmann::json::object());

  bool is_bet() const { return action == Action::bet; }
  bool is_wait() const { return action == Action::wait; }
  bool is_leave() const { return action == Action::leave; }
  // "bet", "wait" or "leave".
  std::string action_name() const;
  bool operator==(const Verdict&) const = default;
};

}  // namespace brisquel::rules

namespace brisquel::engine {
using rules::Verdict;
}  // namespace brisquel::engine
