#pragma once
// A fake blackjack provider: the table driver R, entry adapter A and lobby
// reader L of the engine's contract, all on one injected clock. The table
// deals rounds by itself as the clock moves (a betting window, the deal,
// the player's decisions, the dealer, the result), from a scripted shoe or a
// seeded one. It takes the stake off the balance when the bet goes in and
// pays after a settable delay; it keeps a ledger of every press and of every
// settled hand. Seven-seat tables have seats, full tables and a lobby to
// move to; the Pragmatic mode adds the symbol, shoe id, idle limit, offers,
// a signed-out page and ONE tables. Thread-safe.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "blackjack/bj_contract.h"
#include "core/clock.h"
#include "core/random.h"

namespace brisquel::testing {

using nlohmann::json;

struct FakeBjTable {
  std::string id;
  std::string name;
  double min = 0;
  int nseats = 7;
  std::set<int> occupied;  // seats taken by other players (seven-seat)
  bool can_occupy = true;  // false: the seat minimum is above the balance
};

struct FakeBjOptions {
  std::string kind = "inf";  // "inf" or "seat"
  bool pp = false;
  double balance = 1000;
  std::string currency = "$";
  std::uint64_t seed = 7;
  std::vector<std::string> shoe;  // dealt first, in order (rank first, "8D")
  // Seconds of each phase.
  double bet_window = 10, closed = 0.5, dealing = 1.0, decision_limit = 12, dealer = 1.0, result = 3, between = 1;
  double pay_delay = 0;        // seconds after the result before the payout reaches the balance
  // >= 0: the page takes a stake this many seconds after the press (only
  // while its window is still open) and the placement answers that no chip
  // was seen, as a driver does that gave up waiting.
  double late_chip = -1;
  double takes_only = 0;       // > 0: the table takes no more of a stake than this (the window shut under the rest)
  bool result_text = true;     // false: no result text is ever shown
  bool name_shown = true;      // false: the table screen does not name its table (only the lobby does)
  bool round_ids = true;       // false: the driver gives no round id
  std::string round_prefix = "G";
  bool confirm = true;         // decisions are confirmed
  std::set<std::string> refuse;  // these words are never confirmed
  bool offer_insurance = true;  // the question shows when the up-card is an ace
  bool offer_surrender = false;
  std::string auto_text;        // shown as auto_dec when the table stands for a player out of time ("": never)
  std::vector<FakeBjTable> tables;  // the lobby; the first is entered at start
  // Pragmatic.
  std::optional<int> idle_limit;  // reported as idle_limit (nothing: field absent)
  int kick_after = 0;             // > 0: windows without a bet that end the session (signed out)
  bool dry = false;
  bool popup = false;
};

struct FakeBjPress {
  double t = 0;
  std::string op;    // "bet", "decide", "insurance", "sit", "resume", "goto", "leave", "recover", "enter", "move"
  std::string arg;   // word, seat, table id
  double amount = 0;
  std::string round;
  bool ok = false;
};

struct FakeBjHand {
  std::string round;
  std::string table;
  double stake = 0;  // doubled when doubled
  double net = 0;
  std::string res;   // "win", "lose", "push", "bj", by the net of all hands
  int hands = 1;     // 2 after a split
};

class FakeBjCasino {
 public:
  FakeBjCasino(std::shared_ptr<core::Clock> clock, FakeBjOptions opt);
  ~FakeBjCasino();

  // The three modules; R/A are the Pragmatic kinds in pp mode (they derive
  // from the plain ones either way).
  blackjack::BJModules modules();
  std::shared_ptr<blackjack::PPRoomDriver> R();
  std::shared_ptr<blackjack::PPEntryAdapter> A();
  std::shared_ptr<blackjack::BJLobbyReader> L();
  // The lines the engine wrote through the driver's log.
  std::vector<std::string> log_lines() const;

