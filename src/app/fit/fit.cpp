#include "app/fit/fit.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "app/kit/line_breaks.h"
#include "app/kit/round_widgets.h"
#include "app/kit/scale.h"
#include "app/kit/text_label.h"
#include "core/config.h"

namespace brisquel::fit {

namespace {
QColor palette(std::string_view key) { return QColor(QString::fromUtf8(std::string(config::col(key)).c_str())); }

bool is_text_kind(const QWidget* w) {  // _FIT_TEXT: labels and buttons
  return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w);
}

QWidget* widget_of(QLayoutItem* item) { return item ? item->widget() : nullptr; }

QSize hint_of(QLayoutItem* item) {
  if (!item) return {};
  if (QWidget* w = item->widget()) {
    if (w->isHidden()) return {};
    return {_req_w(w), _req_h(w)};
  }
  return item->sizeHint();
}

// The height of an item at a width (wrapping widgets grow).
int height_at(QLayoutItem* item, int width) {
  if (!item) return 0;
  // Measured at the width it will get: a wrapped text held narrower than
  // its row takes the lines of its own width, not the row's.
  width = std::min(width, item->maximumSize().width());
  if (item->hasHeightForWidth()) return std::max(item->heightForWidth(width), item->minimumSize().height());
  return item->sizeHint().height();
}

void put(QLayoutItem* item, const QRect& r) {
  if (item && r.isValid()) item->setGeometry(r);
}
}  // namespace

QString text_of(const QWidget* w) {
  if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
  return {};
}

QFont base_font(const QWidget* w) {
  QVariant f0 = w->property("_fit_f0");
  return f0.isValid() ? f0.value<QFont>() : w->font();
}

int _req_w(const QWidget* w) { return std::max(w->sizeHint().width(), w->minimumWidth()); }
int _req_h(const QWidget* w) { return std::max(w->sizeHint().height(), w->minimumHeight()); }

namespace {

// The advance of a text's widest line, or of its widest word, remembered
// for the whole program: the fitting layouts ask the same texts at every
// width they try and again in every rebuilt tab, and shaping is most of
// what measuring costs.
int widest_part(const QFont& font, const QString& text, bool words) {
  struct Key {
    QString text;
    QFont font;
    int dpi;
    bool words;
    bool operator==(const Key&) const = default;
  };
  struct Hash {
    std::size_t operator()(const Key& k) const noexcept { return qHashMulti(0, k.text, k.font, k.dpi, k.words); }
  };
  // Texts that change every second add entries without end: past this
  // many the store starts over.
  constexpr std::size_t kMaxWidths = 4096;
  static std::unordered_map<Key, int, Hash> store;
  const QScreen* screen = QGuiApplication::primaryScreen();
  Key k{text, font, screen ? int(screen->logicalDotsPerInchY()) : 0, words};
  if (auto it = store.find(k); it != store.end()) return it->second;
  if (store.size() >= kMaxWidths) store.clear();
  static const QRegularExpression space(QStringLiteral("\\s+"));
  const QFontMetricsF fm(font);
  double widest = 0;
  for (const QString& part : words ? text.split(space, Qt::SkipEmptyParts) : text.split('\n'))
    widest = std::max(widest, fm.horizontalAdvance(part));
  const int width = int(std::ceil(widest));
  store.emplace(std::move(k), width);
  return width;
}

}  // namespace

QString join_katakana(const QString& text) {
  auto kana = [](QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x30A1 && u <= 0x30FC) || (u >= 0x31F0 && u <= 0x31FF) || (u >= 0xFF66 && u <= 0xFF9F);
  };
  QString out;
  out.reserve(text.size() + 8);
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (i > 0 && kana(text[i - 1]) && kana(text[i])) out += QChar(0x2060);
    out += text[i];
  }
  return out;
}

QString one_piece(const QString& text) {
  // Joined where the line breaker would break only: a word it keeps whole
  // is left as it is.
  QString out;
  QTextBoundaryFinder at(QTextBoundaryFinder::Line, text);
  int from = 0;
  while (at.toNextBoundary() != -1 && at.position() < text.size()) {
    out += text.mid(from, at.position() - from) + QChar(0x2060);
    from = int(at.position());
  }
  return out + text.mid(from);
}

QString words_whole(const QString& text, int longest) {
  static const QRegularExpression space(QStringLiteral("(\\s+)"));
  auto thai = [](const QString& run) {
    return std::any_of(run.begin(), run.end(), [](QChar c) { return c.unicode() >= 0x0E00 && c.unicode() <= 0x0E7F; });
  };
  // A run left to the line breaker: Thai, and one longer than `longest`.
  auto as_is = [&](const QString& run) { return thai(run) || (longest >= 0 && run.size() > longest); };
  QString out;
  int from = 0;
  for (auto it = space.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    const QString run = text.mid(from, m.capturedStart() - from);
    out += (as_is(run) ? run : one_piece(run)) + m.captured();
    from = int(m.capturedEnd());
  }
  const QString run = text.mid(from);
  return out + (as_is(run) ? run : one_piece(run));
}

