#include "app/screens/team_panel.h"

#include "app/screens/team_cards.h"

#include <QEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <chrono>
#include <cmath>

#include "app/fit/fit.h"
#include "app/kit/scale.h"
#include "app/kit/colors.h"
#include "app/kit/kit.h"
#include "app/kit/round_widgets.h"
#include "app/kit/ui_theme.h"
#include "app/screens/login_action.h"
#include "app/screens/run_tab.h"
#include "app/screens/settings_tab.h"
#include "app/shell.h"
#include "app/view/methods.h"
#include "app/view/team_cards_view.h"
#include "core/error_log.h"
#include "core/jsonx.h"
#include "core/text.h"
#include "core/ui_dispatcher.h"

namespace brisquel::screens {

namespace jx = core::jsonx;
using json = nlohmann::json;
using kit::qs;

namespace {

QColor qc(std::string_view key) { return kit::qcolor(key); }

QColor mix(std::string_view a, std::string_view b, double t) {
  const QColor x = qc(a), y = qc(b);
  auto ch = [t](int p, int q) { return int(std::lround(p + (q - p) * std::clamp(t, 0.0, 1.0))); };
  return QColor(ch(x.red(), y.red()), ch(x.green(), y.green()), ch(x.blue(), y.blue()));
}

void set_text_if(QLabel* l, const QString& t) {
  if (l && l->text() != t) l->setText(t);
}

void set_fg_if(QLabel* l, std::string_view colour) {
  if (!l) return;
  const QString c = qc(colour).name();
  if (l->property("_bq_fg").toString() == c) return;
  l->setProperty("_bq_fg", c);
  kit::set_fg(l, colour);
}

// The panel's entries: input colour, 1 px edge border, mono text.
void style_entry(QLineEdit* e) {
  e->setFrame(false);
  e->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; padding: 1px 4px; }")
                       .arg(qc("input").name(), qc("text").name(), qc("edge").name()));
}

// A button never narrower than its caption (`whole`) or its longest word:
// captions wrap between words, never inside one.
void hold_words(kit::RoundButton* b, bool whole) {
  if (!b) return;
  const QFontMetrics fm(b->font());
  int need = 0;
  if (whole) need = fm.horizontalAdvance(b->text());
  else
    for (const QString& word : b->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
      need = std::max(need, fm.horizontalAdvance(word));
  b->setMinimumWidth(need + b->text_overhead());
}

// The leave/disband and invite buttons share one width of `chars` digits
// plus padding, or their caption's own width where that is more. A fixed
// width the pair fitting lets go of when the row runs short.
void common_width(kit::RoundButton* b, int chars) {
  const QFontMetrics fm(b->font());
  const int want = std::max(fm.horizontalAdvance(QString(chars, QLatin1Char('0'))), fm.horizontalAdvance(b->text()));
  b->setFixedWidth(std::max(b->minimumWidth(), want + b->text_overhead()));
}

// An entry that asks for `chars` digits of room rather than Qt's
// seventeen; it still takes whatever its row gives it.
class CharsEntry : public QLineEdit {
 public:
  CharsEntry(QWidget* parent, int chars) : QLineEdit(parent), chars_(chars) {}
  QSize sizeHint() const override {
    const QSize base = QLineEdit::sizeHint();
    const QFontMetrics fm(font());
    const int frame = base.width() - 17 * fm.horizontalAdvance(QLatin1Char('x'));
    return {std::max(0, frame) + chars_ * fm.horizontalAdvance(QLatin1Char('0')), base.height()};
  }

 private:
  int chars_;
};

RunTab* run_tab(app::Shell& w) { return w.widget().findChild<RunTab*>(QStringLiteral("run_tab")); }

// A caption with an entry and its button: on one line while they fit, else
// the entry part on its own line below; the caption wraps, the button's text first.
void pair_fit(QWidget* row, QLabel* cap, QWidget* right, QWidget* btn, double scale) {
  cap->setWordWrap(true);
  fit::PairOpts o;
  o.gap = 8;
  o.rfill = true;
  o.wrap = {cap};
  o.squeeze = btn;
  o.scale = scale;
  new fit::PairLayout(row, cap, right, o);
}

QFrame* framed(QWidget* parent, std::string_view bg, std::string_view line) {
  auto* f = new QFrame(parent);
  f->setObjectName(QStringLiteral("team_frame"));
  f->setStyleSheet(QStringLiteral("QFrame#team_frame { background: %1; border: 1px solid %2; }")
                       .arg(qc(bg).name(), qc(line).name()));
  return f;
}

}  // namespace

// ---------------------------------------------------------------- the panel object

TeamPanel::TeamPanel(app::Shell& w) : QObject(&w.widget()), w_(w) { setObjectName(QStringLiteral("team_panel_obj")); }

TeamPanel& TeamPanel::of(app::Shell& w) {
  if (auto* p = w.widget().findChild<TeamPanel*>(QStringLiteral("team_panel_obj"), Qt::FindDirectChildrenOnly)) return *p;
  return *new TeamPanel(w);
}

service::TeamState TeamPanel::team() const {
  service::TeamState src;
  try {
    src = w_.backend().team_state();
  } catch (...) {  // an unreadable state counts as no team
    return nullptr;
  }
  if (!src) return nullptr;
  // Whatever members report, the window draws no more than a card shows:
  // a summary of 10,000 steps would be 10,000 boxes on every card.
  if (src != team_src_) {
    team_src_ = src;
    team_bounded_ = std::make_shared<const json>(view::team_bounded(*src, [this](const std::string& field, const std::string& what) {
      if (cuts_told_.size() < 256 && cuts_told_.insert(field).second) core::log_error("team", field + " " + what);
    }));
  }
  return team_bounded_;
}

bool TeamPanel::collapsed() const {
  const auto* v = jx::get(w_.settings().doc, "team_panel_collapsed");
  return !(v && v->is_boolean() && !v->get<bool>());
}

int TeamPanel::px(double n) const { return w_.px(n); }
std::string TeamPanel::lang() const { return w_.i18n().lang(); }

double TeamPanel::seconds_now() const {
  if (now) return now();
  // Steady: the countdown to a resume is a span, whatever the wall clock does.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QLabel* TeamPanel::label(QWidget* parent, const std::string& text, int size, bool bold, std::string_view fg) const {
  QLabel* l = w_.kit().label(parent, qs(text), w_.kit().font(size, bold), fg);
  l->setTextFormat(Qt::PlainText);
  return l;
}

void TeamPanel::warn(const std::string& text) {
  if (warn_box) {
    warn_box(text);
    return;
  }
  kit::message_box(&w_.widget(), QMessageBox::Warning, qs(w_.i18n().t("team_title")), qs(text), QMessageBox::Ok,
                   w_.i18n());
}

bool TeamPanel::ask(const std::string& text) {
  if (ask_box) return ask_box(text);
  return kit::message_box(&w_.widget(), QMessageBox::Question, qs(w_.i18n().t("team_title")), qs(text),
                          QMessageBox::Yes | QMessageBox::No, w_.i18n()) == QMessageBox::Yes;
}

void TeamPanel::_team_leave() {
  // Disbanding stops the members' runs (each finishes its hand): the leader
  // agrees to that first while any of them bets.
  if (leader_)
    if (const auto n = view::team_members_running(team().get());
        n > 0 && !ask(view::team_t(w_.i18n(), "team_disband_running", {{"n", n}})))
      return;
  _team_call("leave");
}

void TeamPanel::_team_toggle_collapse(bool c) {
  w_.settings().doc["team_panel_collapsed"] = c;
  w_.settings().save();
  w_.render();
}

