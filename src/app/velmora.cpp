#include "app/velmora.h"

#include "app/fit/fit.h"
#include "app/kit/kit.h"
#include "app/view/links.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/error_hook.h"
#include "app/kit/colors.h"
#include "app/kit/log_view.h"
#include "app/kit/round.h"
#include "app/kit/ui_theme.h"
#include "app/start_notices.h"
#include "app/view/methods.h"
#include "core/jsonx.h"
#include "core/settings_store.h"
#include "core/text.h"

#ifndef BRISQUEL_SITE_LABEL
#define BRISQUEL_SITE_LABEL "brisquel.app"
#endif

namespace brisquel::app {

namespace jx = core::jsonx;
using kit::set_bg;

namespace {

using kit::qs;

// Milliseconds on the steady clock: the close's wait for a hand is a span a
// wall-clock step must not cut short or stretch.
qint64 steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

QColor qc(std::string_view colour) {
  auto v = kit::_rgb(kit::col_or(colour));
  return v ? QColor(v->r, v->g, v->b) : QColor();
}

// A line `h` pixels high in a palette colour.
QFrame* hline(QWidget* parent, std::string_view colour, int h = 1) {
  auto* f = new QFrame(parent);
  f->setFixedHeight(h);
  set_bg(f, colour);
  return f;
}

// Press, enter and leave of one widget, handed to functions.
class PointerHook : public QObject {
 public:
  PointerHook(QWidget* w, std::function<void()> press, std::function<void(bool)> hover)
      : QObject(w), press_(std::move(press)), hover_(std::move(hover)) {
    w->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton && press_) {
          press_();
          return true;
        }
        break;
      case QEvent::Enter:
        if (hover_) hover_(true);
        break;
      case QEvent::Leave:
        if (hover_) hover_(false);
        break;
      default: break;
    }
    return false;
  }

 private:
  std::function<void()> press_;
  std::function<void(bool)> hover_;
};

// The logo: a two-by-two grid of dots, blue top left, red on the right,
// the bottom-left cell empty.
class LogoMark : public QWidget {
 public:
  LogoMark(QWidget* parent, std::string bg, int d, int g) : QWidget(parent), bg_(std::move(bg)), d_(d), g_(g) {
    setFixedSize(2 * d + g, 2 * d + g);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), qc(bg_));
    p.setPen(Qt::NoPen);
    const int pitch = d_ + g_;
    const std::pair<std::pair<int, int>, const char*> dots[] = {{{0, 0}, "blue"}, {{1, 0}, "red"}, {{1, 1}, "red"}};
    for (const auto& [cell, colour] : dots) {
      p.setBrush(qc(colour));
      p.drawEllipse(QRectF(cell.first * pitch, cell.second * pitch, d_, d_));
    }
  }

 private:
  std::string bg_;
  int d_, g_;
};

// Editors keep the keyboard focus when pressed; anything else takes it away from them.
bool is_editor(QWidget* w) {
  for (int depth = 0; w && depth < 3; ++depth, w = w->parentWidget()) {
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
        qobject_cast<kit::LogView*>(w) ||
        qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractItemView*>(w) ||
        qobject_cast<QMenu*>(w) || qobject_cast<QMenuBar*>(w))
      return true;
    if (w->isWindow()) break;
  }
  return false;
}

// A spin box, time picker or drop-down list that a wheel over `w` would turn.
QWidget* wheel_picker(QWidget* w) {
  for (int depth = 0; w && depth < 3; ++depth, w = w->parentWidget()) {
    if (qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w)) return w;
    if (w->isWindow()) break;
  }
  return nullptr;
}

// The page a wheel passing over `w` scrolls: the nearest scroll area around it.
QAbstractScrollArea* page_around(QWidget* w) {
  for (QWidget* p = w ? w->parentWidget() : nullptr; p && !p->isWindow(); p = p->parentWidget())
    if (auto* a = qobject_cast<QAbstractScrollArea*>(p)) return a;
  return nullptr;
}

}  // namespace

const std::vector<std::string> Brisquel::TABS{"run", "bet", "pattern", "settings"};
const std::vector<std::string> Brisquel::BJ_TABS{"run", "bet", "rules", "settings"};

namespace {

bool is_kept(const QWidget* w) { return w->property(Shell::KEPT_PART).toBool(); }

// Empties the tab content `tab` for a build in place when one of its own
// children is a kept part, and answers it; otherwise leaves it and answers
// nullptr. Hiding the old tab whole would hide the kept parts too, and
// showing them again costs as much as building them.
QWidget* clear_around_kept(QWidget* tab, QWidget* window) {
  if (!tab || !tab->layout()) return nullptr;
  const QList<QWidget*> kids = tab->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  if (std::none_of(kids.begin(), kids.end(), is_kept)) return nullptr;
  // The focus leaves a removed widget as a press on a plain part would take
  // it, not to the next widget in the chain (perhaps a kept button).
  if (QWidget* f = QApplication::focusWidget(); f && tab->isAncestorOf(f)) {
    QWidget* part = f;
    while (part->parentWidget() != tab) part = part->parentWidget();
    if (!is_kept(part)) window->setFocus(Qt::OtherFocusReason);
  }
  while (QLayoutItem* it = tab->layout()->takeAt(0)) delete it;
  for (QWidget* k : kids) {
    if (is_kept(k)) continue;
    k->hide();
    k->deleteLater();
  }
  // Until the build ends (show_in_place): each part shown into a shown
  // holder would lay the whole tab out again.
  tab->layout()->setEnabled(false);
  return tab;
}

// Ends a build in place: the new parts shown together with one layout pass,
// as a new holder would show them; a kept part the build did not place
// again must not show at its old spot.
void show_in_place(QWidget* tab) {
  QLayout* l = tab->layout();
  // A part shown into a shown holder lays itself out at once at the size it
  // has (Qt's stand-in for a widget never sized): given the holder's width
  // first, it is not laid out narrow and then again.
  const QMargins m = l->contentsMargins();
  const int wide = tab->width() - m.left() - m.right();
  for (QWidget* k : tab->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (k->isWindow()) continue;
    if (is_kept(k) && l->indexOf(k) < 0) {
      if (!k->isHidden()) k->hide();
    } else if (k->isHidden() && !k->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
      if (wide > 0 && !k->testAttribute(Qt::WA_Resized))
        k->resize(wide, k->hasHeightForWidth() ? k->heightForWidth(wide) : k->sizeHint().height());
      k->show();
    }
  }
  l->setEnabled(true);
  // Its height went with what it held while the build ran: laid out at
  // that height the kept parts would be squeezed, then laid out again.
  if (l->hasHeightForWidth()) tab->resize(tab->width(), l->totalHeightForWidth(tab->width()));
  l->activate();
}

std::string tab_key_text(std::string_view key, bool bj) {
  if (bj && key == "bet") return "bj_tab_bet";
  if (bj && key == "rules") return "bj_tab_rules";
  return "tab_" + std::string(key);
}
}  // namespace

