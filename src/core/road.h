#pragma once
// The one reading of a bead road: its cells are the letters 'P', 'B' and
// 'T', in dealing order; every other character or element is ignored, by
// every reader of a road in the program.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brisquel::core {

constexpr bool is_road_cell(char c) { return c == 'P' || c == 'B' || c == 'T'; }

// The cells of a road written as text.
std::string road_cells(std::string_view road);
// The cells of a road held as one-letter texts ("P", "B", "T").
std::string bead_cells(const std::vector<std::string>& bead);
// The cells of a road in JSON: a text, or an array of one-letter texts;
// nothing for other kinds.
std::string bead_cells(const nlohmann::json& bead);
// The number of cells of a road written as text.
std::size_t road_len(std::string_view road);

}  // namespace brisquel::core
