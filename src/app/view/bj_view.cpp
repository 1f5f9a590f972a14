/*
 * Turns blackjack state into what the window shows and turns typed text back into values to store.
 * The inputs are the settings block, the engine's status and the live table snapshot; the results
 * are plain texts, colour names and edited lists, with no widget involved. card_fill gathers the
 * status card from the smaller text functions and leans on the snapshot when there is no status.
 * The ladder and ramp functions take a list and return a changed one, and storing it is up to the
 * caller. RunLog is the part with memory: it keeps its lines and the event total between calls, so
 * it has to see the statuses in order.
 */
#include "app/view/bj_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/view/run_view.h"
#include "app/view/summaries.h"
#include "blackjack/bj_lobby.h"
#include "blackjack/bj_room.h"
#include "blackjack/bj_settings.h"
#include "blackjack/pp_bj_lobby.h"
#include "blackjack/bj_strategy.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"
#include "core/web_address.h"
#include "i18n/codes.h"

namespace brisquel::view::bj {

namespace jx = core::jsonx;

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(sep) : "") + parts[i];
  return out;
}

// snprintf cuts the text at the buffer size, so a huge value printed with %f is shortened and does
// not overrun.
std::string printf_text(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// Anything but an object, null included, means there is no status, and callers then turn to the
// snapshot or the settings.
bool has_status(const json& status) { return status.is_object(); }

// The first of `letters` (in their order) that `up` holds.
std::optional<char> first_of(std::string_view letters, std::string_view up) {
  for (char c : letters)
    if (up.find(c) != std::string_view::npos) return c;
  return std::nullopt;
}

// Gives the cards with the score in brackets, such as "10♥ 9♠ (19)", and no brackets when the
// score is empty.
std::string hand_line(const json& cards, const std::string& score) {
  std::string out = _bj_cards(cards);
  if (!score.empty()) out += " (" + score + ")";
  return out;
}

bool has_cards(const json* cards) { return cards && cards->is_array() && !cards->empty(); }

// The snapshot's own hands as the Evolution reading takes them: h1/h2 on an
// infinite table, else the hands of the first own seat.
std::vector<std::string> snapshot_hands(const json& snap) {
  std::vector<std::string> out;
  if (!snap.is_object()) return out;
  // An infinite table has up to two own hands at fixed keys, each paired with its own score key; a
  // hand without cards is left out.
  if (jx::text(snap, "kind") == "inf") {
    for (const auto& [hand, score] : {std::pair{"h1", "s1"}, std::pair{"h2", "s2"}}) {
      const json* cards = jx::get(snap, hand);
      if (has_cards(cards)) out.push_back(hand_line(*cards, jx::text(snap, score)));
    }
    return out;
  }
  const json* seats = jx::get(snap, "seats");
  if (!seats || !seats->is_array()) return out;
  for (const auto& seat : *seats) {
    if (!jx::flag(seat, "mine")) continue;
    if (const json* hs = jx::get(seat, "h"); hs && hs->is_array())
      for (const auto& h : *hs)
        if (const json* c = jx::get(h, "c"); has_cards(c)) out.push_back(hand_line(*c, jx::text(h, "sc")));
    // Stops at the first own seat even if it holds no cards, so hands of a second own seat are not
    // mixed in.
    break;
  }
  return out;
}

template <class J>
std::vector<double> numbers_of(const J* list) {
  // Elements that are no number are dropped here, so positions in the result need not match
  // positions in the stored list.
  std::vector<double> out;
  if (!list || !list->is_array()) return out;
  for (const auto& v : *list)
    if (auto d = core::_num(v)) out.push_back(*d);
  return out;
}

// A null under the primary key counts as missing, but a stored 0 is a value and wins over the
// fallback.
template <class J>
const J* value_of(const J& primary, const J& fallback, std::string_view key) {
  if (const J* v = jx::get(primary, key); v && !v->is_null()) return v;
  return jx::get(fallback, key);
}

}  // namespace

// ---- screen and tabs ----

const std::vector<std::pair<std::string, std::string>>& BJ_TABS() {
  // Pairs a stored tab key with the translation key of its label. The first part is what tab_of
  // compares with the saved setting, so renaming one sends users who saved it back to "run".
  static const std::vector<std::pair<std::string, std::string>> tabs{
      {"run", "tab_run"}, {"bet", "bj_tab_bet"}, {"rules", "bj_tab_rules"}, {"settings", "tab_settings"}};
  return tabs;
}

std::string tab_of(std::string_view stored) {
  for (const auto& [key, label] : BJ_TABS())
    if (key == stored) return key;
  return "run";
}

// The order of the tests is the priority. A silent browser outranks everything during a run,
// failing bets are not reported while the run is finishing, and finishing is tested before running
// because both can be true at once.
StatusHead status_head(bool running, bool finishing, bool browser_silent, bool bets_failing) {
  if (running && browser_silent) return silent_head();
  if (running && bets_failing && !finishing) return failing_head();
  if (finishing) return {"bj_finishing", "amber", "amber"};
  if (running) return {"bj_running", "text", "acc"};
  return {"bj_st_lobby_ready", "text", "text3"};
}