QString short_words_whole(const QString& text) {
  if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x0E00 && c.unicode() <= 0x0E7F; }))
    return text;
  return words_whole(text, 8);
}

int widest_word(const QFont& font, const QString& text) { return widest_part(font, text, true); }

QStringList caption_words(const QString& text) {
  static const QRegularExpression space(QStringLiteral("\\s+"));
  QString plain = text;
  plain.remove(QChar(0x2060));
  QStringList out;
  for (const QString& run : plain.split(space, Qt::SkipEmptyParts)) {
    if (!std::any_of(run.begin(), run.end(), [](QChar c) { return c.unicode() >= 0x0E00 && c.unicode() <= 0x0E7F; })) {
      out << run;
      continue;
    }
    QTextBoundaryFinder at(QTextBoundaryFinder::Line, run);
    for (int from = 0; at.toNextBoundary() != -1; from = int(at.position()))
      if (at.position() > from) out << run.mid(from, at.position() - from);
  }
  return out;
}

RoomLines lines_in(const QString& text, const QFont& font, int room) {
  RoomLines out;
  const QFontMetricsF fm(font);
  QStringList lines;
  for (const QString& para : text.split('\n')) {
    QString line;
    QTextBoundaryFinder at(QTextBoundaryFinder::Line, para);
    int from = 0;
    while (at.toNextBoundary() != -1) {
      if (kit::inside_number(para, int(at.position()))) continue;
      const QString piece = para.mid(from, at.position() - from);
      from = at.position();
      const QString joined = line + piece;
      if (line.isEmpty() || fm.horizontalAdvance(joined.trimmed()) <= room) {
        line = joined;
        continue;
      }
      lines << line.trimmed();
      line = piece;
    }
    // A piece alone wider than the room: cut, never broken inside.
    lines << line.trimmed();
  }
  for (QString& line : lines)
    if (fm.horizontalAdvance(line) > room) {
      // A pixel kept: the eliding measures in whole pixels, a cut text may
      // end a fraction past the room.
      line = fm.elidedText(line, Qt::ElideRight, std::max(1, room - 1));
      out.cut = true;
    }
  out.text = lines.join('\n');
  return out;
}

int _fit_tw(const QWidget* w, const std::optional<QFont>& font) {
  return widest_part(font ? *font : base_font(w), text_of(w), false);
}

int _fit_lw(const QWidget* w, const std::optional<QFont>& font) {
  return widest_part(font ? *font : base_font(w), text_of(w), true);
}

int _fit_oh(const QWidget* w) {
  if (auto* l = qobject_cast<const QLabel*>(w)) {
    // Asked at every width a layout tries: a sum of four numbers costs less
    // than any key to remember it under.
    const QMargins m = l->contentsMargins();
    int indent = l->indent();
    // A framed label left at the default indent is indented by Qt itself
    // (an "x" less its margins) when it aligns left or right.
    if (indent < 0 && l->frameWidth() > 0 && (l->alignment() & (Qt::AlignLeft | Qt::AlignRight)))
      indent = widest_part(l->font(), QStringLiteral("x"), false) - 2 * l->margin();
    return std::max(0, m.left() + m.right() + 2 * l->margin() + std::max(0, indent));
  }
  if (!is_text_kind(w)) return 0;
  // A round button says what it adds: the row then gives its text exactly the
  // box the button draws it in, so a caption wraps where it was measured to.
  if (auto* rb = qobject_cast<const kit::RoundButton*>(w)) return rb->text_overhead();
  // A button's own padding: its unwrapped request less its text.
  QVariant full = w->property("_fit_full");
  int req = full.isValid() ? full.toInt() : w->sizeHint().width();
  return std::max(0, req - _fit_tw(w, w->font()));
}

