#pragma once
// Bankroll, limits and recovery without widgets: the texts of the number
// fields, the linked amount and percent of each limit row, what a capital
// change re-derives, what the panel's commit writes into the settings,
// where the capital follows the balance, the help and record lines, and
// the recovery multiplier. The panel (screens/fund.cpp) only shows these
// and wires its fields to them.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/config.h"

namespace brisquel::i18n {
class I18n;
}

namespace brisquel::view::fund {

using Json = nlohmann::ordered_json;
using MoneyFn = std::function<std::string(double)>;

// _LIMIT_VARS: the four linked rows, in this order.
// `by_pct_key` is true while the user's own choice for the row is the percent
// (the amount then follows the capital); otherwise the amount is kept as
// typed and the percent follows it.
struct LimitVar {
  std::string_view amount_key, pct_key;
  int kind;  // 0 take-profit, 1 stop-loss, 2 trailing
  std::string_view by_pct_key;
};
inline constexpr LimitVar LIMIT_VARS[4] = {{"tp_amount", "tp_pct", 0, "tp_by_pct"},
                                           {"sl_amount", "sl_pct", 1, "sl_by_pct"},
                                           {"tr_arm_amount", "tr_arm_pct", 2, "tr_arm_by_pct"},
                                           {"tr_back_amount", "tr_back_pct", 2, "tr_back_by_pct"}};
// Whether a row's percent leads: the user typed it last, or (older settings)
// a percent is stored with no amount beside it.
bool pct_leads(const config::Settings& s, const LimitVar& row);
// The three limit kinds and their key prefixes.
inline constexpr std::string_view KINDS[3] = {"tp", "sl", "tr"};

// ---- number texts ----
// _cyc_text: whole values without decimals, others in printf "%g" form.
std::string cyc_text(double v);
// _cap_text: "" for 0 or no number; whole values as integers; else two decimals.
std::string cap_text(const Json& v);
// An amount or percent field as a number; not a number (a "," included) is 0.
double field_num(std::string_view text);
// The text of an amount or percent the program derives: two decimals at most, "" for 0.
std::string derived_text(double v);
// A restart count field: a whole number clamped to 1..99; 1 for anything else.
int restart_count(std::string_view text);
// A restart wait field in minutes: the number without its fraction, 0..1440; 0 for no number.
int restart_wait(std::string_view text);

// ---- times (HH:MM) ----
struct HourMinute {
  int h = 12, m = 0;
  bool operator==(const HourMinute&) const = default;
};
// The first two ":" parts as whole numbers; "" and anything unreadable give 12:00.
HourMinute parse_hm(std::string_view text);
std::string hm_text(HourMinute t);
// What the picker shows and writes back for a stored time: the hour clamped
// to 0..23, the minute clamped to 0..59 and rounded down to a multiple of 5.
HourMinute picker_time(std::string_view stored);

// ---- the linked amount and percent ----
// _limit_capital: the capital field's number ("," removed) when above 0, else the stored capital.
double limit_capital(std::string_view field_text, const config::Settings& s);
// The percent text for an amount: amount / capital x 100; "" when either is 0.
std::string pct_for(double amount, double capital);
// The amount text for a percent: capital x percent / 100; "" when the
// percent is 0; nothing (the amount stays) without a capital.
std::optional<std::string> amount_for(double pct, double capital);

// _limit_pair: the first texts of a row, and the amount to write into the
// settings at once when a stored percent leads.
struct PairInit {
  std::string amount, pct;
  std::optional<double> store_amount;
  bool by_pct = false;  // the percent leads
};
PairInit limit_pair(const config::Settings& s, const LimitVar& row, double suggestion, double capital);

// One row's texts as the panel holds them; `linked`: its pair is on screen.
struct RowTexts {
  std::string amount, pct;
  bool linked = false;
  bool by_pct = false;  // the percent leads (the user chose it); else the amount does
};
// _refresh_limit_pcts after a capital change: the new texts in `rows`,
// the amounts to store (key, value) and whether an amount moved.
struct Rederived {
  bool texts_changed = false;   // any text changed (the commit is scheduled)
  bool amount_changed = false;  // an amount followed its percent (saved and pushed at once)
  std::vector<std::pair<std::string, double>> store;
};
Rederived refresh_limit_pcts(std::array<RowTexts, 4>& rows, double capital);

// ---- the commit ----
struct KindTexts {
  bool restart = false;
  std::string count, wait;
};
struct Schedule {
  bool start_on = false, off_on = false;
  std::string start, off_from, off_to;  // HH:MM as the pickers hold them
};
struct PanelTexts {
  std::array<RowTexts, 4> rows;
  std::array<KindTexts, 3> kinds;
  std::optional<Schedule> schedule;
};
// _save_fund's writes: amounts and percents (not below 0), restart flags,
// counts and waits, the schedule when its texts exist.
void write_fund(config::Settings& s, const PanelTexts& t);
// The panel's texts as a build makes them from the settings; `base` is
// step 1 and `ladder` one full ladder. Derived amounts go into the settings
// in memory (the next save writes them).
PanelTexts panel_texts(config::Settings& s, double base, double ladder, double capital);

// ---- where the capital comes from ----
struct FollowIn {
  bool manual = false;
  std::string run_state;                 // LOGGED_IN, WAIT_STAKE, READY, RUNNING, DONE
  std::optional<double> engine_start;    // the engine's start balance
  std::optional<double> live;            // the watcher's last balance
  double capital = 0;
  bool run_tab_shown = false;
};
struct FollowOut {
  enum class Kind { none, set_capital, store } kind = Kind::none;
  double value = 0;
  bool redraw = false;  // the run tab in READY or DONE shows the new capital
  bool operator==(const FollowOut&) const = default;
};
// _auto_capital_tick on the baccarat main screen.
FollowOut capital_follow(const FollowIn& in);

// A change of the capital field. A text the program put there never
// counts as typed; a typed number that differs from the stored capital is
// stored (at two decimals) and switches to typed.
struct CapitalEdit {
  bool number = false;  // false: not a number; nothing happens
  double value = 0;     // the field's number ("," removed, "" is 0)
  bool store = false;   // store `value` as capital and set capital_manual
};
CapitalEdit capital_typed(std::string_view text, double stored_capital, bool by_program);

// ---- help, record ----
struct HelpIn {
  double ladder = 0, base = 0;
  std::array<bool, 3> on{};        // tp_on, sl_on, tr_on of the settings
  std::array<KindTexts, 3> kinds;  // restart boxes and counts as on screen
  std::string sl_amount;           // the stop-loss amount text
  std::string empty_key = "no_amounts";  // said when there is no ladder: where this screen sets its amounts
};
// _update_fund_calc's text: `empty_key`, or `fund_help` and the restart notes on a second line.
std::string fund_help(const i18n::I18n& tr, const MoneyFn& money, const HelpIn& in);
// The record counts from the last reset press: the run's hands and P&L
// less what they were then. A run that started since (its figures below
// the mark) counts whole again.
struct RecordMark {
  long long count = 0;
  double pnl = 0;
};
RecordMark record_since(long long count, double pnl, const RecordMark& mark);
// _profit_text: "Rounds 1,234 · Net P/L +$5".
std::string profit_text(const i18n::I18n& tr, const MoneyFn& money, long long count, double pnl);

// ---- recovery ----
// The multiplier field: a number of at least 1, else nothing ("", "1,5", 0.5).
std::optional<double> recovery_mult_of(std::string_view text);
// The stored multiplier: at least 1; 2 when absent, 0 or unreadable.
double stored_recovery_mult(const config::Settings& s);
// printf "%g".
std::string g_text(double v);
// The information line and its colour key.
struct Line {
  std::string text, colour;
};
Line recovery_info(const i18n::I18n& tr, const MoneyFn& money, double ladder, bool on, double mult);

}  // namespace brisquel::view::fund
