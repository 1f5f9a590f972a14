// The blackjack screen's bet, rules and settings tabs: every field writes
// straight into the settings' blackjack block (the bust stop, recovery and
// fund section into the shared settings) and saves at once.

#include <QApplication>
#include <QBoxLayout>
#include <QGridLayout>
#include <QLineEdit>

#include "app/kit/kit.h"
#include "app/kit/ui_theme.h"
#include "app/screens/bj_main.h"
#include "app/screens/fund.h"
#include "app/view/summaries.h"
#include "blackjack/bj_lobby.h"
#include "blackjack/bj_settings.h"
#include "blackjack/pp_bj_lobby.h"
#include "core/jsonx.h"

namespace brisquel::screens {

namespace jx = core::jsonx;
namespace bjv = view::bj;
using json = nlohmann::json;
using kit::qs;

namespace {

// Adds h of spacing at the end of the parent's layout when that is a box layout. With no layout or
// another kind, such as a grid, the cast gives null and nothing happens.
void space(QWidget* parent, int h) {
  if (auto* l = qobject_cast<QBoxLayout*>(parent->layout())) l->addSpacing(h);
}

// Builds the bare line edit shared by the entries, the ladder steps and the ramp rows. With chars
// at 0 the width is left to the layout; a positive count fixes it.
QLineEdit* flat_field(QWidget* parent, const kit::Kit& k, bool mono, const char* fg, int chars, bool centre) {
  auto* e = new QLineEdit(parent);
  e->setFont(mono ? k.mono(config::FS_BODY, true) : k.font(config::FS_BODY));
  e->setFrame(false);
  e->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
                                  " padding: 3px 6px; }")
                       .arg(kit::qcolor("input").name(), kit::qcolor(fg).name(), kit::qcolor("edge").name()));
  // The width is measured in the field's own font, so setFont must come first. For chars = 10 it
  // is the width of ten zeros plus k.px(16) for the padding and border.
  if (chars > 0) e->setFixedWidth(QFontMetrics(e->font()).horizontalAdvance(QString(chars, '0')) + k.px(16));
  if (centre) e->setAlignment(Qt::AlignCenter);
  return e;
}

// The source used when the lobby_rows seam is empty. An exception from the reader becomes nullopt,
// which the bet tab hands on to table_list like a failed read from the seam.
std::optional<std::vector<blackjack::BJLobbyRow>> reader_rows(bool pp) {
  try {
    if (pp) return blackjack::pp_bj_lobby()->last_rows();
    return blackjack::evo_bj_lobby()->last_rows();
  } catch (...) {
    return std::nullopt;  // the list stays the built-in one
  }
}

}  // namespace

// Returns the widget that the caller fills through its layout. Without a sub_key a null string is
// passed as the subtitle, so no translation is looked up for it.
QWidget* BjScreen::section(QWidget* parent, const std::string& title_key, const std::string& sub_key) {
  const auto& tr = w_.i18n();
  return w_.kit()._section(parent, "", qs(tr.t(title_key)), sub_key.empty() ? QString() : qs(tr.t(sub_key)));
}

// The parent needs a layout, as the label is added to it without a check. The label is returned so
// that the caller can name it or turn on wrapping, which is not set here.
QLabel* BjScreen::caption(QWidget* parent, const std::string& text, int above) {
  space(parent, above);
  QLabel* l = w_.kit().label(parent, qs(text), w_.kit().font(config::FS_CAP), "text3");
  parent->layout()->addWidget(l);
  return l;
}

// ---------------------------------------------------------------- fields

QLineEdit* BjScreen::_bj_entry(QWidget* parent, const std::string& key, const std::string& label_key,
                               bjv::FieldKind kind) {
  caption(parent, w_.i18n().t(label_key));
  auto* e = flat_field(parent, w_.kit(), false, "text", 0, false);
  e->setObjectName(qs("bj_entry_" + key));
  // The stored value is turned into text according to its kind, and the same text serves as the
  // starting point for detecting a change.
  const std::string shown = bjv::field_text(kind, jx::get(block(), key));
  e->setText(qs(shown));
  parent->layout()->addWidget(e);
  // What the field was built with: a field left as it was writes nothing.
  auto base = std::make_shared<std::string>(shown);
  QPointer<QLineEdit> pe(e);
  // editingFinished comes on Return and again when focus leaves, so one edit can arrive twice. The
  // text of the last commit in `base` is what the second arrival is compared with.
  connect(e, &QLineEdit::editingFinished, this, [this, pe, key, kind, base] {
    if (!pe) return;
    const std::string typed = pe->text().toStdString();
    auto value = bjv::field_commit(kind, *base, typed);
    // No value means there is nothing to store, so the block, the saved settings and the engine's
    // copy are left alone.
    if (!value) return;
    // The block has to hold the new value before save() and apply_block() run, since neither is
    // given the value. No rebuild follows, so the page stays and the next field keeps its focus.
    block()[key] = *value;
    *base = typed;
    save();
    apply_block();
  });
  return e;
}

