/*
 * Builds the tab where a betting sequence is edited, from the base amount down to the saved
 * tables, and turns each user action into a call on a view::BetModel. The model is made anew for
 * each use over the shell's settings and edit state, so what must last lives in the shell or in
 * the tab's own fields. Handlers that change what is drawn call the model first and the shell's
 * render() last. Two costly parts, the order grid and the saved cards, are described by plain
 * snapshots (OrderView, SavedView), and their widgets move into the next build when the snapshots
 * still agree.
 */
#include "app/screens/bet_tab.h"

#include "app/screens/window_money.h"
#include "app/screens/kept_frame.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGridLayout>
#include <QPushButton>

#include "app/fit/fit.h"
#include "app/kit/kit.h"
#include "app/shell.h"
#include "app/view/summaries.h"
#include "core/config.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/sites.h"

namespace brisquel::screens {

namespace {

namespace jx = core::jsonx;
using kit::col_layout;
using kit::row_layout;
using kit::set_bg;

using kit::qs;

// Sets both text roles, since a label draws with WindowText and an editor with Text; one call then
// serves either kind of widget. A null widget is ignored.
void set_fg(QWidget* l, const char* colour) {
  if (!l) return;
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, kit::qcolor(colour));
  p.setColor(QPalette::Text, kit::qcolor(colour));
  l->setPalette(p);
}

// An entry that asks for no more than its least width: a row that fits
// itself to what its parts ask for would otherwise take an entry's default
// width of some seventeen characters as its natural width.
class LeastEntry : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  // The hint is only as wide as the minimum width, so a caller has to set a minimum or a fixed
  // width; the height is still the line edit's own. An amount cell with a minimum of four digits
  // asks for exactly those four digits.
  QSize sizeHint() const override { return {minimumWidth(), QLineEdit::sizeHint().height()}; }
};

// The colour names are turned into fixed colour values once, when the entry is made, and the style
// sheet carries them from then on. `least` picks the narrow-hinting class above for cells that sit
// in a fitted row.
QLineEdit* entry(QWidget* parent, const QFont& f, const char* fg, const char* bg, bool border, bool least = false) {
  auto* e = least ? new LeastEntry(parent) : new QLineEdit(parent);
  e->setFont(f);
  e->setFrame(false);
  e->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: %3; padding: 1px 3px; }")
                       .arg(kit::qcolor(bg).name(), kit::qcolor(fg).name(),
                            border ? QStringLiteral("1px solid ") + kit::qcolor("edge").name() : QStringLiteral("none")));
  return e;
}

// A stored number as an entry shows it: whole numbers without a fraction,
// real numbers in their shortest form (7.0 stays 7.0).
std::string number_text(const view::Json& v) {
  // A value that is no number, null included, gives an empty text here, where get<>() on it would
  // throw.
  if (v.is_number_integer() || v.is_number_unsigned()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_float()) return core::float_repr(v.get<double>());
  return "";
}

QLabel* tag(QWidget* parent, const kit::Kit& k, const QString& text, const char* bg, const char* fg) {
  QLabel* l = k.label(parent, text, k.font(config::FS_CAP, true), fg, bg);
  l->setContentsMargins(5, 1, 5, 1);
  // A one-word tag keeps its line ("マーチンゲール", never "マーチンゲー /
  // ル"): the table's own label beside it wraps instead.
  if (!text.contains(' ')) l->setProperty("_bq_wrap", true);
  return l;
}

// Empties a frame but keeps its layout, so it can be filled again. Spacers go as well as widgets,
// because the loop takes out every item of the layout.
void empty_frame(QWidget* f) {
  if (!f || !f->layout()) return;
  while (QLayoutItem* it = f->layout()->takeAt(0)) {
    if (QWidget* w = it->widget()) {
      // deleteLater() leaves the widget alive until control is back in the event loop, as one of
      // its own signals may still be running. It is hidden at once so that it does not show over
      // the new contents in the meantime.
      w->hide();
      w->deleteLater();
    }
    // takeAt() hands the layout item to the caller, and deleting the item does not delete the
    // widget it held.
    delete it;
  }
}

// Calls `fn` when the watched editor gets the keyboard focus.
class FocusIn : public QObject {
 public:
  // The watched editor is passed as the parent, so the filter is deleted together with it and
  // needs no removal.
  FocusIn(QObject* parent, std::function<void()> fn) : QObject(parent), fn_(std::move(fn)) {}

 protected:
  // Runs before the editor handles the event. Returning false lets the event go on, so the editor
  // still takes the focus as usual.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::FocusIn && fn_) fn_();
    return false;
  }

 private:
  std::function<void()> fn_;
};

}  // namespace

// The shell's widget is the QObject parent and so owns the tab, while the two kept frames are
// children of the tab.
BetTab::BetTab(app::Shell& w)
    : QObject(&w.widget()), w_(w), kept_bets_(new KeptFrame(this)), kept_order_(new KeptFrame(this)) {
  money_ = window_money(w);
  QPointer<BetTab> self(this);
  // The hook is stored in the shell and can be called after the tab is gone; the QPointer then
  // reads null and the message is dropped.
  w.hooks().toast_hook = [self](const std::string& msg) {
    if (self) self->_toast(msg);
  };
}

BetTab::~BetTab() = default;

// The model gets pointers into the shell's settings, edit state and texts, so two models made one
// after the other work on the same data. That is what lets one call record a keystroke and a later
// one, through another model, store it. The chip unit and the save are callbacks, so the unit is
// asked for when needed and not frozen here.
view::BetModel BetTab::model() const {
  app::Shell* w = &w_;
  return view::BetModel({&w->settings().doc, &w->edit(), &w->i18n(), [w] { return w->backend().get_chip_unit(); },
                         [w] { w->settings().save(); }});
}

