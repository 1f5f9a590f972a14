// Texts made from codes and values, over the shipped message tables.

#include "i18n/codes.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "engine/events.h"

using namespace brisquel::i18n;
using nlohmann::json;

namespace {

std::string dollars(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "$%.2f", v);
  return buf;
}

// A plausible value for each value name the engine declares.
json sample(std::string_view name) {
  // Codes with a fixed vocabulary get one of their real values, so that the word lookup is
  // exercised too. Names not listed here fall through to the number 3, so a new value that must be
  // text needs its own line.
  if (name == "side" || name == "want" || name == "got") return "B";
  if (name == "why") return "fit";
  if (name == "kind") return "tp";
  if (name == "seq") return "PBPPBB";
  if (name == "room" || name == "pat" || name == "pats" || name == "tail" || name == "lobby") return "Speed Baccarat A";
  if (name == "t") return "09:00";
  if (name == "state") return "ok";
  return 3;
}

// One event and the line it shows.
struct EventCase {
  const char* code;
  json vals;
  std::string want;
};

// Invalid brace forms do not count as unfilled, since filling leaves them as they are.
bool filled(const std::string& text) {
  for (const auto& p : placeholders(text))
    if (p.valid) return false;
  return true;
}

}  // namespace

// Runs each declared event code through each loaded language, so a new event without a message, or
// a message asking for a value the event does not declare, fails here with the language and key
// named.
TEST(EventTexts, EveryEngineCodeFillsCompletelyInEveryLanguage) {
  for (const auto& lang : languages()) {
    I18n tr(lang.code);
    for (const auto& c : brisquel::engine::event_codes()) {
      json vals = json::object();
      for (auto name : c.vals) vals[std::string(name)] = sample(name);
      // All four limits are set above zero because a limit of 0 drops its part from the line.
      if (c.code == "limits") vals = {{"tp", 100}, {"sl", 50}, {"arm", 30}, {"back", 10}};
      // The key is worked out from the values as well as the code, so the sample values have to be
      // complete before this call.
      std::string key = event_key(c.code, vals);
      SCOPED_TRACE(std::string(lang.code) + " " + key);
      ASSERT_TRUE(tr.has(key));
      std::string text = event_text(tr, c.code, vals, dollars);
      EXPECT_TRUE(filled(text)) << text;
      // A message without placeholders rightly comes out unchanged, so the comparison is made only
      // when the template has something to fill.
      if (!filled(tr.t(key))) {
        EXPECT_NE(text, tr.t(key)) << "nothing was filled in";
      }
    }
  }
}

