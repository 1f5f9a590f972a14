/*
 * Paints rounded rectangles, glows and status dots with QPainter, from colour strings that qcol
 * parses. draw_round fills nested shapes directly; draw_fancy first takes its layout from
 * fancy_geometry, then paints background, glow, ring and fill, each over the last. A glow comes
 * from glow_template, which blurs one small mask through blur_alpha, and draw_nine stretches that
 * to the size wanted. glow_dot uses the same blur but returns a finished image. Templates and dots
 * stay in two program-wide maps, held without a lock, until clear_round_cache empties them.
 */
#include "app/kit/round.h"

#include <QColor>
#include <QLinearGradient>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace brisquel::kit {

namespace {

// Empty result when the string does not parse; callers then skip that part of the drawing instead
// of failing.
std::optional<QColor> qcol(std::string_view c) {
  auto v = _rgb(c);
  if (!v) return std::nullopt;
  return QColor(v->r, v->g, v->b);
}

QPainterPath rounded(const QRectF& r, double radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

// Gaussian blur of the alpha channel of a premultiplied ARGB image.
void blur_alpha(QImage& img, double sigma) {
  // A sigma of zero would divide by zero in the weights below.
  if (sigma <= 0) return;
  // Three sigmas hold nearly all of the Gaussian's weight: sigma 1.5 gives a reach of 5 pixels and
  // 11 weights.
  const int rad = std::max(1, int(std::ceil(sigma * 3)));
  std::vector<double> k(2 * rad + 1);
  double sum = 0;
  for (int i = -rad; i <= rad; ++i) sum += k[i + rad] = std::exp(-(i * i) / (2 * sigma * sigma));
  // The weights must add up to 1, so that an evenly opaque area keeps its level apart from
  // rounding.
  for (auto& v : k) v /= sum;
  const int w = img.width(), h = img.height();
  // The blur is done as a horizontal pass from a into t and a vertical pass from t back into a,
  // which costs two short sums per pixel instead of a square one.
  std::vector<double> a(size_t(w) * h), t(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) a[size_t(y) * w + x] = qAlpha(img.pixel(x, y));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      // Reads past the edge repeat the edge pixel, so the index stays inside the row.
      for (int i = -rad; i <= rad; ++i) s += k[i + rad] * a[size_t(y) * w + std::clamp(x + i, 0, w - 1)];
      t[size_t(y) * w + x] = s;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int i = -rad; i <= rad; ++i) s += k[i + rad] * t[size_t(std::clamp(y + i, 0, h - 1)) * w + x];
      a[size_t(y) * w + x] = s;
    }
  // Only alpha survives, over black; callers put their own colour on it afterwards.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgba(0, 0, 0, std::clamp(int(a[size_t(y) * w + x]), 0, 255)));
}

// A glow of one look: the blurred rounded rectangle of radius `r` in a
// template whose straight middle row and column can be stretched to any size.
struct GlowTpl {
  QImage img;
  int pad = 0;     // blur spill around the rectangle
  int corner = 0;  // nine-slice margin: pad + radius + 1
};

// Must stay a container that keeps its elements in place: glow_template hands out references into
// it, which hold until the cache is cleared.
std::map<std::string, GlowTpl> glow_cache;
std::map<std::string, QImage> dot_cache;

const GlowTpl& glow_template(int r, const Glow& g, const QColor& colour) {
  // The key covers what shapes the pixels. The glow's insets and shift are left out because they
  // only move the target, so widgets of different sizes share one template.
  const std::string key = std::to_string(r) + "|" + g.colour + "|" + std::to_string(g.strength) + "|" +
                          std::to_string(g.blur);
  auto it = glow_cache.find(key);
  if (it != glow_cache.end()) return it->second;
  GlowTpl t;
  // One pixel more than the blur reaches, so the glow fades out before the image ends.
  t.pad = int(std::ceil(g.blur * 3)) + 1;
  t.corner = t.pad + r + 1;
  // Leaves 4 pixels between the corners to stretch. With blur 4 and radius 10, pad is 13, corner
  // 24 and side 52.
  const int side = 2 * t.corner + 4;
  QImage mask(side, side, QImage::Format_ARGB32);
  mask.fill(Qt::transparent);
  {
    // The inner block ends this painter before blur_alpha changes the mask's pixels.
    QPainter mp(&mask);
    mp.setRenderHint(QPainter::Antialiasing);
    mp.fillPath(rounded(QRectF(t.pad, t.pad, side - 2 * t.pad, side - 2 * t.pad), r), Qt::black);
  }
  blur_alpha(mask, g.blur);
  QImage out(side, side, QImage::Format_ARGB32);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      out.setPixel(x, y, qRgba(colour.red(), colour.green(), colour.blue(),
                               std::clamp(int(qAlpha(mask.pixel(x, y)) * g.strength), 0, 255)));
  t.img = out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return glow_cache.emplace(key, std::move(t)).first->second;
}

