/*
 * Builds the settings tab and writes the user's choices back into the settings document.
 * install_settings_tab registers a builder with the shell; when it runs, build lays the sections
 * top to bottom into the given parent and points the members at the new widgets, while the
 * SettingsTab object and its busy flags live on across rebuilds. Currency, table rules and wallet
 * address are stored in the document and saved by their handlers, and the screen size goes through
 * the shell. The referral request and the wallet push run on worker threads and post their answers
 * through the UI dispatcher, where guarded pointers tell which widgets still exist.
 */
#include "app/screens/settings_tab.h"

#include <QBoxLayout>
#include <cctype>
#include <cmath>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>

#include "app/fit/fit.h"
#include "app/kit/kit.h"
#include "app/kit/round_widgets.h"
#include "app/screens/login.h"
#include "app/shell.h"
#include "app/screens/banners.h"
#include "app/screens/sign_in.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"
#include "i18n/i18n.h"

namespace brisquel::screens {

namespace jx = core::jsonx;

// ---------------------------------------------------------------- decisions

namespace settings_tab {

const std::vector<std::string> CURRENCIES{"auto", "USDT", "USDC", "USD", "KRW", "EUR", "JPY", "BTC", "ETH"};
// The order matters: _db_rules_section pairs these codes by index with its own list of text keys,
// so a code added or moved here needs the same change there.
const std::vector<std::string> DB_RULES{"standard", "no_commission", "lightning"};

// Undone by currency_shown, so "auto" is never stored as such: picking "auto" stores "", which is
// shown as "auto" again, while "EUR" passes through both unchanged.
std::string currency_value(std::string_view choice) { return choice == "auto" ? std::string() : std::string(choice); }

std::string currency_shown(const config::Settings& s) {
  const std::string c = jx::text(s, "currency", "");
  return c.empty() ? "auto" : c;
}

// A missing or non-list value gives "standard", but an empty list gives an empty set, so a user
// who unticked everything does not get the default back. Entries that are not strings are skipped
// and duplicates collapse in the set.
std::set<std::string> db_rules_ticked(const config::Settings& s) {
  const auto* v = jx::get(s, "db_rules");
  if (!v || !v->is_array()) return {"standard"};
  std::set<std::string> out;
  for (const auto& c : *v)
    if (c.is_string()) out.insert(c.get<std::string>());
  return out;
}

std::string ref_link(std::string_view server, std::string_view code) {
  std::string base(server);
  while (!base.empty() && base.back() == '/') base.pop_back();
  static const char* hex = "0123456789ABCDEF";
  std::string seg;
  // The byte must be unsigned: a negative char would be undefined for std::isalnum and would give
  // a negative index into hex below.
  for (unsigned char c : code) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      seg += char(c);
    } else {
      seg += '%';
      // High four bits first, then the low four: '/' is 0x2F, so 2 and 15 pick '2' and 'F' and the
      // output is "%2F". The code "a b/c" becomes "a%20b%2Fc", and a slash inside it cannot start
      // a new path segment.
      seg += hex[c >> 4];
      seg += hex[c & 15];
    }
  }
  return base + "/r/" + seg;
}

// NaN and infinities are replaced by 0.0 before formatting, so a bad figure from the service reads
// as a zero amount.
std::string earned_text(double v) { return "$" + core::_fmt_fixed(std::isfinite(v) ? v : 0.0, 2); }

}  // namespace settings_tab

// ---------------------------------------------------------------- widgets

namespace {

using kit::qs;

// Appends to the parent's own layout, which must already be a QBoxLayout because the cast is
// unchecked. `above` is the gap before the caption; 0 adds none, as for the first section.
QLabel* caption(const kit::Kit& k, QWidget* parent, const std::string& text, int above) {
  auto* l = static_cast<QBoxLayout*>(parent->layout());
  if (above) l->addSpacing(above);
  QLabel* c = k.label(parent, qs(text), k.font(config::FS_BODY), "text3");
  l->addWidget(c);
  return c;
}

// For text that comes from the account, the service or the settings: without this QLabel guesses
// the format and could render markup in it instead of showing the characters.
QLabel* plain(QLabel* l) {
  l->setTextFormat(Qt::PlainText);
  return l;
}

}  // namespace

