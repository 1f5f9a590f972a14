#pragma once
// The Pragmatic lobby feed: our own read-only client of the provider's lobby
// socket (no browser, no sign-in). It announces the casino id, subscribes to
// every table offered and keeps, per table, its configuration, its status
// and, for baccarat, its bead road: first from the big-road grid, then grown
// by the results of the change messages, a later grid reconciled with it.
// One lock guards the whole state; rows handed out are copies. It never
// clicks, never navigates and never writes to disk.
//
// Namespace pp_feed, not providers: callers (the Pragmatic adapter, the
// table control, the blackjack lobby scan) know it by the module's name.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/site_adapter.h"
#include "providers/evo_table_choice.h"
#include "providers/road_bound.h"
#include "providers/row_fields.h"

namespace brisquel::pp_feed {

using json = nlohmann::json;

inline constexpr const char* CURRENCY = "USD";   // subscription currency when none was set
inline constexpr double FEED_STALE = 45.0;       // s without a sign of life: not alive, reconnect
inline constexpr double PING_EVERY = 10.0;       // s between keep-alive messages
inline constexpr double RECONNECT_WAIT = 3.0;    // s before connecting again
inline constexpr double CONNECT_TIMEOUT = 10.0;  // s for the socket to open
inline constexpr double RECV_TIMEOUT = 1.0;      // s one receive waits (bounds pings and stale checks)
// The largest lobby socket message taken (bytes): one message carries one
// table's snapshot or change, or the list of table keys, all a few
// kilobytes to some tens; a larger one drops the connection like any failure.
inline constexpr std::uint64_t MAX_MESSAGE = 4u << 20;
inline constexpr double PONG_AGE = 5.0;          // s a pong counts older than table traffic
inline constexpr std::size_t MAX_GIDS = 200;     // applied game ids kept per table
using providers::SHOE_HANDS_MAX;
inline constexpr double HIGH_MIN = 1000.0;       // a lobby minimum from this on marks a variant table

extern const std::vector<std::string_view> VARIANT_WORDS;     // inside the lower-cased name
extern const std::vector<std::string_view> VARIANT_SUBTYPES;  // the whole lower-cased subtype

// Written from snapshot messages only. Limits stay as received (null when absent).
struct PpTableConfig {
  std::string id, name, type, subtype, lang;
  std::optional<std::string> code;
  json min_bet, min_default, max_bet, ranges, max_players, loader, currency;
};

struct RuleProfile {
  std::string profile;  // "standard", "variant" or "other"
  std::vector<std::string> rules;
  std::map<std::string, double> payout;  // empty unless standard
};

// Written from every table message; a field changes only when its source is
// present (null until then).
struct PpTableStatus {
  json open, new_, shuffle, players, dealer, summary;
  std::optional<std::string> gr_tail, snap_bead;
};

struct LobbySocketConf {
  std::string ws_url, casino, origin;
};

// One cell of a logical big-road sequence.
struct RoadCell {
  char winner = 0;  // as the grid has it
  char pair = 0;
  int ties = 0;
  bool operator==(const RoadCell&) const = default;
};

// Big-road columns: each a list of (side, ties following that hand).
using BigRoad = std::vector<std::vector<std::pair<char, int>>>;

// What a Pragmatic table's row holds between two changes of the table:
// made once per change and never changed after, shared by every row of the
// table handed out until the next change.
struct PpRowData {
  std::string id;  // public table number (also `no`)
  std::optional<std::string> code;
  std::string name, subtype, lang, kind;  // kind "speed" or "classic"
  json limit_min, limit_max;              // as received
  std::shared_ptr<const RuleProfile> rule;  // never empty
  std::string phase;  // "closed", "shuffle" or "unknown"
  bool open = true;
  bool shuffle = false;
  json dealer, players;
  std::optional<std::string> gr_tail, snap_bead;
  std::string bead;  // the road; `seq` of the lobby row
  std::shared_ptr<const BigRoad> big_road;  // never empty
  std::optional<double> updated_at;
  double min_bet = 0, max_bet = 0;
};

// One Pragmatic table as feed_tables hands it out: its table's shared data
// (a row of an unchanged table costs a reference, not a copy of its road)
// and the seconds since the table's newest result.
struct PpRow {
  std::shared_ptr<const PpRowData> data;  // never empty
  std::optional<double> since;
  const PpRowData* operator->() const { return data.get(); }
  const PpRowData& operator*() const { return *data; }
};

// What a tree of a table's row fields was last written from, and where in
// it sit the fields a change of the table's status or road writes.
struct PpWritten {
  std::shared_ptr<const PpRowData> row;
  providers::FieldSpots<12> spots;
};

// Everything the feed keeps of one table, in one place so that building
// the rows finds each table's data in a single step.
struct PpTable {
  std::optional<PpTableConfig> cfg;  // once a snapshot came
  PpTableStatus st;
  std::optional<std::string> bead;  // "P", "B", "T" in dealing order; none until decided
  std::deque<std::string> gids;
  int ahead = 0;  // hands the grid showed before their results
  std::optional<double> upd, res_at;
  // Made once when a road or a configuration changes, so that rows (built
  // every second) only copy them: the road's columns, the name's sort key
  // and the rule profile.
  std::shared_ptr<const BigRoad> big;
  std::string name_key;  // sort_key of the name
  std::shared_ptr<const RuleProfile> rule;
  // The table's row but `since` (which moves with the clock); made by the
  // first rows_of after the table changed.
  mutable std::shared_ptr<const PpRowData> row;
  // The row as the engine's lobby row, `since` aside; made with `row`, so
  // the lobby rows of every second only copy it.
  mutable std::shared_ptr<const LobbyRow> lobby;
  // The trees its lobby rows' fields are written into.
  mutable providers::RecycledFields<PpWritten> fields;
};

// The table data of the feed. apply_message works on it alone.
struct Tables {
  std::map<std::string, PpTable> tables;
  // Every table in the rows' order, so that rows are read from a flat list
  // instead of a walk of the map; made by the first rows_of after a
  // configuration or a table came (the feed's lock covers it like the
  // rest). `order_for` is the map it points into (a copy makes its own).
  mutable std::vector<const std::map<std::string, PpTable>::value_type*> order;
  mutable const void* order_for = nullptr;
};

// The engine's lobby row of a Pragmatic table, provider fields in `extra`.
LobbyRow to_lobby_row(const PpRow& r);

// ---- pure parts ----

// Applies one socket message received at `now` (steady seconds, Clock::now).
void apply_message(Tables& t, const json& msg, double now);
// Rows of the tables that have a name (see feed_tables), in the feed's order.
std::vector<PpRow> rows_of(const Tables& t, double now, bool all_tables = true, bool baccarat_only = true);
// The same rows as the engine's lobby rows, each a copy of the one made with
// its table's row (its `extra` shared) with its own `since`.
std::vector<LobbyRow> lobby_rows_of(const Tables& t, double now, bool all_tables = true, bool baccarat_only = true);

// The grid (a JSON text or a parsed list) as logical cells; nothing when invalid.
std::optional<std::vector<RoadCell>> bigroad_to_seq(const json& stat);
// The grid as a bead road; nothing when invalid (a winner other than P, B).
std::optional<std::string> decode_bigroad(const json& stat);
BigRoad big_road(std::string_view bead);
RuleProfile rule_profile(const PpTableConfig& cfg);
// The internal table code of a table image address ("/snaps/<code>/"); nothing otherwise.
std::optional<std::string> _internal_code(std::string_view img);
// Same length and the same sequence once ties are removed.
bool equivalent(std::string_view a, std::string_view b);
// Natural order of names, "classic" before "speed".
bool row_less(const PpRowData& a, const PpRowData& b);
// The natural-order key of a name as bytes: comparing two keys as text
// orders their names as chrome::name_less does.
std::string sort_key(const std::string& name);

// ---- the feed ----

// Stores each non-empty argument (memory only).
void configure(const std::string& ws_url = {}, const std::string& casino = {}, const std::string& origin = {});
// Each configured value, else the deployment's default (config::pp_lobby).
LobbySocketConf conf();
// Authorities trusted for a wss address (PEM file); empty: the system's.
void set_ca_file(const std::string& pem_path);
std::string ca_file();
void set_currency(const std::string& code);
// Currency of the latest subscription; nothing before the first.
std::optional<std::string> feed_currency();

// True when already alive, or once 10 baccarat tables arrived within
// `timeout` s; else feed_alive() at the deadline. Never throws.
bool feed_start(double timeout = 20.0);
bool feed_stop();
bool feed_alive();
std::vector<PpRow> feed_tables(bool all_tables = true, bool baccarat_only = true);
// The baccarat rows of the live state as lobby_rows_of makes them.
std::vector<LobbyRow> feed_lobby_rows(bool all_tables = true);
std::optional<PpRow> table_by_id(const std::string& tid);
std::optional<PpRow> table_by_code(const std::string& code);
// The last connection failure ("" none): its kind and up to 80 characters.
std::string last_error();
// Applies a message to the live state as the loop would (the blackjack
// lobby scan and tests feed messages read elsewhere).
void feed_apply(const json& msg);

}  // namespace brisquel::pp_feed
