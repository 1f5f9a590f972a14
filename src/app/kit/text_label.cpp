#include "app/kit/text_label.h"

#include <QHash>
#include <QMovie>
#include <QPicture>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace brisquel::kit {

namespace {

enum class Ask : int { hint, min_hint, height_for };

// Everything QLabel's measuring of plain text reads, and the question.
struct Key {
  QString text;
  QFont font;
  int dpi = 0;
  int align = 0;
  bool wrap = false;
  int margin = 0, indent = 0, frame = 0;
  QMargins contents;
  QSize min;
  int max_w = 0;
  int dir = 0;
  Ask ask = Ask::hint;
  int width = 0;
  bool even = false;  // measured as an even label (another hint)
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept {
    std::size_t h = qHashMulti(0, k.text, k.font, k.dpi, k.align, k.wrap, k.margin, k.indent, k.frame);
    return qHashMulti(h, k.contents.left(), k.contents.top(), k.contents.right(), k.contents.bottom(), k.min.width(),
                      k.min.height(), k.max_w, k.dir, int(k.ask), k.width, k.even);
  }
};

// Labels whose texts change every second (figures, counters) add answers
// without end: past this many the whole store starts over.
constexpr std::size_t MAX_ANSWERS = 4096;

std::unordered_map<Key, QSize, KeyHash>& answers() {
  static std::unordered_map<Key, QSize, KeyHash> store;
  return store;
}

Key key_of(const QLabel& l, const QString& text, bool even, Ask ask, int width) {
  Key k;
  k.even = even;
  k.text = text;
  k.font = l.font();
  k.dpi = l.logicalDpiY();
  k.align = int(l.alignment());
  k.wrap = l.wordWrap();
  k.margin = l.margin();
  k.indent = l.indent();
  k.frame = l.frameWidth();
  k.contents = l.contentsMargins();
  k.min = l.minimumSize();
  k.max_w = l.maximumWidth();
  k.dir = int(l.layoutDirection());
  k.ask = ask;
  k.width = width;
  return k;
}

template <typename Measure>
QSize remembered(const Key& k, Measure measure) {
  auto& store = answers();
  if (auto it = store.find(k); it != store.end()) return it->second;
  if (store.size() >= MAX_ANSWERS) store.clear();
  const QSize s = measure();
  store.emplace(k, s);
  return s;
}

// The digits an even label widens (ASCII only: other scripts' digits keep their own widths).
bool ascii_digit(QChar c) { return c >= u'0' && c <= u'9'; }

// The digit of `fm`'s font that takes the most room (the first of equals).
QChar widest_digit(const QFontMetricsF& fm) {
  QChar widest = u'0';
  for (char16_t d = u'1'; d <= u'9'; ++d)
    if (fm.horizontalAdvance(QChar(d)) > fm.horizontalAdvance(widest)) widest = QChar(d);
  return widest;
}

// How a text's digits are measured: all as the digit of the widest
// advance, and `slack` pixels more. A line's ink reaches past its advances
// by its first glyph's left and its last glyph's right overhang, and a
// narrower digit may overhang where the widest does not: Pretendard's "0"
// reaches a pixel past its advance, "4" none, so "раздач: 30" needs a pixel
// more than "раздач: 44" and wraps in the box measured for it.
struct EvenDigits {
  QChar widest = u'0';
  int slack = 0;
};

EvenDigits even_digits_of(const QFontMetricsF& fm) {
  EvenDigits e;
  e.widest = widest_digit(fm);
  auto left = [&fm](QChar d) { return std::max(0.0, -fm.leftBearing(d)); };
  auto right = [&fm](QChar d) { return std::max(0.0, -fm.rightBearing(d)); };
  double more_left = 0, more_right = 0;
  for (char16_t d = u'0'; d <= u'9'; ++d) {
    more_left = std::max(more_left, left(QChar(d)) - left(e.widest));
    more_right = std::max(more_right, right(QChar(d)) - right(e.widest));
  }
  e.slack = int(std::ceil(more_left + more_right));
  return e;
}

// Per font and resolution: ten glyphs measured once, not every second.
EvenDigits even_digits_of(const QFont& f, const QPaintDevice* at, int dpi) {
  struct Seen {
    QFont font;
    int dpi;
    EvenDigits even;
  };
  static std::vector<Seen> seen;
  for (const Seen& s : seen)
    if (s.dpi == dpi && s.font == f) return s.even;
  if (seen.size() >= 64) seen.clear();
  seen.push_back({f, dpi, even_digits_of(QFontMetricsF(f, at))});
  return seen.back().even;
}

// A label that is never shown, dressed in everything `l`'s measuring reads
// (the fields of its key) and given another text: QLabel's own answers for
// a text `l` does not show. Its size hint is that of the text on one line
// (a wrapped QLabel would rather ask for a box a few words wide).
QSize measure_as(const QLabel& l, const QString& text, Ask ask, int width) {
  static QLabel* twin = [] {  // lives as long as the program
    auto* t = new QLabel;
    t->setAttribute(Qt::WA_DontShowOnScreen);
    t->ensurePolished();
    return t;
  }();
  twin->setScreen(l.screen());
  twin->setTextFormat(Qt::PlainText);
  twin->setFont(l.font());
  twin->setAlignment(l.alignment());
  twin->setWordWrap(l.wordWrap() && ask != Ask::hint);
  twin->setMargin(l.margin());
  twin->setIndent(l.indent());
  twin->setFrameStyle(l.frameStyle());
  twin->setLineWidth(l.lineWidth());
  twin->setMidLineWidth(l.midLineWidth());
  twin->setContentsMargins(l.contentsMargins());
  twin->setMinimumSize(l.minimumSize());
  twin->setMaximumSize(l.maximumSize());
  twin->setLayoutDirection(l.layoutDirection());
  twin->setSizePolicy(l.sizePolicy());
  twin->clear();  // QLabel keeps its measures over a change of limits
  twin->setText(text);
  switch (ask) {
    case Ask::hint:
      return twin->sizeHint();
    case Ask::min_hint:
      return twin->minimumSizeHint();
    case Ask::height_for:
      return QSize(0, twin->heightForWidth(width));
  }
  return {};
}

}  // namespace

