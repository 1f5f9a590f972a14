/*
 * Picks the road cells out of text, a list of texts or JSON, keeping their order and skipping
 * whatever is_road_cell refuses.
 */
#include "core/road.h"

namespace brisquel::core {

namespace {
// An element counts only when it is exactly one letter: "PB" gives two cells as road text but none
// as an array element.
bool is_cell_text(const std::string& t) { return t.size() == 1 && is_road_cell(t[0]); }
}  // namespace

std::string road_cells(std::string_view road) {
  std::string out;
  out.reserve(road.size());
  for (char c : road)
    if (is_road_cell(c)) out.push_back(c);
  return out;
}

std::string bead_cells(const std::vector<std::string>& bead) {
  std::string out;
  out.reserve(bead.size());
  for (const auto& t : bead)
    if (is_cell_text(t)) out.push_back(t[0]);
  return out;
}

std::string bead_cells(const nlohmann::json& bead) {
  if (bead.is_string()) return road_cells(bead.get_ref<const std::string&>());
  std::string out;
  if (!bead.is_array()) return out;
  out.reserve(bead.size());
  for (const auto& x : bead)
    if (x.is_string() && is_cell_text(x.get_ref<const std::string&>())) out.push_back(x.get_ref<const std::string&>()[0]);
  return out;
}

// Equals road_cells(road).size() without building the string.
std::size_t road_len(std::string_view road) {
  std::size_t n = 0;
  for (char c : road)
    if (is_road_cell(c)) ++n;
  return n;
}

}  // namespace brisquel::core
