#include "app/kit/round_widgets.h"

#include <QEnterEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "app/kit/round.h"
#include "core/config.h"

namespace brisquel::kit {

namespace {

std::string parent_bg(QWidget* parent) {
  if (!parent) return std::string(config::col("bg"));
  QColor c = parent->palette().color(QPalette::Window);
  return hex_of({c.red(), c.green(), c.blue()});
}

QColor qc(const std::string& hex) {
  auto v = _rgb(hex);
  return v ? QColor(v->r, v->g, v->b) : QColor();
}

constexpr int kTextFlags = Qt::AlignCenter | Qt::TextWordWrap;

// A text's box at a wrap width (flags >= 0) or its advance (flags < 0),
// remembered for the whole program: a layout asks a button's size at many
// widths, every paint asks how its text wraps, and a rebuilt tab asks again
// for the same texts. Shaping is most of what measuring costs.
QRect text_box(const QFont& font, int wrap, int flags, const QString& text) {
  struct Key {
    QString text;
    QFont font;
    int dpi, wrap, flags;
    bool operator==(const Key&) const = default;
  };
  struct Hash {
    std::size_t operator()(const Key& k) const noexcept { return qHashMulti(0, k.text, k.font, k.dpi, k.wrap, k.flags); }
  };
  // Buttons whose texts change every second add boxes without end: past
  // this many the store starts over.
  constexpr std::size_t kMaxBoxes = 4096;
  static std::unordered_map<Key, QRect, Hash> store;
  const QScreen* screen = QGuiApplication::primaryScreen();
  Key k{text, font, screen ? int(screen->logicalDotsPerInchY()) : 0, flags < 0 ? 0 : wrap, flags};
  if (auto it = store.find(k); it != store.end()) return it->second;
  if (store.size() >= kMaxBoxes) store.clear();
  const QFontMetrics fm(font);
  const QRect b = flags < 0 ? QRect(0, 0, fm.horizontalAdvance(text), 0)
                            : fm.boundingRect(QRect(0, 0, wrap, 1 << 20), flags, text);
  store.emplace(std::move(k), b);
  return b;
}

int advance(const QFont& font, const QString& text) { return text_box(font, 0, -1, text).width(); }

// The widest piece a line may not break inside: a word, or a character of
// a script that breaks between characters. Remembered by text and font: a
// layout asks at every width it tries.
int widest_piece(const QFont& font, const QString& text) {
  static std::unordered_map<QString, int> store;
  const QString key = font.key() + QChar(0) + text;
  if (auto it = store.find(key); it != store.end()) return it->second;
  if (store.size() >= 4096) store.clear();
  int widest = 0;
  for (const QString& line : text.split('\n')) {
    QTextBoundaryFinder at(QTextBoundaryFinder::Line, line);
    int from = 0;
    while (at.toNextBoundary() != -1) {
      widest = std::max(widest, advance(font, line.mid(from, at.position() - from).trimmed()));
      from = at.position();
    }
  }
  store.emplace(key, widest);
  return widest;
}

// Word wrap, or wrap anywhere when a word (or a script without spaces) is
// wider than the line.
int text_flags(const QFont& font, int wrap, const QString& text) {
  const QRect b = text_box(font, wrap, kTextFlags, text);
  return b.width() > wrap ? (Qt::AlignCenter | Qt::TextWrapAnywhere) : kTextFlags;
}

}  // namespace

int box_pad(int radius, int bw) { return std::max(2, int(0.32 * radius + bw + 1)); }

BoxLook box_look(bool lit, std::string_view border, int glow_b) {
  if (lit && !border.empty() && _rgb(border) == _rgb(config::col("acc_tx"))) return BoxLook::lit;
  if (glow_b > 0) return BoxLook::glow_margin;
  return BoxLook::plain;
}

RoundBox::RoundBox(QWidget* parent, Options o)
    : QWidget(parent),
      fill_(o.fill.empty() ? std::string(config::col("card")) : col_or(o.fill)),
      border_(col_or(o.border)),
      bg_(o.bg.empty() ? parent_bg(parent) : col_or(o.bg)),
      bw_(o.border.empty() ? 0 : std::max(0, o.bw)),
      r_(std::max(0, o.radius)),
      gb_(std::max(0, o.glow_b)),
      pad_(o.pad >= 0 ? o.pad : box_pad(std::max(0, o.radius), o.border.empty() ? 0 : std::max(0, o.bw))),
      lit_(o.lit) {
  QPalette pal = palette();
  pal.setColor(QPalette::Window, qc(bg_));
  setPalette(pal);
  inner_ = new QWidget(this);
  inner_->setAutoFillBackground(true);
  QPalette ip = inner_->palette();
  ip.setColor(QPalette::Window, qc(fill_));
  inner_->setPalette(ip);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(pad_, pad_, pad_, pad_ + gb_);
  lay->setSpacing(0);
  lay->addWidget(inner_);
}

void RoundBox::set_colors(std::optional<std::string> fill, std::optional<std::string> border) {
  if (fill) *fill = col_or(*fill);
  if (border) *border = col_or(*border);
  const bool fill_changed = fill && *fill != fill_;
  const bool border_changed = border && *border != border_;
  if (!fill_changed && !border_changed) return;
  if (fill_changed) {
    fill_ = *fill;
    QPalette ip = inner_->palette();
    ip.setColor(QPalette::Window, qc(fill_));
    inner_->setPalette(ip);
  }
  if (border_changed) border_ = *border;
  update();
}

void RoundBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = width(), h = height();
  switch (box_look(lit_, border_, gb_)) {
    case BoxLook::lit: {
      std::optional<Glow> glow;
      if (gb_ > 0) glow = pool_glow(gb_, 0.55);
      draw_fancy(p, w, h, r_, fill_, config::col("acc_bd"), config::col("acc_line"), bg_, std::max(1, bw_),
                 int(2.2 * r_), glow, QMargins(0, 0, 0, gb_));
      break;
    }
    case BoxLook::glow_margin:
      draw_fancy(p, w, h, r_, fill_, bw_ > 0 ? border_ : "", "", bg_, bw_, 0, std::nullopt, QMargins(0, 0, 0, gb_));
      break;
    case BoxLook::plain:
      draw_round(p, w, h, r_, fill_, bw_ > 0 ? border_ : "", bg_, bw_);
      break;
  }
}

