/*
 * Answers blackjack questions from fixed tables: what a card code is worth, how a hand scores,
 * which move to make and what a result text means. Card codes are first cut down to one rank
 * letter; the scores and pair tests are built on those letters, and the decision picks a pair,
 * soft or hard row, reads the letter under the dealer's card and turns it into a word the open
 * buttons and rules allow. A pair row that says hit falls through to the soft or hard rows.
 */
#include "blackjack/bj_strategy.h"

#include <array>

#include "core/jsonx.h"
#include "core/text.h"

namespace brisquel::blackjack {

namespace {

// Columns 2 3 4 5 6 7 8 9 T A.
constexpr std::array<std::string_view, 17> HARD = {
    "HHHHHHHHHH",  // 5
    "HHHHHHHHHH",  // 6
    "HHHHHHHHHH",  // 7
    "HHHHHHHHHH",  // 8
    "HDDDDHHHHH",  // 9
    "DDDDDDDDHH",  // 10
    "DDDDDDDDDH",  // 11
    "HHSSSHHHHH",  // 12
    "SSSSSHHHHH",  // 13
    "SSSSSHHHHH",  // 14
    "SSSSSHHHRH",  // 15
    "SSSSSHHRRR",  // 16
    "SSSSSSSSSS",  // 17
    "SSSSSSSSSS",  // 18
    "SSSSSSSSSS",  // 19
    "SSSSSSSSSS",  // 20
    "SSSSSSSSSS",  // 21
};

// Small d falls back to stand when doubling is closed, capital D falls back to hit.
constexpr std::array<std::string_view, 9> SOFT = {
    "HHHDDHHHHH",  // 13
    "HHHDDHHHHH",  // 14
    "HHDDDHHHHH",  // 15
    "HHDDDHHHHH",  // 16
    "HDDDDHHHHH",  // 17
    "SddddSSHHH",  // 18
    "SSSSSSSSSS",  // 19
    "SSSSSSSSSS",  // 20
    "SSSSSSSSSS",  // 21
};

struct PairRow {
  char rank;
  std::string_view row;
};
constexpr std::array<PairRow, 10> PAIR = {{
    {'A', "PPPPPPPPPP"},
    {'2', "PPPPPPHHHH"},
    {'3', "PPPPPPHHHH"},
    {'4', "HHHPPHHHHH"},
    {'5', "DDDDDDDDHH"},
    {'6', "PPPPPHHHHH"},
    {'7', "PPPPPPHHHH"},
    {'8', "PPPPPPPPPP"},
    {'9', "PPPPPSPPSS"},
    {'T', "SSSSSSSSSS"},
}};
// These rows replace the pair row of the same rank when split hands may not be doubled; a rank not
// listed keeps its usual row.
constexpr std::array<PairRow, 4> PAIR_NO_DAS = {{
    {'2', "HHPPPPHHHH"},
    {'3', "HHPPPPHHHH"},
    {'4', "HHHHHHHHHH"},
    {'6', "HPPPPHHHHH"},
}};

bool is_rank(char c) { return RANKS.find(c) != std::string_view::npos; }
bool is_suit(char c) { return SUITS.find(c) != std::string_view::npos; }
char face_to_ten(char c) { return (c == 'J' || c == 'Q' || c == 'K') ? 'T' : c; }

// An empty row or a column that was not found reads as a hit instead of indexing past the end.
char letter_at(std::string_view row, std::size_t col) { return col < row.size() ? row[col] : 'H'; }

}  // namespace

Rules rules_from(const nlohmann::json& map) {
  Rules r = DEFAULT_RULES;
  if (!map.is_object()) return r;
  auto over = [&](const char* key, bool& field) {
    if (auto it = map.find(key); it != map.end()) field = core::jsonx::truthy(*it);
  };
  over("double_soft", r.double_soft);
  over("double_after_split", r.double_after_split);
  over("surrender", r.surrender);
  over("insurance", r.insurance);
  return r;
}

std::string_view hard_row(int total) {
  // Totals off the table use its nearest row, so a 4 reads the row for 5 and the index stays
  // within 0..16.
  if (total < 5) total = 5;
  if (total > 21) total = 21;
  return HARD[static_cast<std::size_t>(total - 5)];
}

std::string_view soft_row(int total) {
  if (total < 13) total = 13;
  if (total > 21) total = 21;
  return SOFT[static_cast<std::size_t>(total - 13)];
}

std::string_view pair_row(char rank) {
  for (const auto& p : PAIR)
    if (p.rank == rank) return p.row;
  return {};
}

std::optional<std::string_view> pair_no_das_row(char rank) {
  for (const auto& p : PAIR_NO_DAS)
    if (p.rank == rank) return p.row;
  return std::nullopt;
}

std::optional<char> rank_of(std::string_view code) {
  std::string s = core::trim(code);
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  // Ten must become one letter here, because neither 1 nor 0 is a rank and the filter below would
  // drop both.
  s = core::replace_all(s, "10", "T");
  // The placeholders go out before the filter: BACK-OF-CARD would keep ACKCAD and read as an ace.
  if (s.empty() || s == "BACK-OF-CARD" || s == "HIDDEN" || s == "?") return std::nullopt;
  std::string kept;
  for (char c : s)
    if (is_rank(c) || is_suit(c)) kept += c;
  if (kept.size() == 1) {
    if (is_rank(kept[0])) return face_to_ten(kept[0]);
    return std::nullopt;
  }
  if (kept.size() >= 2) {
    // Suit first is tried before suit last: S8 gives 8 here, while 8D fails this test and gives 8
    // on the next line.
    if (is_suit(kept[0]) && is_rank(kept[1])) return face_to_ten(kept[1]);
    if (is_suit(kept.back()) && is_rank(kept[0])) return face_to_ten(kept[0]);
    for (char c : kept)
      if (is_rank(c)) return face_to_ten(c);
  }
  return std::nullopt;
}

int card_points(std::optional<char> rank) {
  if (!rank) return 0;
  if (*rank == 'A') return 11;
  if (*rank == 'T') return 10;
  if (*rank >= '2' && *rank <= '9') return *rank - '0';
  return 0;
}

HandValue hand_value(const std::vector<std::string>& cards) {
  int total = 0;
  int soft_aces = 0;
  for (const auto& c : cards) {
    auto r = rank_of(c);
    if (!r) continue;
    total += card_points(r);
    if (*r == 'A') ++soft_aces;
  }
  // Aces start at 11 and drop to 1 one by one: A, A, 9 starts at 31 and ends at 21 with one ace
  // still at 11, so it is soft.
  while (total > 21 && soft_aces > 0) {
    total -= 10;
    --soft_aces;
  }
  return {total, soft_aces > 0};
}

bool is_pair(const std::vector<std::string>& cards) {
  if (cards.size() != 2) return false;
  auto a = rank_of(cards[0]);
  // Faces have already become T, so a king and a queen are a pair. The first card must be
  // readable, or two hidden cards would match.
  return a && a == rank_of(cards[1]);
}

std::string decide(const std::vector<std::string>& cards, const std::optional<std::string>& dealer_up,
                   bool can_double, bool can_split, bool can_surrender, const Rules& rules, bool after_split) {
  const HandValue hv = hand_value(cards);
  if (hv.total >= 21) return "stand";
  std::optional<char> up = dealer_up ? rank_of(*dealer_up) : std::nullopt;
  // Without a readable dealer card there is no column, so the hand stands from 12 up and hits
  // below.
  if (!up) return hv.total >= 12 ? "stand" : "hit";
  const std::size_t col = DEALER_UPS.find(*up);
  if (after_split && !rules.double_after_split) can_double = false;
  int readable = 0;
  for (const auto& c : cards)
    if (rank_of(c)) ++readable;
  // Doubling and surrender belong to the first two cards; an unreadable card also closes them
  // unless exactly two others can be read.
  if (readable != 2) {
    can_double = false;
    can_surrender = false;
  }
  if (can_split && is_pair(cards)) {
    char rank = *rank_of(cards[0]);
    std::string_view row = pair_row(rank);
    if (!rules.double_after_split)
      if (auto nd = pair_no_das_row(rank)) row = *nd;
    switch (letter_at(row, col)) {
      case 'P': return "split";
      case 'D': return can_double ? "double" : "hit";
      case 'S': return "stand";
      default: break;  // H: the hand is decided as a total
    }
  }
  if (hv.soft && hv.total >= 13) {
    const bool dbl = can_double && rules.double_soft;
    // A and 7 against a 5 make soft 18 and read d: double if open, otherwise stand.
    switch (letter_at(soft_row(hv.total), col)) {
      case 'd': return dbl ? "double" : "stand";
      case 'D': return dbl ? "double" : "hit";
      case 'S': return "stand";
      default: return "hit";
    }
  }
  // Soft 12 is a pair of aces that may not be split: no card can bust it,
  // so it is hit whatever the dealer shows (the hard 12 row would stand).
  if (hv.soft && hv.total == 12) return "hit";
  switch (letter_at(hard_row(hv.total), col)) {
    case 'D': return can_double ? "double" : "hit";
    case 'R': return (can_surrender && rules.surrender) ? "surrender" : "hit";
    case 'S': return "stand";
    default: return "hit";
  }
}

bool take_insurance(const Rules& rules) { return rules.insurance; }
bool take_insurance(const nlohmann::json& rules) {
  if (!rules.is_object()) return false;
  auto it = rules.find("insurance");
  return it != rules.end() && core::jsonx::truthy(*it);
}

std::optional<std::string> result_from_text(std::string_view text) {
  const std::string s = core::lower_ascii(core::trim(text));
  if (s.empty()) return std::nullopt;
  auto has = [&](std::initializer_list<std::string_view> words) {
    for (auto w : words)
      if (s.find(w) != std::string::npos) return true;
    return false;
  };
  // The order of these tests matters: 무승부 contains 승, so a push must be recognised before a win,
  // and a text naming both blackjack and a win answers bj.
  if (has({"blackjack", "블랙잭"})) return "bj";
  if (has({"push", "무승부", "tie"})) return "push";
  if (has({"win", "승", "won"})) return "win";
  if (has({"bust", "lose", "lost", "패", "버스트"})) return "lose";
  return std::nullopt;
}

}  // namespace brisquel::blackjack
