#pragma once
// The lobby view: the game frame made to fill the casino page, the program's
// style in the lobby frames, the whole-length scroll that makes every tile
// draw its road, the favourites category, the window-tall frame, the zoom,
// the device-metrics reset, and the older roads overlay.

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "browser/devtools.h"
#include "core/site_adapter.h"

// Namespace chrome, not providers: callers know the Evolution modules by
// the name of the browser module they grew out of.
namespace brisquel::chrome {

inline constexpr double ZOOM_MIN = 0.05;
inline constexpr double FIT_MIN = 0.3;
inline constexpr const char* CAT_ALL = "#category=baccarat_sicbo";
inline constexpr const char* CAT_FAV = "#category=my_list_games&game=baccarat&my_list=true";

// Shared by the scan, the table opening and the lobby reopening; each field
// is written whole.
struct LobbyViewState {
  std::atomic<bool> warmed{false};
  std::atomic<double> warm_at{0};
  std::atomic<int> max_tiles{0};
  std::atomic<bool> zoom_on{false};
  std::atomic<bool> metrics_fixed{false};
  std::atomic<bool> fit_on{false};
};
LobbyViewState& view_state();

// Casino page around the frame / the frame the lobby feed listens in.
std::optional<DevToolsTarget> top_tab();
std::optional<DevToolsTarget> evo_frame();

struct ViewSetup {
  bool fullscreen = false;
  int tiles = 0;
};
// Throws a file error when a style sheet is missing.
ViewSetup setup_view();
bool apply_fullscreen(bool on = true);
int apply_lobby_style(bool on = true);
bool ensure_style();
bool stake_fullscreen_on();
bool ensure_fullscreen();
void warm_lobby(bool force = false, const std::optional<DevToolsTarget>& frame = std::nullopt);
bool lobby_category(std::optional<bool> fav);
bool stretch_lobby(bool on = true, const std::optional<DevToolsTarget>& top = std::nullopt);
bool lobby_zoom(bool on = true, const std::optional<DevToolsTarget>& frame = std::nullopt);
void undo_metrics_override();

std::optional<bool> show_overlay(const std::optional<std::vector<LobbyRow>>& tables = std::nullopt);
std::optional<bool> hide_overlay();
// Renders the panel again, or shows it when the page has none yet.
std::optional<bool> update_overlay(const std::optional<std::vector<LobbyRow>>& tables = std::nullopt);
std::vector<LobbyRow> overlay_data();

// Scrolls the lobby list by `step` visible heights; from the end it starts
// again at the top. Answers "position/range", or empty text when the list
// cannot be scrolled or read.
std::string roll_lobby(double step = 1.0);

struct LobbyFit {
  double z = 1;
  int tiles = 0;
  int vis = 0;
  bool fit = false;
};
// Zooms the lobby out until every tile is on screen without scrolling (not
// below FIT_MIN); off clears the zoom. Nothing without lobby tiles.
std::optional<LobbyFit> lobby_fit(bool on = true);
// The fit zoom after `z`: 0.9 times, to three decimals, never below FIT_MIN.
double next_fit_zoom(double z);
// The fit script's answer (JSON text); nothing when it is not one.
std::optional<LobbyFit> parse_lobby_fit(const json& answer);

// A resource file as text; throws std::runtime_error when it is missing.
std::string resource_text(const std::string& name);

}  // namespace brisquel::chrome
