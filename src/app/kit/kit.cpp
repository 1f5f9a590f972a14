/*
 * Builds the styled parts of the window: buttons, cards, notices, drop-downs, check marks,
 * tooltips, message boxes and the flag and badge pictures. The look functions turn a kind or state
 * into colours from the palette, the Kit builders hand these to the round widgets and labels, and
 * put places many of the results in the parent's box layout. Hover, click and tooltip behaviour
 * hangs on event filters owned by the widget they serve. Finished marks stay in a static cache,
 * and the quiet_notices flag links set_steady_text with the QuietBox layouts. These statics have
 * no locks, so the code belongs on the GUI thread.
 */
#include "app/kit/kit.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCursor>
#include <QEvent>
#include <QGridLayout>
#include <QLayoutItem>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleHints>
#include <QPushButton>
#ifdef BRISQUEL_SVG_FLAGS
#include <QSvgRenderer>
#endif
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/kit/colors.h"
#include "app/kit/round.h"
#include "app/kit/text_label.h"
#include "app/kit/ui_theme.h"
#include "core/config.h"
#include "i18n/i18n.h"

namespace brisquel::kit {

namespace {

namespace fs = std::filesystem;

// Empty text stays empty, so a field left blank in a colour table reaches the button's look as
// blank.
std::string C(std::string_view key) { return col_or(key); }

// Reads palette keys and hex texts. Anything else gives an invalid QColor, because _rgb does not
// resolve colour names.
QColor qc(std::string_view colour) {
  auto v = _rgb(col_or(colour));
  return v ? QColor(v->r, v->g, v->b) : QColor();
}


// The parent's box layout, made (vertical, no margins) when it has none.
QBoxLayout* box_layout(QWidget* parent) {
  if (auto* l = qobject_cast<QBoxLayout*>(parent->layout())) return l;
  // A widget holds one layout only, so a parent that already has a grid or a flow gets null here,
  // and put then leaves the new widget out of any layout.
  if (parent->layout()) return nullptr;
  auto* l = new QVBoxLayout(parent);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  return l;
}

// Adds `w` to the parent's layout with gaps before and after it.
void put(QWidget* parent, QWidget* w, int before, int after, int stretch = 0, Qt::Alignment align = {}) {
  QBoxLayout* l = box_layout(parent);
  if (!l) return;
  // A gap of 0 adds no spacer item. Gaps are taken as pixels, so a caller that wants them to
  // follow the scale passes px() values.
  if (before) l->addSpacing(before);
  l->addWidget(w, stretch, align);
  if (after) l->addSpacing(after);
}

// Runs `fn` on a left click (released inside `target`) on any widget it
// watches.
class ClickFilter : public QObject {
 public:
  // The target owns the filter as its QObject parent, so the two go together and the caller need
  // not keep or delete the filter.
  ClickFilter(QWidget* target, Command fn) : QObject(target), target_(target), fn_(std::move(fn)) {}
  void watch(QWidget* w) { w->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    // The press is consumed, so neither the widget nor a parent acts on it; the command waits for
    // the release.
    if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) return true;
    if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
      // Mapped from the screen because the watched widget need not be the target. Letting go
      // outside the target consumes the release but runs nothing.
      const QPoint at = target_->mapFromGlobal(static_cast<QMouseEvent*>(e)->globalPosition().toPoint());
      if (target_->rect().contains(at) && fn_) fn_();
      return true;
    }
    return false;
  }

 private:
  QWidget* target_;
  Command fn_;
};

// Calls `on` when the pointer enters the watched widget, `off` when it leaves.
class HoverFilter : public QObject {
 public:
  HoverFilter(QWidget* w, Command on, Command off) : QObject(w), on_(std::move(on)), off_(std::move(off)) {
    w->installEventFilter(this);
    // _hover_all skips widgets with this mark, so a widget with its own hover look does not get a
    // second one laid over it.
    w->setProperty("bq_enter", true);
  }
  // Returns false for all events, so the widget and its other filters still see Enter and Leave.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Enter && on_) on_();
    if (e->type() == QEvent::Leave && off_) off_();
    return false;
  }

 private:
  Command on_, off_;
};

// A small widget that paints itself with `paint`.
class Painted : public QWidget {
 public:
  // `paint` must not be empty, as paintEvent calls it unchecked. It runs at each repaint, so
  // whatever it reads should be current at that moment, not only when the widget is built.
  Painted(QWidget* parent, int w, int h, std::function<void(QPainter&)> paint)
      : QWidget(parent), paint_(std::move(paint)) {
    setFixedSize(w, h);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint_(p);
  }

 private:
  std::function<void(QPainter&)> paint_;
};

// One tooltip per widget: made at show time in the current language, gone
// on leave and with its widget.
class TipFilter : public QObject {
 public:
  // Keeps references to the kit and the translator, so both must outlive the widget. The filter
  // itself goes with the widget, its QObject parent.
  TipFilter(QWidget* w, const Kit& kit, const i18n::I18n& tr, std::string key)
      : QObject(w), w_(w), kit_(kit), tr_(tr), key_(std::move(key)) {
    w->installEventFilter(this);
    w->setProperty("bq_enter", true);
  }
  // The tip is a window of its own without a parent, so nothing else would remove it if its widget
  // went while it was showing.
  ~TipFilter() override { hide(); }
  bool eventFilter(QObject*, QEvent* e) override {
    // A widget can be hidden with the pointer still over it, so Hide ends the tip as well as
    // Leave.
    if (e->type() == QEvent::Enter) show();
    else if (e->type() == QEvent::Leave || e->type() == QEvent::Hide) hide();
    return false;
  }

 private:
  void show() {
    hide();
    auto* tip = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    tip->setObjectName("bq_tip");
    // If the tip is closed from elsewhere it deletes itself; tip_ is a QPointer and turns null
    // then, so hide() does not delete it a second time.
    tip->setAttribute(Qt::WA_DeleteOnClose);
    tip->setTextFormat(Qt::PlainText);
    tip->setText(QString::fromStdString(tr_.t(key_)));
    tip->setFont(kit_.font(config::FS_CAP));
    tip->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border: 1px solid %3; padding: %4px %5px; }")
                           .arg(qs(C("raised")), qs(C("text")), qs(C("border")))
                           .arg(kit_.px(3))
                           .arg(kit_.px(7)));
    tip->adjustSize();
    // Set off from the pointer: a tip opening right under it would take the pointer from the
    // widget, whose Leave would close the tip at once.
    tip->move(QCursor::pos() + QPoint(kit_.px(10), kit_.px(14)));
    tip->show();
    tip_ = tip;
    w_->setProperty("_tipwin", QVariant::fromValue<QObject*>(tip));
  }
  void hide() {
    if (tip_) delete tip_.data();
    tip_ = nullptr;
    if (w_) w_->setProperty("_tipwin", QVariant::fromValue<QObject*>(nullptr));
  }
  QPointer<QWidget> w_;
  const Kit& kit_;
  const i18n::I18n& tr_;
  std::string key_;
  QPointer<QLabel> tip_;
};

// Everything that tells one finished mark picture from another in the cache. `lead` is part of it
// because the blank left edge is drawn into the picture. The defaulted comparison gives the order
// std::map needs.
struct MarkKey {
  std::string cc;
  bool rep;
  int h, lead;
  auto operator<=>(const MarkKey&) const = default;
};
// Entries are added by _pick_mark_img and stay until the program ends.
std::map<MarkKey, QPixmap>& mark_cache() {
  static std::map<MarkKey, QPixmap> m;
  return m;
}
// Counts the picture files found and opened for badges and flags. A mark served from the cache
// leaves it unchanged, which makes cache hits visible through badge_disk_reads.
int badge_reads = 0;

}  // namespace