// Draws the template stretched over `target` (the glow rectangle grown by the
// template's pad): corners as they are, edges and middle stretched.
void draw_nine(QPainter& p, const QRect& target, const QImage& img, int m) {
  const int sw = img.width(), sh = img.height();
  const int xs[4] = {0, m, sw - m, sw}, ys[4] = {0, m, sh - m, sh};
  // QRect::right() is the last pixel inside, hence the + 1. A target at 10, 100 wide, with m 24 is
  // cut at 10, 34, 86 and 110.
  const int xt[4] = {target.left(), target.left() + m, target.right() + 1 - m, target.right() + 1};
  const int yt[4] = {target.top(), target.top() + m, target.bottom() + 1 - m, target.bottom() + 1};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      QRect src(xs[i], ys[j], xs[i + 1] - xs[i], ys[j + 1] - ys[j]);
      QRect dst(xt[i], yt[j], xt[i + 1] - xt[i], yt[j + 1] - yt[j]);
      // A target just 2 * m across has no middle left, and only its corners are drawn.
      if (src.isEmpty() || dst.width() <= 0 || dst.height() <= 0) continue;
      p.drawImage(dst, img, src);
    }
}

}  // namespace

int clamp_radius(int r, int w, int h) { return std::max(0, std::min({r, w / 2, h / 2})); }

void draw_round(QPainter& p, int w, int h, int r, std::string_view fill, std::string_view border,
                std::string_view bg, int bw) {
  if (w < 2 || h < 2) return;
  auto cbg = qcol(bg);
  auto cfill = qcol(fill);
  auto cborder = qcol(border);
  if (cbg) p.fillRect(0, 0, w, h, *cbg);
  // The background is already down, so an unreadable fill leaves a plain area.
  if (!cfill) return;
  r = clamp_radius(r, w, h);
  if (!cborder) bw = 0;
  p.save();
  p.setPen(Qt::NoPen);
  if (r < 2) {
    if (bw > 0) {
      // The border is a full rectangle that the fill then covers, leaving a frame bw wide.
      p.fillRect(0, 0, w, h, *cborder);
      p.fillRect(bw, bw, w - 2 * bw, h - 2 * bw, *cfill);
    } else {
      p.fillRect(0, 0, w, h, *cfill);
    }
    p.restore();
    return;
  }
  p.setRenderHint(QPainter::Antialiasing);
  if (bw > 0) {
    p.fillPath(rounded(QRectF(0, 0, w, h), r), *cborder);
    // The inner radius shrinks by the border width so both curves share a centre: radius 8 and
    // border 2 give 6.
    p.fillPath(rounded(QRectF(bw, bw, w - 2 * bw, h - 2 * bw), std::max(1, r - bw)), *cfill);
  } else {
    p.fillPath(rounded(QRectF(0, 0, w, h), r), *cfill);
  }
  p.restore();
}

FancyGeom fancy_geometry(int w, int h, int r, bool has_side, bool has_top, int bw, double fade,
                         const std::optional<Glow>& glow, QMargins m) {
  FancyGeom g;
  const int sw = w - m.left() - m.right(), sh = h - m.top() - m.bottom();
  if (sw < 4 || sh < 4) return g;
  g.draws = true;
  g.shape = QRect(m.left(), m.top(), sw, sh);
  g.r = clamp_radius(r, sw, sh);
  g.bw = has_side ? bw : 0;
  // The straight stretch the old template kept below the radius bounds how
  // far a fade may reach.
  const int ky = std::max(0, std::min(std::max(6, int(fade) - g.r), sh / 2 - g.r));
  // Never beyond half the shape's height: at height 30, radius 8 and fade 20, ky is 7 and the fade
  // stops at 15.
  g.fade = has_top ? int(std::min(fade, double(g.r + ky))) : 0;
  (void)glow;
  return g;
}