int _fit_nat(const QWidget* w) {
  if (!w) return 0;
  if (is_text_kind(w) && !text_of(w).isEmpty()) {
    QVariant full = w->property("_fit_full");
    if (full.isValid()) return full.toInt();
    const int nat = _fit_tw(w) + _fit_oh(w);
    // A label lays its line out in whole-pixel advances, which add up past
    // the measured width in a long number ("+12000.00" 2 px wider).
    if (auto* l = qobject_cast<const QLabel*>(w); l && l->textFormat() != Qt::RichText)
      return std::max(nat, QFontMetrics(base_font(w)).size(0, l->text()).width() + _fit_oh(w));
    return nat;
  }
  auto* box = qobject_cast<QBoxLayout*>(w->layout());
  if (!box) return _req_w(w);
  bool row = box->direction() == QBoxLayout::LeftToRight || box->direction() == QBoxLayout::RightToLeft;
  int sum = 0, widest = 0, shown = 0;
  for (int i = 0; i < box->count(); ++i) {
    QLayoutItem* item = box->itemAt(i);
    int v = 0;
    if (QWidget* c = item->widget()) {
      if (c->isHidden()) continue;
      v = _fit_nat(c);
    } else if (!item->spacerItem()) {
      v = item->sizeHint().width();
    }
    ++shown;
    sum += v;
    widest = std::max(widest, v);
  }
  QMargins m = box->contentsMargins();
  int spacing = std::max(0, box->spacing());
  return (row ? sum + spacing * std::max(0, shown - 1) : widest) + m.left() + m.right();
}

int wrap_of(const QWidget* w) { return w->property("_bq_wraplen").toInt(); }

bool _fit_wl(QWidget* w, int n) {
  if (!w) return false;
  w->setProperty("_bq_wrap", true);
  // The first call always applies: a label built wrapping must be told that
  // its line is whole, or it wraps its last word at its own natural width.
  if (w->property("_bq_wraplen").isValid() && std::abs(wrap_of(w) - n) <= 1) return false;
  w->setProperty("_bq_wraplen", n);
  int oh = _fit_oh(w);
  if (auto* l = qobject_cast<QLabel*>(w)) l->setWordWrap(n > 0);
  if (n > 0) {
    w->setMinimumWidth(0);
    w->setMaximumWidth(n + oh);
  } else {
    w->setMaximumWidth(QWIDGETSIZE_MAX);
  }
  return true;
}

const QFont& FontCache::font(const QString& family, int size, bool bold) {
  auto key = std::make_tuple(family, size, bold);
  auto it = fonts_.find(key);
  if (it == fonts_.end()) {
    QFont f(family);
    f.setPointSize(std::max(1, size));
    f.setBold(bold);
    it = fonts_.emplace(key, f).first;
  }
  return it->second;
}

int _fit_font(FontCache& cache, const QString& text, int width_px, const QString& family, int start, int low,
              bool bold) {
  std::string utf8 = text.toStdString();
  return view::fit_font(utf8, width_px, start, low, [&](std::string_view t, int size) {
    return QFontMetricsF(cache.font(family, size, bold)).horizontalAdvance(QString::fromUtf8(t.data(), int(t.size())));
  });
}

int _word_fit(const QString& text, int width_px, const QString& family, int size, int low, bool bold, double scale) {
  std::string utf8 = text.toStdString();
  // Measured in the font the label will get: its pixel size follows the scale,
  // so a plain point size would call a word fitting at 150 % that is cut.
  const kit::Scale at(scale);
  return view::word_fit(utf8, width_px, size, low, px(scale, 4), [&](std::string_view t, int s) {
    return QFontMetricsF(at.font(family, std::max(1, s), bold))
        .horizontalAdvance(QString::fromUtf8(t.data(), int(t.size())));
  });
}

view::MonoFit::Measure mono_measure(FontCache& cache, const QString& mono_family) {
  return [&cache, mono_family](const std::string& text, int size, bool bold) -> std::optional<double> {
    return QFontMetricsF(cache.font(mono_family, size, bold)).horizontalAdvance(QString::fromStdString(text));
  };
}

// ---------------------------------------------------------------- flow

FlowLayout::FlowLayout(QWidget* box, int gap, double scale, bool bottom)
    : QLayout(box), gap_(gap), scale_(scale), bottom_(bottom) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::add_group(QWidget* w) {
  addChildWidget(w);
  units_.push_back({new QWidgetItem(w)});
  invalidate();
}

void FlowLayout::add_pair(QWidget* a, QWidget* b) {
  addChildWidget(a);
  addChildWidget(b);
  units_.push_back({new QWidgetItem(a), new QWidgetItem(b)});
  invalidate();
}

void FlowLayout::set_tail(QWidget* w) {
  delete tail_;
  addChildWidget(w);
  tail_ = new QWidgetItem(w);
  invalidate();
}

void FlowLayout::wrap_at_row(const std::vector<QWidget*>& labels, int less, int least) {
  wrap_less_ = less;
  wrap_least_ = least;
  for (QWidget* w : labels) {
    w->setProperty("_bq_wrap", true);
    row_wrapped_.emplace_back(w);
  }
  invalidate();
}

int FlowLayout::row_wrap(int width) const { return std::max(px(scale_, wrap_least_), width - px(scale_, wrap_less_)); }