// "lobby_ready" is left out on purpose: entry_face treats it differently depending on whether a
// start is pending.
bool progress_step(std::string_view step) {
  return step == "start" || step == "launch" || step == "open_lobby" || step == "wait_iframe" || step == "wait_lobby";
}

// Checks run from the most specific message to the most general. The refused-launch marker is
// searched for anywhere in the text, and before the codes, because it may sit inside a longer
// failure message.
std::string entry_error_text(const i18n::I18n& tr, std::string_view error) {
  // The entry's own failures are codes ("BJ_TABLE_FAILED", "BJ_LAUNCH_FAILED: …").
  static const std::pair<std::string_view, std::string_view> codes[] = {
      {"BJ_LAUNCH_FAILED", "bj_err_launch"}, {"BJ_TABLE_FAILED", "bj_err_table"}, {"BJ_ENTER_BUSY", "bj_err_busy"}};
  // A launch address the casino page gave and that was not opened says so.
  if (error.find(core::LAUNCH_REFUSED) != std::string_view::npos) return tr.t("err_launch_refused");
  // A prefix test, since a code can be followed by a colon and a reason. An error shorter than the
  // code simply does not match.
  for (const auto& [code, key] : codes)
    if (error.substr(0, code.size()) == code) return tr.t(key);
  return view::tech_text(tr, std::string(error));
}

// The last value is false while entry is under way and true once it waits for login, has failed or
// has no step to show.
EntryFace entry_face(const i18n::I18n& tr, std::string_view step, std::string_view error, bool starting) {
  if (progress_step(step)) return {"info", i18n::bj_step_text(tr, step), "", false};
  // With a start pending, a ready lobby still reads as waiting, so the text does not fall through
  // to the "no screen" message.
  if (starting && step == "lobby_ready") return {"info", i18n::bj_step_text(tr, "wait_iframe"), "", false};
  if (step == "need_login") return {"warn", tr.t("bj_st_need_login"), "", true};
  if (step == "error") {
    constexpr std::string_view mismatch = "BJ_TABLE_MISMATCH:";
    if (error.substr(0, mismatch.size()) == mismatch) {
      // Everything after the first colon is the table that was found: "BJ_TABLE_MISMATCH:Room 5"
      // gives "Room 5".
      const std::string got(error.substr(error.find(':') + 1));
      return {"bad", tr.t("bj_st_table_mismatch", {{"got", got}}), "", true};
    }
    return {"bad", tr.t("bj_st_error"), entry_error_text(tr, error), true};
  }
  return {"info", tr.t("bj_no_screen"), "", true};
}

// Compares infinite against not infinite, so any other kind counts as a seat table. A snapshot
// without a kind cannot contradict the choice and passes.
bool shows_chosen_kind(const Block& block, const json& snap) {
  const std::string shown = jx::text(snap, "kind");
  if (shown.empty()) return true;
  const bool chosen_inf = jx::text(block, "table_kind", "inf") == "inf";
  return (shown == "inf") == chosen_inf;
}

// Decides what happens to an armed start on one tick. It is dropped once a run is going or entry
// has failed or needs a login, and it stays armed through the steps in between.
Auto autostart(bool armed, bool ready, bool running, std::string_view step, int unready_ticks) {
  if (!armed) return Auto::keep;
  if (running) return Auto::cancel;
  if (step == "lobby_ready") {
    if (ready) return Auto::start;
    // A ready lobby may need a few ticks before the table itself is ready; the start is given up
    // when that takes AUTO_GRACE_TICKS or longer.
    return unready_ticks >= AUTO_GRACE_TICKS ? Auto::cancel : Auto::keep;
  }
  if (step == "error" || step == "need_login") return Auto::cancel;
  return Auto::keep;
}

// A rebuild is asked for when nothing was built yet or the signature differs from the built one.
// With forced set the signature is not compared, so the answer is fill or idle.
TickStep tick_step(const Sig& now, const std::optional<Sig>& built, bool forced, bool run_tab_shown) {
  if (!forced && (!built || *built != now)) return TickStep::rebuild;
  return run_tab_shown ? TickStep::fill : TickStep::idle;
}

// ---- texts of the status card ----