namespace {

// Set only while set_steady_text gives a label a text it has not measured
// yet: the box layouts below ignore the notice that text change sends up.
bool quiet_notices = false;

// The box layout that row_layout and col_layout hand out. A label's text change reaches its layout
// as invalidate(), and dropping that call keeps the layout's stored sizes and asks for no new
// pass. Other layouts, such as the plain QVBoxLayout from box_layout, still react to each notice.
template <class Box>
class QuietBox final : public Box {
 public:
  using Box::Box;
  void invalidate() override {
    if (!quiet_notices) Box::invalidate();
  }
};

// What a layout reads of a widget (its item's answers); of a wrapped one
// also its height at the width it was laid out at.
struct ItemSize {
  QSize hint, min, max;
  int height_here = -1;
  bool operator==(const ItemSize&) const = default;
};
// A temporary QWidgetItem answers as a layout's own item would, with size policy and limits
// applied. It does not own the widget, so dropping it leaves `w` alone. Without wrapping,
// height_here stays -1 on both sides of a comparison.
ItemSize item_size(QWidget* w, bool wraps) {
  const QWidgetItem item(w);
  return {item.sizeHint(), item.minimumSize(), item.maximumSize(), wraps ? item.heightForWidth(w->width()) : -1};
}

}  // namespace

// Changes a label's text and wakes the layouts above only when its size answers change. Digits
// swapped for digits need no measuring, a wrapped label that is hidden or has no width takes the
// ordinary path, and the rest is measured before and after. A null label is ignored; an equal text
// changes nothing except that even digits may be turned on.
void set_steady_text(QLabel* l, const QString& text, bool even_digits) {
  if (!l) return;
  // Before the text: a label turned even is laid out once at its even size.
  auto* even = even_digits ? dynamic_cast<TextLabel*>(l) : nullptr;
  if (even) even->set_even_digits(true);
  if (l->text() == text) return;
  // Only digits changed places with digits: the answers are the ones the
  // layouts have (the second's usual case), nothing to measure.
  if (even && even->measures_alike(text)) {
    quiet_notices = true;
    l->setText(text);
    quiet_notices = false;
    return;
  }
  // A wrapped label is laid out at its width: the same answers and the same
  // height at that width leave every layout as it is. One not laid out yet
  // has no width to measure at.
  const bool wraps = l->wordWrap() || l->sizePolicy().hasHeightForWidth();
  if (wraps && (!l->isVisible() || l->width() <= 0)) {
    l->setText(text);
    return;
  }
  // Read before the text changes, since the old answers cannot be had afterwards.
  const ItemSize before = item_size(l, wraps);
  quiet_notices = true;
  l->setText(text);
  // The flag must be down again before updateGeometry is called below, or the notice of a real
  // size change would be dropped as well.
  quiet_notices = false;
  // A new size goes up the usual way; the same size leaves every layout as
  // it would have laid itself out again.
  if (item_size(l, wraps) != before) l->updateGeometry();
}

// Passing `w` as the parent installs the layout, so `w` must not have one yet. Margins and spacing
// are used as given, without scaling.
QHBoxLayout* row_layout(QWidget* w, QMargins m, int spacing) {
  auto* l = new QuietBox<QHBoxLayout>(w);
  l->setContentsMargins(m);
  l->setSpacing(spacing);
  return l;
}

QVBoxLayout* col_layout(QWidget* w, QMargins m, int spacing) {
  auto* l = new QuietBox<QVBoxLayout>(w);
  l->setContentsMargins(m);
  l->setSpacing(spacing);
  return l;
}

QColor qcolor(std::string_view key_or_colour) { return qc(key_or_colour); }

// Colours through the palette's Window role rather than a style sheet, which is also where
// _hover_all reads the resting colour back from. Without autoFillBackground a plain child widget
// would not paint that colour.
void set_bg(QWidget* w, std::string_view colour) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, qc(colour));
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

// ---------------------------------------------------------------- decisions

const std::map<std::string_view, KindColors>& _RB_KIND() {
  // The entries are palette keys, not colours. rb_look resolves them at each call, so this static
  // table stays right when a key's colour changes.
  static const std::map<std::string_view, KindColors> kinds{
      {"primary", {"acc", "acc_fg", "", "acc_hi", "acc_lo"}},
      {"danger", {"danger", "white", "", "danger_hi", "danger_lo"}},
      {"ghost", {"card", "text", "border", "raised", "input"}},
      {"light", {"text", "ink", "", "white", "text2"}},
      {"player", {"blue", "white", "", "acc_hi", "acc_lo"}},
      {"banker", {"red", "white", "", "red_hi", "red_lo"}},
      {"warn", {"amber", "ink", "", "warn_tx", "amber"}},
      {"off", {"bg", "off_fg", "border", "", ""}},
  };
  return kinds;
}

ButtonLook rb_look(std::string_view kind, std::string_view fg) {
  auto it = _RB_KIND().find(kind);
  // An unknown kind quietly takes the ghost look, unlike _big_btn, which throws for one.
  if (it == _RB_KIND().end()) it = _RB_KIND().find("ghost");
  const KindColors& k = it->second;
  ButtonLook l;
  l.fill = C(k.body);
  l.fg = fg.empty() ? C(k.text) : C(fg);
  l.border = C(k.outline);
  l.hover = C(k.hover);
  l.press = C(k.pressed);
  // Tests the kind found, after the fallback: a disabled "off" button stays on the window's "bg",
  // the other kinds turn to "off_bg".
  l.dis_fill = C(it->first == "off" ? "bg" : "off_bg");
  l.dis_fg = C("off_fg");
  l.dis_border = C("border");
  return l;
}

// Maps the names used for main buttons to the kinds of _RB_KIND; "blue" and "green" share the
// primary look. No value means the name is unknown, and _big_btn turns that into an exception.
std::optional<std::string_view> big_kind(std::string_view kind) {
  if (kind == "blue" || kind == "green") return "primary";
  if (kind == "red") return "danger";
  if (kind == "off") return "off";
  return std::nullopt;
}

// `off` wins over `active` for the text and the border, but the fill still follows `active`, so a
// chosen segment that is off keeps its "acc_bg" body. Only a segment that is neither gets a hover
// colour.
ButtonLook seg_look(bool active, bool off) {
  ButtonLook l;
  l.fill = C(active ? "acc_bg" : "card");
  l.fg = C(off ? "off_fg" : active ? "acc_tx" : "text2");
  l.border = C(off ? "border2" : active ? "acc_bd" : "border");
  l.hover = (!active && !off) ? C("raised") : "";
  l.dis_fill = l.fill;
  l.dis_fg = C("off_fg");
  return l;
}

ButtonLook pill_look(bool filled, std::string_view colour) {
  // Resolved to a colour first, because _ink_on and _lighter read hex text only: a bare key would
  // count as unreadable and come back without a usable shade.
  const std::string c = C(colour.empty() ? "amber" : colour);
  ButtonLook l;
  l.fill = filled ? c : C("bg");
  l.fg = filled ? C(_ink_on(c)) : c;
  l.border = c;
  l.hover = _lighter(l.fill, 34);
  l.dis_fill = l.fill;
  l.dis_fg = C("off_fg");
  return l;
}

ButtonLook mini_look(std::string_view body, std::string_view fg) {
  ButtonLook l;
  l.fill = C(body);
  l.fg = C(fg);
  // A body in the card's own colour would not stand out from the card, so only that one gets an
  // outline. Channels are compared, so the spelling of the hex text does not matter.
  l.border = _rgb(l.fill) == _rgb(C("card")) ? C("border") : "";
  l.hover = _lighter(l.fill, 18);
  l.press = C("input");
  l.dis_fill = l.fill;
  l.dis_fg = C("off_fg");
  return l;
}

