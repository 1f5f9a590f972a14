#pragma once
// How long the settings' lists may be and how large a stake: what their
// editors make. The bet editor stops adding steps at 20 (and no table places
// a stake of more than 1e15) and keeps 10 bet tables; the betting-method
// editor saves 10 methods besides the one service pick, with at most 24
// shape cells, 24 tokens or 36 seats each; three DB table rules can be
// ticked. Lists that come from outside (a team assignment, the service's copy
// of the settings) are held to the same, and a settings file that holds more
// is cut when read: the window draws one cell or one row per entry, and a
// copy of 100,000 would stall it. A team assignment is held, besides, to
// what the member can stake: no amount at or below 0, none above its balance
// or its table's limit where they are known.

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/num.h"

namespace brisquel::core {

inline constexpr std::size_t LADDER_STEPS_MAX = 20;
inline constexpr double LADDER_AMOUNT_MAX = 1e15;
inline constexpr std::size_t BET_TABLES_MAX = 10;
inline constexpr std::size_t PATTERNS_MAX = 10;  // besides the one service pick ("vesk")
inline constexpr std::size_t SHAPE_CELLS_MAX = 24;
inline constexpr std::size_t PJ_TOKENS_MAX = 24;
inline constexpr std::size_t SEAT_CELLS_MAX = 36;
inline constexpr std::size_t DB_RULES_MAX = 3;

namespace bounds_detail {

template <JsonValue J>
const J* member(const J& o, const char* name) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(name);
  return it == o.end() ? nullptr : &*it;
}

template <JsonValue J>
bool short_list(const J* v, std::size_t most) {
  return !v || !v->is_array() || v->size() <= most;
}

// A betting method whose own sequence the editor could have made.
template <JsonValue J>
bool method_within_bounds(const J& e) {
  return short_list(member(e, "seq"), SHAPE_CELLS_MAX) && short_list(member(e, "pj"), PJ_TOKENS_MAX) &&
         short_list(member(e, "seat"), SEAT_CELLS_MAX);
}

template <JsonValue J>
bool is_pick(const J& e) {
  const J* t = member(e, "type");
  return t && t->is_string() && t->template get_ref<const std::string&>() == "vesk";
}

// Whether the editor could keep `e` after `methods` methods and `pick`
// (a pick already kept); counts it in when so.
template <JsonValue J>
bool method_fits(const J& e, std::size_t& methods, bool& pick) {
  if (!method_within_bounds(e)) return false;
  if (is_pick(e)) return !std::exchange(pick, true);
  return methods++ < PATTERNS_MAX;
}

// The first methods of `list` that the editor could have made: up to
// PATTERNS_MAX besides one pick; a method with too long a sequence is left
// out. Whether anything was left out.
template <JsonValue J>
bool keep_first_methods(J& list) {
  if (!list.is_array()) return false;
  J kept = J::array();
  std::size_t methods = 0;
  bool pick = false;
  for (auto& e : list)
    if (method_fits(e, methods, pick)) kept.push_back(std::move(e));
  const bool cut = kept.size() != list.size();
  list = std::move(kept);
  return cut;
}

template <JsonValue J>
bool cut_list(J* v, std::size_t most) {
  if (!v || !v->is_array() || v->size() <= most) return false;
  v->erase(v->begin() + static_cast<std::ptrdiff_t>(most), v->end());
  return true;
}

template <JsonValue J>
J* member_mut(J& o, const char* name) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(name);
  return it == o.end() ? nullptr : &*it;
}

}  // namespace bounds_detail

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

// Whether a `patterns` value (absent or no list: yes) holds only what the
// betting-method editor makes.
template <JsonValue J>
bool methods_within_bounds(const J* v) {
  if (!v || !v->is_array()) return true;
  std::size_t methods = 0;
  bool pick = false;
  for (const auto& e : *v)
    if (!bounds_detail::method_fits(e, methods, pick)) return false;
  return true;
}

// Whether the settings value `key` holds only lists within their editors'
// bounds: the order table and its ties, the saved bet tables (at most
// BET_TABLES_MAX, each one's amounts, typed amounts and ties), the
// blackjack block's ladder, the betting methods, the DB table rules, the
// method editor's half-made sequences, and the plan kept while a team
// assignment runs.
template <JsonValue J>
bool setting_within_bounds(std::string_view key, const J& v) {
  using bounds_detail::member;
  using bounds_detail::short_list;
  if (key == "fixed_amounts" || key == "tie_amounts") return ladder_within_bounds(&v);
  if (key == "bj") return ladder_within_bounds(member(v, "ladder"));
  if (key == "patterns") return methods_within_bounds(&v);
  if (key == "db_rules") return short_list(&v, DB_RULES_MAX);
  if (key == "edit_seq") return short_list(&v, SHAPE_CELLS_MAX);
  if (key == "edit_pj") return short_list(&v, PJ_TOKENS_MAX);
  if (key == "edit_seat") return short_list(&v, SEAT_CELLS_MAX);
  if (key == "team_own_plan")
    return ladder_within_bounds(member(v, "fixed_amounts")) && methods_within_bounds(member(v, "patterns"));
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

// Cuts every list of the settings document `doc` to its editor's bound,
// keeping the first entries (an amount beyond the bound is left to its
// reader). The keys that were cut, in the document's order.
template <JsonValue J>
std::vector<std::string> cut_lists_to_bounds(J& doc) {
  using bounds_detail::cut_list;
  using bounds_detail::keep_first_methods;
  using bounds_detail::member_mut;
  std::vector<std::string> cut;
  if (!doc.is_object()) return cut;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const std::string& key = it.key();
    J& v = it.value();
    bool c = false;
    if (key == "fixed_amounts" || key == "tie_amounts") c = cut_list(&v, LADDER_STEPS_MAX);
    else if (key == "bj") c = cut_list(member_mut(v, "ladder"), LADDER_STEPS_MAX);
    else if (key == "patterns") c = keep_first_methods(v);
    else if (key == "db_rules") c = cut_list(&v, DB_RULES_MAX);
    else if (key == "edit_seq") c = cut_list(&v, SHAPE_CELLS_MAX);
    else if (key == "edit_pj") c = cut_list(&v, PJ_TOKENS_MAX);
    else if (key == "edit_seat") c = cut_list(&v, SEAT_CELLS_MAX);
    else if (key == "team_own_plan") {
      c = cut_list(member_mut(v, "fixed_amounts"), LADDER_STEPS_MAX);
      if (J* p = member_mut(v, "patterns")) c = keep_first_methods(*p) || c;
    } else if (key == "bet_tables" && v.is_array()) {
      c = cut_list(&v, BET_TABLES_MAX);
      for (auto& t : v)
        for (const char* k : {"amounts", "raw", "tie"}) c = cut_list(member_mut(t, k), LADDER_STEPS_MAX) || c;
    }
    if (c) cut.push_back(key);
  }
  return cut;
}

}  // namespace brisquel::core
