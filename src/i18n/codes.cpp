/*
 * Turns codes and JSON values into text in the user's language. An event's code becomes a
 * translation key, counted() picks its plural form, and the event's values are made readable
 * before they fill the placeholders. Events of the bj_ kind have their own keys and values and
 * fall back to the general path when they have no key. The functions keep no state of their own:
 * the translator and the money formatter are handed in by the caller. The smaller lookups further
 * down map single codes to words or keys.
 */
#include "i18n/codes.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/jsonx.h"

namespace brisquel::i18n {

using nlohmann::json;

namespace {

// The text of `prefix + code` when some table knows it, else the code itself.
std::string word_or_code(const I18n& tr, std::string_view prefix, std::string_view code) {
  // A missing translation shows the bare code instead of failing.
  std::string key = std::string(prefix) + std::string(code);
  return tr.has(key) ? tr.t(key) : std::string(code);
}

// Money text of a numeric value; other values stay as they are. A negative
// amount is its size with the sign in front ("-₩845"), as the cards write it.
void money_in_place(json& vals, std::string_view name, const Money& money) {
  auto it = vals.find(std::string(name));
  if (it == vals.end() || !it->is_number()) return;
  const double v = it->get<double>();
  // Values that are not finite go to the formatter as they are, since negating and comparing them
  // would tell nothing.
  if (v >= 0 || !std::isfinite(v)) {
    *it = money(v);
    return;
  }
  // Formatted before the sign is chosen, because only the rounded text shows whether anything is
  // left: with two decimals, -0.001 reads the same as zero.
  const std::string size = money(-v);
  *it = size == money(0) ? size : "-" + size;  // no "-$0.00"
}

double number_or(const json& vals, std::string_view name, double def) {
  auto it = vals.find(std::string(name));
  return it != vals.end() && it->is_number() ? it->get<double>() : def;
}

// Code points of a UTF-8 text.
std::size_t length_of(const json& v) {
  // An array counts its elements; a kind that is neither array nor string counts as 0.
  if (v.is_array()) return v.size();
  if (!v.is_string()) return 0;
  std::size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted, so the two bytes of "é"
  // add 1.
  for (unsigned char c : v.get_ref<const std::string&>()) n += (c & 0xC0) != 0x80;
  return n;
}

// The limits event: the parts of the limits that are set.
std::string limits_text(const I18n& tr, const json& vals, const Money& money) {
  // A missing, zero or negative amount leaves its part out. The last part depends on `back` alone,
  // so `arm` may show as zero there but does not bring the part in by itself.
  double tp = number_or(vals, "tp", 0), sl = number_or(vals, "sl", 0);
  double arm = number_or(vals, "arm", 0), back = number_or(vals, "back", 0);
  std::string out;
  auto add = [&](const std::string& part) { out += (out.empty() ? "" : " · ") + part; };
  if (tp > 0) add(tr.t("limits_tp", {{"tp", money(tp)}}));
  if (sl > 0) add(tr.t("limits_sl", {{"sl", money(sl)}}));
  if (back > 0) add(tr.t("limits_tr", {{"arm", money(arm)}, {"back", money(back)}}));
  return out;
}

// The codes of "why" that have a why_ text. Other values stay as they are, among them reasons
// already turned into sentences.
bool is_room_choice(std::string_view why) { return why == "user" || why == "fixed" || why == "fit" || why == "none"; }

}  // namespace

// Gives nothing when the reason is not in the table or has no translation, so the caller can keep
// the text it already has.
std::optional<std::string> reason_text(const I18n& tr, const core::Reason& rc, const Money& money) {
  const core::ReasonCode* row = core::find_reason(rc.code);
  std::string key = "rs_" + rc.code;
  if (!row || !tr.has(key)) return std::nullopt;
  // Only exactly 1 asks for a counted form; with other numbers the base key stays.
  if (const auto n = rc.vals.find("n"); n != rc.vals.end() && n->is_number() && n->get<double>() == 1)
    key = tr.counted(key, 1);
  json vals = json::object();
  for (auto it = rc.vals.begin(); it != rc.vals.end(); ++it) {
    const json& v = it.value();
    // The reason's own table row says which of its values are money; those become money text and
    // other numbers stay plain.
    const bool is_money = std::find(row->money.begin(), row->money.end(), it.key()) != row->money.end();
    if (is_money && v.is_number())
      vals[it.key()] = money(v.get<double>());
    else if (const core::Reason inner = v.is_string() ? core::browser_reason(v.get_ref<const std::string&>())
                                                      : core::Reason{};
             inner.has_code() && tr.has("rs_" + inner.code))
      vals[it.key()] = tr.t("rs_" + inner.code);  // the browser's own words are Korean
    else if (v.is_string() || v.is_number())
      vals[it.key()] = v;
    // other kinds leave the placeholder unfilled
  }
  return fill(tr.t(key), vals);
}

// Copies the values so the caller's object stays untouched, then uses the moving overload.
// Anything but an object becomes an empty one.
json with_reason_texts(const I18n& tr, const json& vals, const Money& money) {
  return with_reason_texts(tr, vals.is_object() ? json(vals) : json::object(), money);
}

json with_reason_texts(const I18n& tr, json&& vals, const Money& money) {
  json out = vals.is_object() ? std::move(vals) : json::object();
  // Most events carry no reason at all: no key to look a reason up for.
  bool any = false;
  // A quick scan of the key names, which stops at the first one with the reason suffix.
  for (auto it = out.begin(); it != out.end() && !any; ++it) any = it.key().ends_with(core::REASON_SUFFIX);
  if (!any) return out;
  // Values are replaced but no key is added or removed, so the iterator stays valid.
  for (auto it = out.begin(); it != out.end(); ++it) {
    core::Reason rc = core::reason_at(out, it.key());
    if (!rc.has_code()) continue;
    if (auto text = reason_text(tr, rc, money)) it.value() = *text;
  }
  return out;
}

// Only "sl" and "tr" have a limit_stop line of their own; other kinds, or none, use the plain
// ev_limit_stop.
std::string event_key(std::string_view code, const json& vals) {
  if (code == "limit_stop") {
    std::string kind = vals.is_object() ? core::jsonx::text(vals, "kind") : "";
    if (kind == "sl") return "ev_limit_stop_sl";
    if (kind == "tr") return "ev_limit_stop_tr";
  }
  return "ev_" + std::string(code);
}

namespace {
// Takes the letter or the full name, so "P" and "Player" give the same word; anything else comes
// back unchanged.
std::string side_in(const I18n& tr, std::string_view side, const char* prefix) {
  const char* letter = side == "P" || side == "Player" ? "p"
                       : side == "B" || side == "Banker" ? "b"
                       : side == "T" || side == "Tie"    ? "t"
                                                         : nullptr;
  return letter ? tr.t(std::string(prefix) + letter) : std::string(side);
}
}  // namespace

std::string side_word(const I18n& tr, std::string_view side) { return side_in(tr, side, "side_"); }
std::string staked_side_word(const I18n& tr, std::string_view side) { return side_in(tr, side, "side_on_"); }

json event_values(const I18n& tr, std::string_view code, const json& vals, const Money& money) {
  return event_values(tr, code, vals.is_object() ? json(vals) : json::object(), money);
}

// Reasons are resolved first, so the "why" step below sees either a finished sentence or a bare
// code. Values without a rule here pass through as they came.
json event_values(const I18n& tr, std::string_view code, json&& vals, const Money& money) {
  json out = with_reason_texts(tr, std::move(vals), money);
  for (const char* name : {"amount", "pnl"}) money_in_place(out, name, money);
  // These two names are money only in this event; elsewhere they are left alone.
  if (code == "bet_cut")
    for (const char* name : {"placed", "meant"}) money_in_place(out, name, money);
  // Lines of a stake read "<amount> on <side>": Russian wants the
  // accusative there, Greek and Portuguese join the side to its article.
  const bool staked = code == "bet" || code == "manual" || code == "unsettled";
  for (const char* name : {"side", "want", "got"}) {
    auto it = out.find(name);
    if (it == out.end() || !it->is_string()) continue;
    // Refers into the value about to be replaced. The new word is built in full before it is
    // assigned, so the reference is still good when read.
    const std::string& side = it->get_ref<const std::string&>();
    *it = staked && std::string_view(name) == "side" ? staked_side_word(tr, side) : side_word(tr, side);
  }
  if (auto it = out.find("why"); it != out.end() && it->is_string()) {
    const std::string& why = it->get_ref<const std::string&>();
    if (code == "team_stop") *it = team_stopped_text(tr, why);
    else if (is_room_choice(why)) *it = tr.t("why_" + why);
  }
  // Works because tp, sl, arm and back are still numbers here; as text they would count as 0 and
  // vanish from the line.
  if (code == "limits") out["text"] = limits_text(tr, out, money);
  if (code == "rnd_seq_new") {
    // "PBBP" and ["P", "B", "B", "P"] both give 4. Without a seq, n stays as it was.
    if (out.contains("seq")) out["n"] = length_of(out["seq"]);
    // The window counts positions from 1; the engine from 0.
    if (auto pos = out.find("pos"); pos != out.end() && pos->is_number_integer()) out["at"] = pos->get<long long>() + 1;
    else if (pos != out.end() && pos->is_number()) out["at"] = pos->get<double>() + 1;
  }
  return out;
}

// Picks the plural form by a whole-number "n"; a missing or fractional one leaves the key as it
// is.
std::string counted(const I18n& tr, std::string key, const json& vals) {
  const json* n = vals.is_object() ? core::jsonx::get(vals, "n") : nullptr;
  if (!n || !n->is_number_integer()) return key;
  return tr.plural(key, n->get<long long>());
}

// The key is checked before the plural form is chosen, and an event with no translation shows its
// code. The count is taken from the raw values, before any of them becomes text.
std::string event_text(const I18n& tr, std::string_view code, const json& vals, const Money& money) {
  std::string key = event_key(code, vals);
  if (!tr.has(key)) return std::string(code);
  key = counted(tr, std::move(key), vals);
  return fill(tr.t(key), event_values(tr, code, vals, money));
}

// An own bj_ev_ key wins over the general ev_ key. With neither, the caller shows the code.
std::optional<std::string> bj_event_key(const I18n& tr, std::string_view code, const json& vals) {
  std::string key = "bj_ev_" + std::string(code);
  if (tr.has(key)) return key;
  key = event_key(code, vals);
  if (tr.has(key)) return key;
  return std::nullopt;
}

namespace {
// Ten is the single letter T here; card_face turns "10" into it before asking.
bool is_rank(char c) { return std::string_view("A23456789TJQK").find(c) != std::string_view::npos; }
bool is_suit(char c) { return std::string_view("SHDC").find(c) != std::string_view::npos; }
const char* suit_mark(char s) { return s == 'S' ? "♠" : s == 'H' ? "♥" : s == 'D' ? "♦" : "♣"; }

// A count mark ends a word in the count lines ("H6⁺").
std::string_view count_mark(std::string_view word) {
  // The word must be longer than the mark, so a mark standing alone is not split off and stays as
  // it is.
  for (std::string_view m : {"⁺", "⁻", "⁰"})
    if (word.size() > m.size() && word.ends_with(m)) return m;
  return {};
}
}  // namespace

// Accepts rank and suit in either order and any letter case: "10h" and "HT" both give "10♥". A
// rank alone is enough ("k" gives "K"), a suit alone is not, and anything else gives nothing.
std::optional<std::string> card_face(std::string_view code) {
  std::string up;
  for (char c : code) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Makes ten one character long, so the length checks below hold for all ranks.
  if (const auto p = up.find("10"); p != std::string::npos) up.replace(p, 2, "T");
  char rank = 0, suit = 0;
  if (up.size() == 1 && is_rank(up[0])) rank = up[0];
  else if (up.size() == 2 && is_rank(up[0]) && is_suit(up[1])) rank = up[0], suit = up[1];
  else if (up.size() == 2 && is_suit(up[0]) && is_rank(up[1])) suit = up[0], rank = up[1];
  else return std::nullopt;
  std::string out = rank == 'T' ? "10" : std::string(1, rank);
  if (suit) out += suit_mark(suit);
  return out;
}

// Rewrites the words that are cards and keeps the rest, with spaces copied one by one so the
// spacing survives. "H6⁺ x" becomes "6♥⁺ x".
std::string card_words(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      out += ' ';
      ++i;
      continue;
    }
    // The last word has no space after it; find then gives npos, which min brings down to the end
    // of the text.
    const std::size_t end = std::min(text.find(' ', i), text.size());
    const std::string_view word = text.substr(i, end - i);
    const std::string_view mark = count_mark(word);
    // The mark is cut off before the card is read and put back afterwards, since card_face would
    // refuse the word with it.
    if (auto face = card_face(word.substr(0, word.size() - mark.size()))) out += *face + std::string(mark);
    else out += word;
    i = end;
  }
  return out;
}

