#include "app/screens/run_tab.h"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <algorithm>
#include <array>
#include <limits>
#include <cmath>
#include <numbers>
#include <unordered_map>
#include <QMouseEvent>

#include "app/fit/fit.h"
#include "app/kit/kit.h"
#include "app/kit/ui_theme.h"
#include "app/screens/fund.h"
#include "app/screens/telegram.h"
#include "app/screens/window_money.h"
#include "app/shell.h"
#include "app/screens/banners.h"
#include "app/screens/sign_in.h"
#include "app/view/bet_tables.h"
#include "app/view/methods.h"
#include "app/view/summaries.h"
#include "core/config.h"
#include "core/num.h"
#include "core/sites.h"
#include "i18n/codes.h"

namespace brisquel::screens {

namespace {

using json = nlohmann::json;
using kit::col_layout;
using kit::row_layout;
using kit::set_bg;

using kit::qs;
QColor qc(std::string_view key) { return kit::qcolor(key); }
std::string C(std::string_view key) { return std::string(config::col(key)); }

std::string text_of(const config::Settings& s, const char* key, const std::string& def) {
  auto it = s.find(key);
  return it != s.end() && it->is_string() ? it->get<std::string>() : def;
}

// The tones of the run log's lines: info, a win, a loss.
enum LogTone { LOG_INFO, LOG_WIN, LOG_LOSE };

QBoxLayout* box(QWidget* w) { return w ? qobject_cast<QBoxLayout*>(w->layout()) : nullptr; }

// The card's colours for a read-only text box. A palette rather than a style
// sheet: a sheet is parsed and matched again for the box and each of its
// parts at every build of the tab.
void card_text_colours(QWidget* e) {
  QPalette p = e->palette();
  for (const auto role : {QPalette::Base, QPalette::Window}) p.setColor(role, qc("card"));
  for (const auto role : {QPalette::Text, QPalette::WindowText}) p.setColor(role, qc("text2"));
  e->setPalette(p);
}

// A back link whose message carries its own arrow (go_back, go_ready).
QLabel* back_link(const kit::Kit& k, const i18n::I18n& tr, QWidget* parent, const char* key, kit::Command cmd,
                  int before = 8) {
  QLabel* l = k.label(parent, QString::fromStdString(tr.t(key)), k.font(config::FS_BODY), "text3", "bg");
  l->setObjectName(key);
  l->setCursor(Qt::PointingHandCursor);
  kit::on_click(l, std::move(cmd));
  if (auto* b = box(parent)) {
    b->addSpacing(before);
    b->addWidget(l, 0, Qt::AlignHCenter);
  }
  return l;
}

// The betting-method model as the run summaries read it.
class MethodsView final : public view::MethodModel {
 public:
  // `ladder`: _ladder_amount, one full ladder with its tie stakes.
  MethodsView(const view::Methods& m, const config::Settings& s, double ladder) : m_(m), s_(s), ladder_(ladder) {}
  std::string cur_bet_mode() const override { return m_._cur_bet_mode(); }
  bool pat_used(const view::Entry& p) const override { return m_._pat_used(p); }
  bool pat_usable(const view::Entry& p, std::string_view mode) const override {
    return m_._pat_usable(p, std::string(mode));
  }
  bool is_follow(const view::Entry& p) const override { return view::Methods::_is_follow(p); }
  bool vesk_is_shape(const view::Entry& p) const override { return m_._vesk_is_shape(p); }
  json vesk_rule(const view::Entry& p) const override {
    auto r = m_._vesk_rule(p);
    return r ? *r : json();
  }
  std::string pick_name(const view::Entry& no) const override { return m_._pick_name(no); }
  std::string pat_label(const view::Entry& p) const override { return m_._pat_label(p); }
  std::string mode_label(std::string_view mode) const override { return m_._mode_label(mode); }
  double ladder_amount() const override { return ladder_; }
  bool paroli_on() const override { return view::bet_fields_of(s_).paroli_on; }
  int paroli_n() const override { return view::bet_fields_of(s_).paroli_n; }

 private:
  const view::Methods& m_;
  const config::Settings& s_;
  double ladder_;
};

}  // namespace

// ---------------------------------------------------------------- painted widgets

// The side-order row's canvas: one circle with its letter per side.
class RndRow : public QWidget {
 public:
  RndRow(QWidget* parent, const app::Shell& w) : QWidget(parent), w_(w) {}
  std::string seq;
  std::int64_t pos = -1;
  QString p_letter, b_letter;
  std::optional<view::RndGeom> geom() const {
    return view::rnd_place(int(seq.size()), width(), height(), [this](double n) { return w_.px(n); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), qc("card"));
    auto g = geom();
    if (!g) return;
    const std::string card = C("card");
    QFont f = font();
    f.setPointSizeF(std::max(7, config::FS_CAP - 2));
    f.setBold(true);
    p.setFont(f);
    for (int i = 0; i < int(seq.size()); ++i) {
      const std::string base = seq[std::size_t(i)] == 'P' ? C("blue") : C("red");
      std::string fill = base, letter = "#ffffff";
      bool outline = false;
      switch (view::rnd_cell(i, pos)) {
        case view::RndCell::faded:
          fill = view::_mix_a(base, card, 0.3);
          letter = view::_mix_a("#ffffff", card, 0.45);
          break;
        case view::RndCell::lit:
          fill = view::lighter(base, 30);
          outline = true;
          break;
        case view::RndCell::plain:
          break;
      }
      QRectF r(g->x[std::size_t(i)], g->y, g->d, g->d);
      p.setBrush(qc(fill));
      p.setPen(outline ? QPen(qc("acc_tx"), w_.px(3)) : Qt::NoPen);
      p.drawEllipse(r);
      p.setPen(qc(letter));
      p.drawText(r, Qt::AlignCenter, seq[std::size_t(i)] == 'P' ? p_letter : b_letter);
    }
  }

 private:
  const app::Shell& w_;
};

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
  PnlGraph(QWidget* parent, RunTab& tab, app::Shell& w) : QWidget(parent), tab_(tab), w_(w) {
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
      QPainter(this).fillRect(rect(), qc("card"));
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
      p.setBrush(qc(tail_fill_.toStdString()));
      p.drawPolygon(area);
      p.setPen(QPen(qc(tail_line_.toStdString()), std::max(1, w_.px(1))));
      p.setBrush(Qt::NoBrush);
      p.drawPolyline(line);
    }
    const QPointF e(end_pt.x(), end_pt.y() + wob_off);
    const double r = w_.px(3);
    if (tab_.machine().run_state == "RUNNING" && pulse_i < 16) {
      const double rr = r + w_.px(9) * pulse_i / 16.0;
      p.setPen(QPen(qc(view::_mix(end_col.toStdString(), C("card"), pulse_i / 16.0)), std::max(1, w_.px(1))));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(e, rr, rr);
    }
    p.setPen(QPen(qc("card"), 1));
    p.setBrush(qc(end_col.toStdString()));
    p.drawEllipse(e, r, r);
    const bool blink_on = tab_.machine().run_state != "RUNNING" || (pulse_i / 6) % 2 == 0;
    if (tab_.pnl().pending() && blink_on) {
      p.setPen(QPen(qc(end_col.toStdString()), std::max(1, w_.px(1))));
      p.setBrush(qc("card"));
      p.drawEllipse(QPointF(e.x() + w_.px(12), e.y()), r, r);
    }
  }
  void resizeEvent(QResizeEvent*) override { cache_ = QImage(); }
  void mouseReleaseEvent(QMouseEvent* ev) override {
    if (tog_rect.contains(ev->position())) tab_._toggle_pnl_window();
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

  RunTab& tab_;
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
    QPen pen(qc(g.zero ? "edge" : "border2"), 1);
    pen.setDashPattern(g.zero ? QVector<qreal>{3, 3} : QVector<qreal>{1, 4});
    p.setPen(pen);
    p.drawLine(QPointF(b.x0, g.y), QPointF(b.x1, g.y));
    // each amount right after its own line, as they overlap
    for (; label < b.labels.size() && b.labels[label].line == &g - b.grid.data(); ++label) {
      const Backdrop::Label& l = b.labels[label];
      const QRectF at(0, l.top, l.width, l.height);
      if (from >= 0 && at.right() + 3 < from) continue;  // left of the painted part
      p.setPen(qc(g.zero ? "text2" : "text3"));
      p.drawText(at, Qt::AlignRight | Qt::AlignVCenter, l.text);
    }
  }
  p.setPen(QPen(qc("border"), 1));
  p.drawLine(QPointF(b.x0, b.ay), QPointF(b.x1, b.ay));
  const QRectF tog(b.tog_at[0], b.tog_at[1], b.tog_at[2], b.tog_at[3]);
  p.setPen(QPen(qc("border"), 1));
  p.setBrush(qc("card"));
  p.drawRect(tog);
  p.setFont(uf);
  p.setPen(qc("acc_tx"));
  p.drawText(tog, Qt::AlignCenter, b.tog);
}