// The window's widget is the QObject parent, so it deletes this object and nobody else has to.
SettingsTab::SettingsTab(app::Shell& w) : QObject(&w.widget()), w_(w) { setObjectName(QStringLiteral("settings_tab")); }

// The jthread members join here, and the workers do not look at a stop request, so destruction
// waits until a running service call returns. An answer posted but not yet handled finds its
// QPointer null afterwards and does nothing.
SettingsTab::~SettingsTab() = default;

kit::RoundButton* SettingsTab::copy_button(QWidget* parent, const char* key) {
  const auto& k = w_.kit();
  auto* b = new kit::RoundButton(parent, qs(w_.i18n().t(key)));
  b->set_fill("card");
  b->set_fg("acc_tx");
  b->set_border("border");
  b->set_hover("raised");
  b->set_press("raised");
  b->set_button_font(k.font(config::FS_BODY));
  b->set_radius(w_.px(8));
  b->set_padding(w_.px(10), w_.px(4));
  return b;
}

// May run again while requests from an earlier build are still out; ref_busy_ and wallet_busy_
// carry that state into the new widgets. The parent must already have a QBoxLayout.
void SettingsTab::build(QWidget* parent) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  auto* l = static_cast<QBoxLayout*>(parent->layout());
  // The list is refilled by _db_rules_section. Without the clear, boxes from an earlier build that
  // still exist would be counted by _save_db_rules too.
  rule_vars_.clear();

  // 1. The account.
  caption(k, parent, tr.t("account"), 0);
  QLabel* id = plain(k.label(parent, qs(w_.state().user_id.value_or("-")), k.font(config::FS_EMPH), "text", "card"));
  id->setObjectName(QStringLiteral("account_id"));
  id->setContentsMargins(8, 4, 8, 4);
  l->addWidget(id);

  // 2. The display currency.
  caption(k, parent, tr.t("currency"), 14);
  auto* cur_row = new QWidget(parent);
  auto* cl = kit::row_layout(cur_row, {}, 8);
  std::vector<std::pair<std::string, QString>> items;
  for (const auto& c : settings_tab::CURRENCIES) items.emplace_back(c, qs(c));
  auto* holder = new QWidget(cur_row);
  kit::col_layout(holder);
  auto* dd = k._dropdown(holder, qs(settings_tab::currency_shown(w_.settings().doc)), items,
                         [this](const std::string& c) { _set_currency(c); });
  dd->setObjectName(QStringLiteral("currency_box"));
  cl->addWidget(holder);
  std::string detected;
  try {
    detected = w_.backend().get_currency();
  } catch (...) {  // nothing read counts as none
  }
  QLabel* det = plain(k.label(cur_row, qs(detected.empty() ? tr.t("cur_none") : tr.t("cur_detected", {{"c", detected}})),
                              k.font(config::FS_CAP), "text3"));
  det->setObjectName(QStringLiteral("currency_detected"));
  cl->addWidget(det, 1);
  l->addWidget(cur_row);

  // 3. The screen size.
  caption(k, parent, tr.t("ui_size"), 14);
  auto* size_row = new QWidget(parent);
  auto* sl = kit::row_layout(size_row, {}, 8);
  std::vector<std::pair<std::string, QString>> scales;
  for (int p : app::UI_SCALES) scales.emplace_back(std::to_string(p), QString::number(p) + "%");
  // A document without a ui_scale entry is treated as 70 percent.
  const int now = app::scale_percent(w_.settings().doc.value("ui_scale", nlohmann::ordered_json(70)));
  auto* sholder = new QWidget(size_row);
  kit::col_layout(sholder);
  // The keys were made with std::to_string from integers, so std::stoi can read the picked one
  // back.
  auto* sdd = k._dropdown(sholder, QString::number(now) + "%", scales, [this](const std::string& p) {
    w_._apply_ui_scale(nlohmann::ordered_json(std::stoi(p)));
  });
  sdd->setObjectName(QStringLiteral("ui_size_box"));
  sl->addWidget(sholder);
  sl->addWidget(k.label(size_row, qs(tr.t("ui_size_hint")), k.font(config::FS_CAP), "text3"), 1);
  l->addWidget(size_row);

  // 4. DB table rules.
  if (SignIn::of(w_)._site_is_db()) w_._safe([this](QWidget* p) { _db_rules_section(p); }, parent, "db");

  // 5. Separator.
  l->addSpacing(14);
  auto* sep = new QFrame(parent);
  sep->setFixedHeight(1);
  kit::set_bg(sep, "border2");
  l->addWidget(sep);
  l->addSpacing(10);

  // 6. Referral: drawn when the service answers.
  ref_holder_ = new QWidget(parent);
  ref_holder_->setObjectName(QStringLiteral("referral"));
  kit::col_layout(ref_holder_);
  l->addWidget(ref_holder_);
  // One request at a time: a rebuild while one is out gets its answer.
  if (!ref_busy_) {
    QPointer<SettingsTab> self(this);
    std::shared_ptr<core::UiDispatcher> post = w_.ui_dispatcher();
    service::BackendApi* backend = &w_.backend();
    const std::string user = w_.state().user_id.value_or("");
    ref_busy_ = true;
    // Assigning to the jthread joins the previous worker first. That wait is short, since
    // ref_busy_ turns false only after the old worker has posted its answer. The lambda takes
    // copies and the backend pointer, and leaves the widgets to the posted part.
    ref_worker_ = std::jthread([self, post, backend, user] {
      service::ReferralInfo info;
      try {
        info = backend->get_referral(user);
      } catch (...) {  // the facade makes one locally; anything else shows empty
      }
      post->post([self, info] {
        if (!self) return;
        self->ref_busy_ = false;
        // The layout is itself a child of the holder, so an untouched holder has one child; two or
        // more mean the referral is already drawn. ref_holder_ is read now, not at the time of the
        // request, so the answer lands in the latest build.
        if (self->ref_holder_ && self->ref_holder_->children().size() <= 1) self->draw_referral(info);
      });
    });
  }

  // 7. The payout wallet (filled with the service's copy when it answers).
  l->addSpacing(10);
  l->addWidget(k.label(parent, qs(tr.t("payout_wallet")), k.font(config::FS_BODY), "text2"));
  auto* wrow = new QWidget(parent);
  auto* wl = kit::row_layout(wrow, {}, 6);
  wallet_ = new QLineEdit(wrow);
  wallet_->setObjectName(QStringLiteral("wallet_entry"));
  wallet_->setFont(k.mono(config::FS_BODY));
  wallet_->setFrame(false);
  wallet_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; padding: 2px 8px; }")
                             .arg(kit::qcolor("input").name(), kit::qcolor("text").name(), kit::qcolor("edge").name()));
  wallet_->setText(qs(jx::text(w_.settings().doc, "payout_wallet", "")));
  wl->addWidget(wallet_, 1);
  kit::RbtnOpts ro;
  ro.font = k.font(config::FS_BODY);
  ro.fg = "acc_tx";
  ro.padx = 12;
  ro.pady = 4;
  wallet_btn_ = k._rbtn(wrow, qs(tr.t("save_btn")), [this] { _save_wallet(); }, ro);
  wallet_btn_->setObjectName(QStringLiteral("wallet_save"));
  // After a rebuild during a save the new button starts disabled as well; the pending answer
  // enables it.
  wallet_btn_->setEnabled(!wallet_busy_);
  wl->addWidget(wallet_btn_);
  l->addWidget(wrow);
  wallet_msg_ = k.label(parent, qs(tr.t("wallet_note")), k.font(config::FS_CAP), "text_dim");
  wallet_msg_->setObjectName(QStringLiteral("wallet_msg"));
  wallet_msg_->setWordWrap(true);
  wallet_msg_->setProperty("_bq_wrap", true);
  l->addWidget(wallet_msg_);
  if (team_section) w_._safe(team_section, parent, "team");

  // 9. Support and channel.
  l->addSpacing(10);
  Banners::of(w_)._support_card(parent);
  Banners::of(w_)._channel_card(parent);

  // 10. Sign-out.
  l->addSpacing(18);
  kit::RbtnOpts lo;
  lo.font = k.font(config::FS_BODY);
  lo.fg = "neg";
  lo.padx = 12;
  lo.pady = 7;
  lo.natural = false;
  // The hook is looked up at the click, so it may be set after the tab is built; while it is empty
  // the button does nothing.
  auto* out = k._rbtn(parent, qs(tr.t("logout")), [this] {
    if (w_.hooks().logout_action) w_.hooks().logout_action();
  }, lo);
  out->setObjectName(QStringLiteral("logout"));
  l->addWidget(out);
}

