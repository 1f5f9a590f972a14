#pragma once
// What the user stakes, as data: the order table (`fixed_amounts` with
// `tie_amounts` beside it), its fills and step buttons, the automatic tie
// stakes, the tie and paroli switches, the base amount text, and the saved
// bet tables (`bet_tables`, `active_bet`). No widgets: the bet tab calls
// these and draws again when they say so.
//
// Amounts the window computes are stored in 2-decimal form (round_amt);
// amounts the user types are stored as typed, except that no negative stake
// is ever stored.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/ladder_bounds.h"
#include "i18n/i18n.h"

namespace brisquel::view {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t MAX_BETS = core::BET_TABLES_MAX;
inline constexpr std::size_t MAX_STEPS = core::LADDER_STEPS_MAX;
// Texts that count as an empty tie cell; only "-" is ever written.
inline constexpr std::string_view TIE_MARKS[] = {"타이꺼짐", "tie off", "타이", "tie", "-"};
bool is_tie_mark(std::string_view text);

// _round_amt: 2-decimal form of the exact stored value; whole results are
// JSON integers.
Json _round_amt(double v);
// _snap_chip: any value as a number in 2-decimal form; 0 when it is no number.
Json _snap_chip(const Json& v);
// A cell's text as a number: commas and outer blanks dropped, "" is 0;
// nothing when it is no number.
std::optional<double> cell_number(std::string_view text);
// _fmt_base: the base entry's text cleaned as it is typed.
std::string _fmt_base(std::string_view text);
// The paroli count text: "" is 1, cut toward zero, clamped to 1..20; no
// number gives `current`.
int paroli_count(std::string_view text, int current);

// paroli_n as stored, as a whole number 1..20; absent, empty, 0 or junk give 1.
int paroli_n_of(const Json& v);

// The bet fields the window holds (loaded from the document, changed by the
// tab, written back into the document by the operations below).
struct BetFields {
  Json bet_base = 0;
  std::string bet_method = "martin";
  Json martin_mult = 2.0;
  Json martin_steps = 4;
  bool tie_on = false;
  bool paroli_on = false;
  int paroli_n = 1;
  bool banker_fee = false;
  Json banker_rate = 5;
  std::string round_mode = "nearest";
  std::int64_t active_bet = -1;
};
// The fields of a document; wrong kinds read as the defaults.
BetFields bet_fields_of(const Json& settings);

class BetModel {
 public:
  struct Sources {
    config::Settings* settings = nullptr;  // required
    BetFields* fields = nullptr;           // required
    const i18n::I18n* tr = nullptr;        // required
    std::function<double()> chip_unit;     // empty: 1
    std::function<void()> save;            // the window's _save; empty: nothing
  };
  explicit BetModel(Sources src);

  // The order table and tie list as numbers (wrong kinds read as empty, junk elements as 0).
  std::vector<double> _order_amounts() const;
  std::vector<double> tie_amounts() const;
  double chip_unit() const;
  // _compute_steps: the stakes a saved table stores as `amounts`.
  Json _compute_steps() const;
  // _tie_text: the tie of step i+1 as written in its cell; "" for 0 / none.
  std::string _tie_text(std::size_t i) const;

  // ---- cells (in memory only; Return or leaving the cell saves) ----
  // _order_edited: false when the text is no number (nothing changed).
  bool _order_edited(std::size_t idx, std::string_view text);
  bool _tie_edited(std::size_t idx, std::string_view text);
  // _order_apply's store: both lists into the document, then save.
  void store_cells();
  // The neat text of a cell after Return: amount cells _amt_text, tie cells _amt_text or "-".
  std::string neat_amount(std::size_t idx) const;
  std::string neat_tie(std::size_t idx) const;

  // ---- fills and steps (each commits: the caller redraws) ----
  void _fill_mult();
  void _fill_recover();
  void _fill_same();
  void _fill_clear();
  // false (nothing happened) at 20 steps.
  bool _step_add(std::string_view mult_text = "2");
  bool _step_del();
  void _commit_order();
  void _fill_tie();
  void _toggle_tie();
  void _toggle_paroli(bool on);
  // The count text to show; stores and saves only a changed count.
  std::string _set_paroli_n(std::string_view text);
  void toggle_banker_fee(bool on);

  // ---- base amount and rate (window fields only) ----
  // _live_bet_update: the typed texts into the fields; a text that is no
  // number (or an entry not built: nothing) leaves its field.
  void _live_bet_update(std::optional<std::string_view> base_text, std::optional<std::string_view> mult_text,
                        std::optional<std::string_view> rate_text);
  // _apply_base: the base into the document and saved.
  void _apply_base(std::string_view base_text, std::string_view mult_text,
                   std::optional<std::string_view> rate_text);

  // ---- saved tables ----
  const Json& tables() const;
  std::int64_t active() const;
  std::string _table_label(const Json& tb) const;
  std::string _table_name() const;
  // _save_bet: false when ten tables are saved (the fields still took effect).
  bool _save_bet(std::string_view base_text, std::string_view mult_text, std::optional<std::string_view> rate_text);
  void _use_bet_table(std::size_t idx);
  void _apply_bet_table(std::size_t idx);
  void _del_bet_table(std::size_t idx);
  // The steps below the chip unit (the tab's warning); 0 while no chip is known.
  int steps_below_chip(bool chips_known) const;

 private:
  Json& doc();
  double base_start() const;
  std::size_t fill_steps() const;
  void set_order(const std::vector<double>& v);

  Sources src_;
};

}  // namespace brisquel::view