// ---------------------------------------------------------------- construction

Brisquel::Options Brisquel::offscreen(service::BackendApi* backend, UiScheduler* scheduler) {
  Options o;
  o.backend = backend;
  o.scheduler = scheduler;
  o.screen = QRect(0, 0, 1920, 1080);
  o.device_ratio = 1.0;
  return o;
}

Brisquel::Brisquel(Options o)
    : QMainWindow(nullptr),
      backend_(o.backend),
      own_sched_(o.scheduler ? nullptr : std::make_unique<QtScheduler>()),
      sched_(o.scheduler ? o.scheduler : own_sched_.get()),
      tables_(o.tables ? o.tables : &i18n::strings()),
      i18n_("ko", *tables_),
      fixed_screen_(o.screen),
      settings_(*o.backend) {
  // Settings, language and fonts before any widget is built.
  const std::string stored_lang = jx::text(settings_.doc, "lang", "");
  i18n_.set(stored_lang.empty() ? _first_lang() : stored_lang);
  // Until a language is chosen the methods still carry the shipped file's
  // Korean names (or their translation from an earlier start).
  if (stored_lang.empty() && name_shipped_methods(settings_.doc, *tables_, "ko", i18n_.lang())) settings_.save_local();
  kit::apply_fonts(i18n_.lang());
  kit_ = std::make_unique<kit::Kit>(scale_, i18n_, [this] { return backend_->get_picks(); });

  sched_->after(1500, this, [this] { backend_->set_game_currency_pref(settings_.doc); });
  backend_->set_lang(i18n_.lang());

  // Editing state; stored pick rules never stay in the file.
  {
    view::Methods methods({&settings_.doc, &i18n_, [this] { return backend_->get_picks(); }, {}});
    if (methods.clean_on_load()) settings_.save_local();
  }
  complete_patterns(settings_.doc);
  edit_ = edit_state_of(settings_.doc);

  setWindowTitle(caption());
  _set_icon();
  set_bg(this, "bg");

  if (migrate_scale(settings_.doc)) settings_.save_local();
  const nlohmann::ordered_json* stored_pct = jx::get(settings_.doc, "ui_scale");
  _apply_ui_scale(stored_pct && jx::truthy(*stored_pct) ? *stored_pct : nlohmann::ordered_json(70), false);
  _place_window();

  kit::dark_titlebar_when_shown(this, std::string(config::col("bg")), std::string(config::col("border2")));
  // Clicks anywhere (focus release) and the wheel (the tab area) are the window's.
  qApp->installEventFilter(this);
  set_error_toast([this](const std::string& t) { _toast(t); });

  root_ = new QWidget(this);
  set_bg(root_, "bg");
  root_layout_ = kit::col_layout(root_);
  setCentralWidget(root_);
  _build_titlebar();
  build_body();


  sched_->after(0, this, [this] { _pin_geometry(); });
  sched_->after(1000, this, [this] { _tick(); });
}

Brisquel::~Brisquel() {
  // An editor hands in what it holds when it loses the focus: let it while
  // the window is whole (the widget's own close below runs after it is not).
  hide();
  set_error_toast({});
  if (qApp) qApp->removeEventFilter(this);
}

QString Brisquel::caption() const {
  return qs(i18n_.t("app_title")) + QStringLiteral("  ·  ") + QStringLiteral(BRISQUEL_SITE_LABEL);
}

void Brisquel::_clear() {
  if (screen_) {
    if (body_ && body_->layout()) body_->layout()->removeWidget(screen_);
    screen_->hide();
    screen_->deleteLater();
  }
  screen_ = nullptr;
  status_refs_.clear();
  shell_sig_last_.reset();
}

void Brisquel::_set_icon() {
  for (const char* name : {"velmora.ico", "velmora.png"}) {
    const auto file = config::res(name);
    if (!std::filesystem::exists(file)) continue;
    QIcon icon(QString::fromStdString(file.string()));
    if (icon.isNull() || icon.availableSizes().isEmpty()) continue;
    setWindowIcon(icon);
    QApplication::setWindowIcon(icon);
    return;
  }
}

std::shared_ptr<core::UiDispatcher> Brisquel::ui_dispatcher() {
  if (!dispatcher) dispatcher = std::make_shared<QtDispatcher>();
  return dispatcher;
}

void Brisquel::_open_url(const std::string& address) {
  bool ok = false;
  try {
    // Only an https address goes to the system: a file: link would start a program.
    if (view::openable_link(address))
      ok = url_opener ? url_opener(address) : QDesktopServices::openUrl(QUrl(qs(address), QUrl::StrictMode));
  } catch (...) {
    ok = false;
  }
  if (ok) return;
  try {
    QClipboard* cb = QGuiApplication::clipboard();
    cb->clear();
    cb->setText(qs(address));
  } catch (...) {
  }
  if (state_.state_name == "LOGIN" && hooks_.login_note) hooks_.login_note("site_open_fail", "amber");
}

void Brisquel::_toast(const std::string& text) {
  last_toast_ = text;
  if (hooks_.toast_hook) hooks_.toast_hook(text);
}

void Brisquel::closeEvent(QCloseEvent* e) {
  if (_hold_for_hand([this] { close(); })) {
    e->ignore();
    return;
  }
  _on_close();
  e->accept();
}

bool Brisquel::_hold_for_hand(std::function<void()> then) {
  if (hand_waited_) return false;  // the wait is over: the close goes through
  if (after_hand_) return true;    // already waiting; the first request stands
  try {
    if (backend_->bj_running()) backend_->bj_stop();
    // The baccarat run ends too; only a stake that stands is waited for.
    if (backend_->status().running) backend_->stop_bot(false);
  } catch (...) {  // an engine that cannot answer is ended with the backend
  }
  if (!service::hand_in_play(*backend_)) return false;
  after_hand_ = std::move(then);
  // The engine writes a hand it could not finish down by its own bound,
  // counted from the Stop: the window waits no longer than that.
  qint64 wait_ms = HAND_WAIT_MS;
  if (auto left = service::hand_finish_left(*backend_))
    wait_ms = std::min<qint64>(wait_ms, static_cast<qint64>(std::max(0.0, *left) * 1000) + HAND_WAIT_GRACE_MS);
  hand_wait_until_ = steady_ms() + wait_ms;
  bool finishing = false;
  try {
    finishing = backend_->bj_finishing() || backend_->status().finishing;
  } catch (...) {
  }
  if (finishing) _toast(i18n_.t("close_finishing"));
  set_title_text();  // the title bar says why the window stays
  sched_->after(200, this, [this] { _hand_wait_tick(); });
  return true;
}

