/*
 * Builds the run tab by the run's state (setup, entry, ready or status screen), carries out its
 * controls and refreshes the figures in place. The build functions register labels in the shell's
 * status_refs, where _refresh_status finds them again and changes what moved. The start, stop,
 * pause, restart and sign-out controls go through on_worker, whose flags keep busy() true until
 * the answer is back. RunTab is also the host the RunMachine asks about engine and window. A state
 * has to be set before render(), since build() picks the screen by it. install_run_tab ties the
 * tab to the shell's hooks.
 */
#include "app/screens/run_tab.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QBoxLayout>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <algorithm>
#include <array>
#include <limits>
#include <cmath>
#include <numbers>
#include <unordered_map>
#include <QMouseEvent>

#include "app/fit/fit.h"
#include "app/kit/kit.h"
#include "app/kit/ui_theme.h"
#include "app/screens/fund.h"
#include "app/screens/link_note.h"
#include "app/screens/pnl_card.h"
#include "app/screens/telegram.h"
#include "app/screens/window_money.h"
#include "app/shell.h"
#include "app/screens/banners.h"
#include "app/screens/sign_in.h"
#include "app/view/bet_tables.h"
#include "app/view/methods.h"
#include "app/view/summaries.h"
#include "core/best_effort.h"
#include "core/config.h"
#include "core/num.h"
#include "core/sites.h"
#include "i18n/codes.h"

namespace brisquel::screens {

namespace {

using json = nlohmann::json;
using kit::col_layout;
using kit::row_layout;
using kit::set_bg;

using kit::qs;
QColor run_qc(std::string_view key) { return kit::qcolor(key); }
// The colour as text, for style sheets and for mixing; run_qc gives the same key in the painter's
// form.
std::string C(std::string_view key) { return std::string(config::col(key)); }

// A value that is missing or not a string gives `def`, so a settings file edited by hand cannot
// throw here.
std::string text_of(const config::Settings& s, const char* key, const std::string& def) {
  auto it = s.find(key);
  return it != s.end() && it->is_string() ? it->get<std::string>() : def;
}

// The tones of the run log's lines: info, a win, a loss.
enum LogTone { LOG_INFO, LOG_WIN, LOG_LOSE };

// Null for a null widget and for one whose layout is not a box layout. Callers that use the result
// unchecked rely on the parent having such a layout.
QBoxLayout* box(QWidget* w) { return w ? qobject_cast<QBoxLayout*>(w->layout()) : nullptr; }

// The card's colours for a read-only text box. A palette rather than a style
// sheet: a sheet is parsed and matched again for the box and each of its
// parts at every build of the tab.
void card_text_colours(QWidget* e) {
  // Starts from the box's own palette, so roles not named here, such as those of a selection, stay
  // as they were.
  QPalette p = e->palette();
  for (const auto role : {QPalette::Base, QPalette::Window}) p.setColor(role, run_qc("card"));
  for (const auto role : {QPalette::Text, QPalette::WindowText}) p.setColor(role, run_qc("text2"));
  e->setPalette(p);
}

// A back link whose message carries its own arrow (go_back, go_ready).
QLabel* back_link(const kit::Kit& k, const i18n::I18n& tr, QWidget* parent, const char* key, kit::Command cmd,
                  int before = 8) {
  // `key` serves both as the message's key and as the object name.
  QLabel* l = k.label(parent, QString::fromStdString(tr.t(key)), k.font(config::FS_BODY), "text3", "bg");
  l->setObjectName(key);
  l->setCursor(Qt::PointingHandCursor);
  kit::on_click(l, std::move(cmd));
  if (auto* b = box(parent)) {
    b->addSpacing(before);
    b->addWidget(l, 0, Qt::AlignHCenter);
  }
  return l;
}

// The betting-method model as the run summaries read it.
class MethodsView final : public view::MethodModel {
 public:
  // `ladder`: _ladder_amount, one full ladder with its tie stakes.
  MethodsView(const view::Methods& m, const config::Settings& s, double ladder) : m_(m), s_(s), ladder_(ladder) {}
  std::string cur_bet_mode() const override { return m_._cur_bet_mode(); }
  bool pat_used(const view::Entry& p) const override { return m_._pat_used(p); }
  bool pat_usable(const view::Entry& p, std::string_view mode) const override {
    return m_._pat_usable(p, std::string(mode));
  }
  bool is_follow(const view::Entry& p) const override { return view::Methods::_is_follow(p); }
  bool vesk_is_shape(const view::Entry& p) const override { return m_._vesk_is_shape(p); }
  json vesk_rule(const view::Entry& p) const override {
    auto r = m_._vesk_rule(p);
    // A pick without a rule is handed on as a null json, as the interface has no optional.
    return r ? *r : json();
  }
  std::string pick_name(const view::Entry& no) const override { return m_._pick_name(no); }
  std::string pat_label(const view::Entry& p) const override { return m_._pat_label(p); }
  std::string mode_label(std::string_view mode) const override { return m_._mode_label(mode); }
  // A figure worked out beforehand: a summary may ask for it repeatedly without the plan being
  // read again.
  double ladder_amount() const override { return ladder_; }
  bool paroli_on() const override { return view::bet_fields_of(s_).paroli_on; }
  int paroli_n() const override { return view::bet_fields_of(s_).paroli_n; }

 private:
  // Only references are held, so a view must not outlive the Methods and settings it was made
  // from; its users keep all of them side by side on the stack.
  const view::Methods& m_;
  const config::Settings& s_;
  double ladder_;
};

}  // namespace

// ---------------------------------------------------------------- painted widgets

// The side-order row's canvas: one circle with its letter per side.
class RndRow : public QWidget {
 public:
  RndRow(QWidget* parent, const app::Shell& w) : QWidget(parent), w_(w) {}
  // Setting these fields does not repaint the row. _rnd_row_update writes them together and then
  // calls update() once.
  std::string seq;
  std::int64_t pos = -1;
  QString p_letter, b_letter;
  std::optional<view::RndGeom> geom() const {
    // The places are worked out from the present size at each call, so a resized row needs no
    // extra step. No value means nothing can be placed, and only the background is painted.
    return view::rnd_place(int(seq.size()), width(), height(), [this](double n) { return w_.px(n); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), run_qc("card"));
    auto g = geom();
    if (!g) return;
    const std::string card = C("card");
    QFont f = font();
    f.setPointSizeF(std::max(7, config::FS_CAP - 2));
    f.setBold(true);
    p.setFont(f);
    for (int i = 0; i < int(seq.size()); ++i) {
      const std::string base = seq[std::size_t(i)] == 'P' ? C("blue") : C("red");
      std::string fill = base, letter = "#ffffff";
      bool outline = false;
      // The place of index `i` relative to `pos` decides the look: faded cells blend circle and
      // letter into the card, the lit one is lighter and gets an outline.
      switch (view::rnd_cell(i, pos)) {
        case view::RndCell::faded:
          fill = view::_mix_a(base, card, 0.3);
          letter = view::_mix_a("#ffffff", card, 0.45);
          break;
        case view::RndCell::lit:
          fill = view::lighter(base, 30);
          outline = true;
          break;
        case view::RndCell::plain:
          break;
      }
      QRectF r(g->x[std::size_t(i)], g->y, g->d, g->d);
      p.setBrush(run_qc(fill));
      p.setPen(outline ? QPen(run_qc("acc_tx"), w_.px(3)) : Qt::NoPen);
      p.drawEllipse(r);
      // The pen is shared by outline and text. Without setting it again the letter would take the
      // outline's colour, or vanish where the circle was drawn with no pen.
      p.setPen(run_qc(letter));
      p.drawText(r, Qt::AlignCenter, seq[std::size_t(i)] == 'P' ? p_letter : b_letter);
    }
  }

