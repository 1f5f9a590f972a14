#pragma once
// The one place that puts every screen into a window: called by the
// program's start-up and the screenshot program (and the tests that build
// a whole window).

#include "app/shell.h"

namespace brisquel::screens {

// Installs the banners, the sign-in and sign-up screens, the baccarat tabs,
// the run tab, the bankroll panel, the settings tab and the blackjack
// screen, then renders.
void install_screens(app::Shell& w);
// The same without the closing render, for a caller that sets the state to
// show and then renders it: the sign-in screen is not built only to be
// thrown away.
void install_screen_builders(app::Shell& w);

}  // namespace brisquel::screens
