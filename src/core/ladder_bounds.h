#pragma once
// How long a stake ladder may be and how large its amounts: what the bet
// editor lets the user make (it stops adding steps at 20, and no table
// places a stake of more than 1e15). Ladders that come from outside (a team
// assignment, the service's copy of the settings) are held to the same: the
// bet tab draws one cell per amount, and a copy of 100,000 amounts would
// stall the window.

#include <cmath>
#include <cstddef>
#include <string_view>

#include "core/num.h"

namespace brisquel::core {

inline constexpr std::size_t LADDER_STEPS_MAX = 20;
inline constexpr double LADDER_AMOUNT_MAX = 1e15;
inline constexpr std::size_t BET_TABLES_MAX = 10;

// Whether `v` (absent: yes) is within the bounds: a list of at most
// LADDER_STEPS_MAX values, none a number beyond LADDER_AMOUNT_MAX either
// way. Other kinds, zeros and texts are the reader's matter, as before.
template <JsonValue J>
bool ladder_within_bounds(const J* v) {
  if (!v || !v->is_array()) return true;
  if (v->size() > LADDER_STEPS_MAX) return false;
  for (const auto& x : *v)
    if (auto d = _num(x); d && std::fabs(*d) > LADDER_AMOUNT_MAX) return false;
  return true;
}

// Whether the settings value `key` holds only ladders within the bounds:
// the order table and its ties, the saved bet tables (at most
// BET_TABLES_MAX, each one's amounts, typed amounts and ties), the
// blackjack block's ladder, and the plan kept while a team assignment runs.
template <JsonValue J>
bool setting_within_ladder_bounds(std::string_view key, const J& v) {
  auto member = [](const J& o, const char* name) -> const J* {
    if (!o.is_object()) return nullptr;
    auto it = o.find(name);
    return it == o.end() ? nullptr : &*it;
  };
  if (key == "fixed_amounts" || key == "tie_amounts") return ladder_within_bounds(&v);
  if (key == "bj") return ladder_within_bounds(member(v, "ladder"));
  if (key == "team_own_plan") return ladder_within_bounds(member(v, "fixed_amounts"));
  if (key == "bet_tables") {
    if (!v.is_array()) return true;
    if (v.size() > BET_TABLES_MAX) return false;
    for (const auto& t : v)
      for (const char* k : {"amounts", "raw", "tie"})
        if (!ladder_within_bounds(member(t, k))) return false;
  }
  return true;
}

}  // namespace brisquel::core
