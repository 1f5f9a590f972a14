#include "app/screens/pnl_card.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <unordered_map>

#include "app/kit/kit.h"
#include "app/kit/ui_theme.h"
#include "app/screens/window_money.h"
#include "app/shell.h"
#include "core/config.h"

namespace brisquel::screens {

// Named apart from the other screens' helpers: the screens compile in batches.
namespace {

using json = nlohmann::json;
using kit::qs;
QColor pnl_qc(std::string_view key) { return kit::qcolor(key); }
std::string pnl_colour(std::string_view key) { return std::string(config::col(key)); }

std::string pnl_text_of(const config::Settings& s, const char* key, const std::string& def) {
  auto it = s.find(key);
  return it != s.end() && it->is_string() ? it->get<std::string>() : def;
}

}  // namespace

// The session P&L graph. The static picture is painted once per change into
// a cache; the pulse only paints the end point, its rings and the bet mark
// over that picture. A slide's frame, which changes the last hand alone,
// paints again only the columns that hand reaches when everything else the
// picture shows is unchanged.
class PnlGraph : public QWidget {
 public:
  // One pixel column's run of whole pixels: its rows from top to end, end excluded.
  struct ColumnRun {
    int x, top, end;
  };
  PnlGraph(QWidget* parent, PnlCard& card, app::Shell& w) : QWidget(parent), card_(card), w_(w) {
    setMouseTracking(false);
    // Every paint covers the whole widget: the card under it is not painted
    // again for each new picture and pulse frame.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  std::optional<double> last;
  bool flash = false;
  int wob = 0;         // _pnl_wob
  double wob_off = 0;  // _pnl_wob_off
  int pulse_i = 0;
  QRectF tog_rect;
  // _pnl_last_seg: samples of the line's tail, its fill base and colours.
  std::vector<QPointF> tail_;
  double tail_base_ = 0;
  QString tail_fill_, tail_line_;
  QPointF end_pt;
  QString end_col;
  bool drawn = false;
  int full_draws = 0;
  int part_draws = 0;  // pictures painted again from the last hand's columns on

  void redraw(std::optional<double> l = std::nullopt, bool fl = false) {
    last = l;
    flash = fl;
    stale_ = true;
    wob_off = 0;
    update();
  }
  // One pulse frame over the cached picture.
  void pulse_frame() {
    ++wob;
    wob_off = w_.px(5) * std::sin(0.126 * wob);
    pulse_i = (pulse_i + 1) % 29;
    update(pulse_strip());
  }
  // The columns a pulse frame changes: the line's tail, the end point with
  // its widest ring and the bet mark beside it, each with its pen and the
  // antialiased pixel past it. The rest of the picture stays on screen.
  QRect pulse_strip() const {
    if (!drawn || stale_) return rect();
    const double reach = w_.px(3) + w_.px(9) + std::max(1, w_.px(1)) + 2;
    const double left = std::min(tail_.empty() ? end_pt.x() : tail_.front().x(), end_pt.x()) - reach;
    const double right = end_pt.x() + w_.px(12) + reach;
    return QRect(QPoint(int(std::floor(left)), 0), QPoint(int(std::ceil(right)), height() - 1)) & rect();
  }
  // The static picture, all of it (also what the benchmark times).
  void paint_static(QPainter& p) { paint_picture(p, nullptr, nullptr); }
  // All of the picture as the cached one was laid out (a slide's frame keeps
  // the edge of the frame before it): what the cache must hold.
  void paint_whole_as_cached(QPainter& p) { paint_picture(p, have_before_ ? &frame_before_ : nullptr, nullptr, true); }
  // The picture as the widget keeps it: pixels the fill can write directly.
  QImage blank_picture() const { return QImage(size(), QImage::Format_RGB32); }
  const QImage& picture() const { return cache_; }
  // A graph built to replace `old` (the tab built again) takes its picture,
  // used at the first drawing only when that drawing would be the same.
  void adopt(PnlGraph& old) {
    if (old.stale_ || old.cache_.isNull() || !old.have_frame_ || old.shown_.flash) return;
    adopted_ = std::make_unique<Adopted>(Adopted{std::move(old.cache_), std::move(old.frame_), old.shown_});
    old.cache_ = QImage();
    old.have_frame_ = false;
    old.stale_ = true;
  }
  int adopted_draws = 0;  // first drawings that took the replaced graph's picture
  // The axis is written in the cards' currency: one read after the picture
  // was painted paints it again.
  void follow_currency(const QString& zero) {
    if (!cache_.isNull() && zero != cache_zero_) redraw(last, flash);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (width() < w_.px(120)) {  // too narrow for a graph: the bare card
      QPainter(this).fillRect(rect(), pnl_qc("card"));
      return;
    }
    const bool fresh = cache_.isNull() || cache_.size() != size();
    if (fresh) {
      cache_ = blank_picture();
      have_frame_ = false;
    }
    if (fresh || stale_) {
      QPainter cp(&cache_);
      Frame made;
      const int adopted_before = adopted_draws;
      const bool part = paint_picture(cp, have_frame_ ? &frame_ : nullptr, &made, false, true);
      if (adopted_draws == adopted_before) ++(part ? part_draws : full_draws);
      adopted_.reset();  // a first drawing only
      have_before_ = have_frame_;
      frame_before_ = std::move(frame_);
      frame_ = std::move(made);
      have_frame_ = drawn;
      stale_ = false;
    }
    QPainter p(this);
    p.drawImage(0, 0, cache_);
    if (!drawn) return;
    p.setRenderHint(QPainter::Antialiasing);
    if (tail_.size() >= 2) {  // the tail's end rises and falls with the end point; its start stays
      const double x0 = tail_.front().x(), span = std::max(1e-9, tail_.back().x() - x0);
      QPolygonF line;
      for (const QPointF& q : tail_) {
        const double f = (q.x() - x0) / span;
        line << QPointF(q.x(), q.y() + wob_off * f * f);
      }
      QPolygonF area = line;
      area << QPointF(line.back().x(), tail_base_) << QPointF(line.front().x(), tail_base_);
      p.setPen(Qt::NoPen);
      p.setBrush(pnl_qc(tail_fill_.toStdString()));
      p.drawPolygon(area);
      p.setPen(QPen(pnl_qc(tail_line_.toStdString()), std::max(1, w_.px(1))));
      p.setBrush(Qt::NoBrush);
      p.drawPolyline(line);
    }
    const QPointF e(end_pt.x(), end_pt.y() + wob_off);
    const double r = w_.px(3);
    if (card_.pulsing() && pulse_i < 16) {
      const double rr = r + w_.px(9) * pulse_i / 16.0;
      p.setPen(QPen(pnl_qc(view::_mix(end_col.toStdString(), pnl_colour("card"), pulse_i / 16.0)), std::max(1, w_.px(1))));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(e, rr, rr);
    }
    p.setPen(QPen(pnl_qc("card"), 1));
    p.setBrush(pnl_qc(end_col.toStdString()));
    p.drawEllipse(e, r, r);
    const bool blink_on = !card_.pulsing() || (pulse_i / 6) % 2 == 0;
    if (card_.series().pending() && blink_on) {
      p.setPen(QPen(pnl_qc(end_col.toStdString()), std::max(1, w_.px(1))));
      p.setBrush(pnl_qc("card"));
      p.drawEllipse(QPointF(e.x() + w_.px(12), e.y()), r, r);
    }
  }
  void resizeEvent(QResizeEvent*) override { cache_ = QImage(); }
  void mouseReleaseEvent(QMouseEvent* ev) override {
    if (tog_rect.contains(ev->position())) card_.toggle_window();
  }

 private:
  // Everything the picture shows left of its last hand: a picture painted
  // from a frame equal to the cached one differs only from there on.
  struct Frame {
    QSize size;
    QFont cap, body;
    std::string colours;  // the theme's colours the picture uses
    double gx0 = 0, gx1 = 0, gy0 = 0, gy1 = 0, lo = 0, hi = 0, big = 0;
    int off = 0, high = -1;
    std::int64_t hands = 0;
    bool bars = false;
    QString tog, zero;
    std::string mark_shape;
    std::vector<double> body_ser;  // the drawn series but its last point
    bool operator==(const Frame&) const = default;
  };

  // What a drawing shows beyond its frame: the last hand's amount and how
  // it is written, and what the pulse paints over the picture.
  struct Shown {
    double cur = 0, scale = 0;
    QString cur_txt;
    std::string cur_col;
    bool flash = false;
    std::vector<QPointF> tail;
    double tail_base = 0;
    QString tail_fill, tail_line, end_col;
    QPointF end_pt;
    QRectF tog_rect;
  };
  struct Adopted {
    QImage picture;
    Frame frame;
    Shown shown;
  };

  // Paints the picture and tells its frame in `made`; with `cached` (the
  // frame of the picture on the device) only what the last hand reaches,
  // when the rest is the same, unless `whole`. True when it painted only
  // that part.
  // `layers`: the backdrop comes from the one kept (the widget's own
  // picture); else everything is drawn in place.
  bool paint_picture(QPainter& p, const Frame* cached, Frame* made, bool whole = false, bool layers = false);

  // What the backdrop shows: the card's size, fonts and colours, the grid
  // lines with the amounts written beside them, the axis and the window
  // switch. Whatever draws it the same is the same picture.
  struct Backdrop {
    QSize size;
    QFont cap;
    std::string colours;
    struct Grid {
      double y;
      bool zero;
      bool operator==(const Grid&) const = default;
    };
    struct Label {
      int line;  // the grid line it names
      double top, width, height;
      QString text;
      bool operator==(const Label&) const = default;
    };
    std::vector<Grid> grid;  // top to bottom of the amounts, from x0 to x1
    std::vector<Label> labels;
    double x0 = 0, x1 = 0, ay = 0;
    std::array<double, 4> tog_at{};  // the switch's box: x, y, width, height
    QString tog;
    bool operator==(const Backdrop&) const = default;
  };
  // Draws the backdrop but the card under it; with `from` >= 0 skips the
  // amounts that end left of that column.
  void paint_backdrop(QPainter& p, const Backdrop& b, const QFont& uf, int from);

  PnlCard& card_;
  app::Shell& w_;
  QImage cache_;
  bool stale_ = true;
  Frame frame_;         // of the cached picture
  Frame frame_before_;  // of the picture before it
  bool have_frame_ = false, have_before_ = false;
  QString cache_zero_;  // the money text of 0 the cached axis was written with
  Shown shown_;         // of the cached picture
  std::unique_ptr<Adopted> adopted_;  // the replaced graph's picture, until the first drawing
  QImage back_;         // the backdrop of the widget's pictures, card included
  Backdrop back_key_;   // what back_ shows
  // Reused by every drawing, so that a picture allocates nothing per point.
  std::vector<QPointF> pts_, head_, tail_pts_;
  std::vector<QLineF> line_g_, line_r_;
  std::vector<ColumnRun> cols_g_, cols_r_, spans_g_, spans_r_;
  std::vector<float> lo_y_, hi_y_;

  // QFont::key() costs as much as shaping a short text, and every drawing
  // measures its texts in the same few fonts.
  const QString& font_key(const QFont& font);
  std::vector<std::pair<QFont, QString>> font_keys_;
  // Draws a hand tick's number centred under it, as
  // drawText(QRectF(x - 30, top, 60, height), Qt::AlignHCenter | Qt::AlignTop, text)
  // draws it, pixel for pixel, from a layout kept per font and text: the
  // numbers come back at every drawing, only their places move, and
  // shaping is most of what drawing them costs.
  void draw_tick_number(QPainter& p, double x, double top, double height, const QString& text);
  std::unordered_map<QString, std::unique_ptr<QTextLayout>> tick_texts_;  // font key, U+001F, dpi, U+001F, text
};

namespace {

// The picture the painter paints on, when it paints on one.
QImage* image_painted(QPainter& p) {
  return p.device() && p.device()->devType() == QInternal::Image ? static_cast<QImage*>(p.device()) : nullptr;
}

// Whole-pixel column runs in one colour. On a picture of 32-bit pixels
// with no transform the pixels are written directly, each run down its
// column: a rectangle per one-pixel column costs the painter a span per
// row, and an opaque colour over whole pixels is that colour whatever was
// there. The runs come left to right, so the rows one column writes are
// still cached for the next ones. Elsewhere one call of the painter's own.
// `covered`: runs, left to right and one a column, that the next call
// paints over; written directly, a run leaves their rows out.
void fill_columns(QPainter& p, const std::vector<PnlGraph::ColumnRun>& runs, const QColor& colour,
                  const std::vector<PnlGraph::ColumnRun>* covered = nullptr) {
  if (runs.empty()) return;
  QImage* img = image_painted(p);
  const bool direct = img && colour.alpha() == 255 && p.transform().isIdentity() &&
                      p.compositionMode() == QPainter::CompositionMode_SourceOver && img->devicePixelRatio() == 1.0 &&
                      (img->format() == QImage::Format_RGB32 || img->format() == QImage::Format_ARGB32_Premultiplied ||
                       img->format() == QImage::Format_ARGB32) &&
                      (!p.hasClipping() || p.clipRegion().rectCount() == 1);
  if (direct) {
    QRect bound = img->rect();
    if (p.hasClipping()) bound &= p.clipRegion().boundingRect();
    if (bound.isEmpty()) return;
    const QRgb px = colour.rgba();
    const qsizetype stride = img->bytesPerLine() / qsizetype(sizeof(QRgb));
    QRgb* bits = reinterpret_cast<QRgb*>(img->bits());
    const int left = bound.left(), right = bound.right(), top = bound.top(), end = bound.bottom() + 1;
    auto write = [&](int x, int from, int to) {
      from = std::max(from, top);
      to = std::min(to, end);
      if (to <= from) return;
      QRgb* at = bits + qsizetype(from) * stride + x;
      int rows = to - from;
      for (; rows >= 4; rows -= 4, at += 4 * stride) {  // four rows a step: the loop costs more than a store
        at[0] = px;
        at[stride] = px;
        at[2 * stride] = px;
        at[3 * stride] = px;
      }
      for (; rows > 0; --rows, at += stride) *at = px;
    };
    std::size_t j = 0;
    for (const PnlGraph::ColumnRun& run : runs) {
      if (run.x < left || run.x > right) continue;
      if (covered)
        while (j < covered->size() && (*covered)[j].x < run.x) ++j;
      if (!covered || j == covered->size() || (*covered)[j].x != run.x) {
        write(run.x, run.top, run.end);
        continue;
      }
      const PnlGraph::ColumnRun& over = (*covered)[j];
      write(run.x, run.top, std::min(run.end, over.top));  // above it
      write(run.x, std::max(run.top, over.end), run.end);  // below it
    }
    return;
  }
  QVector<QRect> rects;
  rects.reserve(qsizetype(runs.size()));
  for (const PnlGraph::ColumnRun& run : runs)
    if (run.end > run.top) rects.append(QRect(run.x, run.top, 1, run.end - run.top));
  const bool aa = p.testRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawRects(rects.constData(), int(rects.size()));
  p.setRenderHint(QPainter::Antialiasing, aa);
}

// int(std::floor(x)) and int(std::ceil(x)) of a coordinate, without the
// library call per pixel column.
int floor_int(double x) {
  const int i = int(x);
  return i - (x < i);
}
int ceil_int(double x) {
  const int i = int(x);
  return i + (x > i);
}

}  // namespace

namespace {

// The width of one of the graph's short texts (axis amounts, the end
// amount, the window switch), measured once per font and text: they repeat
// from one drawing to the next, and shaping is most of what measuring costs.
double text_width(const QFont& font, const QString& font_key, const QString& text) {
  static std::unordered_map<QString, double> widths;  // font key, U+001F, text
  QString key = font_key;
  key += QChar(0x1f);
  key += text;
  if (auto it = widths.find(key); it != widths.end()) return it->second;
  if (widths.size() >= 1024) widths.clear();
  return widths.emplace(std::move(key), QFontMetricsF(font).horizontalAdvance(text)).first->second;
}

}  // namespace

const QString& PnlGraph::font_key(const QFont& font) {
  for (const auto& [known, key] : font_keys_)
    if (known == font) return key;
  if (font_keys_.size() >= 8) font_keys_.clear();
  return font_keys_.emplace_back(font, font.key()).second;
}

void PnlGraph::draw_tick_number(QPainter& p, double x, double top, double height, const QString& text) {
  constexpr double BOX = 60;  // the box the number is centred in, and cut by
  QString key = font_key(p.font());
  key += QChar(0x1f);
  key += QString::number(p.device()->logicalDpiY());
  key += QChar(0x1f);
  key += text;
  auto it = tick_texts_.find(key);
  if (it == tick_texts_.end()) {
    if (tick_texts_.size() >= 64) tick_texts_.clear();
    // laid out as drawText lays out a one-line text in a box
    auto layout = std::make_unique<QTextLayout>(text, p.font(), p.device());
    QTextOption option;
    option.setWrapMode(QTextOption::ManualWrap);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    line.setLineWidth(BOX);
    line.setPosition(QPointF(0, 0));
    layout->endLayout();
    it = tick_texts_.emplace(std::move(key), std::move(layout)).first;
  }
  const QTextLine line = it->second->lineAt(0);
  const QRectF box(x - BOX / 2, top, BOX, height);
  const QRectF ink(box.x() + (BOX - line.naturalTextWidth()) / 2, top, line.naturalTextWidth(),
                   line.ascent() + line.descent());
  // drawText cuts a text that overflows its box, and only then
  const bool cut = !box.contains(ink);
  if (cut) {
    p.save();
    p.setClipRect(box, Qt::IntersectClip);
  }
  line.draw(&p, QPointF(box.x() + (BOX - line.horizontalAdvance()) / 2, top));
  if (cut) p.restore();
}

void PnlGraph::paint_backdrop(QPainter& p, const Backdrop& b, const QFont& uf, int from) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setFont(b.cap);
  std::size_t label = 0;
  for (const Backdrop::Grid& g : b.grid) {
    QPen pen(pnl_qc(g.zero ? "edge" : "border2"), 1);
    pen.setDashPattern(g.zero ? QVector<qreal>{3, 3} : QVector<qreal>{1, 4});
    p.setPen(pen);
    p.drawLine(QPointF(b.x0, g.y), QPointF(b.x1, g.y));
    // each amount right after its own line, as they overlap
    for (; label < b.labels.size() && b.labels[label].line == &g - b.grid.data(); ++label) {
      const Backdrop::Label& l = b.labels[label];
      const QRectF at(0, l.top, l.width, l.height);
      if (from >= 0 && at.right() + 3 < from) continue;  // left of the painted part
      p.setPen(pnl_qc(g.zero ? "text2" : "text3"));
      p.drawText(at, Qt::AlignRight | Qt::AlignVCenter, l.text);
    }
  }
  p.setPen(QPen(pnl_qc("border"), 1));
  p.drawLine(QPointF(b.x0, b.ay), QPointF(b.x1, b.ay));
  const QRectF tog(b.tog_at[0], b.tog_at[1], b.tog_at[2], b.tog_at[3]);
  p.setPen(QPen(pnl_qc("border"), 1));
  p.setBrush(pnl_qc("card"));
  p.drawRect(tog);
  p.setFont(uf);
  p.setPen(pnl_qc("acc_tx"));
  p.drawText(tog, Qt::AlignCenter, b.tog);
}

bool PnlGraph::paint_picture(QPainter& p, const Frame* cached, Frame* made, bool whole, bool layers) {
  drawn = false;
  const auto& k = w_.kit();
  const double W = width(), H = height();
  Frame f;
  f.size = size();
  std::vector<double> ser = card_.series().series();
  if (ser.empty()) ser = {0.0};
  if (last && ser.size() >= 2) ser.back() = *last;
  f.hands = card_.series().hands();
  const int win = card_.window();
  if (win != 0 && int(ser.size()) > win + 1) {
    f.off = int(ser.size()) - (win + 1);
    ser.erase(ser.begin(), ser.begin() + f.off);
  }
  const int off = f.off;
  const auto hands = f.hands;
  // One read of the currency for the dozen amounts a drawing writes.
  const view::MoneyText::Held held(card_.money());
  auto money = [this](double v) { return card_.money()._money(v); };
  f.zero = qs(money(0));
  // Amounts past a quarter of the largest double are drawn at that bound:
  // the range and its padding stay finite.
  constexpr double FAR = std::numeric_limits<double>::max() / 4;
  for (double& v : ser) v = std::clamp(v, -FAR, FAR);
  double hi = *std::max_element(ser.begin(), ser.end()), lo = *std::min_element(ser.begin(), ser.end());
  if (hi == lo) {
    hi += 1;
    lo -= 1;
  }
  if (!(hi > lo)) {  // one amount so large that 1 does not move it: the range is a part of it
    hi += std::fabs(hi) * 1e-6;
    lo -= std::fabs(lo) * 1e-6;
  }
  const double pad = (hi - lo) * 0.04;
  hi += pad;
  lo -= pad;
  f.lo = lo;
  f.hi = hi;
  const double cur = ser.back();
  const std::string col = cur >= 0 ? pnl_colour("green_lt") : pnl_colour("neg");
  const std::string gf = view::_mix(pnl_colour("card"), pnl_colour("green_lt"), 0.14), rf = view::_mix(pnl_colour("card"), pnl_colour("neg"), 0.14);
  f.cap = k.font(config::FS_CAP);
  f.body = k.font(config::FS_BODY, true);
  const QFont &cap = f.cap, &body = f.body;
  const QFontMetricsF fm(cap), fb(body);
  const auto marks = view::pnl_marks(lo, hi);
  double lw = 0;
  const QString cap_key = font_key(cap);
  for (double m : marks) lw = std::max(lw, text_width(cap, cap_key, qs(view::_pnl_num(m, money))));
  std::string cur_col = col;
  if (flash) cur_col = card_.series().last_won() ? pnl_colour("acc_hi") : pnl_colour("bad_tx");
  const QString cur_txt = qs(view::_pnl_num(cur, money));
  const double cur_w = text_width(body, font_key(body), cur_txt);
  f.gx0 = lw + w_.px(10);
  f.gx1 = W - cur_w - w_.px(28);
  f.bars = card_.bars();
  f.gy0 = w_.px(14);
  // Below the axis: the hand numbers and the window switch, whose text at
  // the language's least size may be taller than the scaled room (Thai and
  // Japanese at 60 %): the graph then ends higher, never under the switch.
  const double foot = std::max<double>(w_.px(20), fm.height() + w_.px(7) + 1);
  f.gy1 = H - foot - (f.bars ? w_.px(22) : 0);
  const double gy0 = f.gy0, gy1 = f.gy1;
  const int n = std::max(1, int(ser.size()) - 1);
  auto Y = [&](double v) { return gy1 - (gy1 - gy0) * (v - lo) / (hi - lo); };
  const double zy = Y(0);
  if (f.bars)
    for (std::size_t i = 1; i < ser.size(); ++i) f.big = std::max(f.big, std::fabs(ser[i] - ser[i - 1]));
  const auto high = view::high_mark_index(ser, hands);
  f.high = high ? int(*high) : -1;
  f.tog = qs(win != 0 ? w_.i18n().t("pnl_all") : w_.i18n().t("pnl_recent", {{"n", view::PnlSeries::PNL_RECENT}}));
  f.mark_shape = pnl_text_of(w_.settings().doc, "pnl_high_mark", "flag");
  for (const char* key : {"card", "edge", "border2", "border", "text2", "text3", "acc_tx", "green_lt", "neg", "amber"})
    f.colours += pnl_colour(key) + ';';
  f.body_ser.assign(ser.begin(), ser.end() - 1);
  // A slide's frame keeps the right edge of the frame before it when only
  // the end amount's width moved that edge and the amount still fits: the
  // frames then differ in the last hand alone. The drawing that ends the
  // flash puts the edge where the amount puts it.
  if (cached && flash && f.gx1 != cached->gx1 && f.gx1 >= cached->gx1 - std::max(0, w_.px(8) - 4)) {
    Frame kept = f;
    kept.gx1 = cached->gx1;
    if (kept == *cached) f.gx1 = cached->gx1;
  }
  const double gx0 = f.gx0, gx1 = f.gx1;
  auto X = [&](double i) { return gx0 + (gx1 - gx0) * i / n; };

  // The first column the last hand reaches: its piece of the line and of
  // the fill (from the hand before it, or from the tail's start when a
  // hand is narrower than the tail), the stroke's width, its bar, and the
  // high mark when it sits on that hand.
  const double lwid = std::max(1, w_.px(1));
  const double bw = std::max(1.0, std::floor((gx1 - gx0) / n * 0.6));
  const double tail_w = std::max(1.0, (gx1 - gx0) / n / 10);
  const double x_end = X(double(ser.size() - 1));
  const double x_before = ser.size() >= 2 ? std::min(X(double(ser.size() - 2)), x_end - tail_w) : x_end;
  const int reach = 2 + int(std::ceil(lwid)) + (f.bars ? int(std::ceil(bw / 2)) + 1 : 0) +
                    (f.high == int(ser.size()) - 1 ? w_.px(14) : 0);
  // Only a slide's frames: a stroke cut by the painted part's edge may take
  // its edge pixels a shade apart from a whole drawing, and a picture at rest
  // is always the whole one.
  const int from = !whole && flash && cached && *cached == f ? std::max(0, int(std::floor(x_before)) - reach) : -1;
  const QRect dirty = from < 0 ? QRect(0, 0, width(), height()) : QRect(from, 0, width() - from, height());
  // The key of this drawing beyond its frame (the pulse's parts are set as it draws).
  Shown shown;
  shown.cur = cur;
  shown.scale = w_.ui_scale();
  shown.cur_txt = cur_txt;
  shown.cur_col = cur_col;
  shown.flash = flash;
  // A graph that replaced one whose picture is this very drawing takes it:
  // same frame, same last hand, written alike, at the same scale; at rest only.
  if (made && adopted_ && !flash && adopted_->frame == f && adopted_->shown.cur == cur &&
      adopted_->shown.scale == shown.scale && adopted_->shown.cur_txt == cur_txt && adopted_->shown.cur_col == cur_col &&
      adopted_->picture.size() == size()) {
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, adopted_->picture);
    shown_ = adopted_->shown;
    tail_ = shown_.tail;
    tail_base_ = shown_.tail_base;
    tail_fill_ = shown_.tail_fill;
    tail_line_ = shown_.tail_line;
    end_pt = shown_.end_pt;
    end_col = shown_.end_col;
    tog_rect = shown_.tog_rect;
    cache_zero_ = f.zero;
    drawn = true;
    ++adopted_draws;
    *made = std::move(f);
    return false;
  }
  if (from >= 0) p.setClipRect(dirty);
  cache_zero_ = f.zero;
  // The amounts' texts may leave no room for the graph at all (a narrow
  // card, amounts of many digits): the card stays empty.
  if (W < w_.px(120) || !(gx1 - gx0 >= 1)) {
    p.fillRect(dirty, pnl_qc("card"));
    return false;
  }
  // Pictures that end left of the painted part are not drawn again.
  auto wanted = [&](const QRectF& r) { return from < 0 || r.right() + 3 >= from; };
  // The backdrop: the card, the grid with its amounts, the axis and the
  // window switch.
  Backdrop back;
  back.size = size();
  back.cap = cap;
  back.colours = f.colours;
  back.x0 = gx0;
  back.x1 = gx1 + w_.px(4);
  {
    std::vector<double> placed;
    std::vector<double> sorted = marks;
    std::sort(sorted.rbegin(), sorted.rend());
    for (double m : sorted) {
      const double y = Y(m);
      if (y < gy0 - w_.px(1) || y > gy1 + w_.px(1)) continue;
      back.grid.push_back({y, m == 0});
      bool clear = hands != 0;
      for (double py : placed)
        if (std::fabs(py - y) <= w_.px(11)) clear = false;
      if (clear) {
        placed.push_back(y);
        back.labels.push_back({int(back.grid.size()) - 1, y - fm.height() / 2, gx0 - w_.px(5), fm.height(),
                               qs(view::_pnl_num(m, money))});
      }
    }
  }
  const double ay = H - foot;
  back.ay = ay;
  back.tog = f.tog;
  QFont uf = cap;
  uf.setUnderline(true);
  {
    const double tw = text_width(uf, font_key(uf), back.tog), th = QFontMetricsF(uf).height();
    back.tog_at = {W - w_.px(6) - tw - w_.px(5), H - w_.px(4) - th - w_.px(3), tw + 2 * w_.px(5), th + 2 * w_.px(3)};
  }
  tog_rect = QRectF(back.tog_at[0], back.tog_at[1], back.tog_at[2], back.tog_at[3]);
  // A drawing into the widget's own picture takes the backdrop from the
  // one kept beside it, drawn again when anything it shows moved: new hands
  // alone move the line, never the backdrop. Other targets (a whole
  // drawing asked for as the reference) draw it in place.
  QImage* img = image_painted(p);
  if (layers && img && img->devicePixelRatio() == 1.0 && p.transform().isIdentity()) {
    if (back_.isNull() || back_.format() != img->format() || !(back == back_key_)) {
      back_ = QImage(size(), img->format());
      QPainter bp(&back_);
      bp.fillRect(back_.rect(), pnl_qc("card"));
      paint_backdrop(bp, back, uf, -1);
      back_key_ = std::move(back);
    }
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(dirty.topLeft(), back_, dirty);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // the painter as the backdrop's own drawing leaves it
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(pnl_qc("acc_tx"));
    p.setBrush(pnl_qc("card"));
  } else {
    p.fillRect(dirty, pnl_qc("card"));
    paint_backdrop(p, back, uf, from);
  }
  p.setFont(cap);
  // hand ticks
  if (n >= 2)
    for (int h : view::hand_ticks(off, n)) {
      const double x = X(h - off);
      if (!wanted(QRectF(x - 30, ay, 60, 1))) continue;
      p.setPen(QPen(pnl_qc("border"), 1));
      p.drawLine(QPointF(x, ay), QPointF(x, ay + w_.px(3)));
      if (x < tog_rect.left() - w_.px(14)) {
        p.setPen(pnl_qc("text3"));
        draw_tick_number(p, x, ay + w_.px(3), fm.height(), QString::number(h));
      }
    }
  // bars
  if (f.bars && ser.size() >= 2) {
    const double mid = gy1 + w_.px(12);
    const double big = f.big;
    for (std::size_t i = 1; i < ser.size(); ++i) {
      const double d = ser[i] - ser[i - 1];
      const double bh = d == 0 || big == 0 ? 1 : std::max<double>(w_.px(3), w_.px(9) * std::sqrt(std::fabs(d) / big));
      const double x = X(double(i));
      const QRectF bar(x - bw / 2, d >= 0 ? mid - bh : mid, bw, bh);
      if (wanted(bar)) p.fillRect(bar, pnl_qc(d >= 0 ? "green_lt" : "neg"));
    }
    p.setPen(QPen(pnl_qc("border"), 1));
    p.drawLine(QPointF(gx0, mid), QPointF(gx1 + w_.px(4), mid));
  }
  // The line with its fill, cut where it crosses zero. The last tenth of a
  // hand (the tail) is left to the overlay, which bends it with the pulse.
  const double base = std::clamp(zy, gy0, gy1);
  auto& pts = pts_;
  pts.clear();
  pts.reserve(ser.size());
  for (std::size_t i = 0; i < ser.size(); ++i) pts.emplace_back(X(double(i)), Y(ser[i]));
  const double tx = std::max(pts.front().x(), pts.back().x() - tail_w);
  auto &head = head_, &tail = tail_pts_;
  head.clear();
  tail.clear();
  head.reserve(pts.size() + 1);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (pts[i].x() <= tx) {
      head.push_back(pts[i]);
      continue;
    }
    const QPointF a = pts[i - 1], b = pts[i];
    const double t = (tx - a.x()) / (b.x() - a.x());
    const QPointF cut(tx, a.y() + (b.y() - a.y()) * t);
    if (head.empty() || head.back() != cut) head.push_back(cut);
    tail.push_back(cut);
    tail.insert(tail.end(), pts.begin() + std::ptrdiff_t(i), pts.end());
    break;
  }
  // The line's pieces, cut where they cross zero, by colour: one pen change
  // per colour, not per hand. A piece ending left of the painted part
  // leaves no pixel in it.
  auto &line_g = line_g_, &line_r = line_r_;
  line_g.clear();
  line_r.clear();
  line_g.reserve(head.size());
  line_r.reserve(head.size());
  auto green = [&](QPointF u, QPointF v) { return (u.y() + v.y()) / 2 <= zy; };
  auto line_piece = [&](QPointF u, QPointF v) {
    if (from < 0 || v.x() + lwid + 2 >= from) (v.y() <= u.y() ? line_g : line_r).emplace_back(u, v);
  };
  for (std::size_t i = 1; i < head.size(); ++i) {
    const QPointF a = head[i - 1], b = head[i];
    if ((a.y() < zy && b.y() > zy) || (a.y() > zy && b.y() < zy)) {
      const double t = (zy - a.y()) / (b.y() - a.y());
      const QPointF c(a.x() + (b.x() - a.x()) * t, zy);
      line_piece(a, c);
      line_piece(c, b);
    } else {
      line_piece(a, b);
    }
  }
  // The fill between the line and the base, one pixel column at a time:
  // the pixels whose centres lie under the line, as the pieces' own
  // polygons would fill them without antialiasing, at a fraction of the
  // cost of a polygon per hand (a hand is narrower than a pixel on a long
  // session).
  p.setPen(Qt::NoPen);
  if (head.size() >= 2) {
    const QColor fg = pnl_qc(gf), fr = pnl_qc(rf);
    auto &cols_g = cols_g_, &cols_r = cols_r_;
    cols_g.clear();
    cols_r.clear();
    const int row_base = ceil_int(base - 0.5);
    std::size_t seg = 1;
    for (int c = ceil_int(head.front().x() - 0.5); c + 0.5 < head.back().x(); ++c) {
      const double xc = c + 0.5;
      while (seg + 1 < head.size() && head[seg].x() <= xc) ++seg;
      if (c < from) continue;
      QPointF a = head[seg - 1], b = head[seg];
      if ((a.y() < zy && b.y() > zy) || (a.y() > zy && b.y() < zy)) {  // the piece of a zero crossing holding xc
        const double t = (zy - a.y()) / (b.y() - a.y());
        const QPointF cut(a.x() + (b.x() - a.x()) * t, zy);
        (xc < cut.x() ? b : a) = cut;
      }
      const double y = b.x() == a.x() ? b.y() : a.y() + (b.y() - a.y()) * (xc - a.x()) / (b.x() - a.x());
      const int row_line = ceil_int(y - 0.5);
      const int top = std::min(row_line, row_base), bottom = std::max(row_line, row_base);
      if (bottom > top) (green(a, b) ? cols_g : cols_r).push_back({c, top, bottom});
    }
    fill_columns(p, cols_g, fg);
    fill_columns(p, cols_r, fr);
  }
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setBrush(Qt::NoBrush);
  if ((gx1 - gx0) / n < 1.0 && head.size() >= 2) {
    // More than one hand a pixel: the pieces of a column overlap, and a
    // stroke per hand would paint the same pixels many times over. Each
    // colour's pieces are drawn as the span they cover in each column,
    // rising ones first as the strokes were.
    const int c0 = floor_int(head.front().x()), c1 = floor_int(head.back().x());
    auto &lo_y = lo_y_, &hi_y = hi_y_;
    lo_y.resize(std::size_t(c1 - c0 + 1));
    hi_y.resize(lo_y.size());
    auto spans_of = [&](const std::vector<QLineF>& pieces, std::vector<ColumnRun>& spans) {
      std::fill(lo_y.begin(), lo_y.end(), std::numeric_limits<float>::max());
      std::fill(hi_y.begin(), hi_y.end(), std::numeric_limits<float>::lowest());
      for (const QLineF& piece : pieces) {
        const QPointF u = piece.p1(), v = piece.p2();
        auto y_at = [&](double x) { return v.x() == u.x() ? v.y() : u.y() + (v.y() - u.y()) * (x - u.x()) / (v.x() - u.x()); };
        for (int c = std::max(c0, floor_int(u.x())), last = std::min(c1, floor_int(v.x())); c <= last; ++c) {
          const double a = y_at(std::max(u.x(), double(c))), b = y_at(std::min(v.x(), c + 1.0));
          const std::size_t k = std::size_t(c - c0);
          lo_y[k] = std::min(lo_y[k], float(std::min(a, b)));
          hi_y[k] = std::max(hi_y[k], float(std::max(a, b)));
        }
      }
      spans.clear();
      spans.reserve(lo_y.size());
      for (std::size_t k = 0; k < lo_y.size(); ++k) {
        if (hi_y[k] < lo_y[k]) continue;
        const int top = floor_int(lo_y[k] - lwid / 2 + 0.5);
        const int bottom = std::max(top + 1, floor_int(hi_y[k] + lwid / 2 + 0.5));
        spans.push_back({c0 + int(k), top, bottom});
      }
    };
    auto &rising = spans_g_, &falling = spans_r_;
    spans_of(line_g, rising);
    spans_of(line_r, falling);
    // On a long session both spans of a column cover most of it: the rows
    // the falling one paints over are not written for the rising one.
    fill_columns(p, rising, pnl_qc("green_lt"), &falling);
    fill_columns(p, falling, pnl_qc("neg"));
    p.setBrush(Qt::NoBrush);
  } else {
    p.setPen(QPen(pnl_qc("green_lt"), lwid));
    p.drawLines(line_g.data(), int(line_g.size()));
    p.setPen(QPen(pnl_qc("neg"), lwid));
    p.drawLines(line_r.data(), int(line_r.size()));
  }
  tail_.clear();
  if (tail.size() >= 2) {
    const double x0 = tail.front().x(), x1 = tail.back().x();
    std::size_t seg = 1;
    for (int k = 0; k < 15; ++k) {
      const double x = x0 + (x1 - x0) * k / 14.0;
      while (seg + 1 < tail.size() && tail[seg].x() < x) ++seg;
      const QPointF a = tail[seg - 1], b = tail[seg];
      const double t = b.x() == a.x() ? 1.0 : (x - a.x()) / (b.x() - a.x());
      tail_.emplace_back(x, a.y() + (b.y() - a.y()) * t);
    }
    tail_base_ = base;
    tail_fill_ = qs((tail_.front().y() + tail_.back().y()) / 2 <= zy ? gf : rf);
    tail_line_ = qs(tail_.back().y() <= tail_.front().y() ? pnl_colour("green_lt") : pnl_colour("neg"));
  }
  if (high) {
    const QPointF m(X(*high), Y(ser[std::size_t(*high)]));
    const std::string& shape = f.mark_shape;
    p.setPen(Qt::NoPen);
    p.setBrush(pnl_qc("amber"));
    const double s = w_.px(4);
    if (shape == "ring") {
      p.setPen(QPen(pnl_qc("amber"), std::max(1, w_.px(2))));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(m, s, s);
    } else if (shape == "star") {
      QPolygonF star;
      for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? s * 0.45 : s, a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
        star << QPointF(m.x() + r * std::cos(a), m.y() - w_.px(7) + r * std::sin(a));
      }
      p.drawPolygon(star);
    } else if (shape == "flag" || shape.empty()) {
      p.setPen(QPen(pnl_qc("amber"), std::max(1, w_.px(1))));
      p.drawLine(QPointF(m.x(), m.y() - w_.px(2)), QPointF(m.x(), m.y() - w_.px(13)));
      p.setPen(Qt::NoPen);
      p.drawPolygon(QPolygonF{QPointF(m.x(), m.y() - w_.px(13)), QPointF(m.x() + w_.px(9), m.y() - w_.px(10)),
                              QPointF(m.x(), m.y() - w_.px(7))});
    } else {
      const QPointF c(m.x(), m.y() - w_.px(7));
      p.drawPolygon(QPolygonF{QPointF(c.x(), c.y() - s), QPointF(c.x() + s, c.y()), QPointF(c.x(), c.y() + s),
                              QPointF(c.x() - s, c.y())});
    }
  }
  end_pt = QPointF(x_end, Y(cur));
  end_col = qs(col);
  p.setFont(body);
  p.setPen(pnl_qc(cur_col));
  p.drawText(QRectF(end_pt.x() + w_.px(20), end_pt.y() - fb.height() / 2, cur_w + 4, fb.height()),
             Qt::AlignLeft | Qt::AlignVCenter, cur_txt);
  drawn = true;
  if (made) {
    shown.tail = tail_;
    shown.tail_base = tail_base_;
    shown.tail_fill = tail_fill_;
    shown.tail_line = tail_line_;
    shown.end_pt = end_pt;
    shown.end_col = end_col;
    shown.tog_rect = tog_rect;
    shown_ = std::move(shown);
    *made = std::move(f);
  }
  return from >= 0;
}


