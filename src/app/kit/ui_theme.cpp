/*
 * Supplies the window's fonts, tinted icons, native title bar colours, flat scroll bars and spin
 * box arrows, keeping its choices and caches in unlocked file-level state. register_fonts() goes
 * before apply_fonts(), so that the shipped files are among the families it picks from; ui_font()
 * and mono_font() then hand out the pick. Scroll bars go through one application-wide proxy style:
 * style_ttk() records a root widget with its bar widths, and BarStyle climbs from a bar to that
 * root whenever Qt measures or draws it. Colours come from config::col when something is painted,
 * except in the spin box sheet, which has them written in.
 */
#include "app/kit/ui_theme.h"
#include "app/kit/kit.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyleOptionSpinBox>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <utility>

#include "app/kit/colors.h"
#include "core/config.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace brisquel::kit {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> registered;
FamilySet family_set;
bool family_read = false;
// ui_font() and mono_font() answer with these config families until the first apply_fonts().
QString cur_font = QString::fromUtf8(config::FONT.data(), qsizetype(config::FONT.size()));
QString cur_mono = QString::fromUtf8(config::MONO.data(), qsizetype(config::MONO.size()));


// The fallback path is returned without a check; if it does not exist either, register_fonts()
// finds no file in it and registers nothing.
fs::path font_dir() {
  std::error_code ec;
  fs::path d = config::res("fonts");
  if (fs::is_directory(d, ec)) return d;
  return config::res_dir() / "fonts";
}

// The colour is compared as spelled, so "#FFAA00" and "#ffaa00" are two entries. Size and gap are
// stored after clamping: sizes 3 and 8 share one.
struct IconKey {
  std::string name, colour;
  int size, gap;
  auto operator<=>(const IconKey&) const = default;
};
std::map<IconKey, QPixmap> icon_cache;
int disk_reads = 0;

}  // namespace

// Candidates in order of preference, empty for a language without its own list, which sends
// font_for() straight to BASE_FONTS. The views point at string literals and stay valid.
std::vector<std::string_view> LANG_FONTS(std::string_view lang) {
  std::vector<std::string_view> out;
  if (lang == "ja") out = {"Yu Gothic UI", "Meiryo UI", "Meiryo", "MS UI Gothic"};
  else if (lang == "zh") out = {"Microsoft JhengHei UI", "Microsoft JhengHei"};
  else if (lang == "cn") out = {"Microsoft YaHei UI", "Microsoft YaHei"};
  else if (lang == "th") out = {"Leelawadee UI", "Tahoma"};
#ifndef _WIN32
  if (lang == "ja") out.push_back("Noto Sans CJK JP");
  else if (lang == "zh") out.push_back("Noto Sans CJK TC");
  else if (lang == "cn") out.push_back("Noto Sans CJK SC");
  else if (lang == "th") out.push_back("Noto Sans Thai");
#endif
  return out;
}

// Once a file has registered, later calls return the same list without touching the disk; while
// none has, each call tries again. Missing or unreadable files are skipped. Qt needs its
// application object before fonts can be added.
std::vector<std::string> register_fonts() {
  if (!registered.empty()) return registered;
  const fs::path dir = font_dir();
  for (auto name : _FONT_FILES) {
    std::error_code ec;
    const fs::path f = dir / std::string(name);
    if (!fs::is_regular_file(f, ec)) continue;
    if (QFontDatabase::addApplicationFont(QString::fromStdString(f.string())) >= 0)
      registered.emplace_back(name);
  }
  // A family set read before these fonts came would miss them.
  if (!registered.empty()) family_read = false;
  if (families().count(SHIPPED_FONT)) {
    // Before any text is drawn: a font made earlier keeps the fallbacks it had.
    const QString shipped = qs(SHIPPED_FONT);
    // These are the families font_for() and apply_fonts() look up by name. Each gets the shipped
    // font as a substitute, except the shipped font itself.
    std::vector<std::string_view> others(BASE_FONTS.begin(), BASE_FONTS.end());
    others.insert(others.end(), MONO_FONTS.begin(), MONO_FONTS.end());
    for (std::string_view lang : {"ja", "zh", "cn", "th"})
      for (std::string_view f : LANG_FONTS(lang)) others.push_back(f);
    for (std::string_view f : others)
      if (f != SHIPPED_FONT && !QFont::substitutes(qs(f)).contains(shipped)) QFont::insertSubstitution(qs(f), shipped);
  }
  return registered;
}

