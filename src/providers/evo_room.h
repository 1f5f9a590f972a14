#pragma once
// The room side of the Evolution provider: the open baccarat table inside
// the game frame. Finding the frame that holds the room, evaluating page
// scripts there, reading the room, chip arithmetic and real mouse clicks.
// Bet placement builds on it (place_bet.h).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/devtools.h"
#include "core/site_adapter.h"

// Namespace roomctl, not providers: the room side's own name for its
// Evolution module.
namespace brisquel::roomctl {

using json = nlohmann::json;

inline constexpr const char* NO_GAME_FRAME = "게임 프레임이 없습니다. 방에 들어가 있나요?";
inline constexpr const char* NO_ROOM_FRAME = "게임 UI 프레임을 찾을 수 없습니다.";

// ---- pure ----

// "open", "closed", "wait" or "unknown" from the status text (and, without
// one, the state's bet_open).
std::string phase(const std::optional<std::string>& status, const RoomState* st = nullptr);
// "₩2,000" -> 2000, "10k" -> 10000, "$0.10" -> 0.1; nothing when it does not read.
std::optional<double> chip_amount(std::string_view label);

struct ChipPlan {
  std::vector<RoomChip> plan;
  double left = 0;
  bool capped = false;  // the chip count ran out with money still left: the stake is cut
};
// Largest first; at most `max_clicks` chips; what they do not cover is `left`.
ChipPlan chip_plan(double amount, const std::vector<RoomChip>& chips, int max_clicks = 40);
std::optional<double> min_chip(const std::vector<RoomChip>& chips);

// A wait drawn uniformly within `sec` ± `spread` (at least 5 ms), through
// the process clock and random source.
void nap(double sec, double spread = 0.45);

// ---- scripts and the room frame ----

// The shared helpers every room script runs with (script_call's `lib`).
inline constexpr std::string_view ROOM_LIB = "room_lib.js";

// The room frame's execution context on this connection, or nothing.
std::optional<int> game_ctx(chrome::Page& p);
// `js` in the room frame (cached context, guarded); throws CDPError.
json eval(chrome::Page& p, const std::string& js, double timeout = 15);
// Drops the cached context (leaving a room).
void forget_ctx();
// One connection to the game target for the call; a JSON text that starts
// with "[" or "{" is parsed.
json run(const std::string& js, double timeout = 15);

// ---- reads ----
std::string table_name();
bool in_room();
std::optional<std::string> view_mode();
bool set_classic_view(int tries = 3);
// Throws CDPError as run does.
RoomState state();

// ---- clicks ----
// Real mouse events at a point of the game target; false only without one.
bool click(int x, int y, double settle = 0.35);
bool click_role(const std::string& role, double settle = 0.35);
bool undo();
// Leaves the room completely (never through the room's own lobby button).
bool leave();

}  // namespace brisquel::roomctl
