#pragma once
// Rows that fit the width they really get, in every language and at every
// scale: a flow of groups (kept pairs stay together while they fit), a pair
// of groups on one line or the right one below, a row of buttons that wraps
// words before it shrinks fonts, a large drawn check box with a wrapping
// label, and the run card's ladder box. The layouts measure with size hints
// and QFontMetrics and decide with the plain functions of app/view/fit_core;
// they never probe with hidden widgets. A widget whose wrap width a layout
// manages carries the property "_bq_wrap", so other automatic wrapping skips it.

#include <QFont>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCharFormat>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/view/fit_core.h"
#include "app/view/summaries.h"

class QLabel;

namespace brisquel::fit {

// px at a scale factor: n pixels at 100 %, scaled and truncated.
inline int px(double scale, double n) { return int(n * scale); }

// ---- measures ----
// The text of a label or button ("" for other widgets).
QString text_of(const QWidget* w);
// _fit_f0: the font a widget had before any shrinking, else its font.
QFont base_font(const QWidget* w);
// _req_w / _req_h: what the widget asks for (its size hint, at least its minimum).
int _req_w(const QWidget* w);
int _req_h(const QWidget* w);
// _fit_tw: the widest line of the widget's text in `font` (else _fit_f0, else its font).
int _fit_tw(const QWidget* w, const std::optional<QFont>& font = std::nullopt);
// _fit_lw: the widest word of the text.
int _fit_lw(const QWidget* w, const std::optional<QFont>& font = std::nullopt);
// _fit_oh: what the widget adds around its text. Labels by their margins; a
// round button by its own text box; other buttons from their size hint.
int _fit_oh(const QWidget* w);
// _fit_nat: natural width: a text widget unwrapped (or its _fit_full), a box
// layout's children in a row summed, in a column the widest.
int _fit_nat(const QWidget* w);
// _fit_wl: sets the wrap width (0: none) when it differs by more than 1 px.
bool _fit_wl(QWidget* w, int n);
int wrap_of(const QWidget* w);

// The text with a word joiner between neighbouring katakana: a katakana
// word ("メンバー") is one piece, where the line breaker would break it
// between any two of its letters.
QString join_katakana(const QString& text);
// The text as one piece: a word joiner wherever a line could break it, for
// a short word of a script that breaks anywhere ("自分" never "自 / 分").
QString one_piece(const QString& text);
// The text with each of its words whole: every run between spaces is one
// piece ("團隊模式", "배팅금액설정"), for a short caption that must never
// break inside a word. Thai runs are left to the line breaker, which
// breaks them only between words (and beside any joiner). With `longest`
// set, a run of more characters is a phrase (a Japanese or Chinese
// sentence has no spaces) and is left to the line breaker too.
QString words_whole(const QString& text, int longest = -1);
// The short words of a value or a list whole ("(自動)", "帕羅利 (連壓)",
// "(合計 2,000.00)"), a longer run broken as its script allows. A text with
// Thai is left as it is: Thai's breaker breaks beside any joiner.
QString short_words_whole(const QString& text);
// The widest run between spaces of `text` in `font`: the least room a
// caption needs to show each run whole.
int widest_word(const QFont& font, const QString& text);
// A caption's words as its reader takes them: the runs between spaces, a
// Thai run split between its own words ("โหมด", "ทีม"), joiners dropped.
QStringList caption_words(const QString& text);

// A caption in a fixed room at a size it can be read at: its pieces (words,
// or the characters of a script that breaks between them), in order, as
// many to a line as fit; a piece wider than the room is cut with "…".
// `text` holds the lines joined by line breaks; `cut` tells that a piece
// was cut (the caller then offers the whole text as a tooltip).
struct RoomLines {
  QString text;
  bool cut = false;
};
RoomLines lines_in(const QString& text, const QFont& font, int room);

// _font_cache: fonts by (family, size, bold); emptied on a scale change.
class FontCache {
 public:
  const QFont& font(const QString& family, int size, bool bold);
  void clear() { fonts_.clear(); }
  std::size_t size() const { return fonts_.size(); }

 private:
  std::map<std::tuple<QString, int, bool>, QFont> fonts_;
};
// _fit_font / _word_fit in point sizes of `family`; _word_fit measures at `scale`.
int _fit_font(FontCache& cache, const QString& text, int width_px, const QString& family, int start = 9, int low = 6,
              bool bold = false);
int _word_fit(const QString& text, int width_px, const QString& family, int size, int low = 6, bool bold = true,
              double scale = 1.0);

// ---- flow (_team_flow) ----
class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* box, int gap = 8, double scale = 1.0, bool bottom = false);
  ~FlowLayout() override;
  void add_group(QWidget* w);
  void add_pair(QWidget* a, QWidget* b);  // kept together on one row while it fits
  void set_tail(QWidget* w);              // sits at the right end
  // Labels that wrap at the row's width less `less` (never under `least`;
  // both unscaled), following every width change; each asks for its text
  // on one line as far as that width allows.
  void wrap_at_row(const std::vector<QWidget*>& labels, int less = 8, int least = 60);
  const view::FlowResult& last() const { return last_; }

  void addItem(QLayoutItem* item) override;
  QLayoutItem* itemAt(int i) const override;
  QLayoutItem* takeAt(int i) override;
  int count() const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;
  void setGeometry(const QRect& r) override;

 private:
  view::FlowResult compute(int width) const;
  QSize size_at(QLayoutItem* item, int width) const;
  int row_wrap(int width) const;
  std::vector<std::vector<QLayoutItem*>> units_;
  std::vector<QPointer<QWidget>> row_wrapped_;
  int wrap_less_ = 8, wrap_least_ = 60;
  QLayoutItem* tail_ = nullptr;
  int gap_;
  double scale_;
  bool bottom_;
  view::FlowResult last_;
};