// While the advanced part is closed there is no rate entry, and the text it last held stands in
// for it, so applying or saving still uses what the user typed there.
std::optional<std::string> BetTab::rate_text() const {
  if (rate_) return rate_->text().toStdString();
  return rate_kept_;
}

// Lays the whole tab into `parent`, top to bottom. The parent must already have a box layout: it
// is used here without a check, and the row helpers cast to it outright.
void BetTab::build(QWidget* parent) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  // These point at widgets of the previous build, which belong to the old parent. They are cleared
  // first because some parts below are drawn only in some states: with the advanced part closed,
  // for instance, rate_ has to stay null. The kept_ vectors are left alone, as they describe the
  // grid that may move over.
  base_ = rate_ = pn_ = nullptr;
  base_msg_ = nullptr;
  order_f_ = bets_f_ = nullptr;
  order_vars_.clear();
  tie_vars_.clear();
  auto* l = qobject_cast<QBoxLayout*>(parent->layout());
  const view::BetModel m = model();
  auto& b = w_.backend();
  if (b.chips_known()) {
    if (const int n = m.steps_below_chip(true); n > 0) {
      l->addSpacing(4);
      k._note_box(parent, "warn",
                  qs(tr.t("chip_maybe_small", {{"unit", money_->_money(b.get_chip_unit())}, {"n", n}})));
      l->addSpacing(6);
    }
  }
  k._step_title(parent, 1, qs(tr.t("base_bet")), {6, 6});
  base_card(parent);
  // The line starts out empty and green on each build. _apply_base() writes its confirmation here,
  // and _toast() writes the shell's messages here in amber.
  base_msg_ = k.label(parent, {}, k.font(config::FS_CAP), "green_lt");
  base_msg_->setObjectName("base_msg");
  l->addSpacing(2);
  l->addWidget(base_msg_);
  quick_chips(parent);
  k._step_title(parent, 2, qs(tr.t("bet_order_title")), {16, 4});
  QLabel* hint = k.label(parent, qs(tr.t("bet_order_hint")), k.font(config::FS_CAP), "text3");
  hint->setWordWrap(true);
  l->addWidget(hint);
  l->addSpacing(6);
  fill_rows(parent);
  paroli_row(parent);
  tie_row(parent);
  // The cells are editors: kept only while they show what new ones would
  // and the user is not in one of them.
  const OrderView ov = order_view();
  // The snapshot is taken once and serves both the reuse test and the drawing, so what is recorded
  // as shown is exactly what was drawn. A null result means a new grid has to be built.
  if ((order_f_ = kept_order_->reuse(parent, order_reusable(ov)))) {
    // build() emptied the live lists above, so the editors that came along with the kept grid are
    // put back; without this _order_apply() would find no cell to rewrite.
    order_vars_ = kept_order_vars_;
    tie_vars_ = kept_tie_vars_;
    order_shown_ = ov;
  } else {
    order_f_ = new QWidget(parent);
    order_f_->setObjectName("order_frame");
    set_bg(order_f_, "bg");
    col_layout(order_f_);
    l->addWidget(order_f_);
    kept_order_->keep(order_f_);
    order_shown_ = {};  // until the new cells are whole
    _draw_order(ov);
    order_shown_ = ov;
    // These copies outlive the reset at the top of the next build and name the editors inside the
    // kept frame. They are taken only after _draw_order() has finished, so a drawing that throws
    // leaves the empty snapshot behind and its partial grid does not pass for a full one.
    kept_order_vars_ = order_vars_;
    kept_tie_vars_ = tie_vars_;
  }
  advanced(parent);
  kit::RbtnOpts so;
  so.kind = "primary";
  so.font = k.font(config::FS_BODY, true);
  so.padx = 12;
  so.pady = 9;
  so.natural = false;
  auto* save = k._rbtn(parent, qs(tr.t("save_table")), [this] { _save_bet(); }, so);
  save->setObjectName("save_table");
  l->addSpacing(12);
  l->addWidget(save);
  l->addSpacing(14);
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  set_bg(line, "border2");
  l->addWidget(line);
  l->addSpacing(8);
  auto* head = new QWidget(parent);
  set_bg(head, "bg");
  auto* hl = row_layout(head);
  hl->addWidget(k._icon_label(head, "list", "text2", "bg", 16));
  hl->addSpacing(w_.px(8));
  QLabel* title = k.label(head, qs(tr.t("saved_tables", {{"n", m.tables().size()}, {"max", view::MAX_BETS}})),
                          k.font(config::FS_EMPH, true), "text");
  title->setObjectName("saved_tables_title");
  hl->addWidget(title, 1);
  l->addWidget(head);
  l->addSpacing(6);
  // The saved tables are the tab's largest part and change least: when the
  // cards would come out the same, the ones already built move over.
  if ((bets_f_ = kept_bets_->reuse(parent, kept_bets_->frame() && saved_view() == saved_shown_))) return;
  bets_f_ = new QWidget(parent);
  bets_f_->setObjectName("bets_frame");
  set_bg(bets_f_, "bg");
  col_layout(bets_f_);
  l->addWidget(bets_f_);
  kept_bets_->keep(bets_f_);
  // _draw_saved_bets() fills the snapshot as its last step. Should it throw halfway, the empty one
  // stays and the next build does not take the unfinished cards for current ones.
  saved_shown_ = {};  // until the new cards are whole
  _draw_saved_bets();
}

