#pragma once
// Texts made from the codes and values that the engines, the backend and the
// service report: which message key shows a code, what a code without a key
// falls back to, and how an event's values become the texts its message is
// filled with. The window only calls these; money formatting is passed in.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/reason.h"
#include "i18n/i18n.h"

namespace brisquel::i18n {

// The display form of an amount of money (the window's formatter).
using Money = std::function<std::string(double)>;

// --- Reasons ----------------------------------------------------------------

// The message of a reason code ("rs_" + code) filled with its values, money
// values through `money`, the others as plain text; the template unfilled
// where a value is missing. Nothing for a code no table row or message knows.
std::optional<std::string> reason_text(const I18n& tr, const core::Reason& rc, const Money& money);
// Each value of `vals` that has a reason beside it (core::put_reason) as the
// reason's text; the others as they are.
nlohmann::json with_reason_texts(const I18n& tr, const nlohmann::json& vals, const Money& money);
// The same on values the caller hands over (no copy of them is made).
nlohmann::json with_reason_texts(const I18n& tr, nlohmann::json&& vals, const Money& money);

// --- Baccarat engine events -------------------------------------------------

// "ev_" + code; for "limit_stop" the key follows the value `kind`:
// ev_limit_stop_sl for "sl", ev_limit_stop_tr for "tr", else ev_limit_stop.
std::string event_key(std::string_view code, const nlohmann::json& vals);

// The values an event's message is filled with: a value with a reason code
// as the reason's text; amount and pnl as money;
// side, want and got as side words; a room-choice why (user, fixed, fit,
// none) as its why_ text; for "limits" the text of the limits set, joined
// with " · " ("" when none); for "rnd_seq_new" n (length of seq) and at
// (pos + 1); for "team_stop" why as the team_stopped_ text. Every other value
// goes in as it came.
nlohmann::json event_values(const I18n& tr, std::string_view code, const nlohmann::json& vals, const Money& money);
// The same on values the caller hands over (no copy of them is made).
nlohmann::json event_values(const I18n& tr, std::string_view code, nlohmann::json&& vals, const Money& money);

// The form of an event's message `key` for its count, the whole number
// value `n`, when it has one (I18n::plural); `key` otherwise.
std::string counted(const I18n& tr, std::string key, const nlohmann::json& vals);

// The line shown for an event: its message filled with event_values; a text
// that cannot be filled shows unfilled; a code without a message shows as
// the code itself.
std::string event_text(const I18n& tr, std::string_view code, const nlohmann::json& vals, const Money& money);

// The side word of "P"/"Player", "B"/"Banker", "T"/"Tie"; other values as
// they are.
std::string side_word(const I18n& tr, std::string_view side);
// The same side as a line of money staked on it names it: the case after
// "on", with the preposition where the language joins it to its article.
std::string staked_side_word(const I18n& tr, std::string_view side);

// --- Blackjack --------------------------------------------------------------

// The key that shows a blackjack event: bj_ev_ + code, else the baccarat
// event key when some table knows it, else nothing (the code shows itself).
std::optional<std::string> bj_event_key(const I18n& tr, std::string_view code, const nlohmann::json& vals);

// A card code as the status card writes it ("KD", "SQ", "10h", "T" ->
// "K♦", "Q♠", "10♥", "10"): a rank with at most one suit letter before or
// after it. Nothing for anything else ("16", "?", "hidden").
std::optional<std::string> card_face(std::string_view code);
// Each word of `text` that is a card code, with or without a count mark
// after it (⁺ ⁻ ⁰), as its face; other words and the spacing as they are.
std::string card_words(std::string_view text);

// act and res as their words, net as its sign and the money of its absolute
// value, pnl, amount, need and bal as money, take as yes or no.
using TechText = std::function<std::string(const std::string&)>;
nlohmann::json bj_event_values(const I18n& tr, const nlohmann::json& vals, const Money& money,
                               const TechText& tech = {});

// The line shown for a blackjack event; an event that falls back to its
// baccarat message is filled the baccarat way.
std::string bj_event_text(const I18n& tr, std::string_view code, const nlohmann::json& vals, const Money& money,
                          const TechText& tech = {});

// Words of a decision, a hand result and an entry step ("wait_lobby" reads
// as "wait_iframe"); the code itself when no table knows it.
std::string bj_act_text(const I18n& tr, std::string_view act);
std::string bj_res_text(const I18n& tr, std::string_view res);
std::string bj_step_text(const I18n& tr, std::string_view step);
// A table phase: "Unknown" when there is none, the raw phase without a key.
std::string bj_phase_text(const I18n& tr, std::string_view phase);
// A watched room's status: "watching" when absent.
std::string bj_watch_status_text(const I18n& tr, std::string_view status);

// --- Casino entry, start checks --------------------------------------------

// The progress line of a baccarat entry step (Evolution, Pragmatic and DB
// steps); nothing for steps that show no line.
std::optional<std::string> entry_step_key(std::string_view step);

// The two lines of a DB site that cannot be reached ("db_unreach",
// "db_unreach_addr"); {btn} names the Open button. Nothing for other steps.
struct NoteText {
  std::string title;
  std::string body;
};
std::optional<NoteText> db_unreach_note(const I18n& tr, std::string_view step);

// Why Start was refused by the bet plan; an unknown code says the amounts
// are missing. `min` (db_min_bet, pp_min_bet) is shown as money.
std::string plan_problem_key(std::string_view code);
std::string plan_problem_text(const I18n& tr, std::string_view code, const nlohmann::json& min, const Money& money);

// The question asked when the casino is not ready at Start; an unknown code
// asks to reopen the site.
std::string readiness_key(std::string_view code);

// --- Team mode ---------------------------------------------------------------

// A team call's failure reason: none means offline; a reason without a key
// shows as it came.
std::string team_error_text(const I18n& tr, std::string_view reason);
// Why a team stopped; a reason without a key shows as it came.
std::string team_stopped_text(const I18n& tr, std::string_view why);

// --- Keys of the control screens -------------------------------------------

std::string tg_pref_key(std::string_view pref);        // tg_p_<hand|bust|lost|daily>
std::string kind_sub_key(std::string_view type);       // kind_sub_<vesk|shape|pj|seat|ai>
std::string used_note_key(std::string_view bet_mode);  // used_note_<hunt|always|mixed>
std::string shoe_key(std::string_view shoe_end);       // shoe_<continue|move|stop>
std::string limit_button_key(std::string_view kind, bool on);  // <tp|sl>_btn_<on|off>
// Default name and hint of picks 1 to 3; nothing for other numbers.
std::optional<std::string> vesk_pick_key(int n);
std::optional<std::string> vesk_hint_key(int n);

}  // namespace brisquel::i18n
