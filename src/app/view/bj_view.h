#pragma once
// What the blackjack screens show and decide, without widgets: the tab and
// signature rules, the entry face per step, the automatic start, the status
// card's texts and colour keys, card and event texts, the P&L mapping, the
// run log, the count board lines, the sizing summary, and the edits of the
// bet and rules tabs (ladder and ramp editors, field commits, table lists).
// Every text comes from the message tables; amounts go through the money
// formatter handed in. Bad or missing input gives the neutral text ("-"),
// never an exception.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "blackjack/bj_contract.h"
#include "core/config.h"
#include "core/event_log.h"
#include "core/ladder_bounds.h"
#include "app/view/run_view.h"
#include "i18n/i18n.h"

namespace brisquel::view::bj {

using json = nlohmann::json;
using Block = config::Settings;  // the settings' `bj` block
using Money = std::function<std::string(double)>;

// ---- screen and tabs ----

// (key, label key) of the four tabs, in bar order.
const std::vector<std::pair<std::string, std::string>>& BJ_TABS();
// A stored tab that is not a tab key reads as "run".
std::string tab_of(std::string_view stored);

// What the shown tab was built from: (tab, ready, running, step).
struct Sig {
  std::string tab;
  bool ready = false, running = false;
  // Stop asked while a hand stands: the engine plays it out, then ends.
  bool finishing = false;
  std::string step;
  bool operator==(const Sig&) const = default;
};

// The status card's head: a silent browser while the engine runs, else
// bets failing window after window, finishing a hand, running, or the
// table ready.
StatusHead status_head(bool running, bool finishing, bool browser_silent, bool bets_failing = false);

// The entry steps during which the run tab shows progress and no Open button.
bool progress_step(std::string_view step);

// The run tab without a readable table: a note and whether Open shows.
struct EntryFace {
  std::string kind;   // "info", "warn" or "bad"
  std::string title;
  std::string body;   // "" when none
  bool open = false;  // the footer's Open button
};
// The entry's failure in the user's language: its code's message, a
// technical text's message, else the text as it came.
std::string entry_error_text(const i18n::I18n& tr, std::string_view error);
// `starting`: Open's start is still armed; a table the entry opened and the
// watcher cannot read yet shows as the wait for the game screen, with no
// Start to press beside the one already made.
EntryFace entry_face(const i18n::I18n& tr, std::string_view step, std::string_view error, bool starting = false);

// Whether the table the browser shows (the live snapshot `bj`) is of the
// kind the block chose; a snapshot that names no kind counts as one. A table
// of the other kind is not ready for Start: Open enters the chosen one first.
bool shows_chosen_kind(const Block& block, const json& snap);

// The automatic start after Open, checked on every tick. It stands for that
// one press and starts one engine at most: it is spent once an engine runs,
// whatever started it; cancelled by an entry that failed or asks for a
// log-in, and by one that reached the lobby but shows no readable table for
// AUTO_GRACE_TICKS ticks (the run tab then offers Start again, and a press
// long past must not start a run when a table shows up later).
enum class Auto { keep, start, cancel };
inline constexpr int AUTO_GRACE_TICKS = 20;
// `unready_ticks`: ticks in a row that saw "lobby_ready" without a readable table.
Auto autostart(bool armed, bool ready, bool running, std::string_view step, int unready_ticks = 0);

// What one tick does after the automatic start: rebuild on a new signature
// (never in a forced tick), else fill the run tab in place, else nothing.
enum class TickStep { rebuild, fill, idle };
TickStep tick_step(const Sig& now, const std::optional<Sig>& built, bool forced, bool run_tab_shown);

// ---- texts of the status card ----

// Card codes as "10♥ A♠"; unreadable codes skipped; "-" when none remain.
std::string _bj_cards(const json& cards);

// One event ({t, code, vals}) in the current language.
std::string _bj_ev_line(const i18n::I18n& tr, const json& event, const Money& money);

// A label's text and colour key ("" = the normal text colour).
struct Cell {
  std::string text;
  std::string colour;
  bool operator==(const Cell&) const = default;
};

// The amount rule in one line, the base as money.
std::string _bj_sizing_summary(const i18n::I18n& tr, const Block& block, const Money& money);

// bj_mode: the sizing summary and the count part; amber while the count is
// unfavourable, light green while it raises the stake.
Cell mode_cell(const i18n::I18n& tr, const Block& block, const json& status, const Money& money);

// bj_step and bj_ladder_line: for a ladder only, else "-" for both.
std::pair<Cell, Cell> step_cells(const Block& block, const json& status);

// The own hands of a status, else of the live snapshot: "cards (score)"
// joined by "  |  "; "-" when none.
std::string hands_text(const json& status, const json& snap);

// The status card: the table label and the fourteen rows by caption key.
struct CardFill {
  std::string table;
  std::vector<std::pair<std::string, Cell>> rows;  // in card order
  const Cell* row(std::string_view key) const;
};
// The caption keys of the fourteen rows, in card order.
const std::vector<std::string>& card_rows();
// Rows whose value is written in the monospace font.
bool mono_row(std::string_view key);
// `status` null: no engine ran yet (the snapshot's values show).
CardFill card_fill(const i18n::I18n& tr, const Block& block, const json& status, const json& snap,
                   const Money& money);

// The resume line while the engine waits to start again; nothing to hide it.
std::optional<std::string> resume_text(const i18n::I18n& tr, const json& status);

// ---- P&L graph and run log ----

// Blackjack event code -> graph code (_BJ_PNL_MAP).
const std::vector<std::pair<std::string_view, std::string_view>>& _BJ_PNL_MAP();
// The status's events with graph codes, and its event total.
struct PnlFeedIn {
  std::vector<core::EngineEvent> events;
  std::optional<std::int64_t> total;
};
PnlFeedIn _bj_pnl_status(const json& status);

// The run log: newest line first, cut back when it grows long.
class RunLog {
 public:
  static constexpr std::size_t CAP = 1500, KEEP = 999;
  struct Line {
    std::string text;
    std::string tag;  // win, lose, info
  };
  // Takes the status's new events; false when nothing changed.
  bool append(const json& status, const std::function<std::string(const json& event)>& line);
  // A rebuilt tab shows the kept events again.
  void rebuild() { shown_ = 0; }
  void clear() { lines_.clear(); }
  const std::deque<Line>& lines() const { return lines_; }
  std::int64_t shown() const { return shown_; }

