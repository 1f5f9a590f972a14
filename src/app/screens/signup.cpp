// The sign-up screen: id, password twice, e-mail and an optional referral
// code. The service decides everything but the equality of the passwords;
// its answer comes back from a worker, so the window keeps drawing while
// it waits and a second press sends nothing.

#include "app/screens/signup.h"
#include "app/kit/kit.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "app/kit/ui_theme.h"
#include "app/velmora.h"
#include "core/text.h"
#include "i18n/i18n.h"

namespace brisquel::app {

namespace signup {

Form trimmed(const Form& typed) {
  return {core::trim(typed.id), core::trim(typed.pw), core::trim(typed.pw2), core::trim(typed.email),
          core::trim(typed.ref)};
}

std::string reason_key(std::string_view reason) {
  static const std::pair<std::string_view, std::string_view> keys[] = {
      {"empty", "login_empty"}, {"pw_short", "pw_short"}, {"email", "email_invalid"},
      {"ref_invalid", "ref_invalid"}, {"dup_id", "dup_id"}, {"offline", "offline"},
  };
  for (const auto& [r, key] : keys)
    if (r == reason) return std::string(key);
  return "login_fail";
}

}  // namespace signup

namespace {

using kit::qs;
std::string text_of(const QPointer<QLineEdit>& e) { return e ? e->text().toStdString() : std::string(); }

}  // namespace

void Brisquel::_goto_signup() {
  state_.state_name = "SIGNUP";
  render();
}

void Brisquel::_goto_login() {
  state_.state_name = "LOGIN";
  render();
}

void Brisquel::_render_signup() {
  QWidget* inner = _login_scroll();
  auto* l = kit::col_layout(inner, QMargins(24, 16, 24, 16));
  l->addWidget(kit_->label(inner, qs(i18n_.t("signup")), kit_->font(config::FS_BIG, true), "text"));
  l->addWidget(kit_->label(inner, qs(i18n_.t("signup_sub")), kit_->font(config::FS_BODY), "text2"));
  l->addSpacing(px(10));

  struct Field {
    const char* key;
    QPointer<QLineEdit>* var;
    bool masked;
  } fields[] = {{"id", &_su_id, false}, {"pw", &_su_pw, true}, {"pw2", &_su_pw2, true}, {"email", &_su_email, false}};
  for (const auto& f : fields) {
    l->addWidget(kit_->label(inner, qs(i18n_.t(f.key)), kit_->font(config::FS_CAP), "text3"));
    *f.var = _entry(inner, {}, f.masked);
    (*f.var)->setObjectName(QStringLiteral("su_") + QLatin1String(f.key));
  }
  l->addSpacing(10);
  l->addWidget(kit_->label(inner, qs(i18n_.t("ref_code_opt")), kit_->font(config::FS_CAP), "acc_tx"));
  _su_ref = _entry(inner, {}, false);
  _su_ref->setObjectName("su_ref");
  QLabel* note = kit_->label(inner, qs(i18n_.t("ref_note", {{"rate", int(service::BackendApi::REFERRAL_RATE)}})),
                             kit_->font(config::FS_CAP), "text_dim");
  note->setWordWrap(true);
  l->addWidget(note);

  _su_msg = kit_->label(inner, {}, kit_->font(config::FS_BODY), "amber");
  _su_msg->setObjectName("su_msg");
  _su_msg->setWordWrap(true);
  _su_msg->setProperty("_bq_wrap", true);
  l->addSpacing(px(6));
  l->addWidget(_su_msg);
  _su_btn = kit_->_big_btn(inner, qs(i18n_.t("signup_do")), "green", [this] { _do_signup(); });
  _su_btn->setObjectName("su_btn");
  _su_btn->setEnabled(!_su_busy);
  kit_->_back_link(inner, "back_login", [this] { _goto_login(); });
  l->addStretch(1);
}

void Brisquel::_do_signup() {
  if (_su_busy) return;
  const signup::Form f =
      signup::trimmed({text_of(_su_id), text_of(_su_pw), text_of(_su_pw2), text_of(_su_email), text_of(_su_ref)});
  if (f.pw != f.pw2) {
    if (_su_msg) _su_msg->setText(qs(i18n_.t("pw_mismatch")));
    return;
  }
  _su_busy = true;
  if (_su_btn) _su_btn->setEnabled(false);
  if (_su_msg) _su_msg->clear();
  // The service may take up to two addresses' time-outs; the window keeps
  // drawing meanwhile and the answer comes back through the dispatcher.
  QPointer<Brisquel> self(this);
  std::shared_ptr<core::UiDispatcher> post = ui_dispatcher();
  service::BackendApi* backend = backend_;
  su_worker_ = std::jthread([self, post, backend, f] {
    service::SignupResult r;
    try {
      r = backend->signup(f.id, f.pw, f.email, f.ref);
    } catch (...) {  // the facade answers records; anything else reads as a refusal
      r = {};
    }
    post->post([self, r] {
      if (self) self->signup_answer(r);
    });
  });
}

void Brisquel::signup_answer(const service::SignupResult& r) {
  _su_busy = false;
  if (_su_btn) _su_btn->setEnabled(true);
  if (!r.ok) {
    if (_su_msg) _su_msg->setText(qs(i18n_.t(signup::reason_key(r.reason))));
    return;
  }
  settings_.doc["saved_id"] = r.user_id;
  settings_.save();
  // Signed in meanwhile on another path: the id is kept, the screen stays.
  if (state_.state_name != "SIGNUP" && state_.state_name != "LOGIN") return;
  state_.state_name = "LOGIN";
  render();
  _login_note("signup_done", "green_lt");
}

}  // namespace brisquel::app
