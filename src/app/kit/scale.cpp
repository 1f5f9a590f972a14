#include "app/kit/scale.h"

#include "core/config.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace brisquel::kit {

namespace {
std::atomic<int> least{10};
}  // namespace

void Scale::set_least_px(int px) { least = std::max(1, px); }
int Scale::least_px() { return least; }
int Scale::least_px_for(std::string_view lang) {
  for (std::string_view dense : {"th", "ko", "ja", "cn", "zh"})
    if (lang == dense) return 10;
  return 9;
}

int Scale::font_px(double points) const {
  const int px = std::max(1, int(std::lround(points * 4.0 / 3.0 * factor_)));
  // A size below the caption's is a text narrowed on purpose to fit a fixed
  // room: it keeps its own size.
  return points >= config::FS_CAP ? std::max(least.load(), px) : px;
}

QFont Scale::font(const QString& family, double points, bool bold) const {
  QFont f(family);
  f.setPixelSize(font_px(points));
  f.setBold(bold);
  return f;
}

}  // namespace brisquel::kit
