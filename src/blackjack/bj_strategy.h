#pragma once
// Basic strategy for eight-deck live blackjack (dealer stands on soft 17,
// double after split, surrender only where the table offers it). Reads card
// codes in either notation ("S8" or "8D"), scores hands, answers one
// decision word per hand and reads result texts. Pure functions: no state,
// safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace brisquel::blackjack {

inline constexpr std::string_view RANKS = "A23456789TJQK";
inline constexpr std::string_view SUITS = "SHDC";
// Dealer columns of every strategy row, in order.
inline constexpr std::string_view DEALER_UPS = "23456789TA";

// The rules record; a caller's map is laid over these defaults.
struct Rules {
  bool double_soft = true;
  bool double_after_split = true;
  bool surrender = false;
  bool insurance = false;
};
inline constexpr Rules DEFAULT_RULES{};
// Other keys of the map are ignored; a key present counts by its truth.
Rules rules_from(const nlohmann::json& map);

// The four tables, one letter per dealer column. Hard rows 5..21, soft rows
// 13..21, pair rows by rank letter; the no-double-after-split rows exist
// for "2", "3", "4" and "6" only.
std::string_view hard_row(int total);
std::string_view soft_row(int total);
std::string_view pair_row(char rank);
std::optional<std::string_view> pair_no_das_row(char rank);

// Rank letter ('A', '2'..'9', 'T') of a card code; nothing when unreadable.
std::optional<char> rank_of(std::string_view code);
// "A" 11, "T" 10, a digit its value; nothing 0.
int card_points(std::optional<char> rank);

struct HandValue {
  int total = 0;
  bool soft = false;
};
// Best total of the readable cards and whether an ace still counts 11.
HandValue hand_value(const std::vector<std::string>& cards);
bool is_pair(const std::vector<std::string>& cards);

// "hit", "stand", "double", "split" or "surrender".
std::string decide(const std::vector<std::string>& cards, const std::optional<std::string>& dealer_up,
                   bool can_double = true, bool can_split = true, bool can_surrender = false,
                   const Rules& rules = DEFAULT_RULES, bool after_split = false);

bool take_insurance(const Rules& rules);
bool take_insurance(const nlohmann::json& rules);

// "win", "lose", "push", "bj" or nothing.
std::optional<std::string> result_from_text(std::string_view text);

}  // namespace brisquel::blackjack