TEST(EventTexts, ValuesBecomeTheWordsAndAmountsOfTheMessage) {
  I18n en("en");
  // The rows cover words, amounts and gaps. Positions count from 0 in the values and from 1 in the
  // text, so pos 0 shows as position 1. A trailing stop's peak and now stay plain signed numbers,
  // while profits and losses become money. If a value is missing or does not fit, as with grew
  // 2.5, the whole template shows unfilled. An unknown reason such as "weather" shows as it came,
  // an unknown code shows itself, and limits that are all 0 give an empty line.
  const EventCase cases[] = {
      {"limit_stop", {{"kind", "tr"}, {"amount", 5}, {"peak", 40}, {"now", 25}}, "Trailing stop hit (peak +40 → now 25) — stopped"},
      {"limit_stop", {{"kind", "sl"}, {"amount", 5}, {"peak", 0}, {"now", 0}}, "Stop-loss reached (-$5.00) - stopping"},
      {"limit_stop", {{"kind", "day"}, {"amount", 5}, {"peak", 0}, {"now", 0}}, "Take-profit reached (+$5.00) - stopping"},
      {"limits", {{"tp", 100}, {"sl", 0}, {"arm", 0}, {"back", 0}}, "Take-profit +$100.00"},
      {"limits", {{"tp", 100}, {"sl", 50}, {"arm", 30}, {"back", 10}},
       "Take-profit +$100.00 · Stop-loss -$50.00 · Trailing arms at +$30.00 · pulls back $10.00"},
      {"limits", {{"tp", 0}, {"sl", 0}, {"arm", 0}, {"back", 0}}, ""},
      {"rnd_seq_new", {{"seq", "PBPPBB"}, {"pos", 0}}, "New order of 6 made (from position 1)"},
      {"tail_diff_secret", {{"grew", 3}, {"secs", 4}}, "Table road differs from the lobby — moving on (+3 hands · 4s to enter)"},
      {"tail_diff_secret", {{"grew", -2}, {"secs", 4}}, "Table road differs from the lobby — moving on (-2 hands · 4s to enter)"},
      {"tail_diff_secret", {{"grew", 2.5}, {"secs", 4}}, "Table road differs from the lobby — moving on ({grew:+d} hands · {secs}s to enter)"},
      {"bet", {{"step", 2}, {"side", "P"}, {"amount", 20}, {"why", "AI pick"}}, "[step 2] $20.00 on Player  ← AI pick"},
      {"pat_broke", {{"want", "Banker"}, {"got", "T"}}, "Got Tie instead of Banker — pattern broke"},
      {"enter", {{"room", "Baccarat {1}"}, {"why", "user"}}, "Entering: Baccarat {1} (you picked it)"},
      {"enter", {{"room", "Speed"}}, "Entering: {room} ({why})"},
      {"win", {{"amount", 10}, {"pnl", -4.5}}, "WIN +$10.00 (total -$4.50)"},
      {"team_stop", {{"why", "leader"}}, "Team stop (Leader stopped everyone)"},
      {"team_stop", {{"why", "weather"}}, "Team stop (weather)"},
      {"bal_jump", {{"placed", 10}, {"real", 12}}, "Balance change doesn't match the bet — ignored, using the placed amount 10"},
      {"no_such_code", json::object(), "no_such_code"},
  };
  for (const auto& c : cases) {
    // Many rows share a code, so the values are printed too, to tell which row failed.
    SCOPED_TRACE(std::string(c.code) + " " + c.vals.dump());
    EXPECT_EQ(event_text(en, c.code, c.vals, dollars), c.want);
  }
  // Without values there is no kind to choose a text by, and the key is then simply the code with
  // "ev_" in front.
  EXPECT_EQ(event_key("limit_stop", json()), "ev_limit_stop");
  // For the team events only the presence of a message is checked here, whatever its wording.
  for (const char* code : {"team_start", "team_stop", "team_assign"}) EXPECT_TRUE(en.has(event_key(code, {}))) << code;
}

// A line of money staked on a side names the side as the language does
// after "on"; the side of other lines (a pattern's want and got) keeps its
// plain form.
TEST(EventTexts, AStakedSideTakesTheCaseItsLanguageWantsAfterOn) {
  struct Case {
    const char* lang;
    const char* code;
    json vals;
    const char* want;
  };
  // Both bets use the same event with a reason that has no translation, "x", so the wording around
  // the side has to come from the side and the language. Portuguese shows why one fixed
  // preposition cannot serve: "na Banca" but "no Jogador".
  const json bet_p{{"step", 2}, {"side", "P"}, {"amount", 20}, {"why", "x"}};
  const json bet_b{{"step", 1}, {"side", "B"}, {"amount", 5}, {"why", "x"}};
  const Case cases[] = {
      {"ru", "bet", bet_p, "[шаг 2] $20.00 на игрока  ← x"},
      {"ru", "bet", bet_b, "[шаг 1] $5.00 на банкира  ← x"},
      {"ru", "manual", {{"side", "T"}, {"amount", 5}}, "[вручную] $5.00 на ничью"},
      {"el", "bet", bet_p, "[βήμα 2] $20.00 στον Παίκτη  ← x"},
      {"el", "manual", {{"side", "T"}, {"amount", 5}}, "[χειροκίνητα] $5.00 στην Ισοπαλία"},
      {"pt", "bet", bet_b, "[passo 1] $5.00 na Banca  ← x"},
      {"pt", "manual", {{"side", "P"}, {"amount", 5}}, "[manual] $5.00 no Jogador"},
      {"en", "manual", {{"side", "B"}, {"amount", 5}}, "[manual] $5.00 on Banker"},
      {"ru", "pat_broke", {{"want", "B"}, {"got", "P"}}, "Выпало Игрок, а не Банкир — шаблон нарушен"},
  };
  for (const auto& c : cases) {
    // Uses the shipped tables. If one of these languages were not loaded, I18n would stay Korean
    // and its rows would fail.
    I18n tr(c.lang);
    EXPECT_EQ(event_text(tr, c.code, c.vals, dollars), c.want) << c.lang << " " << c.code;
  }
  I18n ru("ru");
  const std::string unsettled = event_text(ru, "unsettled", {{"side", "B"}, {"amount", 5}}, dollars);
  // Looks for the phrase alone, so the rest of the Russian sentence can be reworded without
  // touching this test. The plain form "Банкир" would not match.
  EXPECT_NE(unsettled.find("на банкира"), std::string::npos) << unsettled;
}