void BetTab::base_card(QWidget* parent) {
  const auto& k = w_.kit();
  kit::CardOpts o;
  o.bg = "input";
  o.line = "edge";
  o.radius = 9;
  o.place = true;
  QWidget* card = k._rcard(parent, o);
  auto* rl = row_layout(card, QMargins(w_.px(6), 2, 2, 2), w_.px(4));
  // The currency sign stands before or after the amount; a side with an empty text gets no label,
  // so no gap is left for it.
  const auto [prefix, suffix] = money_->_cur();
  if (!prefix.empty()) rl->addWidget(k.label(card, qs(prefix), k.font(config::FS_EMPH, true), "text2", "input"));
  base_ = entry(card, k.mono(config::FS_EMPH, true), "text", "input", false);
  base_->setObjectName("base_entry");
  base_->setText(qs(view::_amt_text(w_.edit().bet_base)));
  // Connected after the first setText(), so filling the entry with the stored amount does not
  // count as a change and does not reach the model.
  QObject::connect(base_, &QLineEdit::textChanged, this, [this] { _fmt_base(); });
  QObject::connect(base_, &QLineEdit::returnPressed, this, [this] { _apply_base(); });
  rl->addWidget(base_, 1);
  kit::RbtnOpts ao;
  ao.kind = "primary";
  ao.font = k.font(config::FS_BODY, true);
  ao.padx = 12;
  ao.pady = 4;
  auto* apply = k._rbtn(card, qs(w_.i18n().t("apply")), [this] { _apply_base(); }, ao);
  apply->setObjectName("apply_base");
  rl->addWidget(apply);
  if (!suffix.empty()) rl->addWidget(k.label(card, qs(suffix), k.font(config::FS_BODY), "text3", "input"));
}

// One button for each chip value the backend knows. Without any, a wrapped note takes the row's
// place and the function ends there.
void BetTab::quick_chips(QWidget* parent) {
  const auto& k = w_.kit();
  auto* l = static_cast<QBoxLayout*>(parent->layout());
  const std::vector<double> chips = w_.backend().get_chip_denoms();
  l->addSpacing(6);
  if (chips.empty()) {
    QLabel* c = k.label(parent, qs(w_.i18n().t("chips_unknown")), k.font(config::FS_CAP), "text3");
    c->setWordWrap(true);
    c->setMaximumWidth(std::max(w_.px(480), 1));
    l->addWidget(c);
    return;
  }
  auto* row = new QWidget(parent);
  set_bg(row, "bg");
  auto* rl = row_layout(row, {}, 2);
  rl->addWidget(k.label(row, qs(w_.i18n().t("quick")), k.font(config::FS_CAP), "text3"));
  rl->addSpacing(w_.px(6));
  // Shows at most seven: of nine values, the first seven in the backend's order get a button.
  for (std::size_t i = 0; i < chips.size() && i < 7; ++i) {
    const double v = chips[i];
    // The value is captured by copy, since `chips` is gone by the time the button is clicked.
    auto* b = new kit::RoundButton(row, qs(money_->_chip_money(v)), [this, v] { _set_base(v); });
    kit::ButtonLook look;
    look.fill = kit::col_or("card");
    look.fg = kit::col_or("text2");
    look.border = kit::col_or("border");
    look.hover = kit::col_or("raised");
    look.press = look.hover;
    b->set_button_look(look);
    b->set_button_font(k.mono(config::FS_CAP));
    b->set_radius(w_.px(40));
    b->set_padding(w_.px(9), w_.px(4));
    b->setObjectName("quick_chip");
    rl->addWidget(b);
  }
  rl->addStretch(1);
  l->addWidget(row);
}

void BetTab::fill_rows(QWidget* parent) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  auto* l = static_cast<QBoxLayout*>(parent->layout());
  auto* box = new QWidget(parent);
  set_bg(box, "bg");
  auto* flow = new fit::FlowLayout(box, 4, w_.ui_scale());
  flow->add_group(k.label(box, qs(tr.t("fill_with")), k.font(config::FS_CAP), "text3"));
  // Each fill button pairs a message key with the model method it runs. The key is also the
  // button's object name, so another fill needs only one more row here.
  struct Fill {
    const char* key;
    void (view::BetModel::*op)();
  } fills[] = {{"fill_mult", &view::BetModel::_fill_mult},
               {"fill_recover", &view::BetModel::_fill_recover},
               {"fill_same", &view::BetModel::_fill_same},
               {"fill_clear", &view::BetModel::_fill_clear}};
  for (const auto& f : fills) {
    // Copied out of the loop, because the click handler runs long after this local array has
    // ended.
    auto op = f.op;
    auto* b = k._tool_btn(box, qs(tr.t(f.key)), [this, op] { run_fill(op); }, {0, 4}, true);
    b->setObjectName(f.key);
    flow->add_group(b);
  }
  l->addWidget(box);
  QLabel* note = k.label(parent, qs(tr.t("fill_note")), k.font(config::FS_CAP), "text_dim");
  note->setWordWrap(true);
  l->addSpacing(2);
  l->addWidget(note);
  l->addSpacing(5);
  auto* steps = new QWidget(parent);
  set_bg(steps, "bg");
  auto* sl = row_layout(steps, {}, w_.px(4));
  sl->addWidget(k.label(steps, qs(tr.t("step_row")), k.font(config::FS_CAP), "text3"));
  // Both buttons go through the model, which may refuse; the tab is drawn again only if it reports
  // a change.
  auto* add = k._tool_btn(steps, qs(tr.t("step_add")), [this] { _step_add(); }, {0, 0}, true);
  add->setObjectName("step_add");
  auto* del = k._tool_btn(steps, qs(tr.t("step_del")), [this] { _step_del(); }, {0, 0}, true);
  del->setObjectName("step_del");
  sl->addWidget(add);
  sl->addWidget(del);
  sl->addStretch(1);
  l->addWidget(steps);
}

