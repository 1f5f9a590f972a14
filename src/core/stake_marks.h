#pragma once
// Stakes about to go on the table, written down in the data folder before
// the first chip of them is pressed, and crossed off once their journal row
// is written. The file (stakes_standing.jsonl) is a log kept open: a mark is
// one line appended and synced to the disk, a change of its amount, round or
// row a short line of what changed, its crossing-off another; it is emptied
// now and then when no mark stands. A program killed with a stake
// standing leaves its mark behind; the next start turns every such mark into
// an unsettled journal row, or into nothing when the stake's own row reached
// the journal before the kill: every row of a marked stake carries the mark's
// id (the journals' `mark` column), and only that row settles it. Several
// stakes may stand at once (the multi-room watcher's minimums beside the
// engine's own). A list left by an older version (stakes_standing.json) is
// read at the start too. Thread-safe; never throws.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace brisquel::core {

struct StakeMark {
  std::string id;       // unique while it stands (new_mark_id); the `mark` column of its rows
  std::string journal;  // "bets.csv" or "bj_bets.csv"
  std::string header;   // the journal's header line, for a journal made anew
  std::string time;     // local "%Y-%m-%d %H:%M:%S", as the journal's `time`
  std::string table;
  std::string round;    // the round's id where the journal keeps one, else ""
  std::string side;     // the `side` column where the journal has one, else ""
  double stake = 0;
  std::string row;      // the unsettled row the stake gets if it is left, with its line end
  // The hand's bet record (JSON) once the hand settled but its record could
  // not reach the outbox: `row` is then its settled row, and the next start
  // hands the record on before it writes the row.
  std::string record;
  // Written by an older version, whose rows carry no mark: its row is the
  // first at or after it for its round, or its table and side.
  bool unkeyed = false;
};

// An id no other mark of this data folder has, across starts too.
std::string new_mark_id();

// What happened to a stake written down as unsettled (the `note` column).
inline constexpr std::string_view LEFT_AT_THE_END = "stood when the program ended";
inline constexpr std::string_view NO_RESULT_READ = "its result could not be read";
// The `note` of an unsettled row: what happened, and whether its amount is
// what the table showed or only what was meant.
std::string unsettled_note(std::string_view what, bool amount_seen);

// Writes `m` down (in place of a mark with its id); true once it is on the disk.
bool mark_stake(const StakeMark& m);
// Crosses mark `id` off.
bool clear_stake(const std::string& id);
// The marks that stand.
std::vector<StakeMark> standing_stakes();

// The one stake of an engine that stands at a time: marked before its
// first chip, marked again when what landed differs, crossed off once its
// row is written or nothing stood after all. A mark whose row is in the
// journal is crossed off with the next mark, in the same write (its row
// settles it should a kill come first), or at flush(). Used by the engine's
// thread only.
class StakeMarkSlot {
 public:
  StakeMarkSlot() = default;
  ~StakeMarkSlot() { flush(); }
  StakeMarkSlot(const StakeMarkSlot&) = delete;
  StakeMarkSlot& operator=(const StakeMarkSlot&) = delete;
  // Writes `m` down (under a new id when it has none); false when it is not
  // on the disk (the stake must not be placed).
  bool put(StakeMark m);
  // The standing mark written again when another amount, round or row
  // stood; nothing without one.
  void update(double stake, const std::string& round, const std::string& row);
  // Crosses the standing mark off (kept on disk when that fails: the next
  // start finds its row and only crosses it off).
  void clear();
  // The standing mark's row is in its journal: crossed off with the next
  // mark or at flush().
  void row_written();
  // Writes a crossing-off still owed.
  void flush();
  const std::optional<StakeMark>& mark() const { return mark_; }
  // The standing mark's id; "" without one.
  std::string id() const { return mark_ ? mark_->id : std::string(); }

 private:
  std::optional<StakeMark> mark_;
  std::string crossed_;  // a mark whose row is written, not yet crossed off on disk
};

class JournalFile;

// A settled hand's row for `journal`, under its stake's mark `mark`.
// `record`: the hand's record (JSON) when the outbox could not take it, ""
// when it is on disk. The mark then carries the settled row and the record
// first, and the row waits in the journal until the record is on disk: a
// kill at any moment loses neither (the next start hands the record on,
// then writes the row). True when the row is in the file now; its mark is
// then the caller's to cross off (one that waited is crossed off with its
// row).
bool write_settled_row(JournalFile& journal, const std::string& row, const std::string& mark,
                       const std::string& record);

// What the start made of the marks an earlier run left.
struct LeftStakes {
  int written = 0;                      // unsettled rows written
  int had_row = 0;                      // already in their journal: only crossed off
  int settled = 0;                      // settled rows written, their records handed on
  std::vector<std::string> unwritable;  // journals that took no row (their marks kept)
};
// Turns every mark left by an earlier run into an unsettled row of its
// journal, with an error.log line, and crosses it off; a mark of a hand
// that settled gets its settled row once `keep` (the bet sink) has its
// record on disk (kept marked while it has not). Called once at the start,
// before the unsettled rows are told.
LeftStakes settle_left_stakes(const std::function<bool(const nlohmann::json&)>& keep = {});

}  // namespace brisquel::core
