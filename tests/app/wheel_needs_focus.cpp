// The mouse wheel over a picker (a time picker's hour box here) turns it only
// while it has the keyboard focus; otherwise the page under it scrolls and
// the stored time stays. Both games' screens, one window each.

#include <QtTest>
#include <QFrame>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QWheelEvent>

#include "two_games_rig.h"
#include "widget_tests.h"

namespace wheel_needs_focus {

using namespace brisquel;
using Json = nlohmann::ordered_json;
using testing::BaccaratStub;
using testing::BlackjackStub;
using testing::GameRig;

namespace {

// One notch of the wheel over `target`'s centre, up (away from the user).
void wheel_up(QWidget* target) {
  const QPointF at = QPointF(target->rect().center());
  QWheelEvent e(at, target->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                false);
  QApplication::sendEvent(target, &e);
}

struct Seen {
  int page = 0;
  int value = 0;
  std::string rest;  // the stored end of the rest window
};

// The page's scroll bar of the screen on view.
template <class Stub>
QScrollBar* page_bar(GameRig<Stub>& r) {
  if (auto* s = r.bj(); s && r.w->state().state_name == "BJ_MAIN") return s->scroll()->verticalScrollBar();
  for (auto* a : r.w->template findChildren<QScrollArea*>())
    if (a->isVisible() && a->widget() && a->widget()->template findChild<QWidget*>("time_picker")) return a->verticalScrollBar();
  return nullptr;
}

// The hour box of the rest window's end, the last time picker of the page.
template <class Stub>
QSpinBox* rest_end_hours(GameRig<Stub>& r) {
  const auto pickers = r.w->template findChildren<QWidget*>("time_picker");
  return pickers.isEmpty() ? nullptr : pickers.last()->template findChild<QSpinBox*>();
}

template <class Stub>
Seen seen(GameRig<Stub>& r, QSpinBox* hours) {
  Seen s{page_bar(r)->value(), hours->value(), {}};
  const auto& doc = r.w->settings().doc;
  if (auto it = doc.find("sched_off_to"); it != doc.end() && it->is_string()) s.rest = it->template get<std::string>();
  return s;
}

// Both checks on one game's window: unfocused the page scrolls and the time
// stays; focused the time turns and the page stays.
template <class Stub>
void check_screen(GameRig<Stub>& r, const char* game) {
  QVERIFY2(QTest::qWaitForWindowActive(r.w.get()), game);
  QSpinBox* hours = rest_end_hours(r);
  QVERIFY2(hours, game);
  QScrollBar* bar = page_bar(r);
  QVERIFY2(bar && bar->maximum() > 0, game);
  // Scrolled down to the picker: the page can go back up under the wheel.
  bar->setValue(bar->maximum());
  r.settle();
  QVERIFY2(bar->value() > 0, game);

  r.w->setFocus();
  const Seen before = seen(r, hours);
  wheel_up(hours);
  r.settle();
  const Seen after = seen(r, hours);
  QVERIFY2(after.value == before.value, game);
  QVERIFY2(after.rest == before.rest, game);
  QVERIFY2(after.page < before.page, game);

  hours->setFocus(Qt::MouseFocusReason);
  QVERIFY2(hours->hasFocus(), game);
  const Seen held = seen(r, hours);
  wheel_up(hours);
  r.settle();
  const Seen turned = seen(r, hours);
  QVERIFY2(turned.value != held.value, game);
  QVERIFY2(turned.page == held.page, game);
  // A real wheel passing over gives no focus (a sent one gives none either way).
  QVERIFY2((hours->focusPolicy() & Qt::WheelFocus) != Qt::WheelFocus, game);
}

}  // namespace

class WheelNeedsFocus : public QObject {
  Q_OBJECT

 private slots:
  void a_picker_turns_only_with_the_focus_else_the_page_scrolls() {
    const Json schedule{{"sched_off_on", true}, {"sched_off_from", "08:00"}, {"sched_off_to", "12:00"}};
    {
      GameRig<BlackjackStub> r("BJ_MAIN", "bet", schedule, QSize(520, 520));
      check_screen(r, "blackjack bet tab");
    }
    {
      GameRig<BaccaratStub> r("MAIN", "run", schedule, QSize(520, 520));
      check_screen(r, "baccarat run tab");
    }
  }
};

}  // namespace wheel_needs_focus

BRISQUEL_QT_TEST(wheel_needs_focus, wheel_needs_focus::WheelNeedsFocus)
#include "wheel_needs_focus.moc"
