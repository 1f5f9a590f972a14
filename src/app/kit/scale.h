#pragma once
// The window's UI scale: every size in pixels at 100 % goes through px(), and
// fonts are sized in pixels from points (points × 4/3 × scale), since Qt has
// no run-time factor for point sizes. The window sets the scale; the kit reads it.

#include <QFont>
#include <QString>
#include <string_view>

namespace brisquel::kit {

class Scale {
 public:
  explicit Scale(double factor = 1.0) : factor_(factor) {}
  void set(double factor) { factor_ = factor > 0 ? factor : 1.0; }
  double factor() const { return factor_; }
  // px: n pixels at 100 %, scaled and truncated.
  int px(double n) const { return int(n * factor_); }
  // Pixel size of a font of `points` at this scale; from the caption size
  // up never below the least readable size of the language's script.
  int font_px(double points) const;
  // The least pixel size of caption text and up: set with the language's
  // fonts from least_px_for().
  static void set_least_px(int px);
  static int least_px();
  // What a language needs to stay readable: Thai marks stack above and below
  // the line and Han, kana and Hangul strokes run together below 10 px;
  // Latin, Cyrillic and Greek letters stay apart down to 9 px.
  static int least_px_for(std::string_view lang);
  // A font of the family at `points`, bold or not, sized in pixels.
  QFont font(const QString& family, double points, bool bold = false) const;

 private:
  double factor_;
};

}  // namespace brisquel::kit
