// Screens `login`, `signup` and `main` with its banners, each state drawn
// against an offline backend in a data folder of its own.

#include "app/screenshots_states.h"

#include <QApplication>
#include <QLineEdit>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/round.h"
#include "app/kit/ui_theme.h"
#include "app/offline_backend.h"
#include "app/screens/banners.h"
#include "app/screens/screens.h"
#include "app/screens/sign_in.h"
#include "app/velmora.h"
#include "core/config.h"
#include "core/settings_store.h"
#include "core/sites.h"

namespace brisquel::sheets {

// Named, not anonymous: the screenshot files compile in one batch and
// share helper and table names.
namespace login_sheet {

using Json = nlohmann::ordered_json;

// Differs from the offline backend in one answer, so the states other than `no_chrome` look like a
// machine with a browser installed.
class ShotBackend : public app::OfflineBackend {
 public:
  bool chrome = true;
  std::optional<std::string> find_chrome() const override {
    return chrome ? std::optional<std::string>("/usr/bin/chromium") : std::nullopt;
  }
};

// One state: settings over the defaults, backend and window set-up before
// the render, and what happens after it.
struct Shot {
  // The two join as `<screen>-<state>` for the visitor. `screen` also picks the state the window
  // starts in: "signup" starts at SIGNUP, anything else at LOGIN.
  std::string screen, state;
  Json settings = Json::object();
  // Runs before the first render, so it may set up only the backend, window state and hooks.
  // `after` runs once the window is shown and settled, so it can reach widgets. Either may be
  // empty and is then skipped.
  std::function<void(ShotBackend&, app::Brisquel&)> before;
  std::function<void(app::Brisquel&)> after;
};

// A catalogue site whose games are not ready yet.
std::vector<sites::SiteEntry> with_unready_site() {
  // Works on a copy of the built-in list, with the extra site put last. The `not_ready` state
  // names this site and game by id, so the list must be in the catalogue before that state's
  // window is built.
  auto all = sites::builtin_sites();
  sites::SiteEntry soon{"soon", "Soon Casino", "https://soon.example", std::nullopt, {}};
  soon.games.push_back({"pp_baccarat", "baccarat", "pragmatic", false, {}, {}, std::optional<bool>(true)});
  all.push_back(soon);
  return all;
}

// The deferred deletes are sent by hand because `processEvents` does not carry out `deleteLater`
// calls when no event loop is running. Without that, replaced widgets could linger into the
// picture.
void settle(app::ManualScheduler& sched) {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    sched.run_idle();
  }
}

std::vector<Shot> shots() {
  std::vector<Shot> out;
  out.push_back({"login", "plain", Json::object(), {}, {}});
  // The address has a space in it. It goes into the edit, when there is one, and into the variable
  // too, before the commit for "ayx", the same site the settings select.
  out.push_back({"login", "addr_bad", {{"site", "ayx"}, {"game", "db_baccarat"}}, {}, [](app::Brisquel& w) {
                   if (screens::SignIn::of(w)._addr_edit) screens::SignIn::of(w)._addr_edit->setText("my mirror.example");
                   screens::SignIn::of(w)._addr_var = "my mirror.example";
                   screens::SignIn::of(w)._addr_commit("ayx");
                 }});
  out.push_back({"login", "signup_done", {{"saved_id", "newuser7"}}, {}, [](app::Brisquel& w) {
                   screens::SignIn::of(w)._login_note("signup_done", "green_lt");
                 }});
  // The opener is replaced before the render with one that answers false, so the later `_open_url`
  // call meets a refusal.
  out.push_back({"login", "open_fail", Json::object(),
                 [](ShotBackend&, app::Brisquel& w) { w.url_opener = [](const std::string&) { return false; }; },
                 [](app::Brisquel& w) { w._open_url("https://t.me/brisquel_help"); }});
  out.push_back({"login",
                 "db_site",
                 {{"site", "kaiyun"}, {"game", "kaiyun_live_baccarat"}, {"site_addr", {{"kaiyun", "https://ky-mirror.example:8443"}}}},
                 {},
                 {}});
  // These ids are found only while `login_states` has the extended site list in the catalogue.
  out.push_back({"login", "not_ready", {{"site", "soon"}, {"game", "pp_baccarat"}}, {}, {}});
  out.push_back({"login", "no_chrome", Json::object(), [](ShotBackend& b, app::Brisquel&) { b.chrome = false; }, {}});
  out.push_back({"login", "update", Json::object(), [](ShotBackend&, app::Brisquel& w) {
                   w.state()._login_upd = true;
                   w.state().latest_version = "1.0.169";
                 },
                 {}});
  out.push_back({"signup", "plain", Json::object(), {}, {}});
  // Goes through the form itself: the two passwords differ in their last character, then the
  // sign-up is pressed in code. The edits exist by then because this runs after the render at
  // SIGNUP.
  out.push_back({"signup", "pw_mismatch", Json::object(), {}, [](app::Brisquel& w) {
                   screens::SignIn::of(w)._su_id->setText("newuser7");
                   screens::SignIn::of(w)._su_pw->setText("secret1");
                   screens::SignIn::of(w)._su_pw2->setText("secret2");
                   screens::SignIn::of(w)._do_signup();
                 }});
  // Each answer is handed straight to the screen, with no sign-up request made. `reason` is
  // captured as a pointer, which stays valid after the loop because it points to a string literal.
  for (const char* reason : {"empty", "pw_short", "email", "ref_invalid", "dup_id", "offline", "http_500"}) {
    out.push_back({"signup", reason, Json::object(), {}, [reason](app::Brisquel& w) {
                     service::SignupResult r;
                     r.reason = reason;
                     screens::SignIn::of(w).signup_answer(r);
                   }});
  }
  // Overrides the LOGIN that `login_states` sets first. The later lambdas capture it by value,
  // since they outlive this function inside the returned list.
  auto signed_in = [](ShotBackend& b, app::Brisquel& w) {
    b.user_rec = {{"user_id", "demo01"}};
    w.state().state_name = "MAIN";
  };
  out.push_back({"main", "notice", Json::object(), [signed_in](ShotBackend& b, app::Brisquel& w) {
                   signed_in(b, w);
                   b.note = service::ServiceNotice{"n7", "Maintenance tonight 02:00–02:30 KST · <b>runs pause</b>"};
                 },
                 {}});
  // Signs in, then offers a newer version. `can_self_update` is forced to true so the answer does
  // not depend on the machine the pictures are made on.
  auto with_update = [signed_in](ShotBackend& b, app::Brisquel& w) {
    signed_in(b, w);
    w.state().latest_version = "1.0.169";
    screens::Banners::of(w).updater.can_self_update = [] { return true; };
  };
  out.push_back({"main", "update_idle", Json::object(), with_update, {}});
  out.push_back({"main", "update_downloading", Json::object(),
                 [with_update](ShotBackend& b, app::Brisquel& w) {
                   with_update(b, w);
                   // Reports progress once, 42, and never calls the done callback, so the banner
                   // stays in the middle of its download.
                   screens::Banners::of(w).updater.start = [](const std::string&, app::Updater::Progress p, app::Updater::Done,
                                        std::vector<std::string>) { p(42); };
                 },
                 [](app::Brisquel& w) { screens::Banners::of(w)._update_go(); }});
  out.push_back({"main", "update_failed", Json::object(),
                 [with_update](ShotBackend& b, app::Brisquel& w) {
                   with_update(b, w);
                   // Calls done at once with a failure, inside the `_update_go` call itself, so no
                   // waiting is needed for the failed banner.
                   screens::Banners::of(w).updater.start = [](const std::string&, app::Updater::Progress, app::Updater::Done d,
                                        std::vector<std::string>) { d(false, "archive too small"); };
                 },
                 [](app::Brisquel& w) { screens::Banners::of(w)._update_go(); }});
  return out;
}

}  // namespace login_sheet

