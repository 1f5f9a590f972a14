#pragma once
// Hi-Lo count of one shoe and the count ramp. A Counter is fed the same
// cards again in every table snapshot and counts each card once: it keeps,
// per slot of the current round, the leading cards it has counted. A card
// that leaves a slot (a split moves the second card of a pair into a new
// hand) is held aside as counted; the next slot that shows the same card
// code takes it back without counting it again, while any other card that
// arrives in the emptied position is counted. A table may rename its game
// after the deal; the slots counted under the old id carry over to the new
// one while their cards are the same, until the caller says a new round
// opened. One lock guards every change and every read, so two threads
// observing the same slot never count a card twice.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace brisquel::blackjack {

// The cards one holder shows: "dealer", one per seat hand or infinite hand.
struct CardSlot {
  std::string slot;  // "dealer", "h1", "seat3.0", ...
  std::vector<std::string> cards;
};

// Hi-Lo value by rank letter: 2..6 +1, 7..9 0, T and A -1.
int hilo(char rank);

class Counter {
 public:
  // decks 0 (or less) counts with 8.
  explicit Counter(double decks = 8);

  void reset();
  // The table opened a new round under `game_id` with no card shown yet:
  // every slot counts from its first card again.
  void new_round(std::string_view game_id);
  // Counts every readable card; answers how many.
  int add(const std::vector<std::string>& cards);
  // Counts the cards of one slot of one game not counted before, stopping at
  // the first face-down card; answers how many. `added` (optional) receives
  // the cards counted now, taken under the lock.
  int observe(std::string_view game_id, std::string_view slot, const std::vector<std::string>& cards,
              std::vector<std::string>* added = nullptr);
  // Every slot of one table snapshot in one step, so that a card moved from
  // one slot to another in that snapshot is matched whatever the slots'
  // order. Answers how many cards were counted now.
  int observe_table(std::string_view game_id, const std::vector<CardSlot>& slots,
                    std::vector<std::string>* added = nullptr);
  // +1, 0 or -1; nothing when unreadable.
  static std::optional<int> value_of(std::string_view card);

  double decks() const { return decks_; }
  int running() const;
  int cards_seen() const;
  double decks_left() const;
  // The true count, full precision (the key "true" in the snapshot).
  double true_() const;
  std::vector<std::string> last_added() const;
  // {running, true (2 decimals), cards_seen, decks_left (2 decimals), decks}.
  nlohmann::json snapshot() const;

 private:
  double decks_left_locked() const;

  const double decks_;
  mutable std::mutex m_;
  int running_ = 0;
  int cards_seen_ = 0;
  using Slots = std::map<std::string, std::vector<std::string>, std::less<>>;
  Slots seen_;  // slot -> its counted cards, current game
  Slots prev_;  // slot -> its counted cards under earlier ids of this round
  // Counted cards of this round that left their slot and were not shown
  // anywhere else yet (by code).
  std::vector<std::string> away_;
  std::optional<std::string> game_;
  std::vector<std::string> last_added_;
};

// "1:1, 2:2; 3=4" -> [[1,1],[2,2],[3,4]], sorted by threshold (stable);
// pieces without ":"/"=" or with a side that is no number are dropped.
nlohmann::json parse_ramp(std::string_view text);

// The multiplier of the last row (in list order) whose threshold is at or
// below the true count and whose multiplier is above 0; 1 otherwise. Rows
// that do not read as two numbers are skipped.
double ramp_multiplier(double true_count, const nlohmann::json& ramp);
double ramp_multiplier(const nlohmann::json& true_count, const nlohmann::json& ramp);

}  // namespace brisquel::blackjack
