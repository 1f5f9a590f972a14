// The sign-in action: route the chosen site and game, sign in at the
// service, remember or forget the id and password, merge the settings the
// service keeps for this user over the local ones (never the window's scale,
// geometry, site addresses, site or game), select the provider and open the
// baccarat or blackjack screens. The service calls run on a worker; every
// refusal ends with one line on the sign-in card. The password goes only to
// the service and, when remembered, through the protection; it is never
// written to a log or a message.

#include "app/screens/login_action.h"

#include <QLineEdit>
#include <cctype>

#include "app/kit/kit.h"
#include "app/kit/round_widgets.h"
#include "app/screens/sign_in.h"
#include "app/view/methods.h"
#include "core/jsonx.h"
#include "core/settings_store.h"
#include "core/sites.h"
#include "core/text.h"
#include "service/api.h"

namespace brisquel::app {

namespace jx = core::jsonx;

// ---------------------------------------------------------------- decisions

bool server_failed(std::string_view reason) {
  constexpr std::string_view http = "http_";
  return reason.size() == http.size() + 3 && reason.substr(0, http.size()) == http &&
         reason[http.size()] == '5' && std::isdigit(static_cast<unsigned char>(reason[http.size() + 1])) &&
         std::isdigit(static_cast<unsigned char>(reason[http.size() + 2]));
}

namespace signin {

std::string reason_key(std::string_view reason) {
  static const std::pair<std::string_view, std::string_view> keys[] = {
      {"empty", "login_empty"},
      {"offline", "offline"},
      {"blocked", "blocked"},
      {"update_required", "login_update_required"},
  };
  for (const auto& [r, key] : keys)
    if (r == reason) return std::string(key);
  return server_failed(reason) ? "svc_error" : "login_fail";
}

void remember_into(config::Settings& s, bool remember, const std::string& id, const std::string& sealed_pw) {
  if (!s.is_object()) s = config::Settings::object();
  if (remember) {
    s["saved_id"] = id;
    if (sealed_pw.empty()) s.erase("saved_pw");  // an unprotected password is never stored
    else s["saved_pw"] = sealed_pw;
  } else {
    s.erase("saved_id");
    s.erase("saved_pw");
  }
  s["remember"] = remember;
  // An older version kept the session token here in the clear; this sign-in's
  // session replaces it and lives in memory only.
  s.erase("token");
}

bool keep_local_site_addr(config::Settings& s, const std::optional<nlohmann::ordered_json>& local) {
  const auto* now = jx::get(s, "site_addr");
  if (!local) {
    if (!now) return false;
    s.erase("site_addr");
    return true;
  }
  if (now && *now == *local) return false;
  if (local->is_object()) s["site_addr"] = *local;
  else if (now) s.erase("site_addr");
  else return false;
  return true;
}

}  // namespace signin

// ---------------------------------------------------------------- the action

namespace {

std::string trimmed_text(const QPointer<QLineEdit>& e) {
  return e ? core::trim(e->text().toStdString()) : std::string();
}

}  // namespace

}  // namespace brisquel::app

