// The sign-in and sign-up screens on the offscreen platform, with the data
// folder a temporary one, the real site catalogue and, for sign-up, the
// service client against the fake service: site and game choice, a DB
// site's own address, the scroll frame, the Chrome line, the saved
// password, the messages line, and every answer of /api/signup.

#include <QtTest>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "app/kit/kit.h"
#include "app/offline_backend.h"
#include "app/screens/login.h"
#include "app/screens/signup.h"
#include "app/screens/banners.h"
#include "app/screens/screens.h"
#include "app/screens/sign_in.h"
#include "app/velmora.h"
#include "browser/chrome.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/settings_store.h"
#include "core/sites.h"
#include "i18n/i18n.h"
#include "service/api.h"
#include "service/backend.h"
#include "support/service/fake_service.h"
#include "support/temp_dir.h"
#include "window_fixture.h"
#include "widget_tests.h"

namespace login_test {

using namespace brisquel;
using namespace brisquel::app;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;


using testing::read_settings;
using testing::write_settings;

// The offline backend; sign-up goes to the real service client when one is
// given, and every address the window opens is recorded.
class StubBackend : public OfflineBackend {
 public:
  // Borrowed, not owned: LoginTest's `real` holds the client. While this is null, sign-up falls
  // through to the offline backend's answer.
  service::Backend* real = nullptr;
  service::SignupResult signup(const std::string& id, const std::string& pw, const std::string& email,
                               const std::string& ref) override {
    return real ? real->signup(id, pw, email, ref) : OfflineBackend::signup(id, pw, email, ref);
  }
};

// Reads the palette's WindowText role, so a colour check compares the tone set on the widget and
// not painted pixels.
QColor text_colour(const QWidget* w) { return w->palette().color(QPalette::WindowText); }
QColor palette_colour(const char* key) { return QColor(QString::fromUtf8(config::col(key).data())); }

// Replaces the whole text of a field the way a user does (textEdited fires).
void type_over(QLineEdit* e, const QString& text) {
  // Typed keys replace a selection; without it they would be inserted at the cursor, beside the
  // old text.
  e->selectAll();
  // Typing an empty string sends no key at all and would leave the old text in place, so a
  // Backspace removes the selection instead.
  if (text.isEmpty()) QTest::keyClick(e, Qt::Key_Backspace);
  else QTest::keyClicks(e, text);
}

// An environment variable set for one scope.
class ScopedEnv {
 public:
  // An empty optional unsets the variable, while an empty string sets it to nothing; the Chrome
  // test uses both. The name is kept as a pointer and read again in the destructor, so it has to
  // outlive the scope, as a literal does.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied into a string before the change, because setenv and unsetenv may
    // invalidate what getenv returned.
    if (const char* v = std::getenv(name)) old_ = v;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    // A variable that did not exist before is removed again; restoring it as an empty string would
    // be a different state for code that tests for its presence.
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};


// Qt Test runs init before and cleanup after each test slot. Windows get raw pointers to `stub`
// and `sched`, so they are locals of the slots and are gone before the next init replaces those
// two.
class LoginTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testing::ScopedBase> base;
  std::unique_ptr<StubBackend> stub;
  std::unique_ptr<service::Backend> real;
  std::unique_ptr<ManualScheduler> sched;
  // Filled by the opener that make() installs and emptied in init, so a test sees just its own
  // addresses.
  std::vector<std::string> opened;
  i18n::I18n ko{"ko"};

