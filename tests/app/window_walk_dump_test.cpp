// The window's state as the walk reads it from outside: the sign-in screen
// with its fields where the screen shows them, no password text ever, the
// language menu's items with their codes while it is open, and the file
// written by the dump's timer.

#include <QtTest>
#include <QLineEdit>
#include <QMenu>

#include "app/offline_backend.h"
#include "app/screens/screens.h"
#include "app/state_dump.h"
#include "app/velmora.h"
#include "core/fileio.h"
#include "support/temp_dir.h"
#include "widget_tests.h"
#include "window_fixture.h"

namespace window_walk_dump_test {

using namespace brisquel;
using nlohmann::json;

// Returns the first entry of that name, or null if there is none. The pointer leads into `st`, so
// the snapshot must outlive it; a snapshot without a "widgets" key makes `at` throw.
const json* widget(const json& st, const std::string& name) {
  for (const auto& w : st.at("widgets"))
    if (w.value("name", "") == name) return &w;
  return nullptr;
}

class WindowWalkDumpTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testing::ScopedBase> base;
  // Shared by the tests, as init() does not renew them. Each window gets their addresses and is
  // local to its test, so it is gone before they are.
  app::OfflineBackend backend;
  app::ManualScheduler sched;

  // Settings go in before the window is constructed, so that it starts in Korean at 100 %; init()
  // must have set up the base by then.
  std::unique_ptr<app::Brisquel> make() {
    testing::write_settings({{"lang", "ko"}, {"ui_scale", 100}, {"ui_scale_v3", true}});
    auto w = std::make_unique<app::Brisquel>(app::Brisquel::offscreen(&backend, &sched));
    screens::install_screens(*w);
    w->show();
    testing::settle(sched);
    return w;
  }

 private slots:
  void init() { base = std::make_unique<testing::ScopedBase>(testing::source_resources()); }
  void cleanup() { base.reset(); }

  void sign_in_fields_and_no_password() {
    auto w = make();
    auto* id = w->findChild<QLineEdit*>("login_id");
    auto* pw = w->findChild<QLineEdit*>("login_pw");
    QVERIFY(id && pw);
    id->setText("walker");
    pw->setText("secret-word");
    testing::settle(sched);
    const json st = app::state_snapshot(*w);
    QCOMPARE(st.value("state", ""), std::string("LOGIN"));
    QCOMPARE(st.value("lang", ""), std::string("ko"));
    const json* i = widget(st, "login_id");
    const json* p = widget(st, "login_pw");
    QVERIFY(i && p);
    QCOMPARE(i->value("text", ""), std::string("walker"));
    // The default "x" makes a missing "text" key fail too: the field has to be listed, with its
    // text empty.
    QCOMPARE(p->value("text", "x"), std::string());
    // Searches the whole snapshot, so the password under some other key or widget would fail as
    // well.
    QVERIFY(st.dump().find("secret-word") == std::string::npos);
    // Its place is the field's own on the screen.
    const QPoint at = id->mapToGlobal(QPoint(0, 0));
    QCOMPARE(i->value("x", -1), at.x());
    QCOMPARE(i->value("y", -1), at.y());
    QCOMPARE(i->value("w", -1), id->width());
    QVERIFY(i->value("shown", false));
  }

  void open_menu_lists_its_codes() {
    auto w = make();
    QMenu* menu = w->_lang_menu();
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    const json st = app::state_snapshot(*w);
    std::set<std::string> codes;
    for (const auto& m : st.at("menus")) {
      codes.insert(m.value("data", ""));
      // A missing size reads as 0 and fails like an empty one.
      QVERIFY(m.value("w", 0) > 0 && m.value("h", 0) > 0);
    }
    // Only these three have to be there; further codes, or the "" of an item without data, do no
    // harm.
    for (const char* code : {"ko", "en", "th"}) QVERIFY2(codes.count(code), code);
    menu->close();
  }

  void the_timer_writes_the_file() {
    auto w = make();
    testing::TempDir dir;
    const auto file = dir.path() / "state.json";
    app::install_state_dump(*w, file, 10);
    // Runs the event loop until the file can be read; the manual scheduler is not advanced here.
    QTRY_VERIFY(core::read_file(file).has_value());
    // With exceptions off, broken JSON gives a discarded value, which the is_object() check then
    // reports as a plain test failure.
    const json st = json::parse(*core::read_file(file), nullptr, false);
    QVERIFY(st.is_object());
    QVERIFY(widget(st, "login_btn"));
  }
};

BRISQUEL_QT_TEST(window_walk_dump_test, WindowWalkDumpTest)

}  // namespace window_walk_dump_test

#include "window_walk_dump_test.moc"