// Event values for the bj_ keys. Each value is rewritten only when it has the expected kind, so a
// missing or odd one stays as it came; "take" is the exception and becomes yes or no by its truth
// value.
json bj_event_values(const I18n& tr, const json& vals, const Money& money, const TechText& tech) {
  json out = with_reason_texts(tr, vals, money);
  for (const char* name : {"hand", "up", "cards"})
    if (auto it = out.find(name); it != out.end() && it->is_string()) *it = card_words(it->get_ref<const std::string&>());
  // An empty `tech` skips this step. The test for a reason code looks at the original values, so a
  // sentence just made from a reason is not rewritten a second time.
  if (tech)
    for (const char* name : {"why", "err"})
      if (auto it = out.find(name); it != out.end() && it->is_string() && !core::reason_at(vals, name).has_code())
        *it = tech(it->get_ref<const std::string&>());
  if (auto it = out.find("act"); it != out.end() && it->is_string()) *it = bj_act_text(tr, it->get_ref<const std::string&>());
  if (auto it = out.find("res"); it != out.end() && it->is_string()) *it = bj_res_text(tr, it->get_ref<const std::string&>());
  // Carries a sign in both directions: -5 gives "-" and the money text of 5, while 0 gets a "+".
  // It is kept out of the money list below, which adds no plus.
  if (auto it = out.find("net"); it != out.end() && it->is_number()) {
    double net = it->get<double>();
    *it = (net < 0 ? "-" : "+") + money(std::fabs(net));
  }
  for (const char* name : {"pnl", "amount", "need", "bal"}) money_in_place(out, name, money);
  if (auto it = out.find("take"); it != out.end()) *it = tr.t(core::jsonx::truthy(*it) ? "bj_yes" : "bj_no");
  return out;
}

