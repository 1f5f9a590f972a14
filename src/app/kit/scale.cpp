#include "app/kit/scale.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace brisquel::kit {

namespace {
std::atomic<int> least{9};
}  // namespace

void Scale::set_least_px(int px) { least = std::max(1, px); }
int Scale::least_px() { return least; }

int Scale::font_px(double points) const {
  return std::max(least.load(), int(std::lround(points * 4.0 / 3.0 * factor_)));
}

QFont Scale::font(const QString& family, double points, bool bold) const {
  QFont f(family);
  f.setPixelSize(font_px(points));
  f.setBold(bold);
  return f;
}

}  // namespace brisquel::kit