void TextLabel::set_even_digits(bool on) {
  if (even_digits_ == on) return;
  even_digits_ = on;
  updateGeometry();
}

bool TextLabel::measures_even() const {
  // A style sheet may size the label in ways its twin would not copy.
  return even_digits_ && !testAttribute(Qt::WA_StyleSheet);
}

bool TextLabel::measures_alike(const QString& text) const {
  const QString now = this->text();
  if (!measures_even() || textFormat() != Qt::PlainText || text.size() != now.size()) return false;
  for (qsizetype i = 0; i < now.size(); ++i)
    if (now[i] != text[i] && !(ascii_digit(now[i]) && ascii_digit(text[i]))) return false;
  return true;
}

QString TextLabel::measured_text() const {
  QString t = text();
  if (!measures_even()) return t;
  if (std::none_of(t.cbegin(), t.cend(), ascii_digit)) return t;
  const QChar widest = even_digits_of(font(), this, logicalDpiY()).widest;
  for (QChar& c : t)
    if (ascii_digit(c)) c = widest;
  return t;
}

int TextLabel::digit_slack() const {
  const QString t = text();
  if (!measures_even() || std::none_of(t.cbegin(), t.cend(), ascii_digit)) return 0;
  return even_digits_of(font(), this, logicalDpiY()).slack;
}

QSize TextLabel::measure(int ask, int width) const {
  const Ask a = Ask(ask);
  if (measures_even()) {
    // Wider by the slack, and wrapped as if narrower by it: whatever its
    // digits, the text then takes no more lines than are answered.
    const int slack = digit_slack();
    if (a == Ask::height_for) return measure_as(*this, measured_text(), a, std::max(1, width - slack));
    return measure_as(*this, measured_text(), a, width) + QSize(slack, 0);
  }
  switch (a) {
    case Ask::hint:
      return QLabel::sizeHint();
    case Ask::min_hint:
      return QLabel::minimumSizeHint();
    case Ask::height_for:
      return QSize(0, QLabel::heightForWidth(width));
  }
  return {};
}

bool TextLabel::remembers() const {
  if (!pixmap().isNull() || movie() || !picture().isNull() || buddy()) return false;
  if (textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::TextEditable)) return false;
  const Qt::TextFormat f = textFormat();
  return f == Qt::PlainText || (f == Qt::AutoText && !Qt::mightBeRichText(text()));
}

QSize TextLabel::sizeHint() const {
  ensurePolished();
  if (!remembers()) return QLabel::sizeHint();
  return remembered(key_of(*this, measured_text(), measures_even(), Ask::hint, 0), [this] { return measure(int(Ask::hint), 0); });
}

QSize TextLabel::minimumSizeHint() const {
  ensurePolished();
  if (!remembers()) return QLabel::minimumSizeHint();
  return remembered(key_of(*this, measured_text(), measures_even(), Ask::min_hint, 0), [this] { return measure(int(Ask::min_hint), 0); });
}

int TextLabel::heightForWidth(int w) const {
  ensurePolished();
  if (!remembers()) return QLabel::heightForWidth(w);
  return remembered(key_of(*this, measured_text(), measures_even(), Ask::height_for, w),
                    [this, w] { return measure(int(Ask::height_for), w); })
      .height();
}

int TextLabel::cached_answers() { return int(answers().size()); }

}  // namespace brisquel::kit