// A row with a drawn check box (its text a message key); the caller adds to `rl`.
QWidget* BetTab::check_row(QWidget* parent, const char* key, bool on, std::function<void(bool)> act, QHBoxLayout*& rl) {
  const auto& k = w_.kit();
  auto* row = new QWidget(parent);
  set_bg(row, "bg");
  rl = row_layout(row, {}, w_.px(4));
  // The variable is a child of the row and goes with it. The callback holds it through a QPointer,
  // so a late call finds null and does nothing, and `act` gets the value the variable has at that
  // moment.
  auto* var = new kit::BoolVar(on, row);
  QPointer<kit::BoolVar> vp(var);
  QWidget* cb = k._check_box(row, " " + qs(w_.i18n().t(key)), var, "bg", [vp, act] {
    if (vp) act(vp->get());
  });
  cb->setObjectName(QString::fromLatin1(key) + "_check");
  // The check box may already sit in the row's layout when it is returned; the test keeps it from
  // being added twice.
  if (rl->indexOf(cb) < 0) rl->addWidget(cb);
  return row;
}

// A small centred entry `chars` digits wide, outlined.
QLineEdit* BetTab::small_entry(QWidget* parent, const char* name, int chars) {
  QLineEdit* e = entry(parent, w_.kit().font(config::FS_BODY), "text", "input", true);
  e->setObjectName(name);
  e->setAlignment(Qt::AlignCenter);
  // Measured with the font set on the entry, so the font has to come first. For three characters
  // the width is three times that of "0", plus a scaled 12 for padding and border.
  e->setFixedWidth(QFontMetrics(e->font()).horizontalAdvance(QString(chars, '0')) + w_.px(12));
  return e;
}

void BetTab::paroli_row(QWidget* parent) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  auto* l = static_cast<QBoxLayout*>(parent->layout());
  l->addSpacing(8);
  QHBoxLayout* rl = nullptr;
  QWidget* row = check_row(parent, "paroli_chk", w_.edit().paroli_on, [this](bool on) { _toggle_paroli(on); }, rl);
  // The count entry exists only while the option is on. Otherwise pn_ stays null from the reset in
  // build(), which _set_paroli_n() checks for.
  if (w_.edit().paroli_on) {
    rl->addSpacing(w_.px(6));
    rl->addWidget(k.label(row, qs(tr.t("paroli_pre")), k.font(config::FS_CAP), "text3"));
    pn_ = small_entry(row, "paroli_n", 3);
    pn_->setText(QString::number(w_.edit().paroli_n));
    // editingFinished comes on Enter or when the focus leaves, so a half-typed count is not
    // stored.
    QObject::connect(pn_, &QLineEdit::editingFinished, this, [this] { _set_paroli_n(); });
    rl->addWidget(pn_);
    rl->addWidget(k.label(row, qs(tr.t("paroli_post")), k.font(config::FS_CAP), "text3"));
  }
  rl->addStretch(1);
  l->addWidget(row);
  QLabel* hint = k.label(parent, qs(tr.t("paroli_hint")), k.font(config::FS_CAP), "text_dim");
  hint->setWordWrap(true);
  l->addSpacing(2);
  l->addWidget(hint);
}

void BetTab::tie_row(QWidget* parent) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  auto* l = static_cast<QBoxLayout*>(parent->layout());
  l->addSpacing(8);
  auto* row = new QWidget(parent);
  set_bg(row, "bg");
  row_layout(row, {}, 0);
  // The button's text and the hint follow the stored state, and the fill button is there only
  // while ties are on. Toggling renders the tab again, and that brings all three up to date.
  const bool on = w_.edit().tie_on;
  auto* t = k._pill_btn(row, qs(tr.t(on ? "tie_btn_turn_off" : "tie_btn_turn_on")), [this] { _toggle_tie(); }, true,
                        "tie");
  t->setObjectName("tie_toggle");
  if (on) {
    auto* f = k._pill_btn(row, qs(tr.t("tie_fill")), [this] { _fill_tie(); }, false, "acc_tx", false, {6, 0});
    f->setObjectName("tie_fill");
  }
  static_cast<QBoxLayout*>(row->layout())->addStretch(1);
  l->addWidget(row);
  QLabel* hint = k.label(parent, qs(tr.t(on ? "tie_hint" : "tie_hint_off")), k.font(config::FS_CAP), "text3");
  hint->setWordWrap(true);
  l->addSpacing(4);
  l->addWidget(hint);
  l->addSpacing(6);
}

void BetTab::advanced(QWidget* parent) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  auto* l = static_cast<QBoxLayout*>(parent->layout());
  l->addSpacing(10);
  auto* sw = new QPushButton(kit::toggle_mark(adv_open_) + QStringLiteral(" ") + qs(tr.t("advanced")), parent);
  sw->setObjectName("advanced_switch");
  sw->setFont(k.font(config::FS_CAP));
  sw->setCursor(Qt::PointingHandCursor);
  sw->setFlat(true);
  sw->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; text-align: left; "
                                   "padding: 3px 8px; }")
                        .arg(kit::qcolor("text3").name(), kit::qcolor("bg").name(), kit::qcolor("border").name()));
  QObject::connect(sw, &QPushButton::clicked, this, [this] { _toggle_adv(); });
  l->addWidget(sw);
  // When closed, the part ends here and rate_ stays null; rate_text() then falls back to the kept
  // text.
  if (!adv_open_) return;
  l->addSpacing(4);
  QHBoxLayout* rl = nullptr;
  QWidget* row = check_row(parent, "banker_fee", w_.edit().banker_fee, [this](bool on) { _on_bf_toggle(on); }, rl);
  rl->addSpacing(w_.px(6));
  rate_ = small_entry(row, "rate_entry", 4);
  rate_->setText(qs(number_text(w_.edit().banker_rate)));
  // Set by hand because the signal is connected only afterwards. Opening the part thus replaces an
  // older kept text with the stored rate.
  rate_kept_ = rate_->text().toStdString();
  QObject::connect(rate_, &QLineEdit::textChanged, this, [this] {
    if (rate_) rate_kept_ = rate_->text().toStdString();
    _live_bet_update();
  });
  rl->addWidget(rate_);
  rl->addWidget(k.label(row, QStringLiteral("%"), k.font(config::FS_BODY), "text3"));
  rl->addStretch(1);
  l->addWidget(row);
  QLabel* hint = k.label(parent, qs(tr.t("banker_fee_hint")), k.font(config::FS_CAP), "text_dim");
  hint->setWordWrap(true);
  l->addSpacing(2);
  l->addWidget(hint);
}

