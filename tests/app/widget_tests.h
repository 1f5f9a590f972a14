#pragma once
// The widget test programs share one executable, widget_tests: Qt Test, the
// window's headers and the rigs compile once for all of them instead of once
// each. Every program still runs alone in its own process under its own
// name: `widget_tests <name> [Qt Test options]`, or a link named <name>.
//   BRISQUEL_QT_TEST(name, TestObject)   what QTEST_MAIN(TestObject) did
//   BRISQUEL_QT_TEST_RUN(name, fn)       a main of the program's own

#include <QApplication>
#include <QtTest>

namespace brisquel::testing {

using QtTestMain = int (*)(int argc, char** argv);
// Adds one program under its name; answers true (for a static initialiser).
bool register_qt_test(const char* name, QtTestMain main);

}  // namespace brisquel::testing

#define BRISQUEL_QT_TEST_RUN(name, fn) \
  static const bool name##_registered = ::brisquel::testing::register_qt_test(#name, &fn);

#define BRISQUEL_QT_TEST(name, TestObject)                                   \
  static int name##_main(int argc, char* argv[]) {                           \
    QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();       \
    QTEST_MAIN_SETUP()                                                       \
    TestObject tc;                                                           \
    QTEST_SET_MAIN_SOURCE_PATH                                               \
    return QTest::qExec(&tc, argc, argv);                                    \
  }                                                                          \
  BRISQUEL_QT_TEST_RUN(name, name##_main)