void draw_fancy(QPainter& p, int w, int h, int r, std::string_view fill, std::string_view side,
                std::string_view top, std::string_view bg, int bw, double fade, const std::optional<Glow>& glow,
                QMargins m) {
  const std::string f = _hexof(fill), s = _hexof(side), t = _hexof(top), b = _hexof(bg);
  auto cbg = qcol(b), cfill = qcol(f), cside = qcol(s), ctop = qcol(t);
  if (cbg) p.fillRect(0, 0, w, h, *cbg);
  const FancyGeom g = fancy_geometry(w, h, r, bool(cside), bool(ctop), bw, fade, glow, m);
  if (!g.draws || !cfill) return;
  p.save();
  p.setPen(Qt::NoPen);
  p.setRenderHint(QPainter::Antialiasing);
  const QRect sr = g.shape;
  if (glow) {
    auto gc = qcol(glow->colour);
    // The glow's rectangle follows the shape, drawn in by the insets and moved down by the shift.
    const QRect gr(sr.left() + glow->inset_x, sr.top() + glow->inset_y + glow->shift, sr.width() - 2 * glow->inset_x,
                   sr.height() - 2 * glow->inset_y);
    const int rg = std::max(1, g.r - glow->inset_y);
    if (gc && gr.width() > 0 && gr.height() > 0) {
      const GlowTpl& tpl = glow_template(rg, *glow, *gc);
      // Growing by the pad puts the template's rectangle, not its blurred rim, on gr.
      const QRect target = gr.adjusted(-tpl.pad, -tpl.pad, tpl.pad, tpl.pad);
      // On a small target the corners are cut down so opposite ones cannot overlap: corner 24 on a
      // width of 40 becomes 20.
      const int mm = std::min({tpl.corner, target.width() / 2, target.height() / 2});
      draw_nine(p, target, tpl.img, mm);
    }
  }
  if (g.bw > 0 && cside) {
    QBrush ring(*cside);
    if (ctop && *ctop != *cside) {
      // Below its end the gradient goes on in the side colour; at least 1 pixel keeps its two ends
      // apart.
      QLinearGradient grad(0, sr.top(), 0, sr.top() + std::max(1, g.fade));
      grad.setColorAt(0, *ctop);
      grad.setColorAt(1, *cside);
      ring = QBrush(grad);
    }
    p.fillPath(rounded(QRectF(sr), g.r), ring);
    p.fillPath(rounded(QRectF(sr).adjusted(g.bw, g.bw, -g.bw, -g.bw), std::max(1, g.r - g.bw)), *cfill);
  } else {
    p.fillPath(rounded(QRectF(sr), g.r), *cfill);
  }
  p.restore();
}

QImage glow_dot(int size, std::string_view colour, std::string_view bg, int halo) {
  // Built from the arguments as given, before halo is clamped.
  const std::string key = std::to_string(size) + "|" + std::string(colour) + "|" + std::string(bg) + "|" +
                          std::to_string(halo);
  auto it = dot_cache.find(key);
  if (it != dot_cache.end()) return it->second;
  QImage out;
  auto c = qcol(colour), cb = qcol(bg);
  if (c && cb && size > 0) {
    halo = std::max(0, halo);
    const int n = size + 2 * halo;
    out = QImage(n, n, QImage::Format_ARGB32_Premultiplied);
    out.fill(*cb);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (halo > 0 && is_chromatic(colour)) {
      QImage mask(n, n, QImage::Format_ARGB32);
      mask.fill(Qt::transparent);
      {
        QPainter mp(&mask);
        mp.setRenderHint(QPainter::Antialiasing);
        mp.setPen(Qt::NoPen);
        mp.setBrush(Qt::black);
        // One pixel larger than the dot on each side, so the blurred halo shows around its edge.
        mp.drawEllipse(QRectF(halo - 1, halo - 1, size + 2, size + 2));
      }
      blur_alpha(mask, halo * 0.55);
      QImage tint(n, n, QImage::Format_ARGB32);
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
          tint.setPixel(x, y, qRgba(c->red(), c->green(), c->blue(), int(qAlpha(mask.pixel(x, y)) * 0.85)));
      p.drawImage(0, 0, tint);
    }
    // The dot goes on last, sharp over its halo.
    p.setBrush(*c);
    p.drawEllipse(QRectF(halo, halo, size, size));
  }
  // A null image is stored too, so an unreadable colour is not parsed again. QImage shares its
  // pixels until one copy is written to, so storing and returning it is cheap.
  dot_cache[key] = out;
  return out;
}

void clear_round_cache() {
  glow_cache.clear();
  dot_cache.clear();
}

int round_cache_size() { return int(glow_cache.size() + dot_cache.size()); }

}  // namespace brisquel::kit