std::string _bj_cards(const json& cards) {
  std::vector<std::string> out;
  if (cards.is_array())
    for (const auto& c : cards) {
      if (!c.is_string()) continue;
      const std::string& code = c.get_ref<const std::string&>();
      // The shared card table is tried first. The letter search below handles codes it does not
      // know, and a code without a rank is skipped.
      if (auto face = i18n::card_face(core::trim(code))) {
        out.push_back(std::move(*face));
        continue;
      }
      auto rank = blackjack::rank_of(code);
      if (!rank) continue;
      std::string up = code;
      std::transform(up.begin(), up.end(), up.begin(), [](unsigned char ch) { return std::toupper(ch); });
      // "10" becomes the single letter T so that the one-letter search can find it: "10h" turns to
      // "TH", the face is T and the result is "10♥".
      for (std::size_t p; (p = up.find("10")) != std::string::npos;) up.replace(p, 2, "T");
      const char face = first_of("A23456789TJQK", up).value_or(*rank);
      std::string text = face == 'T' ? "10" : std::string(1, face);
      // The suit is optional; a code with none of the four letters shows the rank alone.
      if (auto suit = first_of("SHDC", up))
        text += *suit == 'S' ? "♠" : *suit == 'H' ? "♥" : *suit == 'D' ? "♦" : "♣";
      out.push_back(std::move(text));
    }
  return out.empty() ? "-" : joined(out, " ");
}

std::string _bj_ev_line(const i18n::I18n& tr, const json& event, const Money& money) {
  const json* vals = jx::get(event, "vals");
  // Missing or malformed values are passed on as an empty object, so the event text still gets an
  // object to read from.
  return i18n::bj_event_text(tr, jx::text(event, "code"), vals && vals->is_object() ? *vals : json::object(), money,
                             [&tr](const std::string& s) { return view::tech_text(tr, s); });
}

// A ladder is summed up by its steps, as in "10 → 20 → 40", and leaves out the base. A sizing that
// matches no branch reads as flat.
std::string _bj_sizing_summary(const i18n::I18n& tr, const Block& block, const Money& money) {
  const std::string sizing = jx::text(block, "sizing", "flat");
  const std::string base = tr.t("bj_base") + " " + money(jx::num(block, "base", 0));
  if (sizing == "ladder") {
    std::vector<std::string> amounts;
    for (double a : ladder_of(block)) amounts.push_back(num_text(a));
    return tr.t("bj_sz_ladder") + " · " + joined(amounts, " → ");
  }
  if (sizing == "paroli")
    return tr.t("bj_sz_paroli") + " · " + base + " · " + tr.t("bj_paroli_n") + " " +
           std::to_string(jx::whole(block, "paroli_n", 1));
  if (sizing == "count") return tr.t("bj_sz_count") + " · " + base;
  return tr.t("bj_sz_flat") + " · " + base;
}

Cell mode_cell(const i18n::I18n& tr, const Block& block, const json& status, const Money& money) {
  std::string text = _bj_sizing_summary(tr, block, money);
  // A running engine's own count switch wins. Without a status the settings answer, where count
  // sizing implies counting even if cnt_on is off.
  const bool on = has_status(status) ? jx::flag(status, "count_on")
                                     : jx::flag(block, "cnt_on") || jx::text(block, "sizing") == "count";
  if (!on) return {text + " · " + tr.t("bj_mode_cnt_off"), ""};
  double tc = 0, mult = 1;
  bool low = false;
  // The plan is an array in fixed order: true count, multiplier, low flag. When it is missing or
  // too short the neutral values 0, 1 and false stay.
  if (const json* plan = jx::get(status, "count_plan"); plan && plan->is_array() && plan->size() >= 3) {
    tc = core::_num((*plan)[0], 0.0);
    mult = core::_num((*plan)[1], 1.0);
    low = jx::truthy((*plan)[2]);
  }
  text += " · " + tr.t("bj_mode_cnt", {{"tc", printf_text("%+.1f", tc)}, {"mult", num_text(mult)}});
  if (low) text += " · " + tr.t("bj_cnt_low_step1");
  // Amber for the low flag goes before green, so a raised multiplier does not hide it.
  return {text, low ? "amber" : mult > 1 ? "green_lt" : ""};
}

// For a ladder of 10, 20, 40 at step 2 the cells read "2 / 3" and "10  [20]  40", in amber because
// the step is past the first.
std::pair<Cell, Cell> step_cells(const Block& block, const json& status) {
  const auto ladder = ladder_of(block);
  // The empty ladder has to leave here: the clamp below needs an upper bound of at least 1.
  if (jx::text(block, "sizing") != "ladder" || ladder.empty()) return {{"-", ""}, {"-", ""}};
  const auto n = static_cast<std::int64_t>(ladder.size());
  // The status may name a step beyond the ladder now in the settings, for instance after steps
  // were removed; it is shown as the last one.
  const std::int64_t k = std::clamp<std::int64_t>(jx::whole(status, "step", 1), 1, n);
  std::vector<std::string> parts;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::string a = num_text(ladder[i]);
    parts.push_back(i + 1 == k ? "[" + a + "]" : a);
  }
  const std::string colour = k > 1 ? "amber" : "";
  return {{std::to_string(k) + " / " + std::to_string(n), colour}, {joined(parts, "  "), colour}};
}

