#include "app/screens/methods_tab.h"

#include <QBoxLayout>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>

#include "app/fit/fit.h"
#include "app/kit/kit.h"
#include "app/screens/bet_tab.h"
#include "app/screens/kept_frame.h"
#include "app/screens/roads.h"
#include "app/shell.h"
#include "core/config.h"

namespace brisquel::screens {

namespace {

using kit::col_layout;
using kit::row_layout;
using kit::set_bg;

using kit::qs;

// A row that acts on a press anywhere in it and repaints all its parts under the pointer.
class ClickRow : public QWidget {
 public:
  ClickRow(QWidget* parent, std::function<void()> cmd) : QWidget(parent), cmd_(std::move(cmd)) {
    setCursor(Qt::PointingHandCursor);
    setProperty("bq_enter", true);  // its own hover: the kit's automatic one stays off
  }
  void set_hover(std::function<void(bool)> h) { hover_ = std::move(h); }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && cmd_) cmd_();
  }
  void enterEvent(QEnterEvent*) override {
    if (hover_) hover_(true);
  }
  void leaveEvent(QEvent*) override {
    if (hover_) hover_(false);
  }

 private:
  std::function<void()> cmd_;
  std::function<void(bool)> hover_;
};

void set_fg(QLabel* l, const char* colour) {
  if (!l) return;
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, kit::qcolor(colour));
  l->setPalette(p);
}

QLabel* badge(QWidget* parent, const kit::Kit& k, const QString& text, const char* bg, const char* fg, bool bold = false) {
  QLabel* l = k.label(parent, text, k.font(config::FS_CAP, bold), fg, bg);
  l->setContentsMargins(k.px(6), 1, k.px(6), 1);
  return l;
}

QFrame* hline(QWidget* parent, const char* colour) {
  auto* f = new QFrame(parent);
  f->setFixedHeight(1);
  set_bg(f, colour);
  return f;
}

// Clears a frame's children and layout items (the frame stays).
void empty_frame(QWidget* f) {
  if (!f) return;
  if (QLayout* l = f->layout()) {
    while (QLayoutItem* it = l->takeAt(0)) {
      if (QWidget* w = it->widget()) {
        w->hide();
        w->deleteLater();
      }
      delete it;
    }
  }
}

}  // namespace

MethodsTab::MethodsTab(app::Shell& w) : QObject(&w.widget()), w_(w), kept_saved_(new KeptFrame(this)), kept_kinds_(new KeptFrame(this)) {}

view::Methods MethodsTab::model() const {
  app::Shell* w = &w_;
  return view::Methods({&w->settings().doc, &w->i18n(), [w] { return w->backend().get_picks(); }, [w] { w->settings().save(); }});
}

QLineEdit* MethodsTab::name_field() const {
  if (pat_name_) return pat_name_;
  if (pj_name_) return pj_name_;
  return seat_name_;
}

void MethodsTab::redraw() { w_.render(); }

void MethodsTab::build(QWidget* parent) {
  seq_f_ = pj_inner_ = seat_f_ = saved_f_ = nullptr;
  readout_ = pj_readout_ = seat_readout_ = nullptr;
  pat_name_ = pj_name_ = seat_name_ = nullptr;
  model()._strip_auto_names(*w_.i18n_tables());
  const auto& k = w_.kit();
  auto* l = qobject_cast<QBoxLayout*>(parent->layout());
  l->addWidget(k.label(parent, qs(w_.i18n().t("pat_kind_label")), k.font(config::FS_EMPH, true), "text"));
  l->addSpacing(6);
  kind_selector(parent);
  const std::string kind = view::pat_kind_of(w_.settings().doc);
  struct Sec {
    const char* kind;
    const char* icon;
    const char* title;
    const char* note;
    void (MethodsTab::*fill)(QWidget*);
  } secs[] = {
      {"vesk", "pick", "vesk_title", "kind_sub_vesk", &MethodsTab::vesk_section},
      {"ai", "chip", "ai_title", "ai_help", &MethodsTab::ai_section},
      {"shape", "shape", "pat_editor_title", "pat_build_help", &MethodsTab::shape_section},
      {"pj", "repeat", "pj_title", "", &MethodsTab::pj_section},
      {"seat", "target", "seat_title", "seat_help", &MethodsTab::seat_section},
  };
  // Only the chosen kind's editor is built: the others would stay hidden.
  for (const auto& s : secs) {
    if (kind != s.kind) continue;
    l->addSpacing(12);
    QWidget* body = k._section(parent, s.icon, qs(w_.i18n().t(s.title)), *s.note ? qs(w_.i18n().t(s.note)) : QString());
    (this->*s.fill)(body);
  }
  l->addSpacing(w_.px(14));
  // The saved section is rebuilt only when what it shows changes (see KeptFrame).
  std::string shown = saved_key();
  if (kept_saved_->reuse(parent, kept_saved_->frame() && shown == saved_shown_)) {
    saved_f_ = saved_list_;
    l->addSpacing(10);  // the gap a placed section leaves after it
    return;
  }
  saved_shown_.clear();  // until the new section is whole
  QWidget* saved = k._section(parent, "folder", qs(w_.i18n().t("saved_pats")), {}, true, true);
  saved_list_ = saved_f_ = new QWidget(saved);
  set_bg(saved_f_, "bg");
  col_layout(saved_f_);
  saved->layout()->addWidget(saved_f_);
  QWidget* section = saved;  // the section's outer box, placed in the tab
  while (section->parentWidget() != parent) section = section->parentWidget();
  kept_saved_->keep(section);
  _draw_saved();
  saved_shown_ = std::move(shown);
}

