#pragma once
// One Pragmatic live baccarat table for the baccarat engine on Stake: reads
// the room frame ("/desktop/baccarat/", inside the launcher frame of the
// game iframe or of a dedicated tab), places a stake chip by chip with real
// mouse clicks, each chip proved by the table's total-bet display and the
// whole bet by the balance, and moves the game frame to a table and back by
// address. Only the room frame is ever read or clicked, only money controls
// are pressed, and none of them while the Pragmatic armed switch is off.
// Writes its story to data/chips.log under "[PP]"; the provider's session
// id never reaches a log line or an error text.
//
// Namespace pp_room, not providers: callers know it by the module's name.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/devtools.h"
#include "core/reason.h"
#include "providers/table_kit.h"

namespace brisquel::pp_room {

using json = nlohmann::json;
using table_kit::ClickResult;

inline constexpr double MIN_LEFT = 2.0;  // s of betting time needed to start a bet or go on to a chip
inline constexpr int MAX_CHIPS = 20;
inline constexpr const char* CONFIRM_TESTIDS[] = {"confirm-button", "confirm-bet-button", "bet-confirm-button"};
// Side letter -> element id of its spot.
extern const std::map<char, std::string> SIDES;
extern const std::map<std::string, char> _SIDE_ALIASES;

// The Pragmatic adapter's armed flag in the provider dispatch: the gate of every click.
bool ARMED();

// ---- addresses and targets ----
std::string _path(std::string_view u);
bool is_pp_url(std::string_view u);
bool is_room_url(std::string_view u);
std::vector<chrome::DevToolsTarget> pp_targets();
std::optional<chrome::DevToolsTarget> host_tab();
std::optional<chrome::DevToolsTarget> game_load_frame();
// The address of the game page in `t` once it has loaded there: its document
// complete at an address with the session id `t` is listed under. Nothing
// while it loads: the browser lists a new tab under the address it is still
// loading, session id included.
std::optional<std::string> loaded_game_url(const chrome::DevToolsTarget& t, double timeout = 3.0);

// ---- the frame connection ----

// One connection to the target that holds the room frame, with an isolated
// world "bq_pp" in the room frame; closed when it goes. Throws CDPError.
class _Sess {
 public:
  explicit _Sess(const std::optional<chrome::DevToolsTarget>& target = std::nullopt);
  // Evaluates in the room context: an exception throws CDPError; a text that
  // begins "[" or "{" is parsed (null when it does not parse).
  json js(const std::string& expr, double timeout = 8.0);
  // A script of resources/js/pp with its argument, the shared helpers first.
  json run(std::string_view script, const json& arg = nullptr, double timeout = 8.0);

  chrome::DevToolsTarget target;
  std::unique_ptr<chrome::Page> page;
  int context = 0;
  int ox = 0, oy = 0;  // the room frame inside the target's viewport
};
// The room context of `page`, nothing when no frame answers.
std::optional<int> _find_ctx(chrome::Page& page);
// (x, y) of the room frame in the target's viewport; (0, 0) when unknown.
std::pair<int, int> _offset(chrome::Page& page);

// ---- reading ----
json snap(_Sess& s);  // null on CDPError or a reply that is no map
// The locate reply; {ok: false, why: "cdp:..."} on CDPError, why "bad_reply"
// for a reply that is no map (null outside the room frame).
json locate(_Sess& s, const std::string& kind, const std::string& key = {});
ClickResult click(_Sess& s, const std::string& kind, const std::string& key = {}, double settle = 0.1);
// A snapshot with `phase` and `left` on a connection of its own; null when
// no room frame can be reached or the script fails.
json state();
// (phase word, seconds left or nothing).
std::pair<std::string, std::optional<double>> _phase(const json& st);
std::string phase(const json& st);
std::optional<std::string> table_code(const json& st);
std::optional<std::string> table_id(const json& st);
std::string table_name(const json& st);
bool in_room(const json& st);
std::optional<double> balance(const json& st);
std::vector<double> chip_values(const json& st);
// In cents, at most MAX_CHIPS chips; nothing for an amount that is no number.
std::optional<table_kit::ChipPlan> chip_plan(double amount, const std::vector<double>& chips);

// ---- betting ----
// (ok, placed, message): ok only when placed is within 0.005 of the amount
// and nothing is in doubt; message "완료" or why placing stopped.
struct Placement {
  bool ok = false;
  double placed = 0;
  std::string message;
  core::Reason rc;  // `message` as a code with values
};
Placement place_bet(const std::string& side, const json& amount);
Placement _place_in(_Sess& s, char sk, double amount);
bool cancel_last();
void _clog(std::string_view line);

// ---- entering and leaving ----
struct Session {
  std::string host, ssid, cid, lang = "ko", lobby_url;
  double at = 0.0;
};
// A copy of the record; set_session replaces it whole (the adapter's recovery).
Session session();
void set_session(const Session& s);
// What a game address says of the provider session: only an address whose
// path holds "/gs2c/" and whose query has `ssid` counts; `lang` is the
// query's `lang`, else `language`, when present. Shared by the blackjack entry.
struct SessionRead {
  Session s;
  std::optional<std::string> lang;
};
std::optional<SessionRead> read_session(const std::string& u, double at);
// The https start address of a table on the session's host, the query in
// the provider's order with the loader key and language given.
std::string start_address(const Session& s, const std::string& table_id, const std::string& loader,
                          const std::string& lang);
bool set_session_from_url(const std::string& u);
bool session_ok();
// The table's start address; nothing without a session. `lang` empty: the
// record's, else "ko".
std::optional<std::string> start_url(const std::string& table_id, const std::string& lang = {});
// "ok", "no_tab", "no_iframe" or "error".
std::string navigate(const std::string& url, double timeout = 6.0);
bool enter_table(const std::string& table_id, double timeout = 12.0);
bool leave(double timeout = 8.0);

// application/x-www-form-urlencoded text of one value.
std::string form_encode(std::string_view v);

}  // namespace brisquel::pp_room
