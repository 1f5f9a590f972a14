// The sign-in action in the window against the fake service on loopback:
// every refusal to its line, the checks that send nothing, the remember
// box as stored, the settings merge (what stays this computer's, what the
// screens show at once, documents that are no settings), and the screen
// each route opens.

#include <QtTest>
#include <QLabel>
#include <QLineEdit>
#include <chrono>
#include <thread>

#include "app/kit/kit.h"
#include "app/kit/round_widgets.h"
#include "app/screens/login_action.h"
#include "core/sites.h"
#include "core/ui_dispatcher.h"
#include "tab_rig.h"
#include "widget_tests.h"

namespace signin_test {

using namespace brisquel;
using testing::Json;
using testing::TabRig;
using testing::FakeResponse;
using testing::FakeService;

namespace {

// A rig on the sign-in screen whose answers come back through a queue the
// test drains.
struct SignInRig : TabRig {
  std::shared_ptr<core::QueueDispatcher> queue = std::make_shared<core::QueueDispatcher>();
  // The base builds the window with these settings already stored; the dispatcher is swapped after
  // that, and before a test can press sign-in.
  explicit SignInRig(const Json& settings = Json::object()) : TabRig(settings) {
    w->dispatcher = queue;
    settle();
  }
  // Fills the fields of the card now shown, so call it again after the card is rebuilt. A failed
  // QVERIFY here marks the test failed but returns only from this helper, and the test's own body
  // goes on.
  void type(const QString& id, const QString& pw, bool remember = true) {
    QVERIFY(screens::SignIn::of(*w)._id_var && screens::SignIn::of(*w)._pw_var && screens::SignIn::of(*w)._save_var);
    screens::SignIn::of(*w)._id_var->setText(id);
    screens::SignIn::of(*w)._pw_var->setText(pw);
    screens::SignIn::of(*w)._save_var->set(remember);
  }
  // Presses sign-in and waits (real time: a loopback request) for the answer.
  void press() {
    // While an earlier sign-in is still waiting, this call is ignored and press() only waits for
    // that one. The tests that start with _do_login() use it this way.
    screens::SignIn::of(*w)._do_login();
    // Gives up after 2000 passes, about ten seconds when nothing arrives, and leaves the failure
    // to the caller's checks. A sign-in refused before sending is not busy, so the loop ends at
    // once.
    for (int i = 0; i < 2000 && screens::SignIn::of(*w).login_busy(); ++i) {
      if (!queue->drain()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Runs what was queued after the busy state ended, so the screen is final when the test reads
    // it.
    queue->drain();
    settle();
  }
  // The message line goes with the sign-in card, so after a success this gives "<gone>" instead of
  // following a null pointer.
  QString note() const { return screens::SignIn::of(*w)._login_msg ? screens::SignIn::of(*w)._login_msg->text() : QString("<gone>"); }
  // Takes the expected words from the window's own translator, so the checks hold in whatever
  // language it shows.
  QString text(const char* key) const { return QString::fromStdString(w->i18n().t(key)); }
  // The service sends the settings document as text inside its JSON answer, hence dump(): the
  // client has to parse twice, once for the answer and once for "data".
  void settings_answer(const Json& doc) {
    fake.on("/api/settings/get",
            FakeResponse::json({{"ok", true}, {"data", doc.dump()}}));
  }
};

}  // namespace

// Qt Test runs each private slot as a test of its own. Those that need a window build a fresh rig,
// and the tables build one per case, so no stored settings or sign-in state carry over.
class SignInTest : public QObject {
  Q_OBJECT

