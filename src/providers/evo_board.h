#pragma once
// The tables board: the program's own view of every live baccarat table
// (name, stake range, big road), drawn as a layer over the casino page.
// The page keeps its view and folded state in its local storage.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/devtools.h"
#include "core/site_adapter.h"

// Namespace chrome, not providers: callers know the Evolution modules by
// the name of the browser module they grew out of.
namespace brisquel::chrome {

// "$1~5k": symbol, minimum in up to six significant digits, "~" and the
// maximum (from 1000 on in whole thousands with "k"); "" without a minimum.
std::string stake_text(const std::string& sym, double min_bet, std::optional<double> max_bet);

// The board record handed to the page.
nlohmann::json board_data(const std::vector<LobbyRow>& rows, const std::optional<std::string>& room = std::nullopt,
                          const std::optional<std::vector<std::string>>& usable = std::nullopt,
                          const std::optional<nlohmann::json>& words = std::nullopt, const std::string& sym = "$",
                          const std::optional<std::string>& flt = std::nullopt);

// Without `tab`: the casino's top page (the one holding the game frame first).
// Nothing when there is no tab or the page evaluation failed.
std::optional<BoardReply> board_show(const std::vector<LobbyRow>& rows,
                                     const std::optional<std::string>& room = std::nullopt,
                                     const std::optional<std::vector<std::string>>& usable = std::nullopt,
                                     const std::optional<nlohmann::json>& words = std::nullopt,
                                     const std::string& sym = "$",
                                     const std::optional<DevToolsTarget>& tab = std::nullopt,
                                     const std::optional<std::string>& flt = std::nullopt);
bool board_set_filter(const std::string& flt, const std::optional<DevToolsTarget>& tab = std::nullopt);
bool board_open(const std::optional<DevToolsTarget>& tab = std::nullopt);
bool board_hide(const std::optional<DevToolsTarget>& tab = std::nullopt);

}  // namespace brisquel::chrome
