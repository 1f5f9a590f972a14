#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/view/money.h"
#include "i18n/codes.h"

using namespace brisquel;
using view::MoneyText;
using json = nlohmann::json;

namespace {

// A stand-in backend view and a counting save hook around one MoneyText.
struct MoneyRig {
  MoneyText::Casino casino;
  bool db = false;
  std::string lang = "ko";
  config::Settings settings = config::Settings::object();
  int saves = 0;
  bool save_throws = false;
  MoneyText money{{[this] { return casino; }, [this] { return db; }, [this] { return lang; }, &settings, [this] {
                     ++saves;
                     if (save_throws) throw std::runtime_error("disk full");
                   }}};
};

}  // namespace

TEST(MoneyText, TableOfDisplayCurrencies) {
  struct Case {
    json amount;
    const char* currency;  // the chosen display currency ("" with a DB site)
    const char* lang;
    bool db;
    const char* text;
  } cases[] = {
      {1234.5, "USD", "en", false, "$1,234.50"},
      {1234, "USD", "en", false, "$1,234"},
      {0.5, "USDT", "en", false, "0.50 USDT"},
      {10000, "KRW", "ko", false, "10,000원"},
      {10000, "KRW", "en", false, "₩10,000"},
      {1234.5, "KRW", "ko", false, "1,234.5원"},
      {-20, "USD", "en", false, "-$20"},
      {0.00012345, "BTC", "en", false, "0.00012345 BTC"},
      {1, "BTC", "en", false, "1 BTC"},
      {12.3, "", "en", true, "¥12.30"},
      {"lots", "USD", "en", false, "$0"},
      // Not finite counts as not a number.
      {std::numeric_limits<double>::quiet_NaN(), "USD", "en", false, "$0"},
      {-1234.5, "EUR", "en", false, "-€1,234.50"},
      {-845, "KRW", "en", false, "-₩845"},
      {-845, "KRW", "ko", false, "-845원"},
      {-0.001, "KRW", "en", false, "₩0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    MoneyRig rig;
    rig.lang = c.lang;
    rig.db = c.db;
    if (*c.currency) rig.settings["currency"] = c.currency;
    EXPECT_EQ(rig.money._money(c.amount), c.text);
  }
}

TEST(MoneyText, SymbolsAndCodesFromTheCasino) {
  struct Case {
    const char* chips_cur;
    const char* symbol;
    const char* currency;  // read from the page
    const char* stored_code;
    const char* chosen;
    double amount;
    const char* money;
    const char* chip_money;
  } cases[] = {
      // The chip "$" wins over a stored KRW.
      {"$", "", "", "KRW", "", 5.5, "$5.50", "$5.5"},
      // "₩" with the code KRW: a whole-unit currency still shows a fraction.
      {"", "₩", "KRW", "", "", 5.5, "₩5.5", "₩5.5"},
      // A chosen EUR wins for _money; the table still takes dollars.
      {"$", "", "", "", "EUR", 1234.5, "€1,234.50", "$1,234.5"},
      // Nothing known anywhere: USD.
      {"", "", "", "", "", 3.25, "$3.25", "$3.25"},
      // A code from the page without a symbol.
      {"", "", "USDT", "", "", 7, "7 USDT", "7 USDT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.money);
    MoneyRig rig;
    rig.lang = "en";
    rig.casino = {c.chips_cur, c.symbol, c.currency};
    if (*c.stored_code) rig.settings["currency_seen"] = c.stored_code;
    if (*c.chosen) rig.settings["currency"] = c.chosen;
    EXPECT_EQ(rig.money._money(c.amount), c.money);
    EXPECT_EQ(rig.money._chip_money(c.amount), c.chip_money);
  }
}

TEST(MoneyText, StoredSymbolGivesTheSignAfterARestart) {
  MoneyRig rig;
  rig.settings["symbol_seen"] = "€";
  EXPECT_EQ(rig.money._money(2.5), "€2.50");
  EXPECT_EQ(rig.saves, 0);
}

TEST(MoneyText, CurrencyCodesOfAnyCase) {
  MoneyRig rig;
  rig.lang = "en";
  EXPECT_EQ(rig.money._cur_fmt("gbp"), (view::Affix{"", " GBP"}));
  EXPECT_EQ(rig.money._cur_fmt("eur"), (view::Affix{"€", ""}));
  EXPECT_EQ(rig.money._cur_fmt("krw"), (view::Affix{"₩", ""}));
  EXPECT_EQ(rig.money._cur_fmt(""), (view::Affix{"", ""}));
  rig.lang = "ko";
  EXPECT_EQ(rig.money._cur_fmt("KRW"), (view::Affix{"", "원"}));
  rig.settings["currency"] = "gbp";
  EXPECT_EQ(rig.money._money(12), "12 GBP");
  EXPECT_EQ(rig.money._decimals(), 0);
}

TEST(MoneyText, NewCodesAndSymbolsAreSavedOnce) {
  MoneyRig rig;
  rig.casino.currency = "USDT";
  rig.money._money(1);
  rig.money._money(2);
  rig.money._currency();
  EXPECT_EQ(rig.settings["currency_seen"], "USDT");
  EXPECT_EQ(rig.saves, 1);

  rig.casino.symbol = "$";
  rig.money._money(1);
  rig.money._money(1);
  EXPECT_EQ(rig.settings["symbol_seen"], "$");
  EXPECT_EQ(rig.saves, 2);

  // Another code is another save; a failing save still gives the text.
  rig.save_throws = true;
  rig.casino = {"", "", "KRW"};
  EXPECT_EQ(rig.money._money(5), "$5");  // the remembered symbol decides; no code read
  EXPECT_EQ(rig.saves, 2);
  EXPECT_EQ(rig.money._currency(), "KRW");
  EXPECT_EQ(rig.settings["currency_seen"], "KRW");
  EXPECT_EQ(rig.saves, 3);
}

TEST(MoneyText, SeenSymbolOutlivesTheCasinoView) {
  MoneyRig rig;
  rig.casino.chips_cur = "€";
  EXPECT_EQ(rig.money._money(1.5), "€1.50");
  rig.casino = {};
  rig.settings["symbol_seen"] = "$";  // stale file value: memory wins
  EXPECT_EQ(rig.money._money(1.5), "€1.50");
  EXPECT_EQ(rig.money._chip_money(1.5), "€1.50");  // no chips read: as _money
}

// A hold reads the currency once for all its amounts; the amounts after it
// (the next second, a new language, a currency the casino now shows) are
// written from fresh reads.
TEST(MoneyText, AHoldReadsTheCurrencyOnceAndEndsWithIt) {
  MoneyRig rig;
  int reads = 0;
  rig.lang = "en";
  rig.casino.chips_cur = "$";
  MoneyText money{{[&] {
                     ++reads;
                     return rig.casino;
                   },
                   {}, [&] { return rig.lang; }, &rig.settings, {}}};
  {
    const MoneyText::Held outer(money);
    EXPECT_EQ(money._money(5.5), "$5.50");
    const int first = reads;
    {
      const MoneyText::Held inner(money);
      rig.casino.chips_cur = "€";
      EXPECT_EQ(money._money(-20), "-$20");
    }
    EXPECT_EQ(money._money(1234.5), "$1,234.50");  // the inner hold ending keeps the outer one's form
    EXPECT_EQ(reads, first);
  }
  EXPECT_EQ(money._money(5.5), "€5.50");
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* text;
  } cases[] = {
      {"a whole-unit code chosen", [&] { rig.settings["currency"] = "KRW"; }, "₩1,235"},
      {"the language", [&] { rig.lang = "ko"; }, "1,235원"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      const MoneyText::Held held(money);
      money._money(1);
    }
    c.change();
    const MoneyText::Held held(money);
    EXPECT_EQ(money._money(1235), c.text);
  }
}

TEST(MoneyText, BareNumbersAndForgivingReads) {
  struct Case {
    json v;
    const char* text;
    double num;
  } cases[] = {
      {1000, "1,000", 1000},   {0.1, "0.1", 0.1},     {2.50, "2.5", 2.5},       {"", "", 0},
      {"junk", "", 0},          {nullptr, "", 0},      {false, "0", 0},          {"12.346", "12.35", 12.346},
      {-1234567.891, "-1,234,567.89", -1234567.891}, {json::array(), "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v.dump());
    EXPECT_EQ(view::_amt_text(c.v), c.text);
    EXPECT_DOUBLE_EQ(view::_as_num(c.v), c.num);
  }
  EXPECT_EQ(view::_amt_text(std::numeric_limits<double>::infinity()), "");
  EXPECT_DOUBLE_EQ(view::_as_num(static_cast<const json*>(nullptr)), 0.0);
}

TEST(MoneyText, ChipMoneyOfJunkIsTheBareSymbol) {
  MoneyRig rig;
  rig.casino.chips_cur = "$";
  EXPECT_EQ(rig.money._chip_money(json("x")), "$");
  EXPECT_EQ(rig.money._chip_money(std::nan("")), "$");
}

TEST(MoneyText, EventTextsTakeTheDisplayMoney) {
  MoneyRig rig;
  rig.lang = "en";
  rig.settings["currency"] = "USD";
  i18n::I18n tr("en");
  json vals = i18n::event_values(tr, "bet", {{"amount", 12.5}, {"pnl", -3}}, rig.money.formatter());
  EXPECT_EQ(vals["amount"], "$12.50");
  EXPECT_EQ(vals["pnl"], "-$3");
}