// Asks Qt once and keeps the set. When register_fonts() resets family_read, the next call refills
// the same object, so a reference taken earlier sees the new contents.
const FamilySet& families() {
  if (!family_read) {
    family_read = true;
    family_set.clear();
    for (const QString& f : QFontDatabase::families()) family_set.insert(f.toStdString());
  }
  return family_set;
}

// The language's own fonts win over the base ones. FALLBACK_FONT is returned without looking in
// `have`, so the result is a name even for an empty set.
std::string font_for(const FamilySet& have, std::string_view lang) {
  for (auto f : LANG_FONTS(lang))
    if (have.count(f)) return std::string(f);
  for (auto f : BASE_FONTS)
    if (have.count(f)) return std::string(f);
  return std::string(FALLBACK_FONT);
}

std::string font_for(std::string_view lang) { return font_for(families(), lang); }

// The result speaks of the two families only: true means that fonts made from the earlier names
// are out of date. The least pixel size is set along the way and does not count.
bool apply_fonts(std::string_view lang) {
  const QString old_font = cur_font, old_mono = cur_mono;
  const FamilySet& have = families();
  cur_font = qs(font_for(have, lang));
  Scale::set_least_px(Scale::least_px_for(lang));
  cur_mono = qs(config::MONO);
  for (auto m : MONO_FONTS)
    if (have.count(m)) {
      cur_mono = qs(m);
      break;
    }
  return cur_font != old_font || cur_mono != old_mono;
}

QString ui_font() { return cur_font; }
QString mono_font() { return cur_mono; }

// Returns false while the window has no exposed native handle, which tells titlebar_attempt() to
// come back later. On Windows true means the calls were made, not that the system accepted each
// one; elsewhere the answer is false every time.
bool dark_titlebar(QWidget* win, std::string_view caption, std::string_view border) {
  if (!win || !win->isVisible() || !win->windowHandle() || !win->windowHandle()->isExposed()) return false;
#ifdef _WIN32
  using SetAttr = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  // Looked up once per process. The library is never unloaded, so the pointer stays valid, and a
  // failed lookup is remembered as null.
  static SetAttr set_attr = [] {
    HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
    if (!dwm) return SetAttr{};
    return reinterpret_cast<SetAttr>(reinterpret_cast<void (*)()>(GetProcAddress(dwm, "DwmSetWindowAttribute")));
  }();
  if (!set_attr) return false;
  HWND own = reinterpret_cast<HWND>(win->winId());
  std::vector<HWND> handles;
  for (HWND h : {GetParent(own), own})
    if (h && std::find(handles.begin(), handles.end(), h) == handles.end()) handles.push_back(h);
  for (HWND h : handles) {
    const int on = 1;
    // The second attribute number is tried only when the system refuses the first with a nonzero
    // result.
    if (set_attr(h, 20, &on, sizeof on) != 0) set_attr(h, 19, &on, sizeof on);
    if (!caption.empty()) {
      const DWORD c = _hex_colorref(caption);
      set_attr(h, 35, &c, sizeof c);
    }
    if (!border.empty()) {
      const DWORD c = _hex_colorref(border);
      set_attr(h, 34, &c, sizeof c);
    }
    SetWindowPos(h, nullptr, 0, 0, 0, 0, 0x37);
  }
  return !handles.empty();
#else
  (void)caption;
  (void)border;
  return false;
#endif
}

namespace {
// Each failed attempt schedules the next, so an event loop has to be running. With tries_left 3
// there are up to four attempts, about 10, 60, 110 and 160 ms after the start. The QPointer ends
// the chain if the window is destroyed in between.
void titlebar_attempt(QPointer<QWidget> win, std::string caption, std::string border, int tries_left, int delay) {
  QTimer::singleShot(delay, [win, caption, border, tries_left] {
    if (!win) return;
    if (dark_titlebar(win, caption, border)) return;
    if (tries_left > 0) titlebar_attempt(win, caption, border, tries_left - 1, 50);
  });
}
}  // namespace