// A label wrapped at the row asks for one line up to the wrap width, and for
// the height of its text at the width it takes; a QLabel left to itself
// would pick a narrower, taller shape.
QSize FlowLayout::size_at(QLayoutItem* item, int width) const {
  QWidget* w = widget_of(item);
  if (!w || w->isHidden() || width <= 1 ||
      std::find(row_wrapped_.begin(), row_wrapped_.end(), w) == row_wrapped_.end())
    return hint_of(item);
  if (text_of(w).isEmpty()) return {0, 0};  // an empty text takes no room
  // Measured as the label lays its text out (hinted advances, wider than
  // the exact ones at small sizes), so the line it was given holds it.
  int nat = _fit_nat(w);
  if (auto* l = qobject_cast<const QLabel*>(w); l && !l->text().isEmpty())
    nat = std::max(nat, QFontMetrics(l->font()).size(0, l->text()).width() + _fit_oh(l) + 1);
  const int wide = std::min(nat, row_wrap(width) + _fit_oh(w));
  return {wide, w->hasHeightForWidth() ? std::max(w->heightForWidth(wide), w->minimumHeight()) : _req_h(w)};
}

void FlowLayout::addItem(QLayoutItem* item) { units_.push_back({item}); }

QLayoutItem* FlowLayout::itemAt(int i) const {
  for (const auto& u : units_)
    for (QLayoutItem* item : u)
      if (i-- == 0) return item;
  return i == 0 ? tail_ : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int i) {
  for (auto u = units_.begin(); u != units_.end(); ++u)
    for (auto it = u->begin(); it != u->end(); ++it)
      if (i-- == 0) {
        QLayoutItem* item = *it;
        u->erase(it);
        if (u->empty()) units_.erase(u);
        return item;
      }
  if (i == 0 && tail_) return std::exchange(tail_, nullptr);
  return nullptr;
}

int FlowLayout::count() const {
  int n = tail_ ? 1 : 0;
  for (const auto& u : units_) n += int(u.size());
  return n;
}

view::FlowResult FlowLayout::compute(int width) const {
  std::vector<std::vector<view::FlowSize>> units;
  for (const auto& u : units_) {
    std::vector<view::FlowSize> sizes;
    for (QLayoutItem* item : u) {
      QSize s = size_at(item, width);
      sizes.push_back({s.width(), s.height()});
    }
    units.push_back(std::move(sizes));
  }
  std::optional<view::FlowSize> tail;
  if (tail_ && !(widget_of(tail_) && widget_of(tail_)->isHidden())) {
    QSize s = hint_of(tail_);
    tail = view::FlowSize{s.width(), s.height()};
  }
  view::FlowMetrics m{px(scale_, gap_), px(scale_, 80), px(scale_, 14), px(scale_, 3), bottom_};
  return view::flow_layout(units, width, tail, m);
}

QSize FlowLayout::sizeHint() const {
  int w = 0;
  for (const auto& u : units_)
    for (QLayoutItem* item : u) w += size_at(item, 1 << 20).width() + px(scale_, gap_);
  if (tail_) w += hint_of(tail_).width();
  return {w, heightForWidth(w)};
}

QSize FlowLayout::minimumSize() const { return {0, heightForWidth(px(scale_, 80))}; }

int FlowLayout::heightForWidth(int w) const { return w <= 1 ? 0 : compute(w).height; }

void FlowLayout::setGeometry(const QRect& r) {
  QLayout::setGeometry(r);
  if (r.width() <= 1) return;
  for (const auto& w : row_wrapped_)
    if (w) _fit_wl(w, row_wrap(r.width()));
  last_ = compute(r.width());
  std::size_t i = 0;
  for (const auto& u : units_)
    for (QLayoutItem* item : u) {
      const auto& p = last_.groups[i++];
      const QSize s = size_at(item, r.width());
      put(item, QRect(r.x() + p.x, r.y() + p.y, s.width(), s.height()));
    }
  if (tail_ && last_.tail)
    put(tail_, QRect(r.x() + last_.tail->x, r.y() + last_.tail->y, hint_of(tail_).width(), hint_of(tail_).height()));
}

// ---------------------------------------------------------------- item lists

ItemListLayout::~ItemListLayout() {
  for (QLayoutItem* item : items_) delete item;
}

QLayoutItem* ItemListLayout::itemAt(int i) const { return i >= 0 && i < count() ? items_[i] : nullptr; }

QLayoutItem* ItemListLayout::takeAt(int i) {
  if (i < 0 || i >= count()) return nullptr;
  QLayoutItem* item = items_[i];
  items_.erase(items_.begin() + i);
  return item;
}

// ---------------------------------------------------------------- pair