// ---------------------------------------------------------------- order table

BetTab::OrderView BetTab::order_view() const {
  // Works out all that the order grid shows as plain values, without touching a widget, so that it
  // can be compared with what is on screen before anything is built.
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  const view::BetModel m = model();
  OrderView v;
  // The scale and the fonts are part of the snapshot: after a change of either, the kept cells no
  // longer match and are built anew.
  v.look = look_key(w_.ui_scale(), {k.font(config::FS_BODY), k.font(config::FS_CAP), k.font(config::FS_CAP, true),
                                    k.mono(config::FS_EMPH, true)});
  const std::vector<double> amts = m._order_amounts();
  if (amts.empty()) {
    v.empty = tr.t("order_empty");
    return v;
  }
  const double unit = w_.backend().get_chip_unit();
  v.tie_on = w_.edit().tie_on;
  for (std::size_t i = 0; i < amts.size(); ++i) {
    OrderCell c;
    c.step = tr.t("step_n", {{"n", i + 1}});
    c.amount = view::_amt_text(amts[i]);
    if (v.tie_on) c.tie = m._tie_text(i);
    // Mark 1 is for an amount under the chip unit and is tested first: with a unit of 10, an
    // amount of 4 gets it and no snapped value. Any other amount is compared with its snapped
    // value; if 12 snaps to 10, the cell gets mark 2 and "→ " with the money text of 10. The small
    // tolerance keeps rounding noise from counting as a difference.
    if (unit > 1 && amts[i] < unit) {
      c.mark = 1;
    } else if (const double snapped = view::_as_num(view::_snap_chip(view::Json(amts[i])));
               std::fabs(snapped - amts[i]) > 1e-9) {
      c.mark = 2;
      c.snapped = "→ " + money_->_money(snapped);
    }
    v.cells.push_back(std::move(c));
  }
  return v;
}

// The kept cells show what new ones would: the same build around their
// texts, no focus in them, and the texts new cells would get (a cell the
// user typed into shows the amount it stored, or is built again).
bool BetTab::order_reusable(const OrderView& v) const {
  // The sizes are compared first, as the loop below indexes both snapshots with one counter.
  QWidget* frame = kept_order_->frame();
  if (!frame || order_shown_.cells.size() != v.cells.size()) return false;
  // A copy of the shown snapshot takes over the new amounts and ties, so the comparison covers
  // only the rest: look, step names, marks and snapped texts. The amounts are checked against the
  // editors themselves. If 100 was drawn and the user changed it to 150, the old snapshot still
  // says 100, yet the cell reads 150 and can stay if its marks are unchanged.
  OrderView around = order_shown_;
  for (std::size_t i = 0; i < v.cells.size(); ++i) {
    around.cells[i].amount = v.cells[i].amount;
    around.cells[i].tie = v.cells[i].tie;
  }
  if (!(around == v)) return false;
  if (QWidget* f = frame->window()->focusWidget(); f && frame->isAncestorOf(f)) return false;
  // Both lists must fit the snapshot before they are indexed; the tie list has to be empty while
  // ties are off.
  if (kept_order_vars_.size() != v.cells.size() || kept_tie_vars_.size() != (v.tie_on ? v.cells.size() : 0)) return false;
  for (std::size_t i = 0; i < v.cells.size(); ++i) {
    if (!kept_order_vars_[i] || kept_order_vars_[i]->text() != qs(v.cells[i].amount)) return false;
    if (v.tie_on && (!kept_tie_vars_[i] || kept_tie_vars_[i]->text() != qs(v.cells[i].tie))) return false;
  }
  return true;
}