std::string bj_event_text(const I18n& tr, std::string_view code, const json& vals, const Money& money,
                          const TechText& tech) {
  auto key = bj_event_key(tr, code, vals);
  if (!key) return std::string(code);
  // The key came from the general set, so the general values go with it; `tech` is not applied on
  // this path.
  if (key->rfind("bj_ev_", 0) != 0) return event_text(tr, code, vals, money);
  return fill(tr.t(counted(tr, *key, vals)), bj_event_values(tr, vals, money, tech));
}

std::string bj_act_text(const I18n& tr, std::string_view act) { return word_or_code(tr, "bj_act_", act); }
std::string bj_res_text(const I18n& tr, std::string_view res) { return word_or_code(tr, "bj_res_", res); }
std::string bj_step_text(const I18n& tr, std::string_view step) {
  // The last wait of an entry reads the same to the user as the one before it.
  return word_or_code(tr, "bj_st_", step == "wait_lobby" ? std::string_view("wait_iframe") : step);
}

std::string bj_phase_text(const I18n& tr, std::string_view phase) {
  // An empty phase is looked up as "Unknown", so the label is not blank.
  return word_or_code(tr, "bj_ph_", phase.empty() ? std::string_view("Unknown") : phase);
}

std::string bj_watch_status_text(const I18n& tr, std::string_view status) {
  // An empty status reads as "watching".
  return word_or_code(tr, "bj_watch_st_", status.empty() ? std::string_view("watching") : status);
}