// ---------------------------------------------------------------- the card

PnlCard& PnlCard::of(app::Shell& w) {
  if (auto* c = w.widget().findChild<PnlCard*>(QStringLiteral("pnl_card_of_window"), Qt::FindDirectChildrenOnly))
    return *c;
  return *new PnlCard(w);
}

PnlCard::PnlCard(app::Shell& w) : QObject(&w.widget()), w_(w), money_(window_money(w)) {
  setObjectName(QStringLiteral("pnl_card_of_window"));
}

PnlCard::~PnlCard() = default;

PnlGraph* PnlCard::graph() const { return graph_; }

bool PnlCard::pulsing() const {
  try {
    return host_.pulsing && host_.pulsing();
  } catch (...) {
    return false;
  }
}

void PnlCard::forget() {
  graph_before_ = graph_;
  graph_ = nullptr;
  ++pulse_gen_;
}

bool PnlCard::open() const {
  auto it = w_.settings().doc.find("pnl_graph_open");
  return it == w_.settings().doc.end() || !it->is_boolean() || it->get<bool>();
}
int PnlCard::window() const {
  auto it = w_.settings().doc.find("pnl_window");
  return view::pnl_window_of(it == w_.settings().doc.end() ? json() : json(*it));
}
bool PnlCard::bars() const {
  auto it = w_.settings().doc.find("pnl_bars");
  return it != w_.settings().doc.end() && it->is_boolean() && it->get<bool>();
}
void PnlCard::toggle_graph() {
  w_.settings().doc["pnl_graph_open"] = !open();
  w_.settings().save();
  if (host_.rebuild) host_.rebuild();
}
void PnlCard::toggle_window() {
  w_.settings().doc["pnl_window"] = window() != 0 ? 0 : view::PnlSeries::PNL_RECENT;
  w_.settings().save();
  if (graph_) graph_->redraw();
}

