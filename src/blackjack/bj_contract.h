#pragma once
// The three-module contract through which blackjack reaches a provider's
// tables: a table driver R (reads one table, performs every click), an
// entry adapter A (opens the game, enters and recovers tables, holds the
// room preference and the money switch) and a lobby reader L (lobby rows,
// table minimums). One engine, one watcher and one set of screens serve
// Evolution and Pragmatic tables through it. Reads never throw; actions
// answer a refusal instead of throwing; only open_game throws, with the
// entry code in its text.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "blackjack/bj_count.h"
#include "core/reason.h"
#include "core/site_adapter.h"
#include "providers/table_kit.h"

namespace brisquel::blackjack {

using json = nlohmann::json;

// One snapshot of one table: a map of plain values; a missing field and a
// null field mean the same.
using BJTableState = json;

inline constexpr std::string_view PHASES[] = {
    "BetsOpen",     "BetsClosed", "InitialDealing", "InitialDecision", "PlayerDealing",
    "DealerDealing", "BurnCard",  "Shuffling",      "BetweenGames",    "Result",
    "Paused",       "Dead",       "Unknown"};

// Seconds of betting time that must be left to start or go on with a bet.
inline constexpr double MIN_LEFT = 2.0;
// Seconds a driver waits for the table to show a pressed chip before it
// reads on for a late one (see wait_late_chip).
inline constexpr double CHIP_WAIT = 2.5;
// Further seconds of reading for a chip the table has not shown yet, and of
// grace once the window closed under it.
inline constexpr double LATE_CHIP_WAIT = table_kit::LATE_CHIP_WAIT;
inline constexpr double CLOSED_CHIP_GRACE = table_kit::CLOSED_CHIP_GRACE;

// Most chips in one bet.
inline constexpr int MAX_CHIPS = 20;

struct BJLobbyRow {
  std::string id;
  std::string name;
  double min = 0;
  std::optional<std::vector<std::string>> occupied;
  std::optional<int> free;
  json extra = json::object();  // provider fields
};
void to_json(json& j, const BJLobbyRow& r);
void from_json(const json& j, BJLobbyRow& r);

// (ok, placed, message) of place_bet: ok only when the whole amount stands;
// placed above 0 means a bet stands this round.
using PlaceBetResult = brisquel::PlaceBetResult;
inline constexpr const char* BET_DONE = "완료";
inline constexpr const char* BET_CARRIED = "이미 걸려 있음";

// A chip the table shows late (see table_kit::wait_late_chip).
using table_kit::TableCond;
using table_kit::TableWait;
using table_kit::wait_late_chip;

// (ok, reason) of the other actions; reason "" on success.
struct ActionResult {
  bool ok = false;
  std::string reason;
};

// The code an action's refusal reason is shown by ("seat_taken",
// "no_change", a page script's own word ...), with `vals` as its values;
// none for a free text (an exception's words), which speaks for itself.
core::Reason action_reason(const std::string& why, const json& vals = json::object());

struct PlayerHand {
  std::vector<std::string> cards;
  std::string score;
  std::optional<std::string> result;
};

// ---- table driver R ----
class BJRoomDriver : public BjRoomModule {
 public:
  // The snapshot with `phase` and `left`, or nothing when no table screen is
  // readable.
  virtual std::optional<BJTableState> state() = 0;

  // Readings of a snapshot. The defaults read the common fields (the
  // Evolution reading; the screens apply it to every provider's snapshot).
  virtual std::string phase(const BJTableState& st);
  virtual std::optional<double> time_left(const BJTableState& st);
  virtual bool in_room(const BJTableState* st);
  virtual std::optional<std::string> my_seat(const BJTableState& st);
  virtual std::vector<PlayerHand> my_hands(const BJTableState& st);
  virtual std::vector<CardSlot> all_cards(const BJTableState& st);
  virtual std::optional<std::string> round_id(const BJTableState& st);