// A layout over a plain list of items, which it owns.
class ItemListLayout : public QLayout {
 public:
  using QLayout::QLayout;
  ~ItemListLayout() override;
  QLayoutItem* itemAt(int i) const override;
  QLayoutItem* takeAt(int i) override;
  int count() const override { return int(items_.size()); }
  QSize minimumSize() const override { return {0, 0}; }
  bool hasHeightForWidth() const override { return true; }

 protected:
  std::vector<QLayoutItem*> items_;
};

// ---- pair (_fit_pair) ----
struct PairOpts {
  int gap = 6;  // unscaled
  int vgap = 2;  // unscaled: above the right group when it goes below
  bool lfill = false, rfill = false;
  Qt::AlignmentFlag below = Qt::AlignRight;  // where the right group sits on its own line
  std::vector<QWidget*> wrap;                 // texts wrapped in two-line mode
  QWidget* squeeze = nullptr;                 // a button that may wrap to keep one line
  bool squeeze_one = true;
  double scale = 1.0;
  core::Clock* clock = nullptr;
};
class PairLayout : public ItemListLayout {
 public:
  PairLayout(QWidget* row, QWidget* left, QWidget* right, PairOpts o = {});
  int mode() const { return mode_; }
  const view::Brake& brake() const { return brake_; }
  int changes() const { return changes_; }

  void addItem(QLayoutItem* item) override;
  QSize sizeHint() const override;
  int heightForWidth(int w) const override;
  void setGeometry(const QRect& r) override;

 private:
  view::PairOut decide(int width) const;
  void apply(int width, const view::PairOut& d);
  QWidget* group_of(QWidget* w) const;  // items_: left, right
  // The right group's width on its own line below.
  int below_w(int width) const;
  PairOpts o_;
  int mode_ = 0;
  int changes_ = 0;
  std::optional<std::vector<int>> sig_;
  view::Brake brake_;
};

// ---- button row (_fit_btns) ----
// Captions wrap between words, then shrink down to `low` but never below the
// language's least size; buttons whose words do not fit side by side even
// then go on further lines.
class ButtonRowLayout : public ItemListLayout {
 public:
  // `low` in the unit of the buttons' fonts (points, or pixels when pixel-sized).
  explicit ButtonRowLayout(QWidget* row, int low = 6, int gap = 6, core::Clock* clock = nullptr);
  void add_button(QWidget* w);
  // width_of: the width to fit into; empty: the row's.
  void set_width_of(std::function<int()> f) { width_of_ = std::move(f); }
  const view::Brake& brake() const { return brake_; }
  int measures() const { return measures_; }
  // The items of each line, as last laid out.
  const std::vector<std::vector<std::size_t>>& lines() const { return lines_; }

  void addItem(QLayoutItem* item) override;
  QSize sizeHint() const override;
  int heightForWidth(int w) const override;
  void setGeometry(const QRect& r) override;

 private:
  struct Fit {
    view::BtnFit btn;
    std::vector<std::vector<std::size_t>> lines;
  };
  Fit decide(int width) const;
  int low_of(const QWidget* w) const;
  std::vector<std::vector<std::size_t>> lines_at(int width) const;
  std::vector<std::vector<std::size_t>> lines_;
  int low_, gap_;
  std::function<int()> width_of_;
  std::optional<std::vector<int>> sig_;
  view::Brake brake_;
  mutable int measures_ = 0;
};

// ---- large check box (_big_check) ----
class BigCheck : public QWidget {
  Q_OBJECT
 public:
  BigCheck(QWidget* parent, const QString& text, bool checked, std::function<void()> command = {}, bool enabled = true,
           int size = 15, const QString& fg = {}, bool bold = false, double scale = 1.0);
  bool checked() const { return checked_; }
  void set_checked(bool v);
  QLabel* label() const { return label_; }
  QColor box_colour() const;
  QColor label_colour() const;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  bool checked_, enabled_;
  std::function<void()> command_;
  int s_;
  QString fg_;
  QLabel* label_;
  double scale_;
};

// ---- the run card's ladder ----
// _set_ladder: fills the read-only box with `txt` and marks `step` with the
// `cur` format; nothing without a box.
void _set_ladder(QPlainTextEdit* box, const QString& txt, const std::optional<view::LadderMeta>& meta, int step,
                 const QTextCharFormat& cur);
// _ladder_fit: calls apply(budget) when the host's character budget in MONO
// at `font_size` (bold) changes; watches the host's size.
class LadderFit : public QObject {
 public:
  LadderFit(QWidget* host, const QFont& mono, std::function<void(int)> apply, double scale = 1.0);
  bool eventFilter(QObject* o, QEvent* e) override;
  void check();

 private:
  QPointer<QWidget> host_;
  double dw_;
  std::function<void(int)> apply_;
  double scale_;
  view::LadderBudget budget_;
};
// The Qt measurer of MonoFit: MONO at a size, bold or not, from `cache`.
view::MonoFit::Measure mono_measure(FontCache& cache, const QString& mono_family);

}  // namespace brisquel::fit
