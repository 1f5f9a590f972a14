#include "app/kit/log_view.h"
#include "app/kit/line_breaks.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

namespace brisquel::kit {

namespace {

// The last place at or before `pos` where a line may break.
int break_before(const QString& text, int pos) {
  QTextBoundaryFinder at(QTextBoundaryFinder::Line, text);
  at.setPosition(pos);
  return at.isAtBoundary() ? pos : int(at.toPreviousBoundary());
}

// The space around the text, as a plain text editor leaves it.
constexpr int MARGIN = 4;

// What a screen reader is told of the log: read-only lines of text, all of
// them, newest first, as the plain text box it replaced told it.
class LogViewAccessible final : public QAccessibleWidget {
 public:
  explicit LogViewAccessible(LogView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return static_cast<const LogView*>(widget())->toPlainText();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.multiLine = true;
    s.selectableText = true;
    return s;
  }
};

QAccessibleInterface* log_view_accessible(const QString& class_name, QObject* object) {
  if (class_name != QLatin1String(LogView::staticMetaObject.className())) return nullptr;
  auto* view = qobject_cast<LogView*>(object);
  return view ? new LogViewAccessible(view) : nullptr;
}

}  // namespace

bool follows_top(int value, int max, int page) {
  return max <= 0 || double(value) / std::max(1, max + page) < 0.05;
}

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
  static const bool accessible = (QAccessible::installFactory(log_view_accessible), true);
  (void)accessible;
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setCursor(Qt::IBeamCursor);
  sync_bar();
}

LogView::~LogView() = default;

void LogView::set_tones(std::vector<QColor> tones) {
  tones_ = std::move(tones);
  viewport()->update();
}

QColor LogView::line_colour(int i) const {
  const int tone = lines_[std::size_t(i)].tone;
  return tone >= 0 && tone < int(tones_.size()) ? tones_[std::size_t(tone)] : palette().color(QPalette::Text);
}

void LogView::add_lines(std::span<const Line> oldest_first) {
  if (oldest_first.empty()) return;
  const QScrollBar* sb = verticalScrollBar();
  const bool at_top = follows_top(sb->value(), sb->maximum(), sb->pageStep());
  for (const Line& l : oldest_first) lines_.push_front(Held{l.text, l.tone, ++newest_, nullptr, 0});
  if (at_top) {
    top_ = 0;
    top_row_ = 0;
  } else {
    top_ += int(oldest_first.size());
  }
  sync_bar();
  viewport()->update();
}

void LogView::cut_to(int keep) {
  keep = std::max(0, keep);
  if (int(lines_.size()) <= keep) return;
  while (int(lines_.size()) > keep) {
    if (lines_.back().rows) extra_rows_ -= lines_.back().rows - 1;
    lines_.pop_back();
  }
  std::erase_if(laid_, [this](std::int64_t serial) { return serial <= tail_serial(); });
  // A selection end on a line cut off moves to the empty row after the oldest line left.
  for (Pos* end : {&anchor_, &caret_})
    if (end->serial < tail_serial()) *end = Pos{tail_serial(), 0};
  if (top_ >= int(lines_.size())) {
    top_ = std::max(0, int(lines_.size()) - 1);
    top_row_ = 0;
  }
  sync_bar();
  viewport()->update();
}

void LogView::clear() {
  lines_.clear();
  laid_.clear();
  extra_rows_ = 0;
  top_ = top_row_ = 0;
  anchor_ = caret_ = Pos{tail_serial(), 0};
  sync_bar();
  viewport()->update();
}

QString LogView::toPlainText() const {
  QString out;
  for (const Held& h : lines_) {
    out += h.text;
    out += QLatin1Char('\n');
  }
  return out;
}