// Pass `rebuild` as true when the flag decides which widgets the tab contains, as bet_behind and
// watch_on do. The four plain playing rules pass false and leave the page standing.
void BjScreen::_bj_check(QWidget* parent, const std::string& key, const std::string& label_key, bool rebuild) {
  space(parent, 4);
  auto* var = new kit::BoolVar(jx::flag(block(), key), parent);
  QWidget* row = w_.kit()._check_box(parent, qs(w_.i18n().t(label_key)), var, "bg", [this, var, key, rebuild] {
    block()[key] = var->get();
    save();
    apply_block();
    if (rebuild) rebuild_later();
  });
  row->setObjectName(qs("bj_check_" + key));
  parent->layout()->addWidget(row);
}

// Stored value and menu codes are compared in their text form, but a pick writes the item's
// original JSON value. A numeric code thus stays a number in the settings although the menu works
// with strings.
void BjScreen::_bj_choice(QWidget* parent, const std::string& key, const std::string& label_key,
                          const std::vector<std::pair<json, std::string>>& items) {
  caption(parent, w_.i18n().t(label_key));
  const config::Settings* stored = jx::get(block(), key);
  const std::string stored_text = stored ? jx::text(stored) : "";
  // The stored text is the fallback label: a value that matches none of the items shows as it is
  // instead of posing as one of the choices.
  std::string shown = stored_text;
  std::vector<std::pair<std::string, QString>> menu;
  for (const auto& [code, name] : items) {
    const std::string c = jx::text(&code);
    if (c == stored_text) shown = name;
    menu.emplace_back(c, qs(name));
  }
  // The callback outlives this call, while `items` is often a temporary list of the caller, so it
  // gets a shared copy of its own.
  auto codes = std::make_shared<std::vector<std::pair<json, std::string>>>(items);
  auto* box = w_.kit()._dropdown(parent, qs(shown), menu, [this, key, codes](const std::string& picked) {
    // Dumping and parsing carries the code into the settings' type with its JSON type kept: the
    // number 2 dumps as 2 and stays a number, the string "0" dumps with its quotes and stays a
    // string.
    for (const auto& [code, name] : *codes)
      if (jx::text(&code) == picked) block()[key] = config::Settings::parse(code.dump());
    save();
    // What is built below can depend on the choice: the sizing brings in the ladder box or the
    // paroli field, and the table kind changes the table list.
    rebuild_later();
  });
  box->setObjectName(qs("bj_choice_" + key));
}

// `what` is called at each press after the save, so the confirmation describes the block as it
// then stands, not as it was when the page was built. An empty `what` gives an empty text.
QLabel* BjScreen::_bj_save_btn(QWidget* parent, std::function<std::string()> what, bool fund) {
  const auto& k = w_.kit();
  space(parent, 10);
  QLabel* confirm = nullptr;
  // The button is made with an empty command; its handler is connected further down, once the
  // confirmation label that it writes to exists.
  auto* btn = k._big_btn(parent, qs(w_.i18n().t("bj_save_btn")), "blue", {});
  btn->setObjectName(QStringLiteral("bj_save_btn"));
  parent->layout()->addWidget(btn);
  confirm = k.label(parent, QString(), k.font(config::FS_CAP, true), "green_lt");
  confirm->setObjectName(QStringLiteral("bj_saved"));
  confirm->setWordWrap(true);
  confirm->setProperty("_bq_wrap", true);
  parent->layout()->addWidget(confirm);
  QPointer<QLabel> pc(confirm);
  connect(btn, &QAbstractButton::released, this, [this, pc, what, fund] {
    // A field still being edited commits first.
    w_.widget().setFocus();
    // Handles the events that the focus change left queued, so that their effects are in the
    // settings before save() runs.
    QApplication::processEvents();
    save();
    apply_block();
    // The fund panel stores its fields first, because apply_limits takes the whole settings
    // document and would otherwise pass on the old limits.
    if (fund) {
      try {
        FundPanel::of(w_)._save_fund();
        w_.backend().apply_limits(w_.settings().doc);
      } catch (...) {  // the limits reach the engine at its next start
      }
    }
    std::string text;
    try {
      text = what ? what() : "";
    } catch (...) {
    }
    // The events processed above can run other handlers, and the label belongs to a page that may
    // be rebuilt, so it is checked again before it is written.
    if (!pc) return;
    pc->setText(qs(w_.i18n().t("bj_saved_ok", {{"what", text}})));
    show_in_view(pc);
  });
  return confirm;
}