 private:
  const app::Shell& w_;
};

// ---------------------------------------------------------------- the tab

RunTab::RunTab(app::Shell& w)
    : QObject(&w.widget()), w_(w), clock_ref_(this), machine_(*this, clock_ref_, w.state().run_state, hb_msg_), money_(window_money(w)) {
  // The note asks for the message later, perhaps when the tab is gone; the guarded pointer then
  // answers with an empty text.
  LinkNote::of(w).message_from([self = QPointer<RunTab>(this)] { return self ? self->hb_msg_ : std::string(); });
}

// Worker calls report back to this object, so they are waited for before its members go.
RunTab::~RunTab() { calls_.join(); }

PnlGraph* RunTab::graph() const { return card().graph(); }
// The row's box with its caption, not the canvas alone: this is the widget that is shown and
// hidden.
QWidget* RunTab::rnd_row() const { return rnd_ ? rnd_->parentWidget() : nullptr; }

// The result holds plain pointers to the window and the money text, so it is for use at once and
// not for keeping. A pick's name is looked up with the settings as they are when it is asked for.
view::EventText RunTab::texts() const {
  app::Shell* win = &w_;
  view::MoneyText* money = money_.get();
  return view::EventText(
      w_.i18n(), [money](double v) { return money->_money(v); },
      [win](std::int64_t no) {
        // The empty last field is where _do_start passes a save function; naming a pick has
        // nothing to save.
        view::Methods m({&win->settings().doc, &win->i18n(), [win] { return win->backend().get_picks(); }, {}});
        return m._pick_name(json(no));
      });
}

std::string RunTab::cur_bet_mode() const {
  app::Shell* win = &w_;
  view::Methods m({&win->settings().doc, &win->i18n(), [win] { return win->backend().get_picks(); }, {}});
  return m._cur_bet_mode();
}

void RunTab::warn(const std::string& text) {
  // A handler set from outside takes the text in place of the dialog, so nothing waits for a
  // click.
  if (warn_box) return warn_box(text);
  kit::message_box(&w_.widget(), QMessageBox::Warning, qs(w_.i18n().t("app_title")), qs(text), QMessageBox::Ok,
                   w_.i18n());
}

bool RunTab::ask(const std::string& text) {
  // As in warn(), a handler set from outside answers instead. With the dialog, any answer but Yes
  // counts as no.
  if (ask_box) return ask_box(text);
  return kit::message_box(&w_.widget(), QMessageBox::Question, qs(w_.i18n().t("app_title")), qs(text),
                          QMessageBox::Yes | QMessageBox::No, w_.i18n()) == QMessageBox::Yes;
}

// ---- RunHost ----

void RunTab::start_watchers() {
  // With the switch off, neither the watchers nor the heartbeat are started.
  if (!start_backend_threads) return;
  auto& b = w_.backend();
  // The two watches are guarded one by one: when the first fails to start, the second and the
  // heartbeat are still tried.
  try {
    b.start_chip_watch(8.0);
  } catch (...) {
  }
  try {
    b.start_watch(b.bj_running() ? 1.5 : 3.0);
  } catch (...) {
  }
  b.start_heartbeat(view::RunMachine::HB_EVERY);
}
bool RunTab::lobby_ready() {
  // An answer that is missing or not a boolean counts as not ready.
  json v = w_.backend().live("lobby_ready", false);
  return v.is_boolean() && v.get<bool>();
}
bool RunTab::entering() { return w_.backend().entering(); }
std::string RunTab::enter_step() { return w_.backend().enter_step(); }
void RunTab::reset_enter() { w_.backend().reset_enter(); }
view::RunRead RunTab::status() {
  auto s = w_.backend().status();
  return {s.running, std::move(s.events)};
}
void RunTab::apply_rules() { w_.backend().apply_rules(w_.settings().doc); }
bool RunTab::needs_restart() {
  auto [ok, action] = w_.backend().check_health();
  // A failed check alone is not enough: the check must also name "restart" as its action. Another
  // action, or none, leaves the engine as it is.
  return !ok && action && *action == "restart";
}
// Takes the same way as the button, so it runs on the worker and is dropped while another control
// is busy.
void RunTab::restart_bot() { _do_restart(); }
void RunTab::stop_bot() { w_.backend().stop_bot(); }
// True from a control's press until its answer, and as long as a sign-out waits for the hand.
// Start, pause and restart do nothing meanwhile; _do_stop tests its own flags instead, so a stop
// gets through during a start.
bool RunTab::busy() const { return busy_ || stopping_ || signing_out_ || w_.state().sign_out_after_hand; }

// `then` runs once the stop call has returned, whether it failed or not. A second call while the
// first is under way returns without keeping its `then`.
void RunTab::stop_bot_then(std::function<void()> then) {
  if (signing_out_) return;  // a sign-out already on its way ends the session
  on_worker(
      &RunTab::signing_out_,
      [backend = &w_.backend()] {
        try {
          backend->stop_bot();
        } catch (...) {  // the session ends all the same; the engine logs its own failure
        }
        return true;
      },
      [then = std::move(then)](bool, const std::string&) { then(); });
}

// `flag` names the member that marks this kind of call. `call` runs on the worker and must not
// touch widgets; `then` gets its answer through the window's dispatcher and has to render for
// itself if the controls are to come back.
void RunTab::on_worker(bool RunTab::*flag, std::function<bool()> call, std::function<void(bool, const std::string&)> then) {
  this->*flag = true;
  w_.render();  // the run controls show disabled while the call runs
  calls_.run(w_.ui_dispatcher(), this, std::move(call), [this, flag, then = std::move(then)](bool ok, const std::string& error) {
    // Cleared before `then`, so that a render in it draws the controls enabled and a further call
    // may begin from it.
    this->*flag = false;
    then(ok, error);
  });
}
std::optional<std::string> RunTab::heartbeat_state() {
  auto r = w_.backend().heartbeat_result();
  if (!r) return std::nullopt;
  return r->state;
}
double RunTab::last_ok() { return w_.backend().last_ok(); }
void RunTab::clear_token() {
  w_.backend().set_token("");
  // The engine's token is emptied in any case; the settings are saved only if they held one.
  if (w_.settings().doc.is_object() && w_.settings().doc.contains("token")) {
    w_.settings().doc.erase("token");
    w_.settings().save_local();
  }
}
std::string RunTab::screen() { return w_.state().state_name; }
// False on the blackjack screen, whose state is BJ_MAIN. Code that serves both games asks for that
// one separately.
bool RunTab::run_tab_shown() { return w_.state().state_name == "MAIN" && w_.state().tab == "run"; }
bool RunTab::site_is_db() { return SignIn::of(w_)._site_is_db(); }
void RunTab::render() { w_.render(); }
void RunTab::update_banner_check() { Banners::of(w_)._update_banner_check(); }
void RunTab::to_login(bool update) {
  w_.state().state_name = "LOGIN";
  w_.state().user_id.reset();
  if (update) {
    w_.state()._login_upd = true;
    const std::string v = w_.backend().latest_version();
    // An empty answer does not overwrite a version already known.
    if (!v.empty()) w_.state().latest_version = v;
  }
  w_.render();
}
void RunTab::login_message(const std::string& key) { SignIn::of(w_)._login_note(key, "amber"); }
void RunTab::per_second() {
  // (The bankroll's capital follow runs right after this tick, from its own hook.)
  // The blackjack screen builds its status references only on its run tab.
  if (run_tab_shown() || w_.state().state_name == "BJ_MAIN") _link_refresh();
  // These run whichever tab is open, so a failed write or a change of table is not missed while
  // the user is elsewhere.
  _tell_write_failures();
  _follow_room();
  _follow_rooms();
  SignIn::of(w_)._db_strip_tick();
}

// Gathers the failures inside the guard and tells them after it. The two games report differently:
// baccarat gives typed events, blackjack a json whose shape has to be checked.
void RunTab::_tell_write_failures() {
  std::vector<view::WriteFailure> found;
  try {
    const std::string& screen = w_.state().state_name;
    if (screen == "MAIN") {
      for (const auto& e : w_.backend().status().events)
        if (auto f = view::write_failure(e.code, e.t, e.vals)) found.push_back(std::move(*f));
    } else if (screen == "BJ_MAIN") {
      const json st = w_.backend().bj_status();
      // A status that is no object, or has no "events" array, simply yields nothing.
      const auto evs = st.is_object() ? st.find("events") : st.end();
      if (st.is_object() && evs != st.end() && evs->is_array())
        for (const auto& e : *evs) {
          if (!e.is_object()) continue;
          const json code = e.value("code", json()), t = e.value("t", json());
          // get<std::string>() would throw on an event without a text code or time, and the catch
          // below would then drop the whole pass; skipping it keeps the other events.
          if (!code.is_string() || !t.is_string()) continue;
          if (auto f = view::write_failure(code.get<std::string>(), t.get<std::string>(), e.value("vals", json())))
            found.push_back(std::move(*f));
        }
    }
  } catch (...) {  // an unreadable status is read again next tick
    return;
  }
  for (const auto& f : found) {
    // A status repeats its events from tick to tick, so each key is told once. It is noted before
    // the box is shown, so a tick that comes while the box is open does not tell it again.
    if (!told_writes_.insert(f.key).second) continue;
    const std::string text = w_.i18n().t("journal_fail_box", {{"path", config::data_path(f.file).string()}});
    if (warn_box) warn_box(text);
    else kit::notice_box(&w_.widget(), QMessageBox::Warning, qs(w_.i18n().t("app_title")), qs(text), w_.i18n());
  }
}

void RunTab::_follow_room() {
  // The stored table follows the live one only in fixed mode and only outside a run.
  if (w_.state().run_state == "RUNNING" || text_of(w_.settings().doc, "room_mode", "auto") != "fixed") return;
  json now = w_.backend().live("room_now", "");
  if (!now.is_string()) return;
  const std::string name = now.get<std::string>();
  // Without the comparison the settings would be saved at every tick.
  if (!name.empty() && name != text_of(w_.settings().doc, "sel_room", "")) _set_room(name);
}

// RoomBox::set_rooms returns early for an unchanged list, so calling it at each tick is cheap. A
// render is asked for only from the loading line, once a first table is there; room_choice then
// builds the box.
void RunTab::_follow_rooms() {
  // Tables that reach the lobby join the search as they come, its list open
  // or not; the first ones replace the loading line.
  if (room_box_) room_box_->set_rooms(_room_list());
  else if (rooms_loading_ && rooms_loading_->isVisible() && !_room_list().empty()) w_.render();
}

// ---------------------------------------------------------------- run control

void RunTab::_do_open_stake() {
  if (SignIn::of(w_)._site_is_db()) {
    const std::string site = SignIn::of(w_)._cur_site_game().first;
    // An address that is not accepted ends the press here, before open_stake and before the state
    // changes.
    if (!SignIn::of(w_)._addr_commit(site)) return;
    if (SignIn::of(w_)._addr_var_site != site) SignIn::of(w_)._apply_site_addr(site);
  }
  w_.backend().open_stake();
  // The state comes before the render, which then builds the waiting screen.
  machine_.set_state("WAIT_STAKE");
  w_.render();
}

void RunTab::_do_recheck() {
  w_.backend().recheck();
  w_.render();
}

void RunTab::_do_go_back() {
  w_.backend().reset_enter();
  machine_.set_state("LOGGED_IN");
  w_.render();
}

// What the engine is given: a copy of the settings with derived and repaired values. The user's
// own document stays as it is.
config::Settings RunTab::start_settings() const {
  config::Settings s = w_.settings().doc;
  const auto plan = w_.backend().plan_amounts(w_.settings().doc);
  // The number of steps is the length of the plan: 8 amounts give 8. An empty plan still gives 1.
  s["martin_steps"] = plan.empty() ? 1 : int(plan.size());
  auto fav = w_.settings().doc.find("fav_only");
  s["fav_only"] = fav != w_.settings().doc.end() && fav->is_boolean() && fav->get<bool>();
  std::string shoe = text_of(w_.settings().doc, "shoe_end", "continue");
  // The value "stay" is run as "continue"; _mode_selector does the same, so the marked button and
  // the run agree.
  if (shoe == "stay") shoe = "continue";
  s["shoe_end"] = shoe;
  s["bet_mode"] = cur_bet_mode();
  return s;
}

// An empty callback means that a refusal is shown to the user in a box.
void RunTab::_do_start() { _do_start(StartRefused{}); }

// Checks the plan first and at once, then lets the worker ask the browser if need be and start the
// engine. With `refused` given, a bad plan or an unready browser goes to it as a reason and a
// text; a start that fails later is told by after_start in either case.
void RunTab::_do_start(StartRefused refused) {
  if (busy()) return;
  // Taken before the first render, so the controls that may appear under the pointer are already
  // held.
  hold_controls();
  w_.look_outside_settings();  // a file edited by hand since it was read is what the run bets
  auto& b = w_.backend();
  const auto& tr = w_.i18n();
  // The plan is judged with the bet mode the engine will get, as READY judges it.
  config::Settings judged = w_.settings().doc;
  judged["bet_mode"] = cur_bet_mode();
  if (auto prob = b.bet_plan_problem(judged)) {
    // The message for a reason that is not in the list below.
    std::string key = "cannot_start_no_amounts";
    static const std::pair<const char*, const char*> keys[] = {
        {"no_amounts", "cannot_start_no_amounts"}, {"no_table_sel", "need_table_sel"}, {"need_paroli", "need_paroli"},
        {"need_fixed", "need_fixed"},              {"no_shape", "cannot_start_no_shape"}, {"no_rule", "cannot_start_no_rule"},
        {"db_min_bet", "db_min_bet"},              {"pp_min_bet", "pp_min_bet"}};
    for (const auto& [r, k] : keys)
      if (prob->reason == r) key = k;
    const std::string text = tr.t(key, {{"min", money_->_money(view::plan_min(prob->reason, prob->value))}});
    if (refused) return refused(prob->reason, text);
    warn(text);
    return;
  }
  // The stored answer of the last watcher pass; when it is no, the browser
  // is asked again on the worker.
  json stored = b.live("ready");
  // Only a pair that begins with true counts as ready. Anything else merely costs one more
  // question to the browser.
  const bool stored_ready = stored.is_array() && stored.size() == 2 && stored[0].is_boolean() && stored[0].get<bool>();
  {
    view::Methods m({&w_.settings().doc, &w_.i18n(), [this] { return w_.backend().get_picks(); }, [this] { w_.settings().save(); }});
    // Has to come before start_settings() copies the document for the worker, or the engine would
    // get the state before the sync. This Methods is given a save function, unlike those made for
    // reading.
    m._sync_vesk_from_server();
  }
  // Why the browser is not ready; written on the worker, read once its answer is back.
  auto refusal = std::make_shared<std::optional<std::string>>();
  on_worker(
      &RunTab::busy_,
      [backend = &b, cfg = start_settings(), stored_ready, refusal] {
        // An unready browser and a failed start both answer false; only the filled `refusal` tells
        // them apart afterwards.
        if (!stored_ready) {
          auto [ok, why] = backend->ready_to_run();
          if (!ok) {
            *refusal = why;
            return false;
          }
        }
        return backend->start_bot(cfg);
      },
      [this, refusal, refused](bool ok, const std::string& error) {
        if (*refusal) {
          // Drawn first, as the busy flag has just been cleared. The reason then goes to the
          // caller's callback with an empty text, or to the question whether to open the site
          // again; a stop pressed meanwhile keeps that question away.
          w_.render();
          if (refused) refused(**refusal, "");
          else if (!stopping_) _reopen_for_start(**refusal);
          return;
        }
        after_start(ok, error);
      });
}

// Takes the engine's answer to a start, back from the worker. `error` may be empty on a failure,
// which has its own message.
void RunTab::after_start(bool ok, const std::string& error) {
  if (!ok) {
    // A refused start stays READY and says so; a start answers false with
    // no error only while the last engine still ends.
    const auto& tr = w_.i18n();
    machine_.set_state("READY");
    // Rendered before the box, which holds this function until it is answered; otherwise the
    // controls behind it would still show as busy.
    w_.render();
    warn(error.empty() ? tr.t("start_after_hand") : texts()._tech_text(error));
    return;
  }
  // A stop pressed meanwhile follows on the worker: the run is not shown running.
  if (!stopping_) machine_.set_state("RUNNING");
  w_.render();
}

// Answers false for yes and no alike, since no run has begun either way. A yes moves to the
// waiting screen, from which the user comes back to READY before starting again.
bool RunTab::_reopen_for_start(const std::string& reason) {
  if (ask(w_.i18n().t(i18n::readiness_key(reason)))) {
    machine_.set_state("WAIT_STAKE");
    w_.render();
    w_.backend().open_stake();
  }
  return false;
}

void RunTab::_back_to_ready() {
  machine_.set_state("READY");
  w_.render();
}

void RunTab::_do_stop() {
  // A stop is never dropped: pressed while a start or restart runs, it
  // follows that call on the worker.
  if (stopping_ || signing_out_) return;
  // Held before the stop goes out: the next screen offers Start, and a quick second click must not
  // begin a new run.
  hold_start();
  on_worker(
      &RunTab::stopping_, [backend = &w_.backend()] { return backend->stop_bot(); },
      [this](bool, const std::string&) {
        // A stake that stood is played out first: the run shows it being
        // finished, with no control, until the tick sees the engine end.
        if (w_.backend().status().finishing) {
          // Set explicitly, since a stop pressed during a start finds the state not yet RUNNING;
          // the status screen is the one that can show the hand being finished.
          machine_.set_state("RUNNING");
          w_.render();
          return;
        }
        machine_.set_state("READY");
        w_.render();
        // An engine still busy keeps running: the state follows it.
        w_.scheduler().after(1500, this, [this] { machine_._sync_run_state(); });
      });
}

void RunTab::hold_start() {
  start_held_ = true;
  // Each hold gets its own number. After two holds in a row the first timer brings 1, finds 2 and
  // does nothing, so the second hold lasts its full time.
  const int gen = ++hold_gen_;
  w_.scheduler().after(kit::start_hold_ms(), this, [this, gen] { release_start(gen); });
}

void RunTab::hold_controls() {
  controls_held_ = true;
  // Numbered as in hold_start, so an older timer cannot end a newer hold.
  const int gen = ++controls_gen_;
  w_.scheduler().after(kit::start_hold_ms(), this, [this, gen] {
    if (controls_gen_ != gen) return;
    controls_held_ = false;
    // The held buttons are those of the status screen; on another screen or tab there is nothing
    // to draw again.
    if (machine_.run_state == "RUNNING" && run_tab_shown()) w_.render();
  });
}

// Ends the hold numbered `gen`, but not while the engine runs: it then asks again after
// ENDED_CHECK_MS with the same number, until the engine has ended or a newer hold takes over.
void RunTab::release_start(int gen) {
  if (hold_gen_ != gen) return;
  bool running = false;
  core::best_effort([&] { running = w_.backend().status().running; });  // unknown: ended
  if (running) {
    // Start is offered only once the stopped engine has ended.
    w_.scheduler().after(ENDED_CHECK_MS, this, [this, gen] { release_start(gen); });
    return;
  }
  start_held_ = false;
  const std::string& rs = machine_.run_state;
  // READY and DONE are the states whose screens draw a start button that depends on the hold.
  if ((rs == "READY" || rs == "DONE") && run_tab_shown()) w_.render();
}

// One call serves both Pause and Resume: the button takes its wording from the status, and the
// engine is asked the same way each time.
void RunTab::_do_pause() {
  if (busy()) return;
  on_worker(
      &RunTab::busy_, [backend = &w_.backend()] { return backend->pause_bot(); },
      [this](bool, const std::string&) { w_.render(); });
}

void RunTab::_do_restart() {
  if (busy()) return;
  on_worker(
      &RunTab::busy_, [backend = &w_.backend()] { return backend->restart_bot(); },
      [this](bool ok, const std::string&) {
        // The tick may have seen the old engine end meanwhile; the new one runs.
        if (ok && !stopping_ && machine_.run_state == "DONE") machine_.set_state("RUNNING");
        w_.render();
      });
}

// `n` counts from 1, as the step buttons do. The call is made directly, without the worker.
void RunTab::_do_set_step(int n) {
  w_.backend().set_step(n);
  w_.render();
}

// Signs out in two stages: the engine is stopped first, then a hand still in play is waited for.
// The flag set below keeps busy() true and shows the notice on the status screen.
void RunTab::_logout() {
  if (w_.state().sign_out_after_hand) return;  // already waiting for the hand
  stop_bot_then([this] {
    if (!service::hand_in_play(w_.backend())) return _after_logout();
    // The hand is played to its end with the program's decisions and
    // booked; the run tab shows it finishing until then.
    w_.state().sign_out_after_hand = true;
    if (w_.state().state_name == "BJ_MAIN") {
      w_.state().bj_tab = "run";
    } else {
      w_.state().tab = "run";
      // The status screen is built only for a running or ended run, so the state is set to show
      // the hand being finished.
      machine_.set_state("RUNNING");
    }
    w_.render();
    sign_out_when_booked();
  });
}

// Asks again every 200 ms until no hand is in play. If the flag is cleared elsewhere, the chain
// ends without signing out.
void RunTab::sign_out_when_booked() {
  if (!w_.state().sign_out_after_hand) return;
  if (service::hand_in_play(w_.backend())) {
    w_.scheduler().after(200, this, [this] { sign_out_when_booked(); });
    return;
  }
  // Cleared before the login screen is built, or busy() would stay true into the next session.
  w_.state().sign_out_after_hand = false;
  _after_logout();
}

void RunTab::_after_logout() {
  // Signed out means signed out: no loop or push acts on the old token.
  clear_token();
  // The search text is kept across renders, so it has to be dropped here or the next user would
  // find it in the box.
  room_typed_.clear();
  // Two states go back: `state_name` picks the window's screen, the machine's state the run tab's.
  // The next sign-in thus begins at the setup screen.
  w_.state().state_name = "LOGIN";
  machine_.set_state("LOGGED_IN");
  w_.state().user_id.reset();
  w_.render();
}

// ---------------------------------------------------------------- setup steps

void RunTab::_set_shoe_end(const std::string& key) {
  w_.settings().doc["shoe_end"] = key;
  w_.settings().save();
  w_.render();
}

void RunTab::_set_room_mode(const std::string& key) {
  w_.settings().doc["room_mode"] = key;
  w_.settings().save();
  w_.render();
}

// Saves without a render, which would build the search box anew while the user may be typing in
// it. The label is changed in place when it is on screen.
void RunTab::_set_room(const std::string& value) {
  w_.settings().doc["sel_room"] = value;
  w_.settings().save();
  if (auto it = w_.status_refs().find("sel_room_lbl"); it != w_.status_refs().end() && it->second)
    if (auto* l = qobject_cast<QLabel*>(it->second.data())) l->setText(qs(value.empty() ? "-" : value));
}

// The live tables come first. Without any, the list in the settings is used; an empty result makes
// room_choice show the loading line.
std::vector<std::string> RunTab::_room_list() const {
  std::vector<std::string> out;
  json rooms = w_.backend().live("rooms", json::array());
  if (!rooms.is_array() || rooms.empty()) {
    auto it = w_.settings().doc.find("room_list");
    if (it == w_.settings().doc.end() || !it->is_array()) return out;
    for (const auto& r : *it)
      if (r.is_string()) out.push_back(r.get<std::string>());
    return out;
  }
  for (const auto& r : rooms)
    if (r.is_string()) out.push_back(r.get<std::string>());
  return out;
}

void RunTab::room_choice(QWidget* parent) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  const auto rooms = _room_list();
  const std::string sel = text_of(w_.settings().doc, "sel_room", "");
  auto* row = new QWidget(parent);
  auto* rl = row_layout(row, QMargins(0, 6, 0, 4), k.px(6));
  rl->addWidget(k.label(row, qs(tr.t("fixed_room_is")), k.font(config::FS_CAP), "text3"));
  // "-" until a table is chosen: the first listed table is not one the run would get.
  QLabel* sl = k.label(row, qs(sel.empty() ? "-" : sel), k.font(config::FS_BODY, true), "acc_tx");
  sl->setObjectName("sel_room_lbl");
  rl->addWidget(sl, 1);
  box(parent)->addWidget(row);
  // Registered so that _set_room can change the name without a rebuild.
  w_.status_refs()["sel_room_lbl"] = sl;
  if (rooms.empty()) {
    QLabel* l = k.label(parent, qs(tr.t("rooms_loading")), k.font(config::FS_BODY), "text3", "input");
    l->setObjectName("rooms_loading");
    // Remembered for _follow_rooms, which replaces this line once tables arrive.
    rooms_loading_ = l;
    l->setContentsMargins(10, 8, 10, 8);
    box(parent)->addWidget(l);
    return;
  }
  auto* pick = new QWidget(parent);
  auto* pl = row_layout(pick, {}, k.px(6));
  // Read before the new box exists. The old one reports the focus as still held when it is hidden
  // by a render, so this tells whether the user was in the search.
  const bool had_focus = room_focus_;
  auto* rb = new RoomBox(
      pick, rooms, [this](const std::string& name) { _set_room(name); },
      [this](const QString& text) { room_typed_ = text; }, qs(tr.t("room_search_ph")));
  rb->setObjectName("room_search");
  rb->setFont(k.font(config::FS_BODY));
  rb->setStyleSheet(QStringLiteral("QComboBox { background: %1; color: %2; border: 1px solid %3; padding: 7px 8px; }")
                        .arg(qs(C("input")), qs(C("text")), qs(C("edge"))));
  // The list is a window of its own: it takes the box's look by hand.
  rb->list()->setFont(k.font(config::FS_BODY));
  rb->list()->setStyleSheet(QStringLiteral("QAbstractItemView { background: %1; color: %2; border: 1px solid %3;"
                                           " selection-background-color: %4; selection-color: %5; }")
                                .arg(qs(C("card")), qs(C("text")), qs(C("edge")), qs(C("acc_bg")), qs(C("acc_tx"))));
  // What the user typed outlives the box: a render builds it anew.
  rb->set_typed(room_typed_);
  rb->focus_held = [this](bool held) { room_focus_ = held; };
  room_box_ = rb;
  if (had_focus) rb->setFocus(Qt::OtherFocusReason);
  pl->addWidget(rb, 1);
  kit::RbtnOpts o;
  o.kind = "primary";
  o.font = k.font(config::FS_BODY, true);
  o.padx = 16;
  o.pady = 5;
  // The button's callback may be called when the box is already gone.
  QPointer<RoomBox> rbp(rb);
  // The button takes the box's text as Return does.
  auto* ok = k._rbtn(pick, qs(tr.t("confirm_room")), [rbp] {
    if (rbp) rbp->confirm(rbp->currentText());
  }, o);
  ok->setObjectName("confirm_room");
  pl->addWidget(ok);
  box(parent)->addWidget(pick);
}

