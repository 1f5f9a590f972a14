/*
 * Converts between the settings, the panel's texts and the numbers behind them. panel_texts builds
 * the texts through limit_pair, refresh_limit_pcts adjusts them when the capital changes, and
 * write_fund puts them back into the settings. In each limit row either the amount or the percent
 * leads, and the other is derived from it and the capital; the by_pct flag carries that choice
 * through all three steps. The rows follow the order of LIMIT_VARS and the restart kinds that of
 * KINDS, since both are matched by index. The rest decides when the capital changes and words the
 * help, record and recovery lines.
 */
#include "app/view/fund.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"
#include "i18n/i18n.h"

namespace brisquel::view::fund {

namespace jx = core::jsonx;

namespace {

std::string without_commas(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ',') out += c;
  return core::trim(out);
}

// A computed amount as the window stores it: two decimals, whole values as whole numbers.
Json stored_amount(double v) {
  const double r = core::round2(std::max(0.0, v));
  // The whole number is used only if it converts back to the same value, so no fraction can be
  // lost.
  if (auto w = core::whole_of(r); w && double(*w) == r) return Json(*w);
  return Json(r);
}

double setting_num(const config::Settings& s, std::string_view key, double def) {
  return jx::num(s, key, def);
}

}  // namespace

// ---------------------------------------------------------------- number texts