  // ---- actions (refuse with "not_armed" / an "ARMED" message while off) ----
  virtual PlaceBetResult place_bet(double amount, const std::optional<std::string>& seat, bool behind,
                                   std::optional<double> bal_ref) = 0;
  virtual ActionResult decide(const std::string& action, double timeout) = 0;
  virtual ActionResult answer_insurance(bool take) = 0;
  virtual bool press_play(bool force = false) = 0;
  virtual ActionResult sit(const std::string& seat, double timeout = 8) = 0;
  virtual bool leave() = 0;
  virtual bool goto_table(const std::string& table_id, const std::string& kind, double timeout = 25,
                          const std::optional<std::string>& expect = std::nullopt) = 0;
  // The dedicated tab's target ({id, url, type}) or nothing.
  virtual std::optional<json> game_tab() = 0;
  virtual void set_active(const std::optional<std::string>& target_id) = 0;
  virtual bool open_dedicated(double timeout = 45) = 0;
  // Why the last open_dedicated got no launch address ("" when it got one).
  virtual std::string launch_why() { return ""; }
  // The currency mark last seen in a balance text, "" when none.
  virtual std::string currency() = 0;
  // One chips-log line with the driver's tag.
  virtual void _clog(const std::string& text) = 0;
  // Decision confirm time-out of this provider.
  virtual double decide_timeout() const { return 4.0; }
  // While a stake stands: every read and press goes to this tab alone, and
  // the tab is held (no navigation, reload or close reaches it); another
  // tab of the same table never stands in for it. Nothing: any game tab.
  virtual void pin_tab(const std::optional<std::string>& target_id) { (void)target_id; }
  // Whether the browser still lists this page on `host` (or a subdomain;
  // a page between two documents counts); nothing when the list cannot be
  // read. A page the user took to another address is theirs from then on.
  virtual std::optional<bool> tab_on(const std::string& target_id, const std::string& host);
};

// Moves the pin in `slot` to `target_id`: the old tab's hold is released,
// the new one's taken.
void repin(std::optional<std::string>& slot, const std::optional<std::string>& target_id);

// The Pragmatic driver's own operations.
class PPRoomDriver : public BJRoomDriver {
 public:
  double decide_timeout() const override { return 5.0; }
  // Test mode: nothing is pressed, decisions answer (true, "dry").
  virtual bool dry() const = 0;
  // The player's open decision offer, or nothing.
  virtual std::optional<json> my_offer(const BJTableState& st) = 0;
  virtual std::optional<std::string> shoe_id(const BJTableState& st) = 0;
  virtual bool dismiss_popup() = 0;
  // Whether show_bj_lobby exists in this driver.
  virtual bool has_show_bj_lobby() const { return false; }
  virtual bool show_bj_lobby() { return false; }
};

// The room preference that seat-table choice uses.
struct BJPref {
  double step1 = 0.0;
  std::optional<double> bal;
};

// Pragmatic answers the table id entered; Evolution only ok.
struct RecoverResult {
  bool ok = false;
  std::optional<std::string> table_id;
};

// ---- entry adapter A ----
// configure / set_armed / armed come from the dispatch's module base; the
// switch it sets is the driver's ARMED.
class BJEntryAdapter : public BjModule {
 public:
  // An invalid stake counts as 0.0.
  virtual void set_pref(const json& step1, std::optional<double> bal);
  BJPref pref() const;
  virtual std::vector<BJLobbyRow> seat_candidates(const std::vector<BJLobbyRow>& rows,
                                                  const std::set<std::string>& exclude) = 0;
  // Throws with the entry code in the text ("BJ_ENTER_BUSY", ...).
  virtual bool open_game(const std::string& kind, const std::optional<std::string>& table_id,
                         const ProgressFn& progress, double timeout = 90) = 0;
  virtual std::optional<std::string> resolve_and_enter(const std::string& kind,
                                                       const std::optional<std::string>& want_id,
                                                       const ProgressFn& say, bool fresh) = 0;
  virtual RecoverResult recover(const std::string& table_id, const std::string& kind, double timeout = 60) = 0;

 protected:
  mutable std::mutex pref_m_;
  BJPref pref_;
};

// What a Pragmatic move found: the table entered and its lobby row.
struct MoveResult {
  std::string table_id;
  BJLobbyRow row;
};

class PPEntryAdapter : public BJEntryAdapter {
 public:
  // Nothing found: the adapter parks the tab on the lobby address.
  virtual std::optional<MoveResult> move(const std::set<std::string>& exclude, std::optional<double> bal,
                                         const std::string& kind) = 0;
  // (dead, path): whether the tab shows the provider's signed-out page.
  virtual std::pair<bool, std::string> page_dead() = 0;
};

// ---- lobby reader L ----
class BJLobbyReader {
 public:
  virtual ~BJLobbyReader() = default;
  virtual std::vector<BJLobbyRow> scan(double timeout, bool reload) = 0;
  virtual std::vector<BJLobbyRow> last_rows() = 0;
  virtual bool fresh(double max_age) = 0;
  // Minimum bet of a table, 0.0 when no row lists it; rows: the last rows.
  virtual double min_of(const std::string& table_id, const std::optional<std::vector<BJLobbyRow>>& rows = std::nullopt);
  virtual std::optional<std::string> name_of(const std::string& table_id,
                                             const std::optional<std::vector<BJLobbyRow>>& rows = std::nullopt);
  // Tables chosen by comma-separated names, each at most once: for each
  // name an exact name (without blanks, any case) wins over one that only
  // contains the part.
  virtual std::vector<BJLobbyRow> by_names(const std::vector<BJLobbyRow>& rows, const std::string& names);
};

// A lobby reader's last rows (those of the last scan that found tables)
// and when they came, replaced whole; copies handed out.
class LastRows {
 public:
  // Keeps `rows` as of `now`; an empty list changes nothing (false).
  bool keep(const std::vector<BJLobbyRow>& rows, double now);
  std::vector<BJLobbyRow> get() const;
  // There are rows and they are younger than `max_age` s at `now`.
  bool fresh(double now, double max_age) const;

 private:
  mutable std::mutex m_;
  std::vector<BJLobbyRow> rows_;
  double at_ = 0;
};

// The three modules the engine keeps for its run.
struct BJModules {
  std::shared_ptr<BJRoomDriver> R;
  std::shared_ptr<BJEntryAdapter> A;
  std::shared_ptr<BJLobbyReader> L;
};

// A table name as names are compared: without white space, lower case.
std::string name_key(const std::string& name);

// The texts joined by `sep`.
std::string join_texts(const std::vector<std::string>& v, const std::string& sep);

// The drivers' chips-log writer: one line with the tag ("[BJ]", "[PPBJ]"),
// the values of ssid, params, JSESSIONID and token written as "***".
void bj_clog(std::string_view tag, std::string_view text);
// The masking alone.
std::string mask_secrets(std::string_view text);

// The entry failure "BJ_LAUNCH_FAILED", with the reason there was no launch
// address when one is known.
std::string launch_failed(const std::string& why);

}  // namespace brisquel::blackjack