// Everything the saved list reads to draw itself, as one text.
std::string MethodsTab::saved_key() const {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  const view::Methods m = model();
  std::string key =
      look_key(w_.ui_scale(), {k.font(config::FS_EMPH, true), k.font(config::FS_BODY), k.font(config::FS_CAP),
                               k.font(config::FS_CAP, true), k.mono(config::FS_CAP, true)});
  const auto add = [&key](const std::string& part) {
    key += '\x1f';
    key += part;
  };
  const auto [inroom, shapes] = m.select_counts();
  for (const char* t : {"saved_pats", "no_saved", "rep_pickster", "not_used_now", "seat_unit", "ai_random", "vesk_title", "badge_follow", "del"})
    add(tr.t(t));
  add(tr.t("select_hint", {{"inroom", inroom}, {"shapes", shapes}}));
  add(tr.t("used_note_" + m._cur_bet_mode()));
  const view::Json& list = m.list();
  for (std::size_t i : m.shown()) {
    const view::Json& e = list[i];
    add(std::to_string(i));
    add(e.dump());
    add(m._pat_used(e) ? "used" : "");
    add(m._pat_label(e, i));
    if (e.contains("pick")) {
      const auto [cc, rep] = k._pick_mark_info(e["pick"]);
      add(cc + (rep ? "+" : ""));
    } else if (e.value("type", view::Json()) == "vesk") {
      const auto [cc, rep] = k._pick_mark_info(nlohmann::json(1));
      add(cc + (rep ? "+" : ""));
    }
    if (const auto it = e.find("pj"); it != e.end() && it->is_array())
      for (const auto& t : *it)
        if (t.is_string()) add(m._pj_label(t.get<std::string>()));
  }
  return key;
}

void MethodsTab::kind_selector(QWidget* parent) {
  const auto& k = w_.kit();
  const std::string cur = view::pat_kind_of(w_.settings().doc);
  struct Kind {
    const char* kind;
    const char* icon;
    const char* title;
  } kinds[] = {{"vesk", "pick", "vesk_title"},
               {"shape", "shape", "pat_editor_title"},
               {"pj", "repeat", "pj_title"},
               {"seat", "target", "seat_title"},
               {"ai", "chip", "ai_title"}};
  // Rebuilt only when the choice, its texts or the look change.
  std::string shown = look_key(w_.ui_scale(), {k.font(config::FS_EMPH, true), k.font(config::FS_CAP)}) + '\x1f' + cur;
  for (const auto& kd : kinds) shown += '\x1f' + w_.i18n().t(kd.title) + '\x1f' + w_.i18n().t(std::string("kind_sub_") + kd.kind);
  if (kept_kinds_->reuse(parent, kept_kinds_->frame() && shown == kinds_shown_)) return;
  kinds_shown_.clear();  // until the new selector is whole
  kit::CardOpts o;
  o.bg = "bg";
  o.line = "edge";
  o.radius = 12;
  o.place = true;
  QWidget* card = k._rcard(parent, o);
  kept_kinds_->keep(kit::Kit::box_of(card));
  auto* cl = col_layout(card);
  bool first = true;
  for (const auto& kd : kinds) {
    if (!first) cl->addWidget(hline(card, "border"));
    first = false;
    const bool chosen = cur == kd.kind;
    const std::string key = kd.kind;
    const char* bg = chosen ? "acc_bg" : "bg";
    auto* row = new ClickRow(card, [this, key] { _set_pat_kind(key); });
    row->setObjectName(QString("kind_") + kd.kind);
    set_bg(row, bg);
    auto* rl = row_layout(row, QMargins(10, w_.px(8), 10, w_.px(8)), 0);
    QLabel* icon = k._icon_label(row, kd.icon, chosen ? "acc_tx" : "text3", bg, 16);
    rl->addWidget(icon, 0, Qt::AlignTop);
    rl->addSpacing(w_.px(8));
    auto* texts = new QWidget(row);
    set_bg(texts, bg);
    auto* tl = col_layout(texts);
    QLabel* title = k.label(texts, qs(w_.i18n().t(kd.title)), k.font(config::FS_EMPH, true), chosen ? "acc_tx" : "text");
    QLabel* sub = k.label(texts, qs(w_.i18n().t(std::string("kind_sub_") + kd.kind)), k.font(config::FS_CAP),
                          chosen ? "text2" : "text3");
    sub->setWordWrap(true);
    sub->setMaximumWidth(w_.px(440));
    tl->addWidget(title);
    tl->addWidget(sub);
    rl->addWidget(texts, 1);
    if (chosen) {
      rl->addWidget(k._icon_label(row, "check", "acc_tx", bg, 16), 0, Qt::AlignVCenter);
    } else {
      // All parts of the row repaint together under the pointer.
      QPointer<QWidget> rp(row), tp(texts), ip(icon), tip(title);
      QPointer<QLabel> sp(sub);
      row->set_hover([rp, tp, ip, tip, sp](bool over) {
        const char* c = over ? "raised" : "bg";
        for (QWidget* x : {rp.data(), tp.data(), ip.data(), tip.data(), static_cast<QWidget*>(sp.data())})
          if (x) set_bg(x, c);
        set_fg(sp, over ? "text2" : "text3");
      });
    }
    cl->addWidget(row);
  }
  kinds_shown_ = std::move(shown);
}