void Brisquel::_hand_wait_tick() {
  const bool running = service::hand_in_play(*backend_);
  if (running && steady_ms() < hand_wait_until_) {
    sched_->after(200, this, [this] { _hand_wait_tick(); });
    return;
  }
  // Ended, or past the bound: the backend's end writes down a hand still standing.
  hand_waited_ = true;
  auto then = std::move(after_hand_);
  after_hand_ = nullptr;
  if (then) then();
}

void Brisquel::_on_close() {
  _remember_window();
  settings_.save_local();
}

void Brisquel::quit() {
  if (_hold_for_hand([this] { quit(); })) return;
  try {
    _on_close();
  } catch (...) {  // leaving goes on; settings were saved before
  }
  if (quit_hook) quit_hook();
  else QCoreApplication::exit(0);
}

// ---------------------------------------------------------------- title bar

std::string Brisquel::_titlebar_text() const {
  if (after_hand_) return i18n_.t("close_finishing");
  const std::string version = "v" + std::string(config::VERSION);
  try {
    const nlohmann::json u = backend_->user();
    const std::string id = u.is_object() ? jx::text(u, "user_id", "") : "";
    if (!id.empty()) return id + "  ·  " + version;
  } catch (...) {  // an unreadable record reads as signed out
  }
  return version;
}

QWidget* Brisquel::_logo_mark(QWidget* parent, std::string_view background, int dot, int gap) const {
  return new LogoMark(parent, std::string(kit::col_or(background)), px(dot), px(gap));
}

void Brisquel::_build_titlebar() {
  titlebar_ = new QWidget(root_);
  set_bg(titlebar_, "bg_title");
  titlebar_->setFixedHeight(px(52));
  auto* col = kit::col_layout(titlebar_);
  auto* bar = new QWidget(titlebar_);
  auto* row = kit::row_layout(bar, QMargins(px(16), 0, px(14), 0));
  row->addWidget(_logo_mark(bar, "bg_title"), 0, Qt::AlignVCenter);
  row->addSpacing(px(10));
  title_lbl_ = kit_->label(bar, qs(_titlebar_text()), kit_->mono(config::FS_CAP), "text2", "bg_title");
  row->addWidget(title_lbl_, 0, Qt::AlignVCenter);
  row->addStretch(1);

  kit::RoundBox::Options bo;
  bo.fill = "card";
  bo.border = "border";
  bo.radius = px(9);
  lang_box_ = new kit::RoundBox(bar, bo);
  lang_box_->setObjectName(QStringLiteral("lang_box"));
  auto* inner = kit::row_layout(lang_box_->inner(), QMargins(8, 2, 8, 2));
  lang_icon_ = new QLabel(lang_box_->inner());
  // Its own ground, the same as the name's: never whatever shows behind it.
  set_bg(lang_icon_, "card");
  lang_btn_ = kit_->label(lang_box_->inner(), {}, kit_->font(config::FS_BODY), "text", "card");
  inner->addWidget(lang_icon_);
  inner->addWidget(lang_btn_);
  for (QWidget* w : std::initializer_list<QWidget*>{lang_btn_, lang_icon_, lang_box_, lang_box_->inner()}) {
    w->setCursor(Qt::PointingHandCursor);
    new PointerHook(
        w, [this] { _lang_menu(); },
        [this](bool in) {
          if (!lang_box_) return;
          lang_box_->set_colors(in ? "raised" : "card", in ? "edge" : "border");
          set_bg(lang_box_->inner(), in ? "raised" : "card");
          if (lang_btn_) set_bg(lang_btn_, in ? "raised" : "card");
          if (lang_icon_) set_bg(lang_icon_, in ? "raised" : "card");
        });
  }
  row->addWidget(lang_box_, 0, Qt::AlignVCenter);
  col->addWidget(bar, 1);
  col->addWidget(hline(titlebar_, "border2"));
  root_layout_->insertWidget(0, titlebar_);
  _paint_lang();
}

void Brisquel::set_title_text() {
  try {
    const QString t = qs(_titlebar_text());
    if (title_lbl_ && title_lbl_->text() != t) title_lbl_->setText(t);
  } catch (...) {
  }
}

void Brisquel::_paint_lang() {
  if (!lang_btn_ || !lang_icon_) return;
  const QString name = qs(i18n::lang_name(i18n_.lang())) + QStringLiteral("  ") + qs(kit::ARROW_DOWN);
  const QPixmap globe = kit::icon("globe", px(16), kit::col_or("text2"));
  if (!globe.isNull()) {
    lang_icon_->setPixmap(globe);
    lang_icon_->show();
    lang_btn_->setText(QStringLiteral("  ") + name);
  } else {
    lang_icon_->hide();
    lang_btn_->setText(name);
  }
}

QMenu* Brisquel::_lang_menu() {
  if (lang_menu_) lang_menu_->close();
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setTearOffEnabled(false);
  menu->setFont(kit_->font(config::FS_BODY));
  menu->setStyleSheet(QStringLiteral("QMenu { background: %1; color: %2; border: none; }"
                                     "QMenu::item { padding: %5px %6px; }"
                                     "QMenu::item:selected { background: %3; color: %4; }")
                          .arg(qs(config::col("card")), qs(config::col("text")), qs(config::col("acc_bg")),
                               qs(config::col("acc_tx")))
                          .arg(px(4))
                          .arg(px(12)));
  // The chosen name is marked in the icon column, which every item has: a
  // mark in front of its text would move the name by the mark's width.
  const int mark = px(12);
  const QPixmap check = kit::icon("check", mark, kit::col_or("acc_tx"));
  QPixmap blank(check.isNull() ? QSize(mark, mark) : check.size());
  blank.fill(Qt::transparent);
  for (const auto& lang : i18n::languages(*tables_)) {
    const bool current = lang.code == i18n_.lang();
    QAction* a = menu->addAction(qs(lang.native_name));
    a->setIcon(QIcon(current && !check.isNull() ? check : blank));
    a->setIconVisibleInMenu(true);
    a->setData(qs(lang.code));
    // Each name in its own language's face at the menu's size and weight:
    // left to the toolkit's fallback, a script the current face lacks comes
    // out in whatever face the system offers first.
    QFont own = menu->font();
    own.setFamilies({qs(kit::font_for(lang.code)), kit::ui_font()});
    own.setWeight(QFont::Normal);
    a->setFont(own);
    const std::string code(lang.code);
    connect(a, &QAction::triggered, this, [this, code] { _set_lang(code); });
  }
  QWidget* anchor = lang_box_ ? static_cast<QWidget*>(lang_box_) : this;
  // Its right end under the button's, which sits at the window's right: a
  // menu wider than the button stays over the window and on the screen.
  const QSize size = menu->sizeHint();
  QPoint at = anchor->mapToGlobal(QPoint(anchor->width() - size.width(), anchor->height()));
  if (const QScreen* screen = anchor->screen()) {
    const QRect avail = screen->availableGeometry();
    at.setX(std::clamp(at.x(), avail.left(), std::max(avail.left(), avail.right() + 1 - size.width())));
    at.setY(std::clamp(at.y(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - size.height())));
  }
  menu->popup(at);
  lang_menu_ = menu;
  return menu;
}