// The four numbered setup steps: amounts, methods, table and shoe end. Setup and ready screen
// share it, so a choice can still be changed right before the start.
void RunTab::_mode_selector(QWidget* parent) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  auto& b = w_.backend();
  const std::string mode = cur_bet_mode();
  // Put into the document but not saved: the plan and the summaries below are given that same
  // document.
  w_.settings().doc["bet_mode"] = mode;
  auto* l = box(parent);
  // 01 what will be bet
  k._step_title(parent, 1, qs(tr.t("bet_amt_title")), {6, 6});
  kit::CardOpts co;
  QWidget* card = k._rcard(parent, co);
  l->addWidget(kit::Kit::box_of(card));
  auto* cl = col_layout(card, QMargins(11, 8, 11, 8), 2);
  cl->addWidget(k.label(card, qs(tr.t("will_bet")), k.font(config::FS_CAP), "text3"));
  // One reading of plan and ties serves this step: the lines shown, the warning about missing
  // amounts and the comparison with the edited ones.
  const auto plan = b.plan_amounts(w_.settings().doc), ties = b.plan_ties(w_.settings().doc);
  view::Methods methods({&w_.settings().doc, &w_.i18n(), [this] { return w_.backend().get_picks(); }, {}});
  MethodsView mv(methods, w_.settings().doc, FundPanel::of(w_)._ladder_amount());
  view::Summaries sum(tr, *money_, w_.settings().doc, mv);
  if (!plan.empty()) {
    const std::string text = sum._amount_lines(plan, ties).first;
    QLabel* lad = k.label(card, qs(text), fit_mono(text, k.px(468), 9), "text");
    lad->setObjectName("plan_ladder");
    cl->addWidget(lad);
  } else {
    QLabel* no = k.label(card, qs(tr.t("no_amounts")), k.font(config::FS_BODY), "amber");
    no->setWordWrap(true);
    cl->addWidget(no);
  }
  l->addSpacing(2);
  // Amounts edited on the bet tab but not saved as a table do not bet.
  if (!plan.empty()) {
    std::vector<double> fixed;
    if (auto it = w_.settings().doc.find("fixed_amounts"); it != w_.settings().doc.end() && it->is_array())
      for (const auto& v : *it) fixed.push_back(core::_num(json(v), 0.0));
    // Length, order and every value count: edited amounts 1, 2, 4 against a plan of 1, 2, 3 bring
    // the note. No edited amounts at all bring none.
    if (!fixed.empty() && fixed != plan) {
      QLabel* u = k.label(parent, qs(tr.t("unsaved_bet")), k.font(config::FS_CAP), "amber");
      u->setObjectName("unsaved_bet");
      u->setWordWrap(true);
      l->addWidget(u);
    }
  }
  // These boxes belong to the bankroll's screen and are set by install_run_tab; without them the
  // step simply lacks the boxes.
  if (recovery_box) w_._safe(recovery_box, parent, "recovery");
  if (bust_stop_box) w_._safe(bust_stop_box, parent, "bust_stop");
  // 02 methods
  k._step_title(parent, 2, qs(tr.t("pick_method_title")), {6, 6});
  QWidget* card2 = k._rcard(parent, co);
  l->addWidget(kit::Kit::box_of(card2));
  auto* c2 = row_layout(card2, QMargins(10, 8, 10, 8), 6);
  auto* left = new QWidget(card2);
  auto* ll = col_layout(left, {}, 2);
  const view::Plan pl = sum._running_plan();
  QLabel* names = k.label(left, qs(pl.names), k.font(config::FS_EMPH, true), "text");
  names->setWordWrap(true);
  ll->addWidget(names);
  // The count is put in front only when there is one; otherwise the plan's own wording stands
  // alone.
  const std::string how = pl.count > 0 ? tr.t("plan_count", {{"n", pl.count}}) + "  ·  " + pl.how : pl.how;
  QLabel* hl = k.label(left, qs(how), k.font(config::FS_CAP), "text3");
  hl->setWordWrap(true);
  ll->addWidget(hl);
  if (!pl.warning.empty()) k._warn_line(left, qs(pl.warning), "neg", "card");
  c2->addWidget(left, 1);
  kit::RbtnOpts go;
  go.font = k.font(config::FS_BODY, true);
  c2->addWidget(k._rbtn(card2, qs(tr.t("pick_method_btn")), [this] { w_._switch_tab("pattern"); }, go), 0, Qt::AlignTop);
  l->addSpacing(4);
  // 03 room
  const std::string room_mode = text_of(w_.settings().doc, "room_mode", "auto");
  k._step_title(parent, 3, qs(tr.t("room_pick")), {6, 6});
  auto* segs = new QWidget(parent);
  auto* sl = row_layout(segs, {}, 0);
  for (auto [key, label] : {std::pair<const char*, const char*>{"fixed", "mode_fixed"}, {"auto", "mode_auto"}}) {
    // The callback outlives this loop, so it gets its own copy of the key.
    std::string kk = key;
    auto* sb = k._seg_btn(segs, qs(tr.t(label)), [this, kk] { _set_room_mode(kk); }, room_mode == key);
    sb->setObjectName(QString("room_mode_") + key);
    sl->addWidget(sb, 1);
  }
  l->addWidget(segs);
  std::string hint;
  if (room_mode == "fixed") {
    hint = tr.t("room_fixed_hint");
  } else {
    auto num = [&](const char* key, double def) {
      // Missing, unreadable and 0 are treated alike: no "want_box" shows 30, and a "max_box" of 0
      // shows 55.
      auto v = core::_num(w_.settings().doc.contains(key) ? json(w_.settings().doc[key]) : json(), 0.0);
      return v ? v : def;
    };
    hint = tr.t("room_auto_hint", {{"want", std::int64_t(num("want_box", 30))}, {"max", std::int64_t(num("max_box", 55))}});
    if (mode == "hunt") hint += "  " + tr.t("room_hunt_hint");
  }
  QLabel* rh = k.label(parent, qs(hint), k.font(config::FS_CAP), "text3");
  rh->setObjectName("room_hint");
  rh->setWordWrap(true);
  l->addWidget(rh);
  if (room_mode == "fixed") {
    // A name comes back when a chosen pick does not go with a fixed table. The button beside the
    // warning switches to automatic, which saves and rebuilds the tab, so the warning goes with
    // it.
    const std::string hop = methods._hopping_pick();
    if (!hop.empty()) {
      kit::CardOpts wo;
      wo.bg = "warn_bg";
      wo.line = "warn_bd";
      wo.radius = 10;
      QWidget* wc = k._rcard(parent, wo);
      wc->setObjectName("warn_vesk_fixed");
      l->addWidget(kit::Kit::box_of(wc));
      auto* wl = col_layout(wc, QMargins(10, 8, 10, 8), 4);
      k._warn_line(wc, qs(tr.t("warn_vesk_fixed", {{"name", hop}})), "warn_fg", "warn_bg", false);
      kit::RbtnOpts fo;
      fo.font = k.font(config::FS_CAP, true);
      fo.fg = "warn_fg";
      fo.natural = false;
      wl->addWidget(k._rbtn(wc, qs(tr.t("fix_to_auto")), [this] { _set_room_mode("auto"); }, fo));
    }
    room_choice(parent);
  }
  // 04 shoe end
  std::string shoe = text_of(w_.settings().doc, "shoe_end", "continue");
  // The same replacement as in start_settings: without it no button would be marked for "stay".
  if (shoe == "stay") shoe = "continue";
  k._step_title(parent, 4, qs(tr.t("shoe_title")), {6, 6});
  auto* shoes = new QWidget(parent);
  auto* shl = row_layout(shoes, {}, 0);
  for (const char* key : {"continue", "move", "stop"}) {
    std::string kk = key;
    auto* sb = k._seg_btn(shoes, qs(tr.t(i18n::shoe_key(key))), [this, kk] { _set_shoe_end(kk); }, shoe == key);
    sb->setObjectName(QString("shoe_") + key);
    shl->addWidget(sb, 1);
  }
  l->addWidget(shoes);
  QLabel* sh = k.label(parent, qs(tr.t("shoe_hint")), k.font(config::FS_CAP), "text3");
  sh->setWordWrap(true);
  l->addWidget(sh);
  // Moving on at the shoe's end and keeping to one table pull against each other, so the line
  // appears only when both are chosen.
  if (shoe == "move" && room_mode == "fixed") k._warn_line(parent, qs(tr.t("warn_shoe_move")), "neg", "bg")->setObjectName("warn_shoe_move");
}