void MethodsTab::vesk_section(QWidget* body) {
  const auto& k = w_.kit();
  kit::CardOpts o;
  o.bg = "bg";
  o.line = "border";
  o.radius = 10;
  o.place = true;
  QWidget* card = k._rcard(body, o);
  auto* cl = col_layout(card);
  const view::Methods m = model();
  bool first = true;
  for (const auto& p : m._server_picks()) {
    if (!first) cl->addWidget(hline(card, "border2"));
    first = false;
    const bool ticked = m.vesk_ticked(p.no);
    const char* bg = ticked ? "acc_bg" : "bg";
    const std::int64_t no = p.no;
    auto* row = new ClickRow(card, [this, no] { _vesk_select(no); });
    row->setObjectName(QString("pick_%1").arg(no));
    set_bg(row, bg);
    auto* rl = row_layout(row, QMargins(8, w_.px(7), 8, w_.px(7)), 0);
    const std::string name = (ticked ? "  ✓  " : "      ") + p.name;
    QLabel* nl = k.label(row, qs(name), k.font(config::FS_EMPH, true), ticked ? "acc_tx" : "text", bg);
    rl->addWidget(nl, 0, Qt::AlignVCenter);
    QLabel* mark = k._pick_mark_label(row, nlohmann::json(no), bg);
    if (mark) {
      rl->addSpacing(w_.px(6));
      rl->addWidget(mark, 0, Qt::AlignVCenter);
    }
    rl->addSpacing(w_.px(8));
    QLabel* hint = k.label(row, qs(p.hint), k.font(config::FS_CAP), ticked ? "text2" : "text3", bg);
    hint->setWordWrap(true);
    hint->setMaximumWidth(w_.px(300));
    rl->addWidget(hint, 1, Qt::AlignVCenter);
    if (!ticked) {
      QPointer<QWidget> rp(row), np(nl), hp(hint), mp(mark);
      row->set_hover([rp, np, hp, mp](bool over) {
        for (QWidget* x : {rp.data(), np.data(), hp.data(), mp.data()})
          if (x) set_bg(x, over ? "raised" : "bg");
      });
    }
    cl->addWidget(row);
  }
}

void MethodsTab::ai_section(QWidget* body) {
  const auto& k = w_.kit();
  const bool has = model().has_ai();
  kit::RbtnOpts o;
  o.kind = has ? "off" : "primary";
  o.font = k.font(config::FS_BODY, true);
  o.natural = false;
  o.disabled = has;
  auto* b = k._rbtn(body, qs(w_.i18n().t(has ? "ai_selected" : "select_btn")), has ? kit::Command() : [this] { _ai_select(); }, o);
  b->setObjectName("ai_button");
  body->layout()->addWidget(b);
}

