// The window on the screens laptops have: 1366x768 at a system display
// scale of 100, 125 and 150 %, and 1280x720 (logical), each with a task
// bar, at every scale the program takes. The window never passes the
// usable area, even at its least size; Start, Stop, Back and Log out stay
// whole and in view (a page taller than the window scrolls); the place the
// program saves is the place it opens at the next start.

#include <QtTest>
#include <QAbstractButton>
#include <QScrollArea>

#include "app/kit/ui_theme.h"
#include "app/offline_backend.h"
#include "app/screens/screens.h"
#include "app/screenshots_states.h"
#include "app/velmora.h"
#include "app/window_rules.h"
#include "support/temp_dir.h"
#include "widget_tests.h"
#include "window_fixture.h"

namespace window_on_small_screens {

using namespace brisquel;

namespace {

struct ScreenCase {
  const char* name;
  sheets::Screen screen;
  const char* lang;  // a long-worded language each, so wrapped footers show
};
std::vector<ScreenCase> screens_of_laptops() {
  return {{"1366x768 at 100 %", sheets::screen_of(1366, 768, 1.0), "en"},
          {"1366x768 at 125 %", sheets::screen_of(1366, 768, 1.25), "ru"},
          {"1366x768 at 150 %", sheets::screen_of(1366, 768, 1.5), "el"},
          {"1280x720", sheets::screen_of(1280, 720, 1.0), "th"}};
}
// Every scale the program takes; the states are built at the menu's ends
// and the largest the program accepts.
const int SCALES[] = {60, 70, 80, 90, 100, 110, 125, 150};
const int BUILT_AT[] = {60, 125, 150};
// The buttons a user must always reach.
const char* const KEY_BUTTONS[] = {"start", "stop", "open_stake", "go_back", "logout", "recheck"};

QString where(const QWidget* w) { return QStringLiteral("%1#%2").arg(w->metaObject()->className(), w->objectName()); }

QScrollArea* scroll_of(QWidget* w) {
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
    if (auto* s = qobject_cast<QScrollArea*>(p); s && s->widget() && s->widget()->isAncestorOf(w)) return s;
  return nullptr;
}

// What is wrong with the window as it stands in `area`.
QStringList faults(QWidget* win, const QRect& area) {
  QStringList out;
  const QRect frame = win->frameGeometry();
  if (!area.contains(frame))
    out << QStringLiteral("the window %1,%2 %3x%4 passes the usable area %5x%6")
               .arg(frame.x())
               .arg(frame.y())
               .arg(frame.width())
               .arg(frame.height())
               .arg(area.width())
               .arg(area.height());
  QWidget* central = static_cast<QMainWindow*>(win)->centralWidget();
  if (const int need = central->minimumSizeHint().height(); need > central->height())
    out << QStringLiteral("the page needs %1 px of height, has %2").arg(need).arg(central->height());
  for (const char* name : KEY_BUTTONS)
    for (auto* b : win->findChildren<QWidget*>(QString::fromLatin1(name))) {
      if (!b->isVisibleTo(win)) continue;
      const QRect in_win(b->mapTo(win, QPoint(0, 0)), b->size());
      if (QScrollArea* s = scroll_of(b)) {
        // Reached by scrolling: whole inside the page it scrolls, the view inside the window.
        const QRect in_page(b->mapTo(s->widget(), QPoint(0, 0)), b->size());
        if (!s->widget()->rect().contains(in_page) || !win->rect().contains(QRect(s->mapTo(win, QPoint(0, 0)), s->size())))
          out << QStringLiteral("%1 cannot be scrolled into view").arg(where(b));
      } else if (!win->rect().contains(in_win) || b->visibleRegion().boundingRect() != b->rect()) {
        out << QStringLiteral("%1 at %2,%3 %4x%5 is not whole in the %6x%7 window")
                   .arg(where(b))
                   .arg(in_win.x())
                   .arg(in_win.y())
                   .arg(b->width())
                   .arg(b->height())
                   .arg(win->width())
                   .arg(win->height());
      }
    }
  return out;
}

void settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
}

// Every state of `states` on every laptop screen at every scale, as placed
// and at the window's least size.
void sweep(int (*states)(const std::string&, int, const sheets::Visit&)) {
  testing::ScopedBase base(testing::source_resources());
  kit::register_fonts();
  QStringList all;
  for (const ScreenCase& sc : screens_of_laptops()) {
    sheets::set_screen(sc.screen);
    for (int pct : BUILT_AT) {
      const int n = states(sc.lang, pct, [&](const sheets::Shown& shown) {
        QWidget* win = shown.window;
        const QString at = QStringLiteral("%1 %2 %3 % on %4").arg(shown.name, sc.lang).arg(pct).arg(sc.name);
        for (const QString& f : faults(win, sc.screen.area)) all << at + ": " + f;
        win->resize(win->minimumSize());
        settle();
        for (const QString& f : faults(win, sc.screen.area)) all << at + " at its least size: " + f;
        return true;
      });
      QVERIFY(n > 0);
    }
  }
  sheets::set_screen({});
  if (!all.isEmpty()) QFAIL(qPrintable(QStringLiteral("%1 faults:\n").arg(all.size()) + all.join('\n')));
}

}  // namespace

class WindowOnSmallScreens : public QObject {
  Q_OBJECT

 private slots:
  void the_run_tab_keeps_its_buttons_in_view() { sweep(sheets::run_states); }
  void every_screen_and_tab_keeps_its_buttons_in_view() { sweep(sheets::shell_states); }

  // Closed and started again, the window opens where and as large as it
  // was: what it saves, it takes back.
  void the_saved_place_is_taken_back_at_the_next_start() {
    QStringList all;
    for (const ScreenCase& sc : screens_of_laptops())
      for (int pct : SCALES) {
        testing::ScopedBase base(testing::source_resources());
        testing::write_settings({{"ui_scale", pct}, {"ui_scale_v3", true}, {"lang", "en"}});
        app::OfflineBackend backend;
        app::ManualScheduler sched;
        auto o = app::Brisquel::offscreen(&backend, &sched);
        o.screen = sc.screen.area;
        o.device_ratio = sc.screen.ratio;
        QRect first;
        for (int start = 0; start < 2; ++start) {
          app::Brisquel win(o);
          screens::install_screens(win);
          win.render();
          win.show();
          testing::settle(sched);
          const QRect now(win.pos(), win.size());
          if (start == 0) {
            // Moved by the user to the bottom right corner before closing.
            win.move(sc.screen.area.right() + 1 - win.frameGeometry().width(),
                     sc.screen.area.bottom() + 1 - win.frameGeometry().height());
            settle();
            first = QRect(win.pos(), win.size());
          } else if (now != first) {
            all << QStringLiteral("%1 at %2 %: closed at %3,%4 %5x%6, opened at %7,%8 %9x%10")
                       .arg(sc.name)
                       .arg(pct)
                       .arg(first.x())
                       .arg(first.y())
                       .arg(first.width())
                       .arg(first.height())
                       .arg(now.x())
                       .arg(now.y())
                       .arg(now.width())
                       .arg(now.height());
          }
          win.close();
          settle();
        }
      }
    if (!all.isEmpty()) QFAIL(qPrintable(all.join('\n')));
  }
};

BRISQUEL_QT_TEST(window_on_small_screens, WindowOnSmallScreens)

}  // namespace window_on_small_screens

#include "window_on_small_screens.moc"
