#pragma once
// The Pragmatic blackjack table driver, reading and pressing: one seven-seat
// or ONE Blackjack table in the dedicated tab, read from the page's own
// store in one script pass, normalised to the fields the engine reads from
// every provider; chips, spots, seats, decisions, insurance and pop-up
// closes pressed with real mouse events, each located twice and hit-tested
// first. Nothing is pressed while ARMED is off, and nothing at all in DRY
// mode, where the reader follows another player's seat (or the shared ONE
// hand) so that a whole run can be watched without money. Reads never
// throw; actions answer a refusal. Writes its story to data/chips.log
// under "[PPBJ]" with session values masked.
//
// Entering, leaving, the provider session and the lobby live beside this
// (pp_bj_nav, pp_bj_adapter, pp_bj_lobby); they share this namespace.

#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "blackjack/bj_contract.h"
#include "browser/devtools.h"
#include "core/clock.h"
#include "core/guarded.h"
#include "core/random.h"

namespace brisquel::pp_bj_room {

using json = nlohmann::json;
using blackjack::ActionResult;
using blackjack::BJTableState;
using blackjack::CardSlot;
using blackjack::PlaceBetResult;
using blackjack::PlayerHand;
using chrome::DevToolsTarget;

// The phase names, the least betting time to start or go on with a bet and
// the most chips in one bet are the contract's.
using blackjack::MAX_CHIPS;
using blackjack::MIN_LEFT;
using blackjack::PHASES;
// Pop-ups that mean the game session is over.
inline constexpr std::string_view DEAD_POPUPS[] = {
    "EnhancedInactivity",        "Inactivity",      "SessionExpired",    "SessionTerminated", "TableClosed",
    "MicroGamingSessionExpired", "TooManyRequests", "VipTableLowBalance"};
inline constexpr std::string_view DECISIONS[] = {"hit", "stand", "double", "split"};
// The data-folder file whose presence at arming turns DRY mode on.
inline constexpr const char* DRY_FLAG = "pp_bj_dry.on";
inline constexpr const char* TAG = "[PPBJ]";

// ---- module state (memory only; each record guarded as a unit) ----

struct RoomS {
  std::optional<std::string> tab_id;  // the dedicated tab, remembered once found or opened
  std::optional<double> dead_at;      // clock time a table entry met the signed-out screen
  std::optional<std::string> pinned;  // the tab a stake stands in: the only one read or pressed
  std::string cur = "$";
};
// DRY play: the seat borrowed on a seven-seat table.
struct Shadow {
  std::optional<std::string> seat;
};
// DRY play on ONE: the round of the DRY bet, the hand's frozen cards, the
// card count at a double, and whether the hand was split.
struct ShadowOne {
  std::optional<std::string> rid;
  std::optional<std::vector<std::string>> frozen;
  std::optional<int> dbl_at;
  bool split = false;
};
extern core::Guarded<RoomS> _S;
extern core::Guarded<Shadow> SHADOW;
extern core::Guarded<ShadowOne> SHADOW_ONE;
// The provider host of the launch address (the session's `host`); game_tab
// adopts pages on it. The session half sets it whenever the session changes;
// "" while there is none.
void set_session_host(const std::string& host);
std::string session_host();

// ---- switches ----

// The money switch: nothing that moves money or seats the player is pressed
// while it is off.
extern std::atomic<bool> ARMED;
// Test mode: nothing at all is pressed; bets and decisions answer "dry".
extern std::atomic<bool> DRY;
bool armed();
bool dry();
// Whether data/pp_bj_dry.on exists (any error: no).
bool dry_flag_present();
// The adapter's set_armed: ARMED = on; arming also sets DRY from the flag
// file (and says so in the log); disarming leaves DRY as it was. Answers ARMED.
bool arm(bool on);

// Clock and random source of the waits (tests inject); nullptr restores the
// process ones.
void set_clock(std::shared_ptr<core::Clock> c);
void set_random(std::shared_ptr<core::Random> r);
// A wait of nominal `seconds`, drawn between 55 % and 145 %, at least 5 ms.
void nap(double seconds);
double nap_length(double seconds);

// ---- pure readings ----

// The texts of a JSON list (numbers as text); empty for anything else.
std::vector<std::string> _text_list(const json* v);

// The path of an address (after scheme and host, up to "?" or "#").
std::string _path(std::string_view u);
bool is_room_url(std::string_view u);
bool is_one_url(std::string_view u);
bool is_pp_url(std::string_view u);
// A seven-seat scan code ("0H8" -> "TH"); nothing under two characters.
std::optional<std::string> scan_card(const json& entry);
// A ONE card from value and suite ("10", "Hearts" -> "TH").
std::optional<std::string> one_card(const json& entry);
// The raw snapshot (as the page script answers it, DRY rules applied) with
// the common fields added; `phase` and `left` are not set here.
BJTableState normalise(BJTableState raw);
std::string phase(const BJTableState* st);
std::string phase(const BJTableState& st);
// Seconds of betting left (0 or more); `local_ms` stands in for a missing page
// clock.
std::optional<double> time_left(const BJTableState& st, std::optional<double> local_ms = std::nullopt);
// The ONE active hand (an entry of `ohands`), or nothing.
std::optional<json> one_active(const BJTableState& st);
bool one_insurance(const BJTableState& st);
// The ONE offer {id, dbl, spl}, or nothing.
std::optional<json> one_offer(const BJTableState& st);
// (seat or "main", hand name, offer {id, dbl, spl}).
struct Offer {
  std::string seat, hand;
  json off;
};
std::optional<Offer> my_offer(const BJTableState* st);
std::optional<std::string> my_seat(const BJTableState* st);
std::vector<PlayerHand> my_hands(const BJTableState* st);
std::vector<CardSlot> all_cards(const BJTableState* st);
std::optional<std::string> round_id(const BJTableState* st);
std::optional<std::string> shoe_id(const BJTableState* st);
// "$".
std::string currency();

// ---- DRY reading ----
// The DRY result of a hand against the dealer: "Bust", "Blackjack", "Lose",
// "Win", "Push".
std::string dry_result(const std::vector<std::string>& hand, const std::vector<std::string>& dealer);
// The DRY rules on a raw snapshot (seven-seat: the borrowed seat stands in
// for the player's; ONE: the shared hand becomes the player's in the DRY
// bet's round). Writes the log line when the borrowed seat moves.
BJTableState apply_dry(BJTableState raw);
// The DRY hand after a decision on ONE (cards of the hand when decided).
void dry_decided(const std::string& action, const std::vector<std::string>& cards);
// Chooses the seat to borrow from a snapshot's occupied seats (`prefer`
// when occupied, else the first); logs a change.
std::optional<std::string> borrow_seat(const BJTableState& st, const std::optional<std::string>& prefer);

// ---- the dedicated tab ----

// The dedicated tab (remembered tab, a room page, then a Pragmatic page;
// only pages on the session host or the tab the program opened), or nothing.
std::optional<DevToolsTarget> game_target();
std::optional<json> game_tab();
// Remembers a target id as the dedicated tab; nothing clears the memory.
void set_active(const std::optional<std::string>& target_id);
// The program's own game page on the host of a launch address (an earlier
// start's tab), adopted as the dedicated tab, and the program's other game
// pages there closed: one table tab, however often the program started.
// The casino's tabs and held tabs are left alone. Nothing: no such page.
std::optional<DevToolsTarget> adopt_own_tab(const std::string& launch_url);
// The tab a stake stands in (see BJRoomDriver::pin_tab); nothing unpins.
void pin_tab(const std::optional<std::string>& target_id);
// (dead, path) of the signed-out test.
std::pair<bool, std::string> page_dead();

// One connection to the dedicated tab for one read or one action. Throws
// CDPError "프라그마틱 블랙잭 탭이 없습니다" without a tab.
class _Sess {
 public:
  explicit _Sess(const std::optional<DevToolsTarget>& target = std::nullopt);
  ~_Sess();
  void close();
  // Evaluates a script text in the top frame's main world; a reply that
  // begins "{" or "[" is decoded (null when it does not decode). Throws
  // CDPError.
  json js(const std::string& expr, double timeout = 8.0);
  // A page script of resources/js/ppbj with its argument.
  json run(std::string_view script, const json& arg = nullptr, double timeout = 8.0);
  // One snapshot, DRY rules applied and normalised (no phase), or nothing.
  std::optional<BJTableState> snap();
  // The locate reply ({ok, x, y[, active]} or {ok: false, why}).
  json locate(const std::string& kind, const std::string& key);
  // One press: DRY logs only; the armed gate (force passes popup_close);
  // up to 6 attempts of two agreeing locations; the approach for chips and
  // spots. (true, "") / (true, "already_active") / (false, reason).
  ActionResult click(const std::string& kind, const std::string& key, double settle = 0.1, bool force = false,
                     bool press_active = false);
  chrome::Page& page() { return *page_; }