QWidget* MethodsTab::add_row(QWidget* parent, const QString& a, const char* kind_a, std::function<void()> on_a,
                             const QString& b, const char* kind_b, std::function<void()> on_b, bool ghost) {
  const auto& k = w_.kit();
  auto* row = new QWidget(parent);
  set_bg(row, "bg");
  auto* rl = row_layout(row, {}, w_.px(6));
  for (auto [text, kind, cmd] : {std::tuple{a, kind_a, on_a}, std::tuple{b, kind_b, on_b}}) {
    kit::RbtnOpts o;
    o.kind = kind;
    o.natural = false;
    o.font = k.font(ghost ? config::FS_BODY : config::FS_EMPH, !ghost);
    if (ghost) o.fg = "text2";
    o.pady = ghost ? 5 : 7;
    rl->addWidget(k._rbtn(row, text, cmd, o), 1);
  }
  parent->layout()->addWidget(row);
  return row;
}

// A box (card body, 1-pixel border) holding the frame a sequence is drawn into.
QWidget* MethodsTab::boxed_frame(QWidget* body, const char* name, bool row) {
  auto* box = new QFrame(body);
  box->setObjectName(name);
  box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; }")
                         .arg(QString::fromLatin1(name), kit::qcolor("card").name(), kit::qcolor("border").name()));
  auto* bl = col_layout(box, QMargins(6, 6, 6, 6));
  auto* f = new QWidget(box);
  set_bg(f, "card");
  if (row) row_layout(f);
  else col_layout(f);
  bl->addWidget(f);
  body->layout()->addWidget(box);
  return f;
}

// The "+ P" / "+ B" row and the undo / reset row under a sequence.
void MethodsTab::side_buttons(QWidget* body, std::function<void(int)> add, std::function<void()> undo,
                              std::function<void()> reset) {
  const auto& tr = w_.i18n();
  auto* l = qobject_cast<QBoxLayout*>(body->layout());
  l->addSpacing(8);
  add_row(body, "+ " + qs(tr.t("add_p")), "player", [add] { add(1); }, "+ " + qs(tr.t("add_b")), "banker",
          [add] { add(2); }, false);
  l->addSpacing(6);
  add_row(body, "← " + qs(tr.t("undo1")), "ghost", std::move(undo), qs(tr.t("reset")), "ghost", std::move(reset), true);
}

QLabel* MethodsTab::readout_label(QWidget* parent, const char* bg, const char* line) {
  const auto& k = w_.kit();
  QLabel* l = k.label(parent, {}, k.font(config::FS_BODY), "text", bg);
  l->setWordWrap(true);
  l->setContentsMargins(w_.px(10), w_.px(7), w_.px(10), w_.px(7));
  l->setStyleSheet(QStringLiteral("QLabel { background: %1; border: 1px solid %2; }")
                       .arg(kit::qcolor(bg).name(), kit::qcolor(line).name()));
  parent->layout()->addWidget(l);
  return l;
}

void MethodsTab::shape_section(QWidget* body) {
  const auto& k = w_.kit();
  auto* l = qobject_cast<QBoxLayout*>(body->layout());
  const auto& tr = w_.i18n();
  l->addWidget(k.label(body, qs(tr.t("cur_seq")), k.font(config::FS_CAP), "text3"));
  l->addSpacing(4);
  seq_f_ = boxed_frame(body, "seq_box", false);
  _draw_seq();
  side_buttons(body, [this](int v) { _pat_add(v); }, [this] { _pat_undo(); }, [this] { _pat_reset(); });
  l->addSpacing(10);
  auto* mode_row = new QWidget(body);
  set_bg(mode_row, "bg");
  auto* ml = row_layout(mode_row, {}, 0);
  ml->addWidget(k.label(mode_row, qs(tr.t("shape_use")), k.font(config::FS_BODY), "text2"));
  ml->addSpacing(w_.px(8));
  const std::string mode = w_.edit().pat_mode;
  k._seg_btn(mode_row, qs(tr.t("shape_wait")), [this] { _set_pat_mode("wait"); }, mode != "follow");
  k._seg_btn(mode_row, qs(tr.t("shape_follow")), [this] { _set_pat_mode("follow"); }, mode == "follow");
  l->addWidget(mode_row);
  if (mode != "follow") {
    l->addSpacing(10);
    auto* dir = new QWidget(body);
    set_bg(dir, "bg");
    auto* dl = row_layout(dir, {}, w_.px(6));
    dl->addWidget(k.label(dir, qs(tr.t("bet_dir")), k.font(config::FS_BODY), "text2"));
    for (int side : {1, 2}) {
      const bool active = w_.edit().pat_bet == side;
      const char* fill = side == 1 ? "blue" : "red";
      auto* b = new kit::RoundButton(dir, qs(model()._pb_name(side)), [this, side] { _set_bet_dir(side); });
      kit::ButtonLook look;
      look.fill = kit::col_or(active ? fill : "card");
      look.fg = kit::col_or(active ? "white" : "text3");
      look.border = kit::col_or(active ? fill : "border");
      look.hover = active ? look.fill : kit::col_or("raised");
      look.press = look.hover;
      b->set_button_look(look);
      b->set_button_font(k.font(config::FS_EMPH, true));
      b->set_radius(w_.px(9));
      b->set_padding(w_.px(8), w_.px(5));
      b->set_natural(false);
      b->setObjectName(side == 1 ? "dir_p" : "dir_b");
      dl->addWidget(b, 1);
    }
    l->addWidget(dir);
  }
  l->addSpacing(10);
  readout_ = readout_label(body, "info_bg", "info_bd");
  _update_readout();
  l->addSpacing(8);
  _name_save_row(body, pat_name_, [this] { _pat_save(); });
}

