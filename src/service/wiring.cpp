#include "service/wiring.h"

#include "browser/chrome.h"
#include "browser/devtools.h"
#include "core/cfgmap.h"
#include "core/site_adapter.h"
#include "engine/rule_seam.h"

namespace brisquel::service {

BackendWiring default_wiring() {
  BackendWiring w;
  w.set_pick_rules = [](const nlohmann::json& picks) { cfgmap::set_pick_rules(picks); };
  w.set_site = [](const std::string& site, const std::string& game) { return site_adapter::set_site(site, game); };
  w.current_site = [] { return site_adapter::site(); };
  w.is_db = [] { return site_adapter::is_db(); };
  w.is_bj = [] { return site_adapter::is_bj(); };
  w.is_pp = [] { return site_adapter::is_pp(); };
  w.db_flow = [](bool on) {
    if (auto db = site_adapter::db_adapter()) db->set_flow(on);
  };
  w.configure_run = [](const config::Settings& s) { site_adapter::configure_run(s); };
  w.disarm = [] { site_adapter::disarm(); };
  w.lobby = [] { return site_adapter::lobby(); };
  w.room = [] { return site_adapter::room(); };
  w.rule_seam = engine::registry_rule_seam();
  // The lobby proxy sets the exclusions on the Evolution lobby whatever the provider.
  w.set_exclude_rooms = [](const std::vector<std::string>& f) { site_adapter::CH()->set_exclude_rooms(f); };
  // One short request to the DevTools endpoint: a stopped or hung browser
  // keeps its port open and never answers, a dead one refuses.
  w.browser_probe = [] {
    try {
      if (chrome::port_stranger(chrome::port())) return false;  // not our browser: nothing is sent
      chrome::http_get(chrome::port(), "/json/version", 2.0);
      return true;
    } catch (...) {
      return false;
    }
  };
  return w;
}

std::unique_ptr<BackendApi> make_backend() { return std::make_unique<Backend>(default_wiring()); }

}  // namespace brisquel::service