void PnlCard::build(QWidget* parent, Host host) {
  host_ = std::move(host);
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  auto* pl = qobject_cast<QBoxLayout*>(parent->layout());
  QWidget* card = k._rcard(parent, kit::CardOpts{});
  card->setObjectName("pnl_card");
  pl->addWidget(kit::Kit::box_of(card));
  pl->addSpacing(8);
  auto* cl = kit::col_layout(card);
  const bool is_open = open();
  auto* head = new QWidget(card);
  auto* hl = kit::row_layout(head, QMargins(8, 5, 8, is_open ? 0 : 5), 4);
  head->setCursor(Qt::PointingHandCursor);
  hl->addWidget(k.label(head, kit::toggle_mark(is_open), k.font(config::FS_CAP, true), "text3"));
  hl->addWidget(k.label(head, qs(tr.t("pnl_graph")), k.font(config::FS_CAP, true), "text3"), 1);
  QLabel* cnt = k.label(head, {}, k.font(config::FS_CAP), "text3");
  cnt->setObjectName("pnl_cnt");
  // The count rises every second: right-aligned in a box that keeps its
  // width until the count gains a digit.
  cnt->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  hl->addWidget(cnt);
  kit::on_click(head, [this] { toggle_graph(); });
  cl->addWidget(head);
  w_.status_refs()["pnl_cnt"] = cnt;
  if (is_open) {
    auto* g = new PnlGraph(card, *this, w_);
    g->setObjectName("pnl_cv");
    g->setFixedHeight(k.px(112) + (bars() ? k.px(22) : 0));
    if (graph_before_) g->adopt(*graph_before_);
    auto* gw = new QWidget(card);
    auto* gl = kit::col_layout(gw, QMargins(8, 2, 8, 6));
    gl->addWidget(g);
    cl->addWidget(gw);
    graph_ = g;
    w_.status_refs()["pnl_cv"] = g;
  }
  kit::set_steady_text(cnt, qs(view::session_caption(tr, series_.hands())), true);
  if (graph_) {
    graph_->redraw();
    pulse_kick();
  }
}