bool PnlGraph::paint_picture(QPainter& p, const Frame* cached, Frame* made, bool whole, bool layers) {
  drawn = false;
  const auto& k = w_.kit();
  const double W = width(), H = height();
  Frame f;
  f.size = size();
  std::vector<double> ser = tab_.pnl().series();
  if (ser.empty()) ser = {0.0};
  if (last && ser.size() >= 2) ser.back() = *last;
  f.hands = tab_.pnl().hands();
  const int win = tab_._pnl_window();
  if (win != 0 && int(ser.size()) > win + 1) {
    f.off = int(ser.size()) - (win + 1);
    ser.erase(ser.begin(), ser.begin() + f.off);
  }
  const int off = f.off;
  const auto hands = f.hands;
  // One read of the currency for the dozen amounts a drawing writes.
  const view::MoneyText::Held held(tab_.money());
  auto money = [this](double v) { return tab_.money()._money(v); };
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
  const std::string col = cur >= 0 ? C("green_lt") : C("neg");
  const std::string gf = view::_mix(C("card"), C("green_lt"), 0.14), rf = view::_mix(C("card"), C("neg"), 0.14);
  f.cap = k.font(config::FS_CAP);
  f.body = k.font(config::FS_BODY, true);
  const QFont &cap = f.cap, &body = f.body;
  const QFontMetricsF fm(cap), fb(body);
  const auto marks = view::pnl_marks(lo, hi);
  double lw = 0;
  const QString cap_key = font_key(cap);
  for (double m : marks) lw = std::max(lw, text_width(cap, cap_key, qs(view::_pnl_num(m, money))));
  std::string cur_col = col;
  if (flash) cur_col = tab_.pnl().last_won() ? C("acc_hi") : C("bad_tx");
  const QString cur_txt = qs(view::_pnl_num(cur, money));
  const double cur_w = text_width(body, font_key(body), cur_txt);
  f.gx0 = lw + w_.px(10);
  f.gx1 = W - cur_w - w_.px(28);
  f.bars = tab_._pnl_bars();
  f.gy0 = w_.px(14);
  f.gy1 = H - w_.px(20) - (f.bars ? w_.px(22) : 0);
  const double gy0 = f.gy0, gy1 = f.gy1;
  const int n = std::max(1, int(ser.size()) - 1);
  auto Y = [&](double v) { return gy1 - (gy1 - gy0) * (v - lo) / (hi - lo); };
  const double zy = Y(0);
  if (f.bars)
    for (std::size_t i = 1; i < ser.size(); ++i) f.big = std::max(f.big, std::fabs(ser[i] - ser[i - 1]));
  const auto high = view::high_mark_index(ser, hands);
  f.high = high ? int(*high) : -1;
  f.tog = qs(win != 0 ? w_.i18n().t("pnl_all") : w_.i18n().t("pnl_recent", {{"n", view::PnlSeries::PNL_RECENT}}));
  f.mark_shape = text_of(w_.settings().doc, "pnl_high_mark", "flag");
  for (const char* key : {"card", "edge", "border2", "border", "text2", "text3", "acc_tx", "green_lt", "neg", "amber"})
    f.colours += C(key) + ';';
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
    p.fillRect(dirty, qc("card"));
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
  const double ay = H - w_.px(20);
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
      bp.fillRect(back_.rect(), qc("card"));
      paint_backdrop(bp, back, uf, -1);
      back_key_ = std::move(back);
    }
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(dirty.topLeft(), back_, dirty);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // the painter as the backdrop's own drawing leaves it
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(qc("acc_tx"));
    p.setBrush(qc("card"));
  } else {
    p.fillRect(dirty, qc("card"));
    paint_backdrop(p, back, uf, from);
  }
  p.setFont(cap);
  // hand ticks
  if (n >= 2)
    for (int h : view::hand_ticks(off, n)) {
      const double x = X(h - off);
      if (!wanted(QRectF(x - 30, ay, 60, 1))) continue;
      p.setPen(QPen(qc("border"), 1));
      p.drawLine(QPointF(x, ay), QPointF(x, ay + w_.px(3)));
      if (x < tog_rect.left() - w_.px(14)) {
        p.setPen(qc("text3"));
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
      if (wanted(bar)) p.fillRect(bar, qc(d >= 0 ? "green_lt" : "neg"));
    }
    p.setPen(QPen(qc("border"), 1));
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
    const QColor fg = qc(gf), fr = qc(rf);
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
    fill_columns(p, rising, qc("green_lt"), &falling);
    fill_columns(p, falling, qc("neg"));
    p.setBrush(Qt::NoBrush);
  } else {
    p.setPen(QPen(qc("green_lt"), lwid));
    p.drawLines(line_g.data(), int(line_g.size()));
    p.setPen(QPen(qc("neg"), lwid));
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
    tail_line_ = qs(tail_.back().y() <= tail_.front().y() ? C("green_lt") : C("neg"));
  }
  if (high) {
    const QPointF m(X(*high), Y(ser[std::size_t(*high)]));
    const std::string& shape = f.mark_shape;
    p.setPen(Qt::NoPen);
    p.setBrush(qc("amber"));
    const double s = w_.px(4);
    if (shape == "ring") {
      p.setPen(QPen(qc("amber"), std::max(1, w_.px(2))));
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
      p.setPen(QPen(qc("amber"), std::max(1, w_.px(1))));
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
  p.setPen(qc(cur_col));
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

// ---------------------------------------------------------------- the tab

RunTab::RunTab(app::Shell& w)
    : QObject(&w.widget()), w_(w), clock_ref_(this), machine_(*this, clock_ref_, w.state().run_state, hb_msg_), money_(window_money(w)) {}

RunTab::~RunTab() { calls_.join(); }

PnlGraph* RunTab::graph() const { return graph_; }
QWidget* RunTab::rnd_row() const { return rnd_ ? rnd_->parentWidget() : nullptr; }

view::EventText RunTab::texts() const {
  app::Shell* win = &w_;
  view::MoneyText* money = money_.get();
  return view::EventText(
      w_.i18n(), [money](double v) { return money->_money(v); },
      [win](std::int64_t no) {
        view::Methods m({&win->settings().doc, &win->i18n(), [win] { return win->backend().get_picks(); }, {}});
        return m._pick_name(json(no));
      });
}

std::string RunTab::cur_bet_mode() const {
  app::Shell* win = &w_;
  view::Methods m({&win->settings().doc, &win->i18n(), [win] { return win->backend().get_picks(); }, {}});
  return m._cur_bet_mode();
}

void RunTab::warn(const std::string& text) {
  if (warn_box) return warn_box(text);
  QMessageBox::warning(&w_.widget(), qs(w_.i18n().t("app_title")), qs(text));
}

bool RunTab::ask(const std::string& text) {
  if (ask_box) return ask_box(text);
  return QMessageBox::question(&w_.widget(), qs(w_.i18n().t("app_title")), qs(text), QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

// ---- RunHost ----

void RunTab::start_watchers() {
  if (!start_backend_threads) return;
  auto& b = w_.backend();
  try {
    b.start_chip_watch(8.0);
  } catch (...) {
  }
  try {
    b.start_watch(b.bj_running() ? 1.5 : 3.0);
  } catch (...) {
  }
  b.start_heartbeat(view::RunMachine::HB_EVERY);
}
bool RunTab::lobby_ready() {
  json v = w_.backend().live("lobby_ready", false);
  return v.is_boolean() && v.get<bool>();
}
bool RunTab::entering() { return w_.backend().entering(); }
std::string RunTab::enter_step() { return w_.backend().enter_step(); }
void RunTab::reset_enter() { w_.backend().reset_enter(); }
view::RunRead RunTab::status() {
  auto s = w_.backend().status();
  return {s.running, std::move(s.events)};
}
void RunTab::apply_rules() { w_.backend().apply_rules(w_.settings().doc); }
bool RunTab::needs_restart() {
  auto [ok, action] = w_.backend().check_health();
  return !ok && action && *action == "restart";
}
void RunTab::restart_bot() { _do_restart(); }
void RunTab::stop_bot() { w_.backend().stop_bot(); }
void RunTab::stop_bot_then(std::function<void()> then) {
  if (signing_out_) return;  // a sign-out already on its way ends the session
  on_worker(
      &RunTab::signing_out_,
      [backend = &w_.backend()] {
        try {
          backend->stop_bot();
        } catch (...) {  // the session ends all the same; the engine logs its own failure
        }
        return true;
      },
      [then = std::move(then)](bool, const std::string&) { then(); });
}

void RunTab::on_worker(bool RunTab::*flag, std::function<bool()> call, std::function<void(bool, const std::string&)> then) {
  this->*flag = true;
  w_.render();  // the run controls show disabled while the call runs
  calls_.run(w_.ui_dispatcher(), this, std::move(call), [this, flag, then = std::move(then)](bool ok, const std::string& error) {
    this->*flag = false;
    then(ok, error);
  });
}
std::optional<std::string> RunTab::heartbeat_state() {
  auto r = w_.backend().heartbeat_result();
  if (!r) return std::nullopt;
  return r->state;
}
double RunTab::last_ok() { return w_.backend().last_ok(); }
void RunTab::clear_token() {
  w_.backend().set_token("");
  if (w_.settings().doc.is_object() && w_.settings().doc.contains("token")) {
    w_.settings().doc.erase("token");
    w_.settings().save_local();
  }
}
std::string RunTab::screen() { return w_.state().state_name; }
bool RunTab::run_tab_shown() { return w_.state().state_name == "MAIN" && w_.state().tab == "run"; }
bool RunTab::site_is_db() { return SignIn::of(w_)._site_is_db(); }
void RunTab::render() { w_.render(); }
void RunTab::update_banner_check() { Banners::of(w_)._update_banner_check(); }
void RunTab::to_login(bool update) {
  w_.state().state_name = "LOGIN";
  w_.state().user_id.reset();
  if (update) {
    w_.state()._login_upd = true;
    const std::string v = w_.backend().latest_version();
    if (!v.empty()) w_.state().latest_version = v;
  }
  w_.render();
}
void RunTab::login_message(const std::string& key) { SignIn::of(w_)._login_note(key, "amber"); }
void RunTab::per_second() {
  // (The bankroll's capital follow runs right after this tick, from its own hook.)
  _follow_room();
  SignIn::of(w_)._db_strip_tick();
}

void RunTab::_follow_room() {
  if (w_.state().run_state == "RUNNING" || text_of(w_.settings().doc, "room_mode", "auto") != "fixed") return;
  json now = w_.backend().live("room_now", "");
  if (!now.is_string()) return;
  const std::string name = now.get<std::string>();
  if (!name.empty() && name != text_of(w_.settings().doc, "sel_room", "")) _set_room(name);
}

// ---------------------------------------------------------------- run control

void RunTab::_do_open_stake() {
  if (SignIn::of(w_)._site_is_db()) {
    const std::string site = SignIn::of(w_)._cur_site_game().first;
    if (!SignIn::of(w_)._addr_commit(site)) return;
    if (SignIn::of(w_)._addr_var_site != site) SignIn::of(w_)._apply_site_addr(site);
  }
  w_.backend().open_stake();
  machine_.set_state("WAIT_STAKE");
  w_.render();
}

void RunTab::_do_recheck() {
  w_.backend().recheck();
  w_.render();
}

void RunTab::_do_go_back() {
  w_.backend().reset_enter();
  machine_.set_state("LOGGED_IN");
  w_.render();
}

config::Settings RunTab::start_settings() const {
  config::Settings s = w_.settings().doc;
  const auto plan = w_.backend().plan_amounts(w_.settings().doc);
  s["martin_steps"] = plan.empty() ? 1 : int(plan.size());
  auto fav = w_.settings().doc.find("fav_only");
  s["fav_only"] = fav != w_.settings().doc.end() && fav->is_boolean() && fav->get<bool>();
  std::string shoe = text_of(w_.settings().doc, "shoe_end", "continue");
  if (shoe == "stay") shoe = "continue";
  s["shoe_end"] = shoe;
  s["bet_mode"] = cur_bet_mode();
  return s;
}

void RunTab::_do_start() { _do_start(StartRefused{}); }

void RunTab::_do_start(StartRefused refused) {
  if (busy()) return;
  auto& b = w_.backend();
  const auto& tr = w_.i18n();
  // The plan is judged with the bet mode the engine will get, as READY judges it.
  config::Settings judged = w_.settings().doc;
  judged["bet_mode"] = cur_bet_mode();
  if (auto prob = b.bet_plan_problem(judged)) {
    std::string key = "cannot_start_no_amounts";
    static const std::pair<const char*, const char*> keys[] = {
        {"no_amounts", "cannot_start_no_amounts"}, {"no_table_sel", "need_table_sel"}, {"need_paroli", "need_paroli"},
        {"need_fixed", "need_fixed"},              {"no_shape", "cannot_start_no_shape"}, {"no_rule", "cannot_start_no_rule"},
        {"db_min_bet", "db_min_bet"},              {"pp_min_bet", "pp_min_bet"}};
    for (const auto& [r, k] : keys)
      if (prob->reason == r) key = k;
    const std::string text = tr.t(key, {{"min", money_->_money(view::plan_min(prob->reason, prob->value))}});
    if (refused) return refused(prob->reason, text);
    warn(text);
    return;
  }
  // The stored answer of the last watcher pass; when it is no, the browser
  // is asked again on the worker.
  json stored = b.live("ready");
  const bool stored_ready = stored.is_array() && stored.size() == 2 && stored[0].is_boolean() && stored[0].get<bool>();
  {
    view::Methods m({&w_.settings().doc, &w_.i18n(), [this] { return w_.backend().get_picks(); }, [this] { w_.settings().save(); }});
    m._sync_vesk_from_server();
  }
  // Why the browser is not ready; written on the worker, read once its answer is back.
  auto refusal = std::make_shared<std::optional<std::string>>();
  on_worker(
      &RunTab::busy_,
      [backend = &b, cfg = start_settings(), stored_ready, refusal] {
        if (!stored_ready) {
          auto [ok, why] = backend->ready_to_run();
          if (!ok) {
            *refusal = why;
            return false;
          }
        }
        return backend->start_bot(cfg);
      },
      [this, refusal, refused](bool ok, const std::string& error) {
        if (*refusal) {
          w_.render();
          if (refused) refused(**refusal, "");
          else if (!stopping_) _reopen_for_start(**refusal);
          return;
        }
        after_start(ok, error);
      });
}

void RunTab::after_start(bool ok, const std::string& error) {
  if (!ok) {
    // A refused start stays READY and says so.
    const auto& tr = w_.i18n();
    machine_.set_state("READY");
    w_.render();
    warn(error.empty() ? tr.t("err_generic") : texts()._tech_text(error));
    return;
  }
  // A stop pressed meanwhile follows on the worker: the run is not shown running.
  if (!stopping_) machine_.set_state("RUNNING");
  w_.render();
}

bool RunTab::_reopen_for_start(const std::string& reason) {
  if (ask(w_.i18n().t(i18n::readiness_key(reason)))) {
    machine_.set_state("WAIT_STAKE");
    w_.render();
    w_.backend().open_stake();
  }
  return false;
}

void RunTab::_back_to_ready() {
  machine_.set_state("READY");
  w_.render();
}

void RunTab::_do_stop() {
  // A stop is never dropped: pressed while a start or restart runs, it
  // follows that call on the worker.
  if (stopping_ || signing_out_) return;
  machine_.set_state("READY");
  on_worker(
      &RunTab::stopping_, [backend = &w_.backend()] { return backend->stop_bot(); },
      [this](bool, const std::string&) {
        w_.render();
        // An engine still busy keeps running: the state follows it.
        w_.scheduler().after(1500, this, [this] { machine_._sync_run_state(); });
      });
}

void RunTab::_do_pause() {
  if (busy()) return;
  on_worker(
      &RunTab::busy_, [backend = &w_.backend()] { return backend->pause_bot(); },
      [this](bool, const std::string&) { w_.render(); });
}

void RunTab::_do_restart() {
  if (busy()) return;
  on_worker(
      &RunTab::busy_, [backend = &w_.backend()] { return backend->restart_bot(); },
      [this](bool ok, const std::string&) {
        // The tick may have seen the old engine end meanwhile; the new one runs.
        if (ok && !stopping_ && machine_.run_state == "DONE") machine_.set_state("RUNNING");
        w_.render();
      });
}

void RunTab::_do_set_step(int n) {
  w_.backend().set_step(n);
  w_.render();
}

void RunTab::_logout() {
  stop_bot_then([this] { _after_logout(); });
}

void RunTab::_after_logout() {
  // Signed out means signed out: no loop or push acts on the old token.
  clear_token();
  w_.state().state_name = "LOGIN";
  machine_.set_state("LOGGED_IN");
  w_.state().user_id.reset();
  w_.render();
}

// ---------------------------------------------------------------- setup steps

void RunTab::_set_shoe_end(const std::string& key) {
  w_.settings().doc["shoe_end"] = key;
  w_.settings().save();
  w_.render();
}

void RunTab::_set_room_mode(const std::string& key) {
  w_.settings().doc["room_mode"] = key;
  w_.settings().save();
  w_.render();
}

void RunTab::_set_room(const std::string& value) {
  w_.settings().doc["sel_room"] = value;
  w_.settings().save();
  if (auto it = w_.status_refs().find("sel_room_lbl"); it != w_.status_refs().end() && it->second)
    if (auto* l = qobject_cast<QLabel*>(it->second.data())) l->setText(qs(value.empty() ? "-" : value));
}

std::vector<std::string> RunTab::_room_list() const {
  std::vector<std::string> out;
  json rooms = w_.backend().live("rooms", json::array());
  if (!rooms.is_array() || rooms.empty()) {
    auto it = w_.settings().doc.find("room_list");
    if (it == w_.settings().doc.end() || !it->is_array()) return out;
    for (const auto& r : *it)
      if (r.is_string()) out.push_back(r.get<std::string>());
    return out;
  }
  for (const auto& r : rooms)
    if (r.is_string()) out.push_back(r.get<std::string>());
  return out;
}

namespace {
// The search box: an editable list over the tables that filters as the user types.
class RoomBox : public QComboBox {
 public:
  RoomBox(QWidget* parent, std::vector<std::string> rooms, std::function<void(const std::string&)> take, QString ph)
      : QComboBox(parent), rooms_(std::move(rooms)), take_(std::move(take)), ph_(std::move(ph)) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(14);
    setCompleter(nullptr);  // the list filters itself as the user types
    fill("");
    lineEdit()->setPlaceholderText(ph_);
    setCurrentIndex(-1);
    lineEdit()->clear();
    connect(this, &QComboBox::textActivated, this, [this](const QString& t) { confirm(t); });
    lineEdit()->installEventFilter(this);
  }
  // Takes the text when it names one of the tables exactly.
  void confirm(const QString& t) {
    const std::string name = t.trimmed().toStdString();
    if (std::find(rooms_.begin(), rooms_.end(), name) != rooms_.end()) take_(name);
  }
  void fill(const std::string& key) {
    QStringList items;
    for (const auto& r : rooms_)
      if (key.empty() || QString::fromStdString(r).toLower().contains(QString::fromStdString(key)))
        items << QString::fromStdString(r);
    if (items.isEmpty())
      for (const auto& r : rooms_) items << QString::fromStdString(r);
    const QString text = lineEdit()->text();
    blockSignals(true);
    clear();
    addItems(items);
    setCurrentIndex(-1);
    lineEdit()->setText(text);
    blockSignals(false);
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == lineEdit()) {
      if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
          // Only an exact name is taken: the box's own matching would pick a table for a part of its name.
          confirm(lineEdit()->text());
          return true;
        }
      } else if (e->type() == QEvent::KeyRelease) {
        auto* k = static_cast<QKeyEvent*>(e);
        const bool enter = k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter;
        if (!enter && (!k->text().isEmpty() || k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Delete)) {
          const std::string key = lineEdit()->text().trimmed().toLower().toStdString();
          fill(key);
          if (!key.empty()) showPopup();
        }
      } else if (e->type() == QEvent::FocusOut) {
        confirm(lineEdit()->text());
      }
    }
    return QComboBox::eventFilter(o, e);
  }

 private:
  std::vector<std::string> rooms_;
  std::function<void(const std::string&)> take_;
  QString ph_;
};
}  // namespace

