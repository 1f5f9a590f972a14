#pragma once
// The balance the game screen shows, the casino wallet, and the currency the
// casino's game page is set to (and switching it to the user's choice).

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "browser/devtools.h"

namespace brisquel::chrome {

struct WalletReading {
  std::optional<double> amount;
  std::optional<std::string> currency;
  bool operator==(const WalletReading&) const = default;
};

struct GameBalance {
  std::optional<double> amount;
  std::string symbol;
  std::optional<std::string> currency;
  std::string raw;
  static GameBalance from_json(const json& j);
};

inline constexpr std::array<std::string_view, 22> GAME_CUR_CODES{
    "USD", "EUR", "KRW", "JPY", "GBP", "AUD", "CAD", "NZD", "BRL", "ARS", "MXN",
    "IDR", "INR", "PHP", "THB", "TRY", "VND", "CNY", "RUB", "CHF", "PLN", "ZAR"};

std::optional<GameBalance> read_game_balance();
WalletReading read_wallet();

// Stores the upper-cased code when it is one of GAME_CUR_CODES, else clears.
void set_wanted_game_currency(const std::optional<std::string>& code);
std::optional<std::string> wanted_game_currency();

// The code on the casino page's currency button, or nothing.
std::optional<std::string> game_currency();
// "switched", "same", "no_button", "no_option" or "failed".
std::string set_game_currency(const std::string& code);
// How long the switch lets the casino page open its currency list and then
// apply the choice (real page time, in ms).
struct CurrencyPauses {
  int open_ms = 900;
  int apply_ms = 1500;
};
// Changes the pauses (tests against pages that answer at once).
void set_currency_pauses(const CurrencyPauses& p);
// Switches to the wanted currency when the page shows another; true when it did.
bool sync_game_currency(const std::function<void(const std::string&)>& say = {});

}  // namespace brisquel::chrome