void Brisquel::_set_lang(const std::string& code) {
  const std::string left = i18n_.lang();
  i18n_.set(code);
  name_shipped_methods(settings_.doc, *tables_, left, i18n_.lang());
  backend_->set_lang(i18n_.lang());
  settings_.doc["lang"] = code;
  settings_.save();
  if (kit::apply_fonts(i18n_.lang())) {
    if (title_lbl_) title_lbl_->setFont(kit_->mono(config::FS_CAP));
    if (lang_btn_) lang_btn_->setFont(kit_->font(config::FS_BODY));
    setProperty(kit::BOX_FONT, kit_->font(config::FS_BODY));
  }
  _paint_lang();
  setWindowTitle(caption());
  render();
}

// ---------------------------------------------------------------- scale and geometry

void Brisquel::_apply_ui_scale(const nlohmann::ordered_json& percentage, bool redraw) {
  const int pct = scale_percent(percentage);
  const double old = ui_scale_;
  ui_scale_ = ui_scale_of(pct);
  const double r = old == 0 ? 1.0 : ui_scale_ / old;
  if (redraw) {
    const Geom now{width(), height(), x(), y()};
    settings_.doc["win_geom"] = geom_text(scale_walk_.step(now, old, ui_scale_, avail_geom(), frame()));
  }
  settings_.doc["ui_scale"] = pct;
  // Qt sizes in logical pixels and applies the system's scale to them itself.
  scale_.set(ui_scale_);
  kit::style_ttk(this, scale_);
  if (kit_) setProperty(kit::BOX_FONT, kit_->font(config::FS_BODY));
  if (!redraw) return;
  settings_.save_local();
  if (team_._team_main_w && *team_._team_main_w) team_._team_main_w = int(std::lround(*team_._team_main_w * r));
  if (team_._team_applied_d && *team_._team_applied_d)
    team_._team_applied_d = int(std::lround(*team_._team_applied_d * r));
  if (team_._team_grow_d && *team_._team_grow_d) team_._team_grow_d = int(std::lround(*team_._team_grow_d * r));
  _rebuild_all();
  if (team_._team_wide && team_._team_main_w)
    setMinimumSize(std::min(*team_._team_main_w + px(300), screen_avail().width()),
                   least_size(avail_geom(), frame(), ui_scale_).second);
  scale_walk_.placed(Geom{width(), height(), x(), y()});
}

void Brisquel::_rebuild_all() {
  team_._team_panel_key.reset();
  status_refs_.clear();
  shell_sig_last_.reset();
  kit::clear_icons();
  kit::clear_round_cache();
  // Pop-ups belong to the old scale too.
  for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w->isWindow()) {
      w->close();
      w->deleteLater();
    }
  for (QPointer<QWidget>* w : {&titlebar_, &body_}) drop_widget(*w);
  screen_ = nullptr;
  _build_titlebar();
  build_body();
  cap_pad_ = 0;
  _place_window();
  render();
}

void Brisquel::drop_widget(QPointer<QWidget>& w) {
  if (!w) return;
  root_layout_->removeWidget(w);
  w->hide();
  w->deleteLater();
  w = nullptr;
}

void Brisquel::build_body() {
  body_ = new QWidget(root_);
  set_bg(body_, "bg");
  kit::col_layout(body_);
  root_layout_->addWidget(body_, 1);
}

void Brisquel::_place_window() {
  const Geom area = avail_geom();
  const Frame f = frame();
  const auto [least_w, least_h] = least_size(area, f, ui_scale_);
  setMinimumSize(least_w, least_h);
  const nlohmann::ordered_json* stored = jx::get(settings_.doc, "win_geom");
  const Geom g = place_geom(stored ? *stored : nlohmann::ordered_json(), area, ui_scale_, f);
  want_geom_ = geom_text(g);
  resize(g.w, g.h);
  move(g.x, g.y);
}

void Brisquel::_pin_geometry() {
  if (auto g = parse_geom(want_geom_); g && size() != QSize(g->w, g->h)) {
    resize(g->w, g->h);
    move(g->x, g->y);
  }
  fit_to_screen();
}

Frame Brisquel::frame() const {
  const QRect outer = frameGeometry(), inner = geometry();
  return {std::max(0, inner.left() - outer.left()), std::max(0, inner.top() - outer.top()),
          std::max(0, outer.right() - inner.right()), std::max(0, outer.bottom() - inner.bottom())};
}

void Brisquel::fit_to_screen() {
  fitted_frame_ = frame();
  if (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) return;
  const Geom area = avail_geom();
  const Frame f = frame();
  // A least size the screen cannot hold would push the window past it.
  const QSize least(std::min(minimumWidth(), std::max(1, area.w - f.left - f.right)),
                    std::min(minimumHeight(), std::max(1, area.h - f.top - f.bottom)));
  if (least != minimumSize()) setMinimumSize(least);
  const Geom now{width(), height(), x(), y()};
  const Geom g = fit_area(now, area, f);
  if (g == now) return;
  resize(g.w, g.h);
  move(g.x, g.y);
  want_geom_ = geom_text(g);
}

void Brisquel::_remember_window() {
  if (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) return;
  Geom g{width(), height(), x(), y()};
  if (team_._team_wide) {
    g = unwiden(g, _team_delta(), px(460));
    g.x = x() + team_._team_moved_x;
  }
  settings_.doc["win_geom"] = geom_text(g);
}

void Brisquel::moveEvent(QMoveEvent* e) {
  QMainWindow::moveEvent(e);
  frame_check();
}

// The system's frame comes after the window was placed (a window manager
// decorates it once shown): the frame, too, has to fit the screen. Later
// moves are the user's and stay.
void Brisquel::frame_check() {
  if (!isVisible() || frame() == fitted_frame_) return;
  fitted_frame_ = frame();
  fit_to_screen();
}

void Brisquel::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  frame_check();
  _cap_width();
}

