/*
 * Chooses the next side to bet from the hands dealt so far. Patterns look at the results without
 * ties: match_pattern tells whether one applies and next_side which side it gives. Picks 1 and 3
 * look at the cells, ties included, as columns of six. Nothing is remembered here between calls;
 * pick 1 writes its reference column into the caller's map, so the same map has to come back for
 * later hands at that table.
 */
#include "engine/deciders.h"

#include <cmath>

#include "core/jsonx.h"

namespace brisquel::engine {

namespace jx = core::jsonx;

const json& vesk1_rule() {
  // Rows count from 1 here but from 0 in vesk1_pick: slots 2 and 5 are its rows 1 and 4, and the
  // pairs are rows 0-1 and 3-4. A change to the pick has to be made in both places.
  static const json rule = {
      {"rooms", {{"min_cols", 2}, {"no_tie_in_ref", true}, {"if_short", "leave"}, {"max_hands", 55}}},
      {"slots", {2, 5}},
      {"ref", {{"lock_col", true}, {"pairs", {{1, 2}, {4, 5}}}}},
      {"when", {{"same", "follow"}, {"diff", "opposite"}}},
      {"on_win", "leave"},
  };
  return rule;
}

std::vector<char> bead_results(const Bead& bead) {
  std::vector<char> out;
  for (const auto& c : bead)
    if (c == "P" || c == "B") out.push_back(c[0]);
  return out;
}

std::string other_side(const std::string& side) { return side == "Player" ? "Banker" : "Player"; }

std::string side_of(char letter) { return letter == 'P' ? "Player" : "Banker"; }

namespace {

// Keeps only the P and B letters, in upper case: "p-b b" becomes "PBB". A pattern that is neither
// text nor an object gives an empty shape.
std::string shape_of(const json& pattern) {
  std::string raw;
  if (pattern.is_string()) {
    raw = pattern.get<std::string>();
  } else if (pattern.is_object()) {
    raw = jx::text(pattern, "seq");
  }
  std::string out;
  for (char c : raw) {
    char u = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (u == 'P' || u == 'B') out.push_back(u);
  }
  return out;
}

std::string kind_of(const json& pattern) { return pattern.is_object() ? jx::text(pattern, "kind") : ""; }

// Pick 1: reference column of the room (0-based), fixed at the first
// decision and kept in the room state.
constexpr const char* REF_KEY = "ref_col";

bool ref_has_tie(const std::string& cells, long long ref) {
  // Only the four rows that vesk1_pick compares count; a tie in row 2 or 5 does no harm. Cells not
  // dealt yet count as no tie.
  for (int row : {0, 1, 3, 4}) {
    std::size_t i = static_cast<std::size_t>(ref * 6 + row);
    if (i < cells.size() && cells[i] == 'T') return true;
  }
  return false;
}

// The column to the left of the next bet. With n = 13 the next cell is column 2, row 1, so the
// answer is 1. With n = 17 both betting rows of column 2 are past, the next bet falls in column 3
// and the answer is 2. Callers make sure of 12 cells first, as fewer than 5 would give -1.
long long ref_for_next(std::size_t n) {
  long long col = static_cast<long long>(n / 6);
  int row = static_cast<int>(n % 6);
  return row <= 4 ? col - 1 : col;
}

std::optional<long long> held_ref(const json* state) {
  if (!state) return std::nullopt;
  const json* r = jx::get(*state, REF_KEY);
  if (!r) return std::nullopt;
  return jx::as_whole(*r);
}

}  // namespace

bool match_pattern(const Bead& bead, const json& pattern) {
  if (kind_of(pattern) == "pj") return true;
  std::string shape = shape_of(pattern);
  if (shape.empty()) return false;
  auto res = bead_results(bead);
  if (res.size() < shape.size()) return false;
  // Needs the size test above, or the start would lie before the first result. Ties are already
  // gone, so P, T, B ends in "PB".
  return std::equal(shape.begin(), shape.end(), res.end() - static_cast<std::ptrdiff_t>(shape.size()));
}

std::optional<std::string> pj_side(const Bead& bead, const json& tokens, std::optional<int> turn) {
  auto res = bead_results(bead);
  if (res.empty() || !tokens.is_array() || tokens.empty()) return std::nullopt;
  // Without a turn the number of results picks the token, so the sequence advances with each hand
  // that is not a tie.
  long long i = turn ? *turn : static_cast<long long>(res.size());
  long long n = static_cast<long long>(tokens.size());
  // The double modulo keeps a negative turn in range: -1 with 3 tokens gives 2. Token "s" repeats
  // the last side, anything else switches.
  const json& tok = tokens[static_cast<std::size_t>(((i % n) + n) % n)];
  std::string last = side_of(res.back());
  if (tok.is_string() && tok.get<std::string>() == "s") return last;
  return other_side(last);
}

std::optional<std::string> next_side(const Bead& bead, const json& pattern, std::optional<std::string> mode,
                                     std::optional<int> turn) {
  if (kind_of(pattern) == "pj") {
    const json* toks = jx::get(pattern, "pj");
    return pj_side(bead, toks ? *toks : json::array(), turn);
  }
  if (pattern.is_object()) {
    std::string bet = jx::text(pattern, "bet");
    if (bet == "Player" || bet == "Banker") return bet;
  }
  // A mode passed in outranks the pattern's own, but a fixed "bet" above has already outranked
  // both.
  std::string m = mode ? *mode : (pattern.is_object() ? jx::text(pattern, "mode", "wait") : "wait");
  if (m.empty()) m = "wait";
  if (m == "follow") {
    std::string shape = shape_of(pattern);
    if (shape.empty()) return std::nullopt;
    // Counts cells, so a tie moves the shape on as well: with "PB" after P and T the index is 2
    // and the side is Player.
    std::size_t i = bead_cells(bead).size();
    return side_of(shape[i % shape.size()]);
  }
  auto res = bead_results(bead);
  if (res.empty()) return "Banker";
  return other_side(side_of(res.back()));
}

Verdict vesk1_pick(const Bead& bead, json* state) {
  auto cells = bead_cells(bead);
  std::size_t n = cells.size();
  if (n < 12) return Verdict::leave("2줄이 아직 안 찼습니다");
  // Without a map the reference column could not be held from one hand to the next.
  if (!state) return Verdict::wait();
  auto ref = held_ref(state);
  if (!ref) {
    // Fixed once per map; later hands keep this column even when newer ones fill up.
    ref = ref_for_next(n);
    (*state)[REF_KEY] = *ref;
  }
  // A reference taken at n = 17 is column 2, which is complete only at 18 cells.
  if (n < static_cast<std::size_t>((*ref + 1) * 6)) return Verdict::wait();
  if (ref_has_tie(cells, *ref)) return Verdict::leave("참고할 자리에 타이");
  int row = static_cast<int>(n % 6);
  if (row != 1 && row != 4) return Verdict::wait();
  int a = row == 1 ? 0 : 3;
  char r1 = cells[static_cast<std::size_t>(*ref * 6 + a)];
  char r2 = cells[static_cast<std::size_t>(*ref * 6 + a + 1)];
  // With n = 13 and reference 1 this is cell 12, right above the bet, while r1 and r2 are cells 6
  // and 7. An equal pair repeats the side above, an unequal one takes the opposite.
  char above = cells[n - 1];
  if (above == 'T') return Verdict::wait();
  std::string side = side_of(above);
  return Verdict::bet(r1 == r2 ? side : other_side(side));
}

bool vesk1_room_ok(const Bead& bead, const json* state) {
  auto cells = bead_cells(bead);
  std::size_t n = cells.size();
  if (n < 12 || n > 55) return false;
  auto ref = held_ref(state);
  // Works out the column without storing it, so checking a room does not fix its reference.
  long long col = ref ? *ref : ref_for_next(n);
  if (n < static_cast<std::size_t>((col + 1) * 6)) return true;  // not complete yet
  return !ref_has_tie(cells, col);
}

Verdict vesk2_pick(const Bead& bead, int turn) {
  auto res = bead_results(bead);
  if (res.empty()) return Verdict::wait();
  std::string last = side_of(res.back());
  // An even turn bets against the last result, an odd one with it.
  return Verdict::bet(turn % 2 == 0 ? other_side(last) : last);
}

Verdict vesk3_pick(const Bead& bead) {
  auto cells = bead_cells(bead);
  std::size_t n = cells.size();
  std::size_t col = n / 6, row = n % 6;
  if (col == 0) return Verdict::wait();
  // Starts beside the next cell in the previous column and goes down past ties: n = 14 looks at
  // cells 8 to 11. That column is full, so the index stays in range.
  for (std::size_t r = row; r < 6; ++r) {
    char c = cells[(col - 1) * 6 + r];
    if (c != 'T') return Verdict::bet(other_side(side_of(c)));
  }
  return Verdict::wait();
}

namespace {
std::string pick_name(long long pick) {
  switch (pick) {
    case 1: return "1번 픽";
    case 2: return "2번 픽";
    case 3: return "3번 픽";
    default: return "픽";
  }
}
}  // namespace

std::string vesk1_why(const Bead& bead, bool debug, const json* state) {
  std::string name = pick_name(1);
  if (!debug) return name;
  auto ref = held_ref(state);
  auto cells = bead_cells(bead);
  // The detail reads up to row 4 of the reference column, so it waits until that column is full.
  if (!ref || cells.size() < static_cast<std::size_t>((*ref + 1) * 6)) return name;
  auto base = static_cast<std::size_t>(*ref * 6);
  auto word = [&](int a) { return cells[base + a] == cells[base + a + 1] ? "줄" : "퐁당"; };
  return name + " · 기준 " + std::to_string(*ref + 1) + "줄 · 자리2 " + word(0) + " · 자리5 " + word(3);
}

std::string vesk_why(long long pick, const Bead& bead, bool debug, const json* state) {
  if (pick == 1) return vesk1_why(bead, debug, state);
  return pick_name(pick);
}

std::string ai_pick(double wall_seconds) {
  // For example 2.5 s is 2500 ms, even, so Player; 0.125 s is 125 ms, so Banker.
  auto ms = static_cast<long long>(std::floor(wall_seconds * 1000.0));
  return ms % 2 == 0 ? "Player" : "Banker";
}

}  // namespace brisquel::engine