void RunTab::room_choice(QWidget* parent) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  const auto rooms = _room_list();
  const std::string sel = text_of(w_.settings().doc, "sel_room", "");
  auto* row = new QWidget(parent);
  auto* rl = row_layout(row, QMargins(0, 6, 0, 4), k.px(6));
  rl->addWidget(k.label(row, qs(tr.t("fixed_room_is")), k.font(config::FS_CAP), "text3"));
  // "-" until a table is chosen: the first listed table is not one the run would get.
  QLabel* sl = k.label(row, qs(sel.empty() ? "-" : sel), k.font(config::FS_BODY, true), "acc_tx");
  sl->setObjectName("sel_room_lbl");
  rl->addWidget(sl, 1);
  box(parent)->addWidget(row);
  w_.status_refs()["sel_room_lbl"] = sl;
  if (rooms.empty()) {
    QLabel* l = k.label(parent, qs(tr.t("rooms_loading")), k.font(config::FS_BODY), "text3", "input");
    l->setObjectName("rooms_loading");
    l->setContentsMargins(10, 8, 10, 8);
    box(parent)->addWidget(l);
    return;
  }
  auto* pick = new QWidget(parent);
  auto* pl = row_layout(pick, {}, k.px(6));
  auto* rb = new RoomBox(pick, rooms, [this](const std::string& name) { _set_room(name); }, qs(tr.t("room_search_ph")));
  rb->setObjectName("room_search");
  rb->setFont(k.font(config::FS_BODY));
  rb->setStyleSheet(QStringLiteral("QComboBox { background: %1; color: %2; border: 1px solid %3; padding: 7px 8px; }"
                                   "QComboBox QAbstractItemView { background: %4; color: %2; selection-background-color: %5;"
                                   " selection-color: %6; }")
                        .arg(qs(C("input")), qs(C("text")), qs(C("edge")), qs(C("card")), qs(C("acc_bg")), qs(C("acc_tx"))));
  room_box_ = rb;
  pl->addWidget(rb, 1);
  kit::RbtnOpts o;
  o.kind = "primary";
  o.font = k.font(config::FS_BODY, true);
  o.padx = 16;
  o.pady = 5;
  QPointer<RoomBox> rbp(rb);
  // The button takes the box's text as Return does.
  auto* ok = k._rbtn(pick, qs(tr.t("confirm_room")), [rbp] {
    if (rbp) rbp->confirm(rbp->currentText());
  }, o);
  ok->setObjectName("confirm_room");
  pl->addWidget(ok);
  box(parent)->addWidget(pick);
}

