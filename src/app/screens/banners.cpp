// The operator's notice and the update banner at the top of the window's
// body, the self-update they start, and the links the window opens in the
// user's browser (the support chat and channel cards among them). A link
// that cannot be opened lands on the clipboard and, on the sign-in screen,
// the messages line says so.

#include "app/screens/banners.h"
#include "app/kit/kit.h"

#include <QApplication>
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QPainter>
#include <QUrl>
#include <climits>

#include "app/kit/colors.h"
#include "app/kit/ui_theme.h"
#include "app/velmora.h"
#include "core/text.h"
#include "i18n/i18n.h"

namespace brisquel::app {

namespace banners {

std::vector<unsigned long long> ver_tuple(std::string_view v) {
  std::vector<unsigned long long> out;
  const std::string t = core::trim(v);
  std::size_t from = 0;
  for (;;) {
    const std::size_t dot = t.find('.', from);
    const std::string_view piece = std::string_view(t).substr(from, dot == std::string::npos ? dot : dot - from);
    unsigned long long n = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') continue;
      const unsigned d = unsigned(c - '0');
      n = n > (ULLONG_MAX - d) / 10 ? ULLONG_MAX : n * 10 + d;
    }
    out.push_back(n);
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  return out;
}

bool update_needed(std::string_view latest, std::string_view running) {
  return !core::trim(latest).empty() && ver_tuple(latest) > ver_tuple(running);
}

std::string telegram_link(std::string_view handle) {
  std::string h = core::trim(handle);
  if (!h.empty() && h.front() == '@') h.erase(0, 1);
  return "https://t.me/" + h;
}

}  // namespace banners

namespace {

using kit::qs;

// The accent spilling downwards under the update banner: row y of n in
// `bg` mixed towards `acc` by 0.55 × (1 − y/n)^2.2.
class Spill : public QWidget {
 public:
  Spill(QWidget* parent, int n) : QWidget(parent), n_(std::max(1, n)) { setFixedHeight(n_); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const std::string bg(config::col("bg")), acc(config::col("acc"));
    for (int y = 0; y < n_; ++y) {
      const double t = 0.55 * std::pow(1.0 - double(y) / n_, 2.2);
      p.fillRect(QRect(0, y, width(), 1), QColor(qs(kit::_mixc(bg, acc, t))));
    }
  }