// ---------------------------------------------------------------- entry and ready screens

void RunTab::logged_in_screen(QWidget* parent, QWidget* footer) {
  // The setup screen. The footer leads with opening the site; Start is drawn beside it without a
  // command, since it comes only with READY.
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  w_._safe([this](QWidget* p) { _mode_selector(p); }, parent, "mode");
  if (SignIn::of(w_)._site_is_db()) {
    w_._safe([this](QWidget* p) { SignIn::of(w_)._addr_box(p, [this] { return SignIn::of(w_)._cur_site_game().first; }, "bg"); },
             footer, "addr");
    box(footer)->addSpacing(k.px(6));
  }
  k._note(footer, "start_hint");
  QWidget* row = k._btn_row(footer);
  k._in_row(k._big_btn(row, qs(tr.t("open_stake")), "green", [this] { _do_open_stake(); }), true)
      ->setObjectName("open_stake");
  k._in_row(k._big_btn(row, qs(kit::ARROW_PLAY) + QStringLiteral(" ") + qs(tr.t("start")), "off"), false)->setObjectName("start");
}

// Shows one thing at a time, in this order: a closed browser, an entry error, an unreachable site,
// a missing sign-in, and otherwise the list of entry steps. The footer's button follows from the
// same values.
void RunTab::wait_stake_screen(QWidget* parent, QWidget* footer) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  auto& b = w_.backend();
  const std::string step = b.enter_step(), err = b.stake_error();
  // An unknown state counts as alive, so a missing answer does not claim that the browser was
  // closed.
  const json alive = b.live("chrome_alive", true);
  const bool db = SignIn::of(w_)._site_is_db();
  // A closed browser is told only when there is no entry error, which would otherwise be hidden by
  // this notice.
  if (alive.is_boolean() && !alive.get<bool>() && err.empty()) {
    k._note_box(parent, "warn", qs(tr.t("chrome_closed")), qs(tr.t("chrome_closed_sub")))->setObjectName("chrome_closed");
    k._big_btn(footer, qs(tr.t("open_stake")), "green", [this] { _do_open_stake(); })->setObjectName("open_stake");
    back_link(k, tr, footer, "go_back", [this] { _do_go_back(); });
    return;
  }
  if (!err.empty()) {
    k._note_box(parent, "bad", qs(tr.t("enter_failed")), qs(texts()._tech_text(err)))->setObjectName("enter_failed");
  } else if (auto note = i18n::db_unreach_note(tr, step)) {
    k._note_box(parent, "warn", qs(note->title), qs(note->body))->setObjectName("db_unreach");
  } else if (step == "need_login") {
    k._note_box(parent, "warn", qs(tr.t("need_login")), qs(tr.t(db ? "need_login_sub_db" : "need_login_sub")))
        ->setObjectName("need_login");
  } else {
    const int lit = view::entry_lit(step, db);
    kit::CardOpts o;
    o.radius = 0;
    QWidget* list = k._rcard(parent, o);
    list->setObjectName("entry_steps");
    box(parent)->addSpacing(6);
    box(parent)->addWidget(kit::Kit::box_of(list));
    box(parent)->addSpacing(10);
    auto* ll = col_layout(list);
    const auto& steps = view::entry_steps(db);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      auto* line = new QWidget(list);
      auto* rl = row_layout(line, QMargins(12, i == 0 ? 9 : 2, 12, i + 1 == steps.size() ? 9 : 2));
      // `lit` is the index of the last step reached: with 1, the first two lines are lit and the
      // rest dim.
      const bool on = int(i) <= lit;
      rl->addWidget(k._dot(line, on ? "acc_tx" : "border", "card", 7));
      rl->addSpacing(k.px(8));
      // The key is used without a check, so each step in entry_steps needs its message in
      // entry_step_key.
      QLabel* t = k.label(line, qs(tr.t(*i18n::entry_step_key(steps[i]))), k.font(config::FS_BODY), on ? "text" : "text3");
      t->setObjectName(on ? "step_lit" : "step_dim");
      rl->addWidget(t, 1);
      ll->addWidget(line);
    }
  }
  // An unreachable site offers its address again with a new try. If there is an error as well, the
  // next branch applies and the entry is checked again instead.
  if ((step == "db_unreach" || step == "db_unreach_addr") && err.empty()) {
    w_._safe([this](QWidget* p) { SignIn::of(w_)._addr_box(p, [this] { return SignIn::of(w_)._cur_site_game().first; }, "bg"); },
             footer, "addr");
    box(footer)->addSpacing(k.px(6));
    k._big_btn(footer, qs(tr.t("open_stake")), "green", [this] { _do_open_stake(); })->setObjectName("open_stake");
  } else if (step == "need_login" || !err.empty()) {
    QLabel* h = k.label(footer, qs(tr.t("recheck_hint")), k.font(config::FS_CAP), "text_dim");
    h->setWordWrap(true);
    h->setAlignment(Qt::AlignCenter);
    box(footer)->addWidget(h);
    k._big_btn(footer, qs(tr.t("recheck")), "green", [this] { _do_recheck(); })->setObjectName("recheck");
  } else {
    k._big_btn(footer, qs(tr.t("start_wait")), "off")->setObjectName("start_wait");
  }
  back_link(k, tr, footer, "go_back", [this] { _do_go_back(); });
}

