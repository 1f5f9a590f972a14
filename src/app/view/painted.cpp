/*
 * Finds which texts of a drawn picture cover something else. text_boxes turns each text primitive
 * into a box from its anchor and measured size; painted_overlaps widens those boxes by the texts'
 * own backing rectangles, then tests them against each other and against the other shapes. The
 * geometry helpers ignore overlaps of up to SLACK.
 */
#include "app/view/painted.h"

#include <algorithm>
#include <cmath>

namespace brisquel::view {

namespace {

// Less than this much overlap is antialiasing, not a cover.
constexpr double SLACK = 0.5;

// The overlap must exceed SLACK on both axes: a box ending at x 10 and one starting at 9.6 share
// only 0.4 and stay clear.
bool boxes_meet(const TextBox& a, double x0, double y0, double x1, double y1) {
  return std::min(a.x1, x1) - std::max(a.x0, x0) > SLACK && std::min(a.y1, y1) - std::max(a.y0, y0) > SLACK;
}

// Whether the segment p–q passes through the box shrunk by the slack
// (Liang–Barsky clipping).
bool segment_meets(const TextBox& b, Pt p, Pt q) {
  const double x0 = b.x0 + SLACK, y0 = b.y0 + SLACK, x1 = b.x1 - SLACK, y1 = b.y1 - SLACK;
  // A box at most 1 wide or high has nothing left after shrinking, so no segment can meet it.
  if (x0 >= x1 || y0 >= y1) return false;
  double t0 = 0, t1 = 1;
  const double dx = q.x - p.x, dy = q.y - p.y;
  // Each edge of the box gives one condition ps * t <= qs on the position t along the segment,
  // from 0 at p to 1 at q.
  const double ps[] = {-dx, dx, -dy, dy}, qs[] = {p.x - x0, x1 - p.x, p.y - y0, y1 - p.y};
  for (int i = 0; i < 4; ++i) {
    // The segment runs parallel to this edge: it is either outside for its whole length or not
    // limited by it, and dividing by zero is avoided.
    if (ps[i] == 0) {
      if (qs[i] < 0) return false;
      continue;
    }
    const double t = qs[i] / ps[i];
    if (ps[i] < 0) t0 = std::max(t0, t);
    else t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  return true;
}

// Whether point p lies inside the polygon (even-odd rule).
bool inside(const std::vector<Pt>& poly, Pt p) {
  bool in = false;
  for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const Pt a = poly[i], b = poly[j];
    // The first test lets only edges through whose ends differ in y, so the division cannot be by
    // zero.
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

bool poly_meets(const TextBox& b, const std::vector<Pt>& poly) {
  if (poly.size() < 3) return false;
  for (std::size_t i = 0; i < poly.size(); ++i)
    if (segment_meets(b, poly[i], poly[(i + 1) % poly.size()])) return true;
  // Wholly inside the polygon, or the polygon wholly inside the box.
  return inside(poly, {(b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2}) ||
         (poly[0].x > b.x0 && poly[0].x < b.x1 && poly[0].y > b.y0 && poly[0].y < b.y1);
}

std::string named(const TextBox& b) { return b.tag + " \"" + b.text + "\""; }

}  // namespace

std::vector<TextBox> text_boxes(const Prims& prims, const TextSize& size) {
  std::vector<TextBox> out;
  for (const Prim& p : prims) {
    if (p.kind != Prim::text || p.pts.empty()) continue;
    const auto [w, h] = size(p.label, p.font);
    double x = p.pts[0].x;
    // Align 0 centres the text on its anchor, a negative one ends it there, and a positive one
    // starts it there.
    if (p.align == 0) x -= w / 2;
    if (p.align < 0) x -= w;
    const double y = p.bottom ? p.pts[0].y - h : p.pts[0].y - h / 2;
    out.push_back({p.tag, p.label, x, y, x + w, y + h});
  }
  return out;
}

std::vector<std::string> painted_overlaps(const Prims& prims, const TextSize& size) {
  std::vector<TextBox> texts = text_boxes(prims, size);
  // A text drawn on a box of its own (the window switch) covers that box.
  for (TextBox& t : texts)
    for (const Prim& p : prims)
      if (p.kind == Prim::rect && p.tag == t.tag && p.pts.size() >= 2) {
        // The rectangle's two corners may come in either order, hence min and max over both.
        t.x0 = std::min({t.x0, p.pts[0].x, p.pts[1].x});
        t.y0 = std::min({t.y0, p.pts[0].y, p.pts[1].y});
        t.x1 = std::max({t.x1, p.pts[0].x, p.pts[1].x});
        t.y1 = std::max({t.y1, p.pts[0].y, p.pts[1].y});
      }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < texts.size(); ++i)
    for (std::size_t j = i + 1; j < texts.size(); ++j)
      if (boxes_meet(texts[i], texts[j].x0, texts[j].y0, texts[j].x1, texts[j].y1))
        out.push_back(named(texts[i]) + " over " + named(texts[j]));
  for (const TextBox& t : texts)
    for (const Prim& p : prims) {
      if (p.kind == Prim::text || p.pts.empty()) continue;
      // The text's box was widened to take in this rectangle above, so testing it would report the
      // text against its own background.
      if (p.tag == t.tag && p.kind == Prim::rect) continue;  // the box behind its own text
      if (p.tag == "grid") continue;                         // the scale's lines run behind every text
      bool meets = false;
      switch (p.kind) {
        case Prim::line:
          for (std::size_t k = 1; k < p.pts.size() && !meets; ++k) meets = segment_meets(t, p.pts[k - 1], p.pts[k]);
          break;
        case Prim::poly:
          meets = poly_meets(t, p.pts);
          break;
        case Prim::circle:
          // A circle is tested by the square around it.
          meets = boxes_meet(t, p.pts[0].x - p.r, p.pts[0].y - p.r, p.pts[0].x + p.r, p.pts[0].y + p.r);
          break;
        case Prim::rect:
          meets = p.pts.size() >= 2 && boxes_meet(t, std::min(p.pts[0].x, p.pts[1].x), std::min(p.pts[0].y, p.pts[1].y),
                                                  std::max(p.pts[0].x, p.pts[1].x), std::max(p.pts[0].y, p.pts[1].y));
          break;
        case Prim::text:
          break;
      }
      if (meets) out.push_back(named(t) + " over " + (p.tag.empty() ? std::string("a drawing") : p.tag));
    }
  return out;
}

}  // namespace brisquel::view