std::string g_text(double v) {
  if (!std::isfinite(v)) return "0";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string cyc_text(double v) {
  if (!std::isfinite(v)) return "";
  // Whole values bypass "%g", which keeps six significant digits and would turn 1234567 into
  // 1.23457e+06.
  if (auto w = core::whole_of(v); w && double(*w) == v) return std::to_string(*w);
  return g_text(v);
}

std::string cap_text(const Json& v) {
  auto d = core::_num(v);
  if (!d || *d == 0) return "";
  if (auto w = core::whole_of(*d); w && double(*w) == *d) return std::to_string(*w);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", *d);
  return buf;
}

double field_num(std::string_view text) {
  auto d = core::parse_number(text);
  return d ? *d : 0.0;
}

std::string derived_text(double v) {
  // Rounding comes before the zero test, so 0.004 also gives an empty text.
  const double r = core::round2(v);
  return r == 0 ? std::string() : cyc_text(r);
}

int restart_count(std::string_view text) {
  auto n = core::parse_integer(text);
  if (!n) return 1;
  // Clamped while still a long long, so a huge entry cannot overflow the int: 0 becomes 1 and 250
  // becomes 99.
  return int(std::clamp<long long>(*n, 1, 99));
}

int restart_wait(std::string_view text) {
  auto d = core::parse_number(text);
  if (!d) return 0;
  // The clamp runs on the double, before the cast, which keeps large entries within int. 90.7
  // gives 90 and -5 gives 0.
  return int(std::clamp(std::trunc(*d), 0.0, 1440.0));
}

// ---------------------------------------------------------------- times

HourMinute parse_hm(std::string_view text) {
  const std::string t = core::trim(text);
  if (t.empty()) return {};
  const auto colon = t.find(':');
  if (colon == std::string::npos) return {};
  std::string_view rest = std::string_view(t).substr(colon + 1);
  // Drops anything from a second colon on, so "08:30:15" reads as 8 and 30.
  rest = rest.substr(0, rest.find(':'));
  auto h = core::parse_integer(std::string_view(t).substr(0, colon));
  auto m = core::parse_integer(rest);
  if (!h || !m) return {};
  // These bounds only make the narrowing to int safe; they are not clock limits. "25:70" comes out
  // as 25 and 70, and picker_time or hm_text brings it into range.
  return {int(std::clamp<long long>(*h, -1000, 1000)), int(std::clamp<long long>(*m, -1000, 1000))};
}

std::string hm_text(HourMinute t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", std::clamp(t.h, 0, 23), std::clamp(t.m, 0, 59));
  return buf;
}

HourMinute picker_time(std::string_view stored) {
  const HourMinute p = parse_hm(stored);
  // The clamp comes before the rounding: a minute of 70 becomes 59, then 55.
  const int m = std::clamp(p.m, 0, 59);
  return {std::clamp(p.h, 0, 23), m - m % 5};
}

// ---------------------------------------------------------------- linking

double limit_capital(std::string_view field_text, const config::Settings& s) {
  if (auto d = core::parse_number(without_commas(field_text)); d && *d > 0) return *d;
  return setting_num(s, "capital", 0);
}

std::string pct_for(double amount, double capital) {
  if (capital <= 0 || amount == 0) return "";
  return derived_text(amount / capital * 100);
}

std::optional<std::string> amount_for(double pct, double capital) {
  // Tested before the capital, so clearing the percent clears the amount even without a capital.
  // The empty string means "clear the field", nullopt means "leave it".
  if (pct == 0) return std::string();
  if (capital <= 0) return std::nullopt;
  return derived_text(capital * pct / 100);
}

bool pct_leads(const config::Settings& s, const LimitVar& row) {
  // A stored boolean settles it, false included; the guess from the other two keys is only for
  // settings without one.
  if (auto v = jx::get(s, row.by_pct_key); v && v->is_boolean()) return v->get<bool>();
  return setting_num(s, row.pct_key, 0) > 0 && !core::_num(jx::get(s, row.amount_key));
}

PairInit limit_pair(const config::Settings& s, const LimitVar& row, double suggestion, double capital) {
  PairInit out;
  double amount = suggestion;
  // A stored 0 counts as an amount and replaces the suggestion, so a limit left empty does not get
  // the suggested value back.
  if (auto v = core::_num(jx::get(s, row.amount_key))) amount = *v;
  const double pct = setting_num(s, row.pct_key, 0);
  out.by_pct = pct > 0 && pct_leads(s, row);
  // With capital 2000 and a leading 5 percent the amount becomes 100, whatever was stored. Without
  // a capital the stored or suggested amount stays and the percent is shown as stored.
  if (out.by_pct && capital > 0) {
    amount = core::round2(capital * pct / 100);
    out.store_amount = amount;
  }
  // A kept amount shows its share of today's capital, not the share it had
  // when it was typed.
  double shown_pct = 0;
  if (out.by_pct) shown_pct = pct;
  else if (amount > 0 && capital > 0) shown_pct = amount / capital * 100;
  else shown_pct = pct;
  out.amount = derived_text(amount);
  out.pct = derived_text(shown_pct);
  return out;
}

// Each row is recomputed from its leading side only. At a new capital of 2000, a leading amount of
// 50 gets the percent 2.5, while a leading 10 percent gets the amount 200. Without a capital the
// rows stay as they are.
Rederived refresh_limit_pcts(std::array<RowTexts, 4>& rows, double capital) {
  Rederived out;
  if (capital <= 0) return out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    RowTexts& r = rows[i];
    const double pct = field_num(r.pct);
    // A row marked by_pct whose percent is empty or 0 has nothing to derive an amount from, so its
    // amount leads.
    if (!r.by_pct || pct == 0) {
      // The amount leads and stays as typed: only its percent of the new
      // capital changes (the commit stores it). Taking the amount back from
      // a rounded percent would move a typed 1000 to 999.9.
      const std::string p = pct_for(field_num(r.amount), capital);
      if (p != r.pct) {
        r.pct = p;
        out.texts_changed = true;
      }
      continue;
    }
    const double want = core::round2(capital * pct / 100);
    // Differences of up to half a cent count as equal, so an amount that already matches is not
    // rewritten or reported as moved.
    if (std::abs(want - field_num(r.amount)) > 0.005) {
      r.amount = derived_text(want);
      out.texts_changed = true;
      out.amount_changed = true;
    }
    // Handed over even when the text did not change, so the settings get the derived amount either
    // way.
    out.store.emplace_back(std::string(LIMIT_VARS[i].amount_key), std::max(0.0, want));
  }
  return out;
}

// ---------------------------------------------------------------- commit