void RunTab::ready_screen(QWidget* parent, QWidget* footer) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  auto& b = w_.backend();
  k._note_box(parent, "ok", qs(tr.t("confirmed")))->setObjectName("confirmed");
  _mode_selector(parent);
  // Judged with the same mode as in _do_start, so a plan that would be refused there already shows
  // here with its reason and a disabled button.
  config::Settings judged = w_.settings().doc;
  judged["bet_mode"] = cur_bet_mode();
  auto caption = [&](QWidget* where, const std::string& text, const char* name) {
    QLabel* c = k.label(where, qs(text), k.font(config::FS_CAP), "amber");
    c->setObjectName(name);
    c->setWordWrap(true);
    c->setAlignment(Qt::AlignCenter);
    box(where)->addWidget(c);
  };
  if (auto prob = b.bet_plan_problem(judged)) {
    caption(footer, tr.t(view::ready_problem_key(prob->reason),
                         {{"min", money_->_money(view::plan_min(prob->reason, prob->value))}}),
            "ready_problem");
    k._big_btn(footer, qs(kit::ARROW_PLAY) + QStringLiteral(" ") + qs(tr.t("start")), "off")->setObjectName("start");
  } else {
    // Warnings do not stand in the way of a start; only a problem with the plan does.
    if (auto wr = b.bet_plan_warning(judged))
      caption(parent, tr.t("warn_below_min", {{"unit", money_->_chip_money(wr->unit)}, {"n", wr->count}}), "warn_below_min");
    const auto plan = b.plan_amounts(w_.settings().doc), ties = b.plan_ties(w_.settings().doc);
    view::Methods methods({&w_.settings().doc, &w_.i18n(), [this] { return w_.backend().get_picks(); }, {}});
    MethodsView mv(methods, w_.settings().doc, FundPanel::of(w_)._ladder_amount());
    view::Summaries sum(tr, *money_, w_.settings().doc, mv);
    for (const auto& t : sum._limit_warnings()) caption(parent, t, "limit_warning");
    k._note(footer, "start_hint2");
    auto* st = k._big_btn(footer, qs(kit::ARROW_PLAY) + QStringLiteral(" ") + qs(tr.t("start")),
                          busy() || start_held_ ? "off" : "green", [this] {
                            // The hold is asked about once more at the press, since the button may
                            // have been built before the hold began.
                            if (!start_held_) _do_start();
                          });
    st->setObjectName("start");
  }
  back_link(k, tr, footer, "go_back", [this] { _do_go_back(); }, 4);
}

// ---------------------------------------------------------------- status screen

void RunTab::build(QWidget* parent) {
  // The pointers go first: the widgets of the last build are being replaced, and a refresh must
  // not reach them through these members.
  log_ = nullptr;
  card().forget();
  bar_ = nullptr;
  rnd_ = nullptr;
  wait_box_ = nullptr;
  wait_lbl_ = nullptr;
  wait_on_ = false;
  ladder_ = nullptr;
  // What was last shown is forgotten together with the widget. Otherwise fill_ladder would find
  // the same text, return early and leave the new box empty.
  ladder_shown_.reset();
  steps_.clear();
  // For the same reason: paint_steps skips a step it has already painted, and new buttons would
  // keep their plain look.
  steps_painted_.reset();
  room_box_ = nullptr;
  rooms_loading_ = nullptr;
  QWidget* footer = w_._footer();
  w_._safe([this](QWidget* p) { SignIn::of(w_)._site_game_strip(p); }, parent, "site");
  const std::string& st = w_.state().run_state;
  // The alert row is left out while the site is being entered.
  if (st != "WAIT_STAKE" && tg_alert_row) w_._safe(tg_alert_row, parent, "tg");
  LinkNote::of(w_).build(parent);
  if (st == "LOGGED_IN")
    logged_in_screen(parent, footer);
  else if (st == "WAIT_STAKE")
    wait_stake_screen(parent, footer);
  else if (st == "READY")
    ready_screen(parent, footer);
  else
    status_screen(parent, footer);
}

void RunTab::_link_refresh() { LinkNote::of(w_).refresh(); }