void RunTab::_mode_selector(QWidget* parent) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  auto& b = w_.backend();
  const std::string mode = cur_bet_mode();
  w_.settings().doc["bet_mode"] = mode;
  auto* l = box(parent);
  // 01 what will be bet
  k._step_title(parent, 1, qs(tr.t("bet_amt_title")), {6, 6});
  kit::CardOpts co;
  QWidget* card = k._rcard(parent, co);
  l->addWidget(kit::Kit::box_of(card));
  auto* cl = col_layout(card, QMargins(11, 8, 11, 8), 2);
  cl->addWidget(k.label(card, qs(tr.t("will_bet")), k.font(config::FS_CAP), "text3"));
  const auto plan = b.plan_amounts(w_.settings().doc), ties = b.plan_ties(w_.settings().doc);
  view::Methods methods({&w_.settings().doc, &w_.i18n(), [this] { return w_.backend().get_picks(); }, {}});
  MethodsView mv(methods, w_.settings().doc, FundPanel::of(w_)._ladder_amount());
  view::Summaries sum(tr, *money_, w_.settings().doc, mv);
  if (!plan.empty()) {
    const std::string text = sum._amount_lines(plan, ties).first;
    QLabel* lad = k.label(card, qs(text), fit_mono(text, k.px(468), 9), "text");
    lad->setObjectName("plan_ladder");
    cl->addWidget(lad);
  } else {
    QLabel* no = k.label(card, qs(tr.t("no_amounts")), k.font(config::FS_BODY), "amber");
    no->setWordWrap(true);
    cl->addWidget(no);
  }
  l->addSpacing(2);
  // Amounts edited on the bet tab but not saved as a table do not bet.
  if (!plan.empty()) {
    std::vector<double> fixed;
    if (auto it = w_.settings().doc.find("fixed_amounts"); it != w_.settings().doc.end() && it->is_array())
      for (const auto& v : *it) fixed.push_back(core::_num(json(v), 0.0));
    if (!fixed.empty() && fixed != plan) {
      QLabel* u = k.label(parent, qs(tr.t("unsaved_bet")), k.font(config::FS_CAP), "amber");
      u->setObjectName("unsaved_bet");
      u->setWordWrap(true);
      l->addWidget(u);
    }
  }
  if (recovery_box) w_._safe(recovery_box, parent, "recovery");
  if (bust_stop_box) w_._safe(bust_stop_box, parent, "bust_stop");
  // 02 methods
  k._step_title(parent, 2, qs(tr.t("pick_method_title")), {6, 6});
  QWidget* card2 = k._rcard(parent, co);
  l->addWidget(kit::Kit::box_of(card2));
  auto* c2 = row_layout(card2, QMargins(10, 8, 10, 8), 6);
  auto* left = new QWidget(card2);
  auto* ll = col_layout(left, {}, 2);
  const view::Plan pl = sum._running_plan();
  QLabel* names = k.label(left, qs(pl.names), k.font(config::FS_EMPH, true), "text");
  names->setWordWrap(true);
  ll->addWidget(names);
  const std::string how = pl.count > 0 ? tr.t("plan_count", {{"n", pl.count}}) + "  ·  " + pl.how : pl.how;
  QLabel* hl = k.label(left, qs(how), k.font(config::FS_CAP), "text3");
  hl->setWordWrap(true);
  ll->addWidget(hl);
  if (!pl.warning.empty()) k._warn_line(left, qs(pl.warning), "neg", "card");
  c2->addWidget(left, 1);
  kit::RbtnOpts go;
  go.font = k.font(config::FS_BODY, true);
  c2->addWidget(k._rbtn(card2, qs(tr.t("pick_method_btn")), [this] { w_._switch_tab("pattern"); }, go), 0, Qt::AlignTop);
  l->addSpacing(4);
  // 03 room
  const std::string room_mode = text_of(w_.settings().doc, "room_mode", "auto");
  k._step_title(parent, 3, qs(tr.t("room_pick")), {6, 6});
  auto* segs = new QWidget(parent);
  auto* sl = row_layout(segs, {}, 0);
  for (auto [key, label] : {std::pair<const char*, const char*>{"fixed", "mode_fixed"}, {"auto", "mode_auto"}}) {
    std::string kk = key;
    auto* sb = k._seg_btn(segs, qs(tr.t(label)), [this, kk] { _set_room_mode(kk); }, room_mode == key);
    sb->setObjectName(QString("room_mode_") + key);
    sl->addWidget(sb, 1);
  }
  l->addWidget(segs);
  std::string hint;
  if (room_mode == "fixed") {
    hint = tr.t("room_fixed_hint");
  } else {
    auto num = [&](const char* key, double def) {
      auto v = core::_num(w_.settings().doc.contains(key) ? json(w_.settings().doc[key]) : json(), 0.0);
      return v ? v : def;
    };
    hint = tr.t("room_auto_hint", {{"want", std::int64_t(num("want_box", 30))}, {"max", std::int64_t(num("max_box", 55))}});
    if (mode == "hunt") hint += "  " + tr.t("room_hunt_hint");
  }
  QLabel* rh = k.label(parent, qs(hint), k.font(config::FS_CAP), "text3");
  rh->setObjectName("room_hint");
  rh->setWordWrap(true);
  l->addWidget(rh);
  if (room_mode == "fixed") {
    const std::string hop = methods._hopping_pick();
    if (!hop.empty()) {
      kit::CardOpts wo;
      wo.bg = "warn_bg";
      wo.line = "warn_bd";
      wo.radius = 10;
      QWidget* wc = k._rcard(parent, wo);
      wc->setObjectName("warn_vesk_fixed");
      l->addWidget(kit::Kit::box_of(wc));
      auto* wl = col_layout(wc, QMargins(10, 8, 10, 8), 4);
      k._warn_line(wc, qs(tr.t("warn_vesk_fixed", {{"name", hop}})), "warn_fg", "warn_bg", false);
      kit::RbtnOpts fo;
      fo.font = k.font(config::FS_CAP, true);
      fo.fg = "warn_fg";
      fo.natural = false;
      wl->addWidget(k._rbtn(wc, qs(tr.t("fix_to_auto")), [this] { _set_room_mode("auto"); }, fo));
    }
    room_choice(parent);
  }
  // 04 shoe end
  std::string shoe = text_of(w_.settings().doc, "shoe_end", "continue");
  if (shoe == "stay") shoe = "continue";
  k._step_title(parent, 4, qs(tr.t("shoe_title")), {6, 6});
  auto* shoes = new QWidget(parent);
  auto* shl = row_layout(shoes, {}, 0);
  for (const char* key : {"continue", "move", "stop"}) {
    std::string kk = key;
    auto* sb = k._seg_btn(shoes, qs(tr.t(i18n::shoe_key(key))), [this, kk] { _set_shoe_end(kk); }, shoe == key);
    sb->setObjectName(QString("shoe_") + key);
    shl->addWidget(sb, 1);
  }
  l->addWidget(shoes);
  QLabel* sh = k.label(parent, qs(tr.t("shoe_hint")), k.font(config::FS_CAP), "text3");
  sh->setWordWrap(true);
  l->addWidget(sh);
  if (shoe == "move" && room_mode == "fixed") k._warn_line(parent, qs(tr.t("warn_shoe_move")), "neg", "bg")->setObjectName("warn_shoe_move");
}

