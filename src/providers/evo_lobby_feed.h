#pragma once
// The Evolution lobby feed: every baccarat table's history read as data from
// a lobby socket the program opens inside the lobby frame, copied into the
// program once a second by a poll thread of its own generation. Also the
// lobby scan (collect_roads), which falls back to reading tile canvases.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "browser/devtools.h"
#include "core/site_adapter.h"

// Namespace chrome, not providers: callers know the Evolution modules by
// the name of the browser module they grew out of.
namespace brisquel::chrome {

inline constexpr double FEED_POLL = 1.0;
inline constexpr double FEED_STALE = 45.0;
inline constexpr double LOBBY_RELOAD = 10800.0;

// ---- pure pieces ----

// A history record as a bead road: "P" for c "B", "B" otherwise, one "T"
// per tie after its result; entries that are not maps are skipped.
std::string feed_seq(const json& record);

// What the program keeps of one table configuration.
struct FeedCfg {
  json raw;
  std::string title;
  std::string gt;
  double min = 0, max = 0;
  static FeedCfg from_json(const json& j);
};

// Keys in the order first stored, with constant-time lookup.
template <class V>
class InsertionMap {
 public:
  V* find(const std::string& k) {
    auto it = map_.find(k);
    return it == map_.end() ? nullptr : &it->second;
  }
  const V* find(const std::string& k) const {
    auto it = map_.find(k);
    return it == map_.end() ? nullptr : &it->second;
  }
  // Inserts or replaces; a replaced key keeps its place.
  V& put(const std::string& k, V v) {
    auto [it, fresh] = map_.insert_or_assign(k, std::move(v));
    if (fresh) keys_.push_back(k);
    return it->second;
  }
  bool contains(const std::string& k) const { return map_.count(k) != 0; }
  size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  const std::vector<std::string>& keys() const { return keys_; }
  void clear() {
    keys_.clear();
    map_.clear();
  }

 private:
  std::vector<std::string> keys_;
  std::unordered_map<std::string, V> map_;
};

// The feed state (`_feed`); guarded by the feed lock wherever it is shared.
struct FeedState {
  InsertionMap<FeedCfg> cfg;       // table id -> configuration
  InsertionMap<std::string> his;   // table id -> bead road of its latest history
  std::unordered_map<std::string, double> at;  // table id -> local arrival time
  std::vector<std::string> mylist;
  bool on = false;
  std::string id;
  std::optional<DevToolsTarget> target;
  std::optional<std::string> ws;
  double last = 0;
  std::uint64_t gen = 0;
  double opened = 0;
};

// Where one poll generation stands: the serial asked from and the stamp of
// the page object last seen.
struct PollCursor {
  std::int64_t since = 0;
  std::optional<double> g;
};

// Merges one poll answer (already parsed) into the state; `local_now` is the
// program's clock at the answer. Answers whether the page object was replaced.
bool merge_poll(FeedState& st, PollCursor& cur, const json& answer, double local_now);

// Rows of the feed (`feed_tables`): without `all_tables` every table with a
// road and a title in the order stored; with it every titled baccarat
// configuration in configuration order.
std::vector<LobbyRow> feed_rows(const FeedState& st, bool all_tables, double now);

// The scan stamps for tile rows, by table name (`_stamp`).
class ScanStamps {
 public:
  void stamp(std::vector<LobbyRow>& rows, double now);
  void clear();

 private:
  std::unordered_map<std::string, double> seen_at_, changed_at_;
  std::unordered_map<std::string, std::string> last_seq_;
};

// One decimal, as ages are given.
double round1(double v);

// ---- the feed (process-wide) ----

bool feed_start(double timeout = 70);
bool feed_reattach();
bool feed_subscribe(const std::vector<std::string>& kinds = {"baccarat"});
bool feed_restart();
bool feed_alive();
std::vector<LobbyRow> feed_tables(bool all_tables = false);
bool lobby_reload_due();
// Stops the feed (clears `on`); the poll thread ends at its next check.
void feed_stop();

// Reads of the feed state for other lobby and room code (under the lock).
std::uint64_t feed_generation();
std::string feed_frame_id();
// table id -> configuration, in configuration order.
std::vector<std::pair<std::string, json>> feed_configs();
// Test hook: the whole state, copied under the lock (no target).
FeedState feed_snapshot();
// Back to a fresh process: feed stopped and emptied, stamps cleared.
void feed_reset();

// ---- the scan ----
std::vector<LobbyRow> collect_roads(int tries = 4, bool keep_style = true, bool roll = true,
                                    std::optional<bool> fav = std::nullopt);
// COLLECT_JS in the frames of the game target; rows with `age`/`since` unset.
std::vector<LobbyRow> read_tiles();
// The tile rows of a COLLECT_JS answer.
std::vector<LobbyRow> tile_rows(const json& answer);

}  // namespace brisquel::chrome