 private:
  std::unique_ptr<chrome::Page> page_;
};

// ---- reading through the tab ----

// The normalised snapshot with `phase` and `left`, or nothing.
std::optional<BJTableState> state();
// With a snapshot: whether it is ok, has its store and a status; without:
// reads one.
bool in_room(const BJTableState* st);

// ---- actions ----

// (plan, remainder) in cents, at most MAX_CHIPS chips, largest first.
std::pair<std::vector<double>, double> chip_plan(double amount, const std::vector<double>& chips);
ActionResult sit(const std::string& seat, double timeout = 4.0);
PlaceBetResult place_bet(double amount, const std::optional<std::string>& seat, bool behind = false,
                         std::optional<double> bal_ref = std::nullopt);
PlaceBetResult _place_in(_Sess& s, double amount, const std::optional<std::string>& seat, bool behind,
                         std::optional<double> bal_ref);
ActionResult decide(const std::string& action, double timeout = 5.0);
ActionResult answer_insurance(bool take);
bool dismiss_popup(bool force = false);
// Pragmatic has no resume control: always false, nothing pressed.
bool press_play(bool force = false);
void _clog(std::string_view text);

// The driver object the engine holds. Navigation (goto_table, leave,
// open_dedicated, show_bj_lobby) belongs to the entry half, which derives
// from this class.
class Driver : public blackjack::PPRoomDriver {
 public:
  bool set_armed(bool on) override;
  bool armed() const override { return pp_bj_room::armed(); }
  bool dry() const override { return pp_bj_room::dry(); }

