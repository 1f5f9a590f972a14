/*
 * Keeps a Hi-Lo count from table views that repeat the same cards, and maps a true count to a bet
 * multiplier. observe() hands its one slot to observe_table(), which compares each slot with its
 * record in seen_, moves departed cards to away_, then counts what is new. The running count and
 * the number of cards seen outlive a round, while the slot records do not. The ramp functions
 * share no state with the counter: parse_ramp() builds the sorted rows that ramp_multiplier() can
 * walk.
 */
#include "blackjack/bj_count.h"

#include <algorithm>

#include "blackjack/bj_strategy.h"
#include "core/num.h"
#include "core/text.h"

namespace brisquel::blackjack {

// Any other character gives 0, so a ten-valued card weighs -1 only when its rank arrives as 'T'.
int hilo(char rank) {
  if (rank >= '2' && rank <= '6') return 1;
  if (rank == 'T' || rank == 'A') return -1;
  return 0;
}

Counter::Counter(double decks) : decks_(decks > 0 ? decks : 8) {}

void Counter::reset() {
  std::lock_guard g(m_);
  running_ = 0;
  cards_seen_ = 0;
  seen_.clear();
  prev_.clear();
  away_.clear();
  game_.reset();
  last_added_.clear();
}

// Leaves running_ and cards_seen_ alone, since the shoe goes on. Setting game_ here keeps the
// first snapshot under this id out of the rename branch.
void Counter::new_round(std::string_view game_id) {
  std::lock_guard g(m_);
  seen_.clear();
  prev_.clear();
  away_.clear();
  game_ = std::string(game_id);
}

std::optional<int> Counter::value_of(std::string_view card) {
  auto r = rank_of(card);
  if (!r) return std::nullopt;
  return hilo(*r);
}

// Bypasses the slot records: the same cards passed twice count twice, and last_added_ stays as it
// was.
int Counter::add(const std::vector<std::string>& cards) {
  std::lock_guard g(m_);
  int n = 0;
  for (const auto& c : cards) {
    auto v = value_of(c);
    if (!v) continue;
    running_ += *v;
    ++cards_seen_;
    ++n;
  }
  return n;
}

// Takes no lock itself, because observe_table() does and std::mutex is not recursive. Across
// separate calls a moved card is matched only if the slot it left is observed first.
int Counter::observe(std::string_view game_id, std::string_view slot, const std::vector<std::string>& cards,
                     std::vector<std::string>* added_out) {
  return observe_table(game_id, {CardSlot{std::string(slot), cards}}, added_out);
}

int Counter::observe_table(std::string_view game_id, const std::vector<CardSlot>& slots,
                           std::vector<std::string>* added_out) {
  std::lock_guard g(m_);
  if (!game_ || *game_ != game_id) {
    // Another id: what was counted stays known for this round, by slot.
    for (auto& [s, counted] : seen_) {
      auto& kept = prev_[s];
      // The longer record wins, and the newer one on a tie, so a shortened view under a later id
      // does not lose cards already counted.
      if (counted.size() >= kept.size()) kept = std::move(counted);
    }
    seen_.clear();
    game_ = std::string(game_id);
  }
  // First every slot against its record, so that every card that left a
  // slot in this snapshot is held aside before any slot takes new cards.
  struct Grow {
    // Points into a std::map node of seen_, which stays valid while later slots are inserted.
    std::vector<std::string>* counted;
    const std::vector<std::string>* cards;
    std::size_t readable;
  };
  std::vector<Grow> grows;
  for (const auto& sl : slots) {
    const auto& cards = sl.cards;
    std::size_t readable = 0;
    while (readable < cards.size() && value_of(cards[readable])) ++readable;
    auto it = seen_.find(sl.slot);
    if (it == seen_.end()) {
      if (readable == 0) continue;  // nothing to tell a renamed hand by yet
      std::vector<std::string> start;
      if (auto p = prev_.find(sl.slot); p != prev_.end() && !p->second.empty()) {
        // The slot was counted under an earlier id: the same cards again are
        // that hand renamed; other cards are a hand of their own.
        const std::size_t k = std::min(readable, p->second.size());
        // The whole old record is taken even when fewer cards show. With [T,6,5] recorded and
        // [T,6] shown, k is 2 and the 5 goes to away_ below, to be taken back if it reappears.
        if (std::equal(cards.begin(), cards.begin() + static_cast<std::ptrdiff_t>(k), p->second.begin()))
          start = p->second;
      }
      it = seen_.emplace(sl.slot, std::move(start)).first;
    }
    auto& counted = it->second;
    // A slot showing nothing readable (cleared, or every card face down)
    // keeps its record: no card is known to have moved.
    if (readable == 0) continue;
    // Length of the common prefix. A split turning [8,8] into [8,3] gives 1: the second 8 is held
    // aside and the 3 is counted as new.
    std::size_t same = 0;
    while (same < counted.size() && same < readable && counted[same] == cards[same]) ++same;
    if (same < counted.size()) {
      away_.insert(away_.end(), counted.begin() + static_cast<std::ptrdiff_t>(same), counted.end());
      counted.resize(same);
    }
    grows.push_back({&counted, &cards, readable});
  }
  std::vector<std::string> added;
  for (const auto& gr : grows) {
    for (std::size_t i = gr.counted->size(); i < gr.readable; ++i) {
      const std::string& c = (*gr.cards)[i];
      gr.counted->push_back(c);
      if (auto a = std::find(away_.begin(), away_.end(), c); a != away_.end()) {
        // Erases a single entry, so two equal codes are both skipped only if two such cards left
        // their slots.
        away_.erase(a);  // a card moved here from another slot: counted already
        continue;
      }
      running_ += *value_of(c);
      ++cards_seen_;
      added.push_back(c);
    }
  }
  last_added_ = added;
  if (added_out) *added_out = added;
  return static_cast<int>(added.size());
}

int Counter::running() const {
  std::lock_guard g(m_);
  return running_;
}

int Counter::cards_seen() const {
  std::lock_guard g(m_);
  return cards_seen_;
}

// The caller must hold m_. The floor of 0.5 keeps the divisor positive: 8 decks with 104 cards
// seen leave 6, with 416 seen 0.5.
double Counter::decks_left_locked() const { return std::max(0.5, decks_ - cards_seen_ / 52.0); }

double Counter::decks_left() const {
  std::lock_guard g(m_);
  return decks_left_locked();
}

double Counter::true_() const {
  std::lock_guard g(m_);
  return running_ / decks_left_locked();
}

std::vector<std::string> Counter::last_added() const {
  std::lock_guard g(m_);
  return last_added_;
}

nlohmann::json Counter::snapshot() const {
  std::lock_guard g(m_);
  const double left = decks_left_locked();
  return {{"running", running_},
          {"true", core::round_to(running_ / left, 2)},
          {"cards_seen", cards_seen_},
          {"decks_left", core::round_to(left, 2)},
          {"decks", decks_}};
}

nlohmann::json parse_ramp(std::string_view text) {
  std::string s(text);
  for (auto& c : s)
    if (c == '\n' || c == '\r' || c == ';') c = ',';
  std::vector<std::pair<double, double>> rows;
  for (const auto& raw : core::split(s, ',')) {
    std::string piece = core::trim(raw);
    if (piece.empty()) continue;
    std::size_t at = piece.find(':');
    if (at == std::string::npos) at = piece.find('=');
    if (at == std::string::npos) continue;
    auto t = core::parse_number(core::trim(std::string_view(piece).substr(0, at)));
    auto m = core::parse_number(core::trim(std::string_view(piece).substr(at + 1)));
    if (!t || !m) continue;
    rows.emplace_back(*t, *m);
  }
  // Rows with equal thresholds keep their written order, and the later one wins in
  // ramp_multiplier(): "2:3, 1:2, 2:5" gives 5 at a count of 2.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [t, m] : rows) out.push_back({t, m});
  return out;
}

double ramp_multiplier(double true_count, const nlohmann::json& ramp) {
  double result = 1;
  if (!ramp.is_array()) return result;
  for (const auto& row : ramp) {
    if (!row.is_array() || row.size() < 2) continue;
    auto t = core::_num(row[0]);
    auto m = core::_num(row[1]);
    if (!t || !m) continue;
    // A multiplier of 0 or less leaves the earlier match in force: [[1,2],[2,0]] at 2.5 gives 2.
    if (*t <= true_count && *m > 0) result = *m;
  }
  return result;
}

double ramp_multiplier(const nlohmann::json& true_count, const nlohmann::json& ramp) {
  auto tc = core::_num(true_count);
  return tc ? ramp_multiplier(*tc, ramp) : 1.0;
}

}  // namespace brisquel::blackjack