void Brisquel::_cap_width() {
  // The open team panel's width comes on top of the capped main width.
  const int pad = cap_pad(width(), px(1100) + (team_._team_wide ? _team_delta() : 0));
  if (pad == cap_pad_ || !body_) return;
  cap_pad_ = pad;
  body_->layout()->setContentsMargins(pad, 0, pad, 0);
}

// ---------------------------------------------------------------- team state read by the shell

bool Brisquel::_team_collapsed() const {
  const auto* v = jx::get(settings_.doc, "team_panel_collapsed");
  return !(v && v->is_boolean() && !v->get<bool>());
}

std::string Brisquel::_team_key() const {
  try {
    auto t = backend_->team_state();
    return view::team_key(t.get(), backend_->team_loaded(), _team_collapsed());
  } catch (...) {  // an unreadable state counts as no team
    return std::string("none") + (_team_collapsed() ? ":c" : ":o");
  }
}

int Brisquel::_team_panel_w() const {
  try {
    auto t = backend_->team_state();
    return view::team_panel_w(t.get());
  } catch (...) {
    return TEAM_PANEL_NARROW_W;
  }
}

void Brisquel::_team_strip_least() {
  // The widest word of the strip's own captions ("團隊模式" is one word,
  // though the line breaker would break it between any two characters) at
  // the least text size, bold as the widest.
  QFont f = kit_->font(config::FS_CAP, true);
  f.setPixelSize(kit::Scale::least_px());
  const QFontMetricsF fm(f);
  double widest = 0;
  for (const char* key : {"team_strip_title", "team_status_lead", "team_status_in", "team_status_none", "team_pnl_short",
                          "team_inviting", "team_strip_failed"})
    for (const QString& word : fit::caption_words(qs(i18n_.t(key)))) widest = std::max(widest, fm.horizontalAdvance(word));
  // Beside the word: the strip's border and its column's margins (2 px
  // each side), the seam handle, and a pixel of rounding.
  team_._strip_least = int(std::ceil(widest)) + 8 + px(14) + 1;
}

int Brisquel::_team_delta() const {
  return view::team_delta(team_, [this](double n) { return px(n); });
}

QRect Brisquel::screen_avail() const {
  if (fixed_screen_) return *fixed_screen_;
  if (QScreen* s = screen()) return s->availableGeometry();
  return QRect(0, 0, 1920, 1080);
}

Geom Brisquel::avail_geom() const {
  const QRect av = screen_avail();
  return {av.width(), av.height(), av.x(), av.y()};
}

void Brisquel::_team_layout_check() {
  _team_strip_least();
  const auto px_fn = [this](double n) { return px(n); };
  // What the client may take: the usable area less the system's frame.
  const Frame f = frame();
  const QRect av = screen_avail().adjusted(0, 0, -(f.left + f.right), -(f.top + f.bottom));
  const bool was_wide = team_._team_wide;
  const view::TeamLayout l =
      view::team_layout_check(team_, _team_collapsed(), _team_panel_w(), width(), av.width(), px_fn);
  if (!l.changed) return;
  // Read before the new minimum: a minimum above the width resizes the
  // window at once, and the change would then come on top of that.
  const int w0 = width(), x0 = x();
  // The left edge moves left by what was added, held inside the usable
  // screen; what it really moved is given back on closing and excluded
  // from the saved geometry, so open/close/restart leave the window as it was.
  const std::optional<int> back = !team_._team_wide ? std::optional<int>(team_._team_moved_x) : std::nullopt;
  const view::TeamShift s = view::team_place(w0, x0, l.d, px(300), av.left(), av.right() + 1,
                                             was_wide && team_._team_wide ? team_._team_moved_x : 0, back);
  team_._team_moved_x = team_._team_wide ? s.moved : 0;
  const int dw = s.w - w0, dx = s.x - x0;
  if (l.min_size) setMinimumSize(std::min(l.min_size->first, s.w), std::min(l.min_size->second, av.height()));
  resize(s.w, height());
  move(s.x, y());
  // The pending wanted geometry moves alike, so the start-up pin keeps the widened size.
  if (auto g = parse_geom(want_geom_)) {
    g->w += dw;
    g->x += dx;
    want_geom_ = geom_text(*g);
  }
}

void Brisquel::_team_panel_mini(QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* l = kit::row_layout(holder, QMargins(8, 6, 0, 14));
  auto* strip = new QFrame(holder);
  strip->setFixedWidth(view::team_strip_w(team_, [this](double n) { return px(n); }));
  strip->setStyleSheet(QStringLiteral("QFrame { background: %1; border: 1px solid %2; }")
                           .arg(qs(config::col("card")), qs(config::col("border"))));
  strip->setCursor(Qt::PointingHandCursor);
  l->addWidget(strip);
  parent->layout()->addWidget(holder);
}

void Brisquel::_team_strip_failed(QWidget* parent, const std::string& why) {
  auto* holder = new QWidget(parent);
  kit::row_layout(holder, QMargins(8, 6, 0, 14));
  auto* strip = new QFrame(holder);
  strip->setObjectName(QStringLiteral("team_strip_failed"));
  strip->setProperty("team_strip", true);
  strip->setFixedWidth(view::team_strip_w(team_, [this](double n) { return px(n); }));
  strip->setStyleSheet(QStringLiteral("QFrame#team_strip_failed { background: %1; border: 1px solid %2; }")
                           .arg(qs(config::col("bad_bg")), qs(config::col("border"))));
  auto* cl = kit::col_layout(strip, QMargins(3, px(8), 3, 4), 2);
  const QString tip = kit::plain_tip(qs(i18n_.t("safe_failed", {{"sec", i18n_.t("team_title")}}) + "\nteam: " +
                                        core::utf8_cut(why, 80)));
  for (const auto& [key, bold] : {std::pair{"team_strip_title", true}, std::pair{"team_strip_failed", false}}) {
    QLabel* l = kit_->label(strip, fit::words_whole(qs(i18n_.t(key))), kit_->font(config::FS_CAP, bold), "bad_fg", "bad_bg");
    l->setAlignment(Qt::AlignHCenter);
    l->setWordWrap(true);
    l->setProperty("_bq_wrap", true);
    l->setToolTip(tip);
    if (!bold) l->setObjectName(QStringLiteral("safe_error"));
    cl->addWidget(l);
  }
  cl->addStretch(1);
  static_cast<QHBoxLayout*>(holder->layout())->addWidget(strip);
  parent->layout()->addWidget(holder);
}

// ---------------------------------------------------------------- timers

void Brisquel::_tick() {
  if (hooks_.tick_hook) {
    try {
      hooks_.tick_hook();
    } catch (const std::exception& e) {
      report_callback_exception("tick", e.what());
    }
  }
  _settings_edits_tick();
  // An animation the second's work started (a bar set moving) gets its steps.
  if (!bar_ticking_) _team_bar_tick();
  sched_->after(1000, this, [this] { _tick(); });
}