// Draws from the snapshot alone and asks the model for nothing, so the caller may record `v` as
// what is shown. The lists of editors are filled in step order, which lets the index of a step
// find its cell.
void BetTab::_draw_order(const OrderView& v) {
  if (!order_f_) return;
  empty_frame(order_f_);
  order_vars_.clear();
  tie_vars_.clear();
  const auto& k = w_.kit();
  auto* l = static_cast<QBoxLayout*>(order_f_->layout());
  if (v.cells.empty()) {
    QLabel* e = k.label(order_f_, qs(v.empty), k.font(config::FS_BODY), "text3");
    e->setWordWrap(true);
    e->setObjectName("order_empty");
    l->addSpacing(6);
    l->addWidget(e);
    l->addSpacing(6);
    return;
  }
  auto* grid_w = new QWidget(order_f_);
  set_bg(grid_w, "bg");
  auto* grid = new QGridLayout(grid_w);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(4);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  for (std::size_t i = 0; i < v.cells.size(); ++i) {
    const OrderCell& c = v.cells[i];
    kit::CardOpts o;
    o.bg = "card";
    o.line = "edge";
    o.radius = 8;
    o.pad = w_.px(3);
    QWidget* cell = k._rcard(grid_w, o);
    // The step and its amount on the left; the tie and the mark beside
    // them, or under them in a column too narrow for both.
    auto* line = new QWidget(cell);
    set_bg(line, "card");
    row_layout(cell, QMargins(w_.px(4), 0, w_.px(4), 0))->addWidget(line);
    auto* left = new QWidget(line);
    set_bg(left, "card");
    auto* cl = row_layout(left, {}, w_.px(4));
    cl->addWidget(k.label(left, qs(c.step), k.font(config::FS_CAP), "text3", "card"));
    QLineEdit* amt = entry(left, k.mono(config::FS_EMPH, true), "text", "card", false, true);
    amt->setObjectName("amount_cell");
    amt->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    amt->setMinimumWidth(QFontMetrics(amt->font()).horizontalAdvance("0") * 4);
    amt->setText(qs(c.amount));
    // textEdited: the user's keystrokes only, never a rewrite of the cell.
    QObject::connect(amt, &QLineEdit::textEdited, this, [this, i](const QString& t) {
      model()._order_edited(i, t.toStdString());
    });
    // Keystrokes only record the text; leaving the cell or pressing Enter stores it and shows it
    // in its neat form.
    QObject::connect(amt, &QLineEdit::editingFinished, this, [this, i] { _order_apply(i, false); });
    cl->addWidget(amt, 1);
    order_vars_.push_back(amt);
    QWidget* right = nullptr;
    QHBoxLayout* rl = nullptr;
    // Makes the right-hand part on first use and returns it afterwards, so a tie and a mark share
    // one. It also sets `rl`, so it has to be called before anything is added there. A cell with
    // neither never gets a right part and takes the plain row below.
    auto beside = [&]() {
      if (!right) {
        right = new QWidget(line);
        set_bg(right, "card");
        rl = row_layout(right, {}, w_.px(4));
      }
      return right;
    };
    if (v.tie_on) {
      beside();
      QLabel* tie = k.label(right, QStringLiteral("Tie"), k.font(config::FS_CAP, true), "tie", "card");
      // Its natural width as the label lays itself out (bearings included),
      // so the pair never gives the tie side a pixel less than it draws in.
      tie->setProperty("_fit_full", tie->sizeHint().width());
      rl->addWidget(tie);
      QLineEdit* te = entry(right, k.font(config::FS_BODY), "tie", "card", false, true);
      te->setObjectName("tie_cell");
      te->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      // Room for seven digits, plus 6 for the 3px padding that entry() sets on the left and on the
      // right.
      te->setFixedWidth(QFontMetrics(te->font()).horizontalAdvance("0") * 7 + 6);
      QPalette p = te->palette();
      p.setColor(QPalette::PlaceholderText, kit::qcolor("text_dim"));
      te->setPalette(p);
      te->setPlaceholderText(QStringLiteral("-"));
      te->setText(qs(c.tie));
      QPointer<QLineEdit> tp(te);
      // A tie mark is cleared when the cell gets the focus, so typing starts in an empty field.
      // clear() does not emit textEdited, so this alone does not reach the model as an edit.
      te->installEventFilter(new FocusIn(te, [tp] {
        if (tp && view::is_tie_mark(tp->text().trimmed().toStdString())) tp->clear();
      }));
      QObject::connect(te, &QLineEdit::textEdited, this, [this, i](const QString& t) {
        model()._tie_edited(i, t.toStdString());
      });
      QObject::connect(te, &QLineEdit::editingFinished, this, [this, i] { _order_apply(i, true); });
      rl->addWidget(te);
      tie_vars_.push_back(te);
    }
    if (c.mark == 1) {
      QLabel* warn = k._icon_label(beside(), "warn", "amber", "card", 14);
      warn->setObjectName("below_chip");
      rl->addWidget(warn);
    } else if (c.mark == 2) {
      QLabel* to = k.label(beside(), qs(c.snapped), k.font(config::FS_CAP), "text_dim", "card");
      to->setObjectName("snapped");
      rl->addWidget(to);
    }
    if (right) {
      fit::PairOpts po;
      po.gap = w_.px(4);
      po.lfill = true;
      po.scale = w_.ui_scale();
      new fit::PairLayout(line, left, right, po);
    } else {
      row_layout(line)->addWidget(left);
    }
    // Two columns, filled row by row: the fourth step, i = 3, lands in row 1, column 1, counting
    // from zero.
    grid->addWidget(kit::Kit::box_of(cell), int(i / 2), int(i % 2));
  }
  l->addWidget(grid_w);
}

// Stores the pending edits, then rewrites the one cell that was left. Without an index it only
// stores.
void BetTab::_order_apply(std::optional<std::size_t> idx, bool tie) {
  view::BetModel m = model();
  m.store_cells();
  if (!idx) return;
  // Only this cell is rewritten: a redraw would mix the input of other cells.
  if (tie) {
    // The bounds are checked because the tie list is empty while ties are off. A neat text of "-"
    // is shown as an empty field, where the placeholder draws the dash. setText() does not emit
    // textEdited, so the rewrite is not taken for input.
    if (*idx < tie_vars_.size() && tie_vars_[*idx]) {
      const std::string t = m.neat_tie(*idx);
      tie_vars_[*idx]->setText(t == "-" ? QString() : qs(t));
    }
  } else if (*idx < order_vars_.size() && order_vars_[*idx]) {
    order_vars_[*idx]->setText(qs(m.neat_amount(*idx)));
  }
}

// ---------------------------------------------------------------- saved tables