 private slots:
  void each_refusal_shows_its_line() {
    // A reason from the service wins over the HTTP status: a 500 with "bad_login" reads
    // login_fail, while a 500 without a reason reads svc_error. An "ok" that brings no session is
    // refused too.
    struct Case {
      const char* name;
      FakeResponse answer;
      const char* key;
    } cases[] = {
        {"blocked", FakeResponse::json({{"ok", false}, {"reason", "blocked"}}), "blocked"},
        {"bad_login", FakeResponse::json({{"ok", false}, {"reason", "bad_login"}}), "login_fail"},
        {"no reason", FakeResponse::json({{"ok", false}}), "login_fail"},
        {"http 500", FakeResponse::json({{"ok", false}}, 500), "svc_error"},
        {"a 500 with its own reason", FakeResponse::json({{"ok", false}, {"reason", "bad_login"}}, 500), "login_fail"},
        {"a success without a session", FakeResponse::json({{"ok", true}}), "login_fail"},
    };
    for (const auto& c : cases) {
      SignInRig r;
      r.fake.on("/api/login", c.answer);
      r.type("kim", "pw");
      r.press();
      QVERIFY2(r.note() == r.text(c.key), c.name);
      // A refusal leaves the window where it was, with no user set, so the next try starts clean.
      QCOMPARE(r.w->state().state_name, std::string("LOGIN"));
      QVERIFY(!r.w->state().user_id);
    }
  }

  void a_closed_port_reads_offline() {
    SignInRig r;
    // Changed after the rig is built and before the press. Both addresses are unreachable, so
    // there is no second server that could answer.
    service::api::set_builtin_servers(FakeService::unreachable_url(), FakeService::unreachable_url());
    service::api::reset_active();
    r.type("kim", "pw");
    r.press();
    QCOMPARE(r.note(), r.text("offline"));
    QCOMPARE(r.w->state().state_name, std::string("LOGIN"));
  }

  void update_required_rebuilds_with_the_banner() {
    // The stored id differs from the one typed below; that difference shows whether the card was
    // rebuilt from the settings.
    SignInRig r(Json{{"saved_id", "old"}, {"remember", true}});
    r.fake.on("/api/login",
              FakeResponse::json({{"ok", false}, {"reason", "update_required"}, {"latest_version", "9.9.9"}}));
    r.type("typed", "pw");
    r.press();
    QVERIFY(r.w->state()._login_upd);
    QCOMPARE(r.w->state().latest_version, std::string("9.9.9"));
    QVERIFY(r.w->findChild<QWidget*>("update_banner"));
    // note() reads the new card's message line, so the text has to be set again after the rebuild
    // and not only on the old card.
    QCOMPARE(r.note(), r.text("login_update_required"));
    // The rebuilt card shows the stored id again, not what was typed.
    QCOMPARE(screens::SignIn::of(*r.w)._id_var->text(), QString("old"));
    // Looked up after the rebuild: the new button must be enabled, or the user could not try again
    // once the waiting state is over.
    auto* btn = r.w->findChild<kit::RoundButton*>("login_btn");
    QVERIFY(btn && btn->isEnabled());
  }

  void checks_that_send_nothing() {
    {  // empty id or password
      SignInRig r;
      // Spaces alone count as an empty id, since the id is trimmed before it is checked.
      r.type("  ", "pw");
      r.press();
      QCOMPARE(r.note(), r.text("login_empty"));
      r.type("kim", "");
      r.press();
      QCOMPARE(r.note(), r.text("login_empty"));
      // One count covers both presses: neither the blank id nor the empty password reached the
      // service.
      QCOMPARE(r.fake.count("/api/login"), std::size_t(0));
    }
    {  // a game that is not playable
      // The catalogue is shared by the whole process, so the test edits a copy and keeps the
      // original to put back.
      auto saved = sites::builtin_sites();
      auto changed = saved;
      for (auto& g : changed[0].games)
        if (g.code == "pp_baccarat") {
          g.ready = false;
          g.dev = true;
        }
      sites::catalogue().set_sites(changed);
      SignInRig r;
      // Picks the game on the card directly, so the check at the press is what refuses it,
      // whatever the card offers.
      screens::SignIn::of(*r.w)._sel_site = "stake";
      screens::SignIn::of(*r.w)._sel_game = "pp_baccarat";
      r.type("kim", "pw");
      r.press();
      // Restored before the checks, because a failing QCOMPARE returns at once and would leave the
      // changed catalogue to later tests.
      sites::catalogue().set_sites(saved);
      QCOMPARE(r.note(), r.text("login_game_not_ready"));
      QCOMPARE(r.fake.count("/api/login"), std::size_t(0));
    }
    {  // a DB site whose typed address is refused
      SignInRig r(Json{{"site", "ayx"}, {"game", "db_baccarat"}});
      // The address field is there for this DB site; a null here would break the typing on the
      // next line.
      QVERIFY(screens::SignIn::of(*r.w)._addr_edit);
      // Key events also raise textEdited, as real typing does; setText would not.
      QTest::keyClicks(screens::SignIn::of(*r.w)._addr_edit, "not an address");
      r.type("kim", "pw");
      r.press();
      // This refusal is shown in the address field's own message, not in the line that note()
      // reads.
      QCOMPARE(screens::SignIn::of(*r.w)._addr_msg->text(), r.text("site_addr_bad"));
      QCOMPARE(r.fake.count("/api/login"), std::size_t(0));
      QCOMPARE(r.w->state().state_name, std::string("LOGIN"));
    }
  }