// A status is taken at its word: if it lists no hands the result is "-", and the snapshot is not
// asked.
std::string hands_text(const json& status, const json& snap) {
  std::vector<std::string> hands;
  if (has_status(status)) {
    const json* hs = jx::get(status, "hands");
    const json* scores = jx::get(status, "scores");
    if (hs && hs->is_array())
      for (std::size_t i = 0; i < hs->size(); ++i) {
        // A hand without cards is skipped but still uses up its index, so the scores stay matched
        // to the right hands.
        if (!has_cards(&(*hs)[i])) continue;
        std::string score;
        if (scores && scores->is_array() && i < scores->size()) score = jx::text(&(*scores)[i]);
        hands.push_back(hand_line((*hs)[i], score));
      }
  } else {
    hands = snapshot_hands(snap);
  }
  return hands.empty() ? "-" : joined(hands, "  |  ");
}

// Fixes both the order and the choice of rows: card_fill drops a row whose key is not listed here,
// so a new row has to be added in both places.
const std::vector<std::string>& card_rows() {
  static const std::vector<std::string> rows{"bj_phase",       "bj_dealer", "bj_hand",    "bj_decision", "bj_players",
                                             "bj_count",       "bj_count_cards", "bj_hands_played", "bj_pnl",
                                             "bj_balance",     "bj_mode",   "bj_step",    "bj_ladder_line",
                                             "bj_next_bet"};
  return rows;
}

bool mono_row(std::string_view key) { return key != "bj_phase" && key != "bj_decision"; }

// The pointer is into rows and goes stale when rows is changed or replaced. An unknown key gives
// null.
const Cell* CardFill::row(std::string_view key) const {
  for (const auto& [k, cell] : rows)
    if (k == key) return &cell;
  return nullptr;
}

// Collects the values in whatever order suits the lookups and sorts them into card order at the
// end. Each value has its own fallback, so a partial status still fills the whole card.
CardFill card_fill(const i18n::I18n& tr, const Block& block, const json& status, const json& snap,
                   const Money& money) {
  const bool st = has_status(status);
  const json empty = json::object();
  // An empty object stands in for a missing status, so the lookups below need no separate branch
  // and come out with their defaults.
  const json& s = st ? status : empty;
  CardFill out;
  out.table = jx::text(s, "table");
  if (out.table.empty()) out.table = jx::text(snap, "table");
  // With no table name on either side the kind of table is shown instead; here the snapshot's kind
  // is asked before the status's.
  if (out.table.empty()) {
    std::string kind = jx::text(snap, "kind");
    if (kind.empty()) kind = jx::text(s, "kind");
    out.table = tr.t(kind == "inf" ? "bj_kind_inf" : "bj_kind_seat");
  }
  // Without a status the live snapshot speaks.
  const json& src = st ? s : snap;
  auto put = [&](std::string key, std::string text, std::string colour = "") {
    out.rows.emplace_back(std::move(key), Cell{std::move(text), std::move(colour)});
  };
  put("bj_phase", i18n::bj_phase_text(tr, jx::text(src, "phase")));
  const json* dealer = jx::get(src, "dealer");
  put("bj_dealer", _bj_cards(dealer ? *dealer : json::array()));
  put("bj_hand", hands_text(status, snap));
  const std::string decision = jx::text(s, "decision");
  put("bj_decision", decision.empty() ? "-" : i18n::bj_act_text(tr, decision));
  // The same number goes by different keys: "players" in the status and "pc" in the snapshot.
  const json* players = st ? jx::get(s, "players") : jx::get(snap, "pc");
  auto pc = players ? jx::as_whole(*players) : std::nullopt;
  put("bj_players", pc ? std::to_string(*pc) : "-");
  const json* count = jx::get(s, "count");
  if (count && count->is_object()) {
    put("bj_count", tr.t("bj_count_fmt", {{"run", num_text(jx::num(*count, "running", 0))},
                                          {"true", num_text(jx::num(*count, "true", 0))},
                                          {"decks", num_text(jx::num(*count, "decks_left", 0))}}) +
                        " · " + tr.t(tr.plural("bj_cards_seen", jx::whole(*count, "cards_seen", 0)),
                             {{"n", std::to_string(jx::whole(*count, "cards_seen", 0))}}));
  } else {
    put("bj_count", "-");
  }
  const std::string counted = jx::text(s, "count_cards");
  put("bj_count_cards", counted.empty() ? "-" : i18n::card_words(counted));
  put("bj_hands_played", std::to_string(jx::whole(s, "played", 0)));
  const double pnl = jx::num(s, "pnl", 0);
  // The sign is written by hand and money gets the absolute value, so -12.5 becomes "-" followed
  // by the text for 12.5. Zero counts as a gain and shows "+" in green.
  put("bj_pnl", (pnl >= 0 ? "+" : "-") + money(std::fabs(pnl)), pnl >= 0 ? "green_lt" : "neg");
  const json* bal = st ? value_of(s, snap, "balance") : jx::get(snap, "bal");
  // The snapshot stores its balance under "bal", which the lookup by "balance" does not find, so a
  // status without a balance needs this second try.
  if (st && (!bal || bal->is_null())) bal = jx::get(snap, "bal");
  auto balance = bal ? core::_num(*bal) : std::nullopt;
  put("bj_balance", balance ? money(*balance) : "-");
  const Cell mode = mode_cell(tr, block, status, money);
  const auto [step, line] = step_cells(block, status);
  put("bj_mode", mode.text, mode.colour);
  put("bj_step", step.text, step.colour);
  put("bj_ladder_line", line.text, line.colour);
  // Until the engine names a next bet, the base from the settings is shown.
  auto next = core::_num(jx::get(s, "next_bet"));
  put("bj_next_bet", money(next ? *next : jx::num(block, "base", 0)));
  // Card order, whatever order the values were made in.
  std::vector<std::pair<std::string, Cell>> ordered;
  // Walks the fixed order and copies what was put; the row pointers refer to out.rows, which is
  // replaced after the loop.
  for (const auto& key : card_rows())
    if (const Cell* c = out.row(key)) ordered.emplace_back(key, *c);
  out.rows = std::move(ordered);
  return out;
}

