/*
 * Keeps the user's stake plan in step between two stores: the settings document, which holds the
 * order list, the tie list and the saved tables, and BetFields, which holds the single-value
 * choices the window works with. Cell edits change the document in memory and wait for
 * store_cells, while fills, step buttons and switches write both stores and call save themselves.
 * Fills and step buttons end in _commit_order, which keeps the tie list as long as the order list.
 * A saved table is a snapshot of both stores: _save_bet appends one, and _use_bet_table copies one
 * back through _apply_bet_table. Readers go back to the document on each call, so nothing is
 * cached between operations.
 */
#include "app/view/bet_tables.h"

#include <algorithm>
#include <cmath>

#include "app/view/money.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"

namespace brisquel::view {

namespace jx = core::jsonx;

namespace {

// A static array gives tables() something to return by reference when the document has no usable
// list.
const Json& no_tables() {
  static const Json e = Json::array();
  return e;
}

std::string no_commas(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ',') out += c;
  return out;
}

// A junk element becomes 0 and is not dropped, so index i here is still index i in the document
// and still lines up with tie i.
std::vector<double> numbers_of(const Json* v) {
  std::vector<double> out;
  if (!v || !v->is_array()) return out;
  for (const auto& x : *v) out.push_back(jx::num(&x, 0.0));
  return out;
}

// The elements go in as doubles, so a whole amount that _round_amt stored as the integer 100
// becomes 100.0 once a list passes through here.
Json list_of(const std::vector<double>& v) {
  Json a = Json::array();
  for (double d : v) a.push_back(d);
  return a;
}

// A stored number as its label writes it: whole numbers stored without a
// fraction stay so, real numbers in their shortest form with ".0" for whole ones.
std::string number_text(const Json* v, const std::string& def) {
  if (!v || v->is_null()) return def;
  if (v->is_number_integer() || v->is_number_unsigned()) return std::to_string(v->get<std::int64_t>());
  if (v->is_number_float()) return core::float_repr(v->get<double>());
  return def;
}

// Accepts a null pointer, so the result of a lookup can be tested directly. A JSON boolean is not
// a number here.
bool is_num(const Json* v) { return v && v->is_number(); }

}  // namespace

// The comparison is exact, including case and blanks, so callers trim the text first.
bool is_tie_mark(std::string_view text) {
  return std::find(std::begin(TIE_MARKS), std::end(TIE_MARKS), text) != std::end(TIE_MARKS);
}

// 12.0 is stored as 12 while 12.5 stays a real number. The 9e15 limit lies below 2^53, where a
// double still holds each whole number exactly, and the finite test keeps infinity and NaN away
// from the integer cast.
Json _round_amt(double v) {
  const double r = core::round2_exact(v);
  if (std::isfinite(r) && r == std::nearbyint(r) && std::fabs(r) < 9e15) return Json(std::int64_t(r));
  return Json(r);
}

// No chip unit takes part despite the name: the value is just rounded to 2 decimals. A boolean
// gives 0 whatever as_num makes of it.
Json _snap_chip(const Json& v) {
  auto d = jx::as_num(v);
  if (!d || v.is_boolean()) return Json(0);
  return _round_amt(*d);
}

// "1,250" gives 1250 and a blank cell gives 0, so emptying a cell is a real edit. Callers take an
// empty optional as "leave the stored value alone".
std::optional<double> cell_number(std::string_view text) {
  const std::string t = core::trim(no_commas(text));
  if (t.empty()) return 0.0;
  return core::parse_number(t);
}

// Works in passes: keep digits and dots, split at the first dot, strip leading zeros, group by
// thousands. "0012345.678" becomes "12,345.67"; the decimals are cut, not rounded, and a minus
// sign is lost with the other characters.
std::string _fmt_base(std::string_view text) {
  std::string kept;
  for (char c : text)
    if ((c >= '0' && c <= '9') || c == '.') kept += c;
  const auto dot = kept.find('.');
  std::string whole = kept.substr(0, dot);
  std::string frac;
  // Later dots are dropped and their digits kept, so "1.2.3" reads as "1.23".
  if (dot != std::string::npos)
    for (char c : kept.substr(dot + 1))
      if (c != '.') frac += c;
  if (!whole.empty()) {
    const auto nz = whole.find_first_not_of('0');
    // A part made of zeros alone shrinks to a single "0" and does not vanish.
    whole = nz == std::string::npos ? "0" : whole.substr(nz);
    std::string grouped;
    for (std::size_t i = 0; i < whole.size(); ++i) {
      if (i && (whole.size() - i) % 3 == 0) grouped += ',';
      grouped += whole[i];
    }
    whole = grouped;
  }
  // The dot stays even with no decimals after it, so "12." survives while the user is still typing
  // "12.5". A leading dot gets a zero: ".5" becomes "0.5".
  if (dot != std::string::npos) return (whole.empty() ? "0" : whole) + "." + frac.substr(0, 2);
  return whole;
}

