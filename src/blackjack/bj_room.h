#pragma once
// The Evolution blackjack table driver: finds the dedicated tab (or the
// watcher's room tab), reads one table as a BJTableState from the game frame
// of an infinite or a seven-seat table, and performs every click there with
// real mouse events. No click reaches the table unless the locate script
// found the same point twice, and no money click is sent while the switch
// is off. Reads never throw; actions answer a refusal instead.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "blackjack/bj_contract.h"
#include "browser/devtools.h"
#include "core/clock.h"
#include "core/random.h"

namespace brisquel::blackjack {

using chrome::DevToolsTarget;

// The default infinite table.
inline constexpr const char* INFINITE_TABLE = "mrfykemt5slanyi5";
// The seven-seat table entered when none is named.
inline constexpr const char* DEFAULT_SEAT_TABLE = "p6l46zxyplnwik25";
// The game slug of the blackjack lobby in the launch request.
inline constexpr const char* LOBBY_SLUG = "evolution-blackjack-lobby";
// Why no launch address was asked for: baccarat is the chosen game, and a
// blackjack session would stand beside it on the account.
inline constexpr const char* GAME_NOT_BLACKJACK = "game_is_baccarat";

struct BuiltinTable {
  const char* name;
  const char* id;
  const char* kind;
};
// Known tables, for use before any lobby scan.
inline constexpr BuiltinTable TABLES[] = {
    {"Infinite Blackjack", "mrfykemt5slanyi5", "inf"},
    {"Stake Exclusive Blackjack 18", "ptap6zenp6tekovf", "seat"},
    {"Stake Exclusive Blackjack 20", "ptaqex6invsulpjo", "seat"},
    {"Stake Exclusive Blackjack 21", "p6l4vqinplnwhq7s", "seat"},
    {"Stake Exclusive Blackjack 22", "ptaqja3invsulw55", "seat"},
    {"Stake Exclusive Blackjack 8", "p6l46zxyplnwik25", "seat"},
    {"Stake Exclusive Blackjack 9", "p6l5bgz3oizwjbst", "seat"},
    {"Stake Exclusive Speed Blackjack 1", "pv3a3md3hasuht3x", "seat"},
    {"Classic Speed Blackjack 54", "o6svvm7iwlclls45", "seat"},
};

// The name of a known table, or nothing.
std::optional<std::string> builtin_table_name(const std::string& table_id);

// Role names tried for a seat's bet-behind spot, "#" standing for the seat.
inline constexpr const char* BB_ROLES[] = {"bjSeatBetBehindAnchor#", "bjBetBehind#", "betBehind#", "bet-behind-#"};

// Whether an address is the Evolution blackjack frontend: its host is the
// configured game host exactly, its path holds "/frontend/" and it carries
// "category=blackjack".
bool is_bj_url(const std::string& url);
// The currency mark of a balance text ("$" of "$22.62"), nothing when the
// rest after removing digits, separators and direction marks is empty or
// longer than 5 characters.
std::optional<std::string> currency_mark_of(const std::string& balance_text);
// The greedy chip plan: chips largest first, at most MAX_CHIPS; (plan, rest).
std::pair<std::vector<double>, double> chip_plan(double amount, const std::vector<double>& chip_values);

// The re-entrant lock around every money action of the engine and the
// watcher; try_lock_for lets the watcher give up after 3 s.
class BetLock {
 public:
  void lock();
  bool try_lock_for(double seconds);
  void unlock();

 private:
  std::recursive_timed_mutex m_;
};

// The last failed entry check.
struct Mismatch {
  std::string want;
  std::optional<std::string> want_name, want_kind, got_kind;
  std::string got;
  double at = 0;
};

class BjRoom;

// One DevTools connection to one tab for one job.
class Sess {
 public:
  // Throws chrome::CDPError "블랙잭 탭이 없습니다" when there is no tab.
  Sess(BjRoom& room, const std::optional<DevToolsTarget>& target);
  // Evaluates `expr`; a text that begins with "[" or "{" is parsed (nothing
  // when it does not parse). Throws CDPError.
  json js(const std::string& expr, double timeout = 8);
  // One snapshot (no phase), or nothing; remembers the currency mark.
  std::optional<BJTableState> snap();
  void close() { page_.close(); }
  chrome::Page& page() { return page_; }
  const DevToolsTarget& target() const { return page_.target(); }

 private:
  BjRoom* room_;
  chrome::Page page_;
};

class BjRoom : public BJRoomDriver {
 public:
  struct Options {
    std::shared_ptr<core::Clock> clock;    // nullptr: the process clock
    std::shared_ptr<core::Random> random;  // nullptr: the process random source
  };
  explicit BjRoom(Options o = {});

  // ---- switch and lock ----
  bool armed() const override { return BjRoomModule::armed(); }
  BetLock BET_LOCK;