QTextLayout& LogView::layout_of(int i) const {
  const Held& h = lines_[std::size_t(i)];
  if (h.layout) return *h.layout;
  auto layout = std::make_unique<QTextLayout>(h.text, font());
  QTextOption option;
  // Long lines wrap inside the view; a word longer than the view breaks anywhere.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout->setTextOption(option);
  // The shaping is kept for every later paint of the line.
  layout->setCacheEnabled(true);
  const double width = std::max(1, viewport()->width() - 2 * MARGIN);
  double y = 0;
  layout->beginLayout();
  for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
    row.setLeadingIncluded(true);
    row.setLineWidth(width);
    // A row that would end inside a number ends at the last break before
    // it; only a number wider than a whole row breaks.
    if (const int end = row.textStart() + row.textLength(); inside_number(h.text, end))
      if (const int before = break_before(h.text, number_start(h.text, end)); before > row.textStart())
        row.setNumColumns(before - row.textStart(), width);
    row.setPosition(QPointF(MARGIN, y));
    y += row.height();
    if (row.leading() < 0) y += std::ceil(row.leading());
  }
  layout->endLayout();
  const int rows = std::max(1, layout->lineCount());
  if (!h.rows) extra_rows_ += rows - 1;
  else extra_rows_ += rows - h.rows;
  h.rows = rows;
  ++layouts_made_;
  h.layout = std::move(layout);
  // The line laid out longest ago gives its layout up; its row count stays,
  // so the scroll range does not move.
  laid_.push_back(h.serial);
  while (int(laid_.size()) > MAX_LAYOUTS) {
    const int old = index_of(laid_.front());
    laid_.pop_front();
    if (old >= 0 && old < int(lines_.size()) && old != i) lines_[std::size_t(old)].layout.reset();
  }
  return *h.layout;
}

int LogView::rows_of(int i) const { return std::max(1, layout_of(i).lineCount()); }

std::vector<int> LogView::row_starts(int i) const {
  const QTextLayout& l = layout_of(i);
  std::vector<int> out;
  for (int r = 0; r < l.lineCount(); ++r) out.push_back(l.lineAt(r).textStart());
  return out;
}

void LogView::drop_layouts() {
  for (Held& h : lines_) {
    h.layout.reset();
    h.rows = 0;
  }
  laid_.clear();
  extra_rows_ = 0;
  tail_height_ = -1;
  top_row_ = 0;
}

int LogView::value_of_top() const {
  int v = top_row_;
  for (int i = 0; i < top_ && i < int(lines_.size()); ++i) v += rows(i);
  return v;
}

void LogView::top_from(int v) {
  top_ = 0;
  top_row_ = 0;
  for (int i = 0; i < int(lines_.size()); ++i) {
    const int r = rows(i);
    if (v < r) {
      top_ = i;
      top_row_ = v;
      return;
    }
    v -= r;
    top_ = i;
    top_row_ = r - 1;
  }
}

void LogView::sync_bar() {
  // Rows as a plain text editor counts them: every row of the lines laid
  // out, one for each line not yet laid out, and an empty row after the
  // oldest line (with the bottom margin) that a scroll to the end shows.
  const int total = int(lines_.size()) + extra_rows_ + 1;
  int max = 0, page = 0;
  if (isVisible()) {
    // The rows that fit at the bottom: the oldest lines, laid out, until the view is full.
    const double room = viewport()->height() - MARGIN - 1;
    double y = tail_height() + MARGIN;
    page = y > room ? 0 : 1;
    for (int i = int(lines_.size()) - 1; i >= 0 && y <= room; --i) {
      const QTextLayout& l = layout_of(i);
      y += l.boundingRect().bottom();
      const int n = std::max(1, l.lineCount());
      int hidden = 0;
      if (y > room)
        while (hidden < n && l.lineAt(hidden).naturalTextRect().top() < y - room) ++hidden;
      page += n - hidden;
    }
    max = std::max(0, total - page);
  } else {
    max = std::max(0, total - 1);
    page = int(viewport()->height() / QFontMetricsF(font()).lineSpacing());
  }
  QScrollBar* sb = verticalScrollBar();
  syncing_ = true;
  sb->setRange(0, max);
  sb->setPageStep(page);
  int v = value_of_top();
  if (v > max) {
    top_from(max);
    v = max;
  }
  sb->setValue(v);
  syncing_ = false;
}