// Pads to two digits: 3 gives "03", 12 stays "12", and 123 keeps all three. The buffer holds the
// longest int with its sign.
std::string step_tag(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// In each set the last entry is an icon name and the others are palette keys. No value means an
// unknown kind, for which _note_box throws.
std::optional<NoteKind> note_kind(std::string_view kind) {
  if (kind == "warn") return NoteKind{"warn_bg", "warn_bd", "warn_fg", "warn_tx", "warn"};
  if (kind == "bad") return NoteKind{"bad_bg", "bad_bd", "bad_fg", "bad_tx", "x"};
  if (kind == "ok") return NoteKind{"ok_bg", "ok_bd", "ok_fg", "text2", "check"};
  if (kind == "info") return NoteKind{"info_bg", "info_bd", "info_fg", "text2", "clock"};
  return std::nullopt;
}

// Takes upper-case ASCII only, so "kr" fails here; pick_mark_info raises the letters before it
// asks.
bool valid_country(std::string_view cc) {
  return cc.size() == 2 && cc[0] >= 'A' && cc[0] <= 'Z' && cc[1] >= 'A' && cc[1] <= 'Z';
}

namespace {
// A pick number as a whole number: empty counts as 0; nothing for others.
std::optional<long long> whole(const nlohmann::json& v) {
  if (v.is_null()) return 0;
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    // Cut towards zero: 3.9 counts as 3.
    return (long long)d;
  }
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    while (!s.empty() && std::isspace((unsigned char)s.back())) s.pop_back();
    size_t i = 0;
    while (i < s.size() && std::isspace((unsigned char)s[i])) ++i;
    s = s.substr(i);
    if (s.empty()) return 0;
    try {
      // `used` must reach the end of the text, so "12a" and "3.5" give no value while " 12 " gives
      // 12. stoll throws when there are no digits or the number does not fit, and that ends as no
      // value too.
      size_t used = 0;
      long long n = std::stoll(s, &used);
      if (used == s.size()) return n;
    } catch (const std::exception&) {
      // not a whole number: no value
    }
  }
  return std::nullopt;
}
}  // namespace

// Returns the country code and badge flag of the first pick whose number equals `no`. That first
// match ends the search even when it has neither, so a later pick with the same number is not
// looked at.
std::pair<std::string, bool> pick_mark_info(const std::vector<nlohmann::json>& picks, const nlohmann::json& no) {
  auto n = whole(no);
  if (!n) return {"", false};
  for (const auto& p : picks) {
    if (!p.is_object() || !p.contains("no")) continue;
    const auto& pno = p["no"];
    // Stricter than whole(): a pick whose number is null is passed over, where whole() would read
    // it as 0 and let it match a search for 0.
    if (!pno.is_number() && !pno.is_string()) continue;
    auto pn = whole(pno);
    if (!pn || *pn != *n) continue;
    std::string cc;
    if (p.contains("country") && p["country"].is_string()) cc = p["country"].get<std::string>();
    else if (p.contains("country") && !p["country"].is_null()) cc = p["country"].dump();
    // Trimmed, raised to capitals and cut to two letters before the check: " kr " gives "KR",
    // "kor" gives "KO", and "k1" fails the check and becomes empty.
    size_t a = cc.find_first_not_of(" \t\r\n"), b = cc.find_last_not_of(" \t\r\n");
    cc = a == std::string::npos ? "" : cc.substr(a, b - a + 1);
    for (auto& ch : cc) ch = char(std::toupper((unsigned char)ch));
    if (cc.size() > 2) cc.resize(2);
    if (!valid_country(cc)) cc.clear();
    bool rep = false;
    if (p.contains("rep")) {
      const auto& r = p["rep"];
      // A loose truth test for whatever type the data holds: a number counts unless it is 0, a
      // text unless it is empty (so "0" counts as set), a list or object unless it is empty, and
      // null does not count.
      rep = r.is_boolean() ? r.get<bool>()
            : r.is_number() ? r.get<double>() != 0
            : r.is_string() ? !r.get<std::string>().empty()
            : r.is_null() ? false
                          : !r.empty();
    }
    return {cc, rep};
  }
  return {"", false};
}

// All sizes but the gap follow from the mark's height. Where px(15) is 15 and px(4) is 4: flag 18
// by 12, badge 13 by 15, gap 4. The lower limits keep a mark recognisable at small scales; at the
// least height of 10 the flag is 12 by 8.
MarkGeom mark_geom(const Scale& scale) {
  MarkGeom g;
  g.h = std::max(10, scale.px(15));
  g.flag_h = std::max(8, int(std::lround(g.h * 0.8)));
  g.flag_w = std::max(12, int(std::nearbyint(g.flag_h * 1.5)));
  g.badge_w = std::max(8, int(std::lround(g.h * 24.0 / 28.0)));
  g.badge_h = g.h;
  g.gap = std::max(2, scale.px(4));
  return g;
}

// ---------------------------------------------------------------- drop-down

void DropDown::open_menu() {
  // Without a menu, which _dropdown sets, a click does nothing.
  if (!menu_) return;
  // exec() returns when the menu closes, whatever was chosen; the pointer
  // grab ends with it.
  menu_->exec(mapToGlobal(QPoint(0, height())));
}

void DropDown::mouseReleaseEvent(QMouseEvent* e) {
  // Opens on release and only inside the box, so a press that is dragged off opens nothing.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) open_menu();
}

// ---------------------------------------------------------------- kit

Kit::Kit(const Scale& scale, const i18n::I18n& tr, PicksFn picks) : scale_(scale), tr_(tr), picks_(std::move(picks)) {}

QFont Kit::font(double points, bool bold) const { return scale_.font(ui_font(), points, bold); }
QFont Kit::mono(double points, bool bold) const { return scale_.font(mono_font(), points, bold); }

QLabel* Kit::label(QWidget* parent, const QString& text, const QFont& f, std::string_view fg,
                   std::string_view bg) const {
  auto* l = new TextLabel(parent);
  // Set before the text, so that a caption with "<" or "&" shows as written rather than being
  // taken for markup.
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  l->setFont(f);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, qc(fg));
  l->setPalette(p);
  // With an empty `bg` the label gets no fill of its own and the parent's background shows
  // through.
  if (!bg.empty()) set_bg(l, bg);
  return l;
}

// Makes and styles the button but puts it in no layout; that is left to the caller, as _big_btn
// does with put.
RoundButton* Kit::_rbtn(QWidget* parent, const QString& text, Command command, const RbtnOpts& o) const {
  auto* b = new RoundButton(parent, text, std::move(command));
  b->set_button_look(rb_look(o.kind, o.fg));
  b->set_button_font(o.font ? *o.font : font(config::FS_BODY, true));
  b->set_radius(px(o.radius));
  b->set_padding(px(o.padx), px(o.pady));
  b->set_natural(o.natural);
  // Already in pixels, unlike the radius and the padding scaled above: _big_btn passes px(9).
  b->set_glow_b(o.glow_b);
  b->set_disabled(o.disabled);
  return b;
}

RoundButton* Kit::_big_btn(QWidget* parent, const QString& text, std::string_view kind, Command command) const {
  auto k = big_kind(kind);
  // Checked before anything is built, so a wrong kind throws without leaving a stray child in the
  // parent.
  if (!k) throw std::invalid_argument("unknown main button kind: " + std::string(kind));
  RbtnOpts o;
  o.kind = std::string(*k);
  o.font = font(config::FS_EMPH, true);
  o.radius = 10;
  o.padx = 12;
  o.pady = 11;
  o.natural = false;
  o.glow_b = px(9);
  o.disabled = *k == "off";
  auto* b = _rbtn(parent, text, std::move(command), o);
  put(parent, b, 4, 0);
  return b;
}

