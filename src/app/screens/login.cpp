// The sign-in screen: product mark, the card with site and game, a DB
// site's own address, id, password, remember and the messages line, the
// sign-in button; the sign-up link, the support and channel cards and the
// Chrome line. Also the scroll frame the sign-in and sign-up screens live
// in, the rounded text entry of both, and the site/game strip of the run
// tabs.

#include "app/screens/login.h"
#include "app/kit/kit.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "app/kit/colors.h"
#include "app/kit/ui_theme.h"
#include "app/screens/banners.h"
#include "app/screens/sign_in.h"
#include "core/jsonx.h"
#include "core/sites.h"
#include "core/text.h"
#include "i18n/i18n.h"

#ifndef BRISQUEL_CHROME_DOWNLOAD_URL
// A build can define its own address beforehand; this value applies only when it has not.
#define BRISQUEL_CHROME_DOWNLOAD_URL "https://www.google.com/chrome/"
#endif

namespace brisquel::app {

namespace jx = core::jsonx;
using kit::set_fg;

// ---------------------------------------------------------------- decisions

namespace login {

// The game's translated name, with the coming-soon text appended when the site does not offer the
// game yet.
std::string game_label(const i18n::I18n& tr, const std::string& site, const std::string& game) {
  std::string name = tr.t(sites::game_key(game));
  if (!sites::is_ready(site, game)) name += std::string(SEP) + tr.t("coming_soon");
  return name;
}

// Takes the first ready game in the catalogue's order. With none ready it falls back to the first
// listed, and a site without games gives an empty string.
std::string game_after_site_pick(const std::string& site) {
  const auto games = sites::games_for(site);
  for (const auto& g : games)
    if (sites::is_ready(site, g)) return g;
  return games.empty() ? std::string() : games.front();
}

// A settings document without the map, or with something other than an object in its place, reads
// as no saved address.
std::string saved_addr(const config::Settings& s, const std::string& site) {
  const auto* map = jx::get(s, "site_addr");
  if (!map || !map->is_object()) return {};
  return jx::text(*map, site, "");
}

// Works out what a typed address would change without touching the settings; _addr_commit applies
// the result. Blank input is valid and means the site's own entry is removed. Input that cannot be
// normalised answers ok = false with no other field filled.
AddrCommit addr_commit(const config::Settings& s, const std::string& site, const std::string& typed) {
  AddrCommit out;
  const std::string raw = core::trim(typed);
  if (!raw.empty()) {
    auto val = sites::norm_addr(raw);
    if (!val) {
      out.ok = false;
      return out;
    }
    out.value = *val;
    if (*val != raw) out.rewrite = *val;
  }
  const auto* stored = jx::get(s, "site_addr");
  // Edits a copy so the other sites' addresses survive. A stored value that is not an object is
  // replaced by a fresh one.
  nlohmann::ordered_json copy = stored && stored->is_object() ? *stored : nlohmann::ordered_json::object();
  if (out.value.empty()) copy.erase(site);
  else copy[site] = out.value;
  // Set only when the map differs from the stored one, so committing the same address again causes
  // no save. A document without the map always gets one, even an empty one.
  if (!stored || *stored != copy) out.site_addr = std::move(copy);
  return out;
}

// Site and game fall back independently, and an empty string counts the same as no value.
std::pair<std::string, std::string> cur_pair(const std::optional<std::string>& site,
                                             const std::optional<std::string>& game) {
  return {site && !site->empty() ? *site : std::string(sites::DEFAULT_SITE),
          game && !game->empty() ? *game : std::string(sites::DEFAULT_GAME)};
}

// An unknown pair or a failing catalogue lookup counts as not a DB pair, so callers need no
// handling of their own.
bool pair_is_db(const std::string& site, const std::string& game) {
  try {
    auto g = sites::get(site, game);
    return g && g->provider == "db";
  } catch (...) {
    return false;
  }
}

std::string strip_text(const i18n::I18n& tr, const std::string& site, const std::string& game,
                       const std::optional<std::pair<int, int>>& db_counts) {
  // The counts are left out for a pair that is not DB even when the caller has them. The first
  // count fills n and also picks the plural form; the second fills use.
  std::string text = sites::brand(site) + std::string(SEP) + tr.t(sites::game_key(game));
  if (db_counts && pair_is_db(site, game))
    text += std::string(SEP) + tr.t(tr.plural("db_strip_fmt", db_counts->first), {{"n", db_counts->first}, {"use", db_counts->second}});
  return text;
}

// Answers the new scroll position, or nothing when the field already fits with its margin. With a
// band of 300 px at 100 and a margin of 10, a field top at 95 gives 85, and a field bottom at 420
// in 800 px of content gives 130. The top is tested first, so a field taller than the band shows
// its beginning.
std::optional<int> follow_scroll(int top, int bottom, int band_top, int band_h, int content_h, int margin) {
  const int h = std::max(content_h, 1);
  if (top - margin < band_top) return std::max(0, top - margin);
  if (bottom + margin > band_top + band_h) return std::min(h, bottom + margin - band_h);
  return std::nullopt;
}

}  // namespace login

// ---------------------------------------------------------------- widgets

namespace {

using kit::qs;

// Focus in and out of a field, and its Return key.
class FieldHook : public QObject {
 public:
  // The hook is a child of the widget it watches and goes with it, so nobody has to keep or delete
  // it.
  FieldHook(QWidget* w, std::function<void(bool)> focus, std::function<void()> enter = {})
      : QObject(w), focus_(std::move(focus)), enter_(std::move(enter)) {
    w->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::FocusIn && focus_) focus_(true);
    if (e->type() == QEvent::FocusOut && focus_) focus_(false);
    if (e->type() == QEvent::KeyPress && enter_) {
      const int k = static_cast<QKeyEvent*>(e)->key();
      if (k == Qt::Key_Return || k == Qt::Key_Enter) enter_();
    }
    // Never consumes the event: the field still handles its own focus change and key press after
    // the callbacks.
    return false;
  }