BetTab::SavedView BetTab::saved_view() const {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  const view::BetModel m = model();
  SavedView v;
  v.look = look_key(w_.ui_scale(),
                    {k.font(config::FS_BODY), k.font(config::FS_CAP), k.font(config::FS_CAP, true), k.mono(config::FS_CAP)});
  const view::Json& list = m.tables();
  if (list.empty()) {
    v.head = tr.t("no_tables");
    return v;
  }
  v.listed = true;
  v.head = tr.t("table_hint");
  v.martin = tr.t("martin");
  v.del = tr.t("del");
  view::MoneyText::Held held(*money_);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const view::Json& tb = list[i];
    if (!tb.is_object()) continue;  // kept as stored, not shown
    SavedCard c;
    // The position in the stored list, not among the cards. With a non-object as the second of
    // three entries, the two cards carry 0 and 2, so their buttons act on the right table.
    c.index = i;
    c.active = m.active() == std::int64_t(i);
    const view::Json* meth = jx::get(tb, "method");
    // A missing, empty or non-text method counts as "martin", so such a table gets the tag too.
    c.martin = !meth || !meth->is_string() || meth->get<std::string>().empty() || *meth == "martin";
    std::vector<double> ties;
    if (const view::Json* t = jx::get(tb, "tie"); t && t->is_array())
      for (const auto& x : *t) ties.push_back(view::_as_num(x));
    c.has_tie = std::any_of(ties.begin(), ties.end(), [](double x) { return x > 0; });
    if (jx::truthy(tb.value("paroli_on", view::Json(false)))) {
      // A stored count of 0 or less is shown as 1.
      const auto n = std::max<std::int64_t>(1, jx::whole(jx::get(tb, "paroli_n"), 1));
      c.paroli = tr.t("paroli_tag", {{"n", n}});
    }
    c.label = m._table_label(tb);
    if (const view::Json* a = jx::get(tb, "amounts"); a && a->is_array())
      for (const auto& x : *a) {
        // A card shows at most 20 amounts, which makes four rows of five. Further ones stay
        // stored.
        if (c.amounts.size() == 20) break;
        const std::size_t j = c.amounts.size();
        c.amounts.push_back(money_->_money(view::_as_num(x)));
        if (c.has_tie) {
          // The tie list may be shorter than the amounts; steps past its end count as 0. With ties
          // 0 and 5 for three amounts, the texts are empty, "T " with the money text of 5, and
          // empty. One text is added per amount, so drawing can index both lists alike.
          const double t = j < ties.size() ? ties[j] : 0.0;
          c.ties.push_back(t > 0 ? "T " + money_->_money(t) : "");
        }
      }
    v.cards.push_back(std::move(c));
  }
  return v;
}

// Takes a fresh snapshot, draws from it and records it at both ways out, with or without tables,
// so the next build can compare against it.
void BetTab::_draw_saved_bets() {
  if (!bets_f_) return;
  empty_frame(bets_f_);
  const auto& k = w_.kit();
  const SavedView v = saved_view();
  auto* l = static_cast<QBoxLayout*>(bets_f_->layout());
  if (!v.listed) {
    QLabel* none = k.label(bets_f_, qs(v.head), k.font(config::FS_BODY), "text3");
    none->setObjectName("no_tables");
    l->addWidget(none);
    saved_shown_ = v;
    return;
  }
  l->addWidget(k.label(bets_f_, qs(v.head), k.font(config::FS_CAP), "text3"));
  l->addSpacing(4);
  for (const SavedCard& c : v.cards) {
    // A copy for the click handlers, since `c` belongs to the local snapshot.
    const std::size_t i = c.index;
    kit::CardOpts o;
    o.bg = "card";
    o.radius = 10;
    o.line = c.active ? "acc_tx" : "border";
    QWidget* card = k._rcard(bets_f_, o);
    card->setObjectName(QString("table_%1").arg(i));
    l->addSpacing(3);
    l->addWidget(kit::Kit::box_of(card));
    l->addSpacing(3);
    auto* cl = col_layout(card, QMargins(8, 6, 8, 6), 6);
    auto* top = new QWidget(card);
    set_bg(top, "card");
    auto* tl = row_layout(top, {}, w_.px(5));
    QWidget* radio = k._radio_circle(top, c.active, [this, i] { _use_bet_table(i); }, "card");
    radio->setObjectName("table_radio");
    if (tl->indexOf(radio) < 0) tl->addWidget(radio);
    if (c.martin) tl->addWidget(tag(top, k, qs(v.martin), "info_bg", "info_fg"));
    if (c.has_tie) tl->addWidget(tag(top, k, QStringLiteral("TIE"), "tie", "ink"));
    if (!c.paroli.empty()) tl->addWidget(tag(top, k, qs(c.paroli), "acc_bg", "acc_tx"));
    QLabel* label = k.label(top, qs(c.label), k.font(config::FS_BODY), c.active ? "text" : "text2", "card");
    label->setObjectName("table_label");
    tl->addWidget(label, 1);
    kit::RbtnOpts d;
    d.kind = "ghost";
    d.fg = "neg";
    d.font = k.font(config::FS_CAP);
    d.padx = 8;
    d.pady = 2;
    auto* del = k._rbtn(top, qs(v.del), [this, i] { _del_bet_table(i); }, d);
    del->setObjectName("delete_table");
    del->setMinimumWidth(del->sizeHint().width());  // "削除" whole
    tl->addWidget(del);
    cl->addWidget(top);
    if (c.amounts.empty()) continue;
    auto* gw = new QWidget(card);
    set_bg(gw, "card");
    auto* g = new QGridLayout(gw);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(1);
    for (int col = 0; col < 5; ++col) g->setColumnStretch(col, 1);
    const char* body = c.active ? "acc_bg" : "input";
    // Five columns: the seventh amount, j = 6, goes to row 1, column 1. In a table with ties each
    // cell has two lines, and a step without a tie gets a dimmed dash so that its cell still has
    // both.
    for (std::size_t j = 0; j < c.amounts.size(); ++j) {
      if (!c.has_tie) {
        // One line: the label is its own cell (its margins the cell's padding).
        QLabel* a = k.label(gw, qs(c.amounts[j]), k.mono(config::FS_CAP), c.active ? "acc_tx" : "text2", body);
        a->setObjectName("table_amount");
        a->setContentsMargins(3, 2, 3, 2);
        g->addWidget(a, int(j / 5), int(j % 5));
        continue;
      }
      auto* cell = new QWidget(gw);
      set_bg(cell, body);
      auto* vl = col_layout(cell, QMargins(3, 2, 3, 2));
      QLabel* a = k.label(cell, qs(c.amounts[j]), k.mono(config::FS_CAP), c.active ? "acc_tx" : "text2", body);
      a->setObjectName("table_amount");
      vl->addWidget(a);
      vl->addWidget(!c.ties[j].empty() ? k.label(cell, qs(c.ties[j]), k.font(config::FS_CAP), "tie", body)
                                       : k.label(cell, QStringLiteral("T －"), k.font(config::FS_CAP), "text_dim", body));
      g->addWidget(cell, int(j / 5), int(j % 5));
    }
    cl->addWidget(gw);
  }
  saved_shown_ = v;
}