void dark_titlebar_when_shown(QWidget* win, std::string caption, std::string border, int tries) {
  titlebar_attempt(win, std::move(caption), std::move(border), tries, 10);
}

// The whole text has to be a number: "24.7" gives 24 and "3" is raised to 8, while "24px" and an
// empty text give 16.
int icon_size_of(std::string_view size_text) {
  try {
    size_t used = 0;
    double v = std::stod(std::string(size_text), &used);
    if (used != size_text.size()) return 16;
    return std::max(8, int(v));
  } catch (...) {
    return 16;
  }
}

// Takes only the alpha of the PNG and paints it in `colour`, so an image without transparency
// becomes a solid block. Size 16 with gap 4 gives a 20 by 16 pixmap, the gap on the right. An
// unknown name or a colour not written as #rrggbb gives a null pixmap, and that is cached too: a
// file added later shows up only after clear_icons().
QPixmap icon(std::string_view name, int size, std::string_view colour, int gap) {
  size = std::max(8, size);
  gap = std::max(0, gap);
  IconKey key{std::string(name), std::string(colour), size, gap};
  auto it = icon_cache.find(key);
  if (it != icon_cache.end()) return it->second;
  QPixmap out;
  auto c = (colour.size() == 7 && colour[0] == '#') ? _rgb(colour) : std::nullopt;
  std::error_code ec;
  const fs::path file = config::res("icons") / (std::string(name) + ".png");
  if (c && !name.empty() && name.find('/') == std::string_view::npos && fs::is_regular_file(file, ec)) {
    ++disk_reads;
    QImage src(QString::fromStdString(file.string()));
    if (!src.isNull()) {
      QImage alpha = src.convertToFormat(QImage::Format_ARGB32);
      if (alpha.width() != size || alpha.height() != size)
        alpha = alpha.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      QImage img(size + gap, size, QImage::Format_ARGB32);
      // Everything starts at alpha 0 and the loop below writes only the first `size` columns,
      // which leaves the gap clear.
      img.fill(qRgba(c->r, c->g, c->b, 0));
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) img.setPixel(x, y, qRgba(c->r, c->g, c->b, qAlpha(alpha.pixel(x, y))));
      out = QPixmap::fromImage(img);
    }
  }
  icon_cache[key] = out;
  return out;
}

// Pixmaps already handed out stay valid, as QPixmap shares its data by reference count. The disk
// read counter runs on.
void clear_icons() { icon_cache.clear(); }
int icon_disk_reads() { return disk_reads; }

// Truncated, then held at 6 px or more: scale 1.25 gives 11 and 10, scale 0.5 gives 6 and 6.
BarWidths bar_widths(const Scale& scale) { return {std::max(6, scale.px(9)), std::max(6, scale.px(8))}; }

namespace {

// The roots whose bars are ours, with their widths (one per window).
std::vector<std::pair<QPointer<QWidget>, BarWidths>> bar_roots;

// Flat bars for the widgets under a styled root; every other widget, and
// every other control, is the platform style's.
class BarStyle final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  int pixelMetric(PixelMetric m, const QStyleOption* opt, const QWidget* w) const override {
    if (m == PM_ScrollBarExtent || m == PM_ScrollBarSliderMin)
      if (auto ours = bar_of(w)) return m == PM_ScrollBarSliderMin ? kSliderMin : ours->width;
    return QProxyStyle::pixelMetric(m, opt, w);
  }

  QSize sizeFromContents(ContentsType t, const QStyleOption* opt, const QSize& size, const QWidget* w) const override {
    if (t == CT_ScrollBar && bar_of(w)) return size;
    return QProxyStyle::sizeFromContents(t, opt, size, w);
  }

  // Qt's hit testing asks for these same rectangles, so a click lands on the part that is drawn
  // there.
  QRect subControlRect(ComplexControl cc, const QStyleOptionComplex* opt, SubControl sc,
                       const QWidget* w) const override {
    const auto* sb = qstyleoption_cast<const QStyleOptionSlider*>(opt);
    if (cc != CC_ScrollBar || !sb || !bar_of(w)) return QProxyStyle::subControlRect(cc, opt, sc, w);
    return bar_part(*sb, sc);
  }