  std::optional<BJTableState> state() override { return pp_bj_room::state(); }
  std::string phase(const BJTableState& st) override { return pp_bj_room::phase(st); }
  std::optional<double> time_left(const BJTableState& st) override { return pp_bj_room::time_left(st); }
  bool in_room(const BJTableState* st) override { return pp_bj_room::in_room(st); }
  std::optional<std::string> my_seat(const BJTableState& st) override { return pp_bj_room::my_seat(&st); }
  std::vector<PlayerHand> my_hands(const BJTableState& st) override { return pp_bj_room::my_hands(&st); }
  std::vector<CardSlot> all_cards(const BJTableState& st) override { return pp_bj_room::all_cards(&st); }
  std::optional<std::string> round_id(const BJTableState& st) override { return pp_bj_room::round_id(&st); }
  std::optional<json> my_offer(const BJTableState& st) override;
  std::optional<std::string> shoe_id(const BJTableState& st) override { return pp_bj_room::shoe_id(&st); }

  PlaceBetResult place_bet(double amount, const std::optional<std::string>& seat, bool behind,
                           std::optional<double> bal_ref) override {
    return pp_bj_room::place_bet(amount, seat, behind, bal_ref);
  }
  ActionResult decide(const std::string& action, double timeout) override {
    return pp_bj_room::decide(action, timeout);
  }
  ActionResult answer_insurance(bool take) override { return pp_bj_room::answer_insurance(take); }
  bool press_play(bool force = false) override { return pp_bj_room::press_play(force); }
  ActionResult sit(const std::string& seat, double timeout = 4.0) override { return pp_bj_room::sit(seat, timeout); }
  bool dismiss_popup() override { return pp_bj_room::dismiss_popup(false); }

  std::optional<json> game_tab() override { return pp_bj_room::game_tab(); }
  void set_active(const std::optional<std::string>& target_id) override { pp_bj_room::set_active(target_id); }
  void pin_tab(const std::optional<std::string>& target_id) override { pp_bj_room::pin_tab(target_id); }
  std::string currency() override { return pp_bj_room::currency(); }
  void _clog(const std::string& text) override { pp_bj_room::_clog(text); }
};

}  // namespace brisquel::pp_bj_room
