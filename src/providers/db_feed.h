#pragma once
// The DB lobby feed: the live state of every DB baccarat table (phase,
// countdown, shoe, limits, rules and the whole bead road of the shoe), read
// from the DB game frame inside the AYX or Kaiyun page. The game app holds
// every table of the hall in one map, in the hall and at a table alike, so
// one attachment serves both. The feed only listens and reads: it never
// clicks, navigates or writes a file, attaches to nothing but a DB game frame
// and leaves one trace in the page, window.__bqdb, which feed_stop removes.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/devtools.h"
#include "core/site_adapter.h"
#include "providers/row_fields.h"

namespace brisquel::db_feed {

using json = nlohmann::json;

inline constexpr double FEED_POLL = 1.0;    // s between two polls
inline constexpr double FEED_STALE = 45.0;  // s without a change: the feed is dead
inline constexpr int POLL_MISSES = 8;       // DevTools failures in a row that end a poller
inline constexpr std::size_t FEED_EVENTS = 5000;

// gameTypeId -> kind; only these seven types are read.
const std::map<int, std::string>& KINDS();
// The seven ids, ascending (sent with every poll).
const std::vector<int>& _TYPES();
// gameStatus -> phase.
const std::map<int, std::string>& PHASES();
// Notification ids listened to, in order.
const std::vector<int>& _EV_IDS();

// The winner of a list of winning bet points: "T", "B", "P", or "" for none.
std::string result_of_points(const json& points);

// ---- roads ----

struct Bead {
  std::string road;        // one letter per cell: 'P', 'B', 'T'
  std::vector<int> six;    // cells won by the Banker with six
  std::vector<int> pairs;  // every cell's pair code
};
// The road-paper bit stream (Base64); empty input gives an empty Bead;
// nothing when the stream is invalid. `layout` "main" or "lightning".
std::optional<Bead> decode_bead(std::string_view b64, std::string_view layout = "main");
// The glyph road as the app draws it ("." empty); nothing for no input, an
// unknown glyph or an inner empty cell.
std::optional<std::string> _glyph_bead(const std::optional<std::string>& text);
// Logical big-road columns: [[["B", ties], ...], ...].
json big_road(std::string_view road);

struct RuleProfile {
  std::string profile;             // "standard", "lightning", "other"
  std::vector<std::string> rules;  // lightning, commission, tie_<rate>, no_commission
  json payout = json::object();    // B, P, T, B_nc
};
RuleProfile rule_profile(const json& cfg);
// {min, max} of the main bets, or null.
json _limits(const json& cfg);

// ---- frames ----

// An address of the DB game application: http(s), a path "/egret…/hall" or
// "/egret…/game" (the rest of the path, query and fragment aside). Longer
// than DB_ADDRESS_MAX characters it is not one.
inline constexpr std::size_t DB_ADDRESS_MAX = 8192;
bool _is_db_path(std::string_view address);
bool _is_db_target(const chrome::DevToolsTarget& t);

struct DbFrameTarget : chrome::DevToolsTarget {
  std::string _ver;
  std::string _path;
  int _n = 0;
};
// The first DB game frame whose app is ready.
std::optional<DbFrameTarget> find_db_frame();

// ---- state ----

struct TableState {
  json cfg;  // DbTableConfig, null until delivered
  // Read from cfg when it is stored: kind, limits and rules of every row.
  std::string kind = "other";
  std::string no, name;  // of cfg
  json limits;
  double min_bet = 0, max_bet = 0;  // of limits (0 when absent)
  RuleProfile rules;
  // The provider fields of this table's row, made on the first read after a
  // change (rows are read far more often than tables change).
  mutable std::shared_ptr<const json> extra;
  // Counts the configurations stored: the fields made from one are written
  // again only when another comes.
  std::uint64_t cfg_gen = 0;
  // What a tree of fields was last written from, beside what every poll
  // changes, and where in it sit the fields a poll writes.
  struct Written {
    std::uint64_t cfg_gen = 0;
    std::string bead;
    std::vector<int> six;
    providers::FieldSpots<17> spots;
  };
  mutable providers::RecycledFields<Written> fields;
  json st;  // the last DbFeedTable
  std::string bead;
  std::vector<int> six;
  std::string src;  // "roadpaper", "glyph", "events"
  bool partial = false;
  double upd = 0;
  std::optional<double> res_at;
  std::optional<std::int64_t> boot_now;
  bool fresh = false;
  // Round ids whose results the road took from events, newest last: a
  // repeated result notification must not add a second cell.
  std::deque<json> ev_rounds;
};

struct Feed {
  bool on = false;
  std::uint64_t gen = 0;
  std::string id;
  std::optional<chrome::DevToolsTarget> target;
  std::string ver, path;
  json g;
  double last = 0;
  std::map<std::int64_t, TableState> tables;
  std::vector<std::int64_t> cfg_order;  // ids in the order their configuration was first stored
  std::deque<json> ev;
  // The tables with a configuration in the rows' order, made by the first
  // rows_of after a configuration came; `rows_for` is the map it points
  // into (a copied feed makes its own). Under the feed's lock like the rest.
  mutable std::vector<std::pair<std::int64_t, const TableState*>> rows_order;
  mutable const void* rows_for = nullptr;
};

// Applies one poll at `now` (steady seconds, Clock::now); `offset` is that
// now minus the page clock. Caller holds the lock.
void _apply(Feed& f, const json& poll, double now, double offset);
// Turns result events of 3 s and older into road cells of tables whose road
// comes from events.
void _check_events(Feed& f, double now);
// The rows of a feed state at `now` (steady seconds; see feed_tables).
std::vector<LobbyRow> rows_of(const Feed& f, bool all_tables, double now);
// running, some configuration, a change within FEED_STALE.
bool alive_of(const Feed& f, double now);

// ---- the feed ----

bool feed_start(double timeout = 20);
bool feed_stop();
bool feed_alive();
// Every known table (with false: only tables with a road), by kind then number.
std::vector<LobbyRow> feed_tables(bool all_tables = true);
// A copy of the state (tests, diagnosis).
Feed feed_snapshot();

}  // namespace brisquel::db_feed