RoundButton* Kit::_seg_btn(QWidget* parent, const QString& text, Command command, bool active, bool off) const {
  auto* b = new RoundButton(parent, text);
  b->set_button_look(seg_look(active, off));
  b->set_button_font(font(config::FS_BODY, active));
  b->set_radius(px(8));
  b->set_padding(px(8), px(6));
  b->set_natural(false);
  // An off segment is not disabled as a widget: it gets no connection and an arrow cursor, and its
  // muted colours come from seg_look.
  if (off) {
    b->set_hand_cursor(Qt::ArrowCursor);
  } else if (command) {
    // Segments act as the mouse button goes down.
    QObject::connect(b, &QAbstractButton::pressed, b, [command] { command(); });
  }
  // Equal stretch lets the segments of a row share its width, with 3 px after each.
  put(parent, b, 0, 3, 1);
  return b;
}

RoundButton* Kit::_tool_btn(QWidget* parent, const QString& text, Command command, std::pair<int, int> padx,
                            bool flow) const {
  auto* b = new RoundButton(parent, text);
  ButtonLook l;
  l.fill = C("card");
  l.fg = C("text2");
  l.border = C("border");
  l.hover = C("raised");
  l.dis_fill = l.fill;
  l.dis_fg = C("off_fg");
  b->set_button_look(l);
  b->set_button_font(font(config::FS_CAP, true));
  b->set_radius(px(8));
  b->set_padding(px(10), px(5));
  if (command) QObject::connect(b, &QAbstractButton::pressed, b, [command] { command(); });
  // With `flow` the caller adds the button to a layout of its own; placing it here as well would
  // give it two places.
  if (!flow) put(parent, b, padx.first, padx.second);
  return b;
}

RoundButton* Kit::_pill_btn(QWidget* parent, const QString& text, Command command, bool filled,
                            std::string_view colour, bool right, std::pair<int, int> padx) const {
  auto* b = new RoundButton(parent, text);
  b->set_button_look(pill_look(filled, colour));
  b->set_button_font(font(config::FS_BODY, true));
  b->set_radius(px(40));
  b->set_padding(px(14), px(5));
  if (command) QObject::connect(b, &QAbstractButton::pressed, b, [command] { command(); });
  if (right) {
    if (QBoxLayout* l = box_layout(parent)) {
      // The stretch takes the spare room ahead of the button. The parent should already have a row
      // layout: box_layout would make a column, where the same stretch pushes the button down
      // instead of to the right.
      l->addStretch(1);
      put(parent, b, padx.first, padx.second);
    }
  } else {
    put(parent, b, padx.first, padx.second);
  }
  return b;
}

RoundButton* Kit::_mini_btn(QWidget* parent, const QString& text, Command command, std::string_view bg,
                            std::string_view fg) const {
  auto* b = new RoundButton(parent, text, std::move(command));
  b->set_button_look(mini_look(bg, fg));
  b->set_button_font(font(config::FS_BODY, true));
  b->set_radius(px(10));
  b->set_padding(px(10), px(11));
  b->set_natural(false);
  put(parent, b, 2, 2, 1);
  return b;
}

// Walks the tree under `w` and gives a lighter hover fill to plain push buttons and to labels that
// carry their own hand cursor. Windows below `w` are left out together with their children. A
// second call adds nothing to widgets already handled, since HoverFilter marks them.
void Kit::_hover_all(QWidget* w) const {
  if (!w) return;
  std::vector<QWidget*> order{w};
  // Goes by index because the list grows during the walk; push_back may move its storage and would
  // break iterators.
  for (size_t i = 0; i < order.size(); ++i)
    for (QObject* o : order[i]->children())
      if (auto* c = qobject_cast<QWidget*>(o); c && !c->isWindow()) order.push_back(c);
  for (QWidget* x : order) {
    // A RoundButton takes its hover colour from its look. The mark also comes from TipFilter, so
    // order matters: a label given a tooltip before this call gets no hover fill.
    if (qobject_cast<RoundButton*>(x) || x->property("bq_enter").toBool()) continue;
    const bool push = qobject_cast<QPushButton*>(x) != nullptr;
    const bool hand_label = qobject_cast<QLabel*>(x) && x->testAttribute(Qt::WA_SetCursor) &&
                            x->cursor().shape() == Qt::PointingHandCursor;
    if (!push && !hand_label) continue;
    // The resting colour is read once, here. A widget recoloured afterwards would go back to this
    // older colour when the pointer leaves.
    const QColor c = x->palette().color(QPalette::Window);
    const std::string base = hex_of({c.red(), c.green(), c.blue()});
    const std::string hover = _lighter(base, 26);
    QPointer<QWidget> px_(x);
    new HoverFilter(
        x, [px_, hover] { if (px_) set_bg(px_, hover); }, [px_, base] { if (px_) set_bg(px_, base); });
  }
}

// ---------------------------------------------------------------- cards

QWidget* Kit::_rcard(QWidget* parent, const CardOpts& o) const {
  RoundBox::Options bo;
  bo.fill = o.bg;
  bo.border = o.line;
  bo.radius = px(o.radius);
  bo.pad = o.pad;
  bo.bw = o.bw;
  // A card counts as selected when its outline has the "acc_tx" colour, given as a key or as hex.
  // There is no separate option for it: the outline alone turns on the lit line and the glow.
  const bool selected = !o.line.empty() && _rgb(C(o.line)) == _rgb(C("acc_tx"));
  bo.lit = selected;
  bo.glow_b = selected ? px(6) : 0;
  auto* box = new RoundBox(parent, bo);
  if (o.place) put(parent, box, 0, 0);
  // Callers fill the inner widget and use box_of to get back to the RoundBox, which is the part
  // that belongs in a layout.
  return box->inner();
}

// Gives null for null and for any widget that does not sit directly in a RoundBox.
RoundBox* Kit::box_of(QWidget* inner) { return inner ? qobject_cast<RoundBox*>(inner->parentWidget()) : nullptr; }