PairLayout::PairLayout(QWidget* row, QWidget* left, QWidget* right, PairOpts o)
    : ItemListLayout(row), o_(std::move(o)), brake_(o_.clock) {
  setContentsMargins(0, 0, 0, 0);
  addChildWidget(left);
  addChildWidget(right);
  items_ = {new QWidgetItem(left), new QWidgetItem(right)};
  for (QWidget* w : o_.wrap) w->setProperty("_bq_wrap", true);
  if (QWidget* sq = o_.squeeze) {
    sq->setProperty("_bq_wrap", true);
    // A fixed width keeps the button's size while there is room; a width
    // that cuts its text is dropped at once.
    if (sq->minimumWidth() > 0 && sq->minimumWidth() == sq->maximumWidth()) {
      int full = sq->minimumWidth();
      int need = _fit_tw(sq) + _fit_oh(sq) / 2 + 2;
      if (full < need) {
        sq->setMinimumWidth(0);
        sq->setMaximumWidth(QWIDGETSIZE_MAX);
      } else {
        sq->setProperty("_fit_w0", full);
        sq->setProperty("_fit_full", full);
      }
    }
  }
}

void PairLayout::addItem(QLayoutItem* item) { delete item; }  // exactly two groups

view::PairOut PairLayout::decide(int width) const {
  if (items_.size() < 2) return {};
  view::PairIn in;
  in.width = width;
  in.gap = o_.gap;
  in.nl = _fit_nat(widget_of(items_[0]));
  in.nr = _fit_nat(widget_of(items_[1]));
  if (QWidget* sq = o_.squeeze) {
    in.squeeze = true;
    in.squeeze_one = o_.squeeze_one;
    in.sq_oh = _fit_oh(sq);
    in.sq_nat = _fit_nat(sq);
    in.sq_lw = _fit_lw(sq);
    // A button let go of its fixed width is still judged at that width, so
    // that letting go does not by itself make the row fit and take it back.
    const int w0 = sq->property("_fit_w0").toInt();
    if (w0 > in.sq_nat) {
      in.nr += w0 - in.sq_nat;
      in.sq_nat = w0;
    }
  }
  return view::pair_decide(in);
}

QWidget* PairLayout::group_of(QWidget* w) const {
  QWidget* left = widget_of(items_[0]);
  QWidget* right = widget_of(items_[1]);
  for (QWidget* p = w; p && p != parentWidget(); p = p->parentWidget())
    if (p == left || p == right) return p;
  return left;
}

void PairLayout::apply(int width, const view::PairOut& d) {
  bool changed = false;
  if (d.mode != mode_) {
    mode_ = d.mode;
    changed = true;
  }
  if (QWidget* sq = o_.squeeze) {
    int w0 = sq->property("_fit_w0").toInt();
    if (d.sq != 0) {
      // Squeezed, it still keeps room for its widest word: its row never
      // gives it less than the box that word is drawn in.
      const int least = _fit_lw(sq, sq->font()) + _fit_oh(sq);
      if (sq->minimumWidth() != least) sq->setMinimumWidth(least), changed = true;
      if (sq->property("_fit_full").isValid()) sq->setProperty("_fit_full", QVariant());
    } else if (w0 > 0 && sq->minimumWidth() != w0) {
      sq->setProperty("_fit_full", w0);
      changed = true;
    }
    if (_fit_wl(sq, d.sq)) changed = true;
    if (d.sq == 0 && w0 > 0) sq->setFixedWidth(w0);
  }
  for (QWidget* w : o_.wrap) {
    int n = 0;
    if (mode_ == 2) {
      QWidget* group = group_of(w);
      int other = group == w ? 0 : _fit_nat(group) - _fit_nat(w);
      n = view::pair_wrap_width(width, other, _fit_oh(w), px(o_.scale, 40), px(o_.scale, 2));
    }
    if (_fit_wl(w, n)) changed = true;
  }
  brake_.note(width, changed);
  sig_.reset();
  if (!changed) {
    QWidget* l = widget_of(items_[0]);
    QWidget* r = widget_of(items_[1]);
    sig_ = std::vector<int>{width, _req_w(l), _req_h(l), _req_w(r), _req_h(r)};
  } else {
    ++changes_;
  }
}

QSize PairLayout::sizeHint() const {
  if (items_.size() < 2) return {};
  int w = _fit_nat(widget_of(items_[0])) + o_.gap + _fit_nat(widget_of(items_[1]));
  return {w, heightForWidth(w)};
}


int PairLayout::heightForWidth(int width) const {
  if (items_.size() < 2) return 0;
  // Asked for a width it was not laid out at, the pair answers for the mode
  // that width takes: the mode in force would give a one-line height to a
  // row about to take two.
  const bool laid_out_here = sig_ && !sig_->empty() && (*sig_)[0] == width;
  int mode = mode_ && (laid_out_here || brake_.frozen().value_or(-1) == width) ? mode_ : decide(width).mode;
  if (mode == 1) {
    int nl = _fit_nat(widget_of(items_[0]));
    return std::max(height_at(items_[0], std::min(nl, width)), height_at(items_[1], std::max(1, width - nl - o_.gap)));
  }
  return height_at(items_[0], width) + px(o_.scale, o_.vgap) + height_at(items_[1], below_w(width));
}