// ---------------------------------------------------------------- entry and ready screens

void RunTab::logged_in_screen(QWidget* parent, QWidget* footer) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  w_._safe([this](QWidget* p) { _mode_selector(p); }, parent, "설정");
  if (SignIn::of(w_)._site_is_db()) {
    w_._safe([this](QWidget* p) { SignIn::of(w_)._addr_box(p, [this] { return SignIn::of(w_)._cur_site_game().first; }, "bg"); },
             footer, "addr");
    box(footer)->addSpacing(k.px(6));
  }
  k._note(footer, "start_hint");
  QWidget* row = k._btn_row(footer);
  k._in_row(k._big_btn(row, qs(tr.t("open_stake")), "green", [this] { _do_open_stake(); }), true)
      ->setObjectName("open_stake");
  k._in_row(k._big_btn(row, qs(kit::ARROW_PLAY) + QStringLiteral(" ") + qs(tr.t("start")), "off"), false)->setObjectName("start");
}

void RunTab::wait_stake_screen(QWidget* parent, QWidget* footer) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  auto& b = w_.backend();
  const std::string step = b.enter_step(), err = b.stake_error();
  const json alive = b.live("chrome_alive", true);
  const bool db = SignIn::of(w_)._site_is_db();
  if (alive.is_boolean() && !alive.get<bool>() && err.empty()) {
    k._note_box(parent, "warn", qs(tr.t("chrome_closed")), qs(tr.t("chrome_closed_sub")))->setObjectName("chrome_closed");
    k._big_btn(footer, qs(tr.t("open_stake")), "green", [this] { _do_open_stake(); })->setObjectName("open_stake");
    back_link(k, tr, footer, "go_back", [this] { _do_go_back(); });
    return;
  }
  if (!err.empty()) {
    k._note_box(parent, "bad", qs(tr.t("enter_failed")), qs(texts()._tech_text(err)))->setObjectName("enter_failed");
  } else if (auto note = i18n::db_unreach_note(tr, step)) {
    k._note_box(parent, "warn", qs(note->title), qs(note->body))->setObjectName("db_unreach");
  } else if (step == "need_login") {
    k._note_box(parent, "warn", qs(tr.t("need_login")), qs(tr.t(db ? "need_login_sub_db" : "need_login_sub")))
        ->setObjectName("need_login");
  } else {
    const int lit = view::entry_lit(step, db);
    kit::CardOpts o;
    o.radius = 0;
    QWidget* list = k._rcard(parent, o);
    list->setObjectName("entry_steps");
    box(parent)->addSpacing(6);
    box(parent)->addWidget(kit::Kit::box_of(list));
    box(parent)->addSpacing(10);
    auto* ll = col_layout(list);
    const auto& steps = view::entry_steps(db);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      auto* line = new QWidget(list);
      auto* rl = row_layout(line, QMargins(12, i == 0 ? 9 : 2, 12, i + 1 == steps.size() ? 9 : 2));
      const bool on = int(i) <= lit;
      rl->addWidget(k._dot(line, on ? "acc_tx" : "border", "card", 7));
      rl->addSpacing(k.px(8));
      QLabel* t = k.label(line, qs(tr.t(*i18n::entry_step_key(steps[i]))), k.font(config::FS_BODY), on ? "text" : "text3");
      t->setObjectName(on ? "step_lit" : "step_dim");
      rl->addWidget(t, 1);
      ll->addWidget(line);
    }
  }
  if ((step == "db_unreach" || step == "db_unreach_addr") && err.empty()) {
    w_._safe([this](QWidget* p) { SignIn::of(w_)._addr_box(p, [this] { return SignIn::of(w_)._cur_site_game().first; }, "bg"); },
             footer, "addr");
    box(footer)->addSpacing(k.px(6));
    k._big_btn(footer, qs(tr.t("open_stake")), "green", [this] { _do_open_stake(); })->setObjectName("open_stake");
  } else if (step == "need_login" || !err.empty()) {
    QLabel* h = k.label(footer, qs(tr.t("recheck_hint")), k.font(config::FS_CAP), "text_dim");
    h->setWordWrap(true);
    h->setAlignment(Qt::AlignCenter);
    box(footer)->addWidget(h);
    k._big_btn(footer, qs(tr.t("recheck")), "green", [this] { _do_recheck(); })->setObjectName("recheck");
  } else {
    k._big_btn(footer, qs(tr.t("start_wait")), "off")->setObjectName("start_wait");
  }
  back_link(k, tr, footer, "go_back", [this] { _do_go_back(); });
}

void RunTab::ready_screen(QWidget* parent, QWidget* footer) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  auto& b = w_.backend();
  k._note_box(parent, "ok", qs(tr.t("confirmed")))->setObjectName("confirmed");
  _mode_selector(parent);
  config::Settings judged = w_.settings().doc;
  judged["bet_mode"] = cur_bet_mode();
  auto caption = [&](QWidget* where, const std::string& text, const char* name) {
    QLabel* c = k.label(where, qs(text), k.font(config::FS_CAP), "amber");
    c->setObjectName(name);
    c->setWordWrap(true);
    c->setAlignment(Qt::AlignCenter);
    box(where)->addWidget(c);
  };
  if (auto prob = b.bet_plan_problem(judged)) {
    caption(footer, tr.t(view::ready_problem_key(prob->reason),
                         {{"min", money_->_money(view::plan_min(prob->reason, prob->value))}}),
            "ready_problem");
    k._big_btn(footer, qs(kit::ARROW_PLAY) + QStringLiteral(" ") + qs(tr.t("start")), "off")->setObjectName("start");
  } else {
    if (auto wr = b.bet_plan_warning(judged))
      caption(parent, tr.t("warn_below_min", {{"unit", money_->_chip_money(wr->unit)}, {"n", wr->count}}), "warn_below_min");
    const auto plan = b.plan_amounts(w_.settings().doc), ties = b.plan_ties(w_.settings().doc);
    view::Methods methods({&w_.settings().doc, &w_.i18n(), [this] { return w_.backend().get_picks(); }, {}});
    MethodsView mv(methods, w_.settings().doc, FundPanel::of(w_)._ladder_amount());
    view::Summaries sum(tr, *money_, w_.settings().doc, mv);
    for (const auto& t : sum._limit_warnings()) caption(parent, t, "limit_warning");
    k._note(footer, "start_hint2");
    auto* st = k._big_btn(footer, qs(kit::ARROW_PLAY) + QStringLiteral(" ") + qs(tr.t("start")), busy() ? "off" : "green",
                          [this] { _do_start(); });
    st->setObjectName("start");
  }
  back_link(k, tr, footer, "go_back", [this] { _do_go_back(); }, 4);
}

// ---------------------------------------------------------------- status screen

void RunTab::build(QWidget* parent) {
  log_ = nullptr;
  graph_before_ = graph_;
  graph_ = nullptr;
  bar_ = nullptr;
  rnd_ = nullptr;
  wait_box_ = nullptr;
  wait_lbl_ = nullptr;
  wait_on_ = false;
  ladder_ = nullptr;
  ladder_shown_.reset();
  steps_.clear();
  steps_painted_.reset();
  room_box_ = nullptr;
  ++pulse_gen_;
  QWidget* footer = w_._footer();
  w_._safe([this](QWidget* p) { SignIn::of(w_)._site_game_strip(p); }, parent, "site");
  const std::string& st = w_.state().run_state;
  if (st != "WAIT_STAKE" && tg_alert_row) w_._safe(tg_alert_row, parent, "tg");
  if (st == "LOGGED_IN")
    logged_in_screen(parent, footer);
  else if (st == "WAIT_STAKE")
    wait_stake_screen(parent, footer);
  else if (st == "READY")
    ready_screen(parent, footer);
  else
    status_screen(parent, footer);
}