// Splits seconds into minutes and seconds: 125 left gives m = 2 and s = 5. Nothing is shown once
// the time is up.
std::optional<std::string> resume_text(const i18n::I18n& tr, const json& status) {
  const std::int64_t left = jx::whole(status, "resume_left", 0);
  if (left <= 0) return std::nullopt;
  return tr.t("resume_in", {{"m", std::to_string(left / 60)}, {"s", std::to_string(left % 60)}});
}

// ---- P&L graph and run log ----

const std::vector<std::pair<std::string_view, std::string_view>>& _BJ_PNL_MAP() {
  // Translates blackjack event codes into those of the shared graph feed. The three kinds of bet
  // become one "bet"; codes not listed stay "raw" in _bj_pnl_status.
  static const std::vector<std::pair<std::string_view, std::string_view>> map{
      {"bet", "bet"},           {"bet_behind", "bet"},    {"bet_carry", "bet"},
      {"tp_restart", "tp_restart"}, {"sl_restart", "sl_restart"}, {"tr_restart", "tr_restart"}};
  return map;
}

// Rebuilds the engine's events in the form the graph feed reads. Each one is passed on, including
// those it has no code for, so the number of events still fits the total.
PnlFeedIn _bj_pnl_status(const json& status) {
  PnlFeedIn out;
  const json* events = jx::get(status, "events");
  if (events && events->is_array())
    for (const auto& e : *events) {
      core::EngineEvent ev;
      ev.t = jx::text(e, "t");
      const json* vals = jx::get(e, "vals");
      if (vals && vals->is_object()) ev.vals = *vals;
      const std::string code = jx::text(e, "code");
      ev.code = "raw";
      if (code == "hand_done") {
        const std::string res = jx::text(ev.vals, "res");
        // A blackjack counts as a win. Any result other than win, bj or lose, an empty one
        // included, goes out as "lose_one".
        ev.code = res == "win" || res == "bj" ? "win" : res == "lose" ? "lose" : "lose_one";
      } else {
        for (const auto& [from, to] : _BJ_PNL_MAP())
          if (from == code) ev.code = to;
      }
      out.events.push_back(std::move(ev));
    }
  // Falls back to the length of the list when the status carries no whole total.
  if (const json* total = jx::get(status, "event_total"); total && jx::as_whole(*total))
    out.total = *jx::as_whole(*total);
  else
    out.total = static_cast<std::int64_t>(out.events.size());
  return out;
}

// rfind with position 0 is a "starts with" test, so every stop_ event is tagged like a loss unless
// its result says win.
std::string log_tag(const json& event) {
  const std::string res = jx::text(jx::get(event, "vals") ? *jx::get(event, "vals") : json::object(), "res");
  if (res == "win" || res == "bj") return "win";
  if (res == "lose" || jx::text(event, "code").rfind("stop_", 0) == 0) return "lose";
  return "info";
}

// Adds the events that arrived since the last call, judged by the running total and not by
// comparing lines. Returns true when the shown lines changed, so the caller can skip a redraw.
bool RunLog::append(const json& status, const std::function<std::string(const json& event)>& line) {
  const json* list = jx::get(status, "events");
  const json events = list && list->is_array() ? *list : json::array();
  const auto count = static_cast<std::int64_t>(events.size());
  const std::int64_t total = jx::whole(status, "event_total", count);
  bool changed = false;
  // A total lower than the last one means the count has started over, so the old lines are cleared
  // and the events read afresh.
  if (total < shown_) {
    changed = !lines_.empty();
    lines_.clear();
    shown_ = 0;
  }
  // The list may hold just the latest events. With 50 in the list, a total of 120 and 117 already
  // shown, the last 3 are new, at indexes 47 to 49. If more were missed than the list holds, the
  // whole list is taken.
  const std::int64_t fresh = total > shown_ ? std::min(count, total - shown_) : 0;
  for (std::int64_t i = count - fresh; i < count; ++i) {
    const json& e = events[static_cast<std::size_t>(i)];
    lines_.push_front({jx::text(e, "t") + "  " + line(e), log_tag(e)});
    changed = true;
  }
  // New lines go in at the front, so cutting the tail removes the oldest ones.
  if (lines_.size() >= CAP) lines_.resize(KEEP);
  shown_ = total;
  return changed;
}

