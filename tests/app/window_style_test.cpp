// The window's scroll bars drawn offscreen from the kit's sheet: the handle
// in the theme's colours, no arrow buttons, the card variant, and the rules
// replaced (not stacked) on a scale change.

#include <QtTest>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyleOptionSpinBox>
#include <QVBoxLayout>

#include "app/kit/kit.h"
#include "app/kit/scale.h"
#include "app/kit/ui_theme.h"
#include "core/config.h"
#include "widget_tests.h"

namespace window_style_test {

using namespace brisquel;

namespace {

QColor C(const char* k) { return QColor(kit::qs(config::col(k))); }

// A root holding a scroll area whose content is taller and wider than it.
struct Overflowing {
  QWidget root;
  QScrollArea* area = new QScrollArea(&root);
  explicit Overflowing(const kit::Scale& scale) {
    kit::style_ttk(&root, scale);
    auto* l = new QVBoxLayout(&root);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(area);
    auto* content = new QLabel(QStringLiteral("x"));
    content->setFixedSize(600, 900);
    area->setWidget(content);
    area->setFrameShape(QFrame::NoFrame);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    root.resize(200, 200);
    root.show();
  }
};

QImage shot(QWidget* w) {
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
  return w->grab().toImage();
}

}  // namespace

class WindowStyle : public QObject {
  Q_OBJECT

 private slots:
  // The handle starts at the bar's very end (no arrow button before it) and
  // is drawn in `scroll`; the trough past it is the window's background.
  void bars_are_flat_theme_bars_without_arrows() {
    const kit::Scale scale(1.0);
    Overflowing f(scale);
    QVERIFY(QTest::qWaitForWindowExposed(&f.root));
    struct Case {
      const char* what;
      QScrollBar* bar;
      int thickness;
    };
    const Case cases[] = {{"vertical", f.area->verticalScrollBar(), 9},
                          {"horizontal", f.area->horizontalScrollBar(), 9}};
    for (const Case& c : cases) {
      const bool vert = c.bar->orientation() == Qt::Vertical;
      QCOMPARE(vert ? c.bar->width() : c.bar->height(), c.thickness);
      const QImage img = shot(c.bar);
      const int mid = c.thickness / 2;
      auto at = [&](int along) { return QColor(vert ? img.pixel(mid, along) : img.pixel(along, mid)); };
      QVERIFY2(at(1) == C("scroll"), c.what);
      const int len = vert ? img.height() : img.width();
      QVERIFY2(at(len - 2) == C("bg"), c.what);
    }
  }

  // A bar with the card variant (as the run log's) takes the card's trough
  // and is narrower.
  void card_variant_bars() {
    const kit::Scale scale(1.0);
    QWidget root;
    kit::style_ttk(&root, scale);
    auto* l = new QVBoxLayout(&root);
    auto* log = new QPlainTextEdit(&root);
    l->addWidget(log);
    QStringList lines;
    for (int i = 0; i < 200; ++i) lines << QStringLiteral("line %1").arg(i);
    log->setPlainText(lines.join('\n'));
    log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    kit::card_bars(log);
    root.resize(200, 200);
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    QScrollBar* bar = log->verticalScrollBar();
    QCOMPARE(bar->width(), 8);
    const QImage img = shot(bar);
    QCOMPARE(QColor(img.pixel(4, 1)), C("scroll"));
    QCOMPARE(QColor(img.pixel(4, img.height() - 2)), C("card"));
  }

  // The number picker's up and down buttons each show an arrow in `text2`
  // on the input colour (a styled button without one is an empty square).
  void spin_buttons_show_arrows() {
    const kit::Scale scale(1.0);
    QWidget root;
    auto* l = new QVBoxLayout(&root);
    auto* spin = new kit::ArrowSpin(&root);
    spin->setRange(0, 59);
    spin->setValue(30);
    spin->setStyleSheet(kit::spin_qss(scale));
    spin->setFixedSize(60, 26);
    l->addWidget(spin);
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    const QImage img = shot(spin);
    QStyleOptionSpinBox opt;
    opt.initFrom(spin);
    opt.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
    opt.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    struct Case {
      const char* what;
      QStyle::SubControl sc;
    };
    for (const Case& c : {Case{"up", QStyle::SC_SpinBoxUp}, Case{"down", QStyle::SC_SpinBoxDown}}) {
      const QRect r = spin->style()->subControlRect(QStyle::CC_SpinBox, &opt, c.sc, spin);
      QVERIFY2(r.width() >= 10 && r.height() >= 6, c.what);
      int arrow = 0, ground = 0;
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
          const QColor px(img.pixel(x, y));
          if (px == C("text2")) ++arrow;
          if (px == C("input")) ++ground;
        }
      QVERIFY2(arrow >= 3, c.what);
      QVERIFY2(ground > arrow, c.what);
    }
  }

  // A scale change replaces the bar rules: the bars follow the new width
  // and the sheet holds one set of rules.
  void scale_change_replaces_the_rules() {
    kit::Scale scale(1.0);
    Overflowing f(scale);
    QVERIFY(QTest::qWaitForWindowExposed(&f.root));
    const QString before = f.root.styleSheet();
    scale.set(2.0);
    kit::style_ttk(&f.root, scale);
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
    QCOMPARE(f.area->verticalScrollBar()->width(), 18);
    QCOMPARE(f.root.styleSheet().count(QStringLiteral("QScrollBar:vertical")), 1);
    scale.set(1.0);
    kit::style_ttk(&f.root, scale);
    QCOMPARE(f.root.styleSheet(), before);
  }
};

}  // namespace window_style_test

BRISQUEL_QT_TEST(window_style_test, window_style_test::WindowStyle)
#include "window_style_test.moc"