// "3.9" gives 3, "50" gives 20 and "-4" gives 1. The fallback is clamped too, so an out-of-range
// current count cannot come back out.
int paroli_count(std::string_view text, int current) {
  const std::string t = core::trim(text);
  double v = 1;
  if (!t.empty()) {
    auto d = core::parse_number(t);
    if (!d) return std::clamp(current, 1, 20);
    v = std::trunc(*d);
  }
  // Clamped while still a double: a huge typed number would not fit the int cast.
  return int(std::clamp(v, 1.0, 20.0));
}

int paroli_n_of(const Json& v) {
  auto n = jx::as_whole(v);
  if (!n || *n < 1) return 1;
  // The minimum is taken in 64 bits before narrowing, so a large stored count becomes 20 and does
  // not wrap.
  return int(std::min<std::int64_t>(*n, 20));
}

// Starts from the BetFields defaults and overwrites a member when the document holds a usable kind
// for it, so a damaged entry costs that one field and not the rest.
BetFields bet_fields_of(const Json& s) {
  BetFields f;
  if (!s.is_object()) return f;
  // The Json value is copied as it is, which keeps whole numbers whole: a step count of 4 is later
  // labelled "4" and not "4.0".
  if (const Json* v = jx::get(s, "bet_base"); is_num(v)) f.bet_base = *v;
  if (const Json* v = jx::get(s, "bet_method"); v && v->is_string()) f.bet_method = v->get<std::string>();
  if (const Json* v = jx::get(s, "martin_mult"); is_num(v)) f.martin_mult = *v;
  if (const Json* v = jx::get(s, "martin_steps"); is_num(v)) f.martin_steps = *v;
  f.tie_on = jx::truthy(s.value("tie_on", Json(false)));
  f.paroli_on = jx::truthy(s.value("paroli_on", Json(false)));
  if (const Json* v = jx::get(s, "paroli_n")) f.paroli_n = paroli_n_of(*v);
  f.banker_fee = jx::truthy(s.value("banker_fee", Json(false)));
  if (const Json* v = jx::get(s, "banker_rate"); is_num(v)) f.banker_rate = *v;
  if (const Json* v = jx::get(s, "round_mode"); v && v->is_string()) f.round_mode = v->get<std::string>();
  if (const Json* v = jx::get(s, "active_bet"); v && v->is_number()) {
    auto n = jx::as_whole(*v);
    // A number that as_whole cannot turn into a whole one means no active table, written as -1.
    f.active_bet = n ? *n : -1;
  }
  return f;
}

BetModel::BetModel(Sources src) : src_(std::move(src)) {}

// Writers go through here because indexing a JSON array or scalar by key throws. A document of
// another kind is replaced by an empty object; the const readers test is_object themselves and
// change nothing.
Json& BetModel::doc() {
  Json& s = *src_.settings;
  if (!s.is_object()) s = Json::object();
  return s;
}

// Returns a copy, so changing the result does not touch the document; set_order or a direct write
// is needed for that.
std::vector<double> BetModel::_order_amounts() const {
  const Json& s = *src_.settings;
  return numbers_of(s.is_object() ? jx::get(s, "fixed_amounts") : nullptr);
}

std::vector<double> BetModel::tie_amounts() const {
  const Json& s = *src_.settings;
  return numbers_of(s.is_object() ? jx::get(s, "tie_amounts") : nullptr);
}

// A missing callback, an exception, NaN, infinity, zero or a negative unit all end as 1. _fill_tie
// divides by this value and relies on it being positive.
double BetModel::chip_unit() const {
  double u = 1;
  if (src_.chip_unit) {
    try {
      u = src_.chip_unit();
    } catch (...) {  // no chip read: the unit of 1
      u = 1;
    }
  }
  return std::isfinite(u) && u > 0 ? u : 1;
}

