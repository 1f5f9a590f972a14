#pragma once
// Where the texts of a drawn picture lie, and what they cover: a painted
// text has no widget that a layout check could see, so its box is reckoned
// from its anchor and its measured size, and held against the other texts
// and against the lines, areas and boxes drawn with it.

#include <functional>
#include <string>
#include <vector>

#include "app/view/team_cards_view.h"

namespace brisquel::view {

struct TextBox {
  std::string tag, text;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The width and line height of a painted text in its font.
using TextSize = std::function<std::pair<double, double>(const std::string& text, GFont f)>;

// The box of each text primitive, in drawing order.
std::vector<TextBox> text_boxes(const Prims& prims, const TextSize& size);

// What a picture's texts cover, one line each ("value \"+1,234\" over line"):
// a text over another text, or over a line, area, ball or box drawn with it
// (a text's own box, the switch's, and the scale's grid lines, which run
// behind every text, excepted). Touching edges count as clear.
std::vector<std::string> painted_overlaps(const Prims& prims, const TextSize& size);

}  // namespace brisquel::view
