// The bankroll, limits and recovery decisions without widgets: field texts
// and what a commit stores for them, times, the linked amount and percent
// as a capital changes, where the capital follows the balance, the help
// line's restart notes, the record line and the recovery multiplier.

#include <gtest/gtest.h>

#include "app/view/fund.h"
#include "core/num.h"
#include "i18n/i18n.h"

using namespace brisquel;
using namespace brisquel::view::fund;
using Json = nlohmann::ordered_json;

namespace {

std::string dollars(double v) { return "$" + core::_fmt(std::optional<double>(v)); }

}  // namespace

TEST(BankrollModel, CommitClampsCountsWaitsAndTimes) {
  struct Case {
    const char* count;
    const char* wait;
    const char* time;
    int want_count, want_wait;
    const char* want_time;
  } cases[] = {
      {"0", "90.9", "12:07", 1, 90, "12:05"},
      {"150", "2000", "25:00", 99, 1440, "23:00"},
      {"2.5", "", "", 1, 0, "12:00"},
      {" 7 ", "abc", "9:59", 7, 0, "09:55"},
      {"-3", "-5", "xx:10", 1, 0, "12:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.count) + " / " + c.wait + " / " + c.time);
    PanelTexts t;
    for (auto& k : t.kinds) {
      k.count = c.count;
      k.wait = c.wait;
    }
    t.schedule = Schedule{true, false, c.time, "08:00", "12:00"};
    config::Settings s = config::Settings::object();
    write_fund(s, t);
    EXPECT_EQ(s["sl_restart_max"], Json(c.want_count));
    EXPECT_EQ(s["tr_restart_wait"], Json(c.want_wait));
    EXPECT_EQ(s["sched_start"], Json(c.want_time));
  }
}

TEST(BankrollModel, NumberTexts) {
  EXPECT_EQ(cap_text(Json(0)), "");
  EXPECT_EQ(cap_text(Json("junk")), "");
  EXPECT_EQ(cap_text(Json(1000.0)), "1000");
  EXPECT_EQ(cap_text(Json(1234.5)), "1234.50");
  EXPECT_EQ(cyc_text(2.5), "2.5");
  EXPECT_EQ(cyc_text(90), "90");
  // Amounts with a thousands separator are no numbers; junk stores 0, never a crash.
  PanelTexts t;
  t.rows[0].amount = "1,000";
  t.rows[1].amount = "abc";
  t.rows[2].amount = "-5";
  t.rows[3].amount = "12.346";
  config::Settings s = config::Settings::object();
  write_fund(s, t);
  EXPECT_EQ(s["tp_amount"], Json(0));
  EXPECT_EQ(s["sl_amount"], Json(0));
  EXPECT_EQ(s["tr_arm_amount"], Json(0));
  EXPECT_EQ(s["tr_back_amount"], Json(12.35));
  EXPECT_FALSE(s.contains("sched_start"));  // no schedule texts yet: the keys stay
}

TEST(BankrollModel, StoredPercentLeadsAndFollowsTheCapital) {
  // Chosen by the user, or (older settings) a percent with no amount beside it.
  for (const config::Settings& chosen : {config::Settings{{"tp_pct", 5}, {"tp_amount", 10}, {"tp_by_pct", true}},
                                         config::Settings{{"tp_pct", 5}}}) {
    SCOPED_TRACE(chosen.dump());
    config::Settings s = chosen;
    PanelTexts t = panel_texts(s, 10, 100, 1000);
    EXPECT_EQ(t.rows[0].amount, "50");
    EXPECT_EQ(t.rows[0].pct, "5");
    EXPECT_EQ(s["tp_amount"], Json(50));  // written in memory at the build
    EXPECT_EQ(s["tp_by_pct"], Json(true));  // and still leading once the amount is stored
    t.rows[0].linked = true;
    const Rederived r = refresh_limit_pcts(t.rows, 1200);
    EXPECT_EQ(t.rows[0].amount, "60");
    EXPECT_EQ(t.rows[0].pct, "5");
    EXPECT_TRUE(r.amount_changed);
    // Only the row whose percent leads stores the amount it gives; stop-loss's
    // suggested amount keeps its value and gets the new percent.
    ASSERT_EQ(r.store.size(), 1u);
    EXPECT_EQ(r.store[0], (std::pair<std::string, double>{"tp_amount", 60}));
    EXPECT_EQ(t.rows[1].amount, "200");
    EXPECT_EQ(t.rows[1].pct, "16.67");
  }
}

TEST(BankrollModel, AnAmountGetsItsPercentAtTheFirstCapital) {
  std::array<RowTexts, 4> rows;
  rows[1] = {"1000", "", true};   // on screen
  rows[0] = {"1000", "", false};  // off screen
  const Rederived r = refresh_limit_pcts(rows, 3000);
  for (const RowTexts& row : {rows[0], rows[1]}) {
    EXPECT_EQ(row.pct, "33.33");
    EXPECT_EQ(row.amount, "1000");  // never taken back from the rounded percent
  }
  EXPECT_TRUE(r.texts_changed);
  EXPECT_FALSE(r.amount_changed);  // stored by the commit, not at once
  EXPECT_TRUE(r.store.empty());
  // No capital: nothing moves.
  std::array<RowTexts, 4> none;
  none[0] = {"1000", "", true};
  EXPECT_FALSE(refresh_limit_pcts(none, 0).texts_changed);
}

// Amounts typed as 1000 and 1500 against a capital that follows the balance:
// the amounts stay through capital moves, the commit and the next start,
// whatever the percents round to; a percent the user typed keeps leading.
TEST(BankrollModel, TypedAmountsStayAsTypedWhileTheCapitalMoves) {
  struct Case {
    const char* label;
    bool typed_pct;     // the user typed the percents, not the amounts
    const char* tp;     // what was typed into take-profit (amount or percent)
    const char* sl;     // the same for stop-loss
    double capital[3];  // when typed, at the next tick, at the next start
    const char* want_tp[3];  // take-profit amount text after each
    const char* want_sl[3];
  } cases[] = {
      {"amounts", false, "1000", "1500", {1234.56, 1337.77, 1299.99},
       {"1000", "1000", "1000"}, {"1500", "1500", "1500"}},
      {"percents", true, "10", "20", {1000, 1200, 1500}, {"100", "120", "150"}, {"200", "240", "300"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    config::Settings s{{"capital", c.capital[0]}, {"tp_on", true}, {"sl_on", true}, {"fixed_amounts", {10, 20}}};
    PanelTexts t = panel_texts(s, 10, 30, c.capital[0]);
    for (int row : {0, 1}) {
      RowTexts& r = t.rows[row];
      const std::string typed = row == 0 ? c.tp : c.sl;
      r.linked = true;
      r.by_pct = c.typed_pct;
      if (c.typed_pct) {
        r.pct = typed;
        r.amount = *amount_for(field_num(typed), c.capital[0]);
      } else {
        r.amount = typed;
        r.pct = pct_for(field_num(typed), c.capital[0]);
      }
    }
    EXPECT_EQ(t.rows[0].amount, c.want_tp[0]);
    EXPECT_EQ(t.rows[1].amount, c.want_sl[0]);
    write_fund(s, t);
    // The balance moves: the capital follows it.
    const Rederived r = refresh_limit_pcts(t.rows, c.capital[1]);
    for (const auto& [key, value] : r.store) s[key] = value;
    EXPECT_EQ(t.rows[0].amount, c.want_tp[1]);
    EXPECT_EQ(t.rows[1].amount, c.want_sl[1]);
    write_fund(s, t);
    // The next start reads the settings against another balance.
    s["capital"] = c.capital[2];
    const PanelTexts again = panel_texts(s, 10, 30, c.capital[2]);
    EXPECT_EQ(again.rows[0].amount, c.want_tp[2]);
    EXPECT_EQ(again.rows[1].amount, c.want_sl[2]);
    EXPECT_EQ(s["tp_amount"], Json(field_num(c.want_tp[2])));
    EXPECT_EQ(s["sl_amount"], Json(field_num(c.want_sl[2])));
    if (!c.typed_pct) {
      EXPECT_EQ(again.rows[1].pct, pct_for(1500, c.capital[2]));  // the percent follows
    }
  }
}

TEST(BankrollModel, PairLinking) {
  EXPECT_EQ(pct_for(50, 1000), "5");
  EXPECT_EQ(pct_for(50, 0), "");
  EXPECT_EQ(pct_for(0, 1000), "");
  EXPECT_EQ(amount_for(5, 1200), std::optional<std::string>("60"));
  EXPECT_EQ(amount_for(0, 1200), std::optional<std::string>(""));
  EXPECT_EQ(amount_for(5, 0), std::nullopt);  // without a capital the amount stays
  config::Settings s{{"capital", 700}};
  EXPECT_EQ(limit_capital("1,500", s), 1500);
  EXPECT_EQ(limit_capital("", s), 700);
  EXPECT_EQ(limit_capital("x", s), 700);
  // A stored 0 is an amount: empty field, no suggestion.
  config::Settings zero{{"sl_amount", 0}};
  EXPECT_EQ(panel_texts(zero, 10, 100, 0).rows[1].amount, "");
  // Absent: the suggestions (15 x step 1, 2 ladders, 10 and 5 steps 1).
  config::Settings empty = config::Settings::object();
  const PanelTexts t = panel_texts(empty, 10, 100, 0);
  EXPECT_EQ(t.rows[0].amount, "150");
  EXPECT_EQ(t.rows[1].amount, "200");
  EXPECT_EQ(t.rows[2].amount, "100");
  EXPECT_EQ(t.rows[3].amount, "50");
  EXPECT_EQ(t.kinds[0].count, "1");
  EXPECT_EQ(t.kinds[0].wait, "");
  // Wrong kinds read as their defaults.
  config::Settings bad{{"tp_amount", Json::array()}, {"tp_restart_max", "x"}, {"sched_start", 5}};
  const PanelTexts b = panel_texts(bad, 10, 100, 0);
  EXPECT_EQ(b.rows[0].amount, "150");
  EXPECT_EQ(b.kinds[0].count, "1");
  EXPECT_EQ(b.schedule->start, "12:00");
}

TEST(BankrollModel, CapitalFollow) {
  using K = FollowOut::Kind;
  struct Case {
    const char* name;
    FollowIn in;
    FollowOut want;
  } cases[] = {
      {"typed: nothing follows", {true, "READY", 900, 900, 1000, true}, {}},
      {"running: the engine's start balance", {false, "RUNNING", 1234.567, 5000, 1000, true}, {K::set_capital, 1234.57, false}},
      {"running: within 0.01", {false, "RUNNING", 1000.005, 5000, 1000, true}, {}},
      {"running: no engine", {false, "RUNNING", std::nullopt, 5000, 1000, true}, {}},
      {"ready: the live balance, redrawn", {false, "READY", std::nullopt, 1200, 1000, true}, {K::store, 1200, true}},
      {"done: redrawn", {false, "DONE", std::nullopt, 1200, 1000, true}, {K::store, 1200, true}},
      {"logged in: stored, no redraw", {false, "LOGGED_IN", std::nullopt, 1200, 1000, true}, {K::store, 1200, false}},
      {"ready on another tab: no redraw", {false, "READY", std::nullopt, 1200, 1000, false}, {K::store, 1200, false}},
      {"0.01 away follows", {false, "READY", std::nullopt, 1000.01, 1000, true}, {K::store, 1000.01, true}},
      {"less than 0.01 away stays", {false, "READY", std::nullopt, 1000.004, 1000, true}, {}},
      {"no balance", {false, "READY", std::nullopt, std::nullopt, 1000, true}, {}},
      {"a balance of 0", {false, "READY", std::nullopt, 0, 1000, true}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(capital_follow(c.in), c.want);
  }
}

TEST(BankrollModel, OnlyTheUsersEditsSwitchTheCapitalToTyped) {
  // A balance with more than two decimals put there by the program.
  EXPECT_FALSE(capital_typed("1234.57", 1234.5678, true).store);
  EXPECT_FALSE(capital_typed("", 1234.5678, true).store);
  const CapitalEdit typed = capital_typed("1,500", 1000, false);
  EXPECT_TRUE(typed.store);
  EXPECT_EQ(typed.value, 1500);
  const CapitalEdit cleared = capital_typed(" ", 1000, false);
  EXPECT_TRUE(cleared.store);
  EXPECT_EQ(cleared.value, 0);
  EXPECT_FALSE(capital_typed("12a", 1000, false).number);
  EXPECT_FALSE(capital_typed("1000", 1000, false).store);
}

TEST(BankrollModel, HelpNotesAndRecord) {
  i18n::I18n tr("en");
  HelpIn in;
  in.ladder = 0;
  EXPECT_EQ(fund_help(tr, dollars, in), tr.t("no_amounts"));
  in.ladder = 70;
  in.base = 10;
  in.on = {false, true, false};
  in.kinds[1] = {true, "3", ""};
  in.sl_amount = "50";
  const std::string text = fund_help(tr, dollars, in);
  EXPECT_NE(text.find("$70"), std::string::npos);
  EXPECT_NE(text.find(tr.t("restart_worst", {{"n", 3}, {"worst", "$200"}})), std::string::npos);
  // A note only for a limit that is on with its box ticked.
  in.on = {false, false, false};
  EXPECT_EQ(fund_help(tr, dollars, in).find('\n'), std::string::npos);
  EXPECT_EQ(profit_text(tr, dollars, 1234, -5), tr.t("rounds") + " 1,234 · " + tr.t("net") + " -$5");
  EXPECT_EQ(profit_text(tr, dollars, 0, 0), tr.t("rounds") + " 0 · " + tr.t("net") + " +$0");
  // The record counts from the last reset; a new run below the mark counts whole.
  const RecordMark since = record_since(15, 30, {10, 50});
  EXPECT_EQ(since.count, 5);
  EXPECT_EQ(since.pnl, -20);
  EXPECT_EQ(record_since(3, 7, {10, 50}).count, 3);
}

TEST(BankrollModel, RecoveryMultiplier) {
  EXPECT_EQ(recovery_mult_of("1.5"), 1.5);
  EXPECT_EQ(recovery_mult_of("0.5"), std::nullopt);
  EXPECT_EQ(recovery_mult_of(""), std::nullopt);
  EXPECT_EQ(recovery_mult_of("1,5"), std::nullopt);
  EXPECT_EQ(stored_recovery_mult(config::Settings::object()), 2);
  EXPECT_EQ(stored_recovery_mult(config::Settings{{"recovery_mult", 0}}), 2);
  EXPECT_EQ(stored_recovery_mult(config::Settings{{"recovery_mult", 0.5}}), 1);
  i18n::I18n tr("en");
  const Line warn = recovery_info(tr, dollars, 1000, true, 3);
  EXPECT_EQ(warn.colour, "amber");
  EXPECT_EQ(warn.text, tr.t("recovery_warn", {{"ladder", "$1,000"}, {"mult", "3"}, {"total", "$3,000"}}));
  EXPECT_EQ(recovery_info(tr, dollars, 0, true, 3).colour, "text3");
  EXPECT_EQ(recovery_info(tr, dollars, 1000, false, 2).text, tr.t("recovery_help", {{"mult", "2"}}));
}