// A non-empty order list wins whatever bet_method says. Without one the ladder is base × mult^i:
// base 100, multiplier 2 and 4 steps give 100, 200, 400, 800. With the banker fee on at rate 5,
// the 100 is stored as 105.
Json BetModel::_compute_steps() const {
  const BetFields& f = *src_.fields;
  std::vector<double> amts = _order_amounts();
  const double base = jx::num(&f.bet_base, 0.0);
  if (amts.empty() && base != 0) {
    const double mult = jx::num(&f.martin_mult, 2.0);
    const std::int64_t steps = std::max<std::int64_t>(1, jx::whole(&f.martin_steps, 4));
    // The 1000 cap bounds the loop when the document holds an absurd step count.
    for (std::int64_t i = 0; i < steps && i < 1000; ++i) amts.push_back(base * std::pow(mult, double(i)));
  }
  const double rate = jx::num(&f.banker_rate, 5.0);
  Json out = Json::array();
  for (double a : amts) out.push_back(_snap_chip(Json(f.banker_fee ? a * (1 + rate / 100) : a)));
  return out;
}

std::string BetModel::_tie_text(std::size_t i) const {
  const Json& s = *src_.settings;
  const Json* t = s.is_object() ? jx::get(s, "tie_amounts") : nullptr;
  if (!t || !t->is_array() || i >= t->size()) return "";
  auto v = jx::as_num((*t)[i]);
  return v && *v > 0 ? _amt_text(*v) : "";
}

// Changes an existing step in memory and neither adds steps nor saves. The typed value is stored
// without rounding, and true tells the caller that something was written.
bool BetModel::_order_edited(std::size_t idx, std::string_view text) {
  auto v = cell_number(text);
  if (!v) return false;
  Json& s = doc();
  // The contains test comes first because indexing a missing key would insert a null entry.
  Json* fa = s.contains("fixed_amounts") ? &s["fixed_amounts"] : nullptr;
  if (!fa || !fa->is_array() || idx >= fa->size()) return false;
  // A negative stake is never stored (the tie cells do the same).
  (*fa)[idx] = std::max(0.0, *v);
  return true;
}

// A mark such as "-" leaves the stored tie untouched, while an emptied cell stores 0 because
// cell_number reads it so.
bool BetModel::_tie_edited(std::size_t idx, std::string_view text) {
  const std::string t = core::trim(no_commas(text));
  if (is_tie_mark(t)) return false;
  auto v = cell_number(t);
  if (!v) return false;
  Json& s = doc();
  Json& ta = s["tie_amounts"];
  if (!ta.is_array()) ta = Json::array();
  // The tie list may be shorter than the order list. It is padded with zeros up to that length, so
  // a tie can be typed beside any order step; a longer list is not cut here.
  const std::size_t n = _order_amounts().size();
  while (ta.size() < n) ta.push_back(0);
  if (idx >= ta.size()) return false;
  ta[idx] = std::max(0.0, *v);
  return true;
}

void BetModel::store_cells() {
  // The lists are edited in place; this only makes them reach the file.
  if (src_.save) src_.save();
}

std::string BetModel::neat_amount(std::size_t idx) const {
  const auto a = _order_amounts();
  return idx < a.size() ? _amt_text(a[idx]) : "";
}

// A zero tie is shown as "-", a text that _tie_edited takes for a mark when it comes back from the
// cell.
std::string BetModel::neat_tie(std::size_t idx) const {
  const auto t = tie_amounts();
  if (idx >= t.size()) return "-";
  return t[idx] > 0 ? _amt_text(t[idx]) : "-";
}

// A base of 0, or one that is no number, falls back to the chip unit, so the fills do not start
// from a zero stake.
double BetModel::base_start() const {
  const double b = jx::num(&src_.fields->bet_base, 0.0);
  return b != 0 ? b : chip_unit();
}

// A fill keeps the length of the table on screen. An empty table takes the stored step count, up
// to 1000, and 4 when that count is not positive.
std::size_t BetModel::fill_steps() const {
  const std::size_t n = _order_amounts().size();
  if (n) return n;
  const std::int64_t st = jx::whole(&src_.fields->martin_steps, 0);
  return st > 0 ? std::size_t(std::min<std::int64_t>(st, 1000)) : 4;
}