QWidget* Kit::_link_card(QWidget* parent, std::string_view icon_name, const QString& title, const QString& sub,
                         Command onclick) const {
  CardOpts o;
  o.radius = 12;
  QWidget* in = _rcard(parent, o);
  RoundBox* box = box_of(in);
  put(parent, box, 10, 0);
  auto* row = row_layout(in, QMargins(12, 9, 12, 9), 0);
  // The icon tile keeps its `input` square throughout.
  auto* tile = new QLabel(in);
  tile->setFixedSize(px(34), px(34));
  tile->setAlignment(Qt::AlignCenter);
  QPixmap ic = icon(icon_name, px(18), C("text2"));
  if (!ic.isNull()) {
    tile->setPixmap(ic);
    tile->setStyleSheet(QStringLiteral("QLabel { background: %1; border: 1px solid %2; }").arg(qs(C("input")), qs(C("border"))));
  } else {
    // Without an icon the tile keeps its size and takes the card's colour, so the texts start at
    // the same place on each card.
    set_bg(tile, "card");
  }
  row->addWidget(tile, 0, Qt::AlignVCenter);
  row->addSpacing(12);
  auto* texts = new QWidget(in);
  auto* tl = col_layout(texts);
  QLabel* t = label(texts, title, font(config::FS_BODY, true), "text", "card");
  QLabel* s = label(texts, sub, font(config::FS_CAP), "text3", "card");
  tl->addWidget(t);
  tl->addWidget(s);
  row->addWidget(texts, 1);
  QLabel* arrow = label(in, {}, font(config::FS_EMPH), "text3", "card");
  // Runs again at each hover change and reaches the scale through `this`, so the kit must outlive
  // the card. When the arrow icon is missing, a text mark in the same colour takes its place.
  auto set_arrow = [this, arrow](std::string_view colour) {
    QPixmap a = icon("chev", px(14), C(colour));
    if (a.isNull()) {
      arrow->setText(qs(MARK_NEXT));
      QPalette p = arrow->palette();
      p.setColor(QPalette::WindowText, qc(colour));
      arrow->setPalette(p);
    } else {
      arrow->setPixmap(a);
    }
  };
  set_arrow("text3");
  row->addWidget(arrow, 0, Qt::AlignVCenter);
  box->setCursor(Qt::PointingHandCursor);
  QPointer<RoundBox> pb(box);
  auto look = [=](bool on) {
    // The labels used below are children of the box, so this one check covers them as well.
    if (!pb) return;
    const char* body = on ? "raised" : "card";
    pb->set_colors(C(body), C(on ? "acc_bd" : "border"));
    // Each label and the column around them has its own fill; any of them left out would stay
    // behind as a patch in the old colour.
    for (QLabel* l : {t, s, arrow}) set_bg(l, body);
    set_bg(texts, body);
    set_arrow(on ? "acc_tx" : "text3");
  };
  new HoverFilter(box, [look] { look(true); }, [look] { look(false); });
  auto* click = new ClickFilter(box, std::move(onclick));
  // Only the box is watched. A click on something inside it counts when Qt passes the unhandled
  // event up to the box.
  click->watch(box);
  return in;
}

QWidget* Kit::_section(QWidget* parent, std::string_view icon_name, const QString& title, const QString& sub,
                       bool show, bool border) const {
  CardOpts o;
  o.bg = "bg";
  o.line = border ? "edge" : "border";
  QWidget* in = _rcard(parent, o);
  RoundBox* box = box_of(in);
  // With `show` false the section is built but placed nowhere, and the caller puts the box where
  // and when it is wanted.
  if (show) put(parent, box, 0, 10);
  auto* v = col_layout(in);
  auto* head = new QWidget(in);
  auto* hl = row_layout(head, QMargins(10, 8, 10, 7));
  if (!icon_name.empty()) {
    QPixmap ic = icon(icon_name, px(16), C("text2"));
    // A missing icon leaves out its gap too, so the title starts at the margin.
    if (!ic.isNull()) {
      auto* il = new QLabel(head);
      il->setPixmap(ic);
      hl->addWidget(il);
      hl->addSpacing(px(8));
    }
  }
  hl->addWidget(label(head, title, font(config::FS_EMPH, true), "text"), 1);
  v->addWidget(head);
  auto* line = new QWidget(in);
  line->setFixedHeight(1);
  set_bg(line, "border2");
  v->addWidget(line);
  auto* body = new QWidget(in);
  set_bg(body, "bg");
  auto* bl = col_layout(body, QMargins(10, 8, 10, 10));
  if (!sub.isEmpty()) {
    QLabel* sl = label(body, sub, font(config::FS_CAP), "text3");
    sl->setWordWrap(true);
    bl->addWidget(sl);
    bl->addSpacing(5);
  }
  v->addWidget(body, 1);
  // Rows added to this widget go below the hairline and the sub text. Its parent is the card's
  // inner widget, so box_of needs body->parentWidget(), not the body itself.
  return body;
}

QWidget* Kit::_note_box(QWidget* parent, std::string_view kind, const QString& title, const QString& body,
                        std::pair<int, int> pady) const {
  auto k = note_kind(kind);
  if (!k) throw std::invalid_argument("unknown notice kind: " + std::string(kind));
  CardOpts o;
  o.bg = std::string(k->body);
  o.line = std::string(k->outline);
  QWidget* in = _rcard(parent, o);
  put(parent, box_of(in), pady.first, pady.second);
  auto* v = col_layout(in);
  auto* head = new QWidget(in);
  // A title alone gets the full 9 px below it; with a body the gap is 1 px, so that the two read
  // as one notice.
  auto* hl = row_layout(head, QMargins(11, 9, 11, body.isEmpty() ? 9 : 1));
  QLabel* il = _icon_label(head, k->icon, k->title, k->body, 15);
  il->setContentsMargins(0, px(1), 0, 0);
  hl->addWidget(il, 0, Qt::AlignTop);
  hl->addSpacing(px(7));
  QLabel* tl = label(head, title, font(config::FS_BODY, true), k->title);
  tl->setWordWrap(true);
  hl->addWidget(tl, 1);
  v->addWidget(head);
  if (!body.isEmpty()) {
    QLabel* bl = label(in, body, font(config::FS_CAP), k->text);
    bl->setWordWrap(true);
    // Lines the body up under the title: the head's margin of 11, then the icon's 15 and the gap
    // of 7 make the 22 scaled here.
    bl->setContentsMargins(11 + px(22), 0, 11, 9);
    v->addWidget(bl);
  }
  return in;
}

QLabel* Kit::_stat_card(QWidget* parent, const QString& caption, const QString& value, int row, int col,
                        std::string_view value_color, int span, bool big) const {
  // The first card makes the parent's grid; later cards find it and take their own cell.
  auto* grid = qobject_cast<QGridLayout*>(parent->layout());
  if (!grid) {
    grid = new QGridLayout(parent);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
  }
  grid->setColumnStretch(col, 1);
  auto* cell = new QWidget(parent);
  // The first column has no left gap, so its cards start flush with the parent's edge, and the
  // others keep px(4) from their neighbour.
  auto* cl = col_layout(cell, QMargins(col == 0 ? 0 : px(4), px(3), 0, px(3)));
  CardOpts o;
  o.bg = big ? "input" : "card";
  QWidget* in = _rcard(cell, o);
  cl->addWidget(box_of(in));
  // The sides shrink with a small scale, whose text stays at the language's
  // least size: "開始残高" keeps its row at 60 % rather than break inside.
  const int side = std::min(10, px(10));
  auto* v = col_layout(in, QMargins(side, 6, side, 6));
  // Three cards share a narrow window's row: a long caption takes a second line.
  QLabel* cap = label(in, caption, font(config::FS_CAP), big ? "text2" : "text3");
  cap->setWordWrap(true);
  v->addWidget(cap);
  QLabel* val = label(in, value, mono(big ? config::FS_BIG : config::FS_EMPH, true),
                      value_color.empty() ? "text" : value_color);
  v->addWidget(val);
  grid->addWidget(cell, row, col, 1, span);
  // The value label is returned so that the caller can change the figure later without building
  // the card again.
  return val;
}

QWidget* Kit::_step_title(QWidget* parent, int n, const QString& text, std::pair<int, int> pady) const {
  auto* row = new QWidget(parent);
  auto* l = row_layout(row);
  QLabel* tag = label(row, QString::fromStdString(step_tag(n)), mono(config::FS_CAP, true), "text2");
  tag->setObjectName("step_tag");
  // A style sheet rather than set_bg, because the tag needs a border and padding that a palette
  // cannot give. Its colours are fixed when the row is built.
  tag->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border: 1px solid %3; padding: 0px 6px; }")
                         .arg(qs(C("input")), qs(C("text2")), qs(C("border"))));
  l->addWidget(tag, 0, Qt::AlignVCenter);
  l->addSpacing(px(8));
  l->addWidget(label(row, text, font(config::FS_EMPH, true), "text"), 1);
  put(parent, row, pady.first, pady.second);
  return row;
}