void write_fund(config::Settings& s, const PanelTexts& t) {
  // Writing by key needs a JSON object; on an array or a plain value it would throw.
  if (!s.is_object()) s = config::Settings::object();
  for (std::size_t i = 0; i < 4; ++i) {
    s[std::string(LIMIT_VARS[i].amount_key)] = stored_amount(std::max(0.0, field_num(t.rows[i].amount)));
    s[std::string(LIMIT_VARS[i].pct_key)] = stored_amount(std::max(0.0, field_num(t.rows[i].pct)));
    // Must be stored explicitly: the amount above is now a number, so pct_leads could no longer
    // infer a leading percent from a missing one.
    s[std::string(LIMIT_VARS[i].by_pct_key)] = t.rows[i].by_pct;
  }
  for (std::size_t k = 0; k < 3; ++k) {
    const std::string p(KINDS[k]);
    s[p + "_restart"] = t.kinds[k].restart;
    s[p + "_restart_max"] = restart_count(t.kinds[k].count);
    s[p + "_restart_wait"] = restart_wait(t.kinds[k].wait);
  }
  // Without schedule texts the stored schedule keys keep their values.
  if (t.schedule) {
    s["sched_start_on"] = t.schedule->start_on;
    s["sched_off_on"] = t.schedule->off_on;
    s["sched_start"] = hm_text(picker_time(t.schedule->start));
    s["sched_off_from"] = hm_text(picker_time(t.schedule->off_from));
    s["sched_off_to"] = hm_text(picker_time(t.schedule->off_to));
  }
}

PanelTexts panel_texts(config::Settings& s, double base, double ladder, double capital) {
  if (!s.is_object()) s = config::Settings::object();
  PanelTexts t;
  // Used for rows with no stored amount, in LIMIT_VARS order. Only the stop-loss scales with the
  // ladder: with base 10, ladder 70 and the default factors, take-profit suggests 150 and
  // stop-loss 140.
  const double suggestion[4] = {setting_num(s, "tp_wins", 15) * base, setting_num(s, "sl_cycles", 2) * ladder,
                                setting_num(s, "tr_arm_wins", 10) * base, setting_num(s, "tr_back_wins", 5) * base};
  for (std::size_t i = 0; i < 4; ++i) {
    PairInit p = limit_pair(s, LIMIT_VARS[i], suggestion[i], capital);
    if (p.store_amount) s[std::string(LIMIT_VARS[i].amount_key)] = stored_amount(*p.store_amount);
    // Written down now: once the amount is stored beside it, the percent
    // would no longer be seen to lead.
    if (p.by_pct) s[std::string(LIMIT_VARS[i].by_pct_key)] = true;
    t.rows[i].amount = p.amount;
    t.rows[i].pct = p.pct;
    t.rows[i].by_pct = p.by_pct;
  }
  for (std::size_t k = 0; k < 3; ++k) {
    const std::string p(KINDS[k]);
    t.kinds[k].restart = jx::flag(s, p + "_restart");
    t.kinds[k].count = cyc_text(setting_num(s, p + "_restart_max", 1));
    const double wait = setting_num(s, p + "_restart_wait", 0);
    t.kinds[k].wait = wait == 0 ? std::string() : cyc_text(wait);
  }
  Schedule sc;
  sc.start_on = jx::flag(s, "sched_start_on");
  sc.off_on = jx::flag(s, "sched_off_on");
  // Goes through the same rounding as write_fund, so storing an unchanged time again gives the
  // same text.
  sc.start = hm_text(picker_time(jx::text(s, "sched_start", "12:00")));
  sc.off_from = hm_text(picker_time(jx::text(s, "sched_off_from", "08:00")));
  sc.off_to = hm_text(picker_time(jx::text(s, "sched_off_to", "12:00")));
  t.schedule = sc;
  return t;
}

// ---------------------------------------------------------------- capital

// "0.01 or more away", read on the decimal values (1000.01 - 1000 is a hair under 0.01 in binary).
bool cent_apart(double a, double b) { return std::abs(a - b) >= 0.01 - 1e-9; }

FollowOut capital_follow(const FollowIn& in) {
  FollowOut out;
  if (in.manual) return out;
  // During a run only the start balance counts; the live balance is not looked at, so the capital
  // does not move with each result.
  if (in.run_state == "RUNNING") {
    const double start = in.engine_start.value_or(0);
    if (start > 0 && cent_apart(start, in.capital)) {
      out.kind = FollowOut::Kind::set_capital;
      out.value = core::round2(start);
    }
    return out;
  }
  // A live balance of 0 is treated like a missing one and never replaces the capital.
  if (!in.live || *in.live == 0 || !cent_apart(*in.live, in.capital)) return out;
  out.kind = FollowOut::Kind::store;
  out.value = *in.live;
  out.redraw = in.run_tab_shown && (in.run_state == "READY" || in.run_state == "DONE");
  return out;
}

