/*
 * Builds the Telegram row, asks the server for its status and carries out linking, unlinking and
 * preference changes. Clicks and polls send a request through _tg_call, and status answers go to
 * _tg_got, which stores them in st_ and has _tg_fill rebuild the row when they differ. A link
 * answer goes to link_answer instead, which opens the QR window or the browser and starts a
 * countdown in waiting_. While that lasts, _tg_poll repeats the status request until the number of
 * chats rises above n0_ or the count runs out.
 */
#include "app/screens/telegram.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>

#include "app/fit/fit.h"
#include "app/kit/kit.h"
#include "app/kit/round_widgets.h"
#include "app/shell.h"
#include "core/clock.h"
#include "i18n/i18n.h"
#include "service/api.h"

namespace brisquel::screens {

namespace tg = view::tg;

namespace {

using kit::qs;

}  // namespace

// The child object's name is the registry: the constructor names it tg_link and this search finds
// it again. The shell's widget is the parent, so the row state lives and dies with its window.
TelegramLink& TelegramLink::of(app::Shell& w) {
  if (auto* p = w.widget().findChild<TelegramLink*>(QStringLiteral("tg_link"), Qt::FindDirectChildrenOnly)) return *p;
  return *new TelegramLink(w);
}

TelegramLink::TelegramLink(app::Shell& w) : QObject(&w.widget()), w_(w) { setObjectName(QStringLiteral("tg_link")); }

TelegramLink::~TelegramLink() = default;

double TelegramLink::now_sec() const { return now ? now() : core::clock().now(); }

// The flag is set after the answer is posted, so 0 means every answer has been handed to the
// dispatcher, though some may not have been delivered yet.
int TelegramLink::calls_out() const {
  int n = 0;
  for (const auto& c : calls_)
    if (!c.done->load()) ++n;
  return n;
}

// The list keeps each jthread until its flag is set; erasing an entry joins a worker that has
// nothing left to do but return, so the UI thread hardly waits.
void TelegramLink::_tg_call(const char* path, nlohmann::json body, std::function<void(const nlohmann::json&)> done) {
  // Workers that ended are reaped here, on the UI thread.
  for (auto it = calls_.begin(); it != calls_.end();) it = it->done->load() ? calls_.erase(it) : std::next(it);
  // The worker carries copies of all it needs. The shared pointer keeps the dispatcher alive for a
  // late answer, and the QPointer is tested only inside the posted step, on the thread that
  // destroys this object, so `done` cannot run on a dead `this`.
  QPointer<TelegramLink> self(this);
  std::shared_ptr<core::UiDispatcher> post = w_.ui_dispatcher();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::string where(path);
  calls_.push_back({flag, std::jthread([self, post, flag, where, body = std::move(body), done = std::move(done)] {
                      nlohmann::json answer;
                      // An exception leaving a thread's function would end the whole program.
                      // Failures become an empty object, so `done` still runs and the parsers
                      // decide what to do with it.
                      try {
                        answer = service::api::post(where, body, tg::CALL_TIMEOUT);
                      } catch (...) {  // a call that fails changes nothing
                        answer = nlohmann::json::object();
                      }
                      post->post([self, answer, done] {
                        if (self) done(answer);
                      });
                      flag->store(true);
                    })});
}

// The parent must already have a layout. A status kept from an earlier row is drawn at once by
// _tg_fill, and the refresh then corrects it if the server says otherwise.
void TelegramLink::_tg_alert_row(QWidget* parent) {
  holder_ = new QWidget(parent);
  holder_->setObjectName(QStringLiteral("tg_row"));
  kit::set_bg(holder_, "bg");
  kit::col_layout(holder_, QMargins(0, 0, 0, w_.px(6)));
  parent->layout()->addWidget(holder_);
  _tg_fill();
  _tg_refresh();
}

void TelegramLink::_tg_fill() {
  // Answers can arrive after the tab that held the row was torn down; the QPointer is then null
  // and there is nothing to draw.
  if (!holder_) return;
  for (QWidget* c : holder_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // deleteLater waits for the event loop, so the old widgets are hidden first to leave the
    // layout at once instead of standing beside the new card. Only direct children are taken, as
    // the rest go with their parents.
    c->hide();
    c->deleteLater();
  }
  // The old check boxes' variables still exist until the deferred delete, so they are forgotten
  // here to keep _tg_save from reading them.
  vars_.clear();
  const tg::RowPlan plan = tg::row_plan(st_, waiting_);
  if (plan.empty) return;
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  auto* card = new QFrame(holder_);
  card->setObjectName(QStringLiteral("tg_card"));
  card->setStyleSheet(QStringLiteral("QFrame#tg_card { background: %1; border: 1px solid %2; }")
                          .arg(kit::qcolor("card").name(), kit::qcolor("border").name()));
  kit::set_bg(card, "card");  // the rounded buttons' corners take the parent's colour
  auto* cl = kit::col_layout(card);
  holder_->layout()->addWidget(card);

  auto* top = new QWidget(card);
  kit::set_bg(top, "card");
  // The title and each button flow: in a narrow window the buttons go on
  // the next line rather than squeezing their words.
  top->setContentsMargins(12, 8, 12, plan.linked ? 2 : 8);
  auto* flow = new fit::FlowLayout(top, 6, w_.ui_scale());
  auto* head = new QWidget(top);
  kit::set_bg(head, "card");
  auto* tl = kit::row_layout(head, {}, 0);
  tl->addWidget(k.label(head, qs(tr.t("tg_title")), k.font(config::FS_BODY, true), "text", "card"), 0, Qt::AlignVCenter);
  if (plan.linked) {
    // Several chats: the count says they are linked, once.
    const std::string line = plan.n > 1 ? tr.t("tg_count", {{"n", plan.n}}) : tr.t("tg_linked");
    tl->addSpacing(w_.px(8));
    QLabel* l = k.label(head, qs(line), k.font(config::FS_CAP), "green_lt", "card");
    l->setObjectName(QStringLiteral("tg_linked_line"));
    tl->addWidget(l, 0, Qt::AlignVCenter);
  }
  flow->add_group(head);
  for (std::size_t i = 0; i < plan.buttons.size(); ++i) {
    // One key serves as the translation key, the object name and the choice of action. Any key
    // other than tg_off and tg_qr opens the link in the browser.
    const std::string key = plan.buttons[i];
    kit::RbtnOpts ro;
    ro.font = k.font(config::FS_CAP);
    ro.fg = key == "tg_off" ? "text3" : "acc_tx";
    ro.padx = plan.linked ? 8 : 10;
    ro.pady = plan.linked ? 2 : 3;
    std::function<void()> cmd;
    if (key == "tg_off") cmd = [this] { _tg_unlink(); };
    else if (key == "tg_qr") cmd = [this] { _tg_connect(true); };
    else cmd = [this] { _tg_connect(false); };
    auto* b = k._rbtn(top, qs(tr.t(key)), cmd, ro);
    b->setObjectName(QString::fromStdString(key));
    flow->add_group(b);
  }
  cl->addWidget(top);

  if (plan.wait_line) {
    QLabel* wait = k.label(card, qs(tr.t("tg_wait")), k.font(config::FS_CAP), "text3", "card");
    wait->setObjectName(QStringLiteral("tg_wait"));
    wait->setWordWrap(true);
    wait->setProperty("_bq_wrap", true);
    wait->setContentsMargins(12, 0, 12, 8);
    cl->addWidget(wait);
  }
  if (plan.prefs) {
    auto* grid = new QWidget(card);
    kit::set_bg(grid, "card");
    auto* gl = new QGridLayout(grid);
    gl->setContentsMargins(12, 2, 12, 8);
    gl->setHorizontalSpacing(w_.px(14));
    for (int i = 0; i < 4; ++i) {
      const std::string key(tg::TG_PREFS[i]);
      // This reads st_ without a test, so the plan may ask for preferences only when a status is
      // held. The four boxes fill a two by two grid: index 3 lands in row 1, column 1.
      auto* var = new kit::BoolVar(st_->pref(key), grid);
      vars_[key] = var;
      QWidget* box = k._check_box(grid, qs(tr.t("tg_p_" + key)), var, "card", [this] { _tg_save(); });
      box->setObjectName(QString::fromStdString("tg_p_" + key));
      gl->addWidget(box, i / 2, i % 2);
    }
    cl->addWidget(grid);
  }
  w_._auto_wrap(holder_);
  k._hover_all(holder_);
}

// Without a token nothing is sent and the time stamp stays as it was.
void TelegramLink::_tg_refresh(bool force) {
  const std::string token = w_.backend().token();
  if (token.empty()) return;
  const double t = now_sec();
  if (!tg::refresh_due(at_, t, force)) return;
  // Stamped when sending, not only on the answer, so that a row rebuilt while the request is still
  // out is measured against it. A failed call keeps this stamp too.
  at_ = t;
  _tg_call("/api/tg/status", {{"token", token}}, [this](const nlohmann::json& a) { _tg_got(a); });
}

// Status, preference and unlink calls all end here. An answer that holds no status leaves the row,
// the stamp and the countdown untouched.
void TelegramLink::_tg_got(const nlohmann::json& answer) {
  const auto st = tg::status_of(answer);
  if (!st) return;
  // The count must grow past the one seen when the link was made. With n0_ at 1, an answer of 1
  // keeps waiting and 2 ends it. Zeroing waiting_ also makes the poll already scheduled return
  // without asking again.
  if (waiting_ > 0 && st->n > n0_) {
    waiting_ = 0;
    if (qr_win_) qr_win_->close();
  }
  // Rebuilding only on a difference spares the widgets from being replaced at every poll.
  const bool changed = st_ != st;
  st_ = st;
  at_ = now_sec();
  if (changed) _tg_fill();
}

void TelegramLink::_tg_connect(bool qr) {
  const std::string token = w_.backend().token();
  if (token.empty()) return;
  _tg_call("/api/tg/link", {{"token", token}, {"lang", w_.i18n().lang()}, {"qr", qr}},
           [this, qr](const nlohmann::json& a) { link_answer(a, qr); });
}

void TelegramLink::link_answer(const nlohmann::json& answer, bool qr) {
  const auto link = tg::link_of(answer);
  if (!link) return;
  // The baseline for _tg_got, taken before the polls begin; no known status counts as no chats.
  n0_ = st_ ? st_->n : 0;
  // When a QR was asked for but the answer has no picture, the link opens in the browser instead.
  if (qr && link->qr) {
    _tg_qr_show(*link->qr, tg::link_code(link->url));
    waiting_ = tg::POLLS_QR;
  } else {
    w_._open_url(link->url);
    waiting_ = tg::POLLS_BROWSER;
  }
  // Runs after waiting_ is set, because row_plan takes the countdown into account.
  _tg_fill();
  w_.scheduler().after(tg::POLL_MS, this, [this] { _tg_poll(); });
}

// Each round spends one poll: starting at 2, the first leaves 1 and schedules another, the second
// leaves 0, sends the last request and redraws the row without the wait.
void TelegramLink::_tg_poll() {
  if (waiting_ <= 0) return;
  --waiting_;
  _tg_refresh(true);
  if (waiting_ > 0) w_.scheduler().after(tg::POLL_MS, this, [this] { _tg_poll(); });
  else _tg_fill();
}

void TelegramLink::_tg_qr_show(const std::string& png_base64, const std::string& code) {
  // At most one QR window is kept. Closing deletes the dialog, and qr_win_ then becomes null by
  // itself.
  if (qr_win_) qr_win_->close();
  const QImage img = QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(png_base64)), "PNG");
  if (img.isNull()) return;
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  auto* dlg = new QDialog(&w_.widget());
  dlg->setObjectName(QStringLiteral("tg_qr_window"));
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setWindowTitle(qs(tr.t("tg_title")));
  kit::set_bg(dlg, "bg");
  const int side = w_.px(20);
  auto* l = kit::col_layout(dlg, QMargins(side, w_.px(16), side, w_.px(16)));
  l->setSizeConstraint(QLayout::SetFixedSize);
  l->addWidget(k.label(dlg, qs(tr.t("tg_title")), k.font(config::FS_EMPH, true), "text", "bg"));
  l->addSpacing(w_.px(8));
  auto* pic = new QLabel(dlg);
  pic->setObjectName(QStringLiteral("tg_qr_image"));
  pic->setPixmap(QPixmap::fromImage(img));
  pic->setAlignment(Qt::AlignCenter);
  // The backdrop stays white in every theme, since a QR code needs dark modules on a light ground
  // to scan well.
  pic->setStyleSheet(QStringLiteral("QLabel { background: #FFFFFF; }"));
  l->addWidget(pic, 0, Qt::AlignHCenter);
  // Texts wrap at the picture's width or at 260 scaled pixels, whichever is larger, so a small
  // picture does not squeeze them.
  const int wrap = std::max(w_.px(260), img.width());
  auto wrapped = [&](const std::string& text, const char* fg) {
    QLabel* t = k.label(dlg, qs(text), k.font(config::FS_CAP), fg, "bg");
    t->setWordWrap(true);
    t->setAlignment(Qt::AlignCenter);
    t->setFixedWidth(wrap);
    l->addWidget(t, 0, Qt::AlignHCenter);
    return t;
  };
  wrapped(tr.t("tg_qr_hint"), "text2");
  if (!code.empty()) {
    wrapped(tr.t("tg_qr_code"), "text3");
    auto* e = new QLineEdit(dlg);
    e->setObjectName(QStringLiteral("tg_qr_code"));
    e->setReadOnly(true);
    e->setAlignment(Qt::AlignCenter);
    e->setFont(k.mono(config::FS_EMPH, true));
    e->setText(qs(code));
    e->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: none; padding: 2px; }")
                         .arg(kit::qcolor("input").name(), kit::qcolor("text").name()));
    // Room for the code plus two characters, but at least 14: 8 characters get 14, 20 get 22. The
    // width is measured in zeros of the monospaced font.
    const int chars = std::max<int>(14, int(QString::fromStdString(code).size()) + 2);
    e->setFixedWidth(QFontMetrics(e->font()).horizontalAdvance(QString(chars, '0')));
    l->addWidget(e, 0, Qt::AlignHCenter);
  }
  l->addSpacing(w_.px(8));
  kit::RbtnOpts ro;
  ro.font = k.font(config::FS_BODY);
  ro.padx = 14;
  ro.pady = 5;
  QPointer<QDialog> pd(dlg);
  auto* close = k._rbtn(dlg, qs(tr.t("tg_close")), [pd] {
    if (pd) pd->close();
  }, ro);
  close->setObjectName(QStringLiteral("tg_close"));
  l->addWidget(close, 0, Qt::AlignHCenter);
  dlg->adjustSize();
  const QRect main = w_.widget().geometry();
  // Centred across the main window and a third of the spare height down: 900 high with a 600 high
  // dialog gives an offset of 100. Negative positions are raised to 0.
  dlg->move(std::max(0, main.x() + (main.width() - dlg->width()) / 2),
            std::max(0, main.y() + (main.height() - dlg->height()) / 3));
  qr_win_ = dlg;
  // show() does not block, so link_answer goes on to start the polls while the window is open.
  dlg->show();
}

void TelegramLink::_tg_save() {
  const std::string token = w_.backend().token();
  if (token.empty()) return;
  nlohmann::json prefs = nlohmann::json::object();
  // Sends the state of every box, not just the one clicked; variables already destroyed are
  // skipped.
  for (const auto& [key, var] : vars_)
    if (var) prefs[key] = var->get();
  _tg_call("/api/tg/prefs", {{"prefs", prefs}, {"token", token}}, [this](const nlohmann::json& a) { _tg_got(a); });
}

// The row changes only once the answer comes back through _tg_got, so a failed call leaves it as
// it was.
void TelegramLink::_tg_unlink() {
  const std::string token = w_.backend().token();
  if (token.empty()) return;
  _tg_call("/api/tg/off", {{"token", token}}, [this](const nlohmann::json& a) { _tg_got(a); });
}

}  // namespace brisquel::screens
