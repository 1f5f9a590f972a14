#include "app/screens/screens.h"

#include "app/screens/banners.h"
#include "app/screens/bj_main.h"
#include "app/screens/fund.h"
#include "app/screens/methods_tab.h"
#include "app/screens/run_tab.h"
#include "app/screens/settings_tab.h"
#include "app/screens/sign_in.h"
#include "app/screens/team_panel.h"

namespace brisquel::screens {

void install_screens(app::Shell& w) {
  install_screen_builders(w);
  w.render();
}

void install_screen_builders(app::Shell& w) {
  install_banners(w);
  install_sign_in(w);
  install_baccarat_tabs(w);
  install_run_tab(w);  // before the bankroll: the capital follow ends each tick
  install_fund(w);
  install_settings_tab(w);
  install_team_panel(w);  // after the run tab and the settings tab: it hooks into both
  install_blackjack(w);  // after the run tab: its step follows the heartbeat's
}

}  // namespace brisquel::screens