// A step that is not in the list gives nothing, unlike the word lookups above, which show the
// code.
std::optional<std::string> entry_step_key(std::string_view step) {
  static const std::pair<std::string_view, std::string_view> steps[] = {
      {"recover", "st_recover"},   {"restart_chrome", "st_restart_chrome"}, {"start", "st_start"},
      {"leave_room", "st_leave"},  {"open_lobby", "st_lobby"},              {"wait_iframe", "st_iframe"},
      {"switch_currency", "st_switch_cur"}, {"open_game", "st_game"},       {"wait_lobby", "st_wait"},
      {"db_tab", "st_db_tab"},     {"db_login", "st_db_login"},             {"db_entry", "st_db_entry"},
      {"db_frame", "st_db_frame"}, {"db_feed", "st_db_feed"},
  };
  for (const auto& [code, key] : steps)
    if (code == step) return std::string(key);
  return std::nullopt;
}

// Only these two steps have a note. Its second text names the button by the button's own
// translated label, so the two stay the same in any language.
std::optional<NoteText> db_unreach_note(const I18n& tr, std::string_view step) {
  if (step != "db_unreach" && step != "db_unreach_addr") return std::nullopt;
  std::string key(step);
  return NoteText{tr.t(key), tr.t(key + "_sub", {{"btn", tr.t("open_stake")}})};
}