// ---------------------------------------------------------------- frame pieces

QWidget* TeamPanel::_team_handle(QWidget* parent, bool is_collapsed) {
  auto* h = new QWidget(parent);
  h->setObjectName(QStringLiteral("team_handle"));
  h->setFixedWidth(px(14));
  kit::set_bg(h, "border");
  h->setCursor(Qt::PointingHandCursor);
  auto* l = kit::col_layout(h);
  auto* arrow = label(h, is_collapsed ? "‹" : "›", config::FS_BIG, true, "text2");
  arrow->setAlignment(Qt::AlignCenter);
  l->addWidget(arrow, 1);
  kit::on_hover(h, [h, arrow](bool in) {
    kit::set_bg(h, in ? "edge" : "border");
    kit::set_fg(arrow, in ? "acc_tx" : "text2");
  });
  QPointer<TeamPanel> self(this);
  kit::on_click(h, [self, is_collapsed] {
    if (self) self->_team_toggle_collapse(!is_collapsed);
  });
  return h;
}

QWidget* TeamPanel::_team_block(QWidget* col, const std::string& title, QLabel** right) {
  auto* block = new QWidget(col);
  kit::set_bg(block, "card");
  auto* l = kit::col_layout(block, QMargins(px(12), 0, px(12), 0), 0);
  if (!title.empty()) {
    auto* line = new QWidget(block);
    line->setFixedHeight(1);
    kit::set_bg(line, "border2");
    l->addSpacing(5);
    l->addWidget(line);
    auto* t = label(block, title, config::FS_CAP, true, "text3");
    t->setWordWrap(true);
    l->addSpacing(3);
    if (right) {
      // Title and caption share the line while they fit; else the caption
      // goes below at the right end. Both may wrap.
      auto* head = new QWidget(block);
      kit::set_bg(head, "card");
      t->setParent(head);
      *right = label(head, "", config::FS_CAP, false, "text3");
      (*right)->setWordWrap(true);
      (*right)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      fit::PairOpts o;
      o.gap = 8;
      o.wrap = {t, *right};
      o.scale = w_.ui_scale();
      new fit::PairLayout(head, t, *right, o);
      l->addWidget(head);
    } else {
      l->addWidget(t);
    }
    l->addSpacing(2);
  }
  auto* inner = new QWidget(block);
  kit::set_bg(inner, "card");
  kit::col_layout(inner);
  l->addWidget(inner);
  col->layout()->addWidget(block);
  return inner;
}

QLabel* TeamPanel::_team_icon(QWidget* parent, std::string_view bg, int size, std::string_view colour) {
  // A front figure with one behind it, drawn: the symbol font with such a
  // glyph is a Windows face, and other systems show a box for it.
  const int h = std::max(12, px(size));
  const qreal dpr = parent ? parent->devicePixelRatioF() : 1.0;
  QPixmap pm(QSize(int(h * 1.35), h) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  {
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    auto figure = [&](qreal cx, qreal k, const QColor& c) {
      p.setBrush(c);
      const qreal r = h * 0.21 * k;
      p.drawEllipse(QPointF(cx, h - h * 0.72 * k), r, r);
      p.drawChord(QRectF(cx - h * 0.36 * k, h - h * 0.45 * k, h * 0.72 * k, h * 0.9 * k), 0, 180 * 16);
    };
    QColor rear = qc(colour);
    rear.setAlpha(150);
    figure(h * 0.88, 0.85, rear);
    figure(h * 0.5, 1.0, qc(colour));
  }
  auto* l = new QLabel(parent);
  l->setObjectName(QStringLiteral("team_icon"));
  kit::set_bg(l, bg);
  l->setPixmap(pm);
  return l;
}

void TeamPanel::_team_tag_scroll(QWidget* w) {
  if (!w) return;
  // Already tagged: only widgets added since (the member cards) are new.
  if (!w->property("_bq_team_tag").toBool()) {
    w->setProperty("_bq_team_tag", true);
    w->setProperty("_bq_own_wheel", true);
    w->installEventFilter(this);
  }
  for (QWidget* c : w->findChildren<QWidget*>()) {
    if (c->property("_bq_team_tag").toBool()) continue;
    c->setProperty("_bq_team_tag", true);
    c->installEventFilter(this);
  }
}

bool TeamPanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel && watched->property("_bq_team_tag").toBool()) {
    // Scrolls the panel only when its content overflows; never reaches the main screen.
    if (scroll_ && scroll_->widget() && scroll_->widget()->height() > scroll_->viewport()->height()) {
      const int units = -static_cast<QWheelEvent*>(event)->angleDelta().y() / 120;
      QScrollBar* b = scroll_->verticalScrollBar();
      b->setValue(b->value() + units * b->singleStep() * 3);
    }
    return true;
  }
  if (event->type() == QEvent::Resize && watched == cached_.data())
    _team_on_resize(static_cast<QResizeEvent*>(event)->size().width());
  return QObject::eventFilter(watched, event);
}

void TeamPanel::_team_on_resize(int width) {
  if (width <= 1) return;
  auto& f = w_.team_frame();
  const bool narrow = view::team_narrow_at(width, [this](double n) { return px(n); });
  if (narrow == f._team_narrow) return;
  f._team_narrow = narrow;
  f._team_panel_key.reset();
  if (f._team_resize_pending) return;
  f._team_resize_pending = true;
  QPointer<TeamPanel> self(this);
  w_.scheduler().after(150, this, [self] {
    if (!self) return;
    self->w_.team_frame()._team_resize_pending = false;
    try {
      self->w_.render();
    } catch (...) {
    }
  });
}

// ---------------------------------------------------------------- building

void TeamPanel::build(QWidget* holder) {
  if (collapsed()) _team_panel_mini(holder);
  else _team_panel_cached(holder);
}