  void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                          const QWidget* w) const override {
    const auto* sb = qstyleoption_cast<const QStyleOptionSlider*>(opt);
    const auto ours = cc == CC_ScrollBar && sb ? bar_of(w) : std::nullopt;
    if (!ours) return QProxyStyle::drawComplexControl(cc, opt, p, w);
    p->fillRect(sb->rect, QColor(qs(config::col(ours->card ? "card" : "bg"))));
    // The thumb lights up only when it is itself the active part; a pointer over the groove leaves
    // it as it is.
    const bool lit = (sb->activeSubControls & SC_ScrollBarSlider) && (sb->state & (State_MouseOver | State_Sunken));
    p->fillRect(bar_part(*sb, SC_ScrollBarSlider), QColor(qs(config::col(lit ? "scroll_hi" : "scroll"))));
  }

  void polish(QWidget* w) override {
    QProxyStyle::polish(w);
    if (qobject_cast<QScrollBar*>(w)) w->setAttribute(Qt::WA_Hover);  // the thumb lights up under the pointer
  }
  using QProxyStyle::polish;

 private:
  static constexpr int kSliderMin = 20;  // px at every scale, as the thumb always was
  struct Bar {
    int width;
    bool card;
  };
  // The nearest styled ancestor decides, so a root nested in another keeps its own widths.
  // Destroyed roots read as null and match nothing. The "bq" property is read at each lookup, so
  // card_bars() may run before or after style_ttk().
  static std::optional<Bar> bar_of(const QWidget* w) {
    if (!qobject_cast<const QScrollBar*>(w)) return std::nullopt;
    for (const QWidget* up = w; up; up = up->parentWidget())
      for (const auto& [root, widths] : bar_roots)
        if (root == up) {
          const bool card = w->property("bq").toString() == QLatin1String("card");
          return Bar{card ? widths.card : widths.window, card};
        }
    return std::nullopt;
  }
  // Groove over the whole bar, no arrow buttons, the thumb sized to the
  // page as the common style does.
  static QRect bar_part(const QStyleOptionSlider& sb, SubControl sc) {
    const QRect r = sb.rect;
    const bool horizontal = sb.orientation == Qt::Horizontal;
    const int maxlen = horizontal ? r.width() : r.height();
    int len = maxlen;
    // The thumb takes the page's share of the content: a 200 px bar with range 0 to 800 and page
    // 200 gets 200 * 200 / 1000 = 40 px. With nothing to scroll it fills the bar. 64-bit
    // arithmetic keeps the product from overflowing, and the last step keeps the thumb inside a
    // bar shorter than kSliderMin.
    if (sb.maximum != sb.minimum) {
      const qint64 range = qint64(sb.maximum) - sb.minimum;
      len = int(qint64(sb.pageStep) * maxlen / (range + sb.pageStep));
      if (len < kSliderMin || range > INT_MAX / 2) len = kSliderMin;
      len = std::min(len, maxlen);
    }
    // The thumb travels over what its length leaves free: in the example 160 px, so position 400
    // starts it at 80, with 80 px of page area on either side.
    const int start = sliderPositionFromValue(sb.minimum, sb.maximum, sb.sliderPosition, maxlen - len, sb.upsideDown);
    QRect out;
    switch (sc) {
      case SC_ScrollBarGroove:
        out = r;
        break;
      case SC_ScrollBarSlider:
        out = horizontal ? QRect(r.left() + start, r.top(), len, r.height()) : QRect(r.left(), r.top() + start, r.width(), len);
        break;
      case SC_ScrollBarSubPage:
        out = horizontal ? QRect(r.left(), r.top(), start, r.height()) : QRect(r.left(), r.top(), r.width(), start);
        break;
      case SC_ScrollBarAddPage:
        out = horizontal ? QRect(r.left() + start + len, r.top(), maxlen - start - len, r.height())
                         : QRect(r.left(), r.top() + start + len, r.width(), maxlen - start - len);
        break;
      default:  // the arrow buttons and the ends: none
        return {};
    }
    // Mirrors a horizontal bar in right-to-left layouts; parts of a vertical bar span its full
    // width and do not move.
    return visualRect(sb.direction, r, out);
  }
};