void RunTab::status_screen(QWidget* parent, QWidget* footer) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  auto& b = w_.backend();
  auto* l = box(parent);
  const bool done = w_.state().run_state == "DONE";
  const service::RunStatus s = b.status();
  const bool paused = s.paused && !done;
  const bool lit = !done && !paused;
  // status card
  kit::CardOpts co;
  co.radius = 14;
  co.line = lit ? "acc_tx" : "border";
  QWidget* card = k._rcard(parent, co);
  card->setObjectName("status_card");
  l->addSpacing(4);
  l->addWidget(kit::Kit::box_of(card));
  l->addSpacing(6);
  auto* cl = col_layout(card);
  auto* head = new QWidget(card);
  auto* hl = row_layout(head, QMargins(12, 10, 12, 2), k.px(6));
  hl->addWidget(k._dot(head, done ? "text3" : paused ? "amber" : "acc_tx", "card", 10));
  QLabel* title = k.label(head, qs(tr.t(done ? "run_done" : paused ? "paused_title" : "running")),
                          k.font(config::FS_EMPH, true), done ? "text3" : paused ? "amber" : "text");
  title->setObjectName("status_title");
  hl->addWidget(title, 1);
  QLabel* room = k.label(head, "-", k.mono(config::FS_CAP), "text2");
  room->setObjectName("room");
  hl->addWidget(room);
  w_.status_refs()["room"] = room;
  cl->addWidget(head);
  const auto plan = b.plan_amounts(w_.settings().doc), ties = b.plan_ties(w_.settings().doc);
  const double ladder_amount = FundPanel::of(w_)._ladder_amount();  // it reads the whole plan
  const json sj = s.to_json(false);
  view::Methods methods({&w_.settings().doc, &w_.i18n(), [this] { return w_.backend().get_picks(); }, {}});
  MethodsView mv(methods, w_.settings().doc, ladder_amount);
  view::Summaries sum(tr, *money_, w_.settings().doc, mv);
  auto* prow = new QWidget(card);
  auto* prl = row_layout(prow, QMargins(12, 2, 12, 0), k.px(7));
  QLabel* pick = k.label(prow, qs(sum._running_pick()), k.font(config::FS_EMPH, true), "text");
  pick->setWordWrap(true);
  prl->addWidget(pick);
  // The ticked service pick's mark stands right of its name.
  if (auto it = w_.settings().doc.find("patterns"); it != w_.settings().doc.end() && it->is_array())
    for (const auto& p : *it)
      if (p.is_object() && text_of(p, "type", "") == "vesk" && p.contains("on") && p["on"].is_boolean() && p["on"].get<bool>() && p.contains("pick")) {
        if (QLabel* mark = k._pick_mark_label(prow, json(p["pick"]), "card")) prl->addWidget(mark, 0, Qt::AlignVCenter);
        break;
      }
  prl->addStretch(1);
  cl->addWidget(prow);
  QLabel* what = k.label(card, qs(sum._running_what()), k.font(config::FS_CAP), "text2");
  what->setWordWrap(true);
  what->setContentsMargins(12, 0, 12, 4);
  cl->addWidget(what);
  if (!plan.empty()) {
    auto* lad = new QPlainTextEdit(card);
    lad->setObjectName("ladder");
    lad->setReadOnly(true);
    lad->setLineWrapMode(QPlainTextEdit::NoWrap);
    lad->setFont(fit_mono(sum._amount_lines(plan, ties).first, k.px(468), 11));
    lad->setFrameShape(QFrame::NoFrame);
    lad->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lad->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lad->viewport()->setCursor(Qt::ArrowCursor);
    card_text_colours(lad);
    auto* lw = new QWidget(card);
    auto* lwl = col_layout(lw, QMargins(std::max(2, 13 - 1), 1, std::max(2, 13 - 1), 6));
    lwl->addWidget(lad);
    cl->addWidget(lw);
    ladder_ = lad;
    ladder_shown_.reset();
    w_.status_refs()["ladder"] = lad;
    // Laid out once, at the run's step and the budget the box had last: the
    // box reports its own budget once laid out and lays the ladder out
    // again only when that differs.
    fill_ladder(int(view::status_step(sj, 0)), ladder_amount, &plan);
    // Each new character budget of the box lays the ladder out again (the
    // one it was laid out for needs nothing: the second's refresh follows the step).
    new fit::LadderFit(
        lad, lad->font(),
        [this](int budget) {
          if (run_ladder_budget_ == budget && ladder_shown_) return;
          run_ladder_budget_ = budget;
          fill_ladder(int(view::status_step(w_.backend().status().to_json(false), 0)));
        },
        w_.ui_scale());
  }
  // side-order row
  auto* rbox = new QWidget(card);
  rbox->setObjectName("rnd_row");
  auto* rbl = col_layout(rbox, QMargins(12, 2, 12, 6));
  QLabel* rcap = k.label(rbox, qs(tr.t("rnd_seq_lbl")), k.font(config::FS_CAP), "text3");
  rcap->setWordWrap(true);
  rbl->addWidget(rcap);
  auto* rr = new RndRow(rbox, w_);
  rr->setFixedHeight(k.px(30));
  rbl->addWidget(rr);
  rbox->hide();
  cl->addWidget(rbox);
  rnd_ = rr;
  // wait banner
  auto* holder = new QWidget(card);
  auto* whl = col_layout(holder, QMargins(12, 0, 12, 8));
  kit::CardOpts wo;
  wo.bg = "warn_bg";
  wo.line = "warn_bd";
  wo.radius = 10;
  QWidget* wc = k._rcard(holder, wo);
  auto* wcl = row_layout(wc, QMargins(k.px(4) + 8, k.px(2) + 6, 8, k.px(2) + 6), k.px(8));
  wcl->addWidget(k._icon_label(wc, "clock", "warn_fg", "warn_bg", 15), 0, Qt::AlignTop);
  QLabel* wl = k.label(wc, {}, k.font(config::FS_BODY, true), "warn_fg");
  wl->setWordWrap(true);
  wl->setObjectName("wait");
  wcl->addWidget(wl, 1);
  whl->addWidget(kit::Kit::box_of(wc));
  kit::Kit::box_of(wc)->hide();
  cl->addWidget(holder);
  wait_box_ = kit::Kit::box_of(wc);
  wait_lbl_ = wl;
  w_.status_refs()["wait"] = wl;
  w_.status_refs()["wait_box"] = wait_box_;
  // DONE reason, heartbeat warning
  if (done) {
    const std::string& why = machine_._stop_reason;
    k._note_box(parent, "bad", qs(why.empty() ? tr.t("run_done") : why))->setObjectName("stop_reason");
  }
  if (!hb_msg_.empty()) k._note_box(parent, "warn", qs(tr.t(hb_msg_)))->setObjectName("hb_msg");
  // figures
  auto* figs = new QWidget(parent);
  struct Fig {
    const char* key;
    const char* label;
    const char* first;
    int row, col;
  } figures[] = {{"net", "net", "0", 0, 0},          {"cur", "cur_balance", "0", 0, 1}, {"start", "start_amount", "0", 0, 2},
                 {"next", "next_bet", "-", 1, 0},    {"step", "martin_step", "1 / 1", 1, 1}, {"count", "rounds", "0", 1, 2}};
  for (const auto& f : figures) {
    QLabel* v = k._stat_card(figs, qs(tr.t(f.label)), f.first, f.row, f.col, std::string(f.key) == "net" ? "green_lt" : "",
                             1, std::string(f.key) == "net");
    v->setObjectName(QString("fig_") + f.key);
    w_.status_refs()[f.key] = v;
  }
  l->addWidget(figs);
  // limit card
  QWidget* lc = k._rcard(parent, kit::CardOpts{});
  l->addWidget(kit::Kit::box_of(lc));
  l->addSpacing(6);
  auto* lcl = col_layout(lc);
  auto* bar = new TeamBar(lc, w_);
  bar->setObjectName("run_bar");
  bar->hide();
  lcl->addWidget(bar);
  bar_ = bar;
  QLabel* lim = k.label(lc, {}, k.font(config::FS_CAP), "text2");
  lim->setWordWrap(true);
  lim->setContentsMargins(10, 6, 10, 6);
  lim->setObjectName("limit");
  lcl->addWidget(lim);
  w_.status_refs()["limit"] = lim;
  // step buttons
  l->addWidget(k.label(parent, qs(tr.t("martin_jump")), k.font(config::FS_CAP), "text3"));
  if (!plan.empty()) {
    auto* grid_w = new QWidget(parent);
    auto* grid = new QGridLayout(grid_w);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    const int cols = std::min<int>(10, int(plan.size()));
    for (int i = 0; i < int(plan.size()); ++i) {
      const int n = i + 1;
      auto* sb = new kit::RoundButton(grid_w, QString::number(n), [this, n] { _do_set_step(n); });
      sb->set_radius(k.px(8));
      sb->set_padding(k.px(4), k.px(6));
      sb->set_natural(false);
      sb->set_hand_cursor(Qt::PointingHandCursor);
      sb->set_own_hover(true);
      sb->setObjectName("step_btn");
      grid->addWidget(sb, i / cols, i % cols);
      steps_.push_back(sb);
    }
    for (int c = 0; c < cols; ++c) grid->setColumnStretch(c, 1);
    l->addWidget(grid_w);
    paint_steps(view::status_step(sj, 1));
  }
  // log card
  kit::CardOpts lo;
  QWidget* logc = k._rcard(parent, lo);
  l->addSpacing(4);
  l->addWidget(kit::Kit::box_of(logc));
  l->addSpacing(8);
  auto* logl = col_layout(logc, QMargins(8, 6, 8, 6), 4);
  auto* lh = new QWidget(logc);
  auto* lhl = row_layout(lh);
  lhl->addWidget(k.label(lh, qs(tr.t("history")), k.font(config::FS_CAP, true), "text3"), 1);
  kit::RbtnOpts gho;
  gho.font = k.font(config::FS_CAP);
  gho.padx = 8;
  gho.pady = 3;
  gho.fg = "text2";
  lhl->addWidget(k._rbtn(lh, qs(tr.t("clear_log")), [this] { _clear_log(); }, gho));
  logl->addWidget(lh);
  auto* log = new kit::LogView(logc);
  log->setObjectName("log");
  log->setFont(k.mono(config::FS_CAP));
  log->setFrameShape(QFrame::NoFrame);
  log->viewport()->setCursor(Qt::ArrowCursor);
  kit::card_bars(log);
  card_text_colours(log);
  log->set_tones({qc("text3"), qc("green_lt"), qc("neg")});  // in the order of LogTone
  const int lines = _pnl_open() ? 5 : 8;
  log->setFixedHeight(int(QFontMetrics(log->font()).lineSpacing() * lines + 2 * lines + 8));
  logl->addWidget(log);
  log_ = log;
  log_shown_ = 0;
  w_.status_refs()["log"] = log;
  _pnl_card(parent);
  // footer
  QLabel* hint = k.label(footer, qs(tr.t("ctl_hint")), k.font(config::FS_CAP), "text3");
  hint->setWordWrap(true);
  box(footer)->addWidget(hint);
  if (done) {
    k._big_btn(footer, qs(kit::ARROW_PLAY) + QStringLiteral(" ") + qs(tr.t("run_again")), busy() ? "off" : "green", [this] { _do_start(); })
        ->setObjectName("run_again");
    back_link(k, tr, footer, "go_ready", [this] { _back_to_ready(); });
  } else {
    // The row paints the footer's colour: the round buttons cut their corners
    // in their parent's colour.
    QWidget* row = k._btn_row(footer);
    auto* pb = k._mini_btn(row, qs(tr.t(s.paused ? "resume" : "pause")), [this] { _do_pause(); }, s.paused ? "amber" : "card",
                           s.paused ? "ink" : "text");
    pb->setObjectName("pause");
    auto* rb = k._mini_btn(row, qs(tr.t("restart")), [this] { _do_restart(); }, "card", "text");
    rb->setObjectName("restart");
    auto* sb = k._mini_btn(row, qs(tr.t("stop")), [this] { _do_stop(); }, "danger", "white");
    sb->setObjectName("stop");
    auto* rl = box(row);
    while (QLayoutItem* it = rl->takeAt(0)) delete it;
    for (auto* btn : {pb, rb, sb}) {
      btn->set_disabled(busy());
      if (btn != pb) rl->addSpacing(k.px(3));
      rl->addWidget(btn, 1);
    }
  }
  _refresh_status();
  if (fund_section) w_._safe(fund_section, parent, "fund");
}