void TeamPanel::_team_panel_mini(QWidget* holder) {
  auto tm = team();
  const json* t = tm.get();
  const auto& tr = w_.i18n();
  auto* outer = new QWidget(holder);
  auto* ol = kit::row_layout(outer, QMargins(8, 6, 0, 14));
  auto* strip = framed(outer, "card", "border");
  strip->setObjectName(QStringLiteral("team_frame"));
  strip->setProperty("team_strip", true);
  strip->setFixedWidth(view::team_strip_w(w_.team_frame(), [this](double n) { return px(n); }));
  strip->setCursor(Qt::PointingHandCursor);
  ol->addWidget(strip);
  holder->layout()->addWidget(outer);
  auto* row = kit::row_layout(strip, QMargins(1, 1, 1, 1));
  auto* col = new QWidget(strip);
  kit::set_bg(col, "card");
  auto* cl = kit::col_layout(col, QMargins(2, px(8), 2, 4), 2);
  row->addWidget(col, 1);
  row->addWidget(_team_handle(strip, true));

  is_static_ = true;
  mini_ = true;
  pct_ = dot_ = usd_ = target_ = name_ = msg_ = invite_ = res_pill_ = gmin_ = nullptr;
  bar_ = nullptr;
  scroll_ = nullptr;
  strip_ = strip;
  struct Caption {
    QLabel* label;
    int size;
    bool bold;
  };
  std::vector<Caption> captions;
  // `peer`: a name the service gave, which may be cut; the program's own
  // captions are chosen short enough to show whole.
  auto add = [&](const std::string& text, int size, bool bold, std::string_view fg, bool peer = false) {
    QLabel* l = label(col, text, size, bold, fg);
    if (!peer) l->setText(fit::words_whole(l->text()));
    l->setProperty("_peer_text", peer);
    l->setAlignment(Qt::AlignHCenter);
    l->setWordWrap(true);
    l->setProperty("_bq_wrap", true);
    captions.push_back({l, size, bold});
    cl->addWidget(l);  // no layout alignment: a wrapped label gets its full height
    return l;
  };
  cl->addWidget(_team_icon(col, "card"), 0, Qt::AlignHCenter);
  add(tr.t("team_strip_title"), 9, true, "text");
  const std::string view = view::team_view(t, w_.backend().team_loaded());
  if (view == "team") {
    add(tr.t(view::team_leads(t) ? "team_status_lead" : "team_status_in"), config::FS_CAP, true, "green_lt");
    add(core::utf8_cut(jx::text(*t, "name"), 16), config::FS_CAP, true, "info_fg", true);
    cl->addSpacing(4);
    add(tr.t("team_pnl_short"), config::FS_CAP, false, "text3");
    pct_ = add("", config::FS_BODY, true, "text");
    dot_ = add("", config::FS_CAP, false, "amber");
    is_static_ = false;
  } else if (view == "invited") {
    add(core::utf8_cut(jx::text(*t, "leader"), 10), config::FS_CAP, true, "text", true);
    invite_ = add(tr.t("team_inviting"), config::FS_CAP, true, "amber");
    invite_->setObjectName(QStringLiteral("team_invite_blink"));
  } else if (view == "none") {
    add(tr.t("team_status_none"), config::FS_CAP, false, "text_dim");
  }
  cl->addStretch(1);
  // Every word of a caption fits the room the strip leaves its labels (read
  // from the laid-out strip: its border and margins do not scale): the
  // largest size from the caption's own down to the language's least, then
  // a word still too wide there is cut with "…" and the whole caption
  // offered as a tooltip, as a long word is at the smallest scales.
  strip->layout()->activate();
  const int room = col->contentsRect().width() - cl->contentsMargins().left() - cl->contentsMargins().right();
  const double scale = w_.kit().scale().factor();
  for (const Caption& c : captions) {
    const QString text = c.label->text();
    if (text.isEmpty()) continue;  // filled each refresh: short numbers
    const int size = fit::_word_fit(text, room + px(4), c.label->font().family(), c.size, 6, c.bold, scale);
    QFont f = w_.kit().font(size, c.bold);
    f.setPixelSize(std::max(f.pixelSize(), kit::Scale::least_px()));
    if (f.pixelSize() < c.label->font().pixelSize()) {
      c.label->setProperty("_fit_f0", c.label->font());
      c.label->setFont(f);
    }
    // The point sizes stop above the least pixel size at the larger
    // scales: the rest of the way goes by pixels.
    for (QFont px_f = c.label->font(); px_f.pixelSize() > kit::Scale::least_px() && fit::lines_in(text, px_f, room).cut;) {
      px_f.setPixelSize(px_f.pixelSize() - 1);
      if (!c.label->property("_fit_f0").isValid()) c.label->setProperty("_fit_f0", c.label->font());
      c.label->setFont(px_f);
    }
    if (const fit::RoomLines lines = fit::lines_in(text, c.label->font(), room); lines.cut) {
      c.label->setText(lines.text);
      c.label->setToolTip(kit::plain_tip(text));
    }
  }
  QPointer<TeamPanel> self(this);
  kit::on_click(strip, [self] {
    if (self) self->_team_toggle_collapse(false);
  });
  for (QWidget* c : col->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    kit::on_click(c, [self] {
      if (self) self->_team_toggle_collapse(false);
    });
  if (!is_static_) _team_fill();
}

QWidget* TeamPanel::_team_panel_cached(QWidget* holder) {
  auto tm = team();
  auto& f = w_.team_frame();
  const std::string key = view::team_cache_key(view::team_key(tm.get(), w_.backend().team_loaded(), collapsed()),
                                               view::team_leads(tm.get()), lang(), view::team_panel_w(tm.get()));
  strip_ = nullptr;
  mini_ = false;
  if (cached_ && f._team_panel_key == key) {
    holder->layout()->addWidget(cached_);
    static_cast<QHBoxLayout*>(holder->layout())->setStretchFactor(cached_, 1);
    cached_->show();
    try {
      _team_fill();
    } catch (...) {
    }
    return cached_;
  }
  if (cached_) {
    cached_->hide();
    cached_->deleteLater();
  }
  cached_ = _team_panel(holder);
  f._team_panel_key = key;
  return cached_;
}

QWidget* TeamPanel::_team_panel(QWidget* holder) {
  ++panel_builds_;
  auto tm = team();
  const json* t = tm.get();
  const auto& tr = w_.i18n();
  const auto& k = w_.kit();
  const std::string view = view::team_view(t, w_.backend().team_loaded());
  leader_ = view::team_leads(t);
  pct_ = dot_ = usd_ = target_ = name_ = msg_ = invite_ = res_pill_ = tp_off_ = sl_off_ = gmin_ = nullptr;
  bar_ = nullptr;
  scroll_ = nullptr;
  graph_host_ = cards_host_ = nullptr;
  is_static_ = true;

  auto* panel = new QWidget(holder);
  panel->setObjectName(QStringLiteral("team_panel"));
  auto* pl = kit::row_layout(panel, QMargins(8, 6, 0, 14));
  auto* frame = framed(panel, "card", "border");
  pl->addWidget(frame);
  // The layout gives it the rest of the row; below px(280) it never goes.
  panel->setMinimumWidth(px(280));
  holder->layout()->addWidget(panel);
  static_cast<QHBoxLayout*>(holder->layout())->setStretchFactor(panel, 1);
  panel->installEventFilter(this);

  auto* fr = kit::row_layout(frame, QMargins(1, 1, 1, 1));
  auto* col = new QWidget(frame);
  kit::set_bg(col, "card");
  auto* cl = kit::col_layout(col);
  fr->addWidget(col, 1);
  fr->addWidget(_team_handle(frame, false));

  // 1. head row: the icon and the title; the team view adds leave or disband.
  auto* head = new QWidget(col);
  kit::set_bg(head, "card");
  auto* hl = kit::row_layout(head, QMargins(px(10), px(6), px(10), 0), 0);
  auto* head_left = new QWidget(head);
  kit::set_bg(head_left, "card");
  auto* hll = kit::row_layout(head_left, {}, px(6));
  hll->addWidget(_team_icon(head_left, "card"));
  auto* title = label(head_left, tr.t("team_title"), config::FS_EMPH, true, "text");
  hll->addWidget(title, 1);
  cl->addWidget(head);

  auto note = [&] {
    auto* n = label(col, tr.t("team_note"), config::FS_CAP, false, "text_dim");
    n->setWordWrap(true);
    n->setProperty("_bq_wrap", true);
    n->setContentsMargins(px(10), px(4), px(10), px(8));
    cl->addWidget(n);
  };
  auto colour_btn = [&](QWidget* parent, const std::string& text, std::string_view colour, std::function<void()> cmd) {
    return k._mini_btn(parent, qs(text), std::move(cmd), colour, kit::_ink_on(qc(colour).name().toStdString()));
  };
  auto plain_btn = [&](QWidget* parent, const std::string& text, std::function<void()> cmd) {
    kit::RbtnOpts o;
    o.kind = "ghost";
    o.fg = "acc_tx";
    o.font = k.font(config::FS_BODY, true);
    o.padx = 12;
    o.pady = 4;
    o.natural = false;
    return k._rbtn(parent, qs(text), std::move(cmd), o);
  };
  QPointer<TeamPanel> self(this);

  if (view != "team") {
    title->setWordWrap(true);
    hl->addWidget(head_left, 1);
    if (view == "wait") {
      auto* l = label(col, "…", config::FS_BODY, false, "text_dim");
      l->setContentsMargins(0, px(20), 0, px(20));
      l->setAlignment(Qt::AlignCenter);
      cl->addWidget(l);
    } else if (view == "none") {
      auto* outer = new QWidget(col);
      kit::set_bg(outer, "card");
      kit::row_layout(outer, QMargins(px(10), px(12), px(10), px(4)), 0);
      auto* pair = new QWidget(outer);
      kit::set_bg(pair, "card");
      outer->layout()->addWidget(pair);
      auto* nl = label(pair, tr.t("team_name"), config::FS_BODY, false, "text2");
      auto* row = new QWidget(pair);
      kit::set_bg(row, "card");
      auto* rl = kit::row_layout(row, {}, px(6));
      name_edit_ = new CharsEntry(row, 8);
      name_edit_->setObjectName(QStringLiteral("team_name_entry"));
      name_edit_->setFont(k.mono(config::FS_BODY));
      name_edit_->setMinimumWidth(px(60));
      style_entry(name_edit_);
      rl->addWidget(name_edit_, 1);
      auto* create = colour_btn(row, tr.t("team_create"), "acc", [self] {
        if (!self || !self->name_edit_) return;
        self->_team_call("create", {{"name", self->name_edit_->text().toStdString()}});
      });
      create->setObjectName(QStringLiteral("team_create"));
      hold_words(create, false);
      rl->addWidget(create);
      pair_fit(pair, nl, row, create, w_.ui_scale());
      cl->addWidget(outer);
      auto* none = label(col, tr.t("team_none"), config::FS_CAP, false, "text3");
      none->setWordWrap(true);
      none->setProperty("_bq_wrap", true);
    none->setProperty("_bq_wrap", true);
      none->setContentsMargins(px(10), 0, px(10), 0);
      cl->addWidget(none);
      // Out of the team while its run went on: why that run stopped (the
      // tick fills it when the stop comes after this view was built).
      gone_ = label(col, "", config::FS_CAP, false, "amber");
      gone_->setObjectName(QStringLiteral("team_gone_msg"));
      gone_->setWordWrap(true);
      gone_->setProperty("_bq_wrap", true);
      gone_->setContentsMargins(px(10), px(4), px(10), 0);
      cl->addWidget(gone_);
      _team_gone_fill();
    } else {
      auto* inv = label(col, view::team_t(tr, "team_invited_from",
                                          {{"leader", jx::text(*t, "leader")}, {"name", jx::text(*t, "team_name")}}),
                        config::FS_BODY, false, "text");
      inv->setWordWrap(true);
      inv->setProperty("_bq_wrap", true);
    inv->setProperty("_bq_wrap", true);
      inv->setContentsMargins(px(10), px(12), px(10), px(8));
      cl->addWidget(inv);
      auto* acc = colour_btn(col, tr.t("team_accept"), "green", [self] {
        if (self) self->_team_call("respond", {{"accept", true}});
      });
      acc->setObjectName(QStringLiteral("team_accept"));
      auto* dec = plain_btn(col, tr.t("team_decline"), [self] {
        if (self) self->_team_call("respond", {{"accept", false}});
      });
      dec->setObjectName(QStringLiteral("team_decline"));
      for (QWidget* b : {static_cast<QWidget*>(acc), static_cast<QWidget*>(dec)}) {
        auto* wrapb = new QWidget(col);
        kit::set_bg(wrapb, "card");
        kit::row_layout(wrapb, QMargins(px(10), 0, px(10), px(4)))->addWidget(b, 1);
        cl->addWidget(wrapb);
      }
    }
    cl->addStretch(1);
    note();
    _team_tag_scroll(panel);
    return panel;
  }

  // 3. team view: leave or disband on the head's right
  kit::RbtnOpts lo;
  lo.kind = "ghost";
  lo.fg = "neg";
  lo.font = k.font(config::FS_BODY, true);
  lo.padx = 8;
  lo.pady = 3;
  auto* head_pair = new QWidget(head);
  kit::set_bg(head_pair, "card");
  auto* leave = k._rbtn(head_pair, qs(tr.t(leader_ ? "team_disband" : "team_leave")), [self] {
    if (self) self->_team_leave();
  }, lo);
  leave->setObjectName(QStringLiteral("team_leave"));
  common_width(leave, view::team_btn_w(tr));
  {
    // Too narrow: the button's caption wraps first, then it goes below the title.
    fit::PairOpts o;
    o.gap = px(6);
    o.vgap = 6;  // below the title, a framed button keeps the room it has beside it
    o.wrap = {title};
    o.squeeze = leave;
    o.scale = w_.ui_scale();
    new fit::PairLayout(head_pair, head_left, leave, o);
  }
  hl->addWidget(head_pair, 1);

  // 4. content, scrolled inside the panel and pinned to the bottom while there
  auto* scroll = new QScrollArea(col);
  scroll->setObjectName(QStringLiteral("team_scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // A language too wide for a narrow panel scrolls sideways rather than hiding a cut.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  kit::set_bg(scroll->viewport(), "card");
  auto* body = new QWidget();
  kit::set_bg(body, "card");
  auto* bl = kit::col_layout(body);
  scroll->setWidget(body);
  cl->addWidget(scroll, 1);
  scroll_ = scroll;
  {
    QScrollBar* sb = scroll->verticalScrollBar();
    auto at_bottom = std::make_shared<bool>(false);
    connect(sb, &QScrollBar::valueChanged, scroll, [sb, at_bottom](int v) { *at_bottom = v >= sb->maximum(); });
    connect(sb, &QScrollBar::rangeChanged, scroll, [sb, at_bottom](int, int max) {
      if (max <= 0) sb->setValue(0);
      else if (*at_bottom && sb->value() > 0) sb->setValue(max);
    });
  }

  // 5. invite row
  if (leader_) _team_invite_row(_team_block(body, ""));

  // 6. combined block
  {
    QWidget* blk = _team_block(body, "");
    auto* line = new QWidget(blk);
    line->setFixedHeight(1);
    kit::set_bg(line, "border2");
    blk->layout()->addItem(new QSpacerItem(0, 2));
    blk->layout()->addWidget(line);
    auto* flow_box = new QWidget(blk);
    kit::set_bg(flow_box, "card");
    auto* flow = new fit::FlowLayout(flow_box, 8, w_.ui_scale(), true);
    auto* pair_a = new QWidget(flow_box);
    kit::set_bg(pair_a, "card");
    auto* pal = kit::row_layout(pair_a, {}, px(6));
    pal->addWidget(label(pair_a, tr.t("team_sum"), config::FS_CAP, true, "text3"), 0, Qt::AlignBottom);
    pct_ = label(pair_a, "", config::FS_BIG, true, "text");
    pct_->setObjectName(QStringLiteral("team_pct"));
    pal->addWidget(pct_, 0, Qt::AlignBottom);
    // The pair sits with no gap: the room before the money is the per cent's own.
    pal->setContentsMargins(0, 0, px(6), 0);
    usd_ = label(flow_box, "", config::FS_CAP, false, "text2");
    usd_->setFont(k.mono(config::FS_CAP));
    usd_->setObjectName(QStringLiteral("team_usd"));
    flow->add_pair(pair_a, usd_);
    target_ = label(flow_box, "", config::FS_CAP, false, "text3");
    target_->setObjectName(QStringLiteral("team_target"));
    flow->add_group(target_);
    name_ = label(flow_box, "", config::FS_CAP, false, "text3");
    name_->setObjectName(QStringLiteral("team_name_line"));
    flow->add_group(name_);
    msg_ = label(flow_box, "", config::FS_CAP, false, "amber");
    msg_->setObjectName(QStringLiteral("team_msg"));
    flow->add_group(msg_);
    // They wrap at the row's width as it is now, not at the design width.
    flow->wrap_at_row({usd_.data(), target_.data(), name_.data(), msg_.data()}, 8, 60);
    blk->layout()->addWidget(flow_box);
    bar_ = new TeamBar(blk, w_);
    blk->layout()->addItem(new QSpacerItem(0, 3));
    blk->layout()->addWidget(bar_);
  }

  // 7. graph block: filled by the team graph through fill_cards
  {
    QLabel* gmin = nullptr;
    QWidget* blk = _team_block(body, tr.t("team_graph"), &gmin);
    gmin_ = gmin;
    gmin_->setObjectName(QStringLiteral("team_graph_min"));
    graph_host_ = new QWidget(blk);
    graph_host_->setObjectName(QStringLiteral("team_graph_host"));
    kit::set_bg(graph_host_, "card");
    kit::col_layout(graph_host_);
    blk->layout()->addWidget(graph_host_);
  }

  // 8. rules box
  if (leader_) _team_leader_box(_team_block(body, ""), *t);

  // 9. buttons
  {
    auto* outer = new QWidget(body);
    kit::set_bg(outer, "card");
    kit::row_layout(outer, QMargins(px(12), px(6), px(12), 0), 0);
    auto* row = new QWidget(outer);
    kit::set_bg(row, "card");
    outer->layout()->addWidget(row);
    // Captions wrap between words, then shrink, before the row outgrows the panel.
    auto* rl = new fit::ButtonRowLayout(row, 6, px(4));
    auto add_btn = [&](const std::string& text, std::string_view colour, bool filled, const char* name,
                       std::function<void()> cmd) {
      QWidget* b = filled ? static_cast<QWidget*>(colour_btn(row, text, colour, std::move(cmd)))
                          : static_cast<QWidget*>([&] {
                              kit::RbtnOpts o;
                              o.kind = "ghost";
                              o.fg = std::string(colour);
                              o.font = k.font(config::FS_BODY, true);
                              o.pady = 5;
                              o.natural = false;
                              return k._rbtn(row, qs(text), std::move(cmd), o);
                            }());
      b->setObjectName(QString::fromLatin1(name));
      rl->add_button(b);
    };
    if (leader_) {
      add_btn(tr.t("team_start_all"), "green", true, "team_start_all", [self] {
        if (self) self->_team_call("cmd", {{"cmd", "start"}}, [self](const json&) {
          if (self && self->graph_restart) self->graph_restart();
        });
      });
      add_btn(tr.t("team_stop_all"), "neg", false, "team_stop_all", [self] {
        if (self) self->_team_call("cmd", {{"cmd", "stop"}});
      });
      add_btn(tr.t("team_reset"), "amber", false, "team_reset", [self] {
        if (self) self->_team_call("cmd", {{"cmd", "reset"}}, [self](const json&) {
          if (self && self->graph_restart) self->graph_restart();
        });
      });
    } else {
      add_btn(tr.t("team_my_start"), "green", true, "team_my_start", [this] {
        auto* rt = run_tab(w_);
        if (!rt) return;
        // The member's own start replaces what a refused team start said;
        // a refusal of this one says why in its place.
        last_msg_.reset();
        QPointer<TeamPanel> self(this);
        rt->_do_start([self](const std::string& code, const std::string& text) {
          if (!self) return;
          self->last_msg_ = view::team_start_refused(self->w_.i18n(), text.empty() ? "site" : code, text);
          if (!self->is_static_) self->_team_fill();
        });
        if (self && !is_static_) _team_fill();
      });
      add_btn(tr.t("team_my_stop"), "neg", false, "team_my_stop", [this] {
        if (auto* rt = run_tab(w_)) rt->_do_stop();
      });
    }
    bl->addWidget(outer);
  }

  // 10. members: filled by the member cards through fill_cards
  {
    QWidget* blk = _team_block(body, "");
    cards_host_ = new QWidget(blk);
    cards_host_->setObjectName(QStringLiteral("team_cards_host"));
    kit::set_bg(cards_host_, "bg");
    kit::col_layout(cards_host_);
    blk->layout()->addItem(new QSpacerItem(0, 4));
    blk->layout()->addWidget(cards_host_);
  }

  // 11. hint
  if (leader_) {
    auto* hint = label(body, tr.t("team_assign_hint"), config::FS_CAP, false, "text_dim");
    hint->setWordWrap(true);
    hint->setProperty("_bq_wrap", true);
    hint->setContentsMargins(px(12), px(4), px(12), 0);
    bl->addWidget(hint);
  }
  bl->addSpacing(px(6));
  bl->addStretch(1);
  note();
  is_static_ = false;
  _team_fill();
  _team_tag_scroll(panel);
  return panel;
}

void TeamPanel::_team_invite_row(QWidget* parent) {
  const auto& tr = w_.i18n();
  auto* outer = new QWidget(parent);
  kit::set_bg(outer, "card");
  kit::row_layout(outer, QMargins(0, px(2), 0, 0), 0);
  auto* pair = new QWidget(outer);
  kit::set_bg(pair, "card");
  outer->layout()->addWidget(pair);
  auto* cap = label(pair, tr.t("team_invite_id"), config::FS_CAP, false, "text2");
  auto* row = new QWidget(pair);
  kit::set_bg(row, "card");
  auto* rl = kit::row_layout(row, {}, px(6));
  invite_edit_ = new CharsEntry(row, 8);
  invite_edit_->setObjectName(QStringLiteral("team_invite_entry"));
  invite_edit_->setFont(w_.kit().mono(config::FS_BODY));
  invite_edit_->setMinimumWidth(px(40));
  style_entry(invite_edit_);
  rl->addWidget(invite_edit_, 1);
  QPointer<TeamPanel> self(this);
  auto send = [self] {
    if (!self || !self->invite_edit_) return;
    const std::string id = self->invite_edit_->text().trimmed().toStdString();
    if (id.empty()) return;
    self->_team_call("invite", {{"user_id", id}}, [self](const json&) {
      if (self && self->invite_edit_) self->invite_edit_->clear();
    });
  };
  connect(invite_edit_, &QLineEdit::returnPressed, this, send);
  auto* btn = w_.kit()._mini_btn(row, qs(tr.t("team_invite")), send, "acc", "acc_fg");
  btn->setObjectName(QStringLiteral("team_invite"));
  hold_words(btn, false);  // the entry gives way; a caption wraps only between words
  common_width(btn, view::team_btn_w(tr));
  // The kit put the button in the row already, stretching and with room
  // around it; the row holds it once, beside the entry, at its own width.
  while (rl->count() > 1) delete rl->takeAt(1);
  rl->addWidget(btn);
  pair_fit(pair, cap, row, btn, w_.ui_scale());
  parent->layout()->addWidget(outer);
}

void TeamPanel::_team_leader_box(QWidget* parent, const json& tm) {
  const auto& tr = w_.i18n();
  const auto& k = w_.kit();
  const view::RulesInput in = view::rules_input_of(&tm);
  on_dead_ = in.on_dead;
  res_on_ = in.resume_on;
  dead_sec_ = in.dead_sec;
  auto* box = new QWidget(parent);
  kit::set_bg(box, "card");
  auto* flow = new fit::FlowLayout(box, 8, w_.ui_scale(), false);
  auto entry = [&](QWidget* p, const std::string& text, int chars, const char* name) {
    auto* e = new QLineEdit(p);
    e->setObjectName(QString::fromLatin1(name));
    e->setFont(k.mono(config::FS_BODY));
    e->setAlignment(Qt::AlignCenter);
    e->setText(qs(text));
    style_entry(e);
    e->setFixedWidth(QFontMetrics(e->font()).horizontalAdvance(QString(chars + 1, QLatin1Char('0'))) + px(10));
    return e;
  };
  auto group = [&](QWidget* p) {
    auto* g = new QWidget(p);
    kit::set_bg(g, "card");
    kit::row_layout(g, {}, px(4));
    return g;
  };
  // 1-2. resume on, count, wait and the remaining pill
  QWidget* g1 = group(box);
  auto* on_var = new kit::BoolVar(res_on_, g1);
  QPointer<TeamPanel> self(this);
  connect(on_var, &kit::BoolVar::written, this, [self](bool v) {
    if (self) self->res_on_ = v;
  });
  g1->layout()->addWidget(k._check_box(g1, qs(tr.t("restart_row")), on_var, "card"));
  rmax_edit_ = entry(g1, in.resume_max, 2, "team_resume_max");
  g1->layout()->addWidget(rmax_edit_);
  g1->layout()->addWidget(label(g1, tr.t("restart_times"), config::FS_CAP, false, "text2"));
  QWidget* g2 = group(box);
  rmin_edit_ = entry(g2, in.resume_min, 2, "team_resume_min");
  g2->layout()->addWidget(rmin_edit_);
  g2->layout()->addWidget(label(g2, tr.t("restart_wait_unit"), config::FS_CAP, false, "text2"));
  res_left_bg_ = {"card", mix("card", "text", 0.10).name().toStdString()};
  res_pill_ = label(g2, "", config::FS_BODY, true, "amber");
  res_pill_->setObjectName(QStringLiteral("team_res_left"));
  res_pill_->setContentsMargins(px(6), px(1), px(6), px(1));
  g2->layout()->addWidget(res_pill_);
  flow->add_pair(g1, g2);
  // 3-4. take-profit and stop-loss with their "off" captions
  auto limit_group = [&](const char* cap_key, const std::string& text, const char* name, QPointer<QLineEdit>& edit,
                         QPointer<QLabel>& off) {
    QWidget* g = group(box);
    g->layout()->addWidget(label(g, tr.t(cap_key), config::FS_CAP, false, "text2"));
    edit = entry(g, text, 3, name);
    g->layout()->addWidget(edit);
    g->layout()->addWidget(label(g, "%", config::FS_CAP, false, "text2"));
    off = label(g, "", config::FS_CAP, false, "text_dim");
    g->layout()->addWidget(off);
    auto follow = [off_l = QPointer<QLabel>(off), e = QPointer<QLineEdit>(edit), &tr] {
      if (off_l && e) off_l->setText(view::team_off_shown(e->text().toStdString()) ? qs(tr.t("team_off")) : QString());
    };
    connect(edit, &QLineEdit::textChanged, this, follow);
    follow();
    flow->add_group(g);
  };
  limit_group("team_tp_l", in.tp, "team_tp", tp_edit_, tp_off_);
  limit_group("team_sl_l", in.sl, "team_sl", sl_edit_, sl_off_);
  // 5. on a member's drop: the kit's drop-down at caption size; its caption
  // stays, its menu marks the rule in force each time it opens
  {
    QWidget* g = group(box);
    kit::DropDown* dead = k._dropdown(g, qs(tr.t("team_dead_btn")), {}, {});
    dead->setObjectName(QStringLiteral("team_dead_menu"));
    dead->label()->setFont(k.font(config::FS_CAP, true));
    QPointer<QMenu> menu = dead->menu();
    connect(menu, &QMenu::aboutToShow, this, [self, menu] {
      if (!self || !menu) return;
      menu->clear();
      for (const auto& [value, key] : {std::pair<std::string, std::string>{"stop", "team_dead_stop"}, {"drop", "team_dead_drop"}}) {
        const QString mark = self->on_dead_ == value ? qs(kit::MARK_TICK) + QStringLiteral(" ") : QStringLiteral("    ");
        QAction* a = menu->addAction(mark + qs(self->w_.i18n().t(key)).replace('&', QStringLiteral("&&")));
        connect(a, &QAction::triggered, self.data(), [self, v = value] {
          if (self) self->on_dead_ = v;
        });
      }
    });
    flow->add_group(g);
  }
  // 7. save
  auto* save = k._mini_btn(box, qs(tr.t("team_save")), [self] {
    if (self) self->_team_call("settings", self->rules_now());
  }, "acc", "acc_fg");
  save->setObjectName(QStringLiteral("team_save"));
  hold_words(save, false);
  flow->set_tail(save);
  parent->layout()->addWidget(box);
}

json TeamPanel::rules_now() const {
  view::RulesInput in;
  in.on_dead = on_dead_;
  in.resume_on = res_on_;
  in.dead_sec = dead_sec_;
  if (tp_edit_) in.tp = tp_edit_->text().toStdString();
  if (sl_edit_) in.sl = sl_edit_->text().toStdString();
  if (rmax_edit_) in.resume_max = rmax_edit_->text().toStdString();
  if (rmin_edit_) in.resume_min = rmin_edit_->text().toStdString();
  return view::team_rules(in);
}

void TeamPanel::_team_settings_section(QWidget* parent) {
  const auto& tr = w_.i18n();
  auto* l = parent->layout();
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  kit::set_bg(line, "border2");
  l->addItem(new QSpacerItem(0, 14));
  l->addWidget(line);
  l->addItem(new QSpacerItem(0, 10));
  l->addWidget(label(parent, tr.t("team_title"), config::FS_BODY, false, "text"));
  auto* box = framed(parent, "card", "border");
  box->setObjectName(QStringLiteral("team_frame"));
  auto* bl = kit::col_layout(box, QMargins(10, 10, 10, 10));
  auto* note = label(box, tr.t("team_settings_note"), config::FS_BODY, false, "text3");
  note->setObjectName(QStringLiteral("team_settings_note"));
  note->setWordWrap(true);
  bl->addWidget(note);
  l->addWidget(box);
  auto* n2 = label(parent, tr.t("team_note"), config::FS_CAP, false, "text_dim");
  n2->setWordWrap(true);
  n2->setContentsMargins(0, 4, 0, 0);
  l->addWidget(n2);
}

// ---------------------------------------------------------------- requests

void TeamPanel::_team_call(const std::string& verb, json body, std::function<void(const json&)> then) {
  QPointer<TeamPanel> self(this);
  std::weak_ptr<core::UiDispatcher> ui = w_.ui_dispatcher();
  w_.backend().team_call(verb, body, [self, ui, then = std::move(then)](const json& reply) {
    auto d = ui.lock();
    if (!d) return;
    d->post([self, then, reply] {
      if (!self) return;  // the window closed before the reply
      if (!(reply.is_object() && jx::truthy(reply.value("ok", json(false)))))
        self->warn(view::team_err(reply, self->w_.i18n()));
      if (then) {
        try {
          then(reply);
        } catch (...) {
        }
      }
      self->w_.render();
    });
  });
}

// ---------------------------------------------------------------- the tick

json TeamPanel::_team_my_info() {
  auto& b = w_.backend();
  const auto& doc = w_.settings().doc;
  view::MyInfoSources src;
  src.settings = &doc;
  src.planned = [&] { return b.plan_amounts(doc); };
  src.pat_label = [this](const nlohmann::ordered_json& e, std::size_t i) {
    config::Settings copy = w_.settings().doc;
    view::Methods m({&copy, &w_.i18n(), [this] { return w_.backend().get_picks(); }, {}});
    return m._pat_label(e, i);
  };
  src.picks = [&] { return b.get_picks(); };
  src.rooms = [&] { return b.rooms_cached(); };
  std::optional<service::RunStatus> st;
  auto status = [&]() -> const service::RunStatus& {
    if (!st) st = b.status();
    return *st;
  };
  src.events = [&] { return status().events; };
  src.event_total = [&] { return status().event_total; };
  src.room_now = [&] { return status().room; };
  src.series = [this] {
    auto* rt = run_tab(w_);
    return rt ? rt->pnl().series() : std::vector<double>{};
  };
  src.currency = [&] { return b.game_currency_seen(); };
  src.team_series = [this, &b]() -> std::optional<std::vector<double>> {
    const auto count = b.team_count();
    if (!count) return std::nullopt;
    if (count->first != count_key_ || count_pts_.empty()) {
      count_key_ = count->first;
      count_pts_ = {0.0};
    }
    if (count->second != count_pts_.back()) {
      count_pts_.push_back(count->second);
      // As the team graph keeps its own: the start and the last 2000.
      if (count_pts_.size() > 3000) count_pts_.erase(count_pts_.begin() + 1, count_pts_.end() - 2000);
    }
    return count_pts_;
  };
  return view::team_my_info(src);
}

std::optional<core::StakeRoom> TeamPanel::_stake_room() const {
  core::StakeRoom room;
  auto& b = w_.backend();
  try {
    const service::RunStatus st = b.status();
    if (st.running && st.current > 0) room.balance = st.current;
    else if (auto seen = b.live_balance(); seen && *seen > 0) room.balance = *seen;
    else if (st.running) return std::nullopt;
  } catch (...) {
    // No balance known: the amounts are held to their own bounds only.
  }
  return room;
}

void TeamPanel::_team_apply_assign(const json& a) {
  auto& doc = w_.settings().doc;
  auto& ed = w_.edit();
  view::team_apply_assign(doc, ed, w_.i18n(), a, [this] { return w_.backend().get_picks(); });
  ed.room_mode = jx::text(doc, "room_mode", "auto");
  ed.sel_room = jx::text(doc, "sel_room", "");
  w_.settings().save();
  w_.render();
}

void TeamPanel::_team_refresh() {
  if (w_.state().state_name != "MAIN") return;
  auto& b = w_.backend();
  // 1. a new operator notice is on screen within the tick
  std::optional<std::string> nid;
  try {
    if (auto n = b.notice()) nid = n->id;
  } catch (...) {
  }
  if (nid != notice_shown_) {
    notice_shown_ = nid;
    w_.render();
    return;
  }
  auto tm = team();
  const json* t = tm.get();
  // 2. own summary
  if (view::team_in(t)) {
    try {
      b.set_team_info(_team_my_info());
    } catch (...) {
    }
  }
  // The team is over: the member's own plan comes back, never under a running engine.
  if (b.team_loaded() && !view::team_in(t) && w_.settings().doc.contains(view::TEAM_OWN_PLAN) &&
      w_.state().run_state != "RUNNING" && view::team_restore_own_plan(w_.settings().doc)) {
    app::reload_edit(w_.edit(), w_.settings().doc);
    w_.settings().save();
    w_.render();
    return;
  }
  // 3. view or role change
  const std::string key = view::team_band_key(t, b.team_loaded(), collapsed());
  if (key != w_.team_frame()._team_band_key) {
    w_.team_frame()._team_band_key = key;
    w_.render();
    return;
  }
  // 4. the strip's invitation blinks
  if (invite_) {
    blink_on_ = !blink_on_;
    set_fg_if(invite_, blink_on_ ? "text_dim" : "amber");
  }
  // 5. pending work, taken once
  service::TeamPending p = b.team_pending();
  auto* rt = run_tab(w_);
  // 6. stop first: what came with it is dropped and, unacknowledged, comes again.
  // The run ends ready to start again, also when the engine ended before
  // this tick took the stop (a removal redraws the panel first).
  if (p.stopped) {
    if (w_.state().run_state == "RUNNING" || w_.state().run_state == "DONE") {
      if (rt) rt->machine().set_state("READY");
      else w_.state().run_state = "READY";
    }
    last_msg_ = view::TeamMsg{std::nullopt, "ev_team_stop", *p.stopped};
    _team_gone_fill();
    if (!is_static_) _team_fill();
    w_.render();
    return;
  }
  // 7. assignment: acknowledged before it is carried out; one whose amounts
  // this program cannot bet as typed is refused whole before any stake, and
  // the acknowledgement says why. A run that has not read its balance yet
  // leaves it unacknowledged: the service sends it again, and it is judged
  // once the balance is known.
  const auto room = p.assign ? _stake_room() : std::nullopt;
  if (p.assign && room) {
    if (auto why = view::team_assign_refusal(p.assign->first, *room)) {
      b.team_refuse_assign(p.assign->second, *why, p.assign->first);
      last_msg_ = view::team_assign_refused(w_.i18n(), *why);
    } else {
      b.team_ack(std::nullopt, p.assign->second);
      try {
        _team_apply_assign(p.assign->first);
        last_msg_ = view::TeamMsg{std::nullopt, "ev_team_assign", std::nullopt};
      } catch (...) {
      }
    }
  }
  // 8. start: acknowledged; only READY starts, and a start that cannot go
  // ahead says why, here and in the acknowledgement. One that waited while
  // this program was away was acknowledged as too old and is only told.
  if (p.start_stale && !p.start) {
    const auto who = p.start_one ? view::TeamStartFor::one
                     : view::team_leads(t) ? view::TeamStartFor::lead
                                           : view::TeamStartFor::all;
    last_msg_ = view::team_start_refused(w_.i18n(), "too_old", "", who);
  }
  if (p.start) {
    const json at = *p.start;
    b.team_ack(at);
    if (graph_restart) graph_restart();
    const std::string& rs = w_.state().run_state;
    // The leader's own program answers his start apart from the team's.
    const auto who = p.start_one          ? view::TeamStartFor::one
                     : view::team_leads(t) ? view::TeamStartFor::lead
                                           : view::TeamStartFor::all;
    if (rs == "READY" && rt) {
      last_msg_ = view::TeamMsg{std::nullopt, view::team_start_key(who), std::nullopt};
      QPointer<TeamPanel> self(this);
      try {
        rt->_do_start([self, at, who](const std::string& code, const std::string& text) {
          if (!self) return;
          self->w_.backend().team_ack_why(at, code);
          self->last_msg_ = view::team_start_refused(self->w_.i18n(), text.empty() ? "site" : code, text, who);
          if (!self->is_static_) self->_team_fill();
        });
      } catch (...) {
      }
    } else {
      const std::string code = rs == "RUNNING" ? "running" : "site";
      b.team_ack_why(at, code == "running" ? "running" : "not_ready");
      last_msg_ = view::team_start_refused(w_.i18n(), code, "", who);
    }
  }
  // 9. figures in place
  if (view::team_in(team().get()) && !is_static_) _team_fill();
}

void TeamPanel::_team_gone_fill() {
  if (!gone_) return;
  const bool left = last_msg_ && last_msg_->key == "ev_team_stop" && last_msg_->code == "left";
  set_text_if(gone_, left ? qs(view::team_msg_text(last_msg_, w_.i18n())) : QString());
  gone_->setVisible(left);
}

void TeamPanel::_team_fill() {
  auto tm = team();
  const json* t = view::team_obj(tm.get());
  if (!t || is_static_ || !pct_) return;
  auto& f = w_.team_frame();
  const int pw = view::team_panel_w(t);
  if (!mini_ && f._team_wide && f._team_pw && *f._team_pw != pw) {
    if (!f._team_resize_pending) {
      f._team_resize_pending = true;
      QPointer<TeamPanel> self(this);
      w_.scheduler().after(200, this, [self] {
        if (!self) return;
        self->w_.team_frame()._team_resize_pending = false;
        try {
          self->w_.render();
        } catch (...) {
        }
      });
      return;
    }
  }
  const double sum_pct = jx::num(*t, "sum_pct", 0);
  const bool stopped = jx::flag(*t, "stopped");
  if (mini_) {
    set_text_if(pct_, qs(view::team_pct(sum_pct, 1)));
    set_fg_if(pct_, sum_pct >= 0 ? "green_lt" : "neg");
    set_text_if(dot_, stopped ? QStringLiteral("■") : QString());
    return;
  }
  const auto& tr = w_.i18n();
  team_cur_ = jx::text(*t, "sum_cur");
  for (char& c : team_cur_)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  bool ws = false;
  try {
    ws = w_.backend().ws_connected();
  } catch (...) {
  }
  set_text_if(name_, qs((ws ? "● " : "") + jx::text(*t, "name") + " · " +
                        view::team_t(tr, tr.plural("team_members_n", view::team_joined(t)), {{"n", view::team_joined(t)}})));
  set_text_if(pct_, qs(view::team_pct(sum_pct, 2)));
  set_fg_if(pct_, sum_pct >= 0 ? "green_lt" : "neg");
  const double pnl = jx::num(*t, "sum_pnl", 0);
  set_text_if(usd_, qs(std::string(pnl >= 0 ? "+" : "-") + view::team_money(std::fabs(pnl), team_cur_, lang()) + "  /  " +
                       view::team_money(jx::num(*t, "sum_cap", 0), team_cur_, lang())));
  const double tp = jx::num(*t, "tp_pct", 0), sl = jx::num(*t, "sl_pct", 0);
  set_text_if(target_, qs(view::team_t(tr, "team_target", {{"tp", view::team_g(tp)}, {"sl", view::team_g(sl)}})));
  if (bar_) bar_->draw(sum_pct, tp, sl, !stopped);
  resume_at_.reset();
  if (stopped) {
    const json* ri = jx::get(*t, "resume_in");
    if (ri && ri->is_number() && ri->get<double>() >= 0) resume_at_ = seconds_now() + std::floor(ri->get<double>());
  }
  // A run this program stopped for a reason of its own says so, also in a
  // stopped team (a member's own start after Stop all).
  const bool own_stop = last_msg_ && last_msg_->key == "ev_team_stop" && last_msg_->code == "unreachable";
  set_text_if(msg_, qs(stopped && !own_stop ? _team_stop_msg(t) : view::team_msg_text(last_msg_, tr)));
  blink_tm_ = *t;
  _team_resume_tick();
  if (res_pill_) {
    const std::string text = view::team_res_left_text(t);
    set_text_if(res_pill_, qs(text));
    set_fg_if(res_pill_, text.empty() ? "amber" : view::team_res_left_none(t) ? "neg" : "amber");
    kit::set_bg(res_pill_, text.empty() ? res_left_bg_.first : res_left_bg_.second);
  }
  if (fill_cards && (graph_host_ || cards_host_)) {
    try {
      fill_cards(graph_host_, cards_host_, *t, leader_);
      team_graph_caption(graph_host_, gmin_);
    } catch (...) {  // a failing card leaves the rest of the refresh alone
    }
    // New cards scroll the panel too, never the main screen.
    _team_tag_scroll(cards_host_);
    _team_tag_scroll(graph_host_);
  }
}

std::string TeamPanel::_team_stop_msg(const json* tm) const {
  std::optional<double> left;
  if (resume_at_) left = *resume_at_ - seconds_now();
  return view::team_stop_msg(tm, w_.i18n(), left);
}

void TeamPanel::_team_resume_tick() {
  QLabel* lbl = msg_;
  if (blink_pending_ && blink_lbl_ == lbl && resume_at_) return;  // the running blink follows blink_tm_
  ++blink_gen_;
  blink_pending_ = false;
  if (!lbl) return;
  blink_lbl_ = lbl;
  if (!resume_at_) {
    set_fg_if(lbl, "amber");
    return;
  }
  QPointer<TeamPanel> self(this);
  const int gen = blink_gen_;
  blink_pending_ = true;
  auto step = std::make_shared<std::function<void(bool)>>();
  *step = [self, gen, step](bool dim) {
    if (!self || self->blink_gen_ != gen) return;
    try {
      if (!self->blink_lbl_ || !self->resume_at_) {
        if (self->blink_lbl_) set_fg_if(self->blink_lbl_, "amber");
        self->blink_pending_ = false;
        return;
      }
      set_text_if(self->blink_lbl_, qs(self->_team_stop_msg(&self->blink_tm_)));
      set_fg_if(self->blink_lbl_, dim ? "text_dim" : "amber");
      self->w_.scheduler().after(500, self.data(), [step, dim] { (*step)(!dim); });
    } catch (...) {  // a failing step ends the blink quietly
      self->blink_pending_ = false;
    }
  };
  w_.scheduler().after(500, this, [step] { (*step)(true); });
}

bool TeamPanel::_team_bar_tick() {
  if (!bar_ || !bar_->moving()) return false;
  auto tm = team();
  const json* t = view::team_obj(tm.get());
  if (!t) return false;
  bar_->phase = std::fmod(bar_->phase + 0.12, 1.0);
  bar_->draw(jx::num(*t, "sum_pct", 0), jx::num(*t, "tp_pct", 0), jx::num(*t, "sl_pct", 0), !jx::flag(*t, "stopped"));
  return bar_->moving();
}

// ---------------------------------------------------------------- install

void install_team_panel(app::Shell& w) {
  QPointer<TeamPanel> tp(&TeamPanel::of(w));
  w.hooks().team_builder = [tp](QWidget* holder) {
    if (tp) tp->build(holder);
  };
  if (auto* rt = run_tab(w))
    rt->team_refresh_hook = [tp] {
      if (tp) tp->_team_refresh();
    };
  // The member cards and the team graph live as long as the window; the
  // panel hands them its hosts on every fill and its request for their verbs.
  auto cards = std::make_shared<TeamCardsHost>(TeamCardsHost{w, {}, false, {}, {}});
  cards->call = [tp](const std::string& verb, json body, TeamCardsHost::Reply then) {
    if (tp) tp->_team_call(verb, std::move(body), std::move(then));
  };
  cards->team_picks = [&w] { return w.backend().team_picks(); };
  cards->ask = [tp](const std::string& text) { return !tp || tp->ask(text); };
  if (tp) {
    tp->fill_cards = [cards](QWidget* graph_host, QWidget* cards_host, const json& team_state, bool leader) {
      cards->leader = leader;
      fill_team_cards(*cards, graph_host, cards_host, team_state);
    };
    tp->graph_restart = [cards] { team_graph_reset(*cards); };
  }
  auto prev_bar = w.hooks().team_bar_hook;
  w.hooks().team_bar_hook = [tp, prev_bar, cards] {
    const bool before = prev_bar && prev_bar();
    const bool bar = tp && tp->_team_bar_tick();
    return team_cards_blink(*cards) || bar || before;
  };
  if (auto* st = w.widget().findChild<SettingsTab*>(QStringLiteral("settings_tab")))
    st->team_section = [tp](QWidget* parent) {
      if (tp) tp->_team_settings_section(parent);
    };
}

}  // namespace brisquel::screens