// Lays out the running or ended run with placeholder figures, registers the labels and ends with a
// _refresh_status that fills them. From then on the ticks change the same widgets.
void RunTab::status_screen(QWidget* parent, QWidget* footer) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  auto& b = w_.backend();
  auto* l = box(parent);
  const bool done = w_.state().run_state == "DONE";
  const service::RunStatus s = b.status();
  // An ended run is never shown as paused or finishing, whatever the engine's flags still say.
  const bool paused = s.paused && !done;
  // Stopped with a stake standing: the engine waits for that hand's result.
  const bool finishing = s.finishing && !done;
  // Kept so that refresh_status can tell when head and footer no longer fit the engine's state.
  finishing_shown_ = finishing;
  const bool lit = !done && !paused && !finishing;
  // status card
  kit::CardOpts co;
  co.radius = 14;
  co.line = lit ? "acc_tx" : "border";
  QWidget* card = k._rcard(parent, co);
  card->setObjectName("status_card");
  l->addSpacing(4);
  l->addWidget(kit::Kit::box_of(card));
  l->addSpacing(6);
  auto* cl = col_layout(card);
  auto* head = new QWidget(card);
  auto* hl = row_layout(head, QMargins(12, 10, 12, 2), k.px(6));
  const view::StatusHead shown =
      view::status_head(done, paused, finishing, s.run && s.run->browser_silent, s.run && s.run->bets_failing);
  head_dot_ = k._dot(head, shown.dot, "card", 10);
  hl->addWidget(head_dot_);
  QLabel* title = k.label(head, qs(tr.t(shown.key)), k.font(config::FS_EMPH, true), shown.colour.c_str());
  title->setObjectName("status_title");
  title->setWordWrap(true);  // a silent browser's line is long in some languages
  title->setProperty("_bq_wrap", true);
  head_title_ = title;
  // Remembered so that paint_head leaves the head alone until something in it changes.
  head_shown_ = shown;
  hl->addWidget(title, 1);
  QLabel* room = k.label(head, "-", k.mono(config::FS_CAP), "text2");
  room->setObjectName("room");
  hl->addWidget(room);
  w_.status_refs()["room"] = room;
  cl->addWidget(head);
  const auto plan = b.plan_amounts(w_.settings().doc), ties = b.plan_ties(w_.settings().doc);
  const double ladder_amount = FundPanel::of(w_)._ladder_amount();  // it reads the whole plan
  const json sj = s.to_json(false);
  view::Methods methods({&w_.settings().doc, &w_.i18n(), [this] { return w_.backend().get_picks(); }, {}});
  MethodsView mv(methods, w_.settings().doc, ladder_amount);
  view::Summaries sum(tr, *money_, w_.settings().doc, mv);
  auto* prow = new QWidget(card);
  auto* prl = row_layout(prow, QMargins(12, 2, 12, 0), k.px(7));
  QLabel* pick = k.label(prow, qs(sum._running_pick()), k.font(config::FS_EMPH, true), "text");
  pick->setWordWrap(true);
  prl->addWidget(pick);
  // The ticked service pick's mark stands right of its name.
  if (auto it = w_.settings().doc.find("patterns"); it != w_.settings().doc.end() && it->is_array())
    for (const auto& p : *it)
      if (p.is_object() && text_of(p, "type", "") == "vesk" && p.contains("on") && p["on"].is_boolean() && p["on"].get<bool>() && p.contains("pick")) {
        // The search ends at the first ticked pick, whether or not a mark could be made for it.
        if (QLabel* mark = k._pick_mark_label(prow, json(p["pick"]), "card")) prl->addWidget(mark, 0, Qt::AlignVCenter);
        break;
      }
  prl->addStretch(1);
  cl->addWidget(prow);
  QLabel* what = k.label(card, qs(sum._running_what()), k.font(config::FS_CAP), "text2");
  what->setWordWrap(true);
  what->setContentsMargins(12, 0, 12, 4);
  cl->addWidget(what);
  if (!plan.empty()) {
    auto* lad = new QPlainTextEdit(card);
    lad->setObjectName("ladder");
    lad->setReadOnly(true);
    lad->setLineWrapMode(QPlainTextEdit::NoWrap);
    lad->setFont(fit_mono(sum._amount_lines(plan, ties).first, k.px(468), 11));
    lad->setFrameShape(QFrame::NoFrame);
    // No scroll bars: fill_ladder sets the height by the number of lines, so all of them are in
    // view.
    lad->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lad->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lad->viewport()->setCursor(Qt::ArrowCursor);
    card_text_colours(lad);
    auto* lw = new QWidget(card);
    auto* lwl = col_layout(lw, QMargins(std::max(2, 13 - 1), 1, std::max(2, 13 - 1), 6));
    lwl->addWidget(lad);
    cl->addWidget(lw);
    ladder_ = lad;
    ladder_shown_.reset();
    w_.status_refs()["ladder"] = lad;
    // Laid out once, at the run's step and the budget the box had last: the
    // box reports its own budget once laid out and lays the ladder out
    // again only when that differs.
    fill_ladder(int(view::status_step(sj, 0)), ladder_amount, &plan);
    // Each new character budget of the box lays the ladder out again (the
    // one it was laid out for needs nothing: the second's refresh follows the step).
    new fit::LadderFit(
        lad, lad->font(),
        [this](int budget) {
          // run_ladder_budget_ is not reset by build(), so the first layout of a new screen
          // already uses the last known width.
          if (run_ladder_budget_ == budget && ladder_shown_) return;
          run_ladder_budget_ = budget;
          fill_ladder(int(view::status_step(w_.backend().status().to_json(false), 0)));
        },
        w_.ui_scale());
  }
  // side-order row
  auto* rbox = new QWidget(card);
  rbox->setObjectName("rnd_row");
  auto* rbl = col_layout(rbox, QMargins(12, 2, 12, 6));
  QLabel* rcap = k.label(rbox, qs(tr.t("rnd_seq_lbl")), k.font(config::FS_CAP), "text3");
  rcap->setWordWrap(true);
  rbl->addWidget(rcap);
  auto* rr = new RndRow(rbox, w_);
  // The canvas gives no size hint of its own, so without a fixed height the row would have no room
  // to draw in.
  rr->setFixedHeight(k.px(30));
  rbl->addWidget(rr);
  // Hidden until _rnd_row_update finds a sequence.
  rbox->hide();
  cl->addWidget(rbox);
  rnd_ = rr;
  // wait banner
  auto* holder = new QWidget(card);
  auto* whl = col_layout(holder, QMargins(12, 0, 12, 8));
  kit::CardOpts wo;
  wo.bg = "warn_bg";
  wo.line = "warn_bd";
  wo.radius = 10;
  QWidget* wc = k._rcard(holder, wo);
  auto* wcl = row_layout(wc, QMargins(k.px(4) + 8, k.px(2) + 6, 8, k.px(2) + 6), k.px(8));
  wcl->addWidget(k._icon_label(wc, "clock", "warn_fg", "warn_bg", 15), 0, Qt::AlignTop);
  QLabel* wl = k.label(wc, {}, k.font(config::FS_BODY, true), "warn_fg");
  wl->setWordWrap(true);
  wl->setObjectName("wait");
  wcl->addWidget(wl, 1);
  whl->addWidget(kit::Kit::box_of(wc));
  // The card's outer frame is hidden, as hiding the inner card alone would leave its border
  // standing. It matches the `wait_on_` of false that build() has set.
  kit::Kit::box_of(wc)->hide();
  cl->addWidget(holder);
  wait_box_ = kit::Kit::box_of(wc);
  wait_lbl_ = wl;
  w_.status_refs()["wait"] = wl;
  w_.status_refs()["wait_box"] = wait_box_;
  // DONE reason, heartbeat warning
  if (done) {
    // Without a stated reason the general "run ended" text is shown.
    const std::string& why = machine_._stop_reason;
    k._note_box(parent, "bad", qs(why.empty() ? tr.t("run_done") : why))->setObjectName("stop_reason");
  }
  if (w_.state().sign_out_after_hand)
    k._note_box(parent, "warn", qs(tr.t("logout_after_hand")))->setObjectName("logout_after_hand");
  // figures
  auto* figs = new QWidget(parent);
  struct Fig {
    const char* key;
    const char* label;
    const char* first;
    int row, col;
  } figures[] = {{"net", "net", "0", 0, 0},          {"cur", "cur_balance", "0", 0, 1}, {"start", "start_amount", "0", 0, 2},
                 {"next", "next_bet", "-", 1, 0},    {"step", "martin_step", "1 / 1", 1, 1}, {"count", "rounds", "0", 1, 2}};
  for (const auto& f : figures) {
    QLabel* v = k._stat_card(figs, qs(tr.t(f.label)), f.first, f.row, f.col, std::string(f.key) == "net" ? "green_lt" : "",
                             1, std::string(f.key) == "net");
    v->setObjectName(QString("fig_") + f.key);
    // The keys are those _refresh_status looks up. A key changed in one place only raises no
    // error: the figure would just stay at its first value.
    w_.status_refs()[f.key] = v;
  }
  l->addWidget(figs);
  // limit card
  QWidget* lc = k._rcard(parent, kit::CardOpts{});
  l->addWidget(kit::Kit::box_of(lc));
  l->addSpacing(6);
  auto* lcl = col_layout(lc);
  auto* bar = new TeamBar(lc, w_);
  bar->setObjectName("run_bar");
  // Shown by _run_bar_update once the run has a limit to win or lose.
  bar->hide();
  lcl->addWidget(bar);
  bar_ = bar;
  QLabel* lim = k.label(lc, {}, k.font(config::FS_CAP), "text2");
  lim->setWordWrap(true);
  lim->setContentsMargins(10, 6, 10, 6);
  lim->setObjectName("limit");
  lcl->addWidget(lim);
  w_.status_refs()["limit"] = lim;
  // step buttons
  l->addWidget(k.label(parent, qs(tr.t("martin_jump")), k.font(config::FS_CAP), "text3"));
  if (!plan.empty()) {
    auto* grid_w = new QWidget(parent);
    auto* grid = new QGridLayout(grid_w);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    // At most ten buttons a row: of 13 steps, the last (index 12) stands in row 1, column 2.
    const int cols = std::min<int>(10, int(plan.size()));
    for (int i = 0; i < int(plan.size()); ++i) {
      const int n = i + 1;
      auto* sb = new kit::RoundButton(grid_w, QString::number(n), [this, n] { _do_set_step(n); });
      sb->set_radius(k.px(8));
      sb->set_padding(k.px(4), k.px(6));
      sb->set_natural(false);
      sb->set_hand_cursor(Qt::PointingHandCursor);
      sb->set_own_hover(true);
      sb->setObjectName("step_btn");
      grid->addWidget(sb, i / cols, i % cols);
      // Kept in step order, so paint_steps can take index + 1 as the step.
      steps_.push_back(sb);
    }
    for (int c = 0; c < cols; ++c) grid->setColumnStretch(c, 1);
    l->addWidget(grid_w);
    // With no step in the status, the first button is marked.
    paint_steps(view::status_step(sj, 1));
  }
  // log card
  kit::CardOpts lo;
  QWidget* logc = k._rcard(parent, lo);
  l->addSpacing(4);
  l->addWidget(kit::Kit::box_of(logc));
  l->addSpacing(8);
  auto* logl = col_layout(logc, QMargins(8, 6, 8, 6), 4);
  auto* lh = new QWidget(logc);
  auto* lhl = row_layout(lh);
  lhl->addWidget(k.label(lh, qs(tr.t("history")), k.font(config::FS_CAP, true), "text3"), 1);
  kit::RbtnOpts gho;
  gho.font = k.font(config::FS_CAP);
  gho.padx = 8;
  gho.pady = 3;
  gho.fg = "text2";
  lhl->addWidget(k._rbtn(lh, qs(tr.t("clear_log")), [this] { _clear_log(); }, gho));
  logl->addWidget(lh);
  auto* log = new kit::LogView(logc);
  log->setObjectName("log");
  log->setFont(k.mono(config::FS_CAP));
  log->setFrameShape(QFrame::NoFrame);
  log->viewport()->setCursor(Qt::ArrowCursor);
  kit::card_bars(log);
  card_text_colours(log);
  log->set_tones({run_qc("text3"), run_qc("green_lt"), run_qc("neg")});  // in the order of LogTone
  const int lines = _pnl_open() ? 5 : 8;
  // The height for whole lines: with a spacing of 15, five lines take 75 + 10 + 8 = 93 pixels. The
  // log is shorter while the graph is open.
  log->setFixedHeight(int(QFontMetrics(log->font()).lineSpacing() * lines + 2 * lines + 8));
  logl->addWidget(log);
  log_ = log;
  // The new box is empty, so counting starts over and the refresh below writes the events the
  // status still holds.
  log_shown_ = 0;
  w_.status_refs()["log"] = log;
  // Built before the refresh below, which also feeds the graph.
  _pnl_card(parent);
  // footer
  QLabel* hint = k.label(footer, qs(tr.t("ctl_hint")), k.font(config::FS_CAP), "text3");
  hint->setWordWrap(true);
  box(footer)->addWidget(hint);
  if (done) {
    k._big_btn(footer, qs(kit::ARROW_PLAY) + QStringLiteral(" ") + qs(tr.t("run_again")),
               busy() || start_held_ ? "off" : "green", [this] {
                 if (!start_held_) _do_start();
               })
        ->setObjectName("run_again");
    back_link(k, tr, footer, "go_ready", [this] { _back_to_ready(); });
  } else if (finishing) {
    // Nothing to press until the hand is booked and the engine has ended:
    // the button says the stop is under way.
    k._big_btn(footer, qs(tr.t("stop_under_way")), "off", [] {})->setObjectName("stop");
  } else {
    // The row paints the footer's colour: the round buttons cut their corners
    // in their parent's colour.
    QWidget* row = k._btn_row(footer);
    // Right after a Start press none of them takes a click: it is a double
    // click's second one.
    auto* pb = k._mini_btn(row, qs(tr.t(s.paused ? "resume" : "pause")), [this] { if (!controls_held_) _do_pause(); },
                           s.paused ? "amber" : "card", s.paused ? "ink" : "text");
    pb->setObjectName("pause");
    auto* rb = k._mini_btn(row, qs(tr.t("restart")), [this] { if (!controls_held_) _do_restart(); }, "card", "text");
    rb->setObjectName("restart");
    auto* sb = k._mini_btn(row, qs(tr.t("stop")), [this] { if (!controls_held_) _do_stop(); }, "danger", "white");
    sb->setObjectName("stop");
    // _mini_btn has already put the buttons into the row. They are taken out and added again with
    // equal stretch and a gap between them; deleting a layout item does not delete its widget.
    auto* rl = box(row);
    while (QLayoutItem* it = rl->takeAt(0)) delete it;
    for (auto* btn : {pb, rb, sb}) {
      // Disabled as the flags stand now. The presses test the hold again, and hold_controls
      // renders once it is over.
      btn->set_disabled(busy() || controls_held_);
      if (btn != pb) rl->addSpacing(k.px(3));
      rl->addWidget(btn, 1);
    }
  }
  // Fills the placeholders at once instead of leaving them until the next tick.
  _refresh_status();
  if (fund_section) w_._safe(fund_section, parent, "fund");
}