// ---------------------------------------------------------------- actions

void BetTab::_fmt_base() {
  // Runs on each change of the base entry. The setText() below emits textChanged again and so
  // re-enters this function; the guard ends that inner call, and the live update then runs once,
  // with the cleaned text in place.
  if (base_guard_ || !base_) return;
  const std::string text = base_->text().toStdString();
  const std::string clean = view::_fmt_base(text);
  if (clean != text) {
    base_guard_ = true;
    base_->setText(qs(clean));
    base_guard_ = false;
  }
  _live_bet_update();
}

// Hands the model the texts as they stand during typing. A missing entry is passed as no value,
// which differs from an empty text. The views point into the local strings, which therefore have
// to last until the call returns.
void BetTab::_live_bet_update() {
  std::optional<std::string> base;
  if (base_) base = base_->text().toStdString();
  const auto rate = rate_text();
  model()._live_bet_update(base ? std::optional<std::string_view>(*base) : std::nullopt, std::string_view(mult_text_),
                           rate ? std::optional<std::string_view>(*rate) : std::nullopt);
}

// Without the entry, the stored base is applied again in its display form. The message is made
// from the edit state after the model has run, so it names the amount in effect and not the text
// typed.
void BetTab::_apply_base() {
  const std::string base = base_ ? base_->text().toStdString() : view::_amt_text(w_.edit().bet_base);
  const auto rate = rate_text();
  model()._apply_base(base, mult_text_, rate ? std::optional<std::string_view>(*rate) : std::nullopt);
  if (base_msg_) base_msg_->setText(qs(w_.i18n().t("applied", {{"v", money_->_money(w_.edit().bet_base)}})));
}

// A new text first goes through _fmt_base() and the live update by way of textChanged.
// _apply_base() is still called, as that signal does not come when the text is already the same.
void BetTab::_set_base(double value) {
  if (base_) base_->setText(qs(view::_amt_text(value)));
  _apply_base();
}

// The model goes first, so that the drawing sees the new state. render() comes last here and in
// the handlers like it, because it may replace the very widgets the click came from.
void BetTab::_on_bf_toggle(bool on) {
  model().toggle_banker_fee(on);
  w_.render();
}

// Without a base entry an empty text is passed, not the stored base as in _apply_base().
void BetTab::_save_bet() {
  const std::string base = base_ ? base_->text().toStdString() : std::string();
  const auto rate = rate_text();
  model()._save_bet(base, mult_text_, rate ? std::optional<std::string_view>(*rate) : std::nullopt);
  w_.render();
}

void BetTab::_use_bet_table(std::size_t idx) {
  model()._use_bet_table(idx);
  w_.render();
}

// The index is a position in the stored list and may mean another table once one is removed, so
// the cards must be checked against the new list by a render before they are used again.
void BetTab::_del_bet_table(std::size_t idx) {
  model()._del_bet_table(idx);
  w_.render();
}

// The flag lives in the tab and not in a widget, so the part stays open across later builds.
void BetTab::_toggle_adv() {
  adv_open_ = !adv_open_;
  w_.render();
}

void BetTab::_toggle_tie() {
  model()._toggle_tie();
  w_.render();
}

void BetTab::_fill_tie() {
  model()._fill_tie();
  w_.render();
}

void BetTab::_toggle_paroli(bool on) {
  model()._toggle_paroli(on);
  w_.render();
}

// Writes back the text the model settled on. No render is needed, and setText() does not emit
// editingFinished, so this does not call itself again.
void BetTab::_set_paroli_n() {
  if (!pn_) return;
  const std::string shown = model()._set_paroli_n(pn_->text().toStdString());
  pn_->setText(qs(shown));
}

// The render brings the new amounts on screen: kept cells whose texts no longer match are refused
// by order_reusable() and drawn anew.
void BetTab::run_fill(void (view::BetModel::*op)()) {
  view::BetModel m = model();
  (m.*op)();
  w_.render();
}

// When the model reports no change there is no render, and the cells with the user's focus are
// left as they are.
void BetTab::_step_add() {
  if (model()._step_add(mult_text_)) w_.render();
}

void BetTab::_step_del() {
  if (model()._step_del()) w_.render();
}

// Reached through the shell's hook, possibly before the tab has been built; without the line the
// message is dropped. The text stays until something else writes there or the tab is built again.
void BetTab::_toast(const std::string& msg) {
  try {
    if (!base_msg_) return;
    base_msg_->setText(qs(view::_no_emoji(msg)));
    set_fg(base_msg_, "amber");
  } catch (...) {  // a notice line must never raise
  }
}

}  // namespace brisquel::screens