QWidget* MethodsTab::_pj_legend(QWidget* parent) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  const view::Methods m = model();
  auto* row = new QWidget(parent);
  set_bg(row, "bg");
  auto* rl = row_layout(row, {}, 6);
  for (bool opp : {true, false}) {
    auto* col = new QWidget(row);
    set_bg(col, "bg");
    auto* cl = col_layout(col);
    cl->addWidget(new PjLegendCanvas(col, k, opp, tr.t("pj_lg_from"), tr.t("pj_lg_to"), m._pb_name(1), m._pb_name(2)),
                  0, Qt::AlignHCenter);
    QLabel* cap = k.label(col, qs(tr.t(opp ? "pj_lg_opp" : "pj_lg_same")), k.font(config::FS_CAP, true),
                          opp ? "amber" : "green");
    cap->setAlignment(Qt::AlignHCenter);
    cap->setWordWrap(true);
    cl->addWidget(cap);
    rl->addWidget(col, 1);
  }
  parent->layout()->addWidget(row);
  return row;
}

void MethodsTab::pj_section(QWidget* body) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  auto* l = qobject_cast<QBoxLayout*>(body->layout());
  _pj_legend(body);
  l->addSpacing(8);
  add_row(body, "+ " + qs(tr.t("pj_opp")), "warn", [this] { _pj_add("o"); }, "+ " + qs(tr.t("pj_same")), "primary",
          [this] { _pj_add("s"); }, false);
  l->addSpacing(8);
  pj_inner_ = boxed_frame(body, "pj_box", false);
  _draw_pj();
  l->addSpacing(6);
  add_row(body, "← " + qs(tr.t("undo1")), "ghost", [this] { _pj_undo(); }, qs(tr.t("reset")), "ghost",
          [this] { _pj_reset(); }, true);
  l->addSpacing(8);
  auto* adv = new QWidget(body);
  set_bg(adv, "bg");
  auto* al = row_layout(adv, {}, 0);
  al->addWidget(k.label(adv, qs(tr.t("pj_adv_when")), k.font(config::FS_CAP), "text3"));
  al->addSpacing(w_.px(8));
  for (const char* c : {"each", "lose"}) {
    const std::string code = c;
    k._pill_btn(adv, qs(tr.t(std::string("pj_adv_") + c)), [this, code] { _set_pj_adv(code); }, w_.edit().pj_adv == code,
                "acc", false, {0, 4});
  }
  al->addStretch(1);
  l->addWidget(adv);
  l->addSpacing(8);
  pj_readout_ = readout_label(body, "warn_bg", "warn_bd");
  pj_readout_->setAlignment(Qt::AlignCenter);
  _update_pj_readout();
  l->addSpacing(8);
  _name_save_row(body, pj_name_, [this] { _pj_save(); });
}

void MethodsTab::seat_section(QWidget* body) {
  auto* l = qobject_cast<QBoxLayout*>(body->layout());
  seat_f_ = boxed_frame(body, "seat_box", true);
  _draw_seat();
  side_buttons(body, [this](int v) { _seat_add(v); }, [this] { _seat_undo(); }, [this] { _seat_reset(); });
  l->addSpacing(10);
  seat_readout_ = readout_label(body, "vio_bg", "vio_bd");
  _update_seat_readout();
  l->addSpacing(8);
  _name_save_row(body, seat_name_, [this] { _seat_save(); });
}

QWidget* MethodsTab::_name_save_row(QWidget* parent, QPointer<QLineEdit>& field, std::function<void()> save) {
  const auto& k = w_.kit();
  auto* row = new QWidget(parent);
  set_bg(row, "bg");
  auto* rl = row_layout(row, {}, w_.px(6));
  auto* e = new QLineEdit(row);
  e->setObjectName("name_field");
  e->setFont(k.font(config::FS_BODY));
  e->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; padding: %4px; }")
                       .arg(kit::qcolor("input").name(), kit::qcolor("text").name(), kit::qcolor("edge").name())
                       .arg(w_.px(5)));
  rl->addWidget(e, 1);
  kit::RbtnOpts o;
  o.kind = "primary";
  o.font = k.font(config::FS_BODY, true);
  auto* b = k._rbtn(row, qs(w_.i18n().t("save_btn")), std::move(save), o);
  b->setObjectName("save_method");
  rl->addWidget(b);
  parent->layout()->addWidget(row);
  field = e;
  return row;
}

