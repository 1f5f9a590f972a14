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

}  // namespace brisquel::app

namespace brisquel::screens {

using namespace app;

Banners& Banners::of(Shell& w) {
  if (auto* p = w.widget().findChild<Banners*>(QStringLiteral("banners"), Qt::FindDirectChildrenOnly)) return *p;
  return *new Banners(w);
}

Banners::Banners(Shell& w) : QObject(&w.widget()), w_(w) { setObjectName(QStringLiteral("banners")); }

Banners::~Banners() = default;

void Banners::head(QWidget* parent) {
  const std::string& state = w_.state().state_name;
  if (state == "SIGNUP") return;
  if (state == "LOGIN") {
    if (w_.state()._login_upd) _update_banner(parent);
    return;
  }
  _update_banner(parent);
  _notice_banner(parent);
}

bool Banners::_update_needed() const { return banners::update_needed(w_.state().latest_version, config::VERSION); }

bool Banners::can_self_update() const {
  try {
    return updater.can_self_update ? updater.can_self_update() : w_.backend().can_self_update();
  } catch (...) {  // a copy that cannot tell sends the user to the download page
    return false;
  }
}


void Banners::_update_banner(QWidget* parent) {
  const bool self_update = can_self_update();
  auto* bar = new QWidget(parent);
  bar->setObjectName("update_banner");
  kit::set_bg(bar, "acc");
  auto* col = kit::col_layout(bar);
  banner_line(bar, kit::_mixc(config::col("acc_line"), config::col("acc"), 0.35));
  QWidget* area = banner_area(bar, "acc", w_.px(3), QMargins(14, 9, 14, 9), 10);
  auto* al = static_cast<QHBoxLayout*>(area->layout());

  auto* texts = new QWidget(area);
  auto* tl = kit::col_layout(texts);
  QLabel* title = w_.kit().label(texts, qs(w_.i18n().t("update_title", {{"v", w_.state().latest_version}})),
                              w_.kit().font(config::FS_BODY, true), "acc_fg");
  title->setObjectName("update_title");
  title->setWordWrap(true);
  // The sub-line names the button as it reads: without self-update it only opens the download page.
  QLabel* sub = w_.kit().label(texts, qs(w_.i18n().t(self_update ? "update_sub" : "update_sub_page")),
                               w_.kit().font(config::FS_CAP), "acc_fg");
  sub->setObjectName("update_sub");
  sub->setWordWrap(true);
  tl->addWidget(title);
  tl->addWidget(sub);
  QLabel* manual = nullptr;
  if (self_update) {
    manual = w_.kit().label(texts, qs(w_.i18n().t("update_manual")), w_.kit().font(config::FS_CAP), "acc_fg");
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
  o.font = w_.kit().font(config::FS_CAP, true);
  o.padx = 14;
  o.pady = 5;
  auto* btn = w_.kit()._rbtn(area, qs(w_.i18n().t(self_update ? "update_now" : "update_btn")), [this] { _update_go(); }, o);
  btn->setObjectName("update_btn");
  al->addWidget(btn, 0, Qt::AlignVCenter);

  auto* spill = new Spill(bar, w_.px(8));
  col->addWidget(spill);
  parent->layout()->addWidget(bar);
  _upd = {bar, title, sub, btn, manual};
  if (!_update_needed()) {
    parent->layout()->removeWidget(bar);
    bar->hide();
  }
}

void Banners::_update_banner_check() {
  std::string v;
  try {
    v = w_.backend().latest_version();
  } catch (...) {
    return;
  }
  if (v.empty() || v == w_.state().latest_version) return;
  w_.state().latest_version = v;
  if (!_upd.bar || !_update_needed() || _upd_busy) return;
  _upd_cfg(_upd.title, [&](QLabel& l) { l.setText(qs(w_.i18n().t("update_title", {{"v", v}}))); });
  QWidget* bar = _upd.bar;
  if (bar->isHidden() && bar->parentWidget() && bar->parentWidget()->layout()) {
    auto* l = static_cast<QBoxLayout*>(bar->parentWidget()->layout());
    l->removeWidget(bar);
    l->insertWidget(0, bar);
    bar->show();
  }
}

void Banners::_update_go() {
  if (!can_self_update() || !_upd.bar) {
    _open_site("/download");
    return;
  }
  if (_upd_busy) return;
  // Quitting mid-hand would leave a placed bet out of the journal: a
  // blackjack run counts as much as a baccarat one.
  bool bj = false;
  try {
    bj = w_.backend().bj_running();
  } catch (...) {
  }
  if (w_.state().run_state == "RUNNING" || bj) {
    _upd_cfg(_upd.sub, [&](QLabel& l) { l.setText(qs(w_.i18n().t("update_stop_first"))); });
    return;
  }
  _upd_busy = true;
  const UpdParts parts = _upd;
  _upd_cfg(parts.btn, [&](kit::RoundButton& b) {
    // Busy, the pill keeps its own colours on the blue banner (the grey of
    // a refused button would read as a failure); only the clicks stop.
    b.set_hovered(false);
    const kit::ButtonColors c = b.colors_now();
    b.set_dis_fill(c.fill);
    b.set_dis_fg(c.fg);
    b.set_dis_border(c.border);
    b.setEnabled(false);
    b.set_text(qs(i18n::replace_one(w_.i18n().t("update_dl"), "p", "0")));
  });
  _upd_cfg(parts.sub, [&](QLabel& l) { l.setText(qs(w_.i18n().t("update_sub"))); });

  QPointer<Banners> self(this);
  std::shared_ptr<core::UiDispatcher> post = w_.ui_dispatcher();
  auto gate = std::make_shared<banners::ProgressGate>();
  gate->pass(0);
  const std::string server = w_.backend().server_url();
  // Both reports arrive on the updater's worker: a repeated percentage is
  // dropped there, the rest is handed to the UI thread.
  Updater::Progress progress = [self, post, gate, parts](int p) {
    if (!gate->pass(p)) return;
    post->post([self, parts, p] {
      if (!self) return;
      self->_upd_cfg(parts.btn, [&](kit::RoundButton& b) {
        b.set_text(qs(i18n::replace_one(self->w_.i18n().t("update_dl"), "p", std::to_string(p))));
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
      w_.backend().start_update(server + "/download/exe", std::move(progress), std::move(done),
                             {server + "/download/direct"});
  } catch (const std::exception& e) {
    update_done(parts, false, e.what());
  }
}

void Banners::update_done(const UpdParts& parts, bool ok, const std::string& error) {
  if (ok) {
    _upd_cfg(parts.sub, [&](QLabel& l) { l.setText(qs(w_.i18n().t("update_apply"))); });
    _upd_cfg(parts.btn, [&](kit::RoundButton& b) { b.set_text(qs(w_.i18n().t("update_apply"))); });
    try {
      w_.settings().save();
    } catch (...) {  // the new copy starts with the file as it is
    }
    w_.scheduler().after(800, this, [this] { _update_quit(); });
    return;
  }
  _upd_busy = false;
  _upd_cfg(parts.btn, [&](kit::RoundButton& b) {
    b.setEnabled(true);
    b.set_text(qs(w_.i18n().t("update_now")));
  });
  _upd_cfg(parts.sub, [&](QLabel& l) {
    l.setText(qs(w_.i18n().t("update_fail")));
    // Why, on pointing: the reason may quote the archive's own names, so as text only.
    l.setToolTip(kit::plain_tip(qs(error)));
  });
  _upd_cfg(parts.manual, [](QLabel& l) {
    if (l.isHidden()) l.show();
  });
}

void Banners::_update_quit() { w_.quit(); }

void Banners::_notice_banner(QWidget* parent) {
  std::optional<service::ServiceNotice> n;
  try {
    n = w_.backend().notice();
  } catch (...) {  // an unreadable notice shows nothing
    return;
  }
  if (!n || n->text.empty() || (w_.state()._notice_hidden && n->id == *w_.state()._notice_hidden)) return;
  auto* bar = new QWidget(parent);
  bar->setObjectName("notice_banner");
  kit::set_bg(bar, "warn_bg");
  kit::col_layout(bar);
  QWidget* area = banner_area(bar, "amber", w_.px(3), QMargins(14, 7, 14, 7), 0);
  auto* al = static_cast<QHBoxLayout*>(area->layout());
  al->addWidget(w_.kit().label(area, qs(w_.i18n().t("notice_title")), w_.kit().font(config::FS_BODY, true), "warn_fg"), 0,
                Qt::AlignTop);
  al->addSpacing(8);
  // Operator text: plain, never markup.
  QLabel* text = w_.kit().label(area, qs(n->text), w_.kit().font(config::FS_BODY), "warn_tx");
  text->setObjectName("notice_text");
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setProperty("_bq_wrap", true);
  al->addWidget(text, 1, Qt::AlignTop);
  QLabel* close = w_.kit().label(area, QStringLiteral("×"), w_.kit().font(config::FS_EMPH), "text2", "warn_bg");
  close->setObjectName("notice_close");
  close->setContentsMargins(6, 0, 6, 0);
  close->setCursor(Qt::PointingHandCursor);
  QPointer<QLabel> pc(close);
  kit::on_hover(close, [pc](bool in) {
    if (pc) kit::set_fg(pc, in ? "text" : "text2");
  });
  const std::string id = n->id;
  kit::on_click(close, [this, id] {
    w_.state()._notice_hidden = id;
    w_.render();
  });
  al->addWidget(close, 0, Qt::AlignTop);
  banner_line(bar, "warn_bd");
  parent->layout()->addWidget(bar);
}

void Banners::_open_site(const std::string& path) {
  std::string base;
  try {
    base = w_.backend().server_url();
  } catch (...) {
    return;
  }
  w_._open_url(base + (path.empty() ? "/" : path));
}


QWidget* Banners::_support_card(QWidget* parent) {
  QWidget* in = w_.kit()._link_card(parent, "chat", qs(w_.i18n().t("support_card")), qs(w_.i18n().t("support_card_sub")),
                                 [this] { w_._open_url(banners::telegram_link(config::support_telegram())); });
  kit::Kit::box_of(in)->setObjectName("support_card");
  return in;
}

QWidget* Banners::_channel_card(QWidget* parent) {
  QWidget* in = w_.kit()._link_card(parent, "speaker", qs(w_.i18n().t("channel_card")), qs(w_.i18n().t("channel_card_sub")),
                                 [this] { w_._open_url(banners::telegram_link(config::channel_telegram())); });
  kit::Kit::box_of(in)->setObjectName("channel_card");
  return in;
}

void install_banners(Shell& w) {
  QPointer<Banners> b(&Banners::of(w));
  w.hooks().head_builder = [b](QWidget* p) {
    if (b) b->head(p);
  };
}

}  // namespace brisquel::screens
