/*
 * Builds verdicts that fill in just the fields their action uses. The others keep their defaults,
 * which matters because the defaulted == compares all of them.
 */
#include "engine/verdict.h"

namespace brisquel::rules {

// Any letter other than 'P' gives "Banker", so pass only a side letter.
Verdict Verdict::bet(char side_letter) {
  Verdict v;
  v.action = Action::bet;
  v.side = side_letter == 'P' ? "Player" : "Banker";
  return v;
}

Verdict Verdict::bet(std::string side) {
  Verdict v;
  v.action = Action::bet;
  v.side = std::move(side);
  return v;
}

Verdict Verdict::leave(std::string reason, nlohmann::json values) {
  Verdict v;
  v.action = Action::leave;
  v.reason = std::move(reason);
  v.values = std::move(values);
  return v;
}

std::string Verdict::action_name() const {
  switch (action) {
    case Action::bet: return "bet";
    case Action::leave: return "leave";
    default: return "wait";
  }
}

}  // namespace brisquel::rules