 private:
  std::function<void(bool)> focus_;
  std::function<void()> enter_;
};

// The scroll frame of the sign-in and sign-up screens: the bar shows only
// when the content is more than 1 px taller than the frame (hiding it
// returns to the top), the wheel scrolls only while it shows, and a field
// that takes the focus is brought into view with `margin` to spare.
class LoginScroll : public QScrollArea {
 public:
  LoginScroll(QWidget* parent, int margin) : QScrollArea(parent), margin_(margin) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With this as the context object the connection ends with the frame, although the application
    // outlives it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
  }
  void hold(QWidget* inner) {
    setWidget(inner);
    inner->installEventFilter(this);
  }
  bool bar_shown() const { return shown_; }

  // Decides again whether the bar is needed. It runs on resizes of the frame and viewport and on
  // layout changes of the content, so it must be cheap and do nothing when the answer stays the
  // same.
  void sync() {
    QWidget* in = widget();
    if (!in) return;
    const int vw = viewport()->width(), vh = viewport()->height();
    // Before the first real layout the viewport has no useful size, and measuring against it would
    // switch the bar on wrongly.
    if (vw <= 1 || vh <= 1) return;
    // Wrapped labels grow taller as the width shrinks, so the height is asked for the present
    // viewport width where the content supports that, and never taken below its minimum.
    const int content = std::max(in->hasHeightForWidth() ? in->heightForWidth(vw) : in->sizeHint().height(),
                                 in->minimumSizeHint().height());
    const bool need = login::bar_needed(content, vh);
    if (need == shown_) return;
    // Stored before the policy changes, because that change can resize the viewport and bring sync
    // in again; the nested call must already see the new state.
    shown_ = need;
    setVerticalScrollBarPolicy(need ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    if (!need) verticalScrollBar()->setValue(0);
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QScrollArea::resizeEvent(e);
    sync();
  }
  bool viewportEvent(QEvent* e) override {
    const bool r = QScrollArea::viewportEvent(e);
    if (e->type() == QEvent::Resize) sync();
    return r;
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    // The base class goes first so that the content is resized before it is measured.
    const bool r = QScrollArea::eventFilter(o, e);
    if (o == widget() && (e->type() == QEvent::LayoutRequest || e->type() == QEvent::Resize)) sync();
    return r;
  }
  void wheelEvent(QWheelEvent* e) override {
    // Accepting the event without scrolling keeps it from passing on to the parent widget.
    if (!shown_) {
      e->accept();
      return;
    }
    QScrollArea::wheelEvent(e);
  }
  // Tab moves on like anywhere else; the focus follow below keeps its own margin.
  bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }

 private:
  void follow(QWidget* now) {
    // focusChanged reports every widget of the application, so anything outside this frame's
    // content is ignored. Without the bar everything fits and there is nothing to follow.
    if (!shown_ || !now || !widget() || !widget()->isAncestorOf(now) || !now->hasFocus()) return;
    // The field may sit several widgets deep; its position is needed in the content's coordinates,
    // the ones the scroll bar's value uses.
    const int top = now->mapTo(widget(), QPoint(0, 0)).y();
    const int content = std::max({widget()->height(), viewport()->height(), 1});
    if (auto to = login::follow_scroll(top, top + now->height(), verticalScrollBar()->value(), viewport()->height(),
                                       content, margin_))
      verticalScrollBar()->setValue(*to);
  }

  int margin_;
  bool shown_ = false;
};

// A caption over a field.
QLabel* field_caption(const kit::Kit& k, QWidget* parent, const QString& text, std::string_view fg = "text3",
                std::string_view bg = "") {
  // The parent must already have a layout; the caption goes to its end.
  QLabel* l = k.label(parent, text, k.font(config::FS_CAP), fg, bg);
  parent->layout()->addWidget(l);
  return l;
}

// A flat field in a rounded `input` box whose edge lights while the field
// has the focus; the box's row is open for more widgets at the right.
struct FieldBox {
  kit::RoundBox* box;
  QHBoxLayout* row;
  QLineEdit* edit;
};
// The box is made but put in no layout: the caller places it, after adding any further widgets to
// the row. The field stretches, so those stay at the right edge.
FieldBox field_box(const kit::Kit& k, QWidget* parent, const QFont& font, bool masked) {
  kit::RoundBox::Options bo;
  bo.fill = "input";
  bo.border = "edge";
  bo.radius = k.px(9);
  auto* box = new kit::RoundBox(parent, bo);
  auto* row = kit::row_layout(box->inner(), QMargins(6, 2, 6, 2));
  auto* e = new QLineEdit(box->inner());
  e->setFrame(false);
  e->setFont(font);
  e->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: none; "
                                  "lineedit-password-character: 8226; }")
                       .arg(qs(config::col("input")), qs(config::col("text"))));
  if (masked) e->setEchoMode(QLineEdit::Password);
  row->addWidget(e, 1);
  return {box, row, e};
}

// The box's edge follows the field's focus; `focus_out` runs after it.
void light_on_focus(const FieldBox& f, std::function<void()> focus_out = {}, std::function<void()> enter = {}) {
  // Focus can leave the field while its screen is being torn down, so the box is held weakly and
  // checked before it is coloured.
  QPointer<kit::RoundBox> pb(f.box);
  new FieldHook(
      f.edit,
      [pb, focus_out](bool in) {
        if (pb) pb->set_colors(std::nullopt, std::string(in ? "acc_tx" : "edge"));
        if (!in && focus_out) focus_out();
      },
      std::move(enter));
}

}  // namespace

}  // namespace brisquel::app