QFont RunTab::fit_mono(const std::string& text, int width_px, int start) {
  // The cache measures at 100 %; the window's fonts and widths follow the UI scale alike.
  const double scale = w_.ui_scale() > 0 ? w_.ui_scale() : 1.0;
  return w_.kit().mono(mono_fit_.fit(text, int(width_px / scale), start), true);
}

void RunTab::fill_ladder(int step, std::optional<double> ladder_amount, const std::vector<double>* plan_read) {
  if (!ladder_) return;
  auto& b = w_.backend();
  const auto plan = plan_read ? *plan_read : b.plan_amounts(w_.settings().doc), ties = b.plan_ties(w_.settings().doc);
  view::Methods methods({&w_.settings().doc, &w_.i18n(), [this] { return w_.backend().get_picks(); }, {}});
  MethodsView mv(methods, w_.settings().doc, ladder_amount ? *ladder_amount : FundPanel::of(w_)._ladder_amount());
  view::Summaries sum(w_.i18n(), *money_, w_.settings().doc, mv);
  const QString text = qs(sum._amount_lines(plan, ties, step, run_ladder_budget_).first);
  const std::optional<view::LadderMeta> meta = sum.ladder_meta();
  const auto mark = view::ladder_mark(meta, step);
  // Unchanged text and mark (most seconds of a run): the box keeps its layout.
  LadderShown shown{text, mark ? std::optional(std::tuple(mark->line, mark->from, mark->to)) : std::nullopt};
  if (ladder_shown_ == shown) return;
  ladder_shown_ = std::move(shown);
  QTextCharFormat cur;
  cur.setForeground(qc("acc_tx"));
  cur.setBackground(qc("acc_bg"));
  fit::_set_ladder(ladder_, text, meta, step, cur);
  const int lines = int(text.count('\n')) + 1;
  ladder_->setFixedHeight(QFontMetrics(ladder_->font()).lineSpacing() * lines + 4 * lines + 8);
}

void RunTab::paint_steps(std::int64_t cur) {
  // The buttons keep their looks until the step moves (a new build makes new buttons).
  if (steps_painted_ == cur) return;
  steps_painted_ = cur;
  const auto& k = w_.kit();
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    kit::RoundButton* sb = steps_[i];
    if (!sb) continue;
    const bool on = std::int64_t(i + 1) == cur;
    const std::string fill = on ? "acc_bg" : "card";
    sb->set_fill(C(fill));
    sb->set_fg(C(on ? "acc_tx" : "text2"));
    sb->set_border(C(on ? "acc_tx" : "border"));
    sb->set_hover(view::lighter(C(fill), 26));
    sb->set_button_font(on ? k.mono(config::FS_BODY, true) : k.mono(config::FS_BODY));
    sb->setProperty("current", on);
  }
}

void RunTab::_refresh_status() {
  if (w_.status_refs().empty()) return;
  const view::MoneyText::Held held(*money_);
  auto& b = w_.backend();
  const auto& tr = w_.i18n();
  const service::RunStatus s = b.status();
  const json sj = s.to_json(false);  // the events go to the log from `s`
  auto ref = [this](const char* key) -> QLabel* {
    auto it = w_.status_refs().find(key);
    return it == w_.status_refs().end() ? nullptr : qobject_cast<QLabel*>(it->second.data());
  };
  auto money = [this](double v) { return money_->_money(v); };
  try {
    if (QLabel* r = ref("room")) kit::set_steady_text(r, qs(s.room));
    const std::int64_t step = view::status_step(sj, 0);
    if (QLabel* r = ref("step")) kit::set_steady_text(r, qs(std::to_string(step) + " / " + std::to_string(s.steps_total)));
    const auto plan = b.plan_amounts(w_.settings().doc);
    // Read once a second for the ladder and the limit line alike: it reads the whole plan.
    const double ladder_amount = FundPanel::of(w_)._ladder_amount();
    if (ladder_) fill_ladder(int(step), ladder_amount, &plan);
    // The figures that move with every hand keep their size until they
    // gain a digit: their measures are found again rather than taken anew.
    if (QLabel* r = ref("next")) kit::set_steady_text(r, qs(money(view::next_bet(sj, plan))), true);
    if (QLabel* r = ref("count")) kit::set_steady_text(r, qs(view::grouped(s.count)), true);
    if (QLabel* r = ref("start")) kit::set_steady_text(r, qs(money(s.start_balance)));
    if (QLabel* r = ref("cur")) kit::set_steady_text(r, qs(money(s.current)), true);
    if (QLabel* r = ref("net")) {
      auto [text, colour] = view::net_text(s.pnl, money);
      kit::set_steady_text(r, qs(text), true);
      kit::set_fg(r, colour);
    }
    paint_steps(step == 0 ? 1 : step);
    if (QLabel* r = ref("limit")) {
      view::Methods methods({&w_.settings().doc, &w_.i18n(), [this] { return w_.backend().get_picks(); }, {}});
      MethodsView mv(methods, w_.settings().doc, ladder_amount);
      view::Summaries sum(tr, *money_, w_.settings().doc, mv);
      kit::set_steady_text(r, qs(sum._limit_text(sj)));
    }
    const json secs = sj.contains("wait_secs") ? sj["wait_secs"] : json(0);
    const auto wb = view::wait_banner(s.running, s.paused, secs);
    if (wb && wait_lbl_) wait_lbl_->setText(qs(tr.t("wait_banner", {{"m", wb->first}, {"s", wb->second}})));
    if (bool(wb) != wait_on_ && wait_box_) {
      wait_box_->setVisible(bool(wb));
      wait_on_ = bool(wb);
    }
    _rnd_row_update(s);
    _run_bar_update(s);
    _append_log(s);
    _feed_pnl(s);
    if (graph_) graph_->follow_currency(qs(money(0)));
    const std::string seen = b.game_currency_seen();
    if (!seen.empty() && !SignIn::of(w_)._site_is_db() && text_of(w_.settings().doc, "game_currency", "") != seen) {
      w_.settings().doc["game_currency"] = seen;
      w_.settings().save();
    }
    if (auto fav = b.board_fav_only()) {
      auto it = w_.settings().doc.find("fav_only");
      const bool mine = it != w_.settings().doc.end() && it->is_boolean() && it->get<bool>();
      if (*fav != mine) {
        w_.settings().doc["fav_only"] = *fav;
        w_.settings().save();
        w_.render();
      }
    }
  } catch (...) {  // one failing widget stops this second's update; the next second starts over
  }
}

