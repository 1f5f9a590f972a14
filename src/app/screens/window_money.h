#pragma once
// The money text of a window's screens: the display currency from its
// settings, the currency the casino side read last, saved with _save.

#include <memory>

#include "app/view/money.h"

namespace brisquel::app {
class Shell;
}

namespace brisquel::screens {

// A MoneyText reading the window's settings, backend and language.
std::unique_ptr<view::MoneyText> window_money(app::Shell& w);

}  // namespace brisquel::screens
