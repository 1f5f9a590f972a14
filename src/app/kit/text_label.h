#pragma once
// A label whose size answers are remembered for the whole program. A
// word-wrapped label shapes its text again for every width a layout asks
// about, and a tab rebuilt with the same texts would shape them all again;
// answers are keyed by everything the label's measuring reads (text, font,
// wrapping, margins, limits), so a change of any of them measures anew.
// Labels showing markup, a picture or selectable text measure as QLabel does.

#include <QLabel>

namespace brisquel::kit {

class TextLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  int heightForWidth(int w) const override;

  // Answers held now (tests, benchmarks).
  static int cached_answers();

 private:
  bool remembers() const;
};

}  // namespace brisquel::kit