// A change to the settings file made outside the program, found by a save:
// the user is told, and a file taken up is what the screens show and edit now.
void Brisquel::_settings_edits_tick() {
  if (_take_settings_edits()) render();
}

bool Brisquel::_take_settings_edits() {
  bool taken = false;
  const auto notices = settings_edit_notices(i18n_, taken);
  if (taken) {
    settings_.reload();
    // The editors' values too, or their next save writes the old ones back.
    reload_edit(edit_, settings_.doc);
  }
  for (const auto& text : notices)
    kit::notice_box(this, QMessageBox::Warning, qs(i18n_.t("app_title")), qs(text), i18n_);
  return taken;
}

void Brisquel::look_outside_settings() {
  core::settings_store().look_outside();
  // Drawn once the press that asked has returned: its button may be rebuilt.
  if (_take_settings_edits()) sched_->after(0, this, [this] { render(); });
}

// Scheduled only while a step answers that something still moves: an idle
// window wakes once a second, not every 300 ms.
void Brisquel::_team_bar_tick() {
  bool moving = false;
  if (hooks_.team_bar_hook) {
    try {
      moving = hooks_.team_bar_hook();
    } catch (...) {  // an animation step that fails only skips a frame
      moving = true;
    }
  }
  bar_ticking_ = moving;
  if (moving) sched_->after(300, this, [this] { _team_bar_tick(); });
}

// ---------------------------------------------------------------- render

Brisquel::ShellSig Brisquel::_shell_sig() const {
  std::optional<std::pair<std::string, std::string>> notice;
  try {
    if (auto n = backend_->notice(); n && !n->text.empty() && n->id != state_._notice_hidden) notice = {{n->id, n->text}};
  } catch (...) {
  }
  bool leader = false;
  try {
    if (auto t = backend_->team_state(); t && t->is_object()) leader = jx::flag(*t, "leader");
  } catch (...) {
  }
  return {state_.state_name,    i18n_.lang(),   kit::ui_font().toStdString(), ui_scale_, notice,
          state_.latest_version, _team_key(),                  leader,    _team_panel_w(),
          team_._team_panel_key, team_._team_narrow, team_._team_wide};
}

bool Brisquel::_shell_same() const {
  try {
    return state_.state_name == "MAIN" && shell_sig_last_ && shell_main_ && scroll_ && scroll_inner_ &&
           _shell_sig() == *shell_sig_last_;
  } catch (...) {
    return false;
  }
}

void Brisquel::render() {
  rendering_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{rendering_};
  if (_shell_same()) {
    _render_tab_only();
    return;
  }
  _render_body();
  _auto_wrap(root_);
  kit_->_hover_all(root_);
  if (state_.state_name == "MAIN") shell_sig_last_ = _shell_sig();
  else shell_sig_last_.reset();
  ++full_builds_;
}

void Brisquel::_render_tab_only() {
  set_title_text();
  _paint_tabbar();
  QWidget* in_place = scroll_tab_ == state_.tab ? clear_around_kept(tab_content_, this) : nullptr;
  for (QPointer<QWidget>* w : {&tab_content_, &tab_footer_}) {
    if (!*w || *w == in_place) continue;
    if (auto* l = (*w)->parentWidget() ? (*w)->parentWidget()->layout() : nullptr) l->removeWidget(*w);
    (*w)->hide();
    (*w)->deleteLater();
    *w = nullptr;
  }
  status_refs_.clear();
  _build_tab_area(in_place);
  // Shown now, while the scroll area still has the old tab's width: left to
  // the layout's queued show, the area first drops its bar for the emptied
  // page and lays the whole tab out twice, at each width.
  if (tab_content_) tab_content_->show();
  for (QWidget* w : {tab_content_.data(), tab_footer_.data()}) {
    if (!w) continue;
    if (w == tab_footer_) _auto_wrap(w);  // the content was wrapped as its build ended
    kit_->_hover_all(w);
  }
}

void Brisquel::_render_body() {
  _clear();
  set_title_text();
  screen_ = new QWidget(body_);
  set_bg(screen_, "bg");
  kit::col_layout(screen_);
  body_->layout()->addWidget(screen_);
  scroll_ = nullptr;
  scroll_inner_ = nullptr;
  shell_main_ = nullptr;
  tab_content_ = nullptr;
  tab_footer_ = nullptr;
  tab_lbls_.clear();
  if (hooks_.head_builder) hooks_.head_builder(screen_);
  if (state_.state_name == "LOGIN" || state_.state_name == "SIGNUP") {
    if (auto it = hooks_.screen_builders.find(state_.state_name); it != hooks_.screen_builders.end() && it->second)
      it->second(screen_);
  } else if (state_.state_name == "BJ_MAIN") {
    _render_blackjack_main();
  } else {
    _render_main();
  }
}

void Brisquel::_render_main() {
  _team_strip_least();
  if (!_team_collapsed() && !(team_._team_main_w && *team_._team_main_w)) {
    int w = width();
    if (w <= 1) {
      if (auto g = parse_geom(want_geom_)) w = g->w;
    }
    if (team_._team_wide) w -= _team_delta();
    const int strip = view::team_strip_outer(team_, [this](double n) { return px(n); });
    team_._team_main_w = std::max(px(570) - strip, w - strip);
  }
  _team_layout_check();
  if (!_team_collapsed() && team_._team_main_w) {
    // The main column gives way before the window passes the screen: it
    // leaves the panel its least width, and the panel scrolls below that.
    const int W = std::min(width(), screen_avail().width());
    const int most = W - px(280) - 2 * cap_pad(W, px(1100) + _team_delta());
    team_._team_main_w = std::max(px(300), std::min(*team_._team_main_w, most));
  }
  try {
    auto t = backend_->team_state();
    team_._team_band_key = view::team_band_key(t.get(), backend_->team_loaded(), _team_collapsed());
  } catch (...) {  // an unreadable state counts as no team
    team_._team_band_key = _team_key();
  }
  auto* holder = new QWidget(screen_);
  set_bg(holder, "bg");
  kit::row_layout(holder);
  screen_->layout()->addWidget(holder);
  static_cast<QVBoxLayout*>(screen_->layout())->setStretchFactor(holder, 1);

  auto* column = new QWidget(holder);
  set_bg(column, "bg");
  kit::col_layout(column);
  if (_team_collapsed()) {
    team_._team_main_w.reset();
    // A failing strip is told in the strip's own width: a sentence there
    // would widen it and narrow the main column below its tabs' words.
    try {
      (hooks_.team_builder ? hooks_.team_builder : Builder([this](QWidget* p) { _team_panel_mini(p); }))(holder);
    } catch (const std::exception& e) {
      _team_strip_failed(holder, e.what());
    }
    holder->layout()->addWidget(column);
    static_cast<QHBoxLayout*>(holder->layout())->setStretchFactor(column, 1);
  } else {
    column->setFixedWidth(*team_._team_main_w);
    _safe(hooks_.team_builder ? hooks_.team_builder : Builder([this](QWidget* p) { _team_panel_mini(p); }), holder, "team");
    holder->layout()->addWidget(column);
  }
  shell_main_ = column;
  _tabbar(column, TABS, state_.tab, [this](const std::string& key) { _switch_tab(key); });

  auto* scroll = new QScrollArea(column);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  set_bg(scroll, "bg");
  set_bg(scroll->viewport(), "bg");
  auto* inner = new QWidget();
  set_bg(inner, "bg");
  auto* il = kit::col_layout(inner);
  il->addStretch(1);
  scroll->setWidget(inner);
  column->layout()->addWidget(scroll);
  static_cast<QVBoxLayout*>(column->layout())->setStretchFactor(scroll, 1);
  QScrollBar* bar = scroll->verticalScrollBar();
  // A drag or click on the bar is the user's: restoring stops.
  connect(bar, &QScrollBar::actionTriggered, this, [this](int) { want_scroll_.reset(); });
  connect(bar, &QScrollBar::valueChanged, this, [this](int v) {
    if (scroll_inner_ && scroll_inner_->height() > 0) scroll_pos_ = double(v) / scroll_inner_->height();
  });
  scroll_ = scroll;
  scroll_inner_ = inner;
  _build_tab_area();
}