// Runs on the UI thread once the service has answered, possibly long after build returned. If the
// request threw, info is a default-constructed value and is drawn all the same.
void SettingsTab::draw_referral(const service::ReferralInfo& info) {
  if (!ref_holder_) return;
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  QWidget* p = ref_holder_;
  auto* l = static_cast<QBoxLayout*>(p->layout());
  // Rounded to a whole number, halves away from zero, so 12.5 shows as 13; the pill and the policy
  // text share the result.
  const int rate = int(std::lround(info.rate));

  auto* head = new QWidget(p);
  auto* hl = kit::row_layout(head);
  hl->addWidget(k._icon_label(head, "gift", "text2", "bg", 16), 0, Qt::AlignVCenter);
  hl->addSpacing(w_.px(7));
  hl->addWidget(k.label(head, qs(tr.t("my_ref")), k.font(config::FS_BODY, true), "text"), 0, Qt::AlignVCenter);
  hl->addStretch(1);
  QLabel* pill = k.label(head, qs(tr.t("my_rate", {{"rate", rate}})), k.font(config::FS_BODY, true), "acc_tx", "acc_bg");
  pill->setContentsMargins(10, 3, 10, 3);
  pill->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; }").arg(kit::qcolor("acc_bd").name()));
  hl->addWidget(pill);
  l->addWidget(head);

  l->addSpacing(6);
  auto* box = new QFrame(p);
  box->setObjectName(QStringLiteral("ref_code_box"));
  // The selector names this one frame. A bare QFrame rule would also reach the labels inside, as
  // QLabel derives from QFrame, and give them borders too.
  box->setStyleSheet(QStringLiteral("QFrame#ref_code_box { background: %1; border: 1px solid %2; }")
                         .arg(kit::qcolor("card").name(), kit::qcolor("border").name()));
  kit::set_bg(box, "card");  // the rounded button's corners take the parent's colour
  auto* bl = kit::row_layout(box, QMargins(12, 8, 8, 8));
  QLabel* code = plain(k.label(box, qs(info.code), k.mono(config::FS_EMPH, true), "acc_tx", "card"));
  code->setObjectName(QStringLiteral("ref_code"));
  code->setTextInteractionFlags(Qt::TextSelectableByMouse);
  bl->addWidget(code, 1);
  copy_lbl_ = copy_button(box, "copy");
  copy_lbl_->setObjectName(QStringLiteral("copy_ref"));
  // The click handler outlives info, which is just a reference for this call, so it keeps its own
  // copy of the code.
  const std::string c = info.code;
  copy_lbl_->set_command([this, c] { _copy_ref(c); });
  bl->addWidget(copy_lbl_);
  l->addWidget(box);
  l->addSpacing(6);

  _ref_link_row(p, info.code);

  auto* stats = new QWidget(p);
  kit::set_bg(stats, "bg");
  k._stat_card(stats, qs(tr.t("ref_count")), QString::number(info.count), 0, 0);
  k._stat_card(stats, qs(tr.t("ref_earned")), qs(settings_tab::earned_text(info.earned)), 0, 1, "green_lt");
  l->addWidget(stats);
  QLabel* policy = k.label(p, qs(tr.t("ref_policy", {{"rate", rate}})), k.font(config::FS_CAP), "text3");
  policy->setWordWrap(true);
  policy->setProperty("_bq_wrap", true);
  l->addWidget(policy);
  // Fills in the service's address only while the field is empty, so a locally stored address or
  // one being typed is kept. The document is not touched until the user presses save.
  if (wallet_ && wallet_->text().isEmpty() && !info.wallet.empty()) wallet_->setText(qs(info.wallet));
  // These widgets appear after build has finished, so the wrapping and hover passes are run on
  // them here.
  w_._auto_wrap(p);
  k._hover_all(p);
}