// Asks every bar under `root` (and the areas holding them) to take its width again.
void refit_bars(QWidget* root) {
  for (QScrollBar* bar : root->findChildren<QScrollBar*>()) {
    bar->updateGeometry();
    bar->update();
  }
  for (QAbstractScrollArea* area : root->findChildren<QAbstractScrollArea*>()) {
    QEvent e(QEvent::StyleChange);
    QCoreApplication::sendEvent(area, &e);
  }
}

}  // namespace

bool style_ttk(QWidget* root, const Scale& scale) {
  if (!root) return false;
  // The base is a fresh instance made by name, because setStyle() deletes the style it replaces
  // and the proxy would be left pointing at it.
  if (!dynamic_cast<BarStyle*>(QApplication::style()))
    QApplication::setStyle(new BarStyle(QStyleFactory::create(QApplication::style()->name())));
  std::erase_if(bar_roots, [](const auto& r) { return r.first.isNull(); });
  const BarWidths widths = bar_widths(scale);
  auto it = std::find_if(bar_roots.begin(), bar_roots.end(), [&](const auto& r) { return r.first == root; });
  if (it == bar_roots.end()) {
    bar_roots.emplace_back(root, widths);
  } else {
    // Small scale steps often end here: at 1.05 the widths are still 9 and 8, and no layout work
    // is done. Otherwise the new widths must be stored before refit_bars(), since the bars read
    // them from bar_roots.
    if (it->second.window == widths.window && it->second.card == widths.card) return true;
    it->second = widths;
  }
  refit_bars(root);
  return true;
}

int spin_button_width(const Scale& scale) { return std::max(10, scale.px(14)); }

// Colours and width are fixed in the returned text, so a change of palette or scale needs a new
// sheet. The button width is also the right padding, which keeps the number clear of the buttons.
QString spin_qss(const Scale& scale) {
  auto c = [](const char* k) { return qs(config::col(k)); };
  const int bw = spin_button_width(scale);
  // The arrows themselves are painted by ArrowSpin: a sheet that styles the
  // buttons hides the style's own arrows.
  return QStringLiteral(
             "QSpinBox { background: %1; color: %2; border: none; padding-right: %3px; }\n"
             "QSpinBox::up-button, QSpinBox::down-button { subcontrol-origin: border; width: %3px; "
             "background: %1; border: none; }\n"
             "QSpinBox::up-button { subcontrol-position: top right; }\n"
             "QSpinBox::down-button { subcontrol-position: bottom right; }\n"
             "QSpinBox::up-button:hover, QSpinBox::down-button:hover { background: %4; }\n"
             "QSpinBox::up-arrow, QSpinBox::down-arrow { image: none; width: 0; height: 0; }\n")
      .arg(c("input"), c("text"))
      .arg(bw)
      .arg(c("raised"));
}

void ArrowSpin::paintEvent(QPaintEvent* e) {
  QSpinBox::paintEvent(e);
  QStyleOptionSpinBox opt;
  initStyleOption(&opt);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(qs(config::col(isEnabled() ? "text2" : "text3"))));
  for (const bool up : {true, false}) {
    const QRect r = style()->subControlRect(QStyle::CC_SpinBox, &opt, up ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown, this);
    // Half the triangle's base, and also its height. A button 14 wide and 12 high gives min(14,
    // 24) * 0.28 = 3.92; tiny buttons stay at 2.5.
    const qreal half = std::max<qreal>(2.5, std::min(r.width(), r.height() * 2) * 0.28);
    const QPointF c = QRectF(r).center();
    const qreal h = half;
    const qreal tip = up ? -h / 2 : h / 2, base = -tip;
    const QPointF tri[3] = {QPointF(c.x() - half, c.y() + base), QPointF(c.x() + half, c.y() + base),
                            QPointF(c.x(), c.y() + tip)};
    p.drawPolygon(tri, 3);
  }
}

// Marks the bars for bar_of(), which then picks the card width and background. It shows only under
// a root known to style_ttk().
void card_bars(QAbstractScrollArea* area) {
  if (!area) return;
  for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
    bar->setProperty("bq", "card");
    bar->updateGeometry();
    bar->update();
  }
  QEvent e(QEvent::StyleChange);  // the area lays its bars out again at their new width
  QCoreApplication::sendEvent(area, &e);
}

}  // namespace brisquel::kit
