#pragma once
// A read-only log of coloured lines, newest on top, for a log that gains
// lines every second. Adding a line costs only its text: a line is laid out
// (wrapped to the width and shaped) when it is first painted or measured,
// and keeps that layout while the width and the font stay. Only the lines in
// view are painted. The user scrolls line by line, selects with the mouse
// (a double click takes a word) and copies (Ctrl+C, Ctrl+A, the context
// menu); a screen reader is told its lines as read-only text; a view
// scrolled away from the top keeps showing the same lines as new ones come
// in above them.

#include <QAbstractScrollArea>
#include <QColor>
#include <QString>
#include <QTextLayout>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace brisquel::kit {

// Whether a view whose scroll bar stands at `value` of `max` (page `page`)
// counts as at the top: there new lines come into view; further down the
// lines in view stay.
bool follows_top(int value, int max, int page);

class LogView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  struct Line {
    QString text;
    int tone = 0;  // index into the tones; outside them: the palette's text colour
  };
  explicit LogView(QWidget* parent = nullptr);
  ~LogView() override;

  // The colour of each tone.
  void set_tones(std::vector<QColor> tones);
  // Puts `lines` (oldest first) above the lines held. At the top the newest
  // line comes into view; scrolled down, the view keeps its lines.
  void add_lines(std::span<const Line> oldest_first);
  // Keeps the newest `keep` lines.
  void cut_to(int keep);
  void clear();

  int line_count() const { return int(lines_.size()); }
  // Line `i`, 0 the newest.
  const QString& line_text(int i) const { return lines_[std::size_t(i)].text; }
  QColor line_colour(int i) const;
  // The lines, newest first, each ended by a newline.
  QString toPlainText() const;
  // The line painted at `p` (viewport coordinates); -1 for none.
  int line_at(QPoint p) const;
  // How many rows line `i` takes at the current width.
  int rows_of(int i) const;
  // Where each row of line `i` starts in its text.
  std::vector<int> row_starts(int i) const;
  // How many lines have been laid out since the view was made (tests, benchmarks).
  std::int64_t layouts_made() const { return layouts_made_; }
  // How many lines hold their layout now: the newest laid out, at most
  // MAX_LAYOUTS; the rest keep only how many rows they take.
  int layouts_held() const { return int(laid_.size()); }
  // Enough for every line a view can show at once, and a page or two more.
  static constexpr int MAX_LAYOUTS = 256;

  QString selected_text() const;
  bool has_selection() const { return anchor_ != caret_; }
  void select_all();
  void copy() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  struct Held {
    QString text;
    int tone = 0;
    std::int64_t serial = 0;                // grows with each line added: a selection survives new lines
    mutable std::unique_ptr<QTextLayout> layout;  // nothing until first needed at this width
    mutable int rows = 0;                         // rows at this width once laid out; 0: not yet
  };
  // A place in the text: the line's serial and a character offset in it.
  // Serials of the lines held run without a gap, newest_ down.
  struct Pos {
    std::int64_t serial = 0;
    int offset = 0;
    bool operator==(const Pos&) const = default;
  };

  QTextLayout& layout_of(int i) const;
  int rows(int i) const { return std::max(1, lines_[std::size_t(i)].rows); }
  int index_of(std::int64_t serial) const { return int(newest_ - serial); }
  // The place of the empty row after the oldest line (a serial no line has).
  std::int64_t tail_serial() const { return newest_ - std::int64_t(lines_.size()); }
  void drop_layouts();
  // Sets the scroll bar's range and value from the lines and top_/top_row_.
  void sync_bar();
  // The top line and row for scroll bar value `v`.
  void top_from(int v);
  int value_of_top() const;
  std::optional<Pos> hit(QPoint p) const;
  // The selection as (newer end, older end) in display order.
  std::pair<Pos, Pos> ordered() const;
  // The height of the empty row after the oldest line.
  double tail_height() const;

  std::deque<Held> lines_;  // newest first
  std::int64_t newest_ = 0;  // serial of lines_.front()
  std::vector<QColor> tones_;
  int top_ = 0, top_row_ = 0;  // the line at the top of the view and its first row shown
  mutable int extra_rows_ = 0;  // rows past each line's first among the laid-out lines
  mutable std::int64_t layouts_made_ = 0;
  // Serials of the lines holding a layout, oldest laid out first: a run log
  // of thousands of lines keeps the shaping of only the newest laid out.
  mutable std::deque<std::int64_t> laid_;
  mutable double tail_height_ = -1;
  int laid_width_ = -1;  // the viewport width the layouts were made for  // -1: not measured at this font
  bool syncing_ = false;
  Pos anchor_, caret_;
  bool dragging_ = false;
};

}  // namespace brisquel::kit