  // Builds a window on the given stored settings. Entries in `s` are laid over the defaults, so
  // make({{"site", "ayx"}}) stores the language, the two scale entries and the site. The language
  // has to stay the one `ko` holds, or the texts from t() would not match the screen.
  std::unique_ptr<Brisquel> make(const Json& s = Json::object()) {
    Json doc{{"lang", "ko"}, {"ui_scale", 100}, {"ui_scale_v3", true}};
    for (auto it = s.begin(); it != s.end(); ++it) doc[it.key()] = it.value();
    // Written before the window is constructed, because the sign-in card takes its site, address
    // and saved values from the settings while it is built.
    write_settings(doc);
    auto w = std::make_unique<Brisquel>(Brisquel::offscreen(stub.get(), sched.get()));
    screens::install_screens(*w);
    // Stands in for the browser: it records the address and reports success. The test of a failing
    // opener puts its own function here after make() returns.
    w->url_opener = [this](const std::string& a) {
      opened.push_back(a);
      return true;
    };
    return w;
  }
  void settle() { testing::settle(*sched); }
  // Sign-up goes through the real service client to `url` (the fallback
  // address never answers).
  void use_service(const std::string& url) {
    service::api::set_ca_file("");
    service::api::set_builtin_servers(url, testing::FakeService::unreachable_url());
    service::api::reset_active();
    // On a second call this would free the earlier client while the stub still points at it; the
    // next line has to follow before any sign-up is made.
    real = std::make_unique<service::Backend>();
    stub->real = real.get();
  }
  // The expected text comes from the same key and language as the window's, so the tests hold no
  // wording of their own.
  QString t(const char* key) const { return QString::fromStdString(ko.t(key)); }
  // Runs the event loop until the sign-up answer is in (real time: the fake service answers on its own thread).
  bool wait_signup(Brisquel& w, int ms = 20000) {
    // Returns at once with true when no sign-up is running. True therefore says that nothing is
    // pending, not that a request was sent; callers check the message or the recorded requests as
    // well.
    QElapsedTimer timer;
    timer.start();
    while (screens::SignIn::of(w)._su_busy && timer.elapsed() < ms) {
      // The 20 ms bound returns control to the loop condition even when events keep coming, so the
      // deadline is still looked at.
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      // processEvents returns as soon as the queue is empty; the short sleep keeps the wait from
      // spinning on a full core.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The flag is read again instead of the timer, so an answer that lands in the last pass counts
    // as received.
    return !screens::SignIn::of(w)._su_busy;
  }

 private slots:
  void init() {
    base = std::make_unique<testing::ScopedBase>(testing::source_resources());
    // The store is shared by the whole process; it is reloaded after the temporary folder is in
    // place, so values held from an earlier test do not carry over.
    core::settings_store().reload();
    stub = std::make_unique<StubBackend>();
    sched = std::make_unique<ManualScheduler>();
    opened.clear();
    // Custom addresses live outside the window and the settings file. One left by an earlier
    // address test would otherwise still apply here.
    for (const auto& s : sites::list_sites()) sites::set_custom(s, std::nullopt);
    // The search is made when the lookup is called, not here, so a test can change the environment
    // after init. The lambda captures nothing and may stay installed when the test object is gone.
    service::set_chrome_lookup([]() -> std::optional<std::string> {
      auto path = chrome::find_chrome();
      return path ? std::optional<std::string>(path->string()) : std::nullopt;
    });
  }
  void cleanup() {
    // The borrowed pointer is dropped before the client it points to is freed on the next line.
    if (stub) stub->real = nullptr;
    real.reset();
    service::api::reset_active();
    service::api::wait_async_idle(10);
    // Undoes the catalogue change of the greyed-games test. It stands here because a failed
    // QVERIFY returns from the slot early and would skip a reset at its end.
    sites::catalogue().set_sites(sites::builtin_sites());
    core::settings_store().reload();
    base.reset();
  }

  // ---------------------------------------------------------------- pure decisions

  void focus_follow_scrolls_the_least_with_its_margin() {
    // The field spans top to bottom and the visible band starts at band_top and is band_h high,
    // both measured in the content. First row: 330 + 10 - 200 = 140. Last row: 105 - 10 = 95 lies
    // above the band's start at 100, so the view moves up to 95.
    struct Case {
      int top, bottom, band_top, band_h;
      // Empty means leave the bar where it is, which differs from 0, a scroll to the very top.
      std::optional<int> to;
    } cases[] = {
        {300, 330, 0, 200, 140},   // below: its bottom plus 10 becomes the last visible pixel
        {50, 80, 100, 200, 40},    // above: its top less 10 becomes the first
        {5, 30, 100, 200, 0},      // never above the top
        {120, 150, 100, 200, {}},  // in view with the margin: no scroll
        {105, 150, 100, 200, 95},  // in view but inside the margin
    };
    for (const auto& c : cases) QCOMPARE(login::follow_scroll(c.top, c.bottom, c.band_top, c.band_h, 1000, 10), c.to);
    // One pixel of overflow is tolerated: 201 in a frame of 200 gets no bar, 202 does. The scroll
    // frame test checks the same limit on a real window.
    QVERIFY(!login::bar_needed(201, 200));
    QVERIFY(login::bar_needed(202, 200));
  }

  void signup_reasons_map_to_their_messages() {
    struct Case {
      const char* reason;
      const char* key;
    } cases[] = {{"empty", "login_empty"},     {"pw_short", "pw_short"}, {"email", "email_invalid"},
                 {"ref_invalid", "ref_invalid"}, {"dup_id", "dup_id"},     {"offline", "offline"},
                 {"http_502", "svc_error"},     {"http_404", "login_fail"}, {"error", "login_fail"},
                 {"", "login_fail"}};
    // The two status rows show that the code after "http_" matters: 502 reads as a service error,
    // while 404 falls to the general failure together with "error" and an empty reason.
    for (const auto& c : cases) QCOMPARE(signup::reason_key(c.reason), std::string(c.key));
  }

  // ---------------------------------------------------------------- site and game

  void stored_pairs_are_normalised() {
    // The site is settled first, then the game against it. An unknown site becomes stake, which
    // does not keep db_baccarat and gets evo_baccarat; ayx is kept, but evo_baccarat is replaced
    // by db_baccarat. A matching pair passes unchanged.
    struct Case {
      Json stored;
      const char *site, *game;
    } cases[] = {
        {{{"site", "nowhere"}, {"game", "db_baccarat"}}, "stake", "evo_baccarat"},
        {{{"site", "ayx"}, {"game", "evo_baccarat"}}, "ayx", "db_baccarat"},
        {{{"site", "kaiyun"}, {"game", "kaiyun_live_baccarat"}}, "kaiyun", "kaiyun_live_baccarat"},
        {Json::object(), "stake", "evo_baccarat"},
    };
    for (const auto& c : cases) {
      auto w = make(c.stored);
      QCOMPARE(screens::SignIn::of(*w)._sel_site, std::string(c.site));
      QCOMPARE(screens::SignIn::of(*w)._sel_game, std::string(c.game));
      // The labels are checked beside the selection, since a corrected pair could otherwise be
      // held inside while the boxes still name the stored one.
      QCOMPARE(screens::SignIn::of(*w)._site_box->label()->text().toStdString(), sites::brand(c.site));
      QCOMPARE(screens::SignIn::of(*w)._game_box->label()->text().toStdString(), ko.t(sites::game_key(c.game)));
    }
  }

  void a_site_without_ready_games_shows_its_first_game_greyed() {
    auto all = sites::builtin_sites();
    sites::SiteEntry soon{"soon", "Soon", "https://soon.example", std::nullopt, {}};
    soon.games.push_back({"pp_baccarat", "baccarat", "pragmatic", false, {}, {}, std::optional<bool>(true)});
    soon.games.push_back({"pp_blackjack", "blackjack", "pragmatic", false, {}, {}, std::optional<bool>(true)});
    all.push_back(soon);
    // Set before the window is made, so that the new site is known by the time it is picked.
    sites::catalogue().set_sites(all);
    auto w = make();
    screens::SignIn::of(*w)._pick_site("soon");
    // With no game to fall back on, the first in catalogue order is selected, so the box still
    // names one; the site itself is saved as usual.
    QCOMPARE(screens::SignIn::of(*w)._sel_game, std::string("pp_baccarat"));
    QCOMPARE(read_settings().value("site", Json()), Json("soon"));
    QCOMPARE(screens::SignIn::of(*w)._game_box->label()->text(), t("game_pp_baccarat") + "  ·  " + t("coming_soon"));
    QCOMPARE(text_colour(screens::SignIn::of(*w)._game_box->label()), palette_colour("text3"));
    const auto actions = screens::SignIn::of(*w)._game_box->menu()->actions();
    QCOMPARE(actions.size(), 2);
    for (QAction* a : actions) QVERIFY(!a->isEnabled());
    // A game that is not ready cannot be chosen; a ready site brings the normal look back.
    screens::SignIn::of(*w)._pick_game("pp_blackjack");
    // The call above goes past the disabled menu entry, so this shows that _pick_game itself
    // refuses a game that is not ready.
    QCOMPARE(screens::SignIn::of(*w)._sel_game, std::string("pp_baccarat"));
    screens::SignIn::of(*w)._pick_site("stake");
    QCOMPARE(screens::SignIn::of(*w)._sel_game, std::string("evo_baccarat"));
    QCOMPARE(text_colour(screens::SignIn::of(*w)._game_box->label()), palette_colour("text"));
  }

  void a_pick_clears_the_messages_line_and_saves_locally() {
    auto w = make();
    // A note is put up first; without it the line would be empty anyway and the check below would
    // prove nothing.
    screens::SignIn::of(*w)._login_note("offline", "amber");
    screens::SignIn::of(*w)._pick_site("ayx");
    QVERIFY(screens::SignIn::of(*w)._login_msg->text().isEmpty());
    // Picking the site alone also changes the saved game: the default evo_baccarat does not belong
    // to ayx, so db_baccarat takes its place.
    QCOMPARE(read_settings().value("game", Json()), Json("db_baccarat"));
    QVERIFY(w->findChild<QLineEdit*>("addr_edit"));
    screens::SignIn::of(*w)._pick_game("ayx_live_baccarat");
    QCOMPARE(read_settings().value("game", Json()), Json("ayx_live_baccarat"));
    screens::SignIn::of(*w)._pick_site("stake");
    // The event loop runs before the search, so an address field whose deletion was deferred has
    // gone by then.
    settle();
    QVERIFY(screens::SignIn::of(*w)._addr_holder->findChildren<QLineEdit*>().isEmpty());
  }

  // ---------------------------------------------------------------- the DB site's own address

  void address_commits() {
    // Taken from the configuration, so the row stays right if that host changes. It is a
    // well-formed address and is refused for what it names.
    const std::string own_host = config::stake_host();
    struct Case {
      const char* name;
      QString typed;            // "×": the clear mark is pressed
      bool ok;
      QString box;              // the box afterwards
      // Empty means the entry is removed from the settings altogether, not stored as an empty
      // string.
      std::optional<std::string> stored;  // site_addr.ayx afterwards
    } cases[] = {
        {"host and port", "mirror.example:8443", true, "https://mirror.example:8443", "https://mirror.example:8443"},
        {"space", "bad host.example", false, "bad host.example", "https://old.example"},
        {"user info", "me:pw@mirror.example", false, "me:pw@mirror.example", "https://old.example"},
        {"ftp", "ftp://mirror.example", false, "ftp://mirror.example", "https://old.example"},
        {"the casino's own host", QString::fromStdString(own_host), false, QString::fromStdString(own_host),
         "https://old.example"},
        {"empty", "", true, "", std::nullopt},
        {"clear mark", "×", true, "", std::nullopt},
    };
    for (const auto& c : cases) {
      QTest::qWait(0);
      // Two sites have an address, so the unchanged kaiyun entry shows that a commit touches its
      // own site's entry alone.
      auto w = make({{"site", "ayx"}, {"game", "db_baccarat"}, {"site_addr", {{"ayx", "https://old.example"}, {"kaiyun", "https://k.example"}}}});
      auto* edit = w->findChild<QLineEdit*>("addr_edit");
      QVERIFY2(edit, c.name);
      QCOMPARE(edit->text(), QStringLiteral("https://old.example"));
      if (c.typed == "×") {
        QTest::mouseClick(w->findChild<QLabel*>("addr_clear"), Qt::LeftButton);
      } else {
        type_over(edit, c.typed);
        // Return commits the typed text. The clear mark in the other branch needs no key: the
        // click both empties the box and commits.
        QTest::keyClick(edit, Qt::Key_Return);
      }
      const Json stored = read_settings().value("site_addr", Json::object());
      QVERIFY2(stored.value("kaiyun", Json()) == Json("https://k.example"), c.name);
      if (c.stored) QVERIFY2(stored.value("ayx", Json()) == Json(*c.stored), c.name);
      else QVERIFY2(!stored.contains("ayx"), c.name);
      QVERIFY2(edit->text() == c.box, c.name);
      auto* hint = w->findChild<QLabel*>("addr_hint");
      QVERIFY2(hint->text() == t(c.ok ? "site_addr_hint" : "site_addr_bad"), c.name);
      QVERIFY2(text_colour(hint) == palette_colour(c.ok ? "text3" : "amber"), c.name);
      // An accepted address also has to reach the running program's own record at once, not just
      // the file; clearing it empties both.
      if (c.ok) QVERIFY2(sites::custom("ayx") == (c.stored ? c.stored : std::nullopt), c.name);
      // The commit's own answer for the text now in the box.
      QVERIFY2(screens::SignIn::of(*w)._addr_commit("ayx") == c.ok, c.name);
      // Text typed for another site: nothing to commit here.
      QVERIFY2(screens::SignIn::of(*w)._addr_commit("kaiyun"), c.name);
      // The two commits just made leave the file as it was: the same text again changes nothing, a
      // bad text is refused again, and the call for kaiyun does not store this box's text under
      // that site.
      QVERIFY2(read_settings().value("site_addr", Json::object()) == stored, c.name);
    }
  }

  void typing_then_opening_the_site_box_commits_for_the_earlier_site() {
    auto w = make({{"site", "ayx"}, {"game", "db_baccarat"}, {"site_addr", {{"kaiyun", "https://k.example"}}}});
    w->show();
    // Widgets receive keyboard focus only in an active window, and this test depends on the field
    // first having it and then losing it.
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    auto* edit = w->findChild<QLineEdit*>("addr_edit");
    edit->setFocus();
    settle();
    QVERIFY(edit->hasFocus());
    QTest::keyClicks(edit, "ayx-mirror.example");
    // The press that opens the box takes the focus from the field (the
    // menu itself opens on release and runs modally).
    QTest::mousePress(screens::SignIn::of(*w)._site_box, Qt::LeftButton);
    settle();
    QVERIFY(!edit->hasFocus());
    // Checked before another site is picked, so it is the loss of focus that stored the address
    // and not the pick.
    QCOMPARE(read_settings()["site_addr"].value("ayx", Json()), Json("https://ayx-mirror.example"));
    screens::SignIn::of(*w)._pick_site("kaiyun");
    settle();
    // A QPointer turns null if the field is destroyed, so the next check fails cleanly. The old
    // `edit` may already be deleted and is compared by address without being read.
    QPointer<QLineEdit> now = screens::SignIn::of(*w)._addr_edit;
    QVERIFY(now && now != edit);
    QCOMPARE(now->text(), QStringLiteral("https://k.example"));
    // Looked at again after the switch, since a late commit could have written the new site's
    // address over this one.
    QCOMPARE(read_settings()["site_addr"].value("ayx", Json()), Json("https://ayx-mirror.example"));
  }

  // ---------------------------------------------------------------- the scroll frame

  void the_bar_shows_past_one_pixel_and_focus_brings_fields_into_view() {
    auto w = make();
    w->show();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    settle();
    QScrollArea* sa = screens::SignIn::of(*w).login_sa_;
    QVERIFY(sa);
    QWidget* inner = sa->widget();
    // The height of whatever surrounds the viewport. It turns a wanted viewport height into a
    // window height: with content 600 and 40 around it, a window of 639 leaves 599, one pixel
    // short, and 638 leaves 598, where the bar appears.
    const int frame = w->height() - sa->viewport()->height();
    // Wrapped text makes the height depend on the width, so it is asked for at the viewport's own
    // width. Qt returns -1 where height does not follow width, hence the check that comes next.
    const int content = inner->heightForWidth(sa->viewport()->width());
    QVERIFY(content > 0);
    w->resize(w->width(), content + frame - 1);
    settle();
    // Confirms that the window really took the requested height; a minimum size in the way would
    // make the bar checks meaningless.
    QCOMPARE(sa->viewport()->height(), content - 1);
    QVERIFY(!screens::SignIn::of(*w).login_bar_shown());
    w->resize(w->width(), content + frame - 2);
    settle();
    QVERIFY(screens::SignIn::of(*w).login_bar_shown());

    // A frame too short for the fields: the focus brings each into view.
    sa->setMaximumHeight(w->px(160));
    settle();
    QVERIFY(screens::SignIn::of(*w).login_bar_shown());
    QScrollBar* bar = sa->verticalScrollBar();
    // The view starts at the top, so the position found after the focus change was caused by the
    // focus.
    QCOMPARE(bar->value(), 0);
    screens::SignIn::of(*w)._pw_var->setFocus(Qt::TabFocusReason);
    settle();
    QVERIFY(screens::SignIn::of(*w)._pw_var->hasFocus());
    // Mapped into the scrolled content and not the viewport, so the figure is in the bar's own
    // units and does not shift with scrolling.
    const int bottom = screens::SignIn::of(*w)._pw_var->mapTo(inner, QPoint(0, screens::SignIn::of(*w)._pw_var->height())).y();
    // The field's bottom and its margin end exactly at the view's last pixel, the smallest scroll
    // that shows them. With a bottom at 250, a margin of 10 and a view of 160, the bar stands at
    // 100.
    QCOMPARE(bar->value() + sa->viewport()->height(), bottom + w->px(10));
    // Scrolled to the end first, so that the user name field has to be brought in from above.
    bar->setValue(bar->maximum());
    screens::SignIn::of(*w)._id_var->setFocus(Qt::BacktabFocusReason);
    settle();
    const int top = screens::SignIn::of(*w)._id_var->mapTo(inner, QPoint(0, 0)).y();
    // A field nearer the top than the margin would give a negative position; the bar stops at 0.
    QCOMPARE(bar->value(), std::max(0, top - w->px(10)));

    // Qt's default maximum, which lifts the limit set above; otherwise the frame could not grow
    // with the window.
    sa->setMaximumHeight(QWIDGETSIZE_MAX);
    w->resize(w->width(), content + frame + 50);
    settle();
    QVERIFY(!screens::SignIn::of(*w).login_bar_shown());
    // Once the content fits, the bar's range shrinks to nothing and its value returns to 0, so the
    // card is not left partly scrolled away.
    QCOMPARE(bar->value(), 0);
  }

  // ---------------------------------------------------------------- Chrome line, saved values, links

  void the_chrome_line_follows_the_lookup() {
    // Unset for both halves of the test, since a browser named there could be found even with an
    // empty PATH.
    ScopedEnv no_override("BRISQUEL_CHROME", std::nullopt);
    {
      // Held in an inner block so that the real PATH is back before the second half, which needs
      // it to find a browser.
      ScopedEnv path("PATH", "");
      auto w = make();
      QVERIFY(w->findChild<QWidget*>("chrome_missing"));
      QVERIFY(!w->findChild<QWidget*>("chrome_ok"));
      QTest::mouseClick(w->findChild<QLabel*>("chrome_get"), Qt::LeftButton);
      QCOMPARE(opened, std::vector<std::string>{screens::SignIn::chrome_download_url()});
    }
    // The skip ends the slot here, after the missing-browser half has been checked, which needs no
    // installed browser.
    if (!stub->find_chrome()) QSKIP("no browser installed on this machine");
    auto w = make();
    QVERIFY(w->findChild<QWidget*>("chrome_ok"));
    QVERIFY(!w->findChild<QWidget*>("chrome_missing"));
  }

  void saved_values_fill_the_card_at_every_build() {
    // A password that cannot be decrypted leaves its field empty without losing the user name.
    // With no stored choice the remember box is ticked; a stored false is kept.
    struct Case {
      const char* name;
      Json stored;
      QString id, pw;
      bool remember;
    } cases[] = {
        {"remembered", {{"saved_id", "me"}, {"saved_pw", service::api::encrypt("pw1")}, {"remember", true}}, "me", "pw1",
         true},
        {"damaged password", {{"saved_id", "me"}, {"saved_pw", "!!not-protected"}, {"remember", false}}, "me", "",
         false},
        {"nothing saved", Json::object(), "", "", true},
    };
    for (const auto& c : cases) {
      auto w = make(c.stored);
      QVERIFY2(screens::SignIn::of(*w)._id_var->text() == c.id, c.name);
      QVERIFY2(screens::SignIn::of(*w)._pw_var->text() == c.pw, c.name);
      QVERIFY2(screens::SignIn::of(*w)._pw_var->echoMode() == QLineEdit::Password, c.name);
      // masked with the field's own bullet, whatever the window around it is styled with
      QVERIFY2(screens::SignIn::of(*w)._pw_var->displayText() == QString(c.pw.size(), QChar(0x2022)), c.name);
      QVERIFY2(screens::SignIn::of(*w)._save_var->get() == c.remember, c.name);
      // A rebuild shows the saved values again, not what was typed.
      screens::SignIn::of(*w)._id_var->setText("typed");
      w->render();
      // The field is fetched again from the window, because render() builds the card anew and a
      // pointer taken earlier could refer to the old one.
      QVERIFY2(screens::SignIn::of(*w)._id_var->text() == c.id, c.name);
    }
  }

  void a_failed_opener_copies_the_address_and_says_so_on_the_sign_in_screen_only() {
    auto w = make();
    // The opener fails by throwing, not by returning false. The window has to catch this itself,
    // since an exception must not pass through Qt's event handling.
    w->url_opener = [](const std::string&) -> bool { throw std::runtime_error("no browser"); };
    QTest::mouseClick(w->findChild<QWidget*>("support_card"), Qt::LeftButton);
    const QString link = QApplication::clipboard()->text();
    QVERIFY(link.startsWith("https://t.me/"));
    QCOMPARE(screens::SignIn::of(*w)._login_msg->text(), t("site_open_fail"));
    QCOMPARE(text_colour(screens::SignIn::of(*w)._login_msg), palette_colour("amber"));

    // Emptied so that the next clipboard check cannot pass on what the first failure left there.
    QApplication::clipboard()->clear();
    w->state().state_name = "MAIN";
    w->render();
    w->_open_url("https://example.org/x");
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("https://example.org/x"));
    w->state().state_name = "LOGIN";
    w->render();
    // The failure on the other screen was not kept for later: it copied the address, but the
    // sign-in screen opens with no note.
    QVERIFY(screens::SignIn::of(*w)._login_msg->text().isEmpty());
  }