// Writes the list but neither saves nor fixes the tie list; callers follow it with _commit_order.
void BetModel::set_order(const std::vector<double>& v) {
  Json a = Json::array();
  for (double d : v) a.push_back(_snap_chip(Json(d)));
  doc()["fixed_amounts"] = std::move(a);
}

// Base 50 with 4 steps gives 50, 100, 200, 400. The multiplier is reset to 2 in both stores before
// the commit, because the commit does the saving.
void BetModel::_fill_mult() {
  const double b = base_start();
  std::vector<double> v;
  for (std::size_t i = 0, n = fill_steps(); i < n; ++i) v.push_back(b * std::pow(2.0, double(i)));
  set_order(v);
  src_.fields->martin_mult = 2.0;
  doc()["martin_mult"] = 2.0;
  _commit_order();
}

// Each step is twice the one before plus the base: 10, 30, 70, 150. At even money a win at step 3
// returns 70 against 40 lost, a gain of one base for each step played.
void BetModel::_fill_recover() {
  const double b = base_start();
  std::vector<double> v;
  double prev = 0;
  for (std::size_t i = 0, n = fill_steps(); i < n; ++i) {
    prev = i == 0 ? b : prev * 2 + b;
    v.push_back(prev);
  }
  set_order(v);
  _commit_order();
}

void BetModel::_fill_same() {
  set_order(std::vector<double>(fill_steps(), base_start()));
  _commit_order();
}

void BetModel::_fill_clear() {
  doc()["fixed_amounts"] = Json::array();
  _commit_order();
}

// The new step is the last one times the typed multiplier, or times 2 when the text is no number.
// An empty table starts with base_start and ignores the multiplier.
bool BetModel::_step_add(std::string_view mult_text) {
  std::vector<double> v = _order_amounts();
  if (v.size() >= MAX_STEPS) return false;
  if (v.empty()) {
    v.push_back(base_start());
  } else {
    auto m = core::parse_number(core::trim(mult_text));
    v.push_back(v.back() * (m ? *m : 2.0));
  }
  Json& fa = doc()["fixed_amounts"];
  if (!fa.is_array()) fa = Json::array();
  fa.push_back(_snap_chip(Json(v.back())));
  _commit_order();
  return true;
}

// Dropping the matching tie is left to _commit_order, which cuts the tie list to the new length.
bool BetModel::_step_del() {
  Json& s = doc();
  Json* fa = s.contains("fixed_amounts") ? &s["fixed_amounts"] : nullptr;
  if (!fa || !fa->is_array() || fa->empty()) return false;
  fa->erase(fa->end() - 1);
  _commit_order();
  return true;
}

// Shared ending of the fills and step buttons. It re-reads the list just written, cuts or
// zero-pads the ties to match, and moves the method to "fixed" in both stores, so the document and
// the fields agree before the save.
void BetModel::_commit_order() {
  const std::vector<double> amts = _order_amounts();
  std::vector<double> ties = tie_amounts();
  ties.resize(amts.size(), 0.0);
  Json& s = doc();
  s["fixed_amounts"] = list_of(amts);
  s["tie_amounts"] = list_of(ties);
  // An empty list is recorded as 1 step, so fill_steps then finds 1 and not its default of 4.
  src_.fields->martin_steps = amts.empty() ? 1 : std::int64_t(amts.size());
  src_.fields->bet_method = "fixed";
  s["martin_steps"] = src_.fields->martin_steps;
  s["bet_method"] = "fixed";
  if (src_.save) src_.save();
}

// Sizes each tie so that its payout covers what the earlier steps lost, ties included. With odds
// 8, unit 1 and orders 100, 200, 400: step 1 gets 0; step 2 needs 12.5 and gets 13; the loss is
// then 313, so step 3 needs 39.125 and gets 40.
void BetModel::_fill_tie() {
  const Json& s = doc();
  double odds = jx::num(jx::get(s, "tie_odds"), 8.0);
  // Written as a negated test so that NaN also falls back to 8.
  if (!(odds > 0)) odds = 8.0;
  const double u = chip_unit();
  double lost = 0;
  Json ties = Json::array();
  for (double a : _order_amounts()) {
    const double need = lost > 0 ? lost / odds : 0;
    Json t = 0;
    // Rounds up to whole chips. The tiny subtraction absorbs floating-point noise, so a quotient
    // of 13.0000000001 stays 13 chips and is not raised to 14.
    if (need > 0) t = _round_amt(std::ceil(need / u - 1e-9) * u);
    lost += a + jx::num(&t, 0.0);
    ties.push_back(t);
  }
  doc()["tie_amounts"] = std::move(ties);
  if (src_.save) src_.save();
}