// ---- count board ----

std::vector<std::string> board_ids(const std::vector<json>& rows) {
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(jx::text(r, "id"));
  return ids;
}

std::vector<BoardLine> board_lines(const i18n::I18n& tr, const std::vector<json>& rows, const Block& block) {
  std::vector<BoardLine> out;
  const double enter = jx::num(block, "watch_enter", 0);
  for (const auto& r : rows) {
    BoardLine l;
    l.id = jx::text(r, "id");
    l.name = jx::text(r, "name");
    // A room without a name is shown by its id, so the line is not left blank.
    if (l.name.empty()) l.name = l.id;
    if (jx::flag(r, "auto")) l.name += "  " + tr.t("bj_auto_mark");
    const double tc = jx::num(r, "true", 0);
    const auto run = jx::whole(r, "running", 0);
    const json* free = jx::get(r, "free");
    auto seats = free ? jx::as_whole(*free) : std::nullopt;
    char run_text[32];
    std::snprintf(run_text, sizeof run_text, "%+lld", static_cast<long long>(run));
    // The line wraps only between its parts: a part (a word and its value,
    // the status's words, "theo dõi", "Сижу, ставлю") stays on one line.
    auto whole = [](std::string part) {
      // The no-break space takes two bytes in UTF-8, so the search goes on two bytes after the
      // place it replaced.
      for (std::size_t at = part.find(' '); at != std::string::npos; at = part.find(' ', at + 2))
        part.replace(at, 1, "\u00A0");
      return part;
    };
    l.value.text = whole(std::string(run_text) + " / " + printf_text("%.1f", tc)) + " · " +
                   whole(tr.t("bj_decks") + " " + printf_text("%.1f", jx::num(r, "decks_left", 0))) + " · " +
                   whole(tr.t("bj_free_seats") + " " + (seats ? std::to_string(*seats) : "-")) + " · " +
                   whole(i18n::bj_watch_status_text(tr, jx::text(r, "status")));
    // The colour compares the unrounded true count with the entry threshold, so a value that
    // prints the same as the threshold can still be just below it.
    l.value.colour = tc >= enter ? "green_lt" : "text2";
    out.push_back(std::move(l));
  }
  return out;
}

// ---- actions ----

double first_stake(const Block& block) {
  // A ladder with at least one usable step gives its first step; a ladder sizing without one falls
  // through to the base.
  if (jx::text(block, "sizing") == "ladder")
    if (auto ladder = ladder_of(block); !ladder.empty()) return ladder.front();
  const Block* base = jx::get(block, "base");
  // A missing base counts as 1, while a base that is there but unreadable counts as 0 and so
  // leaves plan_stakes empty.
  if (!base || base->is_null()) return 1;
  return core::_num(*base, 0.0);
}

// The whole ladder, or the single first stake for the other sizings. An empty list means there is
// no positive stake to plan with.
std::vector<double> plan_stakes(const Block& block) {
  if (jx::text(block, "sizing") == "ladder")
    if (auto ladder = ladder_of(block); !ladder.empty()) return ladder;
  const double first = first_stake(block);
  return first > 0 ? std::vector<double>{first} : std::vector<double>{};
}

// ---- field edits ----

std::string num_text(double v) { return general_num(v); }

// A missing or unreadable number is shown as 0, so the field has a text that field_commit can
// compare with.
std::string field_text(FieldKind kind, const Block* stored) {
  if (kind == FieldKind::text) return jx::text(stored);
  return num_text(stored ? core::_num(*stored, 0.0) : 0.0);
}

// An empty result means "store nothing", for an untouched field as well as for text that is no
// number. An emptied number field is an edit and stores 0.
std::optional<Block> field_commit(FieldKind kind, std::string_view shown, std::string_view typed) {
  const std::string text = core::trim(typed);
  // The shown text is a rounded form of the stored number: writing it back
  // would change a value the user never touched.
  if (text == core::trim(shown)) return std::nullopt;
  if (kind == FieldKind::text) return Block(text);
  std::optional<double> v = text.empty() ? 0.0 : core::parse_number(text);
  if (!v) return std::nullopt;
  if (kind == FieldKind::whole) {
    // Whole fields store an integer and not a real number; a value that whole_of turns down leaves
    // the setting as it was.
    auto w = core::whole_of(*v);
    if (!w) return std::nullopt;
    return Block(*w);
  }
  return Block(*v);
}

// Steps of zero or less are left out, so the length and the step numbers used elsewhere refer to
// the usable steps and not to the raw list.
std::vector<double> ladder_of(const Block& block) {
  std::vector<double> out;
  for (double a : numbers_of(jx::get(block, "ladder")))
    if (a > 0) out.push_back(a);
  return out;
}