void Brisquel::_build_tab_area(QWidget* content) {
  if (!scroll_inner_ || !shell_main_) return;
  if (content) {
    tab_content_ = content;
  } else {
    tab_content_ = new QWidget(scroll_inner_);
    set_bg(tab_content_, "bg");
    kit::col_layout(tab_content_, QMargins(16, 4, 16, 14));
    static_cast<QVBoxLayout*>(scroll_inner_->layout())->insertWidget(0, tab_content_);
  }

  tab_footer_ = new QWidget(shell_main_);
  set_bg(tab_footer_, "bg");
  kit::col_layout(tab_footer_, QMargins(16, 0, 16, px(10)));
  tab_footer_->hide();
  footer_shown_ = false;

  if (scroll_tab_ == state_.tab) {
    want_scroll_ = scroll_pos_;
  } else {
    want_scroll_.reset();
    if (scroll_) scroll_->verticalScrollBar()->setValue(0);
  }
  scroll_tab_ = state_.tab;
  building_tab_ = true;
  struct Built {  // ends the build even when a builder throws
    Brisquel& w;
    bool in_place;
    ~Built() {
      w.building_tab_ = false;
      if (w.footer_shown_ && w.tab_footer_) w.tab_footer_->show();
      if (in_place && w.tab_content_) show_in_place(w.tab_content_);
    }
  } built{*this, content != nullptr};
  if (auto it = hooks_.tab_builders.find(state_.tab); it != hooks_.tab_builders.end() && it->second) it->second(tab_content_);
  _auto_wrap(tab_content_);
}

QWidget* Brisquel::_footer() {
  if (!tab_footer_) return nullptr;
  if (!footer_shown_) {
    auto* fl = static_cast<QVBoxLayout*>(tab_footer_->layout());
    fl->insertWidget(0, hline(tab_footer_, "border2"));
    fl->insertSpacing(1, px(8));
    tab_footer_->findChildren<QFrame*>(Qt::FindDirectChildrenOnly).front()->setObjectName("footer_line");
    shell_main_->layout()->addWidget(tab_footer_);
    // While a tab is being built the footer is shown once it is full: each
    // widget added to a visible footer would be shown and laid out alone.
    if (!building_tab_) tab_footer_->show();
    footer_shown_ = true;
  }
  return tab_footer_;
}

void Brisquel::settle_scroll() {
  settle_pending_ = false;
  if (!scroll_ || !scroll_inner_) return;
  QScrollBar* bar = scroll_->verticalScrollBar();
  if (want_scroll_) {
    bar->setValue(int(std::lround(*want_scroll_ * scroll_inner_->height())));
  } else if (scroll_inner_->height() <= scroll_->viewport()->height()) {
    bar->setValue(0);
  }
}

void Brisquel::wheel_scroll(int delta) {
  if (!scroll_) return;
  want_scroll_.reset();
  const int units = -delta / 120;  // truncated toward zero: one notch is one unit
  if (!units) return;
  QScrollBar* bar = scroll_->verticalScrollBar();
  bar->setValue(bar->value() + units * std::max(1, scroll_->viewport()->height() / 10));
}

void Brisquel::_switch_tab(const std::string& key) {
  state_.tab = key;
  render();
}

void Brisquel::_tabbar(QWidget* parent, const std::vector<std::string>& keys, const std::string& current,
                       const std::function<void(const std::string&)>& on_pick) {
  auto* wrap = new QWidget(parent);
  kit::col_layout(wrap, QMargins(16, 8, 16, 2));
  kit::CardOpts co;
  co.bg = "card";
  co.line = "";
  co.radius = 11;
  co.pad = px(3);
  QWidget* inner = kit_->_rcard(wrap, co);
  wrap->layout()->addWidget(kit::Kit::box_of(inner));
  auto* row = kit::row_layout(inner, {}, px(2));
  tab_lbls_.clear();
  const bool bj = &keys == &BJ_TABS;
  for (const std::string& key : keys) {
    auto* b = new kit::RoundButton(inner, qs(i18n_.t(tab_key_text(key, bj))));
    b->set_button_font(kit_->font(config::FS_BODY));
    b->set_radius(px(8));
    b->set_padding(px(6), px(7));
    b->set_natural(false);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(b, &QAbstractButton::pressed, this, [on_pick, key] { on_pick(key); });
    row->addWidget(b, 1);
    tab_lbls_[key] = b;
  }
  parent->layout()->addWidget(wrap);
  (void)current;
  _paint_tabbar();
}

void Brisquel::_paint_tabbar() {
  const std::string& current = state_.state_name == "BJ_MAIN" ? state_.bj_tab : state_.tab;
  for (auto& [key, b] : tab_lbls_) {
    if (!b) continue;
    const bool on = key == current;
    b->set_fill(on ? "acc_bg" : "card");
    b->set_fg(on ? "acc_tx" : "text2");
    b->set_hover(on ? "acc_bd" : "raised");
    b->set_press(on ? "acc_bd" : "raised");
    b->set_border("");
  }
}