// ---------------------------------------------------------------- drawings

void MethodsTab::_draw_seq() {
  if (!seq_f_) return;
  empty_frame(seq_f_);
  const int cell = w_.px(15);
  const int cols = view::_fit_cols(cell, w_.px(app::WIN_W), w_.px(90));
  auto* c = new RoadCanvas(seq_f_, w_.edit().pat_seq, cell, "card", 6, cols);
  c->setObjectName("seq_canvas");
  seq_f_->layout()->addWidget(c);
  static_cast<QBoxLayout*>(seq_f_->layout())->setAlignment(c, Qt::AlignLeft);
}

void MethodsTab::_draw_seat() {
  if (!seat_f_) return;
  empty_frame(seat_f_);
  const auto& k = w_.kit();
  // A row is never lower than its number's line: at the smallest scales
  // the language's least text size outgrows px(18), and the grid grows with it.
  const QFont num_font = k.font(config::FS_CAP);
  const QFontMetrics fm(num_font);
  const int cell = std::max(w_.px(18), fm.height());
  auto* nums = new QWidget(seat_f_);
  set_bg(nums, "card");
  nums->setFixedSize(std::max(14, fm.horizontalAdvance(QStringLiteral("6")) + 4), 6 * cell + 1);
  auto* nl = col_layout(nums);
  for (int i = 1; i <= 6; ++i) {
    QLabel* n = k.label(nums, QString::number(i), num_font, "text3", "card");
    n->setAlignment(Qt::AlignCenter);
    n->setFixedHeight(cell);
    nl->addWidget(n);
  }
  auto* rl = static_cast<QBoxLayout*>(seat_f_->layout());
  rl->addWidget(nums, 0, Qt::AlignTop);
  rl->addSpacing(4);
  auto* plate = new SeatCanvas(seat_f_, w_.edit().seat_seq, cell, "card",
                               view::_fit_cols(cell, w_.px(app::WIN_W), w_.px(110)));
  plate->setObjectName("seat_canvas");
  rl->addWidget(plate, 0, Qt::AlignTop);
  rl->addStretch(1);
}

void MethodsTab::_draw_pj() {
  if (!pj_inner_) return;
  empty_frame(pj_inner_);
  const view::Methods m = model();
  auto* g = new PjGridCanvas(pj_inner_, w_.kit(), w_.edit().pj_seq, [m](const std::string& t) { return m._pj_label(t); },
                             view::PJ_MAX);
  g->setObjectName("pj_canvas");
  pj_inner_->layout()->addWidget(g);
  static_cast<QBoxLayout*>(pj_inner_->layout())->setAlignment(g, Qt::AlignLeft);
}

void MethodsTab::_update_readout() {
  if (!readout_) return;
  const std::string t = model().shape_readout(w_.edit());
  readout_->setText(qs(t.empty() ? w_.i18n().t("make_pattern") : t));
  set_fg(readout_, t.empty() ? "text3" : "info_fg");
}

void MethodsTab::_update_pj_readout() {
  if (!pj_readout_) return;
  const std::string t = model().pj_readout(w_.edit());
  pj_readout_->setText(qs(t.empty() ? w_.i18n().t("pj_help", {{"n", view::PJ_MAX}}) : t));
  set_fg(pj_readout_, t.empty() ? "text3" : "warn_tx");
}

void MethodsTab::_update_seat_readout() {
  if (!seat_readout_) return;
  const std::string t = model().seat_readout(w_.edit());
  seat_readout_->setText(qs(t.empty() ? w_.i18n().t("seat_empty") : t));
  set_fg(seat_readout_, t.empty() ? "text3" : "vio_fg");
}

