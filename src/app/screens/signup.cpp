// The sign-up screen: id, password twice, e-mail and an optional referral
// code. The service decides everything but the equality of the passwords;
// its answer comes back from a worker, so the window keeps drawing while
// it waits and a second press sends nothing.

#include "app/screens/signup.h"
#include "app/screens/login_action.h"
#include "app/kit/kit.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "app/kit/ui_theme.h"
#include "app/screens/sign_in.h"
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
  return server_failed(reason) ? "svc_error" : "login_fail";
}

}  // namespace signup

namespace {

using kit::qs;
std::string field_text(const QPointer<QLineEdit>& e) { return e ? e->text().toStdString() : std::string(); }

}  // namespace

}  // namespace brisquel::app

namespace brisquel::screens {

using namespace app;

void SignIn::_goto_signup() {
  w_.state().state_name = "SIGNUP";
  w_.render();
}

void SignIn::_goto_login() {
  w_.state().state_name = "LOGIN";
  w_.render();
}

void SignIn::_render_signup(QWidget* screen) {
  screen_ = screen;
  QWidget* inner = _login_scroll();
  auto* l = kit::col_layout(inner, QMargins(24, 16, 24, 16));
  l->addWidget(w_.kit().label(inner, qs(w_.i18n().t("signup")), w_.kit().font(config::FS_BIG, true), "text"));
  l->addWidget(w_.kit().label(inner, qs(w_.i18n().t("signup_sub")), w_.kit().font(config::FS_BODY), "text2"));
  l->addSpacing(w_.px(10));

  struct Field {
    const char* key;
    QPointer<QLineEdit>* var;
    bool masked;
  } fields[] = {{"id", &_su_id, false}, {"pw", &_su_pw, true}, {"pw2", &_su_pw2, true}, {"email", &_su_email, false}};
  for (const auto& f : fields) {
    l->addWidget(w_.kit().label(inner, qs(w_.i18n().t(f.key)), w_.kit().font(config::FS_CAP), "text3"));
    *f.var = _entry(inner, {}, f.masked);
    (*f.var)->setObjectName(QStringLiteral("su_") + QLatin1String(f.key));
  }
  l->addSpacing(10);
  l->addWidget(w_.kit().label(inner, qs(w_.i18n().t("ref_code_opt")), w_.kit().font(config::FS_CAP), "acc_tx"));
  _su_ref = _entry(inner, {}, false);
  _su_ref->setObjectName("su_ref");
  QLabel* note = w_.kit().label(inner, qs(w_.i18n().t("ref_note", {{"rate", int(service::BackendApi::REFERRAL_RATE)}})),
                             w_.kit().font(config::FS_CAP), "text_dim");
  note->setWordWrap(true);
  l->addWidget(note);

  _su_msg = w_.kit().label(inner, {}, w_.kit().font(config::FS_BODY), "amber");
  _su_msg->setObjectName("su_msg");
  _su_msg->setWordWrap(true);
  _su_msg->setProperty("_bq_wrap", true);
  l->addSpacing(w_.px(6));
  l->addWidget(_su_msg);
  _su_btn = w_.kit()._big_btn(inner, qs(w_.i18n().t("signup_do")), "green", [this] { _do_signup(); });
  _su_btn->setObjectName("su_btn");
  _su_btn->setEnabled(!_su_busy);
  w_.kit()._back_link(inner, "back_login", [this] { _goto_login(); });
  l->addStretch(1);
}

void SignIn::_do_signup() {
  if (_su_busy) return;
  const signup::Form f =
      signup::trimmed({field_text(_su_id), field_text(_su_pw), field_text(_su_pw2), field_text(_su_email), field_text(_su_ref)});
  if (f.pw != f.pw2) {
    if (_su_msg) _su_msg->setText(qs(w_.i18n().t("pw_mismatch")));
    return;
  }
  _su_busy = true;
  if (_su_btn) _su_btn->setEnabled(false);
  if (_su_msg) _su_msg->clear();
  // The service may take up to two addresses' time-outs; the window keeps
  // drawing meanwhile and the answer comes back through the dispatcher.
  QPointer<SignIn> self(this);
  std::shared_ptr<core::UiDispatcher> post = w_.ui_dispatcher();
  service::BackendApi* backend = &w_.backend();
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

void SignIn::signup_answer(const service::SignupResult& r) {
  _su_busy = false;
  if (_su_btn) _su_btn->setEnabled(true);
  if (!r.ok) {
    if (_su_msg) _su_msg->setText(qs(w_.i18n().t(signup::reason_key(r.reason))));
    return;
  }
  w_.settings().doc["saved_id"] = r.user_id;
  w_.settings().save();
  // Signed in meanwhile on another path: the id is kept, the screen stays.
  if (w_.state().state_name != "SIGNUP" && w_.state().state_name != "LOGIN") return;
  w_.state().state_name = "LOGIN";
  w_.render();
  _login_note("signup_done", "green_lt");
}

}  // namespace brisquel::screens