  // ---- test controls ----
  void set_armed(bool on);
  void set_screen(bool shown);      // false: state() answers nothing
  void set_signed_out(bool out);    // the tab shows the signed-out page
  void set_dead(bool dead);         // phase "Dead"
  void set_recover_ok(bool ok);
  void set_reenter_ok(bool ok);
  void set_reenter_table(const std::string& id);  // a fresh entry lands on this table ("": the current one)
  void set_move_ok(bool ok);
  void set_paused_inactive(bool on);
  void set_confirm(bool on);
  void set_kind_shown(const std::string& kind);  // the screen shows this kind
  void set_shoe_id(const std::string& id);
  void set_symbol(const std::string& s);
  void set_round_ids(bool on);
  void set_fixed_round_id(std::optional<std::string> id);  // the driver's id, whatever the round
  void set_tab_url(const std::string& url);
  void set_result_text(bool on);
  void set_pay_delay(double s);
  void set_free_seats(const std::string& table, std::set<int> occupied);
  void set_balance(double b);
  void freeze(bool on);  // the table stops moving (stall)
  void queue_cards(const std::vector<std::string>& cards);

  // The table's phase now, shown or not.
  std::string phase_now();
  bool pp() const { return opt_.pp; }
  std::vector<FakeBjPress> presses() const;
  std::vector<FakeBjHand> hands() const;
  int count(const std::string& op, const std::string& arg = {}) const;
  // Every card drawn from the shoe so far, in order.
  std::vector<std::string> dealt() const;
  double balance() const;
  std::string current_table() const;
  long long rounds() const;

  // What the driver's reads see (for tests that check a field).
  std::optional<json> snapshot();

  class Room;
  class Adapter;
  class Lobby;

 private:
  friend class Room;
  friend class Adapter;
  friend class Lobby;

  struct Seat {
    std::vector<std::vector<std::string>> hands;
    std::vector<std::string> res;
  };

  void sync();                        // deals up to the clock's now
  void step_to(double t);
  void start_round(double t);
  std::string draw();
  void settle_locked(double t);
  void finish_player_locked();
  void log(const std::string& op, const std::string& arg, double amount, bool ok);
  json state_locked();
  std::string phase_locked() const;
  bool player_active_locked() const;
  FakeBjTable& table_locked();
  std::vector<std::string> free_locked();

  std::shared_ptr<core::Clock> clock_;
  FakeBjOptions opt_;
  mutable std::mutex m_;
  core::SeededRandom rng_;
  std::vector<std::string> queue_;
  std::vector<std::string> dealt_;

  // table
  std::string table_id_;
  bool screen_ = true, signed_out_ = false, dead_ = false, inactive_ = false, frozen_ = false;
  bool recover_ok_ = true, reenter_ok_ = true, move_ok_ = true;
  std::string reenter_table_;
  std::optional<std::string> kind_shown_;
  std::string shoe_id_ = "shoe1";
  std::optional<std::string> symbol_;
  std::optional<std::string> fixed_round_;
  std::string tab_url_ = "https://fake/blackjack/table";
  std::optional<int> my_seat_;

  // round
  long long round_no_ = 0;
  std::string round_;
  std::string phase_ = "BetweenGames";
  double phase_end_ = 0;
  double t_ = 0;
  std::vector<std::string> dealer_;
  std::string hole_;
  std::vector<std::vector<std::string>> hands_;
  std::vector<bool> done_;
  std::vector<bool> doubled_;
  std::vector<std::string> res_;
  double stake_ = 0;     // per hand, as placed
  bool bet_ = false;
  std::optional<std::string> behind_;  // the seat bet behind (the bet rides on its first hand)
  std::string auto_dec_;
  bool insured_asked_ = false, insurance_answered_ = false;
  bool surrendered_ = false;
  std::map<std::string, Seat> others_;  // seat id -> hands of other players
  double balance_;
  std::vector<std::pair<double, double>> pending_pay_;  // (time, amount)
  struct LateChip {
    double at = 0;
    double amount = 0;
    std::string round;
  };
  std::vector<LateChip> late_;
  void land_late_locked(double upto);
  int idle_ = 0;

  std::vector<FakeBjPress> presses_;
  std::vector<FakeBjHand> settled_;

  std::shared_ptr<Room> room_;
  std::shared_ptr<Adapter> adapter_;
  std::shared_ptr<Lobby> lobby_;
  bool armed_ = false;
};

}  // namespace brisquel::testing