 private:
  std::deque<Line> lines_;
  std::int64_t shown_ = 0;
};
std::string log_tag(const json& event);

// ---- count board ----

struct BoardLine {
  std::string id, name;
  Cell value;
};
std::vector<BoardLine> board_lines(const i18n::I18n& tr, const std::vector<json>& rows, const Block& block);
std::vector<std::string> board_ids(const std::vector<json>& rows);

// ---- actions ----

// The first stake handed to the entry: the first positive ladder amount for
// a ladder, else the base (1 when unset); 0 when unreadable.
double first_stake(const Block& block);
// The stakes one losing run of the plan puts down: the ladder's steps for a
// ladder, else the first stake alone; none when that is 0 or less.
std::vector<double> plan_stakes(const Block& block);

// ---- field edits ----

// The shortest form with at most six significant digits.
std::string num_text(double v);

enum class FieldKind { real, whole, text };
// A field's first text: numbers in the short form (0 when unset).
std::string field_text(FieldKind kind, const Block* stored);
// The value a field commits: nothing when its text is what it was shown
// with, or when a number field holds no number. Empty number text is 0.
std::optional<Block> field_commit(FieldKind kind, std::string_view shown, std::string_view typed);

// The block's ladder: its positive amounts.
std::vector<double> ladder_of(const Block& block);
// A ladder editor button: fill_mult, fill_recover, fill_same, fill_clear,
// step_add, step_del. `need_base` when the button needs a base and the base
// is 0; `ladder` nothing when nothing changes.
struct LadderEdit {
  std::optional<std::vector<double>> ladder;
  bool need_base = false;
};
LadderEdit ladder_edit(std::string_view op, const std::vector<double>& ladder, double base);
constexpr std::size_t LADDER_MAX = core::LADDER_STEPS_MAX;
// A step field: "," groups thousands; a positive amount rounded to cents.
std::optional<double> ladder_step_of(std::string_view text);
// save_table: every field that holds a positive amount; nothing when none.
std::optional<std::vector<double>> ladder_from_fields(const std::vector<std::string>& texts);
// bj_ladder_cur filled with the ladder.
std::string ladder_text(const i18n::I18n& tr, std::string_view key, const std::vector<double>& ladder);
Block ladder_json(const std::vector<double>& ladder);

// The count ramp as (true count, multiplier) rows; unreadable rows left out.
using RampRow = std::pair<double, double>;
std::vector<RampRow> ramp_of(const Block& block);
// Rows with a multiplier above 0, sorted by true count.
Block ramp_json(std::vector<RampRow> rows);
std::vector<RampRow> ramp_add(std::vector<RampRow> rows);
std::vector<RampRow> ramp_del(std::vector<RampRow> rows);
// A number with "," as the decimal mark; empty is 0.
std::optional<double> comma_decimal(std::string_view text);
// One ramp card's commit. `row` is the pair the card shows (its own row,
// found again by value after the stored ramp was re-sorted). `ramp` nothing:
// refused, the card shows `shown` again.
struct RampCommit {
  std::optional<std::vector<RampRow>> ramp;
  RampRow shown;
};
RampCommit ramp_commit(const std::vector<RampRow>& ramp, RampRow row, std::string_view tc_text,
                       std::string_view mult_text);

// ---- bet tab ----

struct TableItem {
  std::string id, name;
  bool operator==(const TableItem&) const = default;
};
// The table drop-down: the block key it edits and its entries. `scan`: the
// rows of the provider's last lobby scan (nothing when the read failed).
struct TableList {
  std::string key;
  std::vector<TableItem> items;
};
TableList table_list(bool pp, std::string_view kind, const std::optional<std::vector<blackjack::BJLobbyRow>>& scan);
// The entry the drop-down shows for a stored id: its name, the first entry
// when nothing is stored, the raw id when it is not listed.
std::string table_shown(const TableList& list, std::string_view stored);

// Confirmation texts of the save buttons.
std::string count_confirm(const i18n::I18n& tr, const Block& block, const Money& money);
std::string watch_confirm(const i18n::I18n& tr, const Block& block);

}  // namespace brisquel::view::bj