void BjScreen::show_in_view(QWidget* what) {
  // Does nothing without a target or once the scroll area is gone, so a caller need not check for
  // either.
  if (!what || !scroll_) return;
  // The line just written sits under the button pressed, often below the
  // visible part: the layouts take its new height first, then the page
  // scrolls no further than needed to show it.
  for (int pass = 0; pass < 4; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  // No horizontal margin is asked for; the vertical one of w_.px(10) keeps the shown line off the
  // edge of the visible part.
  scroll_->ensureWidgetVisible(what, 0, w_.px(10));
}

// ---------------------------------------------------------------- bet tab

void BjScreen::_bj_tab_bet(QWidget* parent) {
  const auto& tr = w_.i18n();
  const auto& k = w_.kit();
  // Asked once, so that the lobby rows and the table list below are sure to concern the same
  // provider.
  const bool on_pp = pp();

  // 1. The table.
  QWidget* t = section(parent, "bj_table");
  _bj_choice(t, "table_kind", "bj_table", {{"inf", tr.t("bj_kind_inf")}, {"seat", tr.t("bj_kind_seat")}});
  // A missing table kind counts as "inf". The choice above rebuilds the tab when it changes, so
  // reading it once per build is enough for the list to follow.
  const std::string kind = jx::text(block(), "table_kind", "inf");
  const auto rows = lobby_rows ? lobby_rows(on_pp) : reader_rows(on_pp);
  const auto list = bjv::table_list(on_pp, kind, rows);
  // An empty list leaves out the caption as well as the menu. Otherwise list.key names the setting
  // that is both read for the shown entry and written by a pick.
  if (!list.items.empty()) {
    caption(t, tr.t("bj_table_id"));
    const std::string stored = jx::text(block(), list.key);
    std::vector<std::pair<std::string, QString>> menu;
    for (const auto& i : list.items) menu.emplace_back(i.id, qs(i.name));
    // `list` is gone by the time a table is picked, so the callback holds its own copy of the key.
    const std::string key = list.key;
    auto* box = k._dropdown(t, qs(bjv::table_shown(list, stored)), menu, [this, key](const std::string& id) {
      block()[key] = id;
      save();
      rebuild_later();
    });
    box->setObjectName(QStringLiteral("bj_table_pick"));
  }

  // 2. The amounts.
  QWidget* s = section(parent, "bj_sizing");
  // A currency that can't be read stays empty and selects the "unknown" note, so a failing backend
  // doesn't stop the tab from being built.
  std::string cur;
  try {
    cur = w_.backend().bj_currency();
  } catch (...) {
  }
  QLabel* cur_line = cur.empty() ? k.label(s, qs(tr.t("bj_cur_unknown")), k.font(config::FS_CAP), "text3")
                                 : k.label(s, qs(tr.t("bj_cur_note", {{"cur", cur}})), k.font(config::FS_CAP, true),
                                           "amber");
  cur_line->setObjectName(QStringLiteral("bj_cur_line"));
  s->layout()->addWidget(cur_line);
  _bj_entry(s, "base", "bj_base", bjv::FieldKind::real);
  _bj_choice(s, "sizing", "bj_sizing",
             {{"flat", tr.t("bj_sz_flat")}, {"ladder", tr.t("bj_sz_ladder")}, {"paroli", tr.t("bj_sz_paroli")}});
  // Read once for this build: "ladder" adds the ladder box here and the bust and recovery boxes
  // further down, "paroli" adds one number field, and "flat", also the default, adds nothing.
  const std::string sizing = jx::text(block(), "sizing", "flat");
  if (sizing == "ladder") w_._safe([this](QWidget* p) { _bj_ladder_box(p); }, s, "ladder");
  else if (sizing == "paroli") _bj_entry(s, "paroli_n", "bj_paroli_n", bjv::FieldKind::whole);
  _bj_entry(s, "max_hands", "bj_max_hands", bjv::FieldKind::whole);
  // The summary is composed at the press from the block, so it covers a field that the button's
  // focus change has just committed.
  _bj_save_btn(s, [this] { return bjv::_bj_sizing_summary(w_.i18n(), block(), money_fn()); });

  // 3. to 5. The count card, the ladder's bust and recovery boxes, the bankroll.
  w_._safe([this](QWidget* p) { _bj_count_card(p); }, parent, "count");
  // Both boxes belong to the ladder. Picking another sizing rebuilds the tab, which is how they
  // come and go.
  if (sizing == "ladder") {
    w_._safe([this](QWidget* p) { FundPanel::of(w_)._bust_stop_box(p); }, parent, "bust");
    w_._safe([this](QWidget* p) { FundPanel::of(w_)._recovery_box(p); }, parent, "recovery");
  }
  // Built for every sizing. The Save button under it passes true for `fund`, so a press there also
  // stores this section and sends the limits on.
  w_._safe([this](QWidget* p) { FundPanel::of(w_)._fund_section(p, false); }, parent, "fund");
  // 6. and 7.
  _bj_save_btn(parent, [this] { return w_.i18n().t("bj_fund_saved"); }, true);
  QLabel* note = k.label(parent, qs(tr.t("bj_fund_note")), k.font(config::FS_CAP), "text3");
  note->setWordWrap(true);
  note->setProperty("_bq_wrap", true);
  parent->layout()->addWidget(note);
}

// Draws the stored ladder in two ways: as one line of text and as a grid of fields. The tool
// buttons change the ladder as a whole and rebuild the tab, while a step field commits only its
// own value in place.
void BjScreen::_bj_ladder_box(QWidget* parent) {
  const auto& tr = w_.i18n();
  const auto& k = w_.kit();
  const auto ladder = bjv::ladder_of(block());
  const double base = jx::num(block(), "base", 0);
  space(parent, 8);
  QLabel* cur = ladder.empty() ? k.label(parent, qs(tr.t("order_empty")), k.font(config::FS_BODY), "text")
                               : k.label(parent, qs(bjv::ladder_text(tr, "bj_ladder_cur", ladder)),
                                         k.mono(config::FS_BODY, true), "acc_tx", "acc_bg");
  cur->setObjectName(QStringLiteral("bj_ladder_cur"));
  cur->setWordWrap(true);
  cur->setProperty("_bq_wrap", true);
  parent->layout()->addWidget(cur);
  caption(parent, tr.t("bet_order_hint"), 4);

  // The message label is made further down, after `op`. Holding the address of the member instead
  // of the label lets a press find the label that exists then; a copy taken here would miss it.
  QPointer<QLabel>* msg_slot = &ladder_msg_;
  auto op = [this, msg_slot](const std::string& name) {
    // Ladder and base are read at the press. Step fields commit without a rebuild, so the ladder
    // drawn with this page may be out of date by then.
    const auto now = bjv::ladder_of(block());
    auto r = bjv::ladder_edit(name, now, jx::num(block(), "base", 0));
    // The edit needs a base amount that isn't set. Only the message is written; a rebuild here
    // would replace the label and lose the message at once.
    if (r.need_base) {
      if (*msg_slot) (*msg_slot)->setText(qs(view::_no_emoji(w_.i18n().t("need_base"))));
      return;
    }
    // The edit gave no new ladder, so there is nothing to save or redraw.
    if (!r.ladder) return;
    block()["ladder"] = bjv::ladder_json(*r.ladder);
    save();
    // The number of steps may have changed, and with it the grid, so the page is built afresh.
    rebuild_later();
  };
  auto* fills = new QWidget(parent);
  kit::set_bg(fills, "bg");
  auto* fl = new QGridLayout(fills);
  fl->setContentsMargins(0, 4, 0, 0);
  fl->setSpacing(4);
  fl->addWidget(k.label(fills, qs(tr.t("fill_with")), k.font(config::FS_CAP), "text3"), 0, 0, 1, 2);
  int i = 0;
  // Each name serves three times: as translation key, as object name and as the operation given to
  // ladder_edit. Renaming one means changing all three together.
  for (const char* name : {"fill_mult", "fill_recover", "fill_same", "fill_clear"}) {
    auto* b = k._tool_btn(fills, qs(tr.t(name)), [op, name] { op(name); });
    b->setObjectName(qs(name));
    // Row 0 holds the heading across both columns. For i = 0 to 3 the buttons land on (1,0),
    // (1,1), (2,0) and (2,1).
    fl->addWidget(b, 1 + i / 2, i % 2);
    ++i;
  }
  parent->layout()->addWidget(fills);
  caption(parent, tr.t("fill_note"), 2);
  auto* steps = new QWidget(parent);
  kit::set_bg(steps, "bg");
  auto* sl = kit::row_layout(steps, QMargins(0, 4, 0, 0), 4);
  sl->addWidget(k.label(steps, qs(tr.t("step_row")), k.font(config::FS_CAP), "text3"), 1);
  for (const char* name : {"step_add", "step_del"}) {
    auto* b = k._tool_btn(steps, qs(tr.t(name)), [op, name] { op(name); });
    b->setObjectName(qs(name));
    sl->addWidget(b);
  }
  parent->layout()->addWidget(steps);
  ladder_msg_ = k.label(parent, QString(), k.font(config::FS_CAP), "amber");
  ladder_msg_->setObjectName(QStringLiteral("bj_ladder_msg"));
  ladder_msg_->setWordWrap(true);
  ladder_msg_->setProperty("_bq_wrap", true);
  parent->layout()->addWidget(ladder_msg_);
  (void)base;

  if (ladder.empty()) {
    parent->layout()->addWidget(k.label(parent, qs(tr.t("order_empty")), k.font(config::FS_CAP), "text3"));
  } else {
    auto* grid = new QWidget(parent);
    kit::set_bg(grid, "bg");
    auto* gl = new QGridLayout(grid);
    gl->setContentsMargins(0, 4, 0, 0);
    gl->setSpacing(4);
    gl->setColumnStretch(0, 1);
    gl->setColumnStretch(1, 1);
    // Steps are counted from 0 in the ladder and from 1 on screen, two to a row: n = 2 shows as
    // step 3 in row 1, column 0.
    for (std::size_t n = 0; n < ladder.size(); ++n) {
      kit::CardOpts o;
      o.radius = 8;
      QWidget* cell = k._rcard(grid, o);
      auto* cl = kit::row_layout(cell, QMargins(8, 3, 4, 3), 4);
      cl->addWidget(k.label(cell, qs(tr.t("step_n", {{"n", std::to_string(n + 1)}})), k.font(config::FS_CAP), "text2",
                            "card"),
                    1);
      auto* e = flat_field(cell, k, true, "text", 10, false);
      e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      e->setObjectName(qs("bj_step_" + std::to_string(n + 1)));
      e->setText(qs(bjv::num_text(ladder[n])));
      cl->addWidget(e);
      QPointer<QLineEdit> pe(e);
      // Remembers the text last shown, not the stored number. Comparing text with text keeps a
      // mere visit to the field from replacing the exact amount with its rounded form.
      auto shown = std::make_shared<std::string>(bjv::num_text(ladder[n]));
      connect(e, &QLineEdit::editingFinished, this, [this, pe, n, shown] {
        if (!pe) return;
        const std::string typed = pe->text().toStdString();
        if (typed == *shown) return;  // untouched: the shown form is rounded
        auto v = bjv::ladder_step_of(typed);
        // Text that gives no step value is put back to the last shown one, and the stored ladder
        // stays as it was.
        if (!v) {
          pe->setText(qs(*shown));
          return;
        }
        // The ladder is read again because other steps may have been committed since the page was
        // built. After an edit of step 1, writing the ladder captured for step 2 would bring back
        // the old step 1.
        auto now = bjv::ladder_of(block());
        // A removed step can leave the stored ladder shorter than the grid until the rebuild has
        // run, so the index is checked before it is used.
        if (n < now.size()) now[n] = *v;
        block()["ladder"] = bjv::ladder_json(now);
        *shown = bjv::num_text(*v);
        // The field gets the normalised text just put into `shown`, so the second editingFinished
        // after Return finds both equal and stops early.
        pe->setText(qs(*shown));
        save();
      });
      gl->addWidget(kit::Kit::box_of(cell), int(n / 2), int(n % 2));
    }
    parent->layout()->addWidget(grid);
  }
  // No save of its own: each step commits as it is left, and the sizing
  // card's one Save (which leaves the field being edited first) confirms
  // the ladder in its summary.
}

// With counting off the card ends after the two pills and the hint. With it on, the ramp, the deck
// and cap fields, the choice for low counts and a Save button come in between.
void BjScreen::_bj_count_card(QWidget* parent) {
  const auto& tr = w_.i18n();
  const auto& k = w_.kit();
  kit::CardOpts o;
  o.radius = 12;
  o.place = true;
  QWidget* card = k._rcard(parent, o);
  card->setObjectName(QStringLiteral("bj_count_card"));
  kit::col_layout(card, QMargins(12, 10, 12, 10), 2);
  card->layout()->addWidget(k.label(card, qs(tr.t("bj_cnt_title")), k.font(config::FS_BODY, true), "text", "card"));
  card->layout()->addWidget(k.label(card, qs(tr.t("bj_cnt_sub")), k.font(config::FS_CAP), "text3", "card"));
  const bool on = jx::flag(block(), "cnt_on");
  // Captures nothing but `this`, so the copies kept by the pills stay valid after this function
  // returns. The rebuild is needed because the flag decides what the card contains.
  auto set_on = [this](bool v) {
    block()["cnt_on"] = v;
    save();
    apply_block();
    rebuild_later();
  };
  auto* pills = new QWidget(card);
  kit::set_bg(pills, "card");
  auto* pl = kit::row_layout(pills, QMargins(0, 6, 0, 4), 6);
  // The two pills get `!on` and `on`, so exactly one of them is passed true.
  auto* off_b = k._pill_btn(pills, qs(tr.t("bj_cnt_off")), [set_on] { set_on(false); }, !on);
  auto* on_b = k._pill_btn(pills, qs(tr.t("bj_cnt_on")), [set_on] { set_on(true); }, on, "acc");
  off_b->setObjectName(QStringLiteral("bj_cnt_off"));
  on_b->setObjectName(QStringLiteral("bj_cnt_on"));
  pl->addWidget(off_b);
  pl->addWidget(on_b);
  pl->addStretch(1);
  card->layout()->addWidget(pills);
  // Called at one of two places, directly after the pills or at the very end. It captures locals
  // by reference, so it must not be kept for a later callback.
  auto hint = [&] {
    QLabel* h = k.label(card, qs(tr.t("bj_cnt_hint")), k.font(config::FS_CAP), "text3", "card");
    h->setWordWrap(true);
    h->setProperty("_bq_wrap", true);
    card->layout()->addWidget(h);
  };
  if (!on) {
    hint();
    return;
  }
  w_._safe([this](QWidget* p) { _bj_ramp_box(p); }, card, "ramp");
  _bj_entry(card, "decks", "bj_decks", bjv::FieldKind::real);
  _bj_entry(card, "cnt_cap", "bj_cnt_cap", bjv::FieldKind::real);
  caption(card, tr.t("bj_cnt_low"));
  // A missing mode reads as "same", and any value other than "step1" marks the "same" pill below,
  // so one pill is marked whatever is stored.
  const std::string low = jx::text(block(), "cnt_low_mode", "same");
  auto set_low = [this](const char* mode) {
    block()["cnt_low_mode"] = mode;
    save();
    apply_block();
    rebuild_later();
  };
  auto* lows = new QWidget(card);
  kit::set_bg(lows, "card");
  auto* ll = kit::row_layout(lows, QMargins(0, 4, 0, 4), 6);
  auto* same = k._pill_btn(lows, qs(tr.t("bj_cnt_low_same")), [set_low] { set_low("same"); }, low != "step1", "acc");
  auto* step1 = k._pill_btn(lows, qs(tr.t("bj_cnt_low_step1")), [set_low] { set_low("step1"); }, low == "step1",
                            "amber");
  same->setObjectName(QStringLiteral("bj_cnt_low_same"));
  step1->setObjectName(QStringLiteral("bj_cnt_low_step1"));
  ll->addWidget(same);
  ll->addWidget(step1);
  ll->addStretch(1);
  card->layout()->addWidget(lows);
  // The threshold field is built for "step1" alone; set_low rebuilds the tab, so it appears and
  // disappears with the mode.
  if (low == "step1") _bj_entry(card, "cnt_low_tc", "bj_cnt_low_tc", bjv::FieldKind::real);
  _bj_save_btn(card, [this] { return bjv::count_confirm(w_.i18n(), block(), money_fn()); });
  hint();
}

// Rows are added and removed through a rebuild, but edited in place. Each card therefore has to
// find its row in a stored ramp whose order may have changed since it was drawn.
void BjScreen::_bj_ramp_box(QWidget* parent) {
  const auto& tr = w_.i18n();
  const auto& k = w_.kit();
  auto* head = new QWidget(parent);
  kit::set_bg(head, "card");
  auto* hl = kit::row_layout(head, QMargins(0, 8, 0, 2), 4);
  hl->addWidget(k.label(head, qs(tr.t("bj_ramp_title")), k.font(config::FS_CAP), "text3", "card"), 1);
  // Adding and deleting pass true because the number of cards changes. A field commit passes
  // false, so the cards and the focus stay where they are.
  auto store = [this](const std::vector<bjv::RampRow>& rows, bool rebuild) {
    block()["ramp"] = bjv::ramp_json(rows);
    save();
    apply_block();
    if (rebuild) rebuild_later();
  };
  auto* add = k._tool_btn(head, qs(tr.t("step_add")), [this, store] { store(bjv::ramp_add(bjv::ramp_of(block())), true); });
  auto* del = k._tool_btn(head, qs(tr.t("step_del")), [this, store] { store(bjv::ramp_del(bjv::ramp_of(block())), true); });
  add->setObjectName(QStringLiteral("bj_ramp_add"));
  del->setObjectName(QStringLiteral("bj_ramp_del"));
  hl->addWidget(add);
  hl->addWidget(del);
  parent->layout()->addWidget(head);
  // An empty ramp ends the box with a note; the add button above is already in place, so a first
  // row can still be made.
  const auto ramp = bjv::ramp_of(block());
  if (ramp.empty()) {
    QLabel* empty = k.label(parent, qs(tr.t("bj_ramp_empty")), k.font(config::FS_CAP), "text3", "card");
    empty->setObjectName(QStringLiteral("bj_ramp_empty"));
    parent->layout()->addWidget(empty);
    return;
  }
  // The index only gives the fields distinct object names. Commits don't use it, since a card's
  // place may differ from its row's place in the stored ramp.
  int i = 0;
  for (const auto& r : ramp) {
    kit::CardOpts o;
    o.radius = 8;
    o.bg = "raised";
    QWidget* cell = k._rcard(parent, o);
    auto* cl = kit::row_layout(cell, QMargins(8, 3, 8, 3), 4);
    cl->addWidget(k.label(cell, qs(tr.t("bj_ramp_tc")), k.font(config::FS_CAP), "text2", "raised"));
    auto* tc = flat_field(cell, k, true, "text", 5, true);
    cl->addWidget(tc);
    cl->addWidget(k.label(cell, qs(tr.t("bj_ramp_arrow")), k.font(config::FS_CAP), "text2", "raised"));
    auto* mult = flat_field(cell, k, true, "acc_tx", 5, true);
    cl->addWidget(mult);
    cl->addWidget(k.label(cell, qs(tr.t("bj_ramp_mult")), k.font(config::FS_CAP), "text2", "raised"));
    cl->addStretch(1);
    tc->setObjectName(qs("bj_ramp_tc_" + std::to_string(i)));
    mult->setObjectName(qs("bj_ramp_mult_" + std::to_string(i)));
    tc->setText(qs(bjv::num_text(r.first)));
    mult->setText(qs(bjv::num_text(r.second)));
    // The card's own row, followed by value: the stored ramp is re-sorted
    // after each commit while the cards keep their places.
    auto row = std::make_shared<bjv::RampRow>(r);
    QPointer<QLineEdit> ptc(tc), pm(mult);
    // Both fields share this commit, and it takes their texts together. Take cards (1, 2) and (3,
    // 4): if the first becomes (5, 2) and sorts behind the other, it still looks for (5, 2) next
    // time, where index 0 would hit (3, 4).
    auto commit = [this, row, ptc, pm, store] {
      if (!ptc || !pm) return;
      const std::string a = ptc->text().toStdString(), b = pm->text().toStdString();
      if (a == bjv::num_text(row->first) && b == bjv::num_text(row->second)) return;  // untouched
      auto c = bjv::ramp_commit(bjv::ramp_of(block()), *row, a, b);
      // The fields take the values that came back even when no ramp did, so an entry that isn't
      // accepted doesn't stay on screen.
      ptc->setText(qs(bjv::num_text(c.shown.first)));
      pm->setText(qs(bjv::num_text(c.shown.second)));
      // Without a ramp nothing is stored, and `row` keeps the values by which the stored row can
      // still be found.
      if (!c.ramp) return;
      *row = c.shown;
      // Going from one field to its neighbour triggers this commit; a rebuild here would delete
      // the field that has just received the focus.
      store(*c.ramp, false);
    };
    connect(tc, &QLineEdit::editingFinished, this, commit);
    connect(mult, &QLineEdit::editingFinished, this, commit);
    parent->layout()->addWidget(kit::Kit::box_of(cell));
    ++i;
  }
}

// ---------------------------------------------------------------- rules and settings

void BjScreen::_bj_tab_rules(QWidget* parent) {
  const auto& tr = w_.i18n();
  const auto& k = w_.kit();
  const bool on_pp = pp();
  // These four rules are built for both providers and every table kind; what follows depends on
  // the two.
  QWidget* r = section(parent, "bj_rules_title", "bj_rule_note");
  _bj_check(r, "insurance", "bj_rule_insurance", false);
  _bj_check(r, "double_soft", "bj_rule_double_soft", false);
  _bj_check(r, "double_after_split", "bj_rule_das", false);
  _bj_check(r, "surrender", "bj_rule_surrender", false);
  if (on_pp && jx::text(block(), "table_kind", "inf") == "inf") return;

  QWidget* seat = section(parent, "bj_kind_seat");
  // The stored seat is a number counted from 0, with -1 for any seat: the entry shown as "1"
  // stores 0 and the one shown as "7" stores 6.
  std::vector<std::pair<json, std::string>> seats{{-1, tr.t("bj_seat_any")}};
  for (int i = 0; i < 7; ++i) seats.emplace_back(i, std::to_string(i + 1));
  _bj_choice(seat, "seat", "bj_seat_pick", seats);
  // Betting behind and the watch section are built for the other provider alone, whatever the
  // table kind.
  if (on_pp) return;

  // Rebuilds on a change, because the menu for the seat to bet behind exists only while this flag
  // is set.
  _bj_check(seat, "bet_behind", "bj_bet_behind", true);
  QLabel* bh = k.label(seat, qs(tr.t("bj_bet_behind_hint")), k.font(config::FS_CAP), "text3");
  bh->setWordWrap(true);
  bh->setProperty("_bq_wrap", true);
  seat->layout()->addWidget(bh);
  if (jx::flag(block(), "bet_behind"))
    _bj_choice(seat, "bet_behind_seat", "bj_bet_behind_seat", {{"wins", tr.t("bj_bb_wins")}, {"0", tr.t("bj_bb_seat0")}});

  QWidget* watch = section(parent, "bj_watch_title", "bj_watch_hint");
  _bj_check(watch, "watch_on", "bj_watch_on", true);
  // With watching off, the section consists of its checkbox alone; setting it rebuilds the tab
  // with the fields below.
  if (!jx::flag(block(), "watch_on")) return;
  _bj_entry(watch, "watch_rooms", "bj_watch_rooms", bjv::FieldKind::whole);
  _bj_entry(watch, "watch_enter", "bj_watch_enter", bjv::FieldKind::real);
  _bj_entry(watch, "watch_exit", "bj_watch_exit", bjv::FieldKind::real);
  _bj_entry(watch, "watch_max_seated", "bj_watch_max_seated", bjv::FieldKind::whole);
  _bj_entry(watch, "watch_manual", "bj_watch_manual", bjv::FieldKind::text);
  QLabel* mh = k.label(watch, qs(tr.t("bj_watch_manual_hint")), k.font(config::FS_CAP), "text3");
  mh->setWordWrap(true);
  mh->setProperty("_bq_wrap", true);
  watch->layout()->addWidget(mh);
  // Pressing Save commits the field being edited first, so the confirmation is composed from the
  // watch values as stored.
  _bj_save_btn(watch, [this] { return bjv::watch_confirm(w_.i18n(), block()); });
}

void BjScreen::_bj_tab_settings(QWidget* parent) {
  // The tab consists of this one note. Wrapping is turned on here because caption() returns a
  // single-line label.
  QLabel* note = caption(parent, w_.i18n().t("bj_rule_note"), 6);
  note->setObjectName(QStringLiteral("bj_rule_note"));
  note->setWordWrap(true);
  note->setProperty("_bq_wrap", true);
}

}  // namespace brisquel::screens
