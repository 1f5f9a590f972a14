#pragma once
// How long a stake ladder may be and how large its amounts: what the bet
// editor lets the user make (it stops adding steps at 20, and no table
// places a stake of more than 1e15). Ladders that come from outside (a team
// assignment, the service's copy of the settings) are held to the same: the
// bet tab draws one cell per amount, and a copy of 100,000 amounts would
// stall the window. A team assignment is held, besides, to what the member
// can stake: no amount at or below 0, none above its balance or its table's
// limit where they are known.

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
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

// What one program can stake, each when known: its balance and the
// largest stake its table takes.
struct StakeRoom {
  std::optional<double> balance;
  std::optional<double> table_max;
};

// Why `v` cannot be a stake as typed: "not_positive" (no finite number, or at
// or below 0), "too_large" (beyond LADDER_AMOUNT_MAX), "over_balance",
// "over_table"; nothing when it can.
inline std::optional<std::string> stake_refusal(std::optional<double> v, const StakeRoom& room = {}) {
  if (!v || !std::isfinite(*v) || *v <= 0) return "not_positive";
  if (*v > LADDER_AMOUNT_MAX) return "too_large";
  if (room.balance && *room.balance > 0 && *v > *room.balance) return "over_balance";
  if (room.table_max && *room.table_max > 0 && *v > *room.table_max) return "over_table";
  return std::nullopt;
}

// Why a team assignment's amounts (its `ladder`, its `base`) cannot be bet
// as typed, before anything of it is applied: "bad_ladder" (not a list, more
// than LADDER_STEPS_MAX steps, or a step that is no amount, at or below 0 or
// beyond LADDER_AMOUNT_MAX), "bad_base" (likewise for the base),
// "over_balance" or "over_table" (a step or the base above what `room`
// allows). Nothing when it may be applied: no amounts, or all of them fit.
// An empty ladder or a null one or base is no amount.
template <JsonValue J>
std::optional<std::string> assignment_refusal(const J& a, const StakeRoom& room = {}) {
  if (!a.is_object()) return std::nullopt;
  std::optional<std::string> over;  // the first room refusal, after the kinds are checked
  auto amount = [](const J& x) { return x.is_boolean() ? std::nullopt : _num(x); };
  if (auto it = a.find("ladder"); it != a.end() && !it->is_null()) {
    if (!it->is_array() || it->size() > LADDER_STEPS_MAX) return "bad_ladder";
    for (const auto& x : *it) {
      auto why = stake_refusal(amount(x), room);
      if (why == "not_positive" || why == "too_large") return "bad_ladder";
      if (why && !over) over = why;
    }
  }
  if (auto it = a.find("base"); it != a.end() && !it->is_null()) {
    auto why = stake_refusal(amount(*it), room);
    if (why == "not_positive" || why == "too_large") return "bad_base";
    if (why && !over) over = why;
  }
  return over;
}

}  // namespace brisquel::core
