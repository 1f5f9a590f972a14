/*
 * Paints the small drawings of the methods tab: roads and plates of side dots, single dots, a tick
 * circle, the numbered token grid and its legend. The constructors turn a sequence into cells and
 * a size through app/view/roads, and the paint events only read what was stored, so a changed
 * sequence needs a new widget. Colours are looked up by key at each paint. Road and plate share
 * the helpers for grid, dots and width, which keeps their columns alike.
 */
#include "app/screens/roads.h"

#include <algorithm>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/kit/kit.h"
#include "core/config.h"

namespace brisquel::screens {

namespace {

using kit::qcolor;

// Side 1 is blue and every other value red, so a side outside 1 and 2 would still be drawn.
QColor side_colour(int side) { return qcolor(side == 1 ? "blue" : "red"); }

// _road_grid: the background and one-pixel grid lines.
void road_grid(QPainter& p, int cols, int rows, int cell) {
  // The fill covers the cells, but the closing lines lie one pixel past them: 10 columns of 12
  // pixels have lines at 0 to 120, which is 121 pixels. The widgets add 1 to their width and
  // height for this.
  p.fillRect(QRect(0, 0, cols * cell, rows * cell), qcolor(ROAD_BG));
  p.setPen(QPen(qcolor(ROAD_LINE), 1));
  for (int x = 0; x <= cols * cell; x += cell) p.drawLine(x, 0, x, rows * cell);
  for (int y = 0; y <= rows * cell; y += cell) p.drawLine(0, y, cols * cell, y);
}

// `x` and `y` are the cell's corner in pixels, not its column and row. The dot stays 2 clear of
// each grid line: a cell of 14 gives a diameter of 10, a cell of 4 leaves nothing to see.
void dot(QPainter& p, int x, int y, int cell, int side) {
  p.setPen(Qt::NoPen);
  p.setBrush(side_colour(side));
  p.drawEllipse(QRectF(x + 2, y + 2, cell - 4, cell - 4));
}

using kit::qs;

// Empty columns after the road only fill the row: a narrow window (the team
// strip beside the tabs) may drop them, never a column that holds a result.
void fit_width(QWidget* w, int used_cols, int cols, int cell, int height) {
  w->setFixedHeight(height);
  // With 3 used of 20 columns and cells of 10 pixels, the width may shrink to 8 columns (81) and
  // grow to 20 (201). With 12 used columns the least width is 121, so no result is cut.
  w->setMinimumWidth(std::max(used_cols, std::min(cols, 8)) * cell + 1);
  w->setMaximumWidth(cols * cell + 1);
  w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Whole columns only: a cell cut at the edge reads as a wrong road.
int shown_cols(int width, int cols, int cell) { return std::clamp((width - 1) / cell, 1, cols); }

}  // namespace

// The cell size is raised to at least 1 because shown_cols divides by it at each paint.
RoadCanvas::RoadCanvas(QWidget* parent, const std::vector<int>& seq, int cell, std::string bg, int rows,
                       int least_cols)
    : QWidget(parent), road_(view::_bigroad(seq)), cell_(std::max(1, cell)), bg_(std::move(bg)) {
  rows_ = rows > 0 ? rows : road_.rows_used();
  // At least one column even for an empty sequence: shown_cols clamps between 1 and this number,
  // and a clamp needs its upper end no lower than its lower one.
  cols_ = std::max({road_.cols, least_cols, 1});
  fit_width(this, road_.cols, cols_, cell_, rows_ * cell_ + 1);
  setFocusPolicy(Qt::NoFocus);
}

void RoadCanvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), qcolor(bg_));
  road_grid(p, shown_cols(width(), cols_, cell_), rows_, cell_);
  p.setRenderHint(QPainter::Antialiasing);
  // Cells are keyed by column, then row. A caller's fixed row count may be smaller than the road's
  // own, and the dots below it are left out.
  for (const auto& [at, side] : road_.cells)
    if (at.second < rows_) dot(p, at.first * cell_, at.second * cell_, cell_, side);
}

SeatCanvas::SeatCanvas(QWidget* parent, const std::vector<int>& seq, int cell, std::string bg, int least_cols)
    : QWidget(parent), seq_(seq), cell_(std::max(1, cell)), bg_(std::move(bg)) {
  cols_ = view::seat_cols(seq_.size(), least_cols);
  // The columns without `least_cols` are those that hold results, so they set the least width;
  // `cols_` includes the empty filling.
  fit_width(this, view::seat_cols(seq_.size(), 0), cols_, cell_, 6 * cell_ + 1);
}

void SeatCanvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), qcolor(bg_));
  road_grid(p, shown_cols(width(), cols_, cell_), 6, cell_);
  p.setRenderHint(QPainter::Antialiasing);
  // The plate fills downwards, six to a column: index 8 lands in column 1, row 2.
  for (std::size_t i = 0; i < seq_.size(); ++i) dot(p, int(i / 6) * cell_, int(i % 6) * cell_, cell_, seq_[i]);
}

DirCircle::DirCircle(QWidget* parent, int side, int size, std::string bg)
    : QWidget(parent), side_(side), bg_(std::move(bg)) {
  setFixedSize(size, size);
}

void DirCircle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), qcolor(bg_));
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(side_colour(side_));
  p.drawEllipse(QRectF(2, 2, width() - 4, height() - 4));
}

// The state is fixed for the widget's life. A press does not flip it, so the callback has to see
// to a new circle if the tick is to change.
CheckCircle::CheckCircle(QWidget* parent, bool on, std::function<void()> on_press, std::string bg)
    : QWidget(parent), on_(on), cmd_(std::move(on_press)), bg_(std::move(bg)) {
  setFixedSize(24, 24);
  setCursor(Qt::PointingHandCursor);
}

void CheckCircle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), qcolor(bg_));
  p.setRenderHint(QPainter::Antialiasing);
  if (on_) {
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor("green"));
    p.drawEllipse(QRectF(3, 3, 18, 18));
    QPen pen(qcolor("acc_fg"), 2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.drawPolyline(QPolygonF({QPointF(7, 12), QPointF(11, 16), QPointF(17, 8)}));
  } else {
    p.setPen(QPen(qcolor("text3"), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(4, 4, 16, 16));
  }
}

void CheckCircle::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && cmd_) cmd_();
}

// Labels are worked out once, here; without a label function a token shows as itself. The kit is
// kept by reference and has to outlive the widget.
PjGridCanvas::PjGridCanvas(QWidget* parent, const kit::Kit& kit, const std::vector<std::string>& seq,
                           std::function<std::string(const std::string&)> label, std::size_t max)
    : QWidget(parent), kit_(kit), seq_(seq), grid_(view::pj_grid(seq.size(), max)) {
  for (const auto& t : seq_) labels_.push_back(label ? label(t) : t);
  QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Fixed);
  sp.setHeightForWidth(true);
  setSizePolicy(sp);
}

int PjGridCanvas::cols_for(int w) const {
  const int cw = kit_.px(58), gap = kit_.px(5);
  // n cells need only n - 1 gaps, so one gap is added before dividing. With cells of 58 and gaps
  // of 5, a width of 436 gives 441 / 63 = 7 columns and 435 gives 6.
  return std::clamp((w + gap) / (cw + gap), 1, 7);
}

int PjGridCanvas::heightForWidth(int w) const {
  const int cols = cols_for(w);
  // Rows are rounded up: 10 cells in 7 columns make (10 + 6) / 7 = 2 rows, each a cell and the
  // band for its number.
  return (grid_.cells + cols - 1) / cols * (kit_.px(26) + kit_.px(13));
}

QSize PjGridCanvas::sizeHint() const {
  const int w = 7 * (kit_.px(58) + kit_.px(5));
  return {w, heightForWidth(w)};
}

QSize PjGridCanvas::minimumSizeHint() const {
  // One column is the least, with the height of all cells stacked in it.
  const int w = kit_.px(58) + kit_.px(5);
  return {w, heightForWidth(w)};
}

void PjGridCanvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), qcolor("card"));
  p.setRenderHint(QPainter::Antialiasing);
  const int cw = kit_.px(58), ch = kit_.px(26), gap = kit_.px(5), rh = ch + kit_.px(13);
  const QFont cap_bold = kit_.font(config::FS_CAP, true);
  const QFont cap = kit_.font(config::FS_CAP);
  const QFont plus = kit_.font(config::FS_EMPH, true);
  // The same column count as in heightForWidth, so the rows drawn match the height the layout
  // gave.
  const int cols = cols_for(width());
  for (int i = 0; i < grid_.cells; ++i) {
    const int x = (i % cols) * (cw + gap), y = (i / cols) * rh;
    const QRect cell(x, y, cw, ch);
    const bool token = std::size_t(i) < seq_.size();
    if (token) {
      const bool opp = seq_[std::size_t(i)] == "o";
      p.fillRect(cell, qcolor(opp ? "amber" : "green"));
      p.setPen(qcolor(opp ? "ink" : "acc_fg"));
      p.setFont(cap_bold);
      p.drawText(cell, Qt::AlignCenter, qs(labels_[std::size_t(i)]));
    } else {
      p.fillRect(cell, qcolor("bg"));
      QPen dash(qcolor("edge"), 1);
      dash.setDashPattern({3, 3});
      p.setPen(dash);
      p.setBrush(Qt::NoBrush);
      // A one-pixel outline is drawn one pixel past the rectangle's right and bottom, so it is
      // shrunk to stay within the cell.
      p.drawRect(cell.adjusted(0, 0, -1, -1));
      p.setPen(qcolor("text3"));
      p.setFont(plus);
      p.drawText(cell, Qt::AlignCenter, QStringLiteral("+"));
    }
    p.setFont(cap);
    p.setPen(qcolor(token ? "text3" : "text_dim"));
    // The number's band reaches just to the next row: at 26 and 13 it runs from 25 to 39 below the
    // cell's top, and a row is 39 high.
    const int ny = y + ch + kit_.px(6);
    p.drawText(QRect(x, ny - kit_.px(7), cw, kit_.px(14)), Qt::AlignCenter, QString::number(i + 1));
  }
}

PjLegendCanvas::PjLegendCanvas(QWidget* parent, const kit::Kit& kit, bool opposite, std::string from, std::string to,
                               std::string p_name, std::string b_name)
    : QWidget(parent), kit_(kit), opp_(opposite), from_(std::move(from)), to_(std::move(to)), p_(std::move(p_name)),
      b_(std::move(b_name)) {
  setFixedSize(kit.px(170), kit.px(54));
}

void PjLegendCanvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), qcolor("bg"));
  p.setRenderHint(QPainter::Antialiasing);
  const double cx = width() / 2.0;
  const double lx = cx - kit_.px(40), rx = cx + kit_.px(40);
  const double ty = kit_.px(22), by = kit_.px(42), r = kit_.px(9);
  p.setFont(kit_.font(config::FS_CAP));
  p.setPen(qcolor("text3"));
  const int hy = kit_.px(8);
  p.drawText(QRectF(lx - 40, hy - 8, 80, 16), Qt::AlignCenter, qs(from_));
  p.drawText(QRectF(rx - 40, hy - 8, 80, 16), Qt::AlignCenter, qs(to_));
  const QColor accent = qcolor(opp_ ? "amber" : "green");
  auto arrow = [&](QPointF a, QPointF b) {
    p.setPen(QPen(accent, 2));
    p.drawLine(a, b);
    const QPointF d = b - a;
    const double len = std::hypot(d.x(), d.y());
    // Two equal points have no direction, and dividing by their distance would spoil the head.
    if (len <= 0) return;
    // `u` points along the arrow and `n` across it; the head is 6 long and reaches 3 to either
    // side.
    const QPointF u = d / len, n(-u.y(), u.x());
    const double head = 6;
    QPolygonF tip({b, b - u * head + n * head * 0.5, b - u * head - n * head * 0.5});
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawPolygon(tip);
  };
  // The circle's radius and a little more, so arrows begin and end clear of the circles.
  const double off = kit_.px(9) + kit_.px(3);
  if (opp_) {
    // Side 1 is the upper row and side 2 the lower one: crossed arrows lead to the other side,
    // level ones to the same.
    arrow({lx + off, ty}, {rx - off, by});
    arrow({lx + off, by}, {rx - off, ty});
  } else {
    arrow({lx + off, ty}, {rx - off, ty});
    arrow({lx + off, by}, {rx - off, by});
  }
  p.setFont(kit_.font(config::FS_CAP, true));
  for (double x : {lx, rx}) {
    for (auto [y, side] : {std::pair{ty, 1}, {by, 2}}) {
      p.setPen(Qt::NoPen);
      p.setBrush(side_colour(side));
      p.drawEllipse(QPointF(x, y), r, r);
      p.setPen(qcolor("white"));
      p.drawText(QRectF(x - r, y - r + 1, 2 * r, 2 * r), Qt::AlignCenter, qs(side == 1 ? p_ : b_));
    }
  }
}

}  // namespace brisquel::screens
