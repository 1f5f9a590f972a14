// The window's scroll bars drawn offscreen: the handle in the theme's
// colours, no arrow buttons, the card variant, and the widths following a
// scale change.

#include <QtTest>
#include <QMessageBox>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QGlyphRun>
#include <QPlainTextEdit>
#include <QRawFont>
#include <QTextBlock>
#include <QTextLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyleOptionSpinBox>
#include <QVBoxLayout>

#include "app/kit/kit.h"
#include "app/kit/log_view.h"
#include "app/offline_backend.h"
#include "app/screens/screens.h"
#include "app/velmora.h"
#include "support/temp_dir.h"
#include "window_fixture.h"
#include "app/kit/scale.h"
#include "app/kit/ui_theme.h"
#include "core/config.h"
#include "i18n/i18n.h"
#include "service/api.h"
#include "support/temp_dir.h"
#include "widget_tests.h"
#include "window_fixture.h"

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

// Every native name of the language menu is drawn as the same text drawn
// in its language's face at the menu's size and regular weight: the ink's
// box and weight match (a script the current face lacked fell back to a
// heavier, larger face).
void expect_menu_names_in_one_weight(QMenu* menu, const std::string& ui) {
  const QImage img = shot(menu);
  const QColor ground = C("card");
  auto is_ink = [&](const QImage& im, int x, int y) {
    return std::abs(QColor(im.pixel(x, y)).lightness() - ground.lightness()) > 60;
  };
  // The ink of `r` in `im`, cut to its bounding box.
  auto ink_of = [&](const QImage& im, QRect r) {
    QRect box;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (is_ink(im, x, y)) box |= QRect(x, y, 1, 1);
    return im.copy(box);
  };
  // Weight: the summed contrast of the ink, which a heavier face raises.
  auto weight = [&](const QImage& im) {
    long sum = 0;
    for (int y = 0; y < im.height(); ++y)
      for (int x = 0; x < im.width(); ++x) sum += std::abs(QColor(im.pixel(x, y)).lightness() - ground.lightness());
    return sum;
  };
  // The names start at one x; the chosen one's mark stands in the icon
  // column before it and is not part of its name's ink.
  int text_left = img.width();
  for (QAction* a : menu->actions()) {
    const QRect item = menu->actionGeometry(a).intersected(img.rect());
    if (a->data().toString().toStdString() == ui) continue;
    for (int y = item.top(); y <= item.bottom(); ++y)
      for (int x = item.left(); x <= item.right(); ++x)
        if (is_ink(img, x, y)) text_left = std::min(text_left, x);
  }
  for (QAction* a : menu->actions()) {
    const std::string code = a->data().toString().toStdString();
    QRect item = menu->actionGeometry(a).intersected(img.rect());
    item.setLeft(std::max(item.left(), text_left - 2));
    const QImage drawn = ink_of(img, item);
    QImage ref(item.size(), QImage::Format_ARGB32);
    ref.fill(ground);
    QPainter p(&ref);
    QFont f = menu->font();
    f.setFamilies({kit::qs(kit::font_for(code)), kit::ui_font()});
    f.setWeight(QFont::Normal);
    p.setFont(f);
    p.setPen(C("text"));
    p.drawText(ref.rect(), Qt::AlignCenter, a->text());
    p.end();
    const QImage want = ink_of(ref, ref.rect());
    const long got = weight(drawn), regular = weight(want);
    const QString what = QStringLiteral("%1 in %2: ink %3x%4 weight %5, regular %6x%7 weight %8")
                             .arg(a->data().toString(), QString::fromStdString(ui))
                             .arg(drawn.width())
                             .arg(drawn.height())
                             .arg(got)
                             .arg(want.width())
                             .arg(want.height())
                             .arg(regular);
    QVERIFY2(std::abs(drawn.width() - want.width()) <= 1 && std::abs(drawn.height() - want.height()) <= 1,
             qPrintable(what));
    QVERIFY2(std::abs(got - regular) * 100 <= regular * 12, qPrintable(what));
  }
}
// A running session whose log holds one line far wider than the window.
class LongLineBackend : public app::OfflineBackend {
 public:
  service::RunStatus status() const override {
    service::RunStatus s;
    s.running = true;
    s.room = "Speed Baccarat A";
    core::EngineEvent e;
    e.t = "12:00:00";
    e.code = "raw";
    e.text = std::string(40, 'x') + " " + std::string(300, 'y') + " tail";
    s.events = {e};
    s.event_total = 1;
    return s;
  }
};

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

  // Held down, the thumb turns `scroll_hi`; let go, it is `scroll` again.
  void a_held_thumb_lights_up() {
    const kit::Scale scale(1.0);
    Overflowing f(scale);
    QVERIFY(QTest::qWaitForWindowExposed(&f.root));
    QScrollBar* bar = f.area->verticalScrollBar();
    const QPoint on_thumb(4, 3);
    QTest::mousePress(bar, Qt::LeftButton, {}, on_thumb);
    QCOMPARE(QColor(shot(bar).pixel(on_thumb)), C("scroll_hi"));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, on_thumb);
    QCOMPARE(QColor(shot(bar).pixel(on_thumb)), C("scroll"));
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

  // A log line wider than the card wraps inside it (a word longer than the
  // card breaks anywhere): no sideways bar, nothing cut.
  void run_log_lines_wrap() {
    testing::ScopedBase base(testing::source_resources());
    testing::write_settings({{"ui_scale", 70}, {"ui_scale_v3", true}});
    LongLineBackend backend;
    backend.user_rec = {{"user_id", "demo01"}};
    app::ManualScheduler sched;
    app::Brisquel w(app::Brisquel::offscreen(&backend, &sched));
    screens::install_screens(w);
    w.state().state_name = "MAIN";
    w.state().tab = "run";
    w.state().run_state = "RUNNING";
    w.render();
    w.show();
    testing::settle(sched);
    sched.advance(1000);
    testing::settle(sched);
    auto* log = w.findChild<kit::LogView*>("log");
    QVERIFY(log);
    QVERIFY(log->toPlainText().contains(QStringLiteral("tail")));
    QCOMPARE(log->horizontalScrollBar()->maximum(), 0);
    int line = 0;
    while (line < log->line_count() && !log->line_text(line).contains(QStringLiteral("tail"))) ++line;
    QVERIFY(line < log->line_count());
    QVERIFY(log->rows_of(line) > 2);
  }

  // 70 -> 100 -> 125 -> 70 % leaves the window where and as large as it was,
  // though 125 % had to clamp it to the screen.
  void the_window_keeps_its_place_across_scales() {
    testing::ScopedBase base(testing::source_resources());
    testing::write_settings({{"ui_scale", 70}, {"ui_scale_v3", true}, {"win_geom", "399x616+300+400"}});
    app::OfflineBackend backend;
    app::ManualScheduler sched;
    app::Brisquel w(app::Brisquel::offscreen(&backend, &sched));
    screens::install_screens(w);
    w.render();
    w.show();
    testing::settle(sched);
    QCOMPARE(w.pos(), QPoint(300, 400));
    for (int pct : {100, 125, 70}) {
      w._apply_ui_scale(pct);
      testing::settle(sched);
    }
    QCOMPARE(w.size(), QSize(399, 616));
    QCOMPARE(w.pos(), QPoint(300, 400));
  }

  // A message box's text grows and shrinks with the program's scale, as
  // the window's own text does; Qt's box alone keeps the system's size.
  void message_boxes_follow_the_programs_scale() {
    testing::ScopedBase base(testing::source_resources());
    testing::write_settings({{"ui_scale", 70}, {"ui_scale_v3", true}, {"lang", "en"}});
    app::OfflineBackend backend;
    app::ManualScheduler sched;
    app::Brisquel w(app::Brisquel::offscreen(&backend, &sched));
    screens::install_screens(w);
    w.render();
    testing::settle(sched);
    int last = 0;
    for (int pct : {60, 100, 125}) {
      w._apply_ui_scale(pct, false);
      QMessageBox* box = kit::notice_box(&w, QMessageBox::Warning, "t", "text", w.i18n());
      const int size = QFontInfo(box->font()).pixelSize();
      QCOMPARE(box->font(), w.kit().font(config::FS_BODY));
      QVERIFY2(size > last, qPrintable(QString::number(pct)));
      last = size;
      box->close();
    }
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

  // A pick with a country shows its shipped flag in the flag's own colours;
  // a code without a flag shows no mark, or the badge alone.
  void pick_flags_come_from_the_shipped_files() {
    const kit::Scale scale(1.0);
    i18n::I18n lang("en");
    const std::vector<nlohmann::json> picks = {
        {{"no", 1}, {"country", "jp"}}, {{"no", 2}, {"country", "zz"}}, {{"no", 3}, {"country", "zz"}, {"rep", true}}};
    kit::Kit kit(scale, lang, [&] { return picks; });
    const kit::MarkGeom g = kit::mark_geom(scale);
    QWidget host;
    QLabel* jp = kit._pick_mark_label(&host, 1);
    QVERIFY(jp);
    const QImage img = jp->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(img.size(), QSize(g.flag_w, g.h));
    const int top = (g.h - g.flag_h) / 2;
    for (int y = top + 1; y < top + g.flag_h - 1; ++y)
      for (int x = 1; x < g.flag_w - 1; ++x) QCOMPARE(qAlpha(img.pixel(x, y)), 255);
    const QColor field(img.pixel(2, top + 2)), disc(img.pixel(g.flag_w / 2, top + g.flag_h / 2));
    QVERIFY2(field.red() > 220 && field.green() > 220 && field.blue() > 220, qPrintable(field.name()));
    QVERIFY2(disc.red() > 150 && disc.green() < 90 && disc.blue() < 90, qPrintable(disc.name()));

    QVERIFY(!kit._pick_mark_label(&host, 2));
    QLabel* badge = kit._pick_mark_label(&host, 3);
    QVERIFY(badge);
    QCOMPARE(badge->pixmap().width(), g.badge_w);
  }

  // Switching languages through the menu, as a user does: every menu shows
  // its names in one weight, and the globe beside the language name stays
  // on the button's own colour (never on a light square).
  void language_switches_keep_the_menu_and_globe_even() {
    testing::ScopedBase base(testing::source_resources());
    core::settings_store().reload();
    testing::write_settings({{"lang", "ko"}});
    app::OfflineBackend backend;
    app::ManualScheduler sched;
    app::Brisquel w(app::Brisquel::offscreen(&backend, &sched));
    screens::install_screens(w);
    w.render();
    w.show();
    testing::settle(sched);
    for (const std::string lang : {"th", "en", "ja", "ko", "th", "ru"}) {
      // As a user does it: over the button, open the menu, pick, move away.
      QEvent enter(QEvent::Enter), leave(QEvent::Leave);
      QApplication::sendEvent(w.lang_button(), &enter);
      QMenu* menu = w._lang_menu();
      testing::settle(sched);
      expect_menu_names_in_one_weight(menu, w.i18n().lang());
      if (QTest::currentTestFailed()) return;
      for (QAction* a : menu->actions())
        if (a->data().toString() == QString::fromStdString(lang)) a->trigger();
      menu->close();
      QApplication::sendEvent(w.lang_button(), &leave);
      testing::settle(sched);
      QLabel* name = w.lang_button();
      QWidget* row = name->parentWidget();
      const QImage img = shot(row);
      int light = 0;
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < name->x(); ++x) {
          const QColor px(img.pixel(x, y));
          if (px.lightness() > 200) ++light;
        }
      QVERIFY2(light == 0, lang.c_str());
    }
    service::api::wait_async_idle(10);
    core::settings_store().reload();
  }

  // Every mark the kit draws as text is in the shipped interface font, and
  // in every language it is drawn from the language's own font when that
  // holds it, else from the shipped one: never from whatever face the
  // system finds (Thai and monospaced fonts hold no arrows, CJK fonts no ►).
  void the_kit_marks_come_from_the_shipped_fonts() {
    testing::ScopedBase base(testing::source_resources());
    QVERIFY(!kit::register_fonts().empty());
    const QString dir = QString::fromStdString(config::res("fonts").string());
    for (const char* file : {"Pretendard-Regular.otf", "Pretendard-Bold.otf"}) {
      const QRawFont raw(dir + '/' + file, 12);
      QVERIFY2(raw.isValid(), file);
      for (std::string_view m : kit::TEXT_MARKS)
        QVERIFY2(raw.supportsCharacter(kit::qs(m)[0]), qPrintable(QStringLiteral("%1 lacks %2").arg(file, kit::qs(m))));
    }
    const QString shipped = kit::qs(kit::SHIPPED_FONT);
    const kit::Scale scale(1.0);
    for (const char* lang : {"ko", "en", "ja", "zh", "pt", "vi", "ru", "th", "id", "tr", "cn", "el"}) {
      kit::apply_fonts(lang);
      const QFont fonts[] = {scale.font(kit::ui_font(), config::FS_BODY), scale.font(kit::ui_font(), config::FS_CAP, true),
                             scale.font(kit::mono_font(), config::FS_BODY)};
      for (const QFont& f : fonts)
        for (std::string_view m : kit::TEXT_MARKS) {
          QTextLayout layout(kit::qs(m), f);
          layout.beginLayout();
          layout.createLine();
          layout.endLayout();
          for (const QGlyphRun& run : layout.glyphRuns()) {
            const QRawFont raw = run.rawFont();
            const bool own = raw.familyName() == f.family() && raw.supportsCharacter(kit::qs(m)[0]);
            QVERIFY2(own || raw.familyName() == shipped,
                     qPrintable(QStringLiteral("%1: %2 in %3 is drawn from %4").arg(lang, kit::qs(m), f.family(), raw.familyName())));
          }
        }
    }
    kit::apply_fonts("en");
  }

  // A scale change resizes the bars, and going back to the first scale
  // draws them exactly as before (nothing stacked from the other scale).
  void scale_change_resizes_the_bars() {
    kit::Scale scale(1.0);
    Overflowing f(scale);
    QVERIFY(QTest::qWaitForWindowExposed(&f.root));
    QScrollBar* bar = f.area->verticalScrollBar();
    const QImage before = shot(bar);
    scale.set(2.0);
    kit::style_ttk(&f.root, scale);
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
    QCOMPARE(bar->width(), 18);
    QCOMPARE(f.area->viewport()->width(), 200 - 18);
    scale.set(1.0);
    kit::style_ttk(&f.root, scale);
    QCOMPARE(shot(bar), before);
  }

  // Only bars under a styled root take the flat look: a window of its own
  // keeps the platform's bars.
  void bars_outside_a_styled_root_keep_the_platform_look() {
    const kit::Scale scale(1.0);
    Overflowing styled(scale);
    QScrollArea plain;
    auto* content = new QLabel(QStringLiteral("x"));
    content->setFixedSize(600, 900);
    plain.setWidget(content);
    plain.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    plain.resize(200, 200);
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    QCOMPARE(styled.area->verticalScrollBar()->width(), 9);
    QVERIFY(plain.verticalScrollBar()->width() != 9);
  }
};

}  // namespace window_style_test

BRISQUEL_QT_TEST(window_style_test, window_style_test::WindowStyle)
#include "window_style_test.moc"