double LogView::tail_height() const {
  if (tail_height_ < 0) {
    QTextLayout empty(QString(), font());
    empty.beginLayout();
    QTextLine row = empty.createLine();
    row.setLeadingIncluded(true);
    row.setLineWidth(std::max(1, viewport()->width() - 2 * MARGIN));
    empty.endLayout();
    tail_height_ = row.height() + (row.leading() < 0 ? std::ceil(row.leading()) : 0);
  }
  return tail_height_;
}

void LogView::scrollContentsBy(int, int) {
  if (syncing_) return;
  top_from(verticalScrollBar()->value());
  viewport()->update();
}

void LogView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  // Lines wrap at the width: only a new width lays them out again.
  if (viewport()->width() != laid_width_) {
    drop_layouts();
    laid_width_ = viewport()->width();
  }
  sync_bar();
}

void LogView::showEvent(QShowEvent* e) {
  QAbstractScrollArea::showEvent(e);
  sync_bar();  // a hidden view counts its rows without laying lines out
}

void LogView::changeEvent(QEvent* e) {
  QAbstractScrollArea::changeEvent(e);
  if (e->type() == QEvent::FontChange || e->type() == QEvent::LayoutDirectionChange) {
    drop_layouts();
    sync_bar();
    viewport()->update();
  }
}

std::pair<LogView::Pos, LogView::Pos> LogView::ordered() const {
  const bool anchor_first =
      anchor_.serial > caret_.serial || (anchor_.serial == caret_.serial && anchor_.offset <= caret_.offset);
  return anchor_first ? std::pair{anchor_, caret_} : std::pair{caret_, anchor_};
}

void LogView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const int extra_before = extra_rows_;
  const auto [from, to] = ordered();
  const bool selecting = from != to;
  const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
  QTextCharFormat picked;
  picked.setBackground(palette().brush(group, QPalette::Highlight));
  picked.setForeground(palette().brush(group, QPalette::HighlightedText));
  const double bottom = viewport()->height();
  double y = top_ == 0 ? MARGIN : 0;
  for (int i = top_; i < int(lines_.size()) && y < bottom; ++i) {
    const QTextLayout& l = layout_of(i);
    const Held& h = lines_[std::size_t(i)];
    double shift = 0;
    if (i == top_ && top_row_ > 0 && top_row_ < l.lineCount()) shift = l.lineAt(top_row_).y();
    QList<QTextLayout::FormatRange> marks;
    if (selecting && h.serial <= from.serial && h.serial >= to.serial) {
      const int start = h.serial == from.serial ? from.offset : 0;
      // a selection going on past the line takes its end of line too
      const int end = h.serial == to.serial ? to.offset : int(h.text.size()) + 1;
      if (end > start) marks.push_back({start, end - start, picked});
    }
    p.setPen(line_colour(i));
    l.draw(&p, QPointF(0, y - shift), marks);
    y += l.boundingRect().bottom() - shift;
  }
  // Lines laid out for this paint may wrap: the bar counts their rows.
  if (extra_rows_ != extra_before) sync_bar();
}

std::optional<LogView::Pos> LogView::hit(QPoint at) const {
  if (lines_.empty()) return std::nullopt;
  double y = top_ == 0 ? MARGIN : 0;
  const int last = int(lines_.size()) - 1;
  for (int i = top_; i <= last; ++i) {
    const QTextLayout& l = layout_of(i);
    double shift = 0;
    if (i == top_ && top_row_ > 0 && top_row_ < l.lineCount()) shift = l.lineAt(top_row_).y();
    const double h = l.boundingRect().bottom() - shift;
    const Held& held = lines_[std::size_t(i)];
    if (at.y() < y + h || i == last) {
      if (at.y() >= y + h) return Pos{tail_serial(), 0};  // past the last line: the empty row after it
      const double ly = at.y() - y + shift;
      for (int r = 0; r < l.lineCount(); ++r) {
        const QTextLine row = l.lineAt(r);
        if (ly < row.y() + row.height() || r == l.lineCount() - 1)
          return Pos{held.serial, row.xToCursor(at.x())};
      }
      return Pos{held.serial, 0};
    }
    y += h;
  }
  return std::nullopt;
}