int PairLayout::below_w(int width) const {
  QWidget* rt = widget_of(items_[1]);
  return o_.rfill ? width : std::min(width, std::min(_fit_nat(rt), rt->maximumWidth()));
}

void PairLayout::setGeometry(const QRect& r) {
  QLayout::setGeometry(r);
  if (items_.size() < 2) return;
  int W = r.width();
  if (W <= 1) return;
  QWidget* l = widget_of(items_[0]);
  QWidget* rt = widget_of(items_[1]);
  bool frozen = brake_.frozen_at(W);
  std::vector<int> sig{W, _req_w(l), _req_h(l), _req_w(rt), _req_h(rt)};
  if (!frozen && sig != sig_) apply(W, decide(W));
  // Placement follows the mode in force, even while frozen.
  int g = o_.gap;
  if (mode_ == 1) {
    int nl = std::min(_fit_nat(l), W);
    int wr = std::min(std::min(_fit_nat(rt), W), _req_w(rt) > 0 ? std::max(_req_w(rt), 1) : W);
    if (rt->maximumWidth() < wr) wr = rt->maximumWidth();
    int wl = o_.lfill ? std::max(0, W - g - wr) : nl;
    if (o_.rfill) wr = std::max(0, W - wl - g);
    int h = heightForWidth(W);
    int hl = height_at(items_[0], wl), hr = height_at(items_[1], wr);
    put(items_[0], QRect(r.x(), r.y() + (h - hl) / 2, wl, hl));
    int xr = o_.rfill ? wl + g : W - wr;
    put(items_[1], QRect(r.x() + xr, r.y() + (h - hr) / 2, wr, hr));
  } else {
    int hl = height_at(items_[0], W);
    put(items_[0], QRect(r.x(), r.y(), W, hl));
    // The height asked for was measured at this width too.
    int wr = below_w(W);
    int hr = height_at(items_[1], wr);
    int xr = (o_.below == Qt::AlignRight) ? W - wr : 0;
    put(items_[1], QRect(r.x() + xr, r.y() + hl + px(o_.scale, o_.vgap), wr, hr));
  }
}

// ---------------------------------------------------------------- buttons

ButtonRowLayout::ButtonRowLayout(QWidget* row, int low, int gap, core::Clock* clock)
    : ItemListLayout(row), low_(low), gap_(gap), brake_(clock) {
  setContentsMargins(0, 0, 0, 0);
}

void ButtonRowLayout::add_button(QWidget* w) {
  addChildWidget(w);
  w->setProperty("_bq_wrap", true);
  if (!w->property("_fit_f0").isValid()) w->setProperty("_fit_f0", w->font());
  items_.push_back(new QWidgetItem(w));
  invalidate();
}

void ButtonRowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

namespace {
// A font's size in its own unit: points, or pixels for a pixel-sized font.
int size_of(const QFont& f) { return f.pointSize() > 0 ? f.pointSize() : f.pixelSize(); }
QFont at_size(const QFont& f, int size) {
  QFont out(f);
  if (f.pointSize() > 0) out.setPointSize(std::max(1, size));
  else out.setPixelSize(std::max(1, size));
  return out;
}
}  // namespace

// A pixel-sized caption never shrinks below what its language can be read at.
int ButtonRowLayout::low_of(const QWidget* w) const {
  return base_font(w).pointSize() > 0 ? low_ : std::max(low_, kit::Scale::least_px());
}

ButtonRowLayout::Fit ButtonRowLayout::decide(int width) const {
  std::vector<QWidget*> ws;
  for (QLayoutItem* item : items_)
    if (QWidget* w = widget_of(item)) ws.push_back(w);
  Fit out;
  out.btn.size.resize(ws.size());
  out.btn.wrap.resize(ws.size());
  // Each button's least width: its widest word at the smallest size it may take.
  std::vector<double> least;
  int low = low_;
  for (QWidget* w : ws) {
    low = std::max(low, low_of(w));
    const int s = std::min(size_of(base_font(w)), low_of(w));
    least.push_back(_fit_lw(w, at_size(base_font(w), s)) + _fit_oh(w));
  }
  out.lines = view::button_lines(least, gap_, width);
  for (const auto& line : out.lines) {
    std::vector<int> base;
    double avail = width - gap_ * std::max<int>(0, int(line.size()) - 1);
    for (std::size_t i : line) {
      base.push_back(size_of(base_font(ws[i])));
      avail -= _fit_oh(ws[i]);
    }
    view::BtnFit fit = view::fit_buttons(avail, base, low, [&](std::size_t k, int size, bool word) -> double {
      ++measures_;
      QWidget* w = ws[line[k]];
      QFont f = at_size(base_font(w), size);
      return word ? _fit_lw(w, f) : _fit_tw(w, f);
    });
    for (std::size_t k = 0; k < line.size(); ++k) {
      out.btn.size[line[k]] = fit.size[k];
      out.btn.wrap[line[k]] = fit.wrap[k];
    }
  }
  return out;
}

