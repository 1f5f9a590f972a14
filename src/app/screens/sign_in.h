#pragma once
// The sign-in and sign-up screens and the sign-in action, one object per
// window: the card with site, game, a DB site's own address, id, password
// and remember; the sign-up form; the service calls on workers whose
// answers come back through the shell's dispatcher. The run tabs borrow
// the address box and the site/game strip. The decisions are in login.h,
// signup.h and login_action.h.

#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "app/shell.h"
#include "service/backend_api.h"

namespace brisquel::app {
struct LoginOutcome;  // login_action.h
}
namespace brisquel::kit {
class BoolVar;
class DropDown;
class RoundButton;
}  // namespace brisquel::kit

namespace brisquel::screens {

class SignIn : public QObject {
  Q_OBJECT
 public:
  // The window's one sign-in object (made on first use).
  static SignIn& of(app::Shell& w);
  explicit SignIn(app::Shell& w);
  ~SignIn() override;

  // The two screens, each into the window's body `screen`.
  void _render_login(QWidget* screen);
  void _render_signup(QWidget* screen);

  // ---- sign-in card ----
  std::string _sel_site, _sel_game;  // the pair chosen on the card
  std::optional<std::string> cur_route;  // the route of the last sign-in's pair
  std::function<void()> login_action;  // the sign-in button's action; empty: _do_login
  QWidget* _login_scroll();
  QLineEdit* _entry(QWidget* parent, const QString& text, bool masked);
  void _site_game_pick(QWidget* parent);
  std::string _game_label(const std::string& site, const std::string& game) const;
  void _fill_game_box();
  void _save_site_game();
  void _pick_site(const std::string& site);
  void _pick_game(const std::string& game);
  std::string _site_addr_saved(const std::string& site) const;
  void _apply_site_addr(const std::string& site);
  QWidget* _addr_box(QWidget* parent, std::function<std::string()> site_fn, std::string_view bg);
  void _addr_note(std::string_view key, bool warn);
  bool _addr_commit(const std::string& site);
  std::pair<std::string, std::string> _cur_site_game() const;
  bool _site_is_db() const;
  std::string _sg_strip_text() const;
  QWidget* _site_game_strip(QWidget* parent);
  void _db_strip_tick();
  void _chrome_notice(QWidget* parent);
  // The messages line of the sign-in card: `key`'s text ("" empties it) in `colour`.
  void _login_note(std::string_view key, std::string_view colour);
  static std::string chrome_download_url();
  bool login_bar_shown() const;
  QPointer<kit::DropDown> _site_box, _game_box;
  QPointer<QWidget> _addr_holder;
  std::optional<std::string> _addr_var;  // one address text for the window's life
  std::string _addr_var_site;            // the site it belongs to
  QPointer<QLabel> _addr_msg;
  QPointer<QLineEdit> _addr_edit;
  QPointer<QLineEdit> _id_var, _pw_var;
  QPointer<kit::BoolVar> _save_var;
  QPointer<QLabel> _login_msg;
  QPointer<QLabel> _sg_strip_lbl;
  QPointer<QScrollArea> login_sa_;

  // ---- sign-in action and settings merge ----
  // _do_login: the sign-in button's action. The service calls run on a
  // worker; the button is disabled until the answer.
  void _do_login();
  // The worker's answer, on the UI thread.
  void login_answer(const app::LoginOutcome& out);
  // Merges a document pulled from the service into the settings (local save, no push), then reloads.
  void _pull_server_settings(const std::optional<config::Settings>& remote);
  // The editing values again from the settings (after a merge).
  void _reload_from_settings();
  bool login_busy() const { return _login_busy; }
  bool _login_busy = false;

  // ---- sign-up screen ----
  void _goto_signup();
  void _goto_login();
  void _do_signup();
  void signup_answer(const service::SignupResult& r);
  QPointer<QLineEdit> _su_id, _su_pw, _su_pw2, _su_email, _su_ref;
  QPointer<QLabel> _su_msg;
  QPointer<kit::RoundButton> _su_btn;
  bool _su_busy = false;

 private:
  app::Shell& w_;
  QPointer<QWidget> screen_;   // the body the current screen was built into
  std::jthread su_worker_;     // the sign-up request; joined at the end
  std::jthread login_worker_;  // the sign-in request and settings pull; joined at the end
};

// Fills the shell's sign-in and sign-up screens and its messages line.
void install_sign_in(app::Shell& w);

}  // namespace brisquel::screens