// Switching on with no tie set, an empty list included, fills the ties automatically. _fill_tie
// saves, which also stores tie_on, hence the early return. Switching off leaves the amounts in
// place.
void BetModel::_toggle_tie() {
  BetFields& f = *src_.fields;
  f.tie_on = !f.tie_on;
  doc()["tie_on"] = f.tie_on;
  if (f.tie_on) {
    const auto t = tie_amounts();
    if (std::none_of(t.begin(), t.end(), [](double x) { return x != 0; })) {
      _fill_tie();
      return;
    }
  }
  if (src_.save) src_.save();
}

void BetModel::_toggle_paroli(bool on) {
  src_.fields->paroli_on = on;
  doc()["paroli_on"] = on;
  if (src_.save) src_.save();
}

// The return value is the cleaned count for the entry to show, so "3.9" turns into "3" even when
// nothing had to be stored.
std::string BetModel::_set_paroli_n(std::string_view text) {
  const int n = paroli_count(text, src_.fields->paroli_n);
  if (n != src_.fields->paroli_n) {
    src_.fields->paroli_n = n;
    doc()["paroli_n"] = n;
    if (src_.save) src_.save();
  }
  return std::to_string(n);
}

void BetModel::toggle_banker_fee(bool on) {
  src_.fields->banker_fee = on;
  doc()["banker_fee"] = on;
  if (src_.save) src_.save();
}

// Touches the fields and not the document, so it can run while the user types. An emptied base
// counts as 0, and the rate is held to 0..20.
void BetModel::_live_bet_update(std::optional<std::string_view> base_text, std::optional<std::string_view> mult_text,
                                std::optional<std::string_view> rate_text) {
  BetFields& f = *src_.fields;
  if (base_text)
    if (auto v = cell_number(*base_text)) f.bet_base = *v;
  if (mult_text)
    if (auto v = core::parse_number(core::trim(*mult_text))) f.martin_mult = *v;
  if (rate_text)
    if (auto v = cell_number(*rate_text)) f.banker_rate = std::clamp(*v, 0.0, 20.0);
}

// All three texts reach the fields, but of these just the base is copied to the document here.
void BetModel::_apply_base(std::string_view base_text, std::string_view mult_text,
                           std::optional<std::string_view> rate_text) {
  _live_bet_update(base_text, mult_text, rate_text);
  doc()["bet_base"] = src_.fields->bet_base;
  if (src_.save) src_.save();
}

// ---------------------------------------------------------------- saved tables

const Json& BetModel::tables() const {
  const Json& s = *src_.settings;
  const Json* t = s.is_object() ? jx::get(s, "bet_tables") : nullptr;
  // The reference points into the document. Adding a key or a table can move the stored values, so
  // it should not be held across a write.
  return t && t->is_array() ? *t : no_tables();
}

std::int64_t BetModel::active() const { return src_.fields->active_bet; }

// A table without a method is labelled like a "martin" one, for example "×2.0 · " and its step
// count. Other methods count the rows of raw, or of amounts when raw is missing or empty.
std::string BetModel::_table_label(const Json& tb) const {
  // The step word takes the form its count asks for ("1 step", "3 шага").
  auto steps = [this](const std::string& count) {
    long long n = 0;
    // stoll reads leading digits, so "2.5" takes the plural form for 2; a text it cannot read
    // leaves n at 0.
    try {
      n = std::stoll(count);
    } catch (...) {
    }
    return count + src_.tr->t(src_.tr->plural("step_unit", n));
  };
  const Json* m = tb.is_object() ? jx::get(tb, "method") : nullptr;
  const std::string method = m && m->is_string() ? m->get<std::string>() : "";
  if (method.empty() || method == "martin") {
    return "×" + number_text(jx::get(tb, "mult"), "2.0") + " · " + steps(number_text(jx::get(tb, "steps"), "0"));
  }
  const Json* raw = jx::get(tb, "raw");
  if (!raw || !raw->is_array() || raw->empty()) raw = jx::get(tb, "amounts");
  const std::size_t n = raw && raw->is_array() ? raw->size() : 0;
  return steps(std::to_string(n));
}