void Brisquel::_render_blackjack_main() {
  if (std::find(BJ_TABS.begin(), BJ_TABS.end(), state_.bj_tab) == BJ_TABS.end()) state_.bj_tab = "run";
  auto* column = new QWidget(screen_);
  set_bg(column, "bg");
  kit::col_layout(column);
  screen_->layout()->addWidget(column);
  static_cast<QVBoxLayout*>(screen_->layout())->setStretchFactor(column, 1);
  shell_main_ = column;
  auto build_tab = [this, column] {
    if (tab_content_) {
      column->layout()->removeWidget(tab_content_);
      tab_content_->hide();
      tab_content_->deleteLater();
    }
    status_refs_.clear();
    tab_content_ = new QWidget(column);
    set_bg(tab_content_, "bg");
    kit::col_layout(tab_content_, QMargins(16, 4, 16, 14));
    column->layout()->addWidget(tab_content_);
    static_cast<QVBoxLayout*>(column->layout())->setStretchFactor(tab_content_, 1);
    // The blackjack screen fills the holder itself (its footer sits at the bottom): no closing stretch.
    if (auto it = hooks_.bj_tab_builders.find(state_.bj_tab); it != hooks_.bj_tab_builders.end() && it->second) it->second(tab_content_);
    _auto_wrap(tab_content_);
    kit_->_hover_all(tab_content_);
  };
  _tabbar(column, BJ_TABS, state_.bj_tab, [this, build_tab](const std::string& key) {
    if (key == state_.bj_tab) return;  // the tab on view stays as it is, scrolled where the user left it
    state_.bj_tab = key;
    _paint_tabbar();
    build_tab();
  });
  build_tab();
}

void Brisquel::_auto_wrap(QWidget* container) {
  if (!container) return;
  const QString mono = kit::mono_font();
  for (QLabel* l : container->findChildren<QLabel*>()) {
    if (l->property("_bq_wrap").toBool()) continue;
    if (l->text().trimmed().isEmpty() || !l->pixmap().isNull()) continue;
    // Monospace tables are fitted by their own code, never wrapped.
    if (l->font().family() == mono) continue;
    l->setWordWrap(true);
    l->setProperty("_bq_wrap", true);
  }
}

namespace {
// The catalogue's name of a section label; a label that is itself a key names itself.
std::optional<std::string> section_name(const i18n::I18n& tr, std::string_view label) {
  static const std::pair<std::string_view, std::string_view> names[] = {
      {"team", "team_title"},      {"site", "site_lbl"},     {"fund", "tab_fund"},       {"recovery", "recovery_title"},
      {"ladder", "bj_ladder"},     {"ramp", "bj_ramp"},      {"count", "bj_cnt_title"},  {"bust", "bj_bust_stop"},
      {"bust_stop", "bj_bust_stop"}, {"tg", "tg_title"},
  };
  for (const auto& [l, key] : names)
    if (l == label) return tr.t(key);
  if (!label.empty() && tr.has(label)) return tr.t(label);
  return std::nullopt;
}
}  // namespace

void Brisquel::_safe(const Builder& builder, QWidget* parent, const std::string& label) {
  try {
    builder(parent);
  } catch (const std::exception& e) {
    // The user reads which part failed in their language; the error's own
    // words, usually a developer's, stay one pointer away.
    const auto sec = section_name(i18n_, label);
    const std::string text = sec ? i18n_.t("safe_failed", {{"sec", *sec}}) : i18n_.t("safe_failed_plain");
    auto* wrap = new QWidget(parent);
    // Off the window's edge as the sections around it are, its text off the
    // edge of its own box.
    kit::col_layout(wrap, QMargins(px(8), 2, px(8), 2));
    QLabel* l = kit_->label(wrap, qs(text), kit_->font(config::FS_CAP), "bad_fg", "bad_bg");
    l->setObjectName("safe_error");
    l->setContentsMargins(px(6), px(3), px(6), px(3));
    l->setToolTip(kit::plain_tip(qs((label.empty() ? std::string("section") : label) + ": " + core::utf8_cut(e.what(), 80))));
    l->setWordWrap(true);
    l->setMaximumWidth(px(480));
    // Its width comes from where it stands, never from its text: standing in
    // for the narrow team strip it must not push the main column aside.
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    l->setMinimumWidth(px(120));
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    wrap->layout()->addWidget(l);
    static_cast<QVBoxLayout*>(wrap->layout())->addStretch(1);
    if (parent->layout()) parent->layout()->addWidget(wrap);
  }
}

// ---------------------------------------------------------------- application-wide events

bool Brisquel::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      // Focus release: pressing anything but an editor ends the edit, so
      // the field's focus-out handlers run.
      auto* w = qobject_cast<QWidget*>(watched);
      if (w && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && w->window() == this && !is_editor(w))
        setFocus(Qt::MouseFocusReason);
      break;
    }
    case QEvent::Polish:
      // Pickers take the keyboard focus from a click or Tab, never from a
      // wheel passing over them on its way down the page.
      if (auto* w = qobject_cast<QWidget*>(watched);
          w && (qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w)) && w->focusPolicy() == Qt::WheelFocus)
        w->setFocusPolicy(Qt::StrongFocus);
      break;
    case QEvent::Wheel: {
      auto* w = qobject_cast<QWidget*>(watched);
      // A widget that handles its own wheel (the team panel) is left to it.
      for (QWidget* p = w; p; p = p->parentWidget())
        if (p->property("_bq_own_wheel").toBool()) return QMainWindow::eventFilter(watched, event);
      if (!w || w->window() != this) break;
      // A picker turns with the wheel only while the user is at it (it has
      // the focus); otherwise the wheel scrolls the page under it, so that
      // scrolling past a time or an amount never changes and saves it.
      QWidget* picker = wheel_picker(w);
      if (picker && picker->hasFocus()) return QMainWindow::eventFilter(watched, event);
      auto* wheel = static_cast<QWheelEvent*>(event);
      if (state_.state_name == "MAIN" && scroll_) {
        wheel_scroll(wheel->angleDelta().y());
        return true;
      }
      if (picker) {
        if (QAbstractScrollArea* page = page_around(picker)) {
          QWidget* vp = page->viewport();
          QWheelEvent to_page(vp->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(), wheel->pixelDelta(),
                              wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(),
                              wheel->inverted(), wheel->source(), wheel->pointingDevice());
          QCoreApplication::sendEvent(vp, &to_page);
        }
        return true;
      }
      break;
    }
    case QEvent::Resize:
      if (watched == scroll_inner_.data() && !settle_pending_) {
        settle_pending_ = true;
        sched_->after(0, this, [this] { settle_scroll(); });
      }
      break;
    default: break;
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace brisquel::app