void PnlCard::feed(const std::vector<view::EngineEvent>& events, std::optional<std::int64_t> total) {
  const auto f = series_.feed(events, total);
  if (auto it = w_.status_refs().find("pnl_cnt"); it != w_.status_refs().end() && it->second)
    if (auto* l = qobject_cast<QLabel*>(it->second.data()))
      kit::set_steady_text(l, qs(view::session_caption(w_.i18n(), series_.hands())), true);
  if (f.changed)
    slide(f.before);
  else if (f.bet && graph_)
    graph_->redraw();
}

void PnlCard::follow_currency() {
  if (graph_) graph_->follow_currency(qs(money_->_money(0)));
}

void PnlCard::slide(double start) {
  if (!graph_) return;
  const auto& ser = series_.series();
  if (ser.size() < 2 || start == ser.back()) {
    graph_->redraw();
    pulse_kick();
    return;
  }
  const int gen = ++slide_gen_;
  const double end = ser.back();
  QPointer<PnlGraph> g(graph_);
  for (int i = 1; i <= 12; ++i) {
    auto frame = [this, g, gen, start, end, i] {
      if (!g || gen != slide_gen_) return;
      g->redraw(view::slide_value(start, end, i), true);
    };
    if (i == 1)
      frame();
    else
      w_.scheduler().after(30 * (i - 1), graph_, frame);
  }
  w_.scheduler().after(30 * 11 + 450, graph_, [this, g, gen] {
    if (!g || gen != slide_gen_) return;
    g->redraw();
    pulse_kick();
  });
}