QWidget* Kit::_warn_line(QWidget* parent, const QString& text, std::string_view fg, std::string_view bg, bool bold,
                         std::pair<int, int> pady, int padx) const {
  auto* row = new QWidget(parent);
  set_bg(row, bg);
  auto* l = row_layout(row, QMargins(padx, 0, padx, 0));
  QLabel* il = _icon_label(row, "warn", fg, bg, 13);
  il->setContentsMargins(0, px(1), 0, 0);
  // Aligned to the top, so the icon stays beside the first line when the text wraps.
  l->addWidget(il, 0, Qt::AlignTop);
  l->addSpacing(px(5));
  QLabel* tl = label(row, text, font(config::FS_CAP, bold), fg, bg);
  tl->setWordWrap(true);
  l->addWidget(tl, 1);
  put(parent, row, pady.first, pady.second);
  return row;
}

void Kit::_note(QWidget* parent, std::string_view key) const {
  // The text is translated once, here; after a change of language the note has to be built again.
  QLabel* l = label(parent, QString::fromStdString(tr_.t(key)), font(config::FS_CAP), "text_dim", "bg");
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignCenter);
  put(parent, l, 2, 2);
}

void set_fg(QWidget* w, std::string_view colour) {
  const QColor c = qc(colour);
  QPalette p = w->palette();
  // Called every second with the same colour: a palette handed over again
  // is resolved against the parent's each time.
  const QBrush brush(c);
  // True when both the colour and its being set on this palette hold in all three states. A match
  // merely inherited from the parent does not count, since it would change along with the parent.
  const auto holds = [&](QPalette::ColorRole role) {
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
      if (!p.isBrushSet(group, role) || p.brush(group, role) != brush) return false;
    return true;
  };
  if (holds(QPalette::WindowText) && holds(QPalette::Text)) return;
  p.setColor(QPalette::WindowText, c);
  // Both roles are set because widgets differ in which one they draw text with: labels use
  // WindowText, entry fields use Text.
  p.setColor(QPalette::Text, c);
  w->setPalette(p);
}

// `fn` must not be empty: HoverFilter sees only the wrapping lambdas and cannot tell. The filter
// also marks the widget, so _hover_all leaves it alone.
void on_hover(QWidget* w, std::function<void(bool)> fn) {
  new HoverFilter(w, [fn] { fn(true); }, [fn] { fn(false); });
}

// With an empty `fn` the widget still consumes left clicks; they just run nothing.
void on_click(QWidget* w, Command fn) {
  auto* click = new ClickFilter(w, std::move(fn));
  click->watch(w);
}

QLabel* Kit::_back_link(QWidget* parent, std::string_view key, Command cmd, std::pair<int, int> pady) const {
  QLabel* l = label(parent, qs(MARK_BACK) + QStringLiteral(" ") + QString::fromStdString(tr_.t(key)), font(config::FS_BODY), "text3",
                    "bg");
  l->setCursor(Qt::PointingHandCursor);
  auto* click = new ClickFilter(l, std::move(cmd));
  click->watch(l);
  // The alignment keeps the label at its own width. Without it the label would fill the line, and
  // clicks far from the words would count.
  put(parent, l, pady.first, pady.second, 0, Qt::AlignHCenter);
  return l;
}

QWidget* Kit::_btn_row(QWidget* parent) const {
  auto* row = new QWidget(parent);
  set_bg(row, "bg");
  // The row needs its layout before a button is made in it: put would otherwise find none and have
  // box_layout make a column.
  row_layout(row);
  put(parent, row, 0, 0);
  return row;
}

// Moves a button that a builder has already placed in a row into an even cell. The builders call
// put with their own gaps, so this takes the button out and adds it again with stretch 1 and a 3
// px gap. A button whose parent has no box layout is returned untouched.
RoundButton* Kit::_in_row(RoundButton* b, bool first) const {
  QWidget* row = b->parentWidget();
  auto* l = row ? qobject_cast<QBoxLayout*>(row->layout()) : nullptr;
  if (!l) return b;
  // Drop the button and the gaps it was placed with, then set it in its cell.
  for (int i = l->count() - 1; i >= 0; --i) {
    // The loop runs from the end because takeAt shifts the items after it.
    QLayoutItem* it = l->itemAt(i);
    // All spacers of the row go, including the one set after an earlier button, so a pair ends up
    // as first, 3 px, second and not with a double gap. Deleting the layout item does not delete
    // the button.
    if (it->widget() == b || it->spacerItem()) delete l->takeAt(i);
  }
  if (first) {
    l->addWidget(b, 1);
    l->addSpacing(3);
  } else {
    l->addSpacing(3);
    l->addWidget(b, 1);
  }
  return b;
}

RoundBox::Options Kit::input_box() const {
  RoundBox::Options bo;
  bo.fill = "input";
  bo.border = "edge";
  bo.radius = px(8);
  return bo;
}

DropDown* Kit::_dropdown(QWidget* parent, const QString& text, const std::vector<std::pair<std::string, QString>>& items,
                         std::function<void(const std::string&)> on_pick) const {
  auto* box = new DropDown(parent, input_box());
  box->setCursor(Qt::PointingHandCursor);
  QWidget* in = box->inner();
  auto* l = row_layout(in);
  box->lb_ = label(in, text, font(config::FS_BODY, true), "text", "input");
  box->lb_->setContentsMargins(7, 3, 4, 3);
  box->arrow_ = label(in, qs(ARROW_DOWN), font(config::FS_CAP, true), "text2", "input");
  box->arrow_->setContentsMargins(4, 0, 7, 0);
  l->addWidget(box->lb_, 1);
  l->addWidget(box->arrow_);
  box->menu_ = new QMenu(box);
  box->menu_->setFont(font(config::FS_BODY));
  box->menu_->setStyleSheet(QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %5; }"
                                           "QMenu::item { padding: 4px 12px; }"
                                           "QMenu::item:selected { background: %3; color: %4; }")
                                .arg(qs(C("card")), qs(C("text")), qs(C("acc_bg")), qs(C("acc_tx")), qs(C("border"))));
  for (const auto& [key, text_of] : items) {
    // "&" in a menu text marks a mnemonic; an item's text shows as written.
    QAction* a = box->menu_->addAction(QString(text_of).replace('&', QStringLiteral("&&")));
    // Copied for the lambda, because `items` belongs to the caller and may be gone when an entry
    // is picked.
    std::string k = key;
    // The box is the context object, so the connection ends with it. Picking only calls on_pick;
    // the text shown in the box does not change here, so the caller has to set it.
    QObject::connect(a, &QAction::triggered, box, [on_pick, k] {
      if (on_pick) on_pick(k);
    });
  }
  QPointer<DropDown> pb(box);
  auto look = [pb](bool on) {
    if (!pb) return;
    const char* body = on ? "raised" : "input";
    // Both labels have fills of their own and must follow the box, or they would stand out from it
    // on hover.
    pb->set_colors(C(body));
    set_bg(pb->label(), body);
    set_bg(pb->arrow_, body);
  };
  new HoverFilter(box, [look] { look(true); }, [look] { look(false); });
  put(parent, box, 0, 0, 1);
  return box;
}

