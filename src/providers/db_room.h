#pragma once
// One DB live baccarat table for the engine: reading it and placing a stake
// chip by chip, each chip proved three times by the table's own figures
// (the chip is selected, exactly our spot rose by exactly the chip, the
// balance fell by it), corrected at most once and never repeated; and moving
// the game frame between the hall and a table. Every read, bet and move
// opens its own connection to the DB game frame and closes it.
//
// No chip, spot or cancel click reaches the table unless the DB adapter's
// armed switch is on; navigation clicks move no money and need none. Every
// click is located by one page script (one usable candidate, never in the
// good-road zone, hit-tested), located again 0.12 s later and pressed with
// real mouse events. Writes its story to data/chips.log with the tag "[DB]".

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/devtools.h"
#include "core/reason.h"
#include "providers/table_kit.h"

namespace brisquel::db_room {

using json = nlohmann::json;
using table_kit::ClickResult;

// The money switch: the DB adapter's armed flag in the provider dispatch.
bool ARMED();

// Side letter -> bet point id.
const std::map<std::string, int>& SIDES();
// Bet point id -> short code.
const std::map<int, std::string>& POINTS();
// Side names the engine or a user may give -> side letter.
const std::map<std::string, std::string>& _SIDE_ALIASES();
inline constexpr double MIN_LEFT = 2.0;  // s of betting time needed to start a bet or go on
inline constexpr int MAX_CHIPS = 20;

inline constexpr const char* NO_FRAME = "DB 게임 프레임이 없거나 여러 개입니다.";

// The only DB game frame among all targets; nothing with none or several.
std::optional<chrome::DevToolsTarget> db_target();
bool _is_db_target(const chrome::DevToolsTarget& t);

// One connection to the DB game frame for one read, bet or move.
class _Sess {
 public:
  // Throws CDPError NO_FRAME without a target, or the connection's error.
  explicit _Sess(std::optional<chrome::DevToolsTarget> target = std::nullopt);
  chrome::Page& page() { return *page_; }
  // Evaluates in the frame; a text that opens with "[" or "{" is parsed
  // (unparsable: null). CDPError passes through.
  json js(const std::string& expr, double timeout = 8);
  // One DBTableSnapshot, or null.
  json snap();
  // A locate reply; never throws.
  json locate(const std::string& kind, const json& key = nullptr);
  // The click protocol; money kinds need the armed switch.
  ClickResult click(const std::string& kind, const json& key = nullptr, double settle = 0.1);

 private:
  std::unique_ptr<chrome::Page> page_;
};

// ---- reads of a snapshot ----
json state();  // with phase and left; null when it cannot be read
std::pair<std::string, std::optional<double>> _phase(const json& st);
std::string phase(const json& st);
std::optional<std::int64_t> table_id(const json& st);
std::string table_name(const json& st);
bool in_room(const json& st);
std::optional<double> balance(const json& st);
std::vector<double> chip_values(const json& st);
table_kit::ChipPlan chip_plan(double amount, const std::vector<double>& chips);
double _mine(const json& st, int pid);
std::map<std::string, double> _mine_all(const json& st);
// The bet point of a side text (alias, letter), or nothing.
std::optional<int> _side_pid(const std::string& side);

// ---- betting ----
struct Placement {
  bool ok = false;
  // Whole units standing on the spot: the chips the balance confirmed, plus
  // a last one that showed on its spot while the balance stayed (unconfirmed).
  double placed = 0;
  std::string message;
  core::Reason rc;  // `message` as a code with values
};
// `amount` a number or numeric text.
Placement place_bet(const std::string& side, const json& amount);
Placement _place_in(_Sess& sess, int pid, const std::string& sk, std::int64_t amount);
bool cancel_last();
void _clog(const std::string& line);

// ---- entering and leaving ----
// Scroll positions of the hall list at which each table's card was last drawn.
std::map<std::string, double> _POS_snapshot();
void _POS_clear();
bool enter_table(const json& table_id, double timeout = 10.0, std::optional<int> type_id = std::nullopt);
bool leave(double timeout = 8.0);
bool _enter_by_route(_Sess& sess, const json& tid, const json& type_id, double timeout);
bool _jump_to(_Sess& sess, const std::string& tid);

}  // namespace brisquel::db_room