ButtonColors button_colors(const ButtonLook& l, bool disabled, ButtonMode mode) {
  if (disabled) return {l.dis_fill.empty() ? l.fill : l.dis_fill, l.dis_fg, l.dis_border};
  if (mode == ButtonMode::press && !l.press.empty()) return {l.press, l.fg, l.border};
  if (mode != ButtonMode::normal && !l.hover.empty() && l.own_hover) return {l.hover, l.fg, l.border};
  return {l.fill, l.fg, l.border};
}

PaintPlan paint_plan(const ButtonColors& c, bool disabled, ButtonMode mode, int radius, int bw, int glow_b) {
  PaintPlan plan;
  auto lit = lit_style(c.fill, disabled);
  if (!lit && glow_b <= 0) {
    plan.bw = c.border.empty() ? 0 : bw;
    plan.side = c.border;
    return plan;
  }
  plan.fancy = true;
  if (lit) {
    plan.side = lit->side;
    plan.top = lit->top;
  } else {
    plan.side = c.border;
  }
  const bool blue = lit && is_blue_fill(c.fill);
  if (blue && glow_b > 0)
    plan.glow = pool_glow(glow_b, mode == ButtonMode::hover ? 1.3 : mode == ButtonMode::press ? 0.7 : 1.0);
  plan.fade = blue ? radius : int(1.6 * radius);
  plan.bw = plan.side.empty() ? 0 : std::max(1, bw);
  return plan;
}

QSize button_request(int text_w, int line_h, int lines, bool font_ok, bool natural, int padx, int pady, int glow_b) {
  if (!font_ok) {
    text_w = 60;
    line_h = 16;
  }
  const int w = natural ? text_w + 2 * padx : 2 * padx + std::min(text_w, 4 * line_h);
  const int h = line_h * std::max(1, lines) + 2 * pady + glow_b;
  return {std::max(8, w), std::max(8, h)};
}

RoundButton::RoundButton(QWidget* parent, const QString& text, Command command)
    : QAbstractButton(parent), command_(std::move(command)), bg_(parent_bg(parent)) {
  look_.fill = std::string(config::col("acc"));
  look_.fg = std::string(config::col("acc_fg"));
  look_.dis_fg = std::string(config::col("off_fg"));
  set_plain_text(text);
  setFont(QFont("Segoe UI", 10));
  // Keyboard focus only for a button built to act; a later command keeps it so.
  setFocusPolicy(command_ ? Qt::StrongFocus : Qt::NoFocus);
  setCursor(cursor_);
  setAttribute(Qt::WA_Hover);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (command_ && isEnabled()) command_();
  });
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void RoundButton::invoke() {
  if (isEnabled() && command_) command_();
}

void RoundButton::set_look(std::string& field, const std::string& v) {
  std::string c = col_or(v);
  if (field == c) return;
  field = c;
  update();
}

void RoundButton::set_button_look(const ButtonLook& l) {
  look_ = {col_or(l.fill),     col_or(l.fg),     col_or(l.border),     col_or(l.hover), col_or(l.press),
           col_or(l.dis_fill), col_or(l.dis_fg), col_or(l.dis_border), l.own_hover};
  update();
}

void RoundButton::set_padding(int padx, int pady) {
  if (padx == padx_ && pady == pady_) return;
  padx_ = padx;
  pady_ = pady;
  remeasure();
}
void RoundButton::set_natural(bool v) {
  natural_ = v;
  setSizePolicy(v ? QSizePolicy::Preferred : QSizePolicy::Expanding, QSizePolicy::Fixed);
  remeasure();
}
void RoundButton::set_glow_b(int v) {
  glow_b_ = std::max(0, v);
  remeasure();
}
void RoundButton::set_button_font(const QFont& f) {
  if (f == font()) return;
  setFont(f);
  remeasure();
}
void RoundButton::set_text(const QString& t) {
  if (t == text()) return;
  set_plain_text(t);
  remeasure();
}

