#pragma once
// The Pragmatic blackjack lobby reader: a short, read-only scan of the
// provider's lobby socket (our own connection, the Pragmatic feed's address,
// casino id and Origin), every blackjack table with its seats, limits and
// loader key, and the choice of seven-seat and ONE tables from those rows.
// Cards and results never come over it. A scan that fails or finds nothing
// leaves the last rows in place and says why in `err`; it never throws.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "blackjack/bj_contract.h"
#include "core/clock.h"
#include "providers/pp_feed.h"

namespace brisquel::blackjack {

// Seven-seat subtype, ONE loader and the default loader.
inline constexpr const char* PP_SEAT_SUBTYPE = "classicblackjack";
inline constexpr const char* PP_SPEED_SUBTYPE = "speedblackjack";
inline constexpr const char* PP_ONE_LOADER = "oneblackjack2";
inline constexpr const char* PP_SEAT_LOADER = "blackjack3";
// ONE tables known by id, for use before any scan.
inline constexpr const char* PP_ONE_IDS[] = {"901", "902", "906", "12140", "904"};
// s after 95 % of the announced tables sent their snapshot.
inline constexpr double PP_SCAN_TAIL = 1.5;
inline constexpr double PP_SCAN_CONNECT = 15.0;
inline constexpr double PP_SCAN_RECV = 1.0;
// Age in seconds below which the last rows count as fresh.
inline constexpr double PP_ROWS_FRESH = 120.0;

// Provider fields of a Pragmatic row (kept in BJLobbyRow::extra).
std::string pp_type(const BJLobbyRow& r);
std::string pp_subtype(const BJLobbyRow& r);
std::string pp_loader(const BJLobbyRow& r);  // "" when the lobby gave none
bool pp_open(const BJLobbyRow& r);
bool pp_maint(const BJLobbyRow& r);
std::optional<std::string> pp_code(const BJLobbyRow& r);

// What one scan has read so far: the announced table keys, each table's
// latest snapshot and the deltas that followed it, in arrival order.
class PpLobbyScan {
 public:
  enum class Got { nothing, keys, snapshot, delta };
  // Takes one decoded message. `keys` only for the first key list (the
  // caller then subscribes); a delta for a table without a snapshot is kept
  // and dropped when rows are made.
  Got add(const json& msg);
  const std::vector<std::string>& keys() const { return keys_; }
  bool keys_known() const { return keys_known_; }
  std::size_t snapshots() const { return snaps_.size(); }
  // Keys are known and 95 % of them sent a snapshot.
  bool nearly_complete() const;
  // Each snapshot with its deltas applied in order; blackjack tables only
  // ("BLACKJACK", "ONEBJ"), in the order their first snapshot came.
  std::vector<BJLobbyRow> rows() const;

 private:
  bool keys_known_ = false;
  std::vector<std::string> keys_;
  std::vector<std::string> order_;
  std::map<std::string, json> snaps_;
  std::map<std::string, std::vector<json>> deltas_;
};

// One table message (snapshot with deltas merged) as a row; nothing for a
// table of another game.
std::optional<BJLobbyRow> pp_row_of(const json& table);

class PpBjLobby : public BJLobbyReader {
 public:
  struct Options {
    std::shared_ptr<core::Clock> clock;              // nullptr: the process clock
    std::function<pp_feed::LobbySocketConf()> conf;  // empty: pp_feed::conf()
    std::function<std::string()> ca_file;            // empty: pp_feed::ca_file()
  };
  explicit PpBjLobby(Options o = {});

  // Rows of a fresh scan of at most `timeout` s; when it gives none, a copy
  // of the last rows. `reload` means nothing here.
  std::vector<BJLobbyRow> scan(double timeout = 6.0, bool reload = false) override;
  std::vector<BJLobbyRow> last_rows() override;
  bool fresh(double max_age = PP_ROWS_FRESH) override;
  // Kind and text of the last scan's error, "" after a good scan.
  std::string err() const;
  // Rows of one scan become the last rows (an empty list changes nothing).
  void keep(const std::vector<BJLobbyRow>& rows);

  // The seven-seat tables that may be played; the last rows without `rows`.
  std::vector<BJLobbyRow> seat_rooms(const std::optional<std::vector<BJLobbyRow>>& rows = std::nullopt,
                                     bool allow_speed = false);
  static std::vector<BJLobbyRow> seat_rooms_of(const std::vector<BJLobbyRow>& rows, bool allow_speed = false);
  // At most `n` seven-seat tables with a free seat that fit the first stake
  // and the balance: most free seats, lowest minimum, then name.
  static std::vector<BJLobbyRow> pick(const std::vector<BJLobbyRow>& rows, std::size_t n = 5, double step1 = 0.0,
                                      std::optional<double> bal = std::nullopt,
                                      const std::set<std::string>& exclude = {}, bool allow_speed = false);
  // Open ONE tables: "One Blackjack <n>" by number first, then the others
  // by name.
  static std::vector<BJLobbyRow> one_rooms(const std::vector<BJLobbyRow>& rows);
  static std::vector<BJLobbyRow> pick_one(const std::vector<BJLobbyRow>& rows, double step1 = 0.0,
                                          std::optional<double> bal = std::nullopt,
                                          const std::set<std::string>& exclude = {});

  // Row look-ups; `rows` nothing: the last rows.
  std::optional<BJLobbyRow> row_of(const std::string& id, const std::optional<std::vector<BJLobbyRow>>& rows = std::nullopt);
  std::string loader_of(const std::string& id, const std::optional<std::vector<BJLobbyRow>>& rows = std::nullopt);
  bool is_one(const std::string& id, const std::optional<std::vector<BJLobbyRow>>& rows = std::nullopt);
  std::optional<BJLobbyRow> by_code(const std::string& code,
                                    const std::optional<std::vector<BJLobbyRow>>& rows = std::nullopt);
  // Pure forms of the same.
  static std::optional<BJLobbyRow> row_of_in(const std::string& id, const std::vector<BJLobbyRow>& rows);
  static std::string loader_in(const std::string& id, const std::vector<BJLobbyRow>& rows);
  static bool is_one_in(const std::string& id, const std::vector<BJLobbyRow>& rows);

 private:
  std::shared_ptr<core::Clock> clock_;
  Options o_;
  LastRows last_;
  mutable std::mutex err_m_;
  std::string err_;
};

// Whether an id is one of the known ONE tables.
bool known_one_id(const std::string& id);

// The process's Pragmatic lobby reader.
std::shared_ptr<PpBjLobby> pp_bj_lobby();

}  // namespace brisquel::blackjack
