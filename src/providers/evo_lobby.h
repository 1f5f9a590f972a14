#pragma once
// Entering the Evolution baccarat lobby, the small lobby questions asked many
// times a minute (is it on screen, which tables, is the game screen dead), and
// bringing the browser back to a plain lobby from a dead session, a failed
// launch, multiplay or the floating mini game window.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser/devtools.h"

// Namespace chrome, not providers: callers know the Evolution modules by
// the name of the browser module they grew out of.
namespace brisquel::chrome {

using Progress = std::function<void(const std::string& code)>;

// The lowered phrases that mark the game screen dead.
const std::vector<std::string>& dead_words();

// The first page whose address holds "evolution-baccarat-lobby".
std::optional<DevToolsTarget> lobby_tab();

// Throws CDPError with the entry codes; a failed browser start comes through
// as launch's own error.
bool enter_evolution(double timeout = 90, const Progress& progress = {});
bool lobby_ready(double max_age = 3.0);
std::vector<std::string> lobby_tables(int tries = 3, bool dom_only = false);
bool evo_failed();
bool stake_launch_failed();
bool retry_stake_launch();
// `said` and `btn`, or nothing (no lobby tab, no failure screen, DevTools failure).
std::optional<json> launch_fail_eval(bool click);
// Forgets the lobby-ready reading (tests).
void reset_ready_cache();

// "ok", "recovered" or "failed".
bool recover_session(double timeout = 60);
std::string ensure_lobby();
std::string goto_lobby(double timeout = 45);
bool hard_lobby(double timeout = 45);
bool in_multiplay();
bool exit_multiplay(double timeout = 70);

struct PipPoint {
  int x = 0, y = 0;
  DevToolsTarget target;
};
std::optional<PipPoint> find_pip();
bool close_pip(int tries = 3);

// Real mouse click (move, press, release) at a point of `page`.
void mouse_click(Page& page, double x, double y);

// The room side as the lobby needs it (whether a table is open, leaving it);
// by default the wired Evolution room side. Failures count as false.
struct RoomHooks {
  std::function<bool()> in_room;
  std::function<bool()> leave;
};
void set_room_hooks(RoomHooks hooks);
bool room_open();
bool room_leave();

}  // namespace brisquel::chrome