void RoundButton::set_plain_text(const QString& t) {
  setText(t);
  // QAbstractButton turns "&x" into an Alt+X shortcut; a label from the
  // service must never become a key that clicks.
  setShortcut(QKeySequence());
}
void RoundButton::set_hand_cursor(Qt::CursorShape c) {
  cursor_ = c;
  if (isEnabled()) setCursor(c);
}

void RoundButton::remeasure() {
  wrap_h_ = width() > 1 ? wrap_height(width()) : 0;
  updateGeometry();
  update();
}

int RoundButton::wrap_height(int w) const {
  // Measured against the unwrapped height, never against the height it had:
  // a button once laid out narrower must end as tall as one laid out only
  // at this width.
  const int need = heightForWidth(w);
  return std::abs(need - unwrapped_size().height()) > 1 ? need : 0;
}

ButtonMode RoundButton::mode() const {
  if (isDown()) return ButtonMode::press;
  return hovered_ ? ButtonMode::hover : ButtonMode::normal;
}

QSize RoundButton::sizeHint() const {
  QSize s = unwrapped_size();
  // Laid out narrower than its text: as tall as the wrapped text needs.
  if (wrap_h_ > 0) s.setHeight(wrap_h_);
  return s;
}

QSize RoundButton::unwrapped_size() const {
  const QFontMetrics fm(font());
  const QStringList lines = text().split('\n');
  int tw = 0;
  const int slack = text_overhead() - 2 * padx_;
  for (const QString& l : lines) tw = std::max(tw, advance(font(), l) + slack);
  if (text().isEmpty()) tw = 0;
  return button_request(tw, fm.lineSpacing(), int(lines.size()), true, natural_, padx_, pady_, glow_b_);
}

QSize RoundButton::minimumSizeHint() const {
  QSize s = sizeHint();
  // The text wraps where its script allows: its widest word is what it
  // cannot do without, laid out at its natural width or not (narrower, a
  // word would be broken inside itself).
  const int widest = text().isEmpty() ? 0 : widest_piece(font(), text()) + text_overhead();
  s.setWidth(std::max({8, natural_ ? 0 : 2 * padx_ + 10, widest}));
  return s;
}

int RoundButton::heightForWidth(int w) const {
  const int wrap = text_box_w(w);
  const int text_h =
      text().isEmpty() ? QFontMetrics(font()).lineSpacing() : text_box(font(), wrap, text_flags(font(), wrap, text()), text()).height();
  return std::max(8, text_h + 2 * pady_ + glow_b_);
}

bool RoundButton::hitButton(const QPoint& pos) const {
  return pos.x() >= 0 && pos.x() < width() && pos.y() >= 0 && pos.y() < height() - glow_b_;
}

QRect RoundButton::text_rect(int w, int h) const {
  const int wrap = text_box_w(w);
  return QRect((w - wrap) / 2, 0, wrap, h - glow_b_);
}

void RoundButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = width(), h = height();
  const bool disabled = !isEnabled();
  const ButtonColors c = colors_now();
  const PaintPlan plan = paint_plan(c, disabled, mode(), radius_, bw_, glow_b_);
  if (plan.fancy)
    draw_fancy(p, w, h, radius_, c.fill, plan.side, plan.top, bg_, plan.bw, plan.fade, plan.glow,
               QMargins(0, 0, 0, glow_b_));
  else
    draw_round(p, w, h, radius_, c.fill, c.border, bg_, bw_);
  p.setPen(qc(c.fg));
  p.setFont(font());
  const QRect tr = text_rect(w, h);
  p.drawText(tr, text_flags(font(), tr.width(), text()), text());
}

void RoundButton::mouseReleaseEvent(QMouseEvent* e) {
  // Released inside: the hover look; outside (dragged off): the plain one.
  hovered_ = isEnabled() && hitButton(e->position().toPoint());
  QAbstractButton::mouseReleaseEvent(e);
  update();
}

void RoundButton::resizeEvent(QResizeEvent* e) {
  QAbstractButton::resizeEvent(e);
  if (width() <= 1 || height() <= 1) return;
  // _layout: the height follows the wrapped text, a line at a time, and
  // shrinks back when the button gets wider.
  if (const int h = wrap_height(width()); h != wrap_h_) {
    wrap_h_ = h;
    updateGeometry();
  }
}

void RoundButton::enterEvent(QEnterEvent* e) {
  if (isEnabled()) hovered_ = true;
  update();
  QAbstractButton::enterEvent(e);
}

void RoundButton::leaveEvent(QEvent* e) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(e);
}

void RoundButton::changeEvent(QEvent* e) {
  if (e->type() == QEvent::EnabledChange) {
    setCursor(isEnabled() ? cursor_ : Qt::ArrowCursor);
    update();
  }
  QAbstractButton::changeEvent(e);
}

}  // namespace brisquel::kit