TEST(BlackjackTexts, EventsTakeTheirOwnTextThenTheBaccaratOneThenTheCode) {
  I18n en("en");
  // A net result carries its sign even at zero, "+$0.00", while a positive total has none,
  // "$1.00". Something that is not a number or a known result goes in as it is: res "odd" and net
  // "x" give "odd x". Known actions become words, and others, such as "peek", stay raw.
  const EventCase cases[] = {
      {"hand_done", {{"res", "lose"}, {"net", -2.5}, {"pnl", -2.5}, {"n", 3}}, "Loss -$2.50 · total -$2.50 · hand 3"},
      {"hand_done", {{"res", "push"}, {"net", 0}, {"pnl", 1}, {"n", 4}}, "Push +$0.00 · total $1.00 · hand 4"},
      {"hand_done", {{"res", "odd"}, {"net", "x"}, {"pnl", 1}, {"n", 4}}, "odd x · total $1.00 · hand 4"},
      {"insurance", {{"take", true}}, "Insurance taken"},
      {"insurance", {{"take", false}}, "Insurance declined"},
      {"decide", {{"act", "double"}, {"hand", "11"}, {"up", "6"}}, "Double: 11 vs 6"},
      {"decide", {{"act", "peek"}, {"hand", "11"}, {"up", "6"}}, "peek: 11 vs 6"},
      {"stop_no_balance", {{"need", 10}, {"bal", 4}}, "Insufficient balance (need $10.00 · balance $4.00) · stopped"},
      {"tp_restart", {{"amount", 50}, {"n", 1}, {"mx", 3}}, "Take-profit hit (+$50.00) — restarting (1/3)"},
      {"bet", {{"amount", 5}}, "Bet {amount} · step {step} · true {tc}"},  // values missing: unfilled
      {"mystery", {{"a", 1}}, "mystery"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.vals.dump());
    EXPECT_EQ(bj_event_text(en, c.code, c.vals, dollars), c.want);
  }
}

TEST(CodeWords, EachFamilyFallsBackAsItsScreenExpects) {
  // The functions tested here share one signature, so a single table of function pointer, code and
  // expected word covers them all.
  I18n en("en");
  using Word = std::string (*)(const I18n&, std::string_view);
  struct Case {
    Word word;
    const char* code;
    const char* want;
  } cases[] = {
      {bj_phase_text, "BetsOpen", "Place your bets"},
      {bj_phase_text, "", "Unknown"},
      {bj_phase_text, "Insurance", "Insurance"},  // a phase without a key shows raw
      {bj_act_text, "surrender", "Surrender"},
      {bj_act_text, "peek", "peek"},
      {bj_res_text, "bj", "Blackjack"},
      {bj_step_text, "launch", "Opening Chrome"},
      {bj_step_text, "wait_lobby", "Waiting for the game screen"},
      {bj_step_text, "new_step", "new_step"},
      {bj_watch_status_text, "", "Watching"},
      {bj_watch_status_text, "behind", "Bet behind"},
      {team_error_text, "", "Cannot reach the server"},
      {team_error_text, "full", "Team is full"},
      {team_error_text, "rate_limited", "rate_limited"},
      {team_stopped_text, "tp", "Team take-profit hit — everyone stopped"},
      {team_stopped_text, "other", "other"},
      {side_word, "T", "Tie"},
      {side_word, "X", "X"},
  };
  // The failure prints only the code, which several families share, so the got and wanted texts
  // are what tell the rows apart.
  for (const auto& c : cases) EXPECT_EQ(c.word(en, c.code), c.want) << c.code;
}

