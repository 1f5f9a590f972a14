#include "app/kit/ui_theme.h"
#include "app/kit/kit.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyleOptionSpinBox>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <map>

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
QString cur_font = QString::fromUtf8(config::FONT.data(), qsizetype(config::FONT.size()));
QString cur_mono = QString::fromUtf8(config::MONO.data(), qsizetype(config::MONO.size()));


fs::path font_dir() {
  std::error_code ec;
  fs::path d = config::res("fonts");
  if (fs::is_directory(d, ec)) return d;
  return config::res_dir() / "fonts";
}

struct IconKey {
  std::string name, colour;
  int size, gap;
  auto operator<=>(const IconKey&) const = default;
};
std::map<IconKey, QPixmap> icon_cache;
int disk_reads = 0;

}  // namespace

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
  return registered;
}

const FamilySet& families() {
  if (!family_read) {
    family_read = true;
    family_set.clear();
    for (const QString& f : QFontDatabase::families()) family_set.insert(f.toStdString());
  }
  return family_set;
}

std::string font_for(const FamilySet& have, std::string_view lang) {
  for (auto f : LANG_FONTS(lang))
    if (have.count(f)) return std::string(f);
  for (auto f : BASE_FONTS)
    if (have.count(f)) return std::string(f);
  return std::string(FALLBACK_FONT);
}

std::string font_for(std::string_view lang) { return font_for(families(), lang); }

bool apply_fonts(std::string_view lang) {
  const QString old_font = cur_font, old_mono = cur_mono;
  const FamilySet& have = families();
  cur_font = qs(font_for(have, lang));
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

bool dark_titlebar(QWidget* win, std::string_view caption, std::string_view border) {
  if (!win || !win->isVisible() || !win->windowHandle() || !win->windowHandle()->isExposed()) return false;
#ifdef _WIN32
  using SetAttr = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  static SetAttr set_attr = [] {
    HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
    return dwm ? reinterpret_cast<SetAttr>(GetProcAddress(dwm, "DwmSetWindowAttribute")) : nullptr;
  }();
  if (!set_attr) return false;
  HWND own = reinterpret_cast<HWND>(win->winId());
  std::vector<HWND> handles;
  for (HWND h : {GetParent(own), own})
    if (h && std::find(handles.begin(), handles.end(), h) == handles.end()) handles.push_back(h);
  for (HWND h : handles) {
    const int on = 1;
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
      img.fill(qRgba(c->r, c->g, c->b, 0));
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) img.setPixel(x, y, qRgba(c->r, c->g, c->b, qAlpha(alpha.pixel(x, y))));
      out = QPixmap::fromImage(img);
    }
  }
  icon_cache[key] = out;
  return out;
}

void clear_icons() { icon_cache.clear(); }
int icon_disk_reads() { return disk_reads; }

QString scroll_qss(const Scale& scale) {
  auto c = [](const char* k) { return qs(config::col(k)); };
  const QString thumb = c("scroll"), hi = c("scroll_hi");
  // Qt's sheet grammar: type[property]::sub-control:state. A state before
  // the sub-control drops the whole rule, leaving the native bevelled bar.
  auto one = [&](const QString& sel, const QString& trough, int width) {
    return QStringLiteral(
               "%1:vertical { background: %2; width: %3px; margin: 0; border: 0; }\n"
               "%1:horizontal { background: %2; height: %3px; margin: 0; border: 0; }\n"
               "%1::handle:vertical { background: %4; min-height: 20px; border: 0; }\n"
               "%1::handle:horizontal { background: %4; min-width: 20px; border: 0; }\n"
               "%1::handle:hover, %1::handle:pressed { background: %5; }\n"
               "%1::add-line, %1::sub-line { width: 0; height: 0; border: 0; background: none; }\n"
               "%1::add-page, %1::sub-page { background: none; }\n")
        .arg(sel, trough)
        .arg(width)
        .arg(thumb, hi);
  };
  return one("QScrollBar", c("bg"), std::max(6, scale.px(9))) +
         one("QScrollBar[bq=\"card\"]", c("card"), std::max(6, scale.px(8)));
}

bool style_ttk(QWidget* root, const Scale& scale) {
  if (!root) return false;
  // Applied again on every scale change: the previous bar rules are replaced,
  // not stacked.
  static const char* const kMine = "bq_scroll_qss";
  QString sheet = root->styleSheet();
  const QString old = root->property(kMine).toString();
  if (!old.isEmpty()) {
    const qsizetype at = sheet.lastIndexOf(old);
    if (at >= 0) sheet.remove(at, old.size());
  }
  const QString mine = scroll_qss(scale);
  root->setProperty(kMine, mine);
  root->setStyleSheet(sheet + mine);
  return true;
}

int spin_button_width(const Scale& scale) { return std::max(10, scale.px(14)); }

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
    const qreal half = std::max<qreal>(2.5, std::min(r.width(), r.height() * 2) * 0.28);
    const QPointF c = QRectF(r).center();
    const qreal h = half;
    const qreal tip = up ? -h / 2 : h / 2, base = -tip;
    const QPointF tri[3] = {QPointF(c.x() - half, c.y() + base), QPointF(c.x() + half, c.y() + base),
                            QPointF(c.x(), c.y() + tip)};
    p.drawPolygon(tri, 3);
  }
}

void card_bars(QAbstractScrollArea* area) {
  if (!area) return;
  for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
    bar->setProperty("bq", "card");
    bar->style()->unpolish(bar);
    bar->style()->polish(bar);
  }
}

}  // namespace brisquel::kit