// An empty list in the result clears the ladder, while no list at all means nothing changes. The
// flag is set when the operation needs a base and the base is not positive.
LadderEdit ladder_edit(std::string_view op, const std::vector<double>& ladder, double base) {
  // Operations that can do without a base come before the base test, so clearing, deleting and
  // doubling the last step work with the base at 0.
  if (op == "fill_clear") return {std::vector<double>{}, false};
  if (op == "step_del") {
    if (ladder.empty()) return {};
    return {std::vector<double>(ladder.begin(), ladder.end() - 1), false};
  }
  if (op == "step_add") {
    if (ladder.size() >= LADDER_MAX) return {};
    if (!ladder.empty()) {
      auto out = ladder;
      // The next step is twice the last: after 40 comes 80. The multiplier is fixed here.
      out.push_back(core::round2(ladder.back() * 2));
      return {out, false};
    }
  }
  if (base <= 0) return {std::nullopt, true};
  if (op == "step_add") return {std::vector<double>{core::round2(base)}, false};
  // A fill keeps the current number of steps and makes 4 when the ladder is empty.
  const std::size_t n = ladder.empty() ? 4 : ladder.size();
  std::vector<double> out;
  double prev = 0;
  // With base 10, "fill_mult" gives 10, 20, 40, 80 and "fill_recover" gives 10, 30, 70, 150. prev
  // carries the unrounded amount, so rounding to 2 decimals does not add up from step to step. An
  // unknown operation changes nothing.
  for (std::size_t i = 0; i < n; ++i) {
    double a = 0;
    if (op == "fill_mult") a = base * std::pow(2.0, static_cast<double>(i));
    else if (op == "fill_recover") a = i == 0 ? base : prev * 2 + base;
    else if (op == "fill_same") a = base;
    else return {};
    prev = a;
    out.push_back(core::round2(a));
  }
  return {out, false};
}

// Commas are thousands marks here: "1,250.456" gives 1250.46. A blank, zero or negative cell gives
// nothing, because a ladder step has to be a positive stake.
std::optional<double> ladder_step_of(std::string_view text) {
  std::string plain;
  for (char c : text)
    if (c != ',') plain += c;
  plain = core::trim(plain);
  std::optional<double> v = plain.empty() ? 0.0 : core::parse_number(plain);
  if (!v || *v <= 0) return std::nullopt;
  return core::round2(*v);
}

// Unusable cells drop out and the rest close up, so "10", "", "40" gives 10, 40. If none is usable
// the result is empty, which keeps it apart from a ladder cleared on purpose.
std::optional<std::vector<double>> ladder_from_fields(const std::vector<std::string>& texts) {
  std::vector<double> out;
  for (const auto& t : texts)
    if (auto v = ladder_step_of(t)) out.push_back(*v);
  if (out.empty()) return std::nullopt;
  return out;
}

std::string ladder_text(const i18n::I18n& tr, std::string_view key, const std::vector<double>& ladder) {
  std::vector<std::string> parts;
  for (double a : ladder) parts.push_back(num_text(a));
  return tr.t(tr.plural(key, static_cast<long long>(ladder.size())),
              {{"lad", joined(parts, " → ")}, {"n", std::to_string(ladder.size())}});
}

Block ladder_json(const std::vector<double>& ladder) {
  Block out = Block::array();
  for (double a : ladder) out.push_back(core::round2(a));
  return out;
}

// Reads rows of the form [true count, multiplier]. A row that is too short or holds something
// other than numbers is skipped, and the others still count.
std::vector<RampRow> ramp_of(const Block& block) {
  std::vector<RampRow> out;
  const Block* ramp = jx::get(block, "ramp");
  if (!ramp || !ramp->is_array()) return out;
  for (const auto& r : *ramp) {
    if (!r.is_array() || r.size() < 2) continue;
    auto tc = core::_num(r[0]);
    auto mult = core::_num(r[1]);
    if (tc && mult) out.emplace_back(*tc, *mult);
  }
  return out;
}

// Rows whose multiplier is not positive are dropped and the rest sorted by true count. The sort is
// stable, so rows with the same count keep their order.
Block ramp_json(std::vector<RampRow> rows) {
  std::erase_if(rows, [](const RampRow& r) { return r.second <= 0; });
  std::stable_sort(rows.begin(), rows.end(), [](const RampRow& a, const RampRow& b) { return a.first < b.first; });
  Block out = Block::array();
  for (const auto& [tc, mult] : rows) out.push_back(Block::array({tc, mult}));
  return out;
}

// The new row carries on from the last one: after (2, 4) comes (3, 8). An empty ramp starts at (1,
// 1).
std::vector<RampRow> ramp_add(std::vector<RampRow> rows) {
  if (rows.empty()) rows.emplace_back(1, 1);
  else rows.emplace_back(rows.back().first + 1, rows.back().second * 2);
  return rows;
}

std::vector<RampRow> ramp_del(std::vector<RampRow> rows) {
  if (!rows.empty()) rows.pop_back();
  return rows;
}