QWidget* Kit::_check_box(QWidget* parent, const QString& text, BoolVar* var, std::string_view bg,
                         Command on_toggle) const {
  auto* row = new QWidget(parent);
  set_bg(row, bg);
  auto* l = row_layout(row);
  QPointer<BoolVar> pv(var);
  // Drawn at 20 px and scaled with the UI, mark and border alike, so the
  // square keeps its size against the label's text.
  const int side = std::max(10, px(20));
  auto* square = new Painted(row, side, side, [pv, side](QPainter& p) {
    p.scale(side / 20.0, side / 20.0);
    // The state is read from the variable at each repaint, so the square holds no copy that could
    // fall behind. If the variable is gone it draws as unchecked.
    const bool on = pv && pv->get();
    p.setPen(QPen(qc(on ? "acc" : "text3"), 2));
    p.setBrush(qc(on ? "acc" : "input"));
    p.drawRect(QRectF(2, 2, 16, 16));
    if (on) {
      QPen tick(qc("acc_fg"), 3);
      tick.setCapStyle(Qt::RoundCap);
      tick.setJoinStyle(Qt::RoundJoin);
      p.setPen(tick);
      p.drawPolyline(QPolygonF({QPointF(6, 10), QPointF(9, 14), QPointF(15, 5)}));
    }
  });
  square->setObjectName("check_square");
  square->setCursor(Qt::PointingHandCursor);
  QLabel* lb = label(row, QStringLiteral(" ") + text, font(config::FS_BODY), "text2", bg);
  lb->setObjectName("check_label");
  lb->setCursor(Qt::PointingHandCursor);
  l->addWidget(square, 0, Qt::AlignVCenter);
  l->addWidget(lb, 1);
  // Every write redraws; only a click also runs the hook.
  QObject::connect(var, &BoolVar::written, square, [square] { square->update(); });
  // The hook is copied when the box is built: the one passed in, else save_fund_ as it is at that
  // moment. Setting save_fund_ later does not reach boxes already made.
  Command hook = on_toggle ? std::move(on_toggle) : save_fund_;
  auto flip = [pv, hook] {
    if (!pv) return;
    pv->set(!pv->get());
    // Runs after the write, so the hook finds the new value in the variable.
    if (hook) hook();
  };
  // The square and the label each have their own filter and target, so a press on one released
  // over the other does not count as a click.
  auto* c1 = new ClickFilter(square, flip);
  c1->watch(square);
  auto* c2 = new ClickFilter(lb, flip);
  c2->watch(lb);
  return row;
}