// The largest font is sought from size `start` for the widest line to fit `width_px`; the cache
// remembers sizes already found.
QFont RunTab::fit_mono(const std::string& text, int width_px, int start) {
  // The cache measures at 100 %; the window's fonts and widths follow the UI scale alike.
  const double scale = w_.ui_scale() > 0 ? w_.ui_scale() : 1.0;
  // The width is brought back to 100 % first: 702 pixels at a scale of 1.5 are measured as 468.
  return w_.kit().mono(mono_fit_.fit(text, int(width_px / scale), start), true);
}

// Lays the ladder out for `step` and the box's character budget. The optional arguments are values
// the caller has already read; whatever is not given is read here.
void RunTab::fill_ladder(int step, std::optional<double> ladder_amount, const std::vector<double>* plan_read) {
  if (!ladder_) return;
  auto& b = w_.backend();
  const auto plan = plan_read ? *plan_read : b.plan_amounts(w_.settings().doc), ties = b.plan_ties(w_.settings().doc);
  view::Methods methods({&w_.settings().doc, &w_.i18n(), [this] { return w_.backend().get_picks(); }, {}});
  MethodsView mv(methods, w_.settings().doc, ladder_amount ? *ladder_amount : FundPanel::of(w_)._ladder_amount());
  view::Summaries sum(w_.i18n(), *money_, w_.settings().doc, mv);
  const QString text = qs(sum._amount_lines(plan, ties, step, run_ladder_budget_).first);
  // Asked of the same Summaries after _amount_lines, since it describes the text just laid out.
  const std::optional<view::LadderMeta> meta = sum.ladder_meta();
  const auto mark = view::ladder_mark(meta, step);
  // Unchanged text and mark (most seconds of a run): the box keeps its layout.
  LadderShown shown{text, mark ? std::optional(std::tuple(mark->line, mark->from, mark->to)) : std::nullopt};
  if (ladder_shown_ == shown) return;
  ladder_shown_ = std::move(shown);
  QTextCharFormat cur;
  cur.setForeground(run_qc("acc_tx"));
  cur.setBackground(run_qc("acc_bg"));
  fit::_set_ladder(ladder_, text, meta, step, cur);
  // The lines are counted by their breaks: two breaks make 3 lines, and at a spacing of 16 the box
  // is 48 + 12 + 8 = 68 high.
  const int lines = int(text.count('\n')) + 1;
  ladder_->setFixedHeight(QFontMetrics(ladder_->font()).lineSpacing() * lines + 4 * lines + 8);
}

// `cur` counts from 1; a value beyond the buttons leaves them all unmarked.
void RunTab::paint_steps(std::int64_t cur) {
  // The buttons keep their looks until the step moves (a new build makes new buttons).
  if (steps_painted_ == cur) return;
  steps_painted_ = cur;
  const auto& k = w_.kit();
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    kit::RoundButton* sb = steps_[i];
    if (!sb) continue;
    const bool on = std::int64_t(i + 1) == cur;
    const std::string fill = on ? "acc_bg" : "card";
    sb->set_fill(C(fill));
    sb->set_fg(C(on ? "acc_tx" : "text2"));
    sb->set_border(C(on ? "acc_tx" : "border"));
    sb->set_hover(view::lighter(C(fill), 26));
    sb->set_button_font(on ? k.mono(config::FS_BODY, true) : k.mono(config::FS_BODY));
    sb->setProperty("current", on);
  }
}

// The render is asked for here and not in _refresh_status, because status_screen calls that one at
// the end of a build and would otherwise start a build within a build.
void RunTab::refresh_status() {
  _refresh_status();
  // A hand that began to be finished (a stop from elsewhere, a restart
  // waiting for it) changes the head and the footer: built again.
  if (finishing_seen_ != finishing_shown_) w_.render();
}