std::string BetModel::_table_name() const {
  const BetFields& f = *src_.fields;
  Json tb = Json::object();
  tb["method"] = f.bet_method;
  tb["mult"] = f.martin_mult;
  tb["steps"] = f.martin_steps;
  const Json* fa = jx::get(*src_.settings, "fixed_amounts");
  tb["raw"] = fa ? *fa : Json::array();
  return _table_label(tb);
}

// First brings the fields and the document up to date, then appends the snapshot if there is room.
// The order matters, because the name, raw, amounts and tie entries are read back from what was
// just stored.
bool BetModel::_save_bet(std::string_view base_text, std::string_view mult_text,
                         std::optional<std::string_view> rate_text) {
  BetFields& f = *src_.fields;
  Json& s = doc();
  if (auto b = core::parse_number(core::trim(no_commas(base_text)))) {
    f.bet_base = *b;
    s["bet_base"] = *b;
  }
  if (f.bet_method == "martin") {
    auto m = core::parse_number(core::trim(mult_text));
    f.martin_mult = m ? *m : 2.0;
    s["martin_mult"] = f.martin_mult;
  }
  const std::vector<double> amts = _order_amounts();
  std::vector<double> kept, kept_ties;
  const std::vector<double> ties = tie_amounts();
  // Steps of zero or less are removed with their ties: orders 10, 0, 20 with ties 0, 1, 2 become
  // 10, 20 with ties 0, 2. A list with no positive step is left as it is.
  for (std::size_t i = 0; i < amts.size(); ++i)
    if (amts[i] > 0) {
      kept.push_back(amts[i]);
      kept_ties.push_back(i < ties.size() ? ties[i] : 0.0);
    }
  if (!kept.empty()) {
    s["fixed_amounts"] = list_of(kept);
    f.martin_steps = std::int64_t(kept.size());
    s["martin_steps"] = f.martin_steps;
    // The ties of the removed zero steps go with them, so no tie shifts onto another step.
    if (kept.size() != amts.size() && !ties.empty()) s["tie_amounts"] = list_of(kept_ties);
  }
  if (rate_text)
    if (auto r = core::parse_number(core::trim(*rate_text))) f.banker_rate = std::clamp(*r, 0.0, 20.0);
  s["banker_rate"] = f.banker_rate;
  s["banker_fee"] = f.banker_fee;
  s["round_mode"] = f.round_mode;
  s["bet_method"] = f.bet_method;
  bool added = false;
  if (tables().size() < MAX_BETS) {
    Json tb = Json::object();
    tb["name"] = _table_name();
    tb["method"] = f.bet_method;
    tb["base"] = f.bet_base;
    tb["mult"] = f.martin_mult;
    tb["steps"] = f.martin_steps;
    const Json* fa = jx::get(s, "fixed_amounts");
    tb["raw"] = fa && fa->is_array() ? *fa : Json::array();
    tb["banker_fee"] = f.banker_fee;
    tb["banker_rate"] = f.banker_rate;
    tb["round_mode"] = f.round_mode;
    // These stakes already include the banker fee, while raw does not. Loading prefers raw, so the
    // fee is not added a second time when the table is saved again.
    tb["amounts"] = _compute_steps();
    const Json* ta = jx::get(s, "tie_amounts");
    tb["tie"] = f.tie_on && ta && ta->is_array() ? *ta : Json::array();
    tb["tie_on"] = f.tie_on;
    tb["paroli_on"] = f.paroli_on;
    tb["paroli_n"] = f.paroli_n;
    Json& list = s["bet_tables"];
    if (!list.is_array()) list = Json::array();
    list.push_back(std::move(tb));
    // The new table becomes the active one: with three tables after the push, the index is 2.
    f.active_bet = std::int64_t(list.size()) - 1;
    s["active_bet"] = f.active_bet;
    added = true;
  }
  if (src_.save) src_.save();
  return added;
}

// Choosing the active table again just deselects it; the fields and lists it loaded stay. The save
// comes last so that it covers both the loaded values and the new index.
void BetModel::_use_bet_table(std::size_t idx) {
  BetFields& f = *src_.fields;
  if (std::int64_t(idx) == f.active_bet) {
    f.active_bet = -1;
  } else {
    f.active_bet = std::int64_t(idx);
    _apply_bet_table(idx);
  }
  doc()["active_bet"] = f.active_bet;
  if (src_.save) src_.save();
}