void MethodsTab::_draw_saved() {
  if (!saved_f_) return;
  empty_frame(saved_f_);
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  const view::Methods m = model();
  auto* l = static_cast<QBoxLayout*>(saved_f_->layout());
  const auto idx = m.shown();
  if (idx.empty()) {
    l->addWidget(k.label(saved_f_, qs(tr.t("no_saved")), k.font(config::FS_BODY), "text3"));
    return;
  }
  const auto [inroom, shapes] = m.select_counts();
  for (const std::string& note : {tr.t("select_hint", {{"inroom", inroom}, {"shapes", shapes}}),
                                  tr.t("used_note_" + m._cur_bet_mode())}) {
    QLabel* n = k.label(saved_f_, qs(note), k.font(config::FS_CAP), "text3");
    n->setWordWrap(true);
    n->setMaximumWidth(w_.px(500));
    l->addWidget(n);
    l->addSpacing(3);
  }
  const view::Json& list = m.list();
  for (std::size_t i : idx) {
    const view::Json& e = list[i];
    const bool on = e.value("on", view::Json(false)) == true;
    const bool used = m._pat_used(e);
    const bool idle = on && !used;
    kit::CardOpts o;
    o.bg = "card";
    o.radius = 10;
    o.line = used ? "green" : idle ? "border2" : "border";
    QWidget* frame = k._rcard(saved_f_, o);
    l->addSpacing(3);
    l->addWidget(kit::Kit::box_of(frame));
    frame->setObjectName(QString("saved_%1").arg(i));
    // The method's marks and its delete button: on one line while they fit,
    // else the button under the marks.
    auto* line = new QWidget(frame);
    set_bg(line, "card");  // the rounded button's corners take it
    row_layout(frame, QMargins(8, 6, 8, 6))->addWidget(line);
    auto* card = new QWidget(line);
    set_bg(card, "card");
    auto* rl = row_layout(card, {}, w_.px(6));
    rl->addWidget(new CheckCircle(card, on, [this, i] { _pat_toggle(i); }, "card"), 0, Qt::AlignVCenter);
    QLabel* label = k.label(card, qs(m._pat_label(e, i)), k.font(config::FS_BODY), used ? "text" : idle ? "text_dim" : "text2", "card");
    label->setObjectName("saved_label");
    rl->addWidget(label, 0, Qt::AlignVCenter);
    const std::string type = e.value("type", view::Json("shape")).is_string() ? e.value("type", std::string("shape")) : "";
    if (type == "vesk")
      if (QLabel* mk = k._pick_mark_label(card, e.value("pick", nlohmann::json(1)), "card")) rl->addWidget(mk, 0, Qt::AlignVCenter);
    if (idle) rl->addWidget(badge(card, k, qs(tr.t("not_used_now")), "off_bg", "off_fg"), 0, Qt::AlignVCenter);
    if (type == "pj") {
      const view::Json* toks = e.contains("pj") ? &e["pj"] : nullptr;
      if (toks && toks->is_array())
        for (const auto& t : *toks) {
          if (!t.is_string()) continue;
          const bool opp = t == "o";
          rl->addWidget(badge(card, k, qs(m._pj_label(t.get<std::string>())), opp ? "amber" : "green", opp ? "ink" : "acc_fg", true),
                        0, Qt::AlignVCenter);
        }
    } else if (type == "seat") {
      std::vector<int> seat;
      std::string letters;
      if (e.contains("seat") && e["seat"].is_array())
        for (const auto& c : e["seat"]) {
          const int v = c == 1 ? 1 : 2;
          seat.push_back(v);
          letters += v == 1 ? "P" : "B";
        }
      rl->addWidget(new SeatCanvas(card, seat, 9, "card"), 0, Qt::AlignVCenter);
      const auto seats = static_cast<long long>(seat.size());
      rl->addWidget(badge(card, k, QString::number(seats) + qs(tr.t(tr.plural("seat_unit", seats))), "vio_bg", "vio_fg"), 0,
                    Qt::AlignVCenter);
      QLabel* lt = k.label(card, qs(letters), k.mono(config::FS_CAP, true), "text2", "card");
      lt->setWordWrap(true);
      rl->addWidget(lt, 1, Qt::AlignVCenter);
    } else if (type == "ai") {
      rl->addWidget(badge(card, k, qs(tr.t("ai_random")), "vio_bg", "vio_fg"), 0, Qt::AlignVCenter);
    } else if (type == "vesk") {
      rl->addWidget(badge(card, k, qs(tr.t("vesk_title")), "acc_bg", "acc_tx"), 0, Qt::AlignVCenter);
    } else {
      std::vector<int> seq;
      if (e.contains("seq") && e["seq"].is_array())
        for (const auto& c : e["seq"]) seq.push_back(c == 1 ? 1 : 2);
      rl->addWidget(new RoadCanvas(card, seq, 10, "card"), 0, Qt::AlignVCenter);
      if (view::Methods::_is_follow(e)) {
        rl->addWidget(badge(card, k, qs(tr.t("badge_follow")), "vio_bg", "vio_fg"), 0, Qt::AlignVCenter);
      } else {
        rl->addWidget(k.label(card, QStringLiteral("→"), k.font(config::FS_BODY), "text3", "card"), 0, Qt::AlignVCenter);
        const int side = e.value("bet", view::Json(1)) == 1 ? 1 : 2;
        rl->addWidget(new DirCircle(card, side, 18, "card"), 0, Qt::AlignVCenter);
      }
    }
    rl->addStretch(1);
    kit::RbtnOpts del;
    del.kind = "ghost";
    del.fg = "neg";
    del.font = k.font(config::FS_CAP);
    del.padx = 8;
    del.pady = 2;
    auto* db = k._rbtn(line, qs(tr.t("del")), [this, i] { _pat_delete(i); }, del);
    db->setObjectName("delete_method");
    fit::PairOpts po;
    po.scale = w_.ui_scale();
    new fit::PairLayout(line, card, db, po);
  }
}

