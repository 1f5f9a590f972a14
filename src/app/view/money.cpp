/*
 * Writes amounts with the sign or code of the current currency. The form comes from the kind of
 * site, the user's chosen currency, what the casino view shows now and what was last seen, in that
 * order. A newly read code or symbol is remembered in the settings and saved, so even asking for a
 * text can write. form_now() joins affix and decimals and keeps them while holds_ is not zero, so
 * that amounts written meanwhile look alike.
 */
#include "app/view/money.h"

#include <cmath>

#include "core/text.h"

namespace brisquel::view {

// Each row is code, prefix, suffix. A suffix carries its own blank, since _money joins the parts
// as they are.
const CurrencyFmt CURRENCY_FMT[9] = {
    {"USDT", "", " USDT"}, {"USDC", "", " USDC"}, {"USD", "$", ""},     {"KRW", "", "원"},  {"EUR", "€", ""},
    {"JPY", "¥", ""},      {"BTC", "", " BTC"},   {"ETH", "", " ETH"}, {"TRX", "", " TRX"},
};

namespace {
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}
}  // namespace

std::string _amt_text(double v) {
  if (!std::isfinite(v)) return "";
  return core::_fmt(v);
}

MoneyText::MoneyText(Sources src) : src_(std::move(src)) {}

MoneyText::Casino MoneyText::casino() const {
  if (!src_.casino) return {};
  try {
    return src_.casino();
  } catch (...) {
    return {};  // an unreadable view counts as nothing read
  }
}

bool MoneyText::is_db() const {
  try {
    return src_.site_is_db && src_.site_is_db();
  } catch (...) {
    return false;
  }
}

// Missing, blank and wrongly typed values all read as empty text, which the callers take as not
// set.
std::string MoneyText::setting(const char* key) const {
  if (!src_.settings || !src_.settings->is_object()) return "";
  auto it = src_.settings->find(key);
  if (it == src_.settings->end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// Saves at once, so callers compare with the stored value first to avoid a write on every call.
void MoneyText::remember(const char* key, const std::string& value) {
  if (!src_.settings) return;
  if (!src_.settings->is_object()) return;
  (*src_.settings)[key] = value;
  try {
    if (src_.save) src_.save();
  } catch (...) {
    // A failing save only loses the hint for the next start; the text stands.
  }
}

std::string MoneyText::_currency() {
  if (is_db()) return "CNY";
  std::string read = casino().currency;
  // Done before the user's choice is looked at, so the code read is remembered even while a chosen
  // currency hides it.
  if (!read.empty() && read != setting("currency_seen")) remember("currency_seen", read);
  std::string chosen = setting("currency");
  if (!chosen.empty()) return chosen;
  if (!read.empty()) return read;
  std::string seen = setting("currency_seen");
  return seen.empty() ? "USD" : seen;
}

Affix MoneyText::_cur_fmt(std::string_view code) const {
  std::string c = upper_ascii(code);
  std::string lang = src_.lang ? src_.lang() : "ko";
  // Must come before the table, whose KRW row holds the Korean form: 845 is "845원" in Korean and
  // "₩845" elsewhere.
  if (c == "KRW" && lang != "ko") return {"₩", ""};
  for (const auto& row : CURRENCY_FMT)
    if (row.code == c) return {std::string(row.prefix), std::string(row.suffix)};
  if (c.empty()) return {"", ""};
  // An unlisted code becomes the suffix, so "GBP" gives " GBP".
  return {"", " " + c};
}

Affix MoneyText::_cur() {
  if (is_db()) return {"¥", ""};
  // A symbol read from the view counts only while the user has chosen no currency.
  if (setting("currency").empty()) {
    Casino view = casino();
    std::string sym = !view.chips_cur.empty() ? view.chips_cur : view.symbol;
    // _seen_sym spares the settings lookup while the symbol stays the same.
    if (!sym.empty() && sym != _seen_sym) {
      _seen_sym = sym;
      if (sym != setting("symbol_seen")) remember("symbol_seen", sym);
    }
    if (sym.empty()) sym = !_seen_sym.empty() ? _seen_sym : setting("symbol_seen");
    if (!sym.empty()) return {sym, ""};
  }
  return _cur_fmt(_currency());
}

int MoneyText::_decimals() {
  if (is_db()) return 2;
  if (setting("currency").empty()) {
    Casino view = casino();
    // Same order of preference as in _cur(). The first symbol that is not empty decides: a listed
    // one means 2 decimals, any other leaves it to the currency code.
    for (const std::string& sym : {view.chips_cur, view.symbol, _seen_sym, setting("symbol_seen")}) {
      if (sym.empty()) continue;
      if (sym == "$" || sym == "€" || sym == "£") return 2;
      break;
    }
  }
  std::string code = _currency();
  if (code == "USDT" || code == "USDC" || code == "USD" || code == "EUR") return 2;
  if (code == "BTC" || code == "ETH") return 8;
  return 0;
}

// The result refers either to held_ or to the caller's `unheld`, so that variable must live as
// long as the reference is used.
const MoneyText::Form& MoneyText::form_now(std::optional<Form>& unheld) {
  if (held_) return *held_;
  // Braces evaluate from left to right, so _cur() has stored a new symbol before _decimals() looks
  // at it.
  unheld = Form{_cur(), _decimals()};
  if (holds_ == 0) return *unheld;
  held_ = std::move(unheld);
  return *held_;
}

std::string MoneyText::_money(double amount) {
  if (!std::isfinite(amount)) amount = 0;
  std::optional<Form> unheld;
  const Form& form = form_now(unheld);
  const auto& [prefix, suffix] = form.affix;
  const int d = form.decimals;
  const double size = std::fabs(amount);
  // Whole amounts are written without decimals, so 12 stays short while 12.5 gets the currency's
  // full count.
  const std::string digits = std::trunc(size) == size || d == 0 ? core::_fmt(size) : core::_fmt_fixed(size, d);
  std::string out;
  out.reserve(1 + prefix.size() + digits.size() + suffix.size());
  // The sign goes before the currency ("-₩845"), as the cards write a loss;
  // never "-₩0".
  if (amount < 0 && digits.find_first_not_of("0.,") != std::string::npos) out += '-';
  out.append(prefix).append(digits).append(suffix);
  return out;
}

std::string MoneyText::form_key() {
  // The separator keeps a sign in front distinct from the same sign behind.
  std::optional<Form> unheld;
  const Form& form = form_now(unheld);
  return form.affix.first + '\x1f' + form.affix.second + '\x1f' + std::to_string(form.decimals);
}

std::string MoneyText::_chip_money(std::optional<double> v) {
  std::string sym = casino().chips_cur;
  if (!sym.empty()) {
    // With a chip symbol, a missing amount shows the symbol alone; without one, the last line
    // writes it as zero.
    if (!v || !std::isfinite(*v)) return sym;
    return (*v < 0 ? "-" : "") + sym + _amt_text(std::fabs(*v));
  }
  return _money(v ? *v : 0.0);
}

}  // namespace brisquel::view