  void remember_stores_or_forgets() {
    {
      SignInRig r;
      // Both values carry spaces, so the request, the stored id and the decrypted password all
      // show the trimming.
      r.type(" kim ", " s3cret ");
      r.press();
      QCOMPARE(r.w->state().state_name, std::string("MAIN"));
      // The service got the trimmed pair.
      const auto sent = r.fake.requests("/api/login");
      QCOMPARE(sent.size(), std::size_t(1));
      QCOMPARE(sent[0].json["user_id"], nlohmann::json("kim"));
      QCOMPARE(sent[0].json["pw"], nlohmann::json("s3cret"));
      const Json file = testing::read_settings_file();
      QCOMPARE(file["saved_id"], Json("kim"));
      QCOMPARE(file["remember"], Json(true));
      const std::string sealed = file.value("saved_pw", std::string());
      // Without this check an empty value would pass the next one, which only looks for the clear
      // password.
      QVERIFY(!sealed.empty());
      QVERIFY(sealed.find("s3cret") == std::string::npos);
      // Decrypting proves that the stored text is the trimmed password and not just something
      // unreadable.
      QCOMPARE(r.backend->decrypt(sealed), std::string("s3cret"));
      // Never in the clear anywhere in the file.
      QVERIFY(file.dump().find("s3cret") == std::string::npos);
    }
    {
      // Starts from a remembered sign-in, so unticking has something to forget.
      SignInRig r(Json{{"saved_id", "kim"}, {"saved_pw", "c2VhbGVk"}, {"remember", true}});
      r.type("kim", "pw", false);
      r.press();
      const Json file = testing::read_settings_file();
      QVERIFY(!file.contains("saved_id"));
      QVERIFY(!file.contains("saved_pw"));
      // The id and password keys are removed, but the choice itself stays in the file as false.
      QCOMPARE(file["remember"], Json(false));
    }
  }

  // An older version kept the session token in the clear; a password sign-in
  // leaves none of it in the file, whether the box is ticked or not and
  // whatever the pulled document says. A refused sign-in changes nothing.
  void a_password_sign_in_drops_an_older_clear_token() {
    struct Case {
      const char* name;
      bool remember;
      bool accepted;
    } cases[] = {{"remembered", true, true}, {"not remembered", false, true}, {"refused", true, false}};
    for (const auto& c : cases) {
      // The old token is in the file before the window is built, so it is in the window's settings
      // as well as on disk.
      SignInRig r(Json{{"token", "old-clear-session"}, {"saved_id", "kim"}, {"remember", true}});
      // With no answer registered the fake accepts the sign-in, so only the refused case needs
      // one.
      if (!c.accepted) r.fake.on("/api/login", FakeResponse::json({{"ok", false}, {"reason", "bad_login"}}));
      // The pulled document brings a token of its own, which must not take the place of the one
      // just dropped.
      r.settings_answer(Json{{"token", "theirs"}, {"tie_on", true}});
      r.type("kim", "pw", c.remember);
      r.press();
      QVERIFY2((r.w->state().state_name == "MAIN") == c.accepted, c.name);
      const std::string file = testing::read_settings_file().dump();
      // Checks both directions at once: the old token is gone after an accepted sign-in and still
      // there after a refused one.
      QVERIFY2((file.find("old-clear-session") == std::string::npos) == c.accepted, c.name);
      QVERIFY2(file.find("theirs") == std::string::npos, c.name);
      // The window's own copy must lose the token too, since a later save from it would write the
      // token back to the file.
      QVERIFY2(r.w->settings().doc.contains("token") != c.accepted, c.name);
    }
  }

