#pragma once
// Side deciders: pure functions of a bead road (and, where a pick needs
// memory, a room-state map the engine passes in).

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/road.h"
#include "engine/verdict.h"

namespace brisquel::engine {

using json = nlohmann::json;
// Hand results in dealing order; only "P", "B" and "T" count, anything else
// is ignored by every operation.
using Bead = std::vector<std::string>;

// The rule of built-in pick 1, as data.
const json& vesk1_rule();

// The results "P", "B" of a road (its cells: core::bead_cells).
using core::bead_cells;
std::vector<char> bead_results(const Bead& bead);

std::string other_side(const std::string& side);
// "P"/"B" to "Player"/"Banker" (anything else: "Banker").
std::string side_of(char letter);

// True when the road's results end with the pattern's shape. `pattern` is an
// EnginePattern map or a plain text shape.
bool match_pattern(const Bead& bead, const json& pattern);

std::optional<std::string> pj_side(const Bead& bead, const json& tokens, std::optional<int> turn = std::nullopt);

std::optional<std::string> next_side(const Bead& bead, const json& pattern, std::optional<std::string> mode = std::nullopt,
                                     std::optional<int> turn = std::nullopt);

// Built-in picks, used when the service gave no rule for the pick number.
// `state` is the engine's per-room map (nullptr: nothing is remembered).
Verdict vesk1_pick(const Bead& bead, json* state = nullptr);
bool vesk1_room_ok(const Bead& bead, const json* state = nullptr);
Verdict vesk2_pick(const Bead& bead, int turn);
Verdict vesk3_pick(const Bead& bead);

// Display name of a pick, or with `debug` pick 1's reference-column detail.
std::string vesk_why(long long pick, const Bead& bead, bool debug, const json* state = nullptr);
std::string vesk1_why(const Bead& bead, bool debug, const json* state = nullptr);

// The AI coin: "Player" on an even millisecond of the current time.
std::string ai_pick(double wall_seconds);

}  // namespace brisquel::engine