// The link is built once, so the label, the click that opens it and the copy button all use the
// same string.
void SettingsTab::_ref_link_row(QWidget* parent, const std::string& code) {
  const auto& k = w_.kit();
  const std::string link = settings_tab::ref_link(w_.backend().server_url(), code);
  auto* row = new QFrame(parent);
  row->setObjectName(QStringLiteral("ref_link_row"));
  row->setStyleSheet(QStringLiteral("QFrame#ref_link_row { background: %1; border: 1px solid %2; }")
                         .arg(kit::qcolor("card").name(), kit::qcolor("border").name()));
  kit::set_bg(row, "card");
  auto* rl = kit::row_layout(row, QMargins(12, 6, 8, 6));
  auto* inner = new QWidget(row);
  kit::set_bg(inner, "card");
  QLabel* text = plain(k.label(inner, qs(link), k.mono(config::FS_CAP), "text2", "card"));
  text->setObjectName(QStringLiteral("ref_link"));
  text->setCursor(Qt::PointingHandCursor);
  kit::on_click(text, [this, link] { w_._open_url(link); });
  link_copy_ = copy_button(inner, "copy_link");
  link_copy_->setObjectName(QStringLiteral("copy_link"));
  link_copy_->set_command([this, link] { _copy_link(link); });
  // In a narrow window the button goes under the link rather than cut it.
  fit::PairOpts po;
  po.lfill = true;
  po.scale = w_.ui_scale();
  new fit::PairLayout(inner, text, link_copy_, po);
  rl->addWidget(inner, 1);
  auto* l = static_cast<QBoxLayout*>(parent->layout());
  l->addWidget(row);
  l->addSpacing(6);
  QLabel* tip = k.label(parent, qs(w_.i18n().t("ref_link_tip")), k.font(config::FS_CAP), "text_dim");
  tip->setWordWrap(true);
  tip->setProperty("_bq_wrap", true);
  l->addWidget(tip);
}