  void the_merge_keeps_this_computers_keys_and_shows_the_rest() {
    // Every key that is also in the pulled document has a different value there, so each check
    // shows which side won; ui_scale, for one, is 80 here and 125 there.
    const Json local{{"ui_scale", 80},        {"ui_scale_v3", true},  {"win_geom", "600x800+10+10"},
                     {"site_addr", {{"ayx", "https://a.example"}}}, {"site", "stake"},
                     {"game", "evo_baccarat"}, {"tie_on", false},      {"paroli_n", 1},
                     {"edit_pj_adv", "each"},  {"lang", "ko"}};
    SignInRig r(local);
    r.settings_answer(Json{{"ui_scale", 125},
                           {"win_geom", "900x900+0+0"},
                           {"site_addr", {{"ayx", "https://b.example"}}},
                           {"site", "ayx"},
                           {"game", "db_baccarat"},
                           {"tie_on", true},
                           {"paroli_on", true},
                           {"paroli_n", 7},
                           {"tie_amounts", {1, 2}},
                           {"edit_pj_adv", "lose"},
                           {"saved_pw", "theirs"},
                           {"capital", 500}});
    r.type("kim", "pw", false);
    r.press();
    QCOMPARE(r.w->state().state_name, std::string("MAIN"));
    const Json file = testing::read_settings_file();
    // These five describe this computer or the choice made on it. They are checked in the file and
    // in the window's document, as the two could drift apart.
    for (const char* key : {"ui_scale", "win_geom", "site_addr", "site", "game"}) {
      QVERIFY2(file[key] == local[key], key);
      QVERIFY2(r.w->settings().doc[key] == local[key], key);
    }
    // A password sent with the settings is not stored, and the box is unticked, so no key of that
    // name may remain.
    QVERIFY(!file.contains("saved_pw"));
    QCOMPARE(file["capital"], Json(500));
    QCOMPARE(file["tie_amounts"], (Json{1, 2}));
    // The editing values follow at once, as after a restart.
    QVERIFY(r.w->edit().tie_on);
    // This key was missing locally: the merge adds new keys as well as replacing old ones such as
    // paroli_n, which goes from 1 to 7.
    QVERIFY(r.w->edit().paroli_on);
    QCOMPARE(r.w->edit().paroli_n, 7);
    QCOMPARE(r.w->edit().pj_adv, std::string("lose"));
    // The pulled document names "ayx", yet the session stays on the site chosen here.
    QCOMPARE(r.w->state().cur_site, std::optional<std::string>("stake"));
    // The settings pull carried the session's token.
    const auto pulls = r.fake.requests("/api/settings/get");
    QCOMPARE(pulls.size(), std::size_t(1));
    // "tok-1" is the token the fake gives out at sign-in, so the pull has to come after the login
    // answer.
    QCOMPARE(pulls[0].json["token"], nlohmann::json("tok-1"));
  }

  void documents_that_are_no_settings_change_nothing() {
    // Each answer fails at a different step: the ok flag, an empty text, the parse, the type (an
    // array, a string), or an object with nothing in it. The first would turn tie_on true if the
    // flag were ignored.
    struct Case {
      const char* name;
      FakeResponse answer;
    } cases[] = {
        {"not ok", FakeResponse::json({{"ok", false}, {"data", R"({"tie_on": true})"}})},
        {"empty data", FakeResponse::json({{"ok", true}, {"data", ""}})},
        {"no JSON", FakeResponse::json({{"ok", true}, {"data", "{tie_on"}})},
        {"an array", FakeResponse::json({{"ok", true}, {"data", "[1, 2]"}})},
        {"an empty document", FakeResponse::json({{"ok", true}, {"data", "{}"}})},
        {"a document that is text", FakeResponse::json({{"ok", true}, {"data", R"("tie_on")"}})},
    };
    for (const auto& c : cases) {
      SignInRig r(Json{{"tie_on", false}, {"paroli_n", 3}});
      r.fake.on("/api/settings/get", c.answer);
      r.type("kim", "pw", false);
      r.press();
      // A useless settings answer does not stop the sign-in; the window opens with the local
      // values.
      QVERIFY2(r.w->state().state_name == "MAIN", c.name);
      QVERIFY2(!r.w->edit().tie_on, c.name);
      QVERIFY2(r.w->edit().paroli_n == 3, c.name);
      QVERIFY2(testing::read_settings_file()["tie_on"] == Json(false), c.name);
    }
  }

