#pragma once
// The bankroll panel, the recovery and bust-stop cards, the settings tab
// and the Telegram row in each state, as `<screen>-<state>-<lang>-<scale>.png`.

class QString;

namespace brisquel::sheets {
// Answers how many files were written, or -1 when one could not be.
int fund_screens(const QString& folder);
}
