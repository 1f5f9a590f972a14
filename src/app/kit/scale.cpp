#include "app/kit/scale.h"

#include <algorithm>
#include <cmath>

namespace brisquel::kit {

int Scale::font_px(double points) const { return std::max(1, int(std::lround(points * 4.0 / 3.0 * factor_))); }

QFont Scale::font(const QString& family, double points, bool bold) const {
  QFont f(family);
  f.setPixelSize(font_px(points));
  f.setBold(bold);
  return f;
}

}  // namespace brisquel::kit