  void each_route_opens_its_screen() {
    struct Case {
      const char* game;
      const char* state;
    } cases[] = {{"evo_baccarat", "MAIN"}, {"pp_baccarat", "MAIN"}, {"evo_blackjack", "BJ_MAIN"}};
    for (const auto& c : cases) {
      SignInRig r(Json{{"site", "stake"}, {"game", c.game}});
      // The tabs and the run state start away from the values expected below, so a pass shows that
      // signing in reset them.
      r.w->state().tab = "bet";
      r.w->state().bj_tab = "rules";
      r.w->state().run_state = "DONE";
      r.type("kim", "pw", false);
      r.press();
      QVERIFY2(r.w->state().state_name == c.state, c.game);
      QCOMPARE(r.w->state().cur_game, std::optional<std::string>(c.game));
      // The state is wrapped in std::string because == on two C strings compares addresses.
      // Blackjack keeps its tab in bj_tab; the other games use tab and also go from "DONE" to
      // "LOGGED_IN".
      if (std::string(c.state) == "BJ_MAIN") {
        QCOMPARE(r.w->state().bj_tab, std::string("run"));
      } else {
        QCOMPARE(r.w->state().tab, std::string("run"));
        QCOMPARE(r.w->state().run_state, std::string("LOGGED_IN"));
      }
      QCOMPARE(r.w->state().user_id, std::optional<std::string>("kim"));
    }
  }

  void a_second_press_while_waiting_sends_nothing() {
    SignInRig r;
    r.type("kim", "pw");
    // Nothing drains the queue between these two calls, so the first is still waiting at the
    // second even if the service has already answered.
    screens::SignIn::of(*r.w)._do_login();
    screens::SignIn::of(*r.w)._do_login();  // still waiting: ignored
    auto* btn = r.w->findChild<kit::RoundButton*>("login_btn");
    QVERIFY(btn && !btn->isEnabled());
    // A third press, ignored like the second; it then waits for the first one's answer, so the
    // count is taken when all is done.
    r.press();
    QCOMPARE(r.fake.count("/api/login"), std::size_t(1));
  }

  void an_answer_after_leaving_the_screen_is_dropped() {
    SignInRig r;
    r.type("kim", "pw");
    screens::SignIn::of(*r.w)._do_login();
    // Leaves before the queue is drained, so the login answer is handled with the sign-up screen
    // already open.
    screens::SignIn::of(*r.w)._goto_signup();
    // Used here to wait and drain. The sign-in call it makes from the sign-up screen must not sign
    // the user in either.
    r.press();
    QCOMPARE(r.w->state().state_name, std::string("SIGNUP"));
    QVERIFY(!r.w->state().user_id);
    // The backend must not keep the session's token, or the program would hold a session that no
    // screen shows.
    QCOMPARE(r.backend->token(), std::string());
  }

  void decisions() {
    config::Settings s{{"saved_id", "a"}, {"saved_pw", "x"}};
    // The last argument is the protected password, empty when protecting it failed. The older "x"
    // has to go as well: kept beside the new id it would belong to another account.
    app::signin::remember_into(s, true, "kim", "");
    QVERIFY(!s.contains("saved_pw"));  // protection failed: nothing stored, never the clear text
    QCOMPARE(s["saved_id"], Json("kim"));
    config::Settings t{{"site_addr", "junk"}};
    // The document and the local value are the same here, and the call returns false.
    QVERIFY(app::signin::keep_local_site_addr(t, Json("junk")) == false);
    t["site_addr"] = Json{{"ayx", "https://x.example"}};
    // Now they differ, and the local value is no map of addresses. The call returns true and the
    // key is removed, so neither the pulled address nor the junk text stays.
    QVERIFY(app::signin::keep_local_site_addr(t, Json("junk")));
    QVERIFY(!t.contains("site_addr"));
  }
};

BRISQUEL_QT_TEST(signin_test, SignInTest)

}  // namespace signin_test

#include "signin_test.moc"