std::vector<std::vector<std::size_t>> ButtonRowLayout::lines_at(int width) const {
  if (!lines_.empty() && geometry().width() == width) return lines_;
  std::vector<std::vector<std::size_t>> one(1);
  if (width <= 1) {
    for (std::size_t i = 0; i < items_.size(); ++i) one[0].push_back(i);
    return one;
  }
  return decide(width).lines;
}

QSize ButtonRowLayout::sizeHint() const {
  int w = 0, h = 0;
  for (QLayoutItem* item : items_)
    if (QWidget* b = widget_of(item)) {
      w += _fit_tw(b) + _fit_oh(b) + gap_;
      h = std::max(h, _req_h(b));
    }
  return {std::max(0, w - gap_), h};
}

int ButtonRowLayout::heightForWidth(int width) const {
  // Lines take the height of their tallest button, with a gap between two.
  int total = 0;
  const auto lines = lines_at(width);
  for (const auto& line : lines) {
    int h = 0;
    for (std::size_t i : line) {
      if (i >= items_.size()) continue;
      QLayoutItem* item = items_[i];
      QWidget* b = widget_of(item);
      if (!b) continue;
      int wl = wrap_of(b);
      int bw = wl > 0 ? wl + _fit_oh(b) : _fit_tw(b, b->font()) + _fit_oh(b);
      h = std::max(h, height_at(item, bw));
    }
    total += h;
  }
  return total + gap_ * std::max<int>(0, int(lines.size()) - 1);
}

void ButtonRowLayout::setGeometry(const QRect& r) {
  QLayout::setGeometry(r);
  int W = width_of_ ? width_of_() : r.width();
  if (W <= 1 || items_.empty()) return;
  std::vector<int> sig{W, sizeHint().width(), sizeHint().height()};
  if (!brake_.frozen_at(W) && sig != sig_) {
    Fit fit = decide(W);
    bool changed = fit.lines != lines_;
    lines_ = fit.lines;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      QWidget* b = widget_of(items_[i]);
      if (!b) continue;
      QFont f = at_size(base_font(b), fit.btn.size[i]);
      if (fit.btn.size[i] == size_of(base_font(b))) f = base_font(b);
      if (b->font() != f) b->setFont(f), changed = true;
      if (_fit_wl(b, fit.btn.wrap[i])) changed = true;
    }
    brake_.note(W, changed);
    sig_.reset();
    if (!changed) sig_ = std::vector<int>{W, sizeHint().width(), sizeHint().height()};
  }
  if (lines_.empty()) {
    lines_.emplace_back();
    for (std::size_t i = 0; i < items_.size(); ++i) lines_[0].push_back(i);
  }
  // Each line: every text wrapped or whole plus its overhead; what is left is shared.
  int y = r.y();
  for (const auto& line : lines_) {
    std::vector<int> widths;
    int used = 0;
    for (std::size_t i : line) {
      QLayoutItem* item = items_[i];
      QWidget* b = widget_of(item);
      int wl = b ? wrap_of(b) : 0;
      int bw = b ? (wl > 0 ? wl : _fit_tw(b, b->font())) + _fit_oh(b) : item->sizeHint().width();
      widths.push_back(bw);
      used += bw;
    }
    const int n = int(line.size());
    // A line that the fit left a pixel or two over its room (rounded
    // widths) takes a pixel each from its widest buttons rather than pass
    // its edge.
    if (int over = used + gap_ * (n - 1) - r.width(); over > 0 && over <= n) {
      std::vector<std::size_t> order(widths.size());
      std::iota(order.begin(), order.end(), std::size_t(0));
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return widths[a] > widths[b]; });
      for (std::size_t i = 0; over > 0; ++i, --over, --used) --widths[order[i]];
    }
    int extra = std::max(0, r.width() - used - gap_ * (n - 1)) / std::max(1, n);
    int x = r.x();
    int h = lines_.size() == 1 ? r.height() : 0;
    for (std::size_t k = 0; k < line.size(); ++k) h = std::max(h, height_at(items_[line[k]], widths[k] + extra));
    for (std::size_t k = 0; k < line.size(); ++k) {
      int bw = widths[k] + extra;
      put(items_[line[k]], QRect(x, y, bw, h));
      x += bw + gap_;
    }
    y += h + gap_;
  }
}