  // ---------------------------------------------------------------- sign-up against the fake service

  void signup_answers() {
    testing::FakeService fake;
    use_service(fake.url());
    // In the status 500 row the body alone would read as a general failure; the HTTP status
    // decides the message. A dropped connection gives no answer at all and reads as offline.
    struct Case {
      const char* name;
      testing::FakeResponse answer;
      const char* key;
    } cases[] = {
        {"empty", testing::FakeResponse::json({{"ok", false}, {"reason", "empty"}}), "login_empty"},
        {"pw_short", testing::FakeResponse::json({{"ok", false}, {"reason", "pw_short"}}), "pw_short"},
        {"email", testing::FakeResponse::json({{"ok", false}, {"reason", "email"}}), "email_invalid"},
        {"ref_invalid", testing::FakeResponse::json({{"ok", false}, {"reason", "ref_invalid"}}), "ref_invalid"},
        {"dup_id", testing::FakeResponse::json({{"ok", false}, {"reason", "dup_id"}}), "dup_id"},
        {"no reason", testing::FakeResponse::json({{"ok", false}}), "login_fail"},
        {"status 500", testing::FakeResponse::json({{"ok", false}}, 500), "svc_error"},
        {"dropped", testing::FakeResponse::dropped(), "offline"},
    };
    for (const auto& c : cases) {
      fake.on("/api/signup", c.answer);
      auto w = make();
      screens::SignIn::of(*w)._goto_signup();
      // The form is filled with complete, matching values, so the refusal shown is the service's
      // answer and not the form's own check.
      screens::SignIn::of(*w)._su_id->setText("newbie");
      screens::SignIn::of(*w)._su_pw->setText("pass1");
      screens::SignIn::of(*w)._su_pw2->setText("pass1");
      screens::SignIn::of(*w)._su_email->setText("n@example.org");
      screens::SignIn::of(*w)._su_ref->setText("n0007");
      QTest::mouseClick(screens::SignIn::of(*w)._su_btn, Qt::LeftButton);
      QVERIFY2(wait_signup(*w), c.name);
      QVERIFY2(screens::SignIn::of(*w)._su_msg->text() == t(c.key), c.name);
      // A refusal keeps the user on the form with the button working again and the fields filled,
      // so one value can be corrected and sent again.
      QVERIFY2(w->state().state_name == "SIGNUP", c.name);
      QVERIFY2(screens::SignIn::of(*w)._su_btn->isEnabled(), c.name);
      for (auto* f : {screens::SignIn::of(*w)._su_id.data(), screens::SignIn::of(*w)._su_pw.data(), screens::SignIn::of(*w)._su_pw2.data(), screens::SignIn::of(*w)._su_email.data(), screens::SignIn::of(*w)._su_ref.data()})
        QVERIFY2(!f->text().isEmpty(), c.name);
      QVERIFY2(!read_settings().contains("saved_id"), c.name);
    }

    // Different passwords: no request at all.
    const std::size_t sent = fake.count("/api/signup");
    // An older password is stored so that the end of the test can tell it from the one used for
    // signing up.
    auto w = make({{"saved_pw", service::api::encrypt("older")}});
    screens::SignIn::of(*w)._goto_signup();
    screens::SignIn::of(*w)._su_pw->setText("abcd");
    screens::SignIn::of(*w)._su_pw2->setText("abce");
    screens::SignIn::of(*w)._do_signup();
    // Checked with no event loop in between: the mismatch is found within the call, before any
    // request is started.
    QVERIFY(!screens::SignIn::of(*w)._su_busy);
    QCOMPARE(screens::SignIn::of(*w)._su_msg->text(), t("pw_mismatch"));
    QCOMPARE(fake.count("/api/signup"), sent);

    // Blanks around the values are neither compared nor sent; success keeps
    // the id and opens the sign-in screen with the green note.
    fake.on("/api/signup", testing::FakeResponse::json({{"ok", true}, {"user_id", "Fresh1"}, {"no", 7}}));
    // The same window goes on after the mismatch, so this also shows that a refused attempt does
    // not block the next one.
    screens::SignIn::of(*w)._su_id->setText("  fresh1 ");
    screens::SignIn::of(*w)._su_pw->setText(" abcd");
    screens::SignIn::of(*w)._su_pw2->setText("abcd  ");
    screens::SignIn::of(*w)._su_email->setText(" f@example.org ");
    screens::SignIn::of(*w)._su_ref->setText("   ");
    screens::SignIn::of(*w)._do_signup();
    QVERIFY(wait_signup(*w));
    // The rows above sent requests to this address too; the last one recorded belongs to this
    // attempt.
    const auto req = fake.requests("/api/signup").back();
    // The passwords " abcd" and "abcd  " both trim to abcd and so match. A referral code of blanks
    // becomes an empty string and is still sent.
    QCOMPARE(req.json, nlohmann::json({{"user_id", "fresh1"}, {"pw", "abcd"}, {"email", "f@example.org"}, {"ref_code", ""}}));
    QCOMPARE(w->state().state_name, std::string("LOGIN"));
    // The service's spelling of the id is saved, not the typed one: fresh1 was sent and Fresh1
    // came back.
    QCOMPARE(read_settings().value("saved_id", Json()), Json("Fresh1"));
    QCOMPARE(screens::SignIn::of(*w)._id_var->text(), QStringLiteral("Fresh1"));
    // The new password is not carried over; the field shows the one stored before the sign-up.
    QCOMPARE(screens::SignIn::of(*w)._pw_var->text(), QStringLiteral("older"));
    QCOMPARE(screens::SignIn::of(*w)._login_msg->text(), t("signup_done"));
    QCOMPARE(text_colour(screens::SignIn::of(*w)._login_msg), palette_colour("green_lt"));
  }

