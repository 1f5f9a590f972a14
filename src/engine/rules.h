#pragma once
// Interpreter of pick rules. A rule (PickRule) is data sent by the service;
// given a rule, a bead road and a small per-table state map, `rule_pick`
// answers for the next hand: bet on a side, wait, or leave the table.
//
// Pure: reads only its arguments, writes only into the state map it is given,
// no file, clock or network; randomness (random kinds) only through
// core::random().
//
// Thread use: a registry rule may be changed in place by a heartbeat
// refresh, so one judgement reads it under cfgmap::read_guard():
//
//   rules::Verdict v = rules::judge(cfg.rule(i), room.bead, turn, &state);
//
// or, to read more keys of the rule (on_win, wins_leave, ...) in the same
// consistent view:
//
//   auto guard = cfgmap::read_guard();
//   const rules::json& rule = cfg.rule(i) ? *cfg.rule(i) : rules::json();
//   rules::Verdict v = rules::rule_pick(rule, room.bead, turn, &state);
//
// Every index a rule names (rows, columns, offsets, pairs, slots) is checked
// against the road: a value out of range, negative or unreadable makes the
// rule wait, never read outside the road.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cfgmap.h"
#include "core/random.h"
#include "core/road.h"
#include "engine/verdict.h"

namespace brisquel::rules {

using json = nlohmann::json;
using PickRule = json;

// Reason texts (the engine acts on the action only).
inline constexpr std::string_view REASON_REF_TIE = "참고할 자리에 타이";
inline constexpr std::string_view REASON_SHORT = "%d줄이 아직 안 찼습니다";
inline constexpr std::string_view REASON_MISMATCH = "조건 불일치";
inline constexpr std::string_view REASON_ROOM_UNFIT = "이 방은 조건이 맞지 않습니다";
inline constexpr std::string_view REASON_REF_TIE_CODE = "ref_tie";

// The road reduced to its cells (core/road): from text, from a JSON list of
// "P"/"B"/"T" (a RoomState bead or LobbyRow seq) or a JSON text.
using core::bead_cells;
using core::road_cells;

// 'B' for 'P', 'P' for anything else.
char opposite(char v);

// The judgement for the next hand. `rule` null/non-object = the default kind
// with no keys. `road` is filtered to its cells first. `turn`: bets placed
// with this pick at this table (0 for the first). `state`: the per-table
// state map (null = nothing is remembered).
// A JSON bead goes through bead_cells() first.
Verdict rule_pick(const json& rule, std::string_view road, std::int64_t turn = 0, json* state = nullptr);

// The engine's entry point for a registry rule: `rule_pick` under the
// registry's read guard (a null rule is the default kind with no keys).
// Not for callers that already hold cfgmap::read_guard().
Verdict judge(const cfgmap::PickRulePtr& rule, std::string_view road, std::int64_t turn = 0,
              json* state = nullptr);

// Position of a cell: column and row, both 0-based.
struct Cell {
  std::int64_t col = 0;
  std::int64_t row = 0;
  bool operator==(const Cell&) const = default;
};

// The next hand's position for a road of `n` cells.
Cell next_cell(std::size_t n);
// The cell the rule will bet on next.
Cell next_slot(std::string_view cells, const json& rule);

// Reference values: nothing (cannot be read), one or two letters, or leave.
struct RefValue {
  enum class Kind { none, values, leave } kind = Kind::none;
  char a = 0;  // 'P' or 'B'
  char b = 0;  // second value, 0 when there is one only
  std::string reason;  // leave
  bool operator==(const RefValue&) const = default;
};
RefValue rule_ref_value(std::string_view cells, const json& rule, std::optional<Cell> at = std::nullopt);

// Whether a table's road suits the rule at all: the rule's `rooms`
// conditions (min_cols, max_hands) and then the kind's test. `state` null in
// the lobby, the per-table state map in a table; it is never written.
bool rule_room_ok(const json& rule, std::string_view road, const json* state = nullptr);

// ---- the other kinds ----
// A judge of one rule kind. `cells` are already filtered; `state` is what
// the dispatch hands on for that kind (may be null).
using KindJudge = std::function<Verdict(const json& rule, std::string_view cells, std::int64_t turn, json* state)>;

// Table suitability of a kind: (rule, cells, state or null) -> suitable.
using KindRoomOk = std::function<bool(const json& rule, std::string_view cells, const json* state)>;

// How the dispatch prepares a kind's judge.
struct KindEntry {
  KindJudge judge;
  // For "streak", "chop" and "road2": the kind's own table test.
  KindRoomOk room_ok;
  // Wait while the road has fewer full columns than rooms.min_cols.
  bool wait_short = false;
  enum class StateUse { none, given, given_or_fresh } state = StateUse::given;
};

// Replaces the judge of a kind. The kinds "random", "streak", "phoenix",
// "road2", "grid", "cycle", "chop" and "flip" come registered; a kind that
// is not registered is judged as the default kind.
void register_kind(const std::string& kind, KindEntry entry);

// ---- random kind ----
// Longest sequence a random rule can ask for.
inline constexpr std::int64_t MAX_SEQ_LEN = 50;
// How many sequences the recent list keeps.
inline constexpr std::size_t RECENT_KEEP = 60;

// 0..50: the rule's seq_len when it is a map of kind "random", else 0.
std::int64_t random_seq_len(const json& rule);
// The rule's max_run, 0 when absent, negative or unreadable.
std::int64_t random_max_run(const json& rule);
// A new sequence of "P"/"B" of length n (at most MAX_SEQ_LEN), or one entry
// of the rule's pool, appended to the process-wide recent list. `max_run` 0
// = no run limit; `rule` null = no constraints. Draws from `rng`, or from
// core::random() when null. Thread-safe.
std::string random_seq(std::int64_t n, std::int64_t max_run = 0, const json& rule = json(),
                       core::Random* rng = nullptr);
// The recent list, oldest first (for the status view and tests).
std::vector<std::string> random_recent();
// Empties the recent list (tests only).
void random_recent_clear();

// ---- flip kind ----
// 'P' when the rule's start is "player", else 'B'.
char flip_start_side(const json& rule);
// Losses in a row before the side changes: at least 1; 3 when absent, 0 or
// unreadable.
std::int64_t flip_after(const json& rule);
// Keeps a flip record {side, losses} after a won or lost hand (never a tie).
// A record that is no map becomes one.
void flip_settle(const json& rule, json& f, bool won);

// ---- road terms ----
// Runs of the counted (non-tie) results: (side, length) pairs.
std::vector<std::pair<char, std::int64_t>> road_cols(std::string_view cells);
// The road2 key "a,b|c|S", or nothing with fewer than three runs.
std::optional<std::string> road2_key(std::string_view cells);

// ---- streak kind ----
struct StreakRun {
  std::int64_t run = 0;
  char next = 0;  // predicted next letter, 0 when nothing matched
  bool operator==(const StreakRun&) const = default;
};
// How long the newest results `nt` follow the periodic shape `p`.
StreakRun streak_run(std::string_view nt, std::string_view p);
struct StreakFind {
  std::string shape;
  std::int64_t run = 0;
  char next = 0;
  bool operator==(const StreakFind&) const = default;
};
// The shape the streak rule plays on this road (the locked one in a table),
// or nothing.
std::optional<StreakFind> streak_find(const json& rule, std::string_view cells, const json* state);

// ---- chop kind ----
struct ChopNums {
  std::int64_t head = 12, max_rep = 4, bet_upto = 2, watch = 3, quit = 4, any_run = 0;
};
// Nothing when a number of the rule cannot be read.
std::optional<ChopNums> chop_nums(const json& rule);
struct ChopState {
  enum class Kind { short_, not_eligible, eligible } kind = Kind::short_;
  std::int64_t run = 0;  // current run's length (eligible)
  char last = 0;         // last result (eligible)
};
ChopState chop_state(const ChopNums& nums, std::string_view cells);

// ---- phoenix kind ----
// The side ('P' or 'B') a rule line fires for, or 0. `counted`: the counted
// results; `runs`: their runs.
char phx_fire(const json& line, std::string_view counted, const std::vector<std::pair<char, std::int64_t>>& runs);

// Internal helpers shared with the kind judges.
namespace detail {
// Whole number of a rule value, clamped so that index arithmetic cannot
// overflow; nothing when unreadable.
std::optional<std::int64_t> whole(const json* v);
std::int64_t whole_or(const json& obj, std::string_view key, std::int64_t def);
// The rule's `rooms` when it is a map, else an empty map.
const json& rooms_cond(const json& rule);
// A whole-number key of a kind: `def` when absent or null, and also when the
// value is empty or 0 unless `zero_ok`; nothing when it cannot be read.
std::optional<std::int64_t> kind_whole(const json& rule, std::string_view key, std::int64_t def, bool zero_ok);
// The generator's tests of a sequence: pure alternation or pure runs; a
// plain or pair alternation of `len` letters; two equal adjacent blocks of
// length 2..`d`.
bool seq_is_pure(std::string_view s);
bool seq_has_pattern(std::string_view s, std::int64_t len);
bool seq_has_double(std::string_view s, std::int64_t d);
// The judges and table tests of the kinds shipped with the interpreter.
std::map<std::string, KindEntry> builtin_kinds();
}  // namespace detail

}  // namespace brisquel::rules
