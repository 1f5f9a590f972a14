#include "app/kit/text_label.h"

#include <QHash>
#include <QMovie>
#include <QPicture>
#include <QTextDocument>
#include <unordered_map>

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
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept {
    std::size_t h = qHashMulti(0, k.text, k.font, k.dpi, k.align, k.wrap, k.margin, k.indent, k.frame);
    return qHashMulti(h, k.contents.left(), k.contents.top(), k.contents.right(), k.contents.bottom(), k.min.width(),
                      k.min.height(), k.max_w, k.dir, int(k.ask), k.width);
  }
};

// Labels whose texts change every second (figures, counters) add answers
// without end: past this many the whole store starts over.
constexpr std::size_t MAX_ANSWERS = 4096;

std::unordered_map<Key, QSize, KeyHash>& answers() {
  static std::unordered_map<Key, QSize, KeyHash> store;
  return store;
}

Key key_of(const QLabel& l, Ask ask, int width) {
  Key k;
  k.text = l.text();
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

}  // namespace

bool TextLabel::remembers() const {
  if (!pixmap().isNull() || movie() || !picture().isNull() || buddy()) return false;
  if (textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::TextEditable)) return false;
  const Qt::TextFormat f = textFormat();
  return f == Qt::PlainText || (f == Qt::AutoText && !Qt::mightBeRichText(text()));
}

QSize TextLabel::sizeHint() const {
  ensurePolished();
  if (!remembers()) return QLabel::sizeHint();
  return remembered(key_of(*this, Ask::hint, 0), [this] { return QLabel::sizeHint(); });
}

QSize TextLabel::minimumSizeHint() const {
  ensurePolished();
  if (!remembers()) return QLabel::minimumSizeHint();
  return remembered(key_of(*this, Ask::min_hint, 0), [this] { return QLabel::minimumSizeHint(); });
}

int TextLabel::heightForWidth(int w) const {
  ensurePolished();
  if (!remembers()) return QLabel::heightForWidth(w);
  return remembered(key_of(*this, Ask::height_for, w), [this, w] { return QSize(0, QLabel::heightForWidth(w)); }).height();
}

int TextLabel::cached_answers() { return int(answers().size()); }

}  // namespace brisquel::kit
