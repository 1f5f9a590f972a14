#pragma once
// A label whose size answers are remembered for the whole program. A
// word-wrapped label shapes its text again for every width a layout asks
// about, and a tab rebuilt with the same texts would shape them all again;
// answers are keyed by everything the label's measuring reads (text, font,
// wrapping, margins, limits), so a change of any of them measures anew.
// Labels showing markup, a picture or selectable text measure as QLabel does.
// One set to even digits is measured as if each digit of its text were the
// font's widest, with room for any digit's overhang, and asks for the room
// of its text on one line (wrapped, it still wraps where it gets less, into
// no more lines than it answered): a count keeps its size until it gains a
// digit, and its answers are found again every second.

#include <QLabel>

namespace brisquel::kit {

class TextLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  int heightForWidth(int w) const override;

  // Measured with every digit as wide as the widest, asking for one line;
  // painted as it is.
  void set_even_digits(bool on);
  bool even_digits() const { return even_digits_; }
  // True when `text` would be measured as the present text: an even label's
  // text whose digits change and nothing else.
  bool measures_alike(const QString& text) const;

  // Answers held now (tests, benchmarks).
  static int cached_answers();

 private:
  bool remembers() const;
  bool measures_even() const;
  // The text the answers are measured for.
  QString measured_text() const;
  // Pixels an even label's measure adds for its digits' overhangs.
  int digit_slack() const;
  // QLabel's answer for the measured text.
  QSize measure(int ask, int width) const;

  bool even_digits_ = false;
};

}  // namespace brisquel::kit