void SettingsTab::_db_rules_section(QWidget* parent) {
  const auto& k = w_.kit();
  const auto& tr = w_.i18n();
  caption(k, parent, tr.t("db_rules_title"), 14);
  const auto ticked = settings_tab::db_rules_ticked(w_.settings().doc);
  const char* keys[] = {"db_rule_standard", "db_rule_nocomm", "db_rule_lightning"};
  for (std::size_t i = 0; i < settings_tab::DB_RULES.size(); ++i) {
    const std::string& code = settings_tab::DB_RULES[i];
    // Owned by the tab body and held in rule_vars_ through a QPointer, so entries turn null when
    // the body is deleted and _save_db_rules passes over them.
    auto* var = new kit::BoolVar(ticked.count(code) > 0, parent);
    rule_vars_.emplace_back(code, var);
    QWidget* box = k._check_box(parent, qs(tr.t(keys[i])), var, "bg", [this] { _save_db_rules(); });
    box->setObjectName(QString::fromStdString("db_rule_" + code));
    parent->layout()->addWidget(box);
  }
  QLabel* hint = k.label(parent, qs(tr.t("db_rules_hint")), k.font(config::FS_CAP), "text3");
  hint->setWordWrap(true);
  hint->setProperty("_bq_wrap", true);
  parent->layout()->addWidget(hint);
}