int LogView::line_at(QPoint at) const {
  const auto pos = hit(at);
  return pos && pos->serial != tail_serial() ? index_of(pos->serial) : -1;
}

QString LogView::selected_text() const {
  const auto [from, to] = ordered();
  if (from == to) return {};
  QString out;
  for (std::int64_t s = from.serial; s >= to.serial; --s) {
    if (s != from.serial) out += QLatin1Char('\n');
    const int i = index_of(s);
    if (i < 0 || i >= int(lines_.size())) continue;  // the empty row after the oldest line
    const QString& text = lines_[std::size_t(i)].text;
    const int start = s == from.serial ? from.offset : 0;
    const int end = s == to.serial ? to.offset : int(text.size());
    out += text.mid(start, std::max(0, end - start));
  }
  return out;
}

void LogView::select_all() {
  if (lines_.empty()) return;
  anchor_ = Pos{lines_.front().serial, 0};
  caret_ = Pos{tail_serial(), 0};
  viewport()->update();
}

void LogView::copy() const {
  if (has_selection()) QGuiApplication::clipboard()->setText(selected_text());
}

void LogView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(e);
  const auto pos = hit(e->position().toPoint());
  if (!pos) return;
  caret_ = *pos;
  if (!(e->modifiers() & Qt::ShiftModifier)) anchor_ = *pos;
  dragging_ = true;
  viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return QAbstractScrollArea::mouseMoveEvent(e);
  const QPoint at = e->position().toPoint();
  // Dragging past an edge scrolls that way.
  if (at.y() < 0)
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  else if (at.y() > viewport()->height())
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  if (const auto pos = hit(QPoint(at.x(), std::clamp(at.y(), 0, viewport()->height() - 1)))) caret_ = *pos;
  viewport()->update();
}

void LogView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !dragging_) return QAbstractScrollArea::mouseReleaseEvent(e);
  dragging_ = false;
  if (has_selection() && QGuiApplication::clipboard()->supportsSelection())
    QGuiApplication::clipboard()->setText(selected_text(), QClipboard::Selection);
}

void LogView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mouseDoubleClickEvent(e);
  const auto pos = hit(e->position().toPoint());
  if (!pos || pos->serial == tail_serial()) return;  // nothing to take below the last line
  const QString& text = lines_[std::size_t(index_of(pos->serial))].text;
  QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
  words.setPosition(std::min(pos->offset, int(text.size())));
  int start = words.isAtBoundary() && (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
                  ? pos->offset
                  : std::max(0, int(words.toPreviousBoundary()));
  words.setPosition(start);
  int end = int(words.toNextBoundary());
  if (end < 0) end = int(text.size());
  anchor_ = Pos{pos->serial, start};
  caret_ = Pos{pos->serial, end};
  dragging_ = false;
  viewport()->update();
}

void LogView::keyPressEvent(QKeyEvent* e) {
  if (e == QKeySequence::Copy) {
    copy();
    return;
  }
  if (e == QKeySequence::SelectAll) {
    select_all();
    return;
  }
  QAbstractScrollArea::keyPressEvent(e);
}

void LogView::contextMenuEvent(QContextMenuEvent* e) {
  // The plain text editor's own words, so the platform's translations serve.
  QMenu menu(this);
  QAction* copy_act = menu.addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy") + QLatin1Char('\t') +
                                         QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText),
                                     this, [this] { copy(); });
  copy_act->setEnabled(has_selection());
  menu.addSeparator();
  QAction* all_act = menu.addAction(QCoreApplication::translate("QWidgetTextControl", "Select All") + QLatin1Char('\t') +
                                        QKeySequence(QKeySequence::SelectAll).toString(QKeySequence::NativeText),
                                    this, [this] { select_all(); });
  all_act->setEnabled(!lines_.empty());
  menu.exec(e->globalPos());
}

}  // namespace brisquel::kit
