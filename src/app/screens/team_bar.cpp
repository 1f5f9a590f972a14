/*
 * Keeps the figures of one progress bar, eases its arrow toward them and paints the result. draw()
 * stores the values, moves shown one step toward the target fraction and asks for a repaint.
 * tick() advances the chevrons' phase and passes the stored values to draw() again, so drift and
 * easing share one clock; both rest once moving() is false. paintEvent works from that stored
 * state and changes none of it.
 */
#include "app/screens/team_bar.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "app/kit/colors.h"
#include "app/kit/kit.h"
#include "app/shell.h"
#include "app/view/team_view.h"
#include "core/config.h"

namespace brisquel::screens {

// Named, not anonymous: the screens compile in one batch.
namespace team_bar_colours {

QColor qc(std::string_view key) { return kit::qcolor(key); }

QColor mix(std::string_view a, std::string_view b, double t) {
  return QColor(QString::fromStdString(kit::_mixc(qc(a).name().toStdString(), qc(b).name().toStdString(), t)));
}

}  // namespace team_bar_colours

TeamBar::TeamBar(QWidget* parent, const app::Shell& w) : QWidget(parent), w_(w) {
  setObjectName(QStringLiteral("team_bar"));
  setFixedHeight(w.px(12));
}

void TeamBar::draw(double p, double t, double s, bool run) {
  pct = p;
  tp = t;
  sl = s;
  running = run;
  shown = view::team_bar_ease(shown, view::team_bar_target(pct, tp, sl));
  update();
}

// Once there is a fill it stays true even at the target, so that the chevrons go on drifting; a
// bar resting at zero with a target of zero stops. Before the first drawing shown is empty, which
// counts as moving.
bool TeamBar::moving() const {
  const double target = view::team_bar_target(pct, tp, sl);
  const bool fill = shown && *shown != 0;
  return running && (fill || !shown || std::fabs(*shown - target) > 0.001);
}

void TeamBar::paintEvent(QPaintEvent*) {
  using namespace team_bar_colours;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  auto px = [this](double n) { return w_.px(n); };
  const int W = std::max(1, width()), H = w_.px(12);
  const int top = px(2), bottom = H - px(2), pad = px(2);
  const int inner = std::max(1, W - 2 * pad);
  const double t = std::max(0.0, tp), s = std::max(0.0, sl);
  const int zx = view::team_bar_zero(W, t, s, px);
  p.fillRect(QRectF(pad, top, inner, bottom - top), qc("track"));
  if (s > 0) p.fillRect(QRectF(pad, top, zx - pad, bottom - top), mix("track", "neg", 0.30));
  if (t > 0) p.fillRect(QRectF(zx, top, pad + inner - zx, bottom - top), mix("track", "green_lt", 0.26));
  const double f = shown.value_or(0);
  // The fraction is measured on the side it points into: with 120 px right of the zero line and 80
  // px left of it, 0.5 fills 60 px and -0.5 fills 40 px.
  const double side = f >= 0 ? pad + inner - zx : zx - pad;
  const double span = side * std::fabs(f);
  if (span > 0) {
    const QColor fill = qc(f >= 0 ? "green_lt" : "neg");
    const double dir = f >= 0 ? 1 : -1;
    // The point is no longer than the fill, so a 3 px fill is all point and body_end falls on the
    // zero line, not behind it.
    const double tip = zx + dir * span, point = std::min<double>(px(5), span), mid = (top + bottom) / 2.0;
    const double body_end = tip - dir * point;
    QPainterPath path;
    path.moveTo(zx, top);
    path.lineTo(body_end, top);
    path.lineTo(tip, mid);
    path.lineTo(body_end, bottom);
    path.lineTo(zx, bottom);
    path.closeSubpath();
    p.fillPath(path, fill);
    // Chevrons drift toward the zero line as the phase grows.
    const QColor chev = [&] {
      QColor c = fill, w = qc("white");
      return QColor(int(c.red() + (w.red() - c.red()) * 0.55), int(c.green() + (w.green() - c.green()) * 0.55),
                    int(c.blue() + (w.blue() - c.blue()) * 0.55));
    }();
    p.setPen(QPen(chev, std::max(1, px(1))));
    const int gap = std::max(1, px(8)), depth = px(3);
    for (int i = 0; i < 80; ++i) {
      const double back = std::fmod(phase * gap, double(gap)) + i * gap;
      const double x = body_end - dir * back;
      const double x0 = x - dir * depth;
      if ((dir > 0 && (x0 < zx || x > body_end)) || (dir < 0 && (x0 > zx || x < body_end))) {
        // Later chevrons lie further back still, so the first one whose tail crosses the zero line
        // ends the loop.
        if ((dir > 0 && x0 < zx) || (dir < 0 && x0 > zx)) break;
        continue;
      }
      p.drawLine(QPointF(x0, top), QPointF(x, mid));
      p.drawLine(QPointF(x, mid), QPointF(x0, bottom));
    }
  }
  if (t > 0 || s > 0) {
    p.setPen(QPen(qc("text3"), 1));
    p.drawLine(QPointF(zx, 0), QPointF(zx, H));
  }
}

void TeamBar::tick() {
  if (!moving()) return;
  // The wrap does not show: a phase of 1 would move the chevrons one whole gap, which gives the
  // same picture as 0.
  phase = std::fmod(phase + 0.12, 1.0);
  draw(pct, tp, sl, running);
}

}  // namespace brisquel::screens