void RunTab::_refresh_status() {
  // With no labels registered there is nothing to bring up to date.
  if (w_.status_refs().empty()) return;
  const view::MoneyText::Held held(*money_);
  auto& b = w_.backend();
  const auto& tr = w_.i18n();
  const service::RunStatus s = b.status();
  finishing_seen_ = s.finishing && w_.state().run_state != "DONE";
  const json sj = s.to_json(false);  // the events go to the log from `s`
  // Null for a key not registered, a label already gone or a widget of another kind. Each use
  // checks it, so a screen without some figure passes through the same code.
  auto ref = [this](const char* key) -> QLabel* {
    auto it = w_.status_refs().find(key);
    return it == w_.status_refs().end() ? nullptr : qobject_cast<QLabel*>(it->second.data());
  };
  auto money = [this](double v) { return money_->_money(v); };
  try {
    const bool done = w_.state().run_state == "DONE";
    // Worked out as in status_screen, so right after a build the head compares equal and is not
    // painted again.
    paint_head(view::status_head(done, s.paused && !done, s.finishing && !done, s.run && s.run->browser_silent,
                                 s.run && s.run->bets_failing));
    if (QLabel* r = ref("room")) kit::set_steady_text(r, qs(s.room));
    const std::int64_t step = view::status_step(sj, 0);
    if (QLabel* r = ref("step")) kit::set_steady_text(r, qs(std::to_string(step) + " / " + std::to_string(s.steps_total)));
    const auto plan = b.plan_amounts(w_.settings().doc);
    // Read once a second for the ladder and the limit line alike: it reads the whole plan.
    const double ladder_amount = FundPanel::of(w_)._ladder_amount();
    if (ladder_) fill_ladder(int(step), ladder_amount, &plan);
    // The figures that move with every hand keep their size until they
    // gain a digit: their measures are found again rather than taken anew.
    if (QLabel* r = ref("next")) kit::set_steady_text(r, qs(money(view::next_bet(sj, plan))), true);
    if (QLabel* r = ref("count")) kit::set_steady_text(r, qs(view::grouped(s.count)), true);
    if (QLabel* r = ref("start")) kit::set_steady_text(r, qs(money(s.start_balance)));
    if (QLabel* r = ref("cur")) kit::set_steady_text(r, qs(money(s.current)), true);
    if (QLabel* r = ref("net")) {
      auto [text, colour] = view::net_text(s.pnl, money);
      kit::set_steady_text(r, qs(text), true);
      kit::set_fg(r, colour);
    }
    // Step 0 stands for none yet; the first button is then marked, as at the build.
    paint_steps(step == 0 ? 1 : step);
    if (QLabel* r = ref("limit")) {
      view::Methods methods({&w_.settings().doc, &w_.i18n(), [this] { return w_.backend().get_picks(); }, {}});
      MethodsView mv(methods, w_.settings().doc, ladder_amount);
      view::Summaries sum(tr, *money_, w_.settings().doc, mv);
      kit::set_steady_text(r, fit::short_words_whole(qs(sum._limit_text(sj))));  // "(23.50 剩餘)" whole
    }
    const json secs = sj.contains("wait_secs") ? sj["wait_secs"] : json(0);
    const auto wb = view::wait_banner(s.running, s.paused, secs);
    // The text follows every refresh, while the banner's visibility below is touched only when it
    // changes.
    if (wb && wait_lbl_) wait_lbl_->setText(qs(tr.t("wait_banner", {{"m", wb->first}, {"s", wb->second}})));
    if (bool(wb) != wait_on_ && wait_box_) {
      wait_box_->setVisible(bool(wb));
      wait_on_ = bool(wb);
    }
    _rnd_row_update(s);
    _run_bar_update(s);
    _append_log(s);
    _feed_pnl(s);
    card().follow_currency();
    const std::string seen = b.game_currency_seen();
    // Saved only when it differs from the stored one; a currency not yet seen leaves the setting
    // alone.
    if (!seen.empty() && !SignIn::of(w_)._site_is_db() && text_of(w_.settings().doc, "game_currency", "") != seen) {
      w_.settings().doc["game_currency"] = seen;
      w_.settings().save();
    }
    if (auto fav = b.board_fav_only()) {
      auto it = w_.settings().doc.find("fav_only");
      const bool mine = it != w_.settings().doc.end() && it->is_boolean() && it->get<bool>();
      // The setting follows the board when the two differ. This comes last in the refresh, since
      // the render replaces the labels used above.
      if (*fav != mine) {
        w_.settings().doc["fav_only"] = *fav;
        w_.settings().save();
        w_.render();
      }
    }
  } catch (...) {  // one failing widget stops this second's update; the next second starts over
  }
}

void RunTab::paint_head(const view::StatusHead& head) {
  if (!head_title_ || !head_dot_ || head == head_shown_) return;
  head_title_->setText(qs(w_.i18n().t(head.key)));
  kit::set_fg(head_title_, head.colour);
  w_.kit()._dot_paint(head_dot_, head.dot, "card", 10);
  head_shown_ = head;
}

// Shows the side order of the run, or hides the row when there is none. The canvas is repainted
// only when the order, the place in it or a letter changed; the letters change with the language.
void RunTab::_rnd_row_update(const service::RunStatus& s) {
  if (!rnd_) return;
  const std::string seq = s.run ? s.run->rnd_seq : "";
  QWidget* row = rnd_->parentWidget();
  // Asks whether the row itself is hidden, apart from whether the card around it can be seen at
  // the moment.
  if (!seq.empty() != row->isVisibleTo(row->parentWidget())) row->setVisible(!seq.empty());
  if (seq.empty()) return;
  const std::int64_t pos = s.run ? s.run->rnd_pos : -1;
  const QString p = qs(w_.i18n().t("add_p")), bl = qs(w_.i18n().t("add_b"));
  if (rnd_->seq == seq && rnd_->pos == pos && rnd_->p_letter == p && rnd_->b_letter == bl) return;
  rnd_->seq = seq;
  rnd_->pos = pos;
  rnd_->p_letter = p;
  rnd_->b_letter = bl;
  rnd_->update();
}

void RunTab::_run_bar_update(const service::RunStatus& s) {
  if (!bar_) return;
  // A negative limit counts as none. With neither limit above 0 the bar is hidden and not drawn.
  const double tp = s.run ? std::max(0.0, s.run->tp_amt) : 0, sl = s.run ? std::max(0.0, s.run->sl_amt) : 0;
  const bool want = tp > 0 || sl > 0;
  if (want != bar_->isVisibleTo(bar_->parentWidget())) bar_->setVisible(want);
  if (!want) return;
  // The last argument is true only for a run that plays on, not for one that is paused, ended or
  // finishing its hand.
  bar_->draw(s.pnl, tp, sl, w_.state().run_state == "RUNNING" && !s.paused && !s.finishing);
}

// ---------------------------------------------------------------- run log

void RunTab::_append_log(const service::RunStatus& s) {
  // Adds only what is new since `log_shown_`. log_feed gives no value when nothing changed, and
  // asks for a reset when the lines on screen no longer lead up to the events.
  if (!log_) return;
  auto feed = view::log_feed(s.events, s.event_total, log_shown_);
  if (!feed) return;
  if (feed->reset) log_->clear();
  if (!feed->fresh.empty()) {
    const view::EventText et = texts();
    // Finished lines are cached under this key as well, so a new language or money format makes
    // them anew.
    const std::string context = w_.i18n().lang() + '\n' + money_->form_key();
    std::vector<kit::LogView::Line> lines;
    lines.reserve(feed->fresh.size());
    std::string line;
    for (const auto& e : feed->fresh) {
      const auto tag = view::log_tag(e.code);
      line.assign(e.t).append("  ").append(log_lines_.line(et, e, context));
      lines.push_back({qs(line), tag == "win" ? LOG_WIN : tag == "lose" ? LOG_LOSE : LOG_INFO});
    }
    log_->add_lines(lines);
    // At LOG_CAP lines the log is cut down to LOG_KEEP in one go, so that a cut is not needed at
    // each new line from then on.
    if (log_->line_count() >= view::LOG_CAP) log_->cut_to(view::LOG_KEEP);
  }
  log_shown_ = feed->shown;
}

void RunTab::_clear_log() {
  // The count is moved to the engine's total, or the next refresh would write the cleared events
  // again.
  if (log_) log_->clear();
  log_shown_ = w_.backend().status().event_total;
}

// ---------------------------------------------------------------- P&L card

PnlCard& RunTab::card() const { return PnlCard::of(w_); }
const view::PnlSeries& RunTab::pnl() const { return card().series(); }
bool RunTab::_pnl_open() const { return card().open(); }
int RunTab::_pnl_window() const { return card().window(); }
bool RunTab::_pnl_bars() const { return card().bars(); }
void RunTab::_toggle_pnl_graph() { card().toggle_graph(); }
void RunTab::_toggle_pnl_window() { card().toggle_window(); }

void RunTab::_pnl_card(QWidget* parent) {
  // Both callbacks ask the tab when they are called, so the pulse stops with the run without the
  // card being built again.
  card().build(parent, {[this] { return w_.state().run_state == "RUNNING"; }, [this] { w_.render(); }});
}

void RunTab::_feed_pnl(const service::RunStatus& s) {
  // Notes that a run was seen, so that feed_pnl can fetch its last hand after the end.
  if (s.running) feed_live_ = true;
  card().feed(s.events, s.event_total);
}

void RunTab::feed_pnl() {
  const service::RunStatus s = w_.backend().status();
  // While the run goes on (a stop finishing its hand included), and once
  // when it has ended: its last hand. An engine long ended is left alone,
  // since the window's one series may hold another game's hands by now.
  if (!s.running) {
    if (!feed_live_) return;
    // Running, running, ended feeds three times; the next call finds the flag cleared and leaves
    // the series alone.
    feed_live_ = false;
  }
  _feed_pnl(s);
}

void RunTab::draw_graph_into(QPaintDevice& target) { card().draw_into(target); }
QImage RunTab::graph_blank() const { return card().blank(); }
QImage RunTab::graph_shown() { return card().shown(); }
QImage RunTab::graph_whole_as_shown() { return card().whole_as_shown(); }
std::pair<int, int> RunTab::graph_draws() const { return card().draws(); }
int RunTab::graph_adopted() const { return card().adopted(); }
void RunTab::pulse_frame_now() { card().pulse_frame_now(); }
QRect RunTab::graph_pulse_strip() const { return card().pulse_strip(); }

bool RunTab::_bar_tick() {
  // A bar that is gone, hidden or not yet drawn has nothing to move.
  if (!bar_ || !bar_->isVisibleTo(bar_->parentWidget()) || !bar_->shown) return false;
  bar_->tick();
  // Tells the caller whether the bar is still on its way and needs another tick.
  return bar_->moving();
}

// ---------------------------------------------------------------- install

void install_run_tab(app::Shell& w) {
  // The window's widget is the parent and deletes the tab. The hooks live in the shell, so they
  // hold guarded pointers rather than this one.
  auto* tab = new RunTab(w);
  tab->setObjectName("run_tab");
  QPointer<RunTab> tp(tab);
  // The bankroll's cards and the alert row belong to their own screens.
  QPointer<FundPanel> fund(&FundPanel::of(w));
  tab->fund_section = [fund](QWidget* p) {
    if (fund) fund->_fund_section(p, true);
  };
  tab->recovery_box = [fund](QWidget* p) {
    if (fund) fund->_recovery_box(p);
  };
  tab->bust_stop_box = [fund](QWidget* p) {
    if (fund) fund->_bust_stop_box(p);
  };
  QPointer<TelegramLink> tg(&TelegramLink::of(w));
  tab->tg_alert_row = [tg](QWidget* p) {
    if (tg) tg->_tg_alert_row(p);
  };
  // A sign-out action already installed is kept.
  if (!w.hooks().logout_action)
    w.hooks().logout_action = [tp] {
      if (tp) tp->_logout();
    };
  w.hooks().tab_builders["run"] = [tp](QWidget* p) {
    if (tp) tp->build(p);
  };
  // The hook holds a single function, so the earlier one is caught here and called first.
  // Assigning without it would silence whoever was installed before.
  auto prev_tick = w.hooks().tick_hook;
  w.hooks().tick_hook = [tp, prev_tick] {
    if (prev_tick) prev_tick();
    if (tp) tp->_tick();
  };
  auto prev_bar = w.hooks().team_bar_hook;
  w.hooks().team_bar_hook = [tp, prev_bar] {
    // Called on its own line because || stops at the first true: with both in one expression, a
    // moving bar of this tab would keep the earlier hook from running.
    const bool before = prev_bar && prev_bar();
    return (tp && tp->_bar_tick()) || before;
  };
}

}  // namespace brisquel::screens