QWidget* Kit::_radio_circle(QWidget* parent, bool on, Command cmd, std::string_view bg) const {
  const int side = std::max(11, px(22));
  // `on` is copied into the drawing and does not follow later changes; to show another choice the
  // circle has to be built again.
  auto* w = new Painted(parent, side, side, [on, side](QPainter& p) {
    p.scale(side / 22.0, side / 22.0);
    p.setPen(QPen(qc(on ? "green_lt" : "text3"), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(3, 3, 16, 16));
    if (on) {
      p.setPen(Qt::NoPen);
      p.setBrush(qc("green_lt"));
      p.drawEllipse(QRectF(7, 7, 8, 8));
    }
  });
  set_bg(w, bg);
  w->setCursor(Qt::PointingHandCursor);
  auto* c = new ClickFilter(w, std::move(cmd));
  c->watch(w);
  return w;
}

QLabel* Kit::_dot(QWidget* parent, std::string_view colour, std::string_view bg, int size) const {
  // The dot has px(3) of room on each side for its halo: where px(8) is 8 and px(3) is 3, the
  // label is 14 px square. The fixed size means a change of colour does not move the layout.
  const int s = px(size), g = px(3);
  auto* l = new QLabel(parent);
  set_bg(l, bg);
  l->setFixedSize(s + 2 * g, s + 2 * g);
  _dot_paint(l, colour, bg, size);
  return l;
}

// Draws the dot into a label from _dot. `size` must be the one given there, because the label
// keeps its fixed size and a different picture would not fit it.
void Kit::_dot_paint(QLabel* l, std::string_view colour, std::string_view bg, int size) const {
  const int s = px(size), g = px(3);
  QImage img = glow_dot(s, C(colour), C(bg), g);
  // When glow_dot gives no picture, a plain disc is drawn in the middle of the same square, with
  // the halo's room left as background.
  if (img.isNull()) {
    QImage plain(s + 2 * g, s + 2 * g, QImage::Format_ARGB32_Premultiplied);
    plain.fill(qc(bg));
    QPainter p(&plain);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(qc(colour));
    p.drawEllipse(QRectF(g, g, s, s));
    p.end();
    img = plain;
  }
  l->setPixmap(QPixmap::fromImage(img));
}

QLabel* Kit::_icon_label(QWidget* parent, std::string_view name, std::string_view colour, std::string_view bg,
                         int size) const {
  auto* l = new QLabel(parent);
  set_bg(l, bg);
  QPixmap ic = icon(name, px(size), C(colour));
  // When the icon cannot be had, the label is still returned, empty but coloured, so callers can
  // place it without a check.
  if (!ic.isNull()) l->setPixmap(ic);
  return l;
}

void Kit::_bind_tip(QWidget* w, std::string_view key) const {
  // Each call adds another filter with a tip of its own, so a widget should be bound only once. A
  // null widget is ignored.
  if (w) new TipFilter(w, *this, tr_, std::string(key));
}

// ---------------------------------------------------------------- pick marks

std::pair<std::string, bool> Kit::_pick_mark_info(const nlohmann::json& no) const {
  // Asks for the picks anew at each call, so a changed list takes effect at once. Without a source
  // the list is empty and no mark is found.
  return pick_mark_info(picks_ ? picks_() : std::vector<nlohmann::json>{}, no);
}

// Looks for a badge picture by name in the badge folders. Up to 20 px high the "@1x" file is
// preferred, above that the other; whichever is missing gives way to its partner before the next
// folder is tried.
QImage Kit::_badge_png(const std::string& name, int h) {
  std::vector<fs::path> dirs{config::res("badges"), config::res_dir() / "badges"};
  // Both paths can be the same folder; it is then searched only once.
  if (dirs[0] == dirs[1]) dirs.pop_back();
  const std::string one = name + "@1x.png", two = name + ".png";
  for (const auto& d : dirs) {
    for (const auto& f : h <= 20 ? std::vector{one, two} : std::vector{two, one}) {
      std::error_code ec;
      if (!fs::is_regular_file(d / f, ec)) continue;
      ++badge_reads;
      QImage img(QString::fromStdString((d / f).string()));
      // The first file found settles it: one that does not load gives an empty image, and the
      // remaining names and folders are not tried.
      return img.isNull() ? QImage() : img.convertToFormat(QImage::Format_ARGB32);
    }
  }
  return {};
}

QImage Kit::_flag_img(const std::string& cc, int w, int h) {
  // The code becomes part of a file name, so only two capital letters get through, and a box
  // without area has nothing to draw.
  if (!valid_country(cc) || w <= 0 || h <= 0) return {};
  std::string stem = cc;
  for (auto& ch : stem) ch = char(std::tolower((unsigned char)ch));
  std::vector<fs::path> dirs{config::res("flags"), config::res_dir() / "flags"};
  if (dirs[0] == dirs[1]) dirs.pop_back();
#ifdef BRISQUEL_SVG_FLAGS
  const std::vector<std::string> kinds{".svg", ".png"};
#else
  // Without Qt SVG the flags come as PNG copies rendered on the build host.
  const std::vector<std::string> kinds{".png"};
#endif
  // The flag's own proportions, grown until it covers the box, cut evenly at the edges.
  const auto cover = [&](QSizeF own) {
    // The larger ratio fills the box both ways. A 40 by 20 flag in an 18 by 12 box: the ratios are
    // 0.45 and 0.6, so it is drawn 24 by 12 from x = -3 and loses 3 px on each side.
    const double k = std::max(w / own.width(), h / own.height());
    const QSizeF drawn(own.width() * k, own.height() * k);
    return QRectF(QPointF((w - drawn.width()) / 2, (h - drawn.height()) / 2), drawn);
  };
  for (const auto& d : dirs) {
    for (const auto& kind : kinds) {
      const fs::path file = d / (stem + kind);
      std::error_code ec;
      if (!fs::is_regular_file(file, ec)) continue;
      ++badge_reads;
      QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
      img.fill(Qt::transparent);
      QPainter p(&img);
      p.setRenderHint(QPainter::Antialiasing);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      if (kind == ".png") {
        const QImage src(QString::fromStdString(file.string()));
        // A file that exists but does not load ends the search with an empty image; the next kind
        // or folder is not tried.
        if (src.isNull()) return {};
        // The part of the picture the box shows, reduced to the box in one
        // step: the painter's filter only blends neighbouring pixels and
        // would speckle a large reduction.
        const QRectF box = cover(QSizeF(src.size()));
        const double k = box.width() / src.width();
        // Turns the box back into the picture's own pixels. With the 40 by 20 flag above, an
        // offset of -3 at 0.6 gives columns 5 to 35 at full height. Rounding can step over the
        // edge, so the result is cut to the picture.
        const QRect shown = QRectF(-box.x() / k, -box.y() / k, w / k, h / k).toRect() & src.rect();
        p.drawImage(0, 0, src.copy(shown).scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
      }
#ifdef BRISQUEL_SVG_FLAGS
      else {
        QSvgRenderer svg(QString::fromStdString(file.string()));
        const QSize view = svg.defaultSize();
        if (!svg.isValid() || view.isEmpty()) return {};
        svg.render(&p, cover(QSizeF(view)));
      }
#endif
      p.end();
      return img.convertToFormat(QImage::Format_ARGB32);
    }
  }
  return {};
}

int Kit::badge_disk_reads() { return badge_reads; }

// Builds the strip shown beside a pick: `lead` blank pixels, the flag, a gap, then the badge, each
// centred in height on a transparent ground. A part whose file is missing is left out, and with no
// part at all the pixmap is null.
QPixmap Kit::_pick_mark_img(const std::string& cc_in, bool rep, int lead) const {
  // The code reaches a file name only as two letters A–Z.
  const std::string cc = valid_country(cc_in) ? cc_in : "";
  if (cc.empty() && !rep) return {};
  const MarkGeom g = mark_geom(scale_);
  lead = std::max(0, lead);
  const MarkKey key{cc, rep, g.h, lead};
  auto& cache = mark_cache();
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  std::vector<QImage> parts;
  if (!cc.empty()) {
    // A badge file of the folder first (it may be drawn by hand), then the shipped flag.
    QImage flag = _badge_png("flag_" + cc, g.h);
    if (!flag.isNull())
      flag = flag.scaled(g.flag_w, g.flag_h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                 .convertToFormat(QImage::Format_ARGB32);
    else
      flag = _flag_img(cc, g.flag_w, g.flag_h);
    if (!flag.isNull()) {
      // Written over the outermost pixels rather than blended with them, so the frame is partly
      // see-through and adds nothing to the flag's size.
      const QRgb frame = qRgba(128, 128, 140, 110);
      for (int x = 0; x < flag.width(); ++x) {
        flag.setPixel(x, 0, frame);
        flag.setPixel(x, flag.height() - 1, frame);
      }
      for (int y = 0; y < flag.height(); ++y) {
        flag.setPixel(0, y, frame);
        flag.setPixel(flag.width() - 1, y, frame);
      }
      parts.push_back(flag);
    }
  }
  if (rep) {
    QImage badge = _badge_png("rep", g.h);
    if (!badge.isNull()) parts.push_back(badge.scaled(g.badge_w, g.badge_h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  }
  QPixmap out;
  if (!parts.empty()) {
    int w = lead;
    for (const auto& p : parts) w += p.width();
    // Gaps go only between parts: a flag of 18, a badge of 13 and a gap of 4 with no lead make 35
    // px; a single part adds no gap.
    w += g.gap * int(parts.size() - 1);
    QImage img(w, g.h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    int x = lead;
    for (const auto& part : parts) {
      p.drawImage(x, (g.h - part.height()) / 2, part);
      x += part.width() + g.gap;
    }
    p.end();
    out = QPixmap::fromImage(img);
  }
  // A null result is stored too, so a mark without files is searched for once and not at each
  // redraw. A file added while the program runs is therefore not picked up for a mark already
  // asked for.
  cache[key] = out;
  return out;
}

// Returns null when there is nothing to show, so callers must check before they place the label.
// The label is made under `parent` but put in no layout.
QLabel* Kit::_pick_mark_label(QWidget* parent, const nlohmann::json& no, std::string_view bg, bool tip) const {
  auto [cc, rep] = _pick_mark_info(no);
  QPixmap img = _pick_mark_img(cc, rep, 0);
  if (img.isNull()) return nullptr;
  auto* l = new QLabel(parent);
  set_bg(l, bg);
  l->setPixmap(img);
  l->setProperty("_rep", rep);
  if (rep && tip) _bind_tip(l, "rep_pickster");
  return l;
}

void name_buttons(QMessageBox& box, const i18n::I18n& tr) {
  static const std::pair<QMessageBox::StandardButton, const char*> words[] = {
      {QMessageBox::Ok, "dlg_ok"}, {QMessageBox::Yes, "dlg_yes"}, {QMessageBox::No, "dlg_no"}};
  // Only buttons the box has are renamed, so this must run after they are added. Kinds other than
  // these three keep Qt's own words.
  for (const auto& [which, key] : words)
    if (QAbstractButton* b = box.button(which)) b->setText(QString::fromStdString(tr.t(key)));
}

void plain_box(QMessageBox& box, const i18n::I18n& tr) {
  // Names and messages from outside may contain "<"; as plain text they show as written instead of
  // being taken for HTML.
  box.setTextFormat(Qt::PlainText);
  // At the program's scale, as every other text of its window.
  if (const QWidget* parent = box.parentWidget())
    if (const QVariant font = parent->window()->property(BOX_FONT); font.canConvert<QFont>()) box.setFont(font.value<QFont>());
  // A box without buttons gets Qt's own "OK" as it opens, past any naming.
  if (box.buttons().isEmpty()) box.setStandardButtons(QMessageBox::Ok);
  // Comes last so that the button added just above gets its translated name too.
  name_buttons(box, tr);
}

QString plain_tip(const QString& text) {
  // A tooltip takes any text that looks like markup as HTML: escaped, it is
  // markup that shows the text itself.
  return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

// Shows a notice and returns at once, while the rest of the window stays usable. The box deletes
// itself when closed, so a caller that keeps the returned pointer should hold it in a QPointer.
QMessageBox* notice_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                        const i18n::I18n& tr) {
  auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
  plain_box(*box, tr);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box->show();
  return box;
}

QMessageBox::StandardButton message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        const i18n::I18n& tr) {
  // The box lives on the stack but has a parent, so the parent must not be destroyed while exec()
  // waits; it would delete the box as its child. Timers and other events go on running during that
  // wait.
  QMessageBox box(icon, title, text, buttons, parent);
  plain_box(box, tr);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

int start_hold_ms() {
  constexpr int MARGIN_MS = 150, LEAST_MS = 400;
  // Starts from the least value, which also serves when there is no GUI application. A
  // double-click interval of 500 ms gives 650, one of 300 ms is raised to 400 and gives 550.
  int interval = LEAST_MS;
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    interval = std::max(LEAST_MS, app->styleHints()->mouseDoubleClickInterval());
  return interval + MARGIN_MS;
}

}  // namespace brisquel::kit