// Builds each shot from nothing: folder, settings, backend, window. The site catalogue is shared
// by the whole program, so it is changed once for the walk and set back to the built-in sites on
// both ways out.
int login_states(const std::string& lang, int pct, const Visit& visit) {
  KeepBase kept;
  using namespace login_sheet;
  int shown = 0;
  sites::catalogue().set_sites(with_unready_site());
  for (const Shot& shot : shots()) {
    // The order of these locals matters: they end in reverse, so the window goes first, then the
    // scheduler and backend it points to, and the state's folder last.
    const StateDir data(kept);
    fresh_settings(data, lang, pct, shot.settings);
    ShotBackend backend;
    app::ManualScheduler sched;
    app::Brisquel win(window_options(&backend, &sched));
    screens::install_screen_builders(win);
    win.state().state_name = shot.screen == "signup" ? "SIGNUP" : "LOGIN";
    win.dispatcher = std::make_shared<app::QtDispatcher>();
    if (shot.before) shot.before(backend, win);
    win.render();
    win.show();
    // The first settling finishes the build so `after` finds its widgets; the second lets what
    // `after` changed be laid out before the visitor looks.
    settle(sched);
    if (shot.after) shot.after(win);
    settle(sched);
    if (!visit({QString::fromStdString(shot.screen + "-" + shot.state), &win, &win})) {
      sites::catalogue().set_sites(sites::builtin_sites());
      return -1;
    }
    ++shown;
  }
  sites::catalogue().set_sites(sites::builtin_sites());
  return shown;
}

}  // namespace brisquel::sheets