// Codes that are not listed fall back to the "no amounts" line, so a plan that cannot start still
// shows a reason.
std::string plan_problem_key(std::string_view code) {
  static const std::pair<std::string_view, std::string_view> codes[] = {
      {"no_amounts", "cannot_start_no_amounts"}, {"no_table_sel", "need_table_sel"},
      {"need_paroli", "need_paroli"},            {"need_fixed", "need_fixed"},
      {"no_shape", "cannot_start_no_shape"},     {"no_rule", "cannot_start_no_rule"},
      {"db_min_bet", "db_min_bet"},              {"pp_min_bet", "pp_min_bet"},
  };
  for (const auto& [c, key] : codes)
    if (c == code) return std::string(key);
  return "cannot_start_no_amounts";
}

std::string plan_problem_text(const I18n& tr, std::string_view code, const json& min, const Money& money) {
  // A numeric minimum becomes money text; any other kind, null included, is passed on unchanged.
  json vals = {{"min", min.is_number() ? json(money(min.get<double>())) : min}};
  return tr.t(plan_problem_key(code), vals);
}

// Any code other than the two named asks to reopen the browser.
std::string readiness_key(std::string_view code) {
  if (code == "no_lobby") return "ask_reopen_lobby";
  if (code == "expired") return "ask_reopen_expired";
  return "ask_reopen_chrome";
}

// An empty reason is looked up as "offline".
std::string team_error_text(const I18n& tr, std::string_view reason) {
  return word_or_code(tr, "team_err_", reason.empty() ? std::string_view("offline") : reason);
}

std::string team_stopped_text(const I18n& tr, std::string_view why) { return word_or_code(tr, "team_stopped_", why); }

// This and the three helpers after it join a prefix and a code without checking that the
// translation exists.
std::string tg_pref_key(std::string_view pref) { return "tg_p_" + std::string(pref); }
std::string kind_sub_key(std::string_view type) { return "kind_sub_" + std::string(type); }
std::string used_note_key(std::string_view bet_mode) { return "used_note_" + std::string(bet_mode); }
std::string shoe_key(std::string_view shoe_end) { return "shoe_" + std::string(shoe_end); }

// For example "tp" with on gives "tp_btn_on".
std::string limit_button_key(std::string_view kind, bool on) {
  return std::string(kind) + "_btn_" + (on ? "on" : "off");
}

// Keys exist for 1 to 3; other numbers give nothing, and the hint below keeps the same range.
std::optional<std::string> vesk_pick_key(int n) {
  if (n < 1 || n > 3) return std::nullopt;
  return "vesk_pick" + std::to_string(n);
}

std::optional<std::string> vesk_hint_key(int n) {
  if (n < 1 || n > 3) return std::nullopt;
  return "vesk_hint" + std::to_string(n);
}

}  // namespace brisquel::i18n