namespace brisquel::screens {

using namespace app;

void SignIn::_do_login() {
  if (_login_busy) return;
  // 1-2: the pair of the card (the stored one where unset), normalised and routed.
  const std::string want_site = _sel_site.empty() ? jx::text(w_.settings().doc, "site", "") : _sel_site;
  const std::string want_game = _sel_game.empty() ? jx::text(w_.settings().doc, "game", "") : _sel_game;
  const auto [site, game] = sites::normalize(want_site, want_game);
  const std::optional<std::string> route = sites::route(site, game);
  if (!route) {
    _login_note("login_game_not_ready", "amber");
    return;
  }
  // 3: a DB site's typed address first; its hint line says why when refused.
  if (sites::is_db_site(site) && !_addr_commit(site)) return;

  LoginOutcome job;
  job.site = site;
  job.game = game;
  job.route = *route;
  job.user = trimmed_text(_id_var);
  job.remember = _save_var ? _save_var->get() : false;
  std::string pw = trimmed_text(_pw_var);
  if (job.user.empty() || pw.empty()) {
    _login_note("login_empty", "amber");
    return;
  }

  _login_busy = true;
  _login_note("", "amber");
  if (screen_)
    if (auto* b = screen_->findChild<kit::RoundButton*>("login_btn")) b->setEnabled(false);

  // 4 and the settings pull: up to two addresses' time-outs each, so on a
  // worker; the answer comes back through the dispatcher.
  QPointer<SignIn> self(this);
  std::shared_ptr<core::UiDispatcher> post = w_.ui_dispatcher();
  service::BackendApi* backend = &w_.backend();
  login_worker_ = std::jthread([self, post, backend, job = std::move(job), pw = std::move(pw)]() mutable {
    try {
      job.result = backend->login(job.user, pw);
      if (job.result.ok) {
        if (job.remember) job.sealed_pw = backend->encrypt(pw);
        job.pulled = backend->pull_settings();
      }
    } catch (...) {  // the facade answers records; anything else reads as a refusal
      job.result = {};
      job.pulled.reset();
    }
    pw.assign(pw.size(), '\0');
    post->post([self, job = std::move(job)] {
      if (self) self->login_answer(job);
    });
  });
}

void SignIn::login_answer(const LoginOutcome& out) {
  _login_busy = false;
  if (screen_)
    if (auto* b = screen_->findChild<kit::RoundButton*>("login_btn")) b->setEnabled(true);
  const service::LoginResult& r = out.result;
  // The user left the sign-in screen meanwhile (sign-up): the answer is
  // dropped, and a session it opened with it, so the window and the
  // backend agree that nobody is signed in.
  if (w_.state().state_name != "LOGIN") {
    if (r.ok) {
      try {
        w_.backend().set_token("");
      } catch (...) {
      }
    }
    return;
  }

  // 5: a refusal, one line on the card.
  if (!r.ok) {
    if (r.reason == "update_required") {
      if (!r.latest_version.empty()) w_.state().latest_version = r.latest_version;
      w_.state()._login_upd = true;
      w_.render();
    }
    _login_note(signin::reason_key(r.reason), "amber");
    return;
  }

  // 6-7: the account and the service picks.
  w_.state().user_id = r.user_id;
  w_.state().latest_version = r.latest_version;
  {
    view::Methods methods({&w_.settings().doc, &w_.i18n(), [this] { return w_.backend().get_picks(); }, [this] { w_.settings().save(); }});
    methods._sync_vesk_from_server();
  }

  // 8: remember or forget; this computer only.
  signin::remember_into(w_.settings().doc, out.remember, out.user, out.sealed_pw);
  try {
    w_.settings().save_local();
  } catch (...) {  // the session still goes on; the file keeps its old values
  }

  // 9: the merge; the site addresses stay this computer's.
  std::optional<nlohmann::ordered_json> local_addr;
  if (const auto* a = jx::get(w_.settings().doc, "site_addr")) local_addr = *a;
  _pull_server_settings(out.pulled);
  if (signin::keep_local_site_addr(w_.settings().doc, local_addr)) {
    try {
      w_.settings().save_local();
    } catch (...) {
    }
  }

  // 10-12: the address, the pair and the provider.
  _apply_site_addr(out.site);
  w_.state().cur_site = out.site;
  w_.state().cur_game = out.game;
  cur_route = out.route;
  try {
    w_.backend().set_site(out.site, out.game);
  } catch (...) {  // the provider of the last pair stays; entry reports its own errors
  }

  // 13: the pair chosen here, even when the merge brought the service's.
  if (jx::text(w_.settings().doc, "site", "") != out.site || jx::text(w_.settings().doc, "game", "") != out.game) {
    w_.settings().doc["site"] = out.site;
    w_.settings().doc["game"] = out.game;
    try {
      w_.settings().save_local();
    } catch (...) {
    }
  }

  // 14: the screens of the route.
  if (out.route == "blackjack") {
    w_.state().state_name = "BJ_MAIN";
    w_.state().bj_tab = "run";
  } else {
    w_.state().state_name = "MAIN";
    w_.state().tab = "run";
    w_.state().run_state = "LOGGED_IN";
  }
  w_.render();
}

void SignIn::_pull_server_settings(const std::optional<config::Settings>& remote) {
  // Nothing, no object or an empty document: the local settings stay as they are.
  if (!remote || !remote->is_object() || remote->empty()) return;
  try {
    w_.settings().save_local();  // edits the window holds reach the file before the merge reads it
    w_.settings().adopt_written(service::api::merge_pulled_into(core::settings_store(), *remote));
  } catch (...) {  // a merge that cannot be written leaves the local settings in force
    return;
  }
  _reload_from_settings();
}

void SignIn::_reload_from_settings() {
  app::reload_edit(w_.edit(), w_.settings().doc);
  view::Methods methods({&w_.settings().doc, &w_.i18n(), [this] { return w_.backend().get_picks(); }, [this] { w_.settings().save(); }});
  methods._fix_inroom_conflict();
  try {
    methods._strip_auto_names(*w_.i18n_tables());
  } catch (...) {  // names that stay only look older
  }
  if (methods._strip_pick_rules()) {
    try {
      w_.settings().save_local();
    } catch (...) {  // the rules are out of memory; the file follows with the next save
    }
  }
  complete_patterns(w_.settings().doc);
}

}  // namespace brisquel::screens