// The pulse: one chain per drawn graph, every 70 ms while the host says so;
// it ends when its graph is replaced or the run is no longer running.
void PnlCard::pulse_kick() {
  if (!graph_ || !pulsing()) return;
  const int gen = ++pulse_gen_;
  w_.scheduler().after(70, graph_, [this, gen] { pulse_step(gen); });
}

void PnlCard::pulse_step(int gen) {
  if (!graph_ || gen != pulse_gen_ || !pulsing()) return;
  try {
    graph_->pulse_frame();
  } catch (...) {  // a failing frame ends the pulse
    return;
  }
  w_.scheduler().after(70, graph_, [this, gen] { pulse_step(gen); });
}

void PnlCard::draw_into(QPaintDevice& target) {
  if (!graph_) return;
  QPainter p(&target);
  graph_->paint_static(p);
}

QImage PnlCard::blank() const { return graph_ ? graph_->blank_picture() : QImage(); }

QImage PnlCard::shown() {
  if (!graph_) return {};
  graph_->repaint();
  return graph_->picture();
}

QImage PnlCard::whole_as_shown() {
  QImage out = blank();
  if (out.isNull()) return out;
  QPainter p(&out);
  graph_->paint_whole_as_cached(p);
  return out;
}

std::pair<int, int> PnlCard::draws() const {
  return graph_ ? std::pair{graph_->full_draws, graph_->part_draws} : std::pair{0, 0};
}

int PnlCard::adopted() const { return graph_ ? graph_->adopted_draws : 0; }

void PnlCard::pulse_frame_now() {
  if (!graph_) return;
  graph_->pulse_frame();
  graph_->repaint(graph_->pulse_strip());
}

QRect PnlCard::pulse_strip() const { return graph_ ? graph_->pulse_strip() : QRect(); }

}  // namespace brisquel::screens