  // ---- reading ----
  std::optional<BJTableState> state() override;
  // A snapshot of `target`'s tab (the driver's tab when none) with phase and
  // time left; nothing when the tab cannot be read.
  std::optional<BJTableState> state_on(const std::optional<DevToolsTarget>& target);
  std::string phase(const BJTableState& st) override;
  std::optional<double> time_left(const BJTableState& st) override;
  bool in_room(const BJTableState* st) override;
  std::vector<PlayerHand> my_hands(const BJTableState& st) override;
  std::vector<CardSlot> all_cards(const BJTableState& st) override;
  std::optional<std::string> round_id(const BJTableState& st) override;
  std::string currency() override;
  void set_active(const std::optional<std::string>& target_id) override;
  void pin_tab(const std::optional<std::string>& target_id) override;
  std::optional<json> game_tab() override;
  std::optional<DevToolsTarget> game_target();
  void _clog(const std::string& text) override;
  // Snapshots every `step` s until `cond` holds: (last snapshot, met).
  std::pair<std::optional<BJTableState>, bool> _wait(Sess& s, const std::function<bool(const BJTableState&)>& cond,
                                                     double limit, double step = 0.1);
  // A snapshot with `phase` and `left` added.
  BJTableState finish(BJTableState st);

  // ---- actions ----
  // Runs `job(Sess&)` over one connection to `target`'s tab (the driver's
  // tab when none is named) and closes it. A tab that cannot be reached, or a
  // connection that breaks during the job, answers `refused(reason)`: what a
  // broken bet already put in is unknown, so it counts as a failure.
  template <class Job, class Refused>
  auto on_tab(const std::optional<DevToolsTarget>& target, Job&& job, Refused&& refused)
      -> decltype(job(std::declval<Sess&>())) {
    std::optional<Sess> s;
    try {
      s.emplace(*this, target);
    } catch (const std::exception& e) {
      return refused(std::string(e.what()));
    }
    try {
      auto out = job(*s);
      s->close();
      return out;
    } catch (const std::exception& e) {
      s->close();
      return refused(std::string(e.what()));
    }
  }
  // (ok, "" | "already_active") or (false, reason).
  ActionResult click(Sess& s, const std::string& kind, const json& key = nullptr, double settle = 0.1,
                     bool force = false);
  PlaceBetResult place_bet(double amount, const std::optional<std::string>& seat, bool behind,
                           std::optional<double> bal_ref) override;
  PlaceBetResult place_bet_on(double amount, const std::optional<std::string>& seat, bool behind,
                              std::optional<double> bal_ref, const std::optional<DevToolsTarget>& target);
  // The placement itself, without the switch check and the lock.
  PlaceBetResult _place_in(Sess& s, double amount, const std::optional<std::string>& seat, bool behind,
                           std::optional<double> bal_ref);
  ActionResult decide(const std::string& action, double timeout) override;
  ActionResult decide_on(const std::string& action, double timeout, const std::optional<DevToolsTarget>& target);
  ActionResult answer_insurance(bool take) override;
  ActionResult answer_insurance_on(bool take, const std::optional<DevToolsTarget>& target);
  bool press_play(bool force = false) override;
  ActionResult sit(const std::string& seat, double timeout = 8) override;
  ActionResult sit_on(const std::string& seat, const std::optional<DevToolsTarget>& target);

  // ---- navigation ----
  // (address, "") or (nothing, reason).
  std::pair<std::optional<std::string>, std::string> fetch_launch_url(const std::optional<DevToolsTarget>& stake = {});
  bool open_dedicated(double timeout = 45) override;
  std::string launch_why() override;
  // "#category=blackjack&game=...&table_id=...&lobby_launch_id=<new uuid>".
  std::string table_hash(const std::string& table_id, const std::string& kind);
  bool _goto_once(const std::string& table_id, const std::string& kind, double timeout);
  bool goto_table(const std::string& table_id, const std::string& kind, double timeout = 25,
                  const std::optional<std::string>& expect = std::nullopt) override;
  std::optional<Mismatch> last_mismatch() const;
  bool leave() override;
  bool close_dedicated();
  // The lobby name when the lobby reader knows the table, else the built-in name.
  std::optional<std::string> table_name_of(const std::string& table_id);
  // Names compared without white space and case.
  static bool _same_name(const std::string& a, const std::string& b);
  // The lobby reader whose rows name tables (set by the wiring).
  void set_lobby(std::shared_ptr<BJLobbyReader> lobby);
  std::shared_ptr<BJLobbyReader> lobby() const;

  // ---- module map ----
  std::optional<std::string> remembered_table() const;
  void remember_table(const std::string& id, const std::string& kind);
  void remember_currency(const std::string& balance_text);
  core::Clock& clock() const { return *clock_; }
  core::Random& rng() const { return *rng_; }
  // Sleeps `seconds` drawn between 55 % and 145 %, never under 5 ms.
  void jitter_sleep(double seconds);
  void nap(double seconds);

 private:
  std::optional<DevToolsTarget> stake_tab_now();
  bool mouse_click(Sess& s, int x, int y, std::string& err);
  // The decision press and its confirmation on an open session.
  ActionResult decide_in(Sess& s, const std::string& action, double timeout);

  std::shared_ptr<core::Clock> clock_;
  std::shared_ptr<core::Random> rng_;
  mutable std::mutex m_;  // the module map
  std::optional<std::string> tab_id_;
  std::string launch_why_;
  double opened_at_ = 0;
  std::optional<std::string> table_id_, kind_;
  std::string cur_;
  std::optional<std::string> active_;
  std::optional<std::string> pinned_;  // the tab a stake stands in: the only one read or pressed
  std::optional<Mismatch> mismatch_;
  std::shared_ptr<BJLobbyReader> lobby_;
};

// The process's Evolution driver.
std::shared_ptr<BjRoom> evo_bj_room();

}  // namespace brisquel::blackjack