TEST(StartTexts, EntryStepsRefusalsAndReadiness) {
  I18n en("en");
  for (const char* step : {"recover", "restart_chrome", "start", "leave_room", "open_lobby", "wait_iframe",
                           "switch_currency", "open_game", "wait_lobby", "db_tab", "db_login", "db_entry", "db_frame",
                           "db_feed"}) {
    // The result is optional, so the ASSERT has to come before it is dereferenced.
    auto key = entry_step_key(step);
    ASSERT_TRUE(key) << step;
    EXPECT_TRUE(en.has(*key)) << *key;
  }
  // A step with no message of its own gives no key, rather than a fallback key.
  EXPECT_EQ(entry_step_key("lobby_ready"), std::nullopt);
  EXPECT_EQ(en.t(*entry_step_key("switch_currency")), "Matching the game currency");

  auto note = db_unreach_note(en, "db_unreach_addr");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->title, "The site does not open at the address you entered");
  // The body must name the open_stake label exactly as it is shown elsewhere, so the expected text
  // is built from the table and follows any rewording of it.
  EXPECT_NE(note->body.find("[" + en.t("open_stake") + "]"), std::string::npos) << note->body;
  EXPECT_FALSE(db_unreach_note(en, "need_login"));

  // Pairs each refusal code with its message key. The last row shows the fallback: an unknown code
  // uses the message for missing amounts, so a refusal still has a text.
  struct Case {
    const char* code;
    const char* key;
  } plans[] = {
      {"no_amounts", "cannot_start_no_amounts"}, {"no_table_sel", "need_table_sel"}, {"need_paroli", "need_paroli"},
      {"need_fixed", "need_fixed"},              {"no_shape", "cannot_start_no_shape"}, {"no_rule", "cannot_start_no_rule"},
      {"db_min_bet", "db_min_bet"},              {"pp_min_bet", "pp_min_bet"},      {"something_new", "cannot_start_no_amounts"},
  };
  for (const auto& p : plans) EXPECT_EQ(plan_problem_key(p.code), p.key) << p.code;
  // The minimum of 10 goes through the money formatter and appears in two places in the sentence.
  EXPECT_EQ(plan_problem_text(en, "db_min_bet", 10, dollars),
            "The minimum bet on this site is $10.00. Set every bet amount, starting from step 1, to $10.00 or more "
            "(chips are 10 CNY, so use multiples of 10).");

  EXPECT_EQ(readiness_key("chrome_closed"), "ask_reopen_chrome");
  EXPECT_EQ(readiness_key("no_lobby"), "ask_reopen_lobby");
  EXPECT_EQ(readiness_key("expired"), "ask_reopen_expired");
  // An empty code takes the same message as a closed Chrome.
  EXPECT_EQ(readiness_key(""), "ask_reopen_chrome");
}

// The key functions take a code and no table, so nothing in the call itself shows that the key
// exists. This test gathers their results and looks each one up.
TEST(ScreenKeys, EveryCodeOfEachFamilyHasItsMessage) {
  I18n ko("ko");
  std::vector<std::string> keys;
  for (const char* p : {"hand", "bust", "lost", "daily"}) keys.push_back(tg_pref_key(p));
  for (const char* t : {"vesk", "shape", "pj", "seat", "ai"}) keys.push_back(kind_sub_key(t));
  for (const char* m : {"hunt", "always", "mixed"}) keys.push_back(used_note_key(m));
  for (const char* s : {"continue", "move", "stop"}) keys.push_back(shoe_key(s));
  for (const char* k : {"tp", "sl"})
    for (bool on : {true, false}) keys.push_back(limit_button_key(k, on));
  // Picks and hints exist for 1 to 3. Dereferencing an empty optional is undefined, so the loop
  // must stay inside that range; the last two checks cover the values just outside it, 4 and 0.
  for (int n = 1; n <= 3; ++n) keys.push_back(*vesk_pick_key(n)), keys.push_back(*vesk_hint_key(n));
  for (const auto& k : keys) EXPECT_TRUE(ko.has(k)) << k;
  // Pins one exact key, because the loop above would still pass if the on and off keys were
  // swapped.
  EXPECT_EQ(limit_button_key("sl", false), "sl_btn_off");
  EXPECT_FALSE(vesk_pick_key(4));
  EXPECT_FALSE(vesk_hint_key(0));
}