 private:
  int n_;
};

// One full-width line `colour` high `h` in a banner's column.
void banner_line(QWidget* bar, const std::string& colour, int h = 1) {
  auto* line = new QWidget(bar);
  line->setFixedHeight(h);
  kit::set_bg(line, colour);
  bar->layout()->addWidget(line);
}

// A banner's body row: a stripe at the left, then the inner area (answered)
// with its margins and gaps.
QWidget* banner_area(QWidget* bar, std::string_view stripe_colour, int stripe_w, QMargins m, int spacing) {
  auto* body = new QWidget(bar);
  auto* row = kit::row_layout(body);
  auto* stripe = new QWidget(body);
  stripe->setFixedWidth(stripe_w);
  kit::set_bg(stripe, stripe_colour);
  row->addWidget(stripe);
  auto* area = new QWidget(body);
  kit::row_layout(area, m, spacing);
  row->addWidget(area, 1);
  bar->layout()->addWidget(body);
  return area;
}

}  // namespace

bool Brisquel::_update_needed() const { return banners::update_needed(state_.latest_version, config::VERSION); }

bool Brisquel::can_self_update() const {
  try {
    return updater.can_self_update ? updater.can_self_update() : backend_->can_self_update();
  } catch (...) {  // a copy that cannot tell sends the user to the download page
    return false;
  }
}

std::shared_ptr<core::UiDispatcher> Brisquel::ui_dispatcher() {
  if (!dispatcher) dispatcher = std::make_shared<QtDispatcher>();
  return dispatcher;
}

void Brisquel::_update_banner(QWidget* parent) {
  const bool self_update = can_self_update();
  auto* bar = new QWidget(parent);
  bar->setObjectName("update_banner");
  kit::set_bg(bar, "acc");
  auto* col = kit::col_layout(bar);
  banner_line(bar, kit::_mixc(config::col("acc_line"), config::col("acc"), 0.35));
  QWidget* area = banner_area(bar, "acc", px(3), QMargins(14, 9, 14, 9), 10);
  auto* al = static_cast<QHBoxLayout*>(area->layout());

  auto* texts = new QWidget(area);
  auto* tl = kit::col_layout(texts);
  QLabel* title = kit_->label(texts, qs(i18n_.t("update_title", {{"v", state_.latest_version}})),
                              kit_->font(config::FS_BODY, true), "acc_fg");
  title->setObjectName("update_title");
  title->setWordWrap(true);
  QLabel* sub = kit_->label(texts, qs(i18n_.t("update_sub")), kit_->font(config::FS_CAP), "acc_fg");
  sub->setObjectName("update_sub");
  sub->setWordWrap(true);
  tl->addWidget(title);
  tl->addWidget(sub);
  QLabel* manual = nullptr;
  if (self_update) {
    manual = kit_->label(texts, qs(i18n_.t("update_manual")), kit_->font(config::FS_CAP), "acc_fg");
    QFont f = manual->font();
    f.setUnderline(true);
    manual->setFont(f);
    manual->setObjectName("update_manual");
    manual->setCursor(Qt::PointingHandCursor);
    kit::on_click(manual, [this] { _open_site("/download"); });
    tl->addSpacing(4);
    tl->addWidget(manual, 0, Qt::AlignLeft);
    manual->hide();
  }
  al->addWidget(texts, 1);

  kit::RbtnOpts o;
  o.kind = "light";
  o.font = kit_->font(config::FS_CAP, true);
  o.padx = 14;
  o.pady = 5;
  auto* btn = kit_->_rbtn(area, qs(i18n_.t(self_update ? "update_now" : "update_btn")), [this] { _update_go(); }, o);
  btn->setObjectName("update_btn");
  al->addWidget(btn, 0, Qt::AlignVCenter);

  auto* spill = new Spill(bar, px(8));
  col->addWidget(spill);
  parent->layout()->addWidget(bar);
  _upd = {bar, title, sub, btn, manual};
  if (!_update_needed()) {
    parent->layout()->removeWidget(bar);
    bar->hide();
  }
}

void Brisquel::_update_banner_check() {
  std::string v;
  try {
    v = backend_->latest_version();
  } catch (...) {
    return;
  }
  if (v.empty() || v == state_.latest_version) return;
  state_.latest_version = v;
  if (!_upd.bar || !_update_needed() || _upd_busy) return;
  _upd_cfg(_upd.title, [&](QLabel& l) { l.setText(qs(i18n_.t("update_title", {{"v", v}}))); });
  QWidget* bar = _upd.bar;
  if (bar->isHidden() && bar->parentWidget() && bar->parentWidget()->layout()) {
    auto* l = static_cast<QBoxLayout*>(bar->parentWidget()->layout());
    l->removeWidget(bar);
    l->insertWidget(0, bar);
    bar->show();
  }
}

void Brisquel::_update_go() {
  if (!can_self_update() || !_upd.bar) {
    _open_site("/download");
    return;
  }
  if (_upd_busy) return;
  // Quitting mid-hand would leave a placed bet out of the journal: a
  // blackjack run counts as much as a baccarat one.
  bool bj = false;
  try {
    bj = backend_->bj_running();
  } catch (...) {
  }
  if (state_.run_state == "RUNNING" || bj) {
    _upd_cfg(_upd.sub, [&](QLabel& l) { l.setText(qs(i18n_.t("update_stop_first"))); });
    return;
  }
  _upd_busy = true;
  const UpdParts parts = _upd;
  _upd_cfg(parts.btn, [&](kit::RoundButton& b) {
    b.setEnabled(false);
    b.set_text(qs(i18n::replace_one(i18n_.t("update_dl"), "p", "0")));
  });
  _upd_cfg(parts.sub, [&](QLabel& l) { l.setText(qs(i18n_.t("update_sub"))); });

  QPointer<Brisquel> self(this);
  std::shared_ptr<core::UiDispatcher> post = ui_dispatcher();
  auto gate = std::make_shared<banners::ProgressGate>();
  gate->pass(0);
  const std::string server = backend_->server_url();
  // Both reports arrive on the updater's worker: a repeated percentage is
  // dropped there, the rest is handed to the UI thread.
  Updater::Progress progress = [self, post, gate, parts](int p) {
    if (!gate->pass(p)) return;
    post->post([self, parts, p] {
      if (!self) return;
      self->_upd_cfg(parts.btn, [&](kit::RoundButton& b) {
        b.set_text(qs(i18n::replace_one(self->i18n_.t("update_dl"), "p", std::to_string(p))));
      });
    });
  };
  Updater::Done done = [self, post, parts](bool ok, const std::string& error) {
    post->post([self, parts, ok, error] {
      if (self) self->update_done(parts, ok, error);
    });
  };
  try {
    if (updater.start)
      updater.start(server + "/download/exe", std::move(progress), std::move(done), {server + "/download/direct"});
    else
      backend_->start_update(server + "/download/exe", std::move(progress), std::move(done),
                             {server + "/download/direct"});
  } catch (const std::exception& e) {
    update_done(parts, false, e.what());
  }
}

void Brisquel::update_done(const UpdParts& parts, bool ok, const std::string&) {
  if (ok) {
    _upd_cfg(parts.sub, [&](QLabel& l) { l.setText(qs(i18n_.t("update_apply"))); });
    _upd_cfg(parts.btn, [&](kit::RoundButton& b) { b.set_text(qs(i18n_.t("update_apply"))); });
    try {
      settings_.save();
    } catch (...) {  // the new copy starts with the file as it is
    }
    sched_->after(800, this, [this] { _update_quit(); });
    return;
  }
  _upd_busy = false;
  _upd_cfg(parts.btn, [&](kit::RoundButton& b) {
    b.setEnabled(true);
    b.set_text(qs(i18n_.t("update_now")));
  });
  _upd_cfg(parts.sub, [&](QLabel& l) { l.setText(qs(i18n_.t("update_fail"))); });
  _upd_cfg(parts.manual, [](QLabel& l) {
    if (l.isHidden()) l.show();
  });
}

void Brisquel::_update_quit() { quit(); }

void Brisquel::_notice_banner(QWidget* parent) {
  std::optional<service::ServiceNotice> n;
  try {
    n = backend_->notice();
  } catch (...) {  // an unreadable notice shows nothing
    return;
  }
  if (!n || n->text.empty() || (state_._notice_hidden && n->id == *state_._notice_hidden)) return;
  auto* bar = new QWidget(parent);
  bar->setObjectName("notice_banner");
  kit::set_bg(bar, "warn_bg");
  kit::col_layout(bar);
  QWidget* area = banner_area(bar, "amber", px(3), QMargins(14, 7, 14, 7), 0);
  auto* al = static_cast<QHBoxLayout*>(area->layout());
  al->addWidget(kit_->label(area, qs(i18n_.t("notice_title")), kit_->font(config::FS_BODY, true), "warn_fg"), 0,
                Qt::AlignTop);
  al->addSpacing(8);
  // Operator text: plain, never markup.
  QLabel* text = kit_->label(area, qs(n->text), kit_->font(config::FS_BODY), "warn_tx");
  text->setObjectName("notice_text");
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setProperty("_bq_wrap", true);
  al->addWidget(text, 1, Qt::AlignTop);
  QLabel* close = kit_->label(area, QStringLiteral("×"), kit_->font(config::FS_EMPH), "text2", "warn_bg");
  close->setObjectName("notice_close");
  close->setContentsMargins(6, 0, 6, 0);
  close->setCursor(Qt::PointingHandCursor);
  QPointer<QLabel> pc(close);
  kit::on_hover(close, [pc](bool in) {
    if (pc) kit::set_fg(pc, in ? "text" : "text2");
  });
  const std::string id = n->id;
  kit::on_click(close, [this, id] {
    state_._notice_hidden = id;
    render();
  });
  al->addWidget(close, 0, Qt::AlignTop);
  banner_line(bar, "warn_bd");
  parent->layout()->addWidget(bar);
}

void Brisquel::_open_site(const std::string& path) {
  std::string base;
  try {
    base = backend_->server_url();
  } catch (...) {
    return;
  }
  _open_url(base + (path.empty() ? "/" : path));
}

void Brisquel::_open_url(const std::string& address) {
  bool ok = false;
  try {
    ok = url_opener ? url_opener(address) : QDesktopServices::openUrl(QUrl(qs(address)));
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
  if (state_.state_name == "LOGIN") _login_note("site_open_fail", "amber");
}

QWidget* Brisquel::_support_card(QWidget* parent) {
  QWidget* in = kit_->_link_card(parent, "chat", qs(i18n_.t("support_card")), qs(i18n_.t("support_card_sub")),
                                 [this] { _open_url(banners::telegram_link(config::support_telegram())); });
  kit::Kit::box_of(in)->setObjectName("support_card");
  return in;
}

QWidget* Brisquel::_channel_card(QWidget* parent) {
  QWidget* in = kit_->_link_card(parent, "speaker", qs(i18n_.t("channel_card")), qs(i18n_.t("channel_card_sub")),
                                 [this] { _open_url(banners::telegram_link(config::channel_telegram())); });
  kit::Kit::box_of(in)->setObjectName("channel_card");
  return in;
}

}  // namespace brisquel::app
