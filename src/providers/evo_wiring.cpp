/*
 * Connects the Evolution modules at start-up by handing their functions over as callbacks. The
 * lobby and room hooks are set before the two provider sides are registered, so calls arriving
 * through the dispatcher find them in place.
 */
#include "providers/evo_wiring.h"

#include <memory>

#include "providers/evo_hooks.h"
#include "providers/evo_lobby_side.h"
#include "providers/evo_room_side.h"
#include "providers/evo_lobby.h"
#include "providers/evo_lobby_feed.h"
#include "providers/evo_lobby_view.h"
#include "providers/evo_room.h"
#include "core/site_adapter.h"

namespace brisquel::chrome {

void install_evolution() {
  LobbyHooks lh;
  lh.lobby_ready = [](double max_age) { return lobby_ready(max_age); };
  lh.close_pip = [] { return close_pip(); };
  lh.in_multiplay = [] { return in_multiplay(); };
  lh.find_pip = [] { return find_pip().has_value(); };
  lh.hard_lobby = [](double timeout) { return hard_lobby(timeout); };
  lh.stretch_lobby = [](bool on) { stretch_lobby(on); };
  lh.lobby_zoom = [](bool on) { lobby_zoom(on); };
  lh.warm_lobby = [](bool force) { warm_lobby(force); };
  // Builds one JSON object keyed by table id from the feed's configs; table_id returns that key,
  // so the ids must stay the keys here.
  lh.lobby_configs = [] {
    nlohmann::json out = nlohmann::json::object();
    for (auto& [id, cfg] : feed_configs()) out[id] = cfg;
    return out;
  };
  lh.feed_target_id = [] { return feed_frame_id(); };
  set_lobby_hooks(std::move(lh));

  set_room_hooks(RoomHooks{[] { return roomctl::in_room(); }, [] { return roomctl::leave(); }});

  site_adapter::set_evolution(std::make_shared<EvoLobby>(), std::make_shared<EvoRoom>());
}

}  // namespace brisquel::chrome