// ---------------------------------------------------------------- big check

BigCheck::BigCheck(QWidget* parent, const QString& text, bool checked, std::function<void()> command, bool enabled,
                   int size, const QString& fg, bool bold, double scale)
    : QWidget(parent),
      checked_(checked),
      enabled_(enabled),
      command_(std::move(command)),
      s_(std::max(px(scale, 10), px(scale, size))),
      fg_(fg),
      scale_(scale) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, brisquel::fit::palette("card"));
  setPalette(pal);
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  auto* lay = new QHBoxLayout(this);
  lay->setContentsMargins(s_ + 2 + 2 + 4, 0, 0, 0);
  label_ = new kit::TextLabel(text, this);
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(true);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label_->setProperty("_bq_wrap", true);
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Sized like every kit label, so it shrinks and grows with the UI scale.
  label_->setFont(kit::Scale(scale).font(QString::fromUtf8(std::string(config::FONT).c_str()), config::FS_BODY, bold));
  QPalette lp = label_->palette();
  lp.setColor(QPalette::WindowText, label_colour());
  label_->setPalette(lp);
  lay->addWidget(label_, 1);
  setMinimumHeight(s_ + 2);
}

QColor BigCheck::box_colour() const {
  if (checked_) return fg_.isEmpty() ? brisquel::fit::palette("amber") : QColor(fg_);
  return brisquel::fit::palette(enabled_ ? "text3" : "text_dim");
}

QColor BigCheck::label_colour() const {
  if (!enabled_) return brisquel::fit::palette("text_dim");
  return fg_.isEmpty() ? brisquel::fit::palette("text") : QColor(fg_);
}

void BigCheck::set_checked(bool v) {
  checked_ = v;
  update();
}

void BigCheck::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !enabled_) return;
  set_checked(!checked_);
  if (command_) command_();
}

void BigCheck::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The label wraps at what is left beside the box.
  int w = width() - (s_ + 2) - px(scale_, 14);
  if (w > px(scale_, 60) && std::abs(wrap_of(label_) - w) > px(scale_, 4)) {
    label_->setProperty("_bq_wraplen", w);
    label_->setMaximumWidth(w);
  }
}

void BigCheck::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  double s = s_;
  int top = (height() - (s_ + 2)) / 2;
  p.translate(0, top);
  QColor c = box_colour();
  if (checked_) {
    p.setPen(c);
    p.setBrush(c);
    p.drawRect(QRectF(1, 1, s - 1, s - 1));
    QPen pen(brisquel::fit::palette("ink"), std::max(2.0, std::floor(s / 7)));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath tick;
    tick.moveTo(0.24 * s, 0.53 * s);
    tick.lineTo(0.43 * s, 0.72 * s);
    tick.lineTo(0.78 * s, 0.30 * s);
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
  } else {
    p.setPen(QPen(c, std::max(1, px(scale_, 1.5))));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(1, 1, s - 1, s - 1));
  }
}

// ---------------------------------------------------------------- ladder

void _set_ladder(QPlainTextEdit* box, const QString& txt, const std::optional<view::LadderMeta>& meta, int step,
                 const QTextCharFormat& cur) {
  if (!box) return;
  box->setReadOnly(false);
  box->setPlainText(txt);
  box->setReadOnly(true);
  auto mark = view::ladder_mark(meta, step);
  if (!mark) return;
  QTextBlock line = box->document()->findBlockByNumber(mark->line - 1);
  if (!line.isValid()) return;
  QTextCursor c(line);
  int from = std::min(mark->from, line.length() - 1), to = std::min(mark->to, line.length() - 1);
  c.setPosition(line.position() + from);
  c.setPosition(line.position() + to, QTextCursor::KeepAnchor);
  c.mergeCharFormat(cur);
}

LadderFit::LadderFit(QWidget* host, const QFont& mono, std::function<void(int)> apply, double scale)
    : QObject(host), host_(host), apply_(std::move(apply)), scale_(scale) {
  QFont bold(mono);
  bold.setBold(true);
  dw_ = QFontMetricsF(bold).horizontalAdvance(QLatin1Char('0'));
  host->installEventFilter(this);
  QTimer::singleShot(0, this, [this] { check(); });
}

bool LadderFit::eventFilter(QObject* o, QEvent* e) {
  if (o == host_ && e->type() == QEvent::Resize) check();
  return false;
}

void LadderFit::check() {
  if (!host_) return;
  if (auto budget = budget_.on_width(host_->width(), dw_, px(scale_, 20))) {
    try {
      if (apply_) apply_(*budget);
    } catch (...) {
      // A failed refill keeps the old ladder; the next size change tries again.
    }
  }
}

}  // namespace brisquel::fit