namespace brisquel::screens {

using namespace app;

// The constructor makes the object a direct child of the window under this name, which is how
// later calls find the same one. Changing the name in one place only would make a new object at
// each call.
SignIn& SignIn::of(Shell& w) {
  if (auto* p = w.widget().findChild<SignIn*>(QStringLiteral("sign_in"), Qt::FindDirectChildrenOnly)) return *p;
  return *new SignIn(w);
}

SignIn::SignIn(Shell& w) : QObject(&w.widget()), w_(w) { setObjectName(QStringLiteral("sign_in")); }

SignIn::~SignIn() = default;

// Needs screen_ set and given a vertical box layout beforehand; both are relied on without a
// check. Answers the inner widget, still without a layout, for the caller to fill.
QWidget* SignIn::_login_scroll() {
  auto* sa = new LoginScroll(screen_, w_.px(10));
  sa->setObjectName("login_scroll");
  kit::set_bg(sa, "bg");
  kit::set_bg(sa->viewport(), "bg");
  auto* inner = new QWidget();
  inner->setObjectName("login_inner");
  kit::set_bg(inner, "bg");
  sa->hold(inner);
  screen_->layout()->addWidget(sa);
  static_cast<QVBoxLayout*>(screen_->layout())->setStretchFactor(sa, 1);
  login_sa_ = sa;
  return inner;
}

// False as well when no scroll frame exists.
bool SignIn::login_bar_shown() const {
  auto* sa = dynamic_cast<LoginScroll*>(login_sa_.data());
  return sa && sa->bar_shown();
}

// The parent must have a box layout, since the cast is not checked.
QLineEdit* SignIn::_entry(QWidget* parent, const QString& text, bool masked) {
  const FieldBox f = field_box(w_.kit(), parent, w_.kit().font(config::FS_EMPH), masked);
  f.edit->setText(text);
  light_on_focus(f);
  auto* l = static_cast<QBoxLayout*>(parent->layout());
  l->addSpacing(4);
  l->addWidget(f.box);
  l->addSpacing(4);
  return f.edit;
}

// An empty key clears the line. Without a message label the call does nothing, so it can come
// while another screen shows.
void SignIn::_login_note(std::string_view key, std::string_view colour) {
  try {
    if (!_login_msg) return;
    _login_msg->setText(key.empty() ? QString() : qs(w_.i18n().t(key)));
    set_fg(_login_msg, colour);
  } catch (...) {  // a line that is gone needs no text
  }
}

// Builds the screen from top to bottom, with the saved id, password and remember choice filled in.
// The scroll frame comes first because everything else goes into its inner widget.
void SignIn::_render_login(QWidget* screen) {
  screen_ = screen;
  QWidget* inner = _login_scroll();
  auto* l = kit::col_layout(inner, QMargins(24, 22, 24, 16));

  auto* brand = new QWidget(inner);
  auto* bl = kit::row_layout(brand);
  bl->addWidget(w_._logo_mark(brand, "bg", 8), 0, Qt::AlignVCenter);
  bl->addSpacing(w_.px(8));
  bl->addWidget(w_.kit().label(brand, QStringLiteral("Brisquel"), w_.kit().font(config::FS_EMPH, true), "text"), 0,
                Qt::AlignVCenter);
  bl->addStretch(1);
  l->addWidget(brand);
  l->addSpacing(w_.px(10));
  l->addWidget(w_.kit().label(inner, qs(w_.i18n().t("login")), w_.kit().font(config::FS_BIG, true), "text"));
  l->addWidget(w_.kit().label(inner, qs(w_.i18n().t("login_sub")), w_.kit().font(config::FS_BODY), "text2"));
  l->addSpacing(w_.px(12));

  kit::CardOpts co;
  co.radius = 14;
  QWidget* card = w_.kit()._rcard(inner, co);
  card->setObjectName("login_card");
  l->addWidget(kit::Kit::box_of(card));
  kit::col_layout(card, QMargins(w_.px(16), w_.px(12), w_.px(16), w_.px(10)));
  // The card's layout has to exist before this call, as the pick adds its fields to it straight
  // away.
  w_._safe([this](QWidget* p) { _site_game_pick(p); }, card, "site");

  field_caption(w_.kit(), card, qs(w_.i18n().t("id")), "text3", "card");
  _id_var = _entry(card, qs(jx::text(w_.settings().doc, "saved_id", "")), false);
  _id_var->setObjectName("login_id");
  field_caption(w_.kit(), card, qs(w_.i18n().t("pw")), "text3", "card");
  std::string pw;
  try {
    pw = w_.backend().decrypt(jx::text(w_.settings().doc, "saved_pw", ""));
  } catch (...) {  // an unreadable password shows an empty field
  }
  _pw_var = _entry(card, qs(pw), true);
  _pw_var->setObjectName("login_pw");
  pw.assign(pw.size(), '\0');

  const auto* remember = jx::get(w_.settings().doc, "remember");
  // Remembering is on when the settings hold no choice yet.
  _save_var = new kit::BoolVar(remember ? jx::truthy(*remember) : true, card);
  QWidget* check = w_.kit()._check_box(card, qs(w_.i18n().t("save")), _save_var, "card", [] {});
  card->layout()->addWidget(check);

  _login_msg = w_.kit().label(card, {}, w_.kit().font(config::FS_BODY), "amber", "card");
  _login_msg->setObjectName("login_msg");
  _login_msg->setWordWrap(true);
  _login_msg->setProperty("_bq_wrap", true);
  card->layout()->addWidget(_login_msg);
  // login_action, when set, replaces the built-in sign-in. It is looked up at the click, so it can
  // be set after the screen is built.
  auto* btn = w_.kit()._big_btn(card, qs(w_.i18n().t("login")), "blue", [this] {
    if (login_action) login_action();
    else _do_login();
  });
  btn->setObjectName("login_btn");
  // A screen built again during a sign-in must not offer the button a second time.
  btn->setEnabled(!_login_busy);

  auto* links = new QWidget(inner);
  auto* ll = kit::row_layout(links, {}, w_.px(6));
  ll->addStretch(1);
  ll->addWidget(w_.kit().label(links, qs(w_.i18n().t("no_account")), w_.kit().font(config::FS_BODY), "text3"));
  QLabel* su = w_.kit().label(links, qs(w_.i18n().t("signup")), w_.kit().font(config::FS_BODY, true), "acc_tx");
  su->setObjectName("signup_link");
  su->setCursor(Qt::PointingHandCursor);
  kit::on_click(su, [this] { _goto_signup(); });
  ll->addWidget(su);
  ll->addStretch(1);
  l->addSpacing(w_.px(10));
  l->addWidget(links);

  Banners::of(w_)._support_card(inner);
  Banners::of(w_)._channel_card(inner);
  _chrome_notice(inner);
  l->addStretch(1);
}

// Starts from the saved pair after sites::normalize, kept in _sel_site and _sel_game. The
// normalised pair is not written back here; only a pick saves.
void SignIn::_site_game_pick(QWidget* parent) {
  std::tie(_sel_site, _sel_game) = sites::normalize(jx::text(w_.settings().doc, "site", ""), jx::text(w_.settings().doc, "game", ""));
  auto* pl = static_cast<QBoxLayout*>(parent->layout());
  field_caption(w_.kit(), parent, qs(w_.i18n().t("site_lbl")), "text3", "card");
  std::vector<std::pair<std::string, QString>> site_items;
  for (const auto& s : sites::list_sites()) site_items.emplace_back(s, qs(sites::brand(s)));
  auto* site_holder = new QWidget(parent);
  kit::col_layout(site_holder);
  pl->addWidget(site_holder);
  _site_box = w_.kit()._dropdown(site_holder, qs(sites::brand(_sel_site)), site_items,
                              [this](const std::string& s) { _pick_site(s); });
  _site_box->setObjectName("site_box");
  pl->addSpacing(6);
  field_caption(w_.kit(), parent, qs(w_.i18n().t("game_lbl")), "text3", "card");
  auto* game_holder = new QWidget(parent);
  kit::col_layout(game_holder);
  pl->addWidget(game_holder);
  // Created empty: _fill_game_box at the end gives it its entries and label, the same way as after
  // a pick.
  _game_box = w_.kit()._dropdown(game_holder, {}, {}, [this](const std::string& g) { _pick_game(g); });
  _game_box->setObjectName("game_box");

  // The address field has a holder of its own so that _pick_site can swap it without building the
  // rest of the card again.
  _addr_holder = new QWidget(parent);
  kit::col_layout(_addr_holder);
  pl->addWidget(_addr_holder);
  if (!_addr_box(_addr_holder, [this] { return _sel_site; }, "card")) {
    auto* gap = new QWidget(_addr_holder);
    gap->setFixedHeight(1);
    _addr_holder->layout()->addWidget(gap);
  }
  pl->addSpacing(w_.px(4));
  _fill_game_box();
}

std::string SignIn::_game_label(const std::string& site, const std::string& game) const {
  return login::game_label(w_.i18n(), site, game);
}

// Refills the menu and both labels from the current selection. Call it after _sel_site and
// _sel_game have changed, not before.
void SignIn::_fill_game_box() {
  try {
    if (!_game_box) return;
    QMenu* menu = _game_box->menu();
    menu->clear();
    // The rule is appended once; without this test the style sheet would grow with each refill.
    if (!menu->styleSheet().contains(QStringLiteral(":disabled")))
      menu->setStyleSheet(menu->styleSheet() +
                          QStringLiteral("QMenu::item:disabled { color: %1; }").arg(qs(config::col("text3"))));
    for (const auto& g : sites::games_for(_sel_site)) {
      // Qt reads a single ampersand in a menu text as a shortcut mark, so "A & B" is passed as "A
      // && B" to show as written.
      QAction* a = menu->addAction(qs(_game_label(_sel_site, g)).replace('&', QStringLiteral("&&")));
      // Games that are not ready stay listed but cannot be chosen.
      a->setEnabled(sites::is_ready(_sel_site, g));
      a->setData(qs(g));
      connect(a, &QAction::triggered, this, [this, g] { _pick_game(g); });
    }
    // The selected game may itself not be ready, when the site has no ready one; it is then shown
    // in the dimmer colour.
    _game_box->label()->setText(qs(_game_label(_sel_site, _sel_game)));
    set_fg(_game_box->label(), sites::is_ready(_sel_site, _sel_game) ? "text" : "text3");
    if (_site_box) _site_box->label()->setText(qs(sites::brand(_sel_site)));
  } catch (...) {  // a box that cannot be refilled keeps its old look
  }
}

void SignIn::_save_site_game() {
  // The document in memory changes first, so a failed write to disk loses nothing until the
  // program ends.
  w_.settings().doc["site"] = _sel_site;
  w_.settings().doc["game"] = _sel_game;
  try {
    w_.settings().save_local();
  } catch (...) {  // the choice still holds for this session
  }
}

// Picking the site already chosen changes nothing, which keeps the chosen game from being reset to
// the site's first ready one.
void SignIn::_pick_site(const std::string& site) {
  if (site == _sel_site) return;
  _sel_site = site;
  _sel_game = login::game_after_site_pick(site);
  _save_site_game();
  _fill_game_box();
  // Clears the holder for the new site. The old widgets are hidden at once, since deleteLater acts
  // only back in the event loop, and the loop after them removes the spacing _addr_box had added.
  // A site without an address field leaves a 1 px filler.
  if (_addr_holder) {
    for (QWidget* w : _addr_holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      _addr_holder->layout()->removeWidget(w);
      w->hide();
      w->deleteLater();
    }
    while (QLayoutItem* it = _addr_holder->layout()->takeAt(0)) delete it;
    if (!_addr_box(_addr_holder, [this] { return _sel_site; }, "card")) {
      auto* gap = new QWidget(_addr_holder);
      gap->setFixedHeight(1);
      _addr_holder->layout()->addWidget(gap);
    }
  }
  // A message about the previous choice no longer applies.
  _login_note("", "amber");
}

void SignIn::_pick_game(const std::string& game) {
  if (!sites::is_ready(_sel_site, game)) return;
  _sel_game = game;
  _save_site_game();
  _fill_game_box();
  _login_note("", "amber");
}

std::string SignIn::_site_addr_saved(const std::string& site) const { return login::saved_addr(w_.settings().doc, site); }

// Hands the catalogue the saved address, or none when nothing is saved for the site.
void SignIn::_apply_site_addr(const std::string& site) {
  try {
    const std::string a = _site_addr_saved(site);
    sites::set_custom(site, a.empty() ? std::nullopt : std::optional<std::string>(a));
  } catch (...) {  // the catalogue keeps the address it had
  }
}

// Answers nullptr and builds nothing for a site that is not DB; the caller then adds its own
// filler. The parent must have a box layout.
QWidget* SignIn::_addr_box(QWidget* parent, std::function<std::string()> site_fn, std::string_view bg) {
  const std::string site = site_fn();
  if (!sites::is_db_site(site)) return nullptr;
  // Typed text that is not committed yet survives a rebuild for the same site. Only a change of
  // site loads the saved address again.
  if (!_addr_var || _addr_var_site != site) {
    _addr_var = _site_addr_saved(site);
    _addr_var_site = site;
  }
  auto* frame = new QWidget(parent);
  frame->setObjectName("addr_box");
  kit::set_bg(frame, bg);
  auto* fl = kit::col_layout(frame);
  static_cast<QBoxLayout*>(parent->layout())->addSpacing(w_.px(6));
  parent->layout()->addWidget(frame);
  field_caption(w_.kit(), frame, qs(w_.i18n().t("site_addr_lbl")), "text3", bg);

  const FieldBox f = field_box(w_.kit(), frame, w_.kit().font(config::FS_BODY), false);
  QLineEdit* e = f.edit;
  e->setObjectName("addr_edit");
  e->setText(qs(*_addr_var));
  QLabel* clear = w_.kit().label(f.box->inner(), QStringLiteral("×"), w_.kit().font(config::FS_EMPH), "text3", "input");
  clear->setObjectName("addr_clear");
  clear->setCursor(Qt::PointingHandCursor);
  f.row->addWidget(clear);
  fl->addSpacing(2);
  fl->addWidget(f.box);

  QLabel* hint = w_.kit().label(frame, qs(w_.i18n().t("site_addr_hint")), w_.kit().font(config::FS_CAP), "text3", bg);
  hint->setObjectName("addr_hint");
  hint->setWordWrap(true);
  hint->setProperty("_bq_wrap", true);
  fl->addWidget(hint);
  // One label serves both as the hint and as the error line; _addr_note rewords it.
  _addr_msg = hint;
  _addr_edit = e;

  // textEdited fires for the user's typing only, so code that changes the field's text has to
  // update _addr_var itself.
  connect(e, &QLineEdit::textEdited, this, [this](const QString& t) { _addr_var = t.toStdString(); });
  // Leaving the field and pressing Return both commit. The site is asked for at that moment
  // through site_fn, not fixed when the field is built.
  light_on_focus(
      f, [this, site_fn] { _addr_commit(site_fn()); }, [this, site_fn] { _addr_commit(site_fn()); });
  QPointer<QLineEdit> pe(e);
  kit::on_click(clear, [this, pe, site_fn] {
    // Set by hand because clearing the field from code does not emit textEdited; the commit after
    // it would otherwise still use the old address.
    _addr_var = std::string();
    if (pe) pe->clear();
    _addr_commit(site_fn());
  });
  return frame;
}

void SignIn::_addr_note(std::string_view key, bool warn) {
  try {
    if (!_addr_msg) return;
    _addr_msg->setText(qs(w_.i18n().t(key)));
    set_fg(_addr_msg, warn ? "amber" : "text3");
  } catch (...) {
  }
}

// Checks, stores and applies the typed address. False means only that the address is malformed,
// and then neither the settings nor the catalogue change. Having nothing to commit counts as
// success.
bool SignIn::_addr_commit(const std::string& site) {
  // When _pick_site hides a focused field, its focus-out arrives with the new site already
  // selected. The comparison with _addr_var_site stops the old site's text from being saved under
  // the new one.
  if (!_addr_var || _addr_var_site != site || !sites::is_db_site(site)) return true;
  const login::AddrCommit c = login::addr_commit(w_.settings().doc, site, *_addr_var);
  if (!c.ok) {
    _addr_note("site_addr_bad", true);
    return false;
  }
  // The field then shows the normalised form that is stored, not what was typed.
  if (c.rewrite) {
    _addr_var = *c.rewrite;
    if (_addr_edit) _addr_edit->setText(qs(*c.rewrite));
  }
  if (c.site_addr) {
    w_.settings().doc["site_addr"] = *c.site_addr;
    try {
      w_.settings().save_local();
    } catch (...) {  // the address still holds for this session
    }
  }
  try {
    sites::set_custom(site, c.value.empty() ? std::nullopt : std::optional<std::string>(c.value));
  } catch (...) {
  }
  _addr_note("site_addr_hint", false);
  return true;
}

// Reads the window state's current pair, with defaults for missing parts, not the choice on the
// sign-in card.
std::pair<std::string, std::string> SignIn::_cur_site_game() const { return login::cur_pair(w_.state().cur_site, w_.state().cur_game); }

bool SignIn::_site_is_db() const {
  const auto [s, g] = _cur_site_game();
  return login::pair_is_db(s, g);
}

std::string SignIn::_sg_strip_text() const {
  const auto [s, g] = _cur_site_game();
  // Stays empty when the backend cannot answer, and the strip then shows site and game alone.
  std::optional<std::pair<int, int>> counts;
  try {
    counts = w_.backend().db_counts();
  } catch (...) {
  }
  return login::strip_text(w_.i18n(), s, g, counts);
}

QWidget* SignIn::_site_game_strip(QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName("sg_strip");
  kit::set_bg(row, "bg");
  auto* rl = kit::row_layout(row, QMargins(0, w_.px(2), 0, w_.px(4)));
  rl->addWidget(w_.kit()._dot(row, "acc_tx", "bg", 6), 0, Qt::AlignVCenter);
  rl->addSpacing(w_.px(6));
  // The label is kept so that _db_strip_tick can renew its text without building the strip again.
  _sg_strip_lbl = w_.kit().label(row, qs(_sg_strip_text()), w_.kit().font(config::FS_CAP), "text3", "bg");
  rl->addWidget(_sg_strip_lbl, 1);
  if (parent->layout()) parent->layout()->addWidget(row);
  return row;
}

void SignIn::_db_strip_tick() {
  // Counts appear only for a DB pair, so there is nothing to renew for others.
  if (!_sg_strip_lbl || !_site_is_db()) return;
  const QString t = qs(_sg_strip_text());
  if (_sg_strip_lbl->text() != t) _sg_strip_lbl->setText(t);
}

std::string SignIn::chrome_download_url() { return BRISQUEL_CHROME_DOWNLOAD_URL; }

void SignIn::_chrome_notice(QWidget* parent) {
  // Only a lookup that succeeds and finds nothing shows the warning with its download link;
  // otherwise the row is the plain requirement line.
  bool found = true;
  try {
    found = w_.backend().find_chrome().has_value();
  } catch (...) {  // a lookup that fails must not warn for nothing
  }
  auto* row = new QWidget(parent);
  row->setObjectName(found ? "chrome_ok" : "chrome_missing");
  auto* rl = kit::row_layout(row, {}, w_.px(6));
  rl->addStretch(1);
  if (found) {
    rl->addWidget(w_.kit()._icon_label(row, "check", "text3", "bg", 13), 0, Qt::AlignVCenter);
    rl->addWidget(w_.kit().label(row, qs(w_.i18n().t("chrome_need")), w_.kit().font(config::FS_CAP), "text2"), 0,
                  Qt::AlignVCenter);
  } else {
    rl->addWidget(w_.kit()._icon_label(row, "warn", "amber", "bg", 14), 0, Qt::AlignVCenter);
    QLabel* msg = w_.kit().label(row, qs(w_.i18n().t("chrome_missing")), w_.kit().font(config::FS_BODY, true), "amber");
    msg->setWordWrap(true);
    msg->setProperty("_bq_wrap", true);
    rl->addWidget(msg, 0, Qt::AlignVCenter);
    QLabel* get = w_.kit().label(row, qs(w_.i18n().t("chrome_get")), w_.kit().font(config::FS_BODY, true), "acc_tx");
    get->setObjectName("chrome_get");
    get->setCursor(Qt::PointingHandCursor);
    kit::on_click(get, [this] { w_._open_url(chrome_download_url()); });
    rl->addWidget(get, 0, Qt::AlignVCenter);
  }
  rl->addStretch(1);
  auto* pl = static_cast<QBoxLayout*>(parent->layout());
  pl->addSpacing(10);
  pl->addWidget(row);
}

void install_sign_in(Shell& w) {
  // The hooks hold the object weakly because it belongs to the window's widget; once it is gone
  // they do nothing.
  QPointer<SignIn> s(&SignIn::of(w));
  w.hooks().screen_builders["LOGIN"] = [s](QWidget* p) {
    if (s) s->_render_login(p);
  };
  w.hooks().screen_builders["SIGNUP"] = [s](QWidget* p) {
    if (s) s->_render_signup(p);
  };
  // Lets code that knows only the window's hooks write to the sign-in message line.
  w.hooks().login_note = [s](std::string_view key, std::string_view colour) {
    if (s) s->_login_note(key, colour);
  };
}

}  // namespace brisquel::screens
