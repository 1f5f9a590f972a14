#pragma once
// Money text: every amount the screens show is written by money() in the
// display currency or by chip_money() in the currency the live table really
// takes. One rule for all languages (comma groups, point decimals); only the
// won suffix follows the language. Never throws for bad amounts; remembers a
// newly seen currency code or symbol in the settings, saved once per value.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/num.h"

namespace brisquel::view {

// CURRENCY_FMT: currency code -> (prefix, suffix). KRW's suffix is the
// Korean one; other languages write "₩" in front (cur_fmt decides).
struct CurrencyFmt {
  std::string_view code, prefix, suffix;
};
extern const CurrencyFmt CURRENCY_FMT[9];

using Affix = std::pair<std::string, std::string>;  // (prefix, suffix)

class MoneyText {
 public:
  // What the casino side read last (Backend::casino_view): the chip symbol of
  // the room whose chips were read, the game screen's symbol, the page's
  // currency code; each empty while nothing was read.
  struct Casino {
    std::string chips_cur, symbol, currency;
  };
  struct Sources {
    std::function<Casino()> casino;            // empty: nothing read
    std::function<bool()> site_is_db;          // empty: not a DB site
    std::function<std::string()> lang;        // empty: "ko"
    config::Settings* settings = nullptr;      // currency, currency_seen, symbol_seen
    std::function<void()> save;                // the window's _save; may throw (ignored)
  };
  explicit MoneyText(Sources src);
  // While one lives, amounts are written in the currency form read for the
  // first of them: a screen update writes a hundred amounts, and each would
  // read the casino view and the settings again. The next update reads anew.
  class Held {
   public:
    explicit Held(MoneyText& m) : m_(m) { ++m_.holds_; }
    ~Held() {
      if (--m_.holds_ == 0) m_.held_.reset();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    MoneyText& m_;
  };
  // The casino fields of Backend::casino_view() (or any view with them).
  template <class View>
  static Casino casino_of(const View& v) {
    return {v.chips_cur, v.symbol, v.currency};
  }
  // _money as the formatter that event texts are filled with.
  std::function<std::string(double)> formatter() {
    return [this](double v) { return _money(v); };
  }

  // _money: the amount in the display currency; not a finite number counts as 0.
  std::string _money(double amount);
  template <core::JsonValue J>
  std::string _money(const J& amount) {
    return _money(core::_num(amount, 0.0));
  }
  // _chip_money: the chip symbol directly before _amt_text when the table's
  // chips were read, else _money.
  // Not a number: the bare symbol, or _money's 0 without one.
  std::string _chip_money(std::optional<double> v);
  std::string _chip_money(double v) { return _chip_money(std::optional<double>(v)); }
  template <core::JsonValue J>
  std::string _chip_money(const J& v) {
    return _chip_money(core::_num(v));
  }
  // _cur: (prefix, suffix) of the display currency.
  Affix _cur();
  // _cur_fmt: (prefix, suffix) of a code, any case; unknown codes as " CODE".
  Affix _cur_fmt(std::string_view code) const;
  // _currency: the display currency code.
  std::string _currency();
  // _decimals: 0, 2 or 8.
  int _decimals();
  // What every _money text depends on besides the amount (the currency form
  // read now, or the held one), as one text: a key for remembered texts.
  std::string form_key();
  const std::string& seen_sym() const { return _seen_sym; }

 private:
  Casino casino() const;
  bool is_db() const;
  std::string setting(const char* key) const;
  void remember(const char* key, const std::string& value);

  Sources src_;
  std::string _seen_sym;  // last symbol seen in this process
  struct Form {
    Affix affix;
    int decimals;
  };
  int holds_ = 0;
  std::optional<Form> held_;
  // The held form, or the one read now into `unheld` (held when a Held lives).
  const Form& form_now(std::optional<Form>& unheld);
};

// _amt_text: the bare number (comma groups, whole values without decimals,
// else at most two); "" when `v` is not a finite number.
std::string _amt_text(double v);
template <core::JsonValue J>
std::string _amt_text(const J& v) {
  auto d = core::_num(v);
  return d ? _amt_text(*d) : std::string();
}
// _as_num: stored values as numbers; empty, false, absent (nullptr) or junk give 0.0.
template <core::JsonValue J>
double _as_num(const J& v) {
  return core::_num(v, 0.0);
}
template <core::JsonValue J>
double _as_num(const J* v) {
  return v ? _as_num(*v) : 0.0;
}

}  // namespace brisquel::view
