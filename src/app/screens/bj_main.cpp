#include "app/screens/bj_main.h"

#include <QApplication>
#include <QBoxLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <atomic>
#include <cmath>

#include "app/kit/kit.h"
#include "app/kit/ui_theme.h"
#include "app/screens/fund.h"
#include "app/screens/link_note.h"
#include "app/screens/login.h"
#include "app/fit/fit.h"
#include "app/screens/pnl_card.h"
#include "app/screens/window_money.h"
#include "app/view/summaries.h"
#include "blackjack/bj_lobby.h"
#include "blackjack/bj_settings.h"
#include "blackjack/pp_bj_lobby.h"
#include "core/best_effort.h"
#include "core/jsonx.h"
#include "core/text.h"
#include "i18n/codes.h"

namespace brisquel::screens {

namespace jx = core::jsonx;
namespace bjv = view::bj;
using json = nlohmann::json;
using kit::qs;

namespace {
// The status head's text: a one-word state ("ブラックジャック実行中") is
// one piece, never "実 / 行中"; a sentence (a silent browser) wraps.
std::string head_text(const std::string& text) {
  const QString t = qs(text);
  if (t.size() > 12 || t.contains(' ')) return text;
  return fit::one_piece(t).toStdString();
}
}  // namespace

// ---------------------------------------------------------------- frame

BjScreen::BjScreen(app::Shell& w) : QObject(&w.widget()), w_(w), money_(window_money(w)) {
  setObjectName(QStringLiteral("bj_screen"));
}

BjScreen::~BjScreen() { calls_.join(); }

config::Settings& BjScreen::doc() { return w_.settings().doc; }
config::Settings& BjScreen::block() { return blackjack::_bj_cfg(doc()); }
void BjScreen::save() { w_.settings().save(); }
std::string BjScreen::money(double v) { return money_->_money(v); }
bjv::Money BjScreen::money_fn() {
  return [this](double v) { return money(v); };
}

bool BjScreen::pp() {
  try {
    return is_pp ? is_pp() : blackjack::_bj_is_pp();
  } catch (...) {
    return false;
  }
}

void BjScreen::apply_block() {
  try {
    w_.backend().bj_apply(json::parse(block().dump()));
  } catch (...) {  // an engine that cannot take the keys keeps its own
  }
}

void BjScreen::rebuild_later() {
  QPointer<BjScreen> self(this);
  w_.scheduler().after(10, this, [self] {
    if (self) self->_bj_build_tab();
  });
}

bjv::Sig BjScreen::_bj_state() const {
  auto& b = w_.backend();
  bjv::Sig s;
  s.tab = bjv::tab_of(w_.state().bj_tab);
  s.running = b.bj_running();
  s.ready = jx::truthy(b.live("bj_ready", false));
  // After a switch of kind the table on screen is not the one chosen: the
  // run tab offers Open, which enters the chosen kind, rather than a Start
  // on the wrong table.
  if (s.ready && !s.running) {
    core::best_effort([&] {
      const json snap = b.live("bj", json::object());
      const auto& doc = w_.settings().doc;
      const auto it = doc.is_object() ? doc.find("bj") : doc.end();
      const config::Settings blk = it != doc.end() && it->is_object() ? *it : config::Settings::object();
      s.ready = bjv::shows_chosen_kind(blk, snap.is_object() ? snap : json::object());
    });
  }
  s.finishing = s.running && b.bj_finishing();
  s.step = b.bj_step();
  return s;
}

void BjScreen::build(QWidget* parent) {
  w_.state().bj_tab = bjv::tab_of(w_.state().bj_tab);
  holder_ = new QWidget(parent);
  kit::set_bg(holder_, "bg");
  kit::col_layout(holder_);
  // The holder takes the whole height, so the footer stays at the bottom.
  if (auto* l = qobject_cast<QBoxLayout*>(parent->layout())) l->addWidget(holder_, 1);
  _bj_build_tab();
}

void BjScreen::_bj_build_tab() {
  if (!holder_) return;
  // The tab on view built again (a pick, a folded card, the engine starting)
  // keeps the user's place; another tab opens at its top.
  int keep = 0;
  if (content_ && scroll_ && sig_ && sig_->tab == bjv::tab_of(w_.state().bj_tab))
    keep = scroll_->verticalScrollBar()->value();
  // Late results of the old content are dropped with it.
  if (content_) {
    holder_->layout()->removeWidget(content_);
    content_->hide();
    content_->deleteLater();
  }
  refs_.clear();
  board_box_ = nullptr;
  board_ids_.clear();
  board_values_.clear();
  log_ = nullptr;
  PnlCard::of(w_).forget();
  ladder_msg_ = nullptr;
  footer_line_ = false;
  w_.status_refs().clear();

  content_ = new QWidget(holder_);
  kit::set_bg(content_, "bg");
  auto* cl = kit::col_layout(content_);
  static_cast<QVBoxLayout*>(holder_->layout())->addWidget(content_, 1);
  scroll_ = new QScrollArea(content_);
  scroll_->setObjectName(QStringLiteral("bj_scroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* inner = new QWidget();
  kit::set_bg(inner, "bg");
  kit::col_layout(inner, QMargins(0, 6, 0, 6), 0);
  scroll_->setWidget(inner);
  cl->addWidget(scroll_, 1);
  footer_ = new QWidget(content_);
  kit::set_bg(footer_, "bg");
  kit::col_layout(footer_, QMargins(0, 0, 0, w_.px(10)));
  cl->addWidget(footer_);
  footer_->hide();

  try {
    if (blackjack::bj_migrate(doc())) save();
  } catch (...) {  // an unreadable document is repaired by the next read
  }
  log_lines_.clear();
  log_lines_.rebuild();
  sig_ = _bj_state();
  ++builds_;

  const std::string tab = sig_->tab;
  const auto& tr = w_.i18n();
  std::string label;  // a message key: the failure line names the tab in the user's language
  for (const auto& [key, label_key] : bjv::BJ_TABS())
    if (key == tab) label = label_key;
  w_._safe(
      [this, tab](QWidget* p) {
        if (tab == "bet") _bj_tab_bet(p);
        else if (tab == "rules") _bj_tab_rules(p);
        else if (tab == "settings") _bj_tab_settings(p);
        else _bj_tab_run(p);
      },
      inner, label);
  if (tab == "settings") {
    kit::RbtnOpts lo;
    lo.font = w_.kit().font(config::FS_BODY);
    lo.fg = "neg";
    lo.pady = 7;
    lo.natural = false;
    auto* out = w_.kit()._rbtn(inner, qs(tr.t("logout")), [this] {
      if (w_.hooks().logout_action) w_.hooks().logout_action();
    }, lo);
    out->setObjectName(QStringLiteral("logout"));
    inner->layout()->addItem(new QSpacerItem(0, 18, QSizePolicy::Minimum, QSizePolicy::Fixed));
    inner->layout()->addWidget(out);
  }
  static_cast<QVBoxLayout*>(inner->layout())->addStretch(1);
  w_._auto_wrap(content_);
  w_.kit()._hover_all(content_);
  if (tab == "run" && (sig_->ready || sig_->running)) _bj_tick(true);
  if (keep > 0) {
    // once the new content is laid out and the bar knows its range
    QPointer<QScrollArea> area(scroll_);
    w_.scheduler().after(0, scroll_, [area, keep] {
      if (area) area->verticalScrollBar()->setValue(keep);
    });
  }
}

QLabel* BjScreen::ref(const std::string& key) const {
  auto it = refs_.find(key);
  return it == refs_.end() ? nullptr : it->second.data();
}

const view::PnlSeries& BjScreen::pnl() const { return PnlCard::of(w_).series(); }

void BjScreen::_bj_foot(const QString& text, std::string_view kind, std::function<void()> command) {
  if (!footer_) return;
  if (!footer_line_) {
    auto* line = new QWidget(footer_);
    line->setFixedHeight(1);
    kit::set_bg(line, "border");
    footer_->layout()->addWidget(line);
    footer_->layout()->addItem(new QSpacerItem(0, w_.px(8), QSizePolicy::Minimum, QSizePolicy::Fixed));
    footer_line_ = true;
  }
  auto* b = w_.kit()._big_btn(footer_, text, kind, std::move(command));
  b->setObjectName(QStringLiteral("bj_foot_btn"));
  footer_->layout()->addWidget(b);
  footer_->show();
}

// ---------------------------------------------------------------- run tab

void BjScreen::_bj_tab_run(QWidget* parent) {
  const auto& tr = w_.i18n();
  const auto [site, game] = app::login::cur_pair(w_.state().cur_site, w_.state().cur_game);
  auto* strip = w_.kit().label(parent, qs(app::login::strip_text(tr, site, game, std::nullopt)),
                               w_.kit().font(config::FS_CAP), "text3");
  strip->setObjectName(QStringLiteral("sg_strip"));
  parent->layout()->addWidget(strip);
  LinkNote::of(w_).build(parent);
  if (!refusal_.empty())
    w_.kit()._note_box(parent, "warn", qs(refusal_), QString())->setObjectName(QStringLiteral("bj_refusal"));
  // A running engine keeps its face and its Stop while the table cannot be
  // read: the entry face's Start would open the casino beside a live run.
  if (!sig_->ready && !sig_->running) entry_face(parent);
  else table_face(parent);
}

void BjScreen::entry_face(QWidget* parent) {
  const auto& tr = w_.i18n();
  auto face = bjv::entry_face(tr, sig_->step, w_.backend().bj_error(), autostart_);
  QWidget* note = w_.kit()._note_box(parent, face.kind, qs(face.title), qs(face.body));
  note->setObjectName(QStringLiteral("bj_entry_note"));
  if (face.open) _bj_foot(qs(tr.t("start")), "green", [this] { _bj_do_open(); });
}

QLabel* BjScreen::_bj_kv(QWidget* parent, const std::string& key, bool mono) {
  const auto& k = w_.kit();
  auto* row = new QWidget(parent);
  kit::set_bg(row, "card");
  auto* l = kit::row_layout(row, QMargins(0, 1, 0, 1), w_.px(8));
  QLabel* cap = k.label(row, qs(w_.i18n().t(key)), k.font(config::FS_CAP), "text3", "card");
  QLabel* val = k.label(row, QStringLiteral("-"), mono ? k.mono(config::FS_CAP) : k.font(config::FS_BODY), "text",
                        "card");
  val->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  val->setWordWrap(true);
  val->setProperty("_bq_wrap", true);
  val->setObjectName(qs("bj_val_" + key));
  l->addWidget(cap, 0, Qt::AlignTop);
  l->addWidget(val, 1);
  parent->layout()->addWidget(row);
  refs_[key] = val;
  return val;
}

void BjScreen::table_face(QWidget* parent) {
  const auto& tr = w_.i18n();
  const auto& k = w_.kit();
  const bool running = sig_->running;
  kit::CardOpts co;
  co.radius = 14;
  co.line = running ? "acc_tx" : "border";
  co.place = true;
  QWidget* card = k._rcard(parent, co);
  card->setObjectName(QStringLiteral("bj_status_card"));
  auto* cl = kit::col_layout(card, QMargins(12, 10, 12, 6), 2);
  auto* head = new QWidget(card);
  kit::set_bg(head, "card");
  auto* hl = kit::row_layout(head, {}, w_.px(6));
  bool silent = false, failing = false;
  core::best_effort([&] {
    const auto st = w_.backend().bj_status();
    silent = jx::flag(st, "browser_silent");
    failing = jx::flag(st, "bets_failing");
  });  // the tick looks again
  const view::StatusHead shown = bjv::status_head(running, sig_->finishing, silent, failing);
  head_dot_ = k._dot(head, shown.dot, "card", 10);
  head_dot_colour_ = shown.dot;
  hl->addWidget(head_dot_, 0, Qt::AlignVCenter);
  QLabel* state = k.label(head, qs(head_text(tr.t(shown.key))), k.font(config::FS_BODY, true), shown.colour, "card");
  state->setObjectName(QStringLiteral("bj_run_state"));
  state->setProperty("_bj_fg", qs(shown.colour));
  state->setWordWrap(true);  // a silent browser's line is long in some languages
  state->setProperty("_bq_wrap", true);
  refs_["state"] = state;
  hl->addWidget(state, 1);
  QLabel* table = k.label(head, QString(), k.mono(config::FS_CAP), "text2", "card");
  table->setObjectName(QStringLiteral("bj_table_label"));
  table->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The table's name wraps where the state beside it needs the room.
  table->setWordWrap(true);
  table->setProperty("_bq_wrap", true);
  hl->addWidget(table);
  refs_["table"] = table;
  cl->addWidget(head);
  for (const auto& key : bjv::card_rows()) _bj_kv(card, key, bjv::mono_row(key));
  QLabel* limit = k.label(card, QString(), k.font(config::FS_CAP), "text2", "card");
  limit->setObjectName(QStringLiteral("bj_limit"));
  limit->setWordWrap(true);
  limit->setProperty("_bq_wrap", true);
  cl->addSpacing(4);
  cl->addWidget(limit);
  refs_["limit"] = limit;
  QLabel* wait = k.label(card, QString(), k.font(config::FS_CAP, true), "amber", "card");
  wait->setObjectName(QStringLiteral("bj_resume"));
  wait->hide();
  cl->addWidget(wait);
  refs_["wait"] = wait;
  cl->addSpacing(w_.px(6));
  // Log out waits for the hand: the tab says the session ends after it.
  if (w_.state().sign_out_after_hand) {
    QWidget* note = k._note_box(parent, "warn", qs(tr.t("logout_after_hand")));
    note->setObjectName(QStringLiteral("logout_after_hand"));
  }

  // The P&L card both games share; no pulse here.
  PnlCard::of(w_).build(parent, {[] { return false; }, [this] { _bj_build_tab(); }});

  // The count board (empty until the watcher reports rooms).
  board_box_ = new QWidget(parent);
  kit::set_bg(board_box_, "bg");
  kit::col_layout(board_box_);
  board_box_->setObjectName(QStringLiteral("bj_board"));
  parent->layout()->addWidget(board_box_);

  // The run log.
  kit::CardOpts lo;
  lo.place = true;
  QWidget* lcard = k._rcard(parent, lo);
  auto* ll = kit::col_layout(lcard, QMargins(12, 8, 12, 10), 4);
  ll->addWidget(k.label(lcard, qs(tr.t("history")), k.font(config::FS_BODY, true), "text", "card"));
  log_ = new QPlainTextEdit(lcard);
  log_->setObjectName(QStringLiteral("bj_log"));
  log_->setReadOnly(true);
  log_->setLineWrapMode(QPlainTextEdit::NoWrap);
  log_->setFont(k.mono(config::FS_CAP));
  log_->setFrameShape(QFrame::NoFrame);
  log_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; }")
                          .arg(kit::qcolor("card").name(), kit::qcolor("text3").name()));
  const int line_h = QFontMetrics(log_->font()).lineSpacing();
  log_->setFixedHeight(line_h * 7 + int(2 * log_->document()->documentMargin()) + w_.px(6));
  ll->addWidget(log_);

  // While the hand is played out, neither Stop again nor Start: the engine
  // ends by itself and the tab turns to Start then. The button says the
  // stop is under way.
  if (sig_->finishing) _bj_foot(qs(tr.t("stop_under_way")), "off", [] {});
  else if (running) _bj_foot(qs(tr.t("stop")), busy_ || stop_held_ ? "off" : "red", [this] {
    if (!stop_held_) _bj_do_stop();
  });
  else _bj_foot(qs(tr.t("start")), busy_ || start_held_ ? "off" : "green", [this] {
    // The press, not the start it leads to, holds Stop: an autostart comes
    // from an Open pressed earlier, which held it then.
    if (!busy_ && !start_held_) hold_stop();
    _bj_do_start();
  });
}

// ---------------------------------------------------------------- actions

void BjScreen::_bj_do_open() {
  json cfg;
  try {
    cfg = blackjack::_bj_engine_cfg(doc(), pp());
  } catch (...) {
    cfg = json::object();
  }
  save();
  refusal_.clear();
  hold_stop();  // a table already open starts at the next tick: the double click's second press finds Stop
  autostart_ = true;
  autostart_unready_ = 0;
  std::string kind = jx::text(cfg, "table_kind");
  if (kind.empty()) kind = "inf";
  std::optional<std::string> table;
  if (const std::string id = jx::text(cfg, "table_id"); !id.empty()) table = id;
  try {
    w_.backend().bj_open(kind, table, bjv::first_stake(block()));
  } catch (...) {  // the facade answers at once and never throws; the entry step tells the rest
  }
  _bj_build_tab();
}

void BjScreen::_bj_do_start() {
  if (busy_ || start_held_ || w_.state().sign_out_after_hand) return;  // the session ends once the hand is booked
  w_.look_outside_settings();  // a file edited by hand since it was read is what the run bets
  save();
  refusal_.clear();
  json cfg;
  try {
    cfg = blackjack::_bj_engine_cfg(doc(), pp());
  } catch (...) {
    return;
  }
  // The watcher's word on the table may be a second old: the table is read
  // again first, and a start that finds none says so and starts nothing.
  auto no_screen = std::make_shared<std::atomic<bool>>(false);
  // bj_start may wait up to 3 s for the previous engine to end.
  on_worker(
      [backend = &w_.backend(), cfg, no_screen] {
        if (!backend->bj_screen_now()) {
          *no_screen = true;
          return false;
        }
        return backend->bj_start(cfg);
      },
      [this, no_screen] {
        if (*no_screen) refusal_ = w_.i18n().t("bj_start_no_screen");
      });
}

void BjScreen::_bj_do_stop() {
  if (busy_) return;
  // The press is the user's last word: no start of an earlier Open follows it.
  autostart_ = false;
  refusal_.clear();
  hold_start();
  // The tick rebuilds once the engine is seen stopped.
  on_worker([backend = &w_.backend()] { return backend->bj_stop(); });
}

void BjScreen::hold_start() { hold(&BjScreen::start_held_, &BjScreen::hold_gen_); }
void BjScreen::hold_stop() { hold(&BjScreen::stop_held_, &BjScreen::stop_hold_gen_); }

void BjScreen::hold(bool BjScreen::*held, int BjScreen::*gen_of) {
  this->*held = true;
  const int gen = ++(this->*gen_of);
  QPointer<BjScreen> self(this);
  w_.scheduler().after(kit::start_hold_ms(), this, [self, held, gen_of, gen] {
    if (!self || (*self).*gen_of != gen) return;
    (*self).*held = false;
    // Only the run tab shows Start and Stop; another tab keeps what is typed in it.
    if (self->sig_ && self->sig_->tab == "run") self->_bj_build_tab();
  });
}

void BjScreen::on_worker(std::function<bool()> call, std::function<void()> then) {
  busy_ = true;
  calls_.run(w_.ui_dispatcher(), this, std::move(call), [this, then = std::move(then)](bool, const std::string&) {
    busy_ = false;
    if (then) then();
    _bj_build_tab();
  });
  _bj_build_tab();  // the footer's button shows disabled while the call runs
}

// ---------------------------------------------------------------- tick

void BjScreen::_bj_set_if(QLabel* label, const std::string& text, const std::string& colour) {
  if (!label) return;
  try {
    const QString t = qs(text);
    const std::string c = colour.empty() ? "text" : colour;
    const bool same_text = label->text() == t;
    const bool same_colour = label->property("_bj_fg").toString() == qs(c);
    if (same_text && same_colour) return;
    if (!same_text) label->setText(t);
    if (!same_colour) {
      kit::set_fg(label, c);
      label->setProperty("_bj_fg", qs(c));
    }
    ++label_writes_;
  } catch (...) {
  }
}

void BjScreen::paint_head(const view::StatusHead& head) {
  _bj_set_if(ref("state"), head_text(w_.i18n().t(head.key)), head.colour);
  if (!head_dot_ || head_dot_colour_ == head.dot) return;
  w_.kit()._dot_paint(head_dot_, head.dot, "card", 10);
  head_dot_colour_ = head.dot;
}

void BjScreen::_bj_tick(bool force) {
  if (w_.state().state_name != "BJ_MAIN") {
    autostart_ = false;  // signed out or another game: the press belonged to that session
    return;
  }
  if (!holder_) return;
  const bjv::Sig now = _bj_state();
  if (autostart_ && now.step == "lobby_ready" && !now.ready) ++autostart_unready_;
  else autostart_unready_ = 0;
  switch (bjv::autostart(autostart_, now.ready, now.running, now.step, autostart_unready_)) {
    case bjv::Auto::start:
      autostart_ = false;
      _bj_do_start();
      return;
    case bjv::Auto::cancel:
      autostart_ = false;
      // The wait for the game screen gives way to Start again.
      if (sig_ && sig_->tab == "run" && !now.ready && !now.running && !force) {
        _bj_build_tab();
        return;
      }
      break;
    case bjv::Auto::keep:
      break;
  }
  const auto step = bjv::tick_step(now, sig_, force, sig_ && sig_->tab == "run" && ref("table"));
  if (step == bjv::TickStep::rebuild) {
    _bj_build_tab();
    return;
  }
  if (step == bjv::TickStep::idle) return;
  fill_card();
}

void BjScreen::fill_card() {
  auto& b = w_.backend();
  const auto& tr = w_.i18n();
  json status, snap;
  try {
    status = b.bj_status();
    snap = b.live("bj", json::object());
  } catch (...) {
    return;  // a failing read leaves the tab as it was for this tick
  }
  if (!snap.is_object()) snap = json::object();
  try {
    const config::Settings blk = block();
    if (sig_)
      paint_head(bjv::status_head(sig_->running, sig_->finishing, jx::flag(status, "browser_silent"),
                                  jx::flag(status, "bets_failing")));
    const auto fill = bjv::card_fill(tr, blk, status, snap, money_fn());
    _bj_set_if(ref("table"), fill.table, "text2");
    for (const auto& [key, cell] : fill.rows)
      _bj_set_if(ref(key), fit::short_words_whole(qs(cell.text)).toStdString(), cell.colour);
  } catch (...) {  // the card keeps its last values
  }
  try {
    _bj_board_tick();
  } catch (...) {
  }
  try {
    if (auto cap = blackjack::bj_capital_rule(doc(), status, b.live_balance(), b.bj_running()))
      FundPanel::of(w_)._set_capital(*cap);
  } catch (...) {
  }
  if (!status.is_object()) return;
  _bj_append_log(status);
  try {
    feed_graph(status);
  } catch (...) {
  }
  try {
    static const view::NoMethods no_methods;  // the limit line reads no baccarat method
    view::Summaries sum(tr, *money_, doc(), no_methods);
    _bj_set_if(ref("limit"), fit::short_words_whole(qs(sum._limit_text(status))).toStdString(), "text2");
  } catch (...) {
  }
  if (QLabel* wait = ref("wait")) {
    if (auto text = bjv::resume_text(tr, status)) {
      _bj_set_if(wait, *text, "amber");
      wait->show();
    } else {
      wait->hide();
    }
  }
}

void BjScreen::_bj_board_tick() {
  if (!board_box_) return;
  const auto rows = w_.backend().bj_watch_rows();
  const auto ids = bjv::board_ids(rows);
  const auto& k = w_.kit();
  if (ids != board_ids_) {
    board_ids_ = ids;
    board_values_.clear();
    for (QWidget* c : board_box_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      c->hide();
      c->deleteLater();
    }
    if (!rows.empty()) {
      kit::CardOpts o;
      o.place = true;
      QWidget* card = k._rcard(board_box_, o);
      auto* l = kit::col_layout(card, QMargins(12, 8, 12, 8), 2);
      l->addWidget(k.label(card, qs(w_.i18n().t("bj_watch_board")), k.font(config::FS_BODY, true), "text", "card"));
      for (const auto& line : bjv::board_lines(w_.i18n(), rows, block())) {
        auto* row = new QWidget(card);
        kit::set_bg(row, "card");
        auto* rl = kit::row_layout(row, {}, w_.px(8));
        // A row's name and value are short words: each whole ("(自動)", "空席").
        QLabel* name = k.label(row, fit::short_words_whole(qs(line.name)), k.font(config::FS_CAP), "text", "card");
        name->setWordWrap(true);
        name->setProperty("_bq_wrap", true);
        QLabel* value = k.label(row, QString(), k.mono(config::FS_CAP), "text2", "card");
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setWordWrap(true);
        rl->addWidget(name, 1);
        rl->addWidget(value, 2);
        l->addWidget(row);
        board_values_[line.id] = value;
      }
      board_box_->layout()->addItem(new QSpacerItem(0, 8, QSizePolicy::Minimum, QSizePolicy::Fixed));
    }
  }
  for (const auto& line : bjv::board_lines(w_.i18n(), rows, block()))
    if (auto it = board_values_.find(line.id); it != board_values_.end())
      _bj_set_if(it->second, fit::short_words_whole(qs(line.value.text)).toStdString(), line.value.colour);
}

void BjScreen::_bj_append_log(const json& status) {
  if (!log_) return;
  const auto& tr = w_.i18n();
  auto line = [this, &tr](const json& e) {
    try {
      return bjv::_bj_ev_line(tr, e, money_fn());
    } catch (...) {
      return jx::text(e, "code");
    }
  };
  if (!log_lines_.append(status, line)) return;
  // The whole text again: at most 1500 short lines, and only when new ones came.
  log_->clear();
  QTextCursor cur(log_->document());
  bool first = true;
  for (const auto& l : log_lines_.lines()) {
    QTextCharFormat f;
    f.setForeground(kit::qcolor(l.tag == "win" ? "green_lt" : l.tag == "lose" ? "neg" : "text3"));
    if (!first) cur.insertBlock();
    cur.insertText(qs(l.text), f);
    first = false;
  }
  log_->verticalScrollBar()->setValue(0);
  log_->moveCursor(QTextCursor::Start);
}

void BjScreen::feed_graph(const json& status) {
  auto in = bjv::_bj_pnl_status(status);
  PnlCard::of(w_).feed(in.events, in.total);
}

// ---------------------------------------------------------------- install

void install_blackjack(app::Shell& w) {
  QPointer<BjScreen> screen(new BjScreen(w));
  for (const auto& [key, label] : bjv::BJ_TABS())
    w.hooks().bj_tab_builders[key] = [screen](QWidget* p) {
      if (screen) screen->build(p);
    };
  auto before = w.hooks().tick_hook;
  w.hooks().tick_hook = [before, screen] {
    if (before) before();
    if (!screen) return;
    try {
      screen->_bj_tick(false);
    } catch (...) {  // the next second tries again
    }
  };
}

}  // namespace brisquel::screens