void RunTab::_rnd_row_update(const service::RunStatus& s) {
  if (!rnd_) return;
  const std::string seq = s.run ? s.run->rnd_seq : "";
  QWidget* row = rnd_->parentWidget();
  if (!seq.empty() != row->isVisibleTo(row->parentWidget())) row->setVisible(!seq.empty());
  if (seq.empty()) return;
  const std::int64_t pos = s.run ? s.run->rnd_pos : -1;
  const QString p = qs(w_.i18n().t("add_p")), bl = qs(w_.i18n().t("add_b"));
  if (rnd_->seq == seq && rnd_->pos == pos && rnd_->p_letter == p && rnd_->b_letter == bl) return;
  rnd_->seq = seq;
  rnd_->pos = pos;
  rnd_->p_letter = p;
  rnd_->b_letter = bl;
  rnd_->update();
}

void RunTab::_run_bar_update(const service::RunStatus& s) {
  if (!bar_) return;
  const double tp = s.run ? std::max(0.0, s.run->tp_amt) : 0, sl = s.run ? std::max(0.0, s.run->sl_amt) : 0;
  const bool want = tp > 0 || sl > 0;
  if (want != bar_->isVisibleTo(bar_->parentWidget())) bar_->setVisible(want);
  if (!want) return;
  bar_->draw(s.pnl, tp, sl, w_.state().run_state == "RUNNING" && !s.paused);
}

// ---------------------------------------------------------------- run log

void RunTab::_append_log(const service::RunStatus& s) {
  if (!log_) return;
  auto feed = view::log_feed(s.events, s.event_total, log_shown_);
  if (!feed) return;
  if (feed->reset) log_->clear();
  if (!feed->fresh.empty()) {
    const view::EventText et = texts();
    const std::string context = w_.i18n().lang() + '\n' + money_->form_key();
    std::vector<kit::LogView::Line> lines;
    lines.reserve(feed->fresh.size());
    std::string line;
    for (const auto& e : feed->fresh) {
      const auto tag = view::log_tag(e.code);
      line.assign(e.t).append("  ").append(log_lines_.line(et, e, context));
      lines.push_back({qs(line), tag == "win" ? LOG_WIN : tag == "lose" ? LOG_LOSE : LOG_INFO});
    }
    log_->add_lines(lines);
    if (log_->line_count() >= view::LOG_CAP) log_->cut_to(view::LOG_KEEP);
  }
  log_shown_ = feed->shown;
}

void RunTab::_clear_log() {
  if (log_) log_->clear();
  log_shown_ = w_.backend().status().event_total;
}

// ---------------------------------------------------------------- P&L card

bool RunTab::_pnl_open() const {
  auto it = w_.settings().doc.find("pnl_graph_open");
  return it == w_.settings().doc.end() || !it->is_boolean() || it->get<bool>();
}
int RunTab::_pnl_window() const {
  auto it = w_.settings().doc.find("pnl_window");
  return view::pnl_window_of(it == w_.settings().doc.end() ? json() : json(*it));
}
bool RunTab::_pnl_bars() const {
  auto it = w_.settings().doc.find("pnl_bars");
  return it != w_.settings().doc.end() && it->is_boolean() && it->get<bool>();
}
void RunTab::_toggle_pnl_graph() {
  w_.settings().doc["pnl_graph_open"] = !_pnl_open();
  w_.settings().save();
  w_.render();
}
void RunTab::_toggle_pnl_window() {
  w_.settings().doc["pnl_window"] = _pnl_window() != 0 ? 0 : view::PnlSeries::PNL_RECENT;
  w_.settings().save();
  if (graph_) graph_->redraw();
}

void RunTab::_pnl_card(QWidget* parent) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  QWidget* card = k._rcard(parent, kit::CardOpts{});
  card->setObjectName("pnl_card");
  box(parent)->addWidget(kit::Kit::box_of(card));
  box(parent)->addSpacing(8);
  auto* cl = col_layout(card);
  const bool open = _pnl_open();
  auto* head = new QWidget(card);
  auto* hl = row_layout(head, QMargins(8, 5, 8, open ? 0 : 5), 4);
  head->setCursor(Qt::PointingHandCursor);
  hl->addWidget(k.label(head, kit::toggle_mark(open), k.font(config::FS_CAP, true), "text3"));
  hl->addWidget(k.label(head, qs(tr.t("pnl_graph")), k.font(config::FS_CAP, true), "text3"), 1);
  QLabel* cnt = k.label(head, {}, k.font(config::FS_CAP), "text3");
  cnt->setObjectName("pnl_cnt");
  // The count rises every second: right-aligned in a box that keeps its
  // width until the count gains a digit.
  cnt->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  hl->addWidget(cnt);
  kit::on_click(head, [this] { _toggle_pnl_graph(); });
  cl->addWidget(head);
  w_.status_refs()["pnl_cnt"] = cnt;
  if (open) {
    auto* g = new PnlGraph(card, *this, w_);
    g->setObjectName("pnl_cv");
    g->setFixedHeight(k.px(112) + (_pnl_bars() ? k.px(22) : 0));
    if (graph_before_) g->adopt(*graph_before_);
    auto* gw = new QWidget(card);
    auto* gl = col_layout(gw, QMargins(8, 2, 8, 6));
    gl->addWidget(g);
    cl->addWidget(gw);
    graph_ = g;
    w_.status_refs()["pnl_cv"] = g;
  }
  kit::set_steady_text(cnt, qs(view::session_caption(tr, pnl_.hands())), true);
  if (graph_) {
    graph_->redraw();
    pulse_kick();
  }
}

void RunTab::_feed_pnl(const service::RunStatus& s) {
  const auto f = pnl_.feed(s.events, s.event_total);
  if (auto it = w_.status_refs().find("pnl_cnt"); it != w_.status_refs().end() && it->second)
    if (auto* l = qobject_cast<QLabel*>(it->second.data())) kit::set_steady_text(l, qs(view::session_caption(w_.i18n(), pnl_.hands())), true);
  if (f.changed)
    _pnl_slide(f.before);
  else if (f.bet && graph_)
    graph_->redraw();
}

void RunTab::_pnl_slide(double start) {
  if (!graph_) return;
  const auto& ser = pnl_.series();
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

// The pulse: one chain per drawn graph, every 70 ms while RUNNING; it ends
// when its graph is replaced or the run is no longer running.
void RunTab::pulse_kick() {
  if (!graph_ || w_.state().run_state != "RUNNING") return;
  const int gen = ++pulse_gen_;
  w_.scheduler().after(70, graph_, [this, gen] { pulse_step(gen); });
}

void RunTab::pulse_step(int gen) {
  if (!graph_ || gen != pulse_gen_ || w_.state().run_state != "RUNNING") return;
  try {
    graph_->pulse_frame();
  } catch (...) {  // a failing frame ends the pulse
    return;
  }
  w_.scheduler().after(70, graph_, [this, gen] { pulse_step(gen); });
}

void RunTab::draw_graph_into(QPaintDevice& target) {
  if (!graph_) return;
  QPainter p(&target);
  graph_->paint_static(p);
}

QImage RunTab::graph_blank() const { return graph_ ? graph_->blank_picture() : QImage(); }

QImage RunTab::graph_shown() {
  if (!graph_) return {};
  graph_->repaint();
  return graph_->picture();
}

QImage RunTab::graph_whole_as_shown() {
  QImage out = graph_blank();
  if (out.isNull()) return out;
  QPainter p(&out);
  graph_->paint_whole_as_cached(p);
  return out;
}

std::pair<int, int> RunTab::graph_draws() const {
  return graph_ ? std::pair{graph_->full_draws, graph_->part_draws} : std::pair{0, 0};
}

int RunTab::graph_adopted() const { return graph_ ? graph_->adopted_draws : 0; }

void RunTab::pulse_frame_now() {
  if (!graph_) return;
  graph_->pulse_frame();
  graph_->repaint(graph_->pulse_strip());
}

QRect RunTab::graph_pulse_strip() const { return graph_ ? graph_->pulse_strip() : QRect(); }

void RunTab::_bar_tick() {
  if (!bar_ || !bar_->isVisibleTo(bar_->parentWidget()) || !bar_->shown) return;
  bar_->tick();
}

// ---------------------------------------------------------------- install

void install_run_tab(app::Shell& w) {
  auto* tab = new RunTab(w);
  tab->setObjectName("run_tab");
  QPointer<RunTab> tp(tab);
  // The bankroll's cards and the alert row belong to their own screens.
  QPointer<FundPanel> fund(&FundPanel::of(w));
  tab->fund_section = [fund](QWidget* p) {
    if (fund) fund->_fund_section(p, true);
  };
  tab->recovery_box = [fund](QWidget* p) {
    if (fund) fund->_recovery_box(p);
  };
  tab->bust_stop_box = [fund](QWidget* p) {
    if (fund) fund->_bust_stop_box(p);
  };
  QPointer<TelegramLink> tg(&TelegramLink::of(w));
  tab->tg_alert_row = [tg](QWidget* p) {
    if (tg) tg->_tg_alert_row(p);
  };
  if (!w.hooks().logout_action)
    w.hooks().logout_action = [tp] {
      if (tp) tp->_logout();
    };
  w.hooks().tab_builders["run"] = [tp](QWidget* p) {
    if (tp) tp->build(p);
  };
  auto prev_tick = w.hooks().tick_hook;
  w.hooks().tick_hook = [tp, prev_tick] {
    if (prev_tick) prev_tick();
    if (tp) tp->_tick();
  };
  auto prev_bar = w.hooks().team_bar_hook;
  w.hooks().team_bar_hook = [tp, prev_bar] {
    if (prev_bar) prev_bar();
    if (tp) tp->_bar_tick();
  };
}

}  // namespace brisquel::screens