// Rewrites the whole list from the boxes, in DB_RULES order, rather than editing the stored one. A
// stored code that has no box is therefore dropped, and with nothing ticked an empty list is
// saved.
void SettingsTab::_save_db_rules() {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& [code, obj] : rule_vars_)
    if (auto* var = qobject_cast<kit::BoolVar*>(obj.data()); var && var->get()) list.push_back(code);
  w_.settings().doc["db_rules"] = list;
  w_.settings().save();
}

void SettingsTab::_set_currency(const std::string& choice) {
  w_.settings().doc["currency"] = settings_tab::currency_value(choice);
  w_.settings().save();
  // Comes after the document is changed, because the redraw reads the currency from it again.
  w_.render();
}

namespace {

// Puts `text` on the clipboard; the button that asked says `copied` until the tab is rebuilt.
void copy_text(app::Shell& w, const std::string& text, kit::RoundButton* button) {
  try {
    QClipboard* cb = QGuiApplication::clipboard();
    cb->clear();
    cb->setText(qs(text));
    // The pointer is null when the button has gone in a rebuild; the text is copied all the same.
    if (button) {
      button->set_text(qs(w.i18n().t("copied")));
      button->set_fg("green_lt");
    }
  } catch (...) {  // a clipboard that refuses changes nothing
  }
}

}  // namespace

void SettingsTab::_copy_ref(const std::string& code) { copy_text(w_, code, copy_lbl_); }

void SettingsTab::_copy_link(const std::string& link) { copy_text(w_, link, link_copy_); }

// Saves locally first, then pushes to the service from a worker, so the address survives a failed
// call. One push runs at a time, and clicks made meanwhile are ignored. An empty field is accepted
// and stores an empty address.
void SettingsTab::_save_wallet() {
  if (wallet_busy_ || !wallet_) return;
  const std::string address = core::trim(wallet_->text().toStdString());
  // Stored and pushed whatever the service answers.
  w_.settings().doc["payout_wallet"] = address;
  w_.settings().save();
  wallet_busy_ = true;
  if (wallet_btn_) wallet_btn_->setEnabled(false);
  QPointer<SettingsTab> self(this);
  std::shared_ptr<core::UiDispatcher> post = w_.ui_dispatcher();
  service::BackendApi* backend = &w_.backend();
  wallet_worker_ = std::jthread([self, post, backend, address] {
    // Stays false when the call throws, so an exception and a refusal end in the same message.
    bool ok = false;
    try {
      ok = backend->set_payout_wallet(address);
    } catch (...) {
    }
    post->post([self, ok] {
      if (!self) return;
      self->wallet_busy_ = false;
      // The button and message pointers may by now refer to a newer build than the one that was
      // clicked, which is why the answer updates whatever is current and checks each for null.
      if (self->wallet_btn_) self->wallet_btn_->setEnabled(true);
      if (!self->wallet_msg_) return;
      self->wallet_msg_->setText(qs(self->w_.i18n().t(ok ? "wallet_saved" : "offline")));
      kit::set_fg(self->wallet_msg_, ok ? "green_lt" : "amber");
    });
  });
}

void install_settings_tab(app::Shell& w) {
  auto* tab = new SettingsTab(w);
  QPointer<SettingsTab> tp(tab);
  // The builder holds a QPointer because the hook may be called after the tab object is gone; it
  // then builds nothing.
  w.hooks().tab_builders["settings"] = [tp](QWidget* p) {
    if (tp) tp->build(p);
  };
}

}  // namespace brisquel::screens