  void a_held_answer_leaves_the_window_running_and_a_second_press_sends_nothing() {
    testing::FakeService fake;
    use_service(fake.url());
    fake.on("/api/signup", testing::FakeResponse::json({{"ok", false}, {"reason", "dup_id"}}).after(1.0));
    auto w = make();
    screens::SignIn::of(*w)._goto_signup();
    screens::SignIn::of(*w)._su_id->setText("slow");
    screens::SignIn::of(*w)._su_pw->setText("pass1");
    screens::SignIn::of(*w)._su_pw2->setText("pass1");
    QTest::mouseClick(screens::SignIn::of(*w)._su_btn, Qt::LeftButton);
    // Busy as soon as the click returns, before the answer can arrive; this flag is what holds off
    // a second press.
    QVERIFY(screens::SignIn::of(*w)._su_busy);
    QVERIFY(!screens::SignIn::of(*w)._su_btn->isEnabled());
    bool ran = false;
    // A zero timer fires only when the event loop turns, so it running shows that the request does
    // not hold up the window's thread.
    QTimer::singleShot(0, w.get(), [&ran] { ran = true; });
    QTRY_VERIFY_WITH_TIMEOUT(ran, 500);
    // Still waiting after the timer ran, so the loop turned during the request and not after it.
    QVERIFY(screens::SignIn::of(*w)._su_busy);
    // Called directly because a disabled button takes no clicks; this tests the guard inside the
    // function.
    screens::SignIn::of(*w)._do_signup();
    QVERIFY(wait_signup(*w));
    QCOMPARE(screens::SignIn::of(*w)._su_msg->text(), t("dup_id"));
    QCOMPARE(fake.count("/api/signup"), std::size_t(1));
  }

  void an_unreachable_service_reads_offline() {
    // The main address and the fallback are both unreachable here, so there is nowhere left for
    // the client to get an answer.
    use_service(testing::FakeService::unreachable_url());
    auto w = make();
    screens::SignIn::of(*w)._goto_signup();
    screens::SignIn::of(*w)._su_id->setText("x1");
    screens::SignIn::of(*w)._su_pw->setText("pass1");
    screens::SignIn::of(*w)._su_pw2->setText("pass1");
    screens::SignIn::of(*w)._do_signup();
    QVERIFY(wait_signup(*w));
    QCOMPARE(screens::SignIn::of(*w)._su_msg->text(), t("offline"));
    // Being offline keeps the form's contents, as a refusal by the service does.
    QCOMPARE(screens::SignIn::of(*w)._su_id->text(), QStringLiteral("x1"));
  }
};

BRISQUEL_QT_TEST(login_test, LoginTest)

}  // namespace login_test

#include "login_test.moc"