CapitalEdit capital_typed(std::string_view text, double stored_capital, bool by_program) {
  CapitalEdit out;
  const std::string t = without_commas(text);
  // An emptied field is a valid 0, so clearing a stored 500 by hand asks for 0 to be stored.
  if (t.empty()) {
    out.number = true;
  } else if (auto d = core::parse_number(t)) {
    out.number = true;
    out.value = *d;
  } else {
    return out;
  }
  out.store = !by_program && std::abs(out.value - stored_capital) > 1e-9;
  return out;
}

// ---------------------------------------------------------------- help, record

std::string fund_help(const i18n::I18n& tr, const MoneyFn& money, const HelpIn& in) {
  if (in.ladder <= 0) return tr.t(in.empty_key);
  std::string text = tr.t("fund_help", {{"ladder", money(in.ladder)}, {"base", money(in.base)}});
  std::string notes;
  try {
    auto n_of = [](const std::string& count) {
      auto d = core::parse_number(count);
      // The clamp keeps the cast to long long in range. "2.7" counts as 2; an unreadable count or
      // one below 1 counts as 1.
      return std::max<long long>(1, d ? (long long)std::trunc(std::clamp(*d, -1e9, 1e9)) : 1);
    };
    auto add = [&](const std::string& note) { notes += (notes.empty() ? "" : "  ") + note; };
    if (in.on[1] && in.kinds[1].restart) {
      const long long n = n_of(in.kinds[1].count);
      // The first run can lose as well as each restart, hence n + 1: a stop-loss of 50 with 3
      // restarts gives 200.
      add(tr.t("restart_worst", {{"n", n}, {"worst", money(field_num(in.sl_amount) * double(n + 1))}}));
    }
    if (in.on[0] && in.kinds[0].restart) {
      const long long n = n_of(in.kinds[0].count);
      add(tr.t("restart_best", {{"n", n}, {"n2", n}}));
    }
    if (in.on[2] && in.kinds[2].restart) add(tr.t("restart_tr", {{"n", n_of(in.kinds[2].count)}}));
  } catch (...) {  // notes that cannot be made are left out
    // Notes already added go too, so a failure leaves the main line alone instead of a partial
    // list.
    notes.clear();
  }
  if (!notes.empty()) text += "\n" + notes;
  return text;
}

RecordMark record_since(long long count, double pnl, const RecordMark& mark) {
  // Only the count reveals a new run, as P&L can fall within the same one. With a mark of 120 and
  // 35, figures of 150 and 50 give 30 and 15, while a count of 10 is returned whole.
  if (count < mark.count) return {count, pnl};
  return {count - mark.count, pnl - mark.pnl};
}

std::string profit_text(const i18n::I18n& tr, const MoneyFn& money, long long count, double pnl) {
  if (!std::isfinite(pnl)) pnl = 0;
  // The sign is written here and money gets the absolute value, so a loss does not carry two
  // signs; zero shows "+".
  return tr.t("rounds") + " " + core::_fmt(std::optional<double>(double(count))) + " · " + tr.t("net") + " " +
         (pnl >= 0 ? "+" : "-") + money(std::abs(pnl));
}

// ---------------------------------------------------------------- recovery

std::optional<double> recovery_mult_of(std::string_view text) {
  auto d = core::parse_number(text);
  if (!d || *d < 1) return std::nullopt;
  return d;
}

double stored_recovery_mult(const config::Settings& s) {
  const double v = setting_num(s, "recovery_mult", 0);
  if (v == 0) return 2;
  // A stored value between 0 and 1, or a negative one, is raised to 1; only 0 takes the default of
  // 2.
  return std::max(1.0, v);
}

Line recovery_info(const i18n::I18n& tr, const MoneyFn& money, double ladder, bool on, double mult) {
  // The warning needs a ladder to put figures on: 70 at a multiplier of 2 is announced as 140.
  // With recovery on but no ladder, the plain help line is shown.
  if (on && ladder > 0)
    return {tr.t("recovery_warn", {{"ladder", money(ladder)}, {"mult", g_text(mult)}, {"total", money(ladder * mult)}}),
            "amber"};
  return {tr.t("recovery_help", {{"mult", g_text(mult)}}), "text3"};
}

}  // namespace brisquel::view::fund