// A comma is a decimal mark here, so "1,5" is 1.5, whereas ladder_step_of drops commas and would
// read it as 15.
std::optional<double> comma_decimal(std::string_view text) {
  std::string t = core::trim(text);
  std::replace(t.begin(), t.end(), ',', '.');
  if (t.empty()) return 0.0;
  return core::parse_number(t);
}

// Finds the row by its old values and not by index, since sorting can move rows between edits. The
// second result is the row as it now stands, which the caller needs to find it next time; on
// unusable text it is the old row and no list is returned.
RampCommit ramp_commit(const std::vector<RampRow>& ramp, RampRow row, std::string_view tc_text,
                       std::string_view mult_text) {
  auto tc = comma_decimal(tc_text);
  auto mult = comma_decimal(mult_text);
  if (!tc || !mult || *mult <= 0) return {std::nullopt, row};
  const RampRow now{*tc, *mult};
  std::vector<RampRow> out = ramp;
  // Of two identical rows the first is changed, which makes no difference because they are equal.
  auto it = std::find(out.begin(), out.end(), row);
  if (it != out.end()) *it = now;
  else out.push_back(now);  // the row went away meanwhile: the edit still counts
  std::stable_sort(out.begin(), out.end(), [](const RampRow& a, const RampRow& b) { return a.first < b.first; });
  return {out, now};
}

// ---- bet tab ----

namespace {
std::vector<TableItem> items_of(const std::vector<blackjack::BJLobbyRow>& rows, bool by_name) {
  std::vector<TableItem> out;
  for (const auto& r : rows) out.push_back({r.id, r.name.empty() ? r.id : r.name});
  // Names are compared byte by byte, so capitals sort before small letters.
  if (by_name)
    std::stable_sort(out.begin(), out.end(), [](const TableItem& a, const TableItem& b) { return a.name < b.name; });
  return out;
}
}  // namespace

TableList table_list(bool pp, std::string_view kind, const std::optional<std::vector<blackjack::BJLobbyRow>>& scan) {
  const bool inf = kind == "inf";
  TableList out;
  if (pp) {
    out.key = blackjack::bj_table_key(true, kind);
    if (scan) {
      // Infinite rooms keep the order of the scan, while seat rooms are sorted by name.
      out.items = inf ? items_of(blackjack::PpBjLobby::one_rooms(*scan), false)
                      : items_of(blackjack::PpBjLobby::seat_rooms_of(*scan), true);
    }
    // The infinite list falls back to these two entries when there was no scan or it found none.
    // The seat list has no such fallback and can stay empty.
    if (inf && out.items.empty()) out.items = {{"901", "ONE Blackjack 1"}, {"902", "ONE Blackjack 2"}};
    return out;
  }
  out.key = blackjack::bj_table_key(false, kind);
  for (const auto& t : blackjack::TABLES)
    if (kind == t.kind) out.items.push_back({t.id, t.name});
  // The built-in tables filled in above are the fallback. A scan replaces them as a whole, and
  // just when it found rooms of this kind, so an empty scan does not empty the list.
  if (scan) {
    auto rooms = inf ? items_of(blackjack::BjLobby::infinite_rooms(*scan), false)
                     : items_of(blackjack::BjLobby::seat_rooms(*scan), true);
    if (!rooms.empty()) out.items = std::move(rooms);
  }
  return out;
}

// With nothing stored the first table of the list is shown. A stored id that is not in the list is
// shown as it is, so the user still sees what is chosen.
std::string table_shown(const TableList& list, std::string_view stored) {
  if (stored.empty()) return list.items.empty() ? "" : list.items.front().name;
  for (const auto& i : list.items)
    if (i.id == stored) return i.name;
  return std::string(stored);
}

std::string count_confirm(const i18n::I18n& tr, const Block& block, const Money& money) {
  std::string cap_label = tr.t("bj_cnt_cap");
  // Cuts the label before its first bracket, which leaves out a hint such as "(…)" at the end; a
  // label without a bracket stays whole because find then returns npos.
  cap_label = core::trim(cap_label.substr(0, cap_label.find('(')));
  const double cap = jx::num(block, "cnt_cap", 0);
  // A cap of 0 is shown as "-" and not as an amount of money.
  return tr.t("bj_cnt_on") + " · " + std::to_string(ramp_of(block).size()) + " · " + cap_label + " " +
         (cap == 0 ? std::string("-") : money(cap));
}

// The two thresholds are written as the settings hold them, and the room count reads as 2 when it
// is missing.
std::string watch_confirm(const i18n::I18n& tr, const Block& block) {
  return tr.t("bj_watch_rooms") + " " + std::to_string(jx::whole(block, "watch_rooms", 2)) + " · " +
         tr.t("bj_watch_enter") + " " + jx::text(block, "watch_enter") + " · " + tr.t("bj_watch_exit") + " " +
         jx::text(block, "watch_exit");
}

}  // namespace brisquel::view::bj