void BetModel::_apply_bet_table(std::size_t idx) {
  const Json& list = tables();
  if (idx >= list.size() || !list[idx].is_object()) return;
  // A copy, not a reference: the writes below can add keys to the document, and an ordered_json
  // object keeps its entries in a vector that may reallocate and move the table.
  const Json tb = list[idx];
  BetFields& f = *src_.fields;
  Json& s = doc();
  const Json* m = jx::get(tb, "method");
  f.bet_method = m && m->is_string() && !m->get<std::string>().empty() ? m->get<std::string>() : "martin";
  if (const Json* v = jx::get(tb, "base"); is_num(v)) f.bet_base = *v;
  if (f.bet_method == "martin") {
    if (const Json* v = jx::get(tb, "mult"); is_num(v)) f.martin_mult = *v;
    if (const Json* v = jx::get(tb, "steps"); is_num(v)) f.martin_steps = *v;
  } else {
    const Json* raw = jx::get(tb, "raw");
    // Amounts stands in when raw is missing or of the wrong kind. An empty raw array is used as it
    // is and gives an empty order list.
    if (!raw || !raw->is_array()) raw = jx::get(tb, "amounts");
    s["fixed_amounts"] = raw && raw->is_array() ? *raw : Json::array();
  }
  if (const Json* v = jx::get(tb, "banker_fee")) f.banker_fee = jx::truthy(*v);
  if (const Json* v = jx::get(tb, "banker_rate"); is_num(v)) f.banker_rate = *v;
  if (const Json* v = jx::get(tb, "round_mode"); v && v->is_string()) f.round_mode = v->get<std::string>();
  const Json* tie = jx::get(tb, "tie");
  s["tie_amounts"] = tie && tie->is_array() ? *tie : Json::array();
  // A table without its own switch counts as having ties on when at least one stored tie is
  // positive. This reads the list written just above, so that line has to come first.
  if (const Json* v = jx::get(tb, "tie_on")) {
    f.tie_on = jx::truthy(*v);
  } else {
    const auto t = tie_amounts();
    f.tie_on = std::any_of(t.begin(), t.end(), [](double x) { return x > 0; });
  }
  // Missing paroli entries reset to off and 1, whereas a missing banker fee, rate or round mode
  // keeps the current value.
  f.paroli_on = jx::truthy(tb.value("paroli_on", Json(false)));
  f.paroli_n = paroli_n_of(tb.value("paroli_n", Json(1)));
  // Copies the fields back so that both stores agree. Saving is left to the caller.
  s["bet_method"] = f.bet_method;
  s["bet_base"] = f.bet_base;
  s["martin_mult"] = f.martin_mult;
  s["martin_steps"] = f.martin_steps;
  if (!s.contains("fixed_amounts") || !s["fixed_amounts"].is_array()) s["fixed_amounts"] = Json::array();
  s["banker_fee"] = f.banker_fee;
  s["banker_rate"] = f.banker_rate;
  s["round_mode"] = f.round_mode;
  s["tie_on"] = f.tie_on;
  s["paroli_on"] = f.paroli_on;
  s["paroli_n"] = f.paroli_n;
}

void BetModel::_del_bet_table(std::size_t idx) {
  Json& s = doc();
  Json& list = s["bet_tables"];
  if (!list.is_array()) list = Json::array();
  if (idx >= list.size()) return;
  list.erase(list.begin() + std::ptrdiff_t(idx));
  BetFields& f = *src_.fields;
  // Later tables move down one place, so the active index follows: with table 3 active, deleting
  // table 1 makes it 2. Deleting the active table leaves none active.
  if (f.active_bet == std::int64_t(idx)) f.active_bet = -1;
  else if (f.active_bet > std::int64_t(idx)) --f.active_bet;
  s["active_bet"] = f.active_bet;
  if (src_.save) src_.save();
}

// With unit 10 and steps 0, 5, 10, 20 the answer is 1, since zero steps do not count. Unknown
// chips return early because chip_unit would otherwise supply its fallback of 1.
int BetModel::steps_below_chip(bool chips_known) const {
  if (!chips_known) return 0;
  const double u = chip_unit();
  int n = 0;
  for (double a : _order_amounts())
    if (a > 0 && a < u) ++n;
  return n;
}

}  // namespace brisquel::view
