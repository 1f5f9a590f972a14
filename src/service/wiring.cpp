#include "service/wiring.h"

#include "core/cfgmap.h"
#include "core/site_adapter.h"
#include "engine/rule_wiring.h"

namespace brisquel::service {

engine::ProviderSeam site_provider_seam() {
  engine::ProviderSeam p;
  p.banker_rate = [](bool six, double def) { return site_adapter::banker_rate(six, def); };
  p.place_bet = [](const std::string& side, double amount, bool use_min) {
    PlaceBetResult r = site_adapter::RC().place_bet(side, amount, nullptr, use_min, std::nullopt);
    return engine::BetPlacement{r.ok, r.placed, r.message};
  };
  p.evo_failed = [] { return site_adapter::CH().evo_failed(); };
  p.recover_session = [](double timeout) { return site_adapter::CH().recover_session(timeout); };
  p.room_leave = [] { site_adapter::RC().leave(); };
  p.close_pip = [] { site_adapter::CH().close_pip(3); };
  p.game_currency = [] { return site_adapter::CH().game_currency().value_or(""); };
  p.read_balance = []() -> std::optional<double> { return site_adapter::RC().state().balance; };
  return p;
}

BackendWiring default_wiring() {
  BackendWiring w;
  w.set_pick_rules = [](const nlohmann::json& picks) { cfgmap::set_pick_rules(picks); };
  w.set_site = [](const std::string& site, const std::string& game) { return site_adapter::set_site(site, game); };
  w.current_site = [] { return site_adapter::site(); };
  w.is_db = [] { return site_adapter::is_db(); };
  w.is_bj = [] { return site_adapter::is_bj(); };
  w.configure_run = [](const config::Settings& s) { site_adapter::configure_run(s); };
  w.disarm = [] { site_adapter::disarm(); };
  w.lobby = [] { return site_adapter::lobby(); };
  w.room = [] { return site_adapter::room(); };
  w.rule_seam = engine::registry_rule_seam();
  w.provider_seam = site_provider_seam();
  return w;
}

}  // namespace brisquel::service
