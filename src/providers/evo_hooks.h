#pragma once
// What the room side and table opening need from the Evolution lobby module
// (entry, view, recovery, feed). The lobby wires these at start-up; until
// then each answers its conservative default (noted per field).

#include <functional>

#include <nlohmann/json.hpp>

// Namespace chrome, not providers: callers know the Evolution modules by
// the name of the browser module they grew out of.
namespace brisquel::chrome {

struct LobbyHooks {
  // A fresh lobby test (tiles on screen). Unset: throws, which the room test
  // takes as "cannot tell" (a bet spot then counts as an open room).
  std::function<bool(double max_age)> lobby_ready;
  std::function<bool()> close_pip;                 // unset: nothing to close
  std::function<bool()> in_multiplay;              // unset: false
  std::function<bool()> find_pip;                  // unset: false
  std::function<bool(double timeout)> hard_lobby;  // unset: false
  std::function<void(bool on)> stretch_lobby;      // unset: nothing
  std::function<void(bool on)> lobby_zoom;         // unset: nothing
  std::function<void(bool force)> warm_lobby;      // unset: nothing
  // A copy of the feed's table configurations (id -> {title, gt, ...}),
  // taken under the feed's lock. Unset: an empty object.
  std::function<nlohmann::json()> lobby_configs;
  // The target id the lobby feed listens to (placed first among the
  // language-switch candidates). Unset: none.
  std::function<std::string()> feed_target_id;
};

void set_lobby_hooks(LobbyHooks hooks);
LobbyHooks lobby_hooks();

}  // namespace brisquel::chrome