// ---------------------------------------------------------------- operations

void MethodsTab::_persist_edit() { model()._persist_edit(w_.edit()); }

void MethodsTab::_set_pat_kind(const std::string& k) {
  w_.settings().doc["pat_kind"] = k;
  w_.settings().save();
  redraw();
}

// After a change of a sequence being built: the editor keys saved, and only
// that sequence and its readout drawn again.
void MethodsTab::edited(bool changed, Seq which) {
  if (!changed) return;
  _persist_edit();
  switch (which) {
    case Seq::shape:
      _draw_seq();
      _update_readout();
      break;
    case Seq::pj:
      _draw_pj();
      _update_pj_readout();
      break;
    case Seq::seat:
      _draw_seat();
      _update_seat_readout();
      break;
  }
}

void MethodsTab::_pat_add(int v) { edited(view::Methods::pat_add(w_.edit(), v), Seq::shape); }
void MethodsTab::_pat_undo() { edited(view::Methods::undo(w_.edit().pat_seq), Seq::shape); }
void MethodsTab::_pat_reset() { edited((w_.edit().pat_seq.clear(), true), Seq::shape); }
void MethodsTab::_pj_add(const std::string& tok) { edited(view::Methods::pj_add(w_.edit(), tok), Seq::pj); }
void MethodsTab::_pj_undo() { edited(view::Methods::undo(w_.edit().pj_seq), Seq::pj); }
void MethodsTab::_pj_reset() { edited((w_.edit().pj_seq.clear(), true), Seq::pj); }
void MethodsTab::_seat_add(int v) { edited(view::Methods::seat_add(w_.edit(), v), Seq::seat); }
void MethodsTab::_seat_undo() { edited(view::Methods::undo(w_.edit().seat_seq), Seq::seat); }
void MethodsTab::_seat_reset() { edited((w_.edit().seat_seq.clear(), true), Seq::seat); }

void MethodsTab::_set_bet_dir(int v) {
  w_.edit().pat_bet = v == 1 ? 1 : 2;
  _persist_edit();
  redraw();
}

void MethodsTab::_set_pat_mode(const std::string& m) {
  w_.edit().pat_mode = m == "follow" ? "follow" : "wait";
  _persist_edit();
  redraw();
}

void MethodsTab::_set_pj_adv(const std::string& c) {
  const std::string v = c == "lose" ? "lose" : "each";
  if (v == w_.edit().pj_adv) return;
  w_.edit().pj_adv = v;
  w_.settings().doc["edit_pj_adv"] = v;
  w_.settings().save();
  redraw();
}

namespace {
std::string field_text(const QPointer<QLineEdit>& f) { return f ? f->text().toStdString() : std::string(); }
}  // namespace

void MethodsTab::_pat_save() {
  if (model()._pat_save(w_.edit(), field_text(pat_name_))) redraw();
}
void MethodsTab::_pj_save() {
  if (model()._pj_save(w_.edit(), field_text(pj_name_))) redraw();
}
void MethodsTab::_seat_save() {
  if (model()._seat_save(w_.edit(), field_text(seat_name_))) redraw();
}
void MethodsTab::_vesk_select(std::int64_t no) {
  model()._vesk_select(no);
  redraw();
}
void MethodsTab::_ai_select() {
  if (model()._ai_select()) redraw();
}
void MethodsTab::_pat_toggle(std::size_t i) {
  model()._pat_toggle(i);
  redraw();
}
void MethodsTab::_pat_delete(std::size_t i) {
  model()._pat_delete(i);
  redraw();
}

void install_baccarat_tabs(app::Shell& w) {
  auto* methods = new MethodsTab(w);
  methods->setObjectName("methods_tab");
  auto* bet = new BetTab(w);
  bet->setObjectName("bet_tab");
  QPointer<MethodsTab> mp(methods);
  QPointer<BetTab> bp(bet);
  w.hooks().tab_builders["pattern"] = [mp](QWidget* p) {
    if (mp) mp->build(p);
  };
  w.hooks().tab_builders["bet"] = [bp](QWidget* p) {
    if (bp) bp->build(p);
  };
}

}  // namespace brisquel::screens
