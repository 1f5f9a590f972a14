// The kit's widgets on the offscreen platform: the rounded button's press,
// release, Space and disabled rules, its wrapping height, the box's repaint
// and margins, the shaped buttons, check box, drop-down, tooltip, hover
// walk, icons, pick marks, fonts and the title bar.

#include <QtTest>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRawFont>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "app/kit/kit.h"
#include "app/kit/round.h"
#include "app/kit/round_widgets.h"
#include "app/kit/text_label.h"
#include "app/kit/ui_theme.h"
#include "core/config.h"
#include "i18n/i18n.h"
#include "widget_tests.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace kit_widgets_test {

using namespace brisquel;
using namespace brisquel::kit;
namespace fs = std::filesystem;

namespace {

std::string C(const char* k) { return std::string(config::col(k)); }

// Counts paint events of one widget.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
  int n = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++n;
    return false;
  }
};

int open_tips() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "bq_tip") ++n;
  return n;
}

void settle() {
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
}

// A temporary program folder whose resource folder is `res`.
struct TempRoot {
  brisquel::testing::TempDir tmp;
  fs::path dir = tmp.path();
  TempRoot() {
    fs::create_directories(dir / "res");
    config::set_base_dir(dir, dir / "res");
  }
  ~TempRoot() {
    config::set_base_dir(fs::path(brisquel::build_paths::resources_dir).parent_path(), fs::path(brisquel::build_paths::resources_dir));
  }
};

void copy_res(const char* from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(fs::path(brisquel::build_paths::resources_dir) / from, to, fs::copy_options::overwrite_existing);
}

}  // namespace

class KitWidgets : public QObject {
  Q_OBJECT
  Scale scale{1.0};
  i18n::I18n lang{"en"};
  std::vector<nlohmann::json> picks;
  Kit kit{scale, lang, [this] { return picks; }};

 private slots:
  // First: the process has registered no font yet.
  void fonts_register_from_the_folder() {
    TempRoot root;
    copy_res("fonts/Pretendard-Regular.otf", root.dir / "fonts" / "Pretendard-Regular.otf");
    const auto got = register_fonts();
    QCOMPARE(got, std::vector<std::string>{"Pretendard-Regular.otf"});
    QVERIFY(families().count("Pretendard"));
    // The defaults were the Windows families: the first apply changes them,
    // the same language again changes nothing.
    QVERIFY(apply_fonts("en"));
    QCOMPARE(ui_font(), QString("Pretendard"));
    QVERIFY(!apply_fonts("en"));
  }

  // Every arrow the kit draws is in each shipped UI face: no box, and no
  // fallback face that differs from system to system.
  void arrows_are_in_the_shipped_ui_fonts() {
    int faces = 0;
    for (std::string_view file : _FONT_FILES) {
      if (!file.starts_with("Pretendard")) continue;
      const QString path = QString::fromStdString((fs::path(brisquel::build_paths::resources_dir) / "fonts" / file).string());
      const QRawFont face(path, 12);
      QVERIFY2(face.isValid(), qPrintable(path));
      ++faces;
      for (std::string_view arrow : ARROWS)
        for (const QChar c : qs(arrow))
          QVERIFY2(face.supportsCharacter(c), qPrintable(path + QStringLiteral(": ") + c));
    }
    QCOMPARE(faces, 2);
  }

  void release_inside_runs_drag_off_does_not() {
    QWidget host;
    int runs = 0;
    auto* b = new RoundButton(&host, "Go", [&] { ++runs; });
    b->resize(100, 30);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(50, 15));
    QCOMPARE(runs, 1);
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(50, 15));
    QTest::mouseMove(b, QPoint(300, 15));
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(300, 15));
    QCOMPARE(runs, 1);
    QCOMPARE(b->mode(), ButtonMode::normal);
    // Space on the focused button acts too.
    b->setFocus();
    QTest::keyClick(b, Qt::Key_Space);
    QCOMPARE(runs, 2);
  }

  void glow_band_press_does_not_arm() {
    QWidget host;
    int runs = 0;
    auto* b = new RoundButton(&host, "Go", [&] { ++runs; });
    b->set_glow_b(9);
    b->resize(100, 40);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(50, 36));  // in the band
    QVERIFY(!b->isDown());
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(50, 10));
    QCOMPARE(runs, 0);
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(50, 30));  // just above it
    QCOMPARE(runs, 1);
  }

  void disabled_is_inert_with_the_arrow() {
    QWidget host;
    int runs = 0;
    RbtnOpts o;
    o.kind = "primary";
    RoundButton* b = kit._rbtn(&host, "Go", [&] { ++runs; }, o);
    b->resize(100, 30);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    b->set_disabled(true);
    QCOMPARE(b->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(b->colors_now().fill, C("off_bg"));
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(50, 15));
    b->setFocus();
    QTest::keyClick(b, Qt::Key_Space);
    b->invoke();
    QCOMPARE(runs, 0);
    b->set_disabled(false);
    QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
    b->invoke();
    QCOMPARE(runs, 1);
  }

  void label_never_becomes_a_shortcut() {
    RoundButton b(nullptr, "Bet &Banker", [] {});
    QVERIFY(b.shortcut().isEmpty());
    b.set_text("&Player");
    QVERIFY(b.shortcut().isEmpty());
  }

  void focus_only_when_built_with_a_command() {
    QWidget host;
    int runs = 0;
    auto* bare = new RoundButton(&host, "Later");
    auto* acting = new RoundButton(&host, "Now", [] {});
    QCOMPARE(bare->focusPolicy(), Qt::NoFocus);
    QCOMPARE(acting->focusPolicy(), Qt::StrongFocus);
    bare->set_command([&] { ++runs; });
    QCOMPARE(bare->focusPolicy(), Qt::NoFocus);
    bare->resize(80, 30);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QTest::mouseClick(bare, Qt::LeftButton, {}, QPoint(40, 15));
    QCOMPARE(runs, 1);
  }

  void wrapping_button_grows_and_shrinks_back() {
    QWidget host;
    auto* lay = new QVBoxLayout(&host);
    RbtnOpts o;
    o.natural = false;
    RoundButton* b = kit._rbtn(&host, "a long label that wraps over several lines when the cell is narrow", {}, o);
    lay->addWidget(b);
    lay->addStretch(1);
    host.resize(90, 400);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    settle();
    const int line = QFontMetrics(b->font()).lineSpacing();
    const int narrow = b->height();
    QVERIFY2(narrow >= 4 * line, qPrintable(QString("height %1, line %2").arg(narrow).arg(line)));
    host.resize(1200, 400);
    settle();
    QVERIFY(b->height() < narrow);
    QVERIFY(b->height() <= line + 2 * b->pady() + 2);
    host.resize(90, 400);
    settle();
    QCOMPARE(b->height(), narrow);
  }

  // A new tab lays every button out narrow before it gets its width: the
  // height it ends with must be the one a button laid out only at that
  // width takes, whatever it was wrapped to on the way.
  void button_height_does_not_remember_a_narrow_layout() {
    struct Case {
      const char* text;
      double scale;
      bool big;  // the main button's font, padding and glow
      int wide;
    } cases[] = {
        {"Save", 0.7, false, 300},
        {"Save", 1.25, true, 500},
        {"베팅 설정", 0.8, false, 300},
        {"Advanced bet settings", 1.5, false, 600},
        {"Расширенные настройки ставок", 1.0, false, 500},
        {"詳細なベット設定を開く", 1.5, false, 600},
        {"การตั้งค่าการเดิมพันขั้นสูง", 0.7, false, 400},
        {"Erweiterte Einsatzeinstellungen", 1.5, true, 700},
        {"two\nlines", 1.0, false, 300},
    };
    RbtnOpts cell;
    cell.natural = false;
    for (const auto& c : cases) {
      Scale s(c.scale);
      Kit k(s, lang);
      const auto build = [&](QWidget& host) {
        auto* lay = new QVBoxLayout(&host);
        RoundButton* b = c.big ? k._big_btn(&host, QString::fromUtf8(c.text))
                               : k._rbtn(&host, QString::fromUtf8(c.text), {}, cell);
        if (lay->indexOf(b) < 0) lay->addWidget(b);  // the main button places itself
        lay->addStretch(1);
        return b;
      };
      QWidget once, twice;
      RoundButton* fresh = build(once);
      RoundButton* moved = build(twice);
      twice.resize(40, 400);
      twice.show();
      QVERIFY(QTest::qWaitForWindowExposed(&twice));
      settle();
      twice.resize(c.wide, 400);
      settle();
      once.resize(c.wide, 400);
      once.show();
      QVERIFY(QTest::qWaitForWindowExposed(&once));
      settle();
      const QString what = QStringLiteral("%1 at %2").arg(QString::fromUtf8(c.text)).arg(c.scale);
      QVERIFY2(moved->width() == fresh->width(), qPrintable(what));
      QVERIFY2(moved->height() == fresh->height(),
               qPrintable(what + QStringLiteral(": %1 after a narrow layout, %2 laid out wide only")
                                     .arg(moved->height())
                                     .arg(fresh->height())));
      QCOMPARE(moved->sizeHint(), fresh->sizeHint());
    }
  }

  void line_break_makes_two_lines() {
    QWidget host;
    auto* one = new RoundButton(&host, "one");
    auto* two = new RoundButton(&host, "one\ntwo");
    one->set_padding(10, 6);
    two->set_padding(10, 6);
    const int line = QFontMetrics(two->font()).lineSpacing();
    QCOMPARE(one->sizeHint().height(), line + 12);
    QCOMPARE(two->sizeHint().height(), 2 * line + 12);
  }

  void box_repaints_only_on_change_and_keeps_its_margin() {
    QWidget host;
    auto* lay = new QVBoxLayout(&host);
    RoundBox::Options o;
    o.border = "border";
    o.glow_b = 6;
    auto* box = new RoundBox(&host, o);
    box->inner()->setMinimumSize(100, 40);
    lay->addWidget(box);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    settle();
    QCOMPARE(box->pad(), box_pad(12, 1));
    const QRect in = box->inner()->geometry();
    QCOMPARE(box->height() - in.bottom() - 1, box->pad() + 6);
    PaintCounter count(box);
    box->set_colors(C("card"), C("border"));
    settle();
    QCOMPARE(count.n, 0);
    box->set_colors(C("raised"));
    settle();
    QVERIFY(count.n > 0);
    // Built without a border: the width stays 0 whatever colour comes later.
    auto* flat = new RoundBox(&host, RoundBox::Options{});
    flat->set_colors(std::nullopt, C("edge"));
    QCOMPARE(flat->bw(), 0);
  }

  void shaped_buttons() {
    QWidget host;
    auto* row = new QWidget(&host);
    new QHBoxLayout(row);
    int runs = 0;
    RoundButton* off = kit._seg_btn(row, "Off", [&] { ++runs; }, false, true);
    RoundButton* seg = kit._seg_btn(row, "On", [&] { ++runs; }, false);
    host.resize(400, 60);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    settle();
    QCOMPARE(off->cursor().shape(), Qt::ArrowCursor);
    QTest::mouseClick(off, Qt::LeftButton, {}, off->rect().center());
    QCOMPARE(runs, 0);
    // Segments act as the button goes down.
    QTest::mousePress(seg, Qt::LeftButton, {}, seg->rect().center());
    QCOMPARE(runs, 1);
    QTest::mouseRelease(seg, Qt::LeftButton, {}, seg->rect().center());
    QCOMPARE(runs, 1);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, kit._big_btn(&host, "x", "primary"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, kit._note_box(&host, "error", "x"));
    RoundButton* big_off = kit._big_btn(&host, "Stop", "off");
    QVERIFY(!big_off->isEnabled());
    QCOMPARE(big_off->colors_now().fill, C("bg"));
    RoundButton* pill = kit._pill_btn(row, "x2", {}, true);
    QCOMPARE(pill->colors_now().fg, C("ink"));
  }

  void check_box_label_acts_like_the_square() {
    QWidget host;
    auto* lay = new QVBoxLayout(&host);
    BoolVar var(false);
    int hooks = 0;
    QWidget* row = kit._check_box(&host, "Remember", &var, "bg", [&] { ++hooks; });
    lay->addWidget(row);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    auto* label = row->findChild<QWidget*>("check_label");
    auto* square = row->findChild<QWidget*>("check_square");
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(var.get());
    QCOMPARE(hooks, 1);
    QTest::mouseClick(square, Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(!var.get());
    QCOMPARE(hooks, 2);
    PaintCounter count(square);
    var.set(true);  // a write from elsewhere redraws without the hook
    settle();
    QCOMPARE(hooks, 2);
    QVERIFY(count.n > 0);
    // Built without a hook: the kit's save hook runs.
    int saves = 0;
    kit.set_save_fund([&] { ++saves; });
    BoolVar other(false);
    QWidget* row2 = kit._check_box(&host, "Fund", &other);
    lay->addWidget(row2);
    settle();
    QTest::mouseClick(row2->findChild<QWidget*>("check_square"), Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(saves, 1);
    kit.set_save_fund({});
  }

  void dropdown_gives_keys_in_order() {
    QWidget host;
    std::vector<std::string> got;
    DropDown* d = kit._dropdown(&host, "Stake", {{"stake", "Stake"}, {"ayx", "AYX"}, {"kaiyun", "Kaiyun"}},
                                [&](const std::string& k) { got.push_back(k); });
    QCOMPARE(d->label()->text(), QString("Stake"));
    QStringList labels;
    for (QAction* a : d->menu()->actions()) labels << a->text();
    QCOMPARE(labels, (QStringList{"Stake", "AYX", "Kaiyun"}));
    DropDown* amp = kit._dropdown(&host, "x", {{"a", "A&B"}}, {});
    QCOMPARE(amp->menu()->actions().front()->text(), QString("A&&B"));  // shown as "A&B", no mnemonic
    for (QAction* a : d->menu()->actions()) a->trigger();
    QCOMPARE(got, (std::vector<std::string>{"stake", "ayx", "kaiyun"}));
    QCOMPARE(d->label()->text(), QString("Stake"));  // the caller sets the text
  }

  void one_tooltip_and_none_after_destroy() {
    auto* w = new QLabel("tip me");
    kit._bind_tip(w, "game_lbl");
    w->show();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(w, &enter);
    QApplication::sendEvent(w, &enter);
    QCOMPARE(open_tips(), 1);
    QWidget* tip = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t->objectName() == "bq_tip") tip = t;
    QCOMPARE(static_cast<QLabel*>(tip)->text(), QString::fromStdString(lang.t("game_lbl")));
    QCOMPARE(static_cast<QLabel*>(tip)->textFormat(), Qt::PlainText);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
    QCOMPARE(open_tips(), 0);
    QApplication::sendEvent(w, &enter);
    QCOMPARE(open_tips(), 1);
    delete w;
    QCOMPARE(open_tips(), 0);
  }

  void hover_all_once() {
    QWidget host;
    auto* lay = new QVBoxLayout(&host);
    auto* link = new QLabel("link", &host);
    link->setCursor(Qt::PointingHandCursor);
    set_bg(link, "bg");
    auto* plain = new QLabel("plain", &host);
    auto* push = new QPushButton("push", &host);
    RoundButton* round = kit._rbtn(&host, "round");
    for (QWidget* w : std::initializer_list<QWidget*>{link, plain, push, round}) lay->addWidget(w);
    kit._hover_all(&host);
    auto filters = [](QWidget* w) { return int(w->children().size()); };
    const int after_one = filters(link);
    kit._hover_all(&host);
    QCOMPARE(filters(link), after_one);
    QVERIFY(link->property("bq_enter").toBool());
    QVERIFY(push->property("bq_enter").toBool());
    QVERIFY(!plain->property("bq_enter").toBool());
    QVERIFY(!round->property("bq_enter").toBool());
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(link, &enter);
    QCOMPARE(link->palette().color(QPalette::Window), QColor(QString::fromStdString(_lighter(C("bg"), 26))));
    QApplication::sendEvent(link, &leave);
    QCOMPARE(link->palette().color(QPalette::Window), QColor(QString::fromStdString(C("bg"))));
  }

  void icons_by_look() {
    clear_icons();
    QPixmap tiny = icon("globe", 5, "#A8A9BA");
    QCOMPARE(tiny.size(), QSize(8, 8));
    QCOMPARE(icon("globe", icon_size_of("x"), "#A8A9BA").size(), QSize(16, 16));
    QPixmap gap = icon("warn", 15, "#E2A33D", 8);
    QCOMPARE(gap.size(), QSize(23, 15));
    const QImage img = gap.toImage().convertToFormat(QImage::Format_ARGB32);
    int glyph = 0;
    for (int y = 0; y < 15; ++y) {
      for (int x = 15; x < 23; ++x) QCOMPARE(qAlpha(img.pixel(x, y)), 0);
      for (int x = 0; x < 15; ++x) glyph += qAlpha(img.pixel(x, y)) > 0;
    }
    QVERIFY(glyph > 20);
    // Cached by look: the same icon again reads nothing.
    const int reads = icon_disk_reads();
    QVERIFY(!icon("globe", 5, "#A8A9BA").isNull());
    QCOMPARE(icon_disk_reads(), reads);
    // Failures are cached too.
    QVERIFY(icon("no-such-icon", 16, "#FFFFFF").isNull());
    QVERIFY(icon("globe", 16, "white").isNull());  // a colour by name
    QVERIFY(icon("../fonts/x", 16, "#FFFFFF").isNull());
    QVERIFY(icon("no-such-icon", 16, "#FFFFFF").isNull());
    QCOMPARE(icon_disk_reads(), reads);
    clear_icons();
    QVERIFY(!icon("globe", 5, "#A8A9BA").isNull());
    QCOMPARE(icon_disk_reads(), reads + 1);
  }

  void pick_marks() {
    TempRoot root;
    // A flag of our own making at single resolution, and the badge.
    QImage flag(18, 12, QImage::Format_ARGB32);
    flag.fill(QColor("#CC0000"));
    fs::create_directories(root.dir / "badges");
    QVERIFY(flag.save(QString::fromStdString((root.dir / "badges" / "flag_KR@1x.png").string())));
    copy_res("badges/rep@1x.png", root.dir / "badges" / "rep@1x.png");
    const int reads = Kit::badge_disk_reads();
    QPixmap both = kit._pick_mark_img("KR", true, 7);
    QCOMPARE(both.size(), QSize(7 + 18 + 4 + 13, 15));
    QCOMPARE(Kit::badge_disk_reads(), reads + 2);
    const QImage img = both.toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(qAlpha(img.pixel(3, 7)), 0);  // the lead stays clear
    QCOMPARE(qAlpha(img.pixel(7, 1)), 110);  // the flag's frame
    // The second request is served from the cache.
    QCOMPARE(kit._pick_mark_img("KR", true, 7).size(), both.size());
    QCOMPARE(Kit::badge_disk_reads(), reads + 2);
    // A code outside A–Z never reaches a file name: the badge alone.
    QCOMPARE(kit._pick_mark_img("K1", true, 0).width(), 13);
    QVERIFY(kit._pick_mark_img("", false).isNull());
    // A failed build is remembered.
    const int before = Kit::badge_disk_reads();
    QVERIFY(kit._pick_mark_img("ZZ", false).isNull());
    QVERIFY(kit._pick_mark_img("ZZ", false).isNull());
    QCOMPARE(Kit::badge_disk_reads(), before);
    // The label: KR flag-only, no mark for a pick without either.
    picks = {{{"no", 1}, {"country", "kr"}, {"rep", false}}, {{"no", 2}, {"name", "plain"}}};
    QWidget host;
    QLabel* l = kit._pick_mark_label(&host, 1);
    QVERIFY(l);
    QCOMPARE(l->pixmap().width(), 18);
    QVERIFY(!l->property("_rep").toBool());
    QVERIFY(!kit._pick_mark_label(&host, 2));
    picks.clear();
  }

  void small_widgets() {
    QWidget host;
    QLabel* dot = kit._dot(&host, "acc", "bg", 9);
    QCOMPARE(dot->size(), QSize(9 + 6, 9 + 6));
    QVERIFY(!kit._icon_label(&host, "check", "text2")->pixmap().isNull());
    QVERIFY(kit._icon_label(&host, "no-such-icon", "text2")->pixmap().isNull());
    QWidget* step = kit._step_title(&host, 3, "Title");
    QCOMPARE(step->findChild<QLabel*>("step_tag")->text(), QString("03"));
    QWidget* inner = kit._rcard(&host, CardOpts{});
    QVERIFY(Kit::box_of(inner));
    // Service text shows as plain text, never markup.
    QLabel* t = kit.label(&host, "<b>x</b>", kit.font(10), "text");
    QCOMPARE(t->textFormat(), Qt::PlainText);
    // A selected card is lit and keeps a glow margin below it.
    CardOpts sel;
    sel.line = "acc_tx";
    RoundBox* lit = Kit::box_of(kit._rcard(&host, sel));
    QCOMPARE(box_look(true, lit->border(), 6), BoxLook::lit);
  }

  void link_card_clicks_and_lights_as_one() {
    QWidget host;
    auto* lay = new QVBoxLayout(&host);
    (void)lay;
    int clicks = 0;
    QWidget* in = kit._link_card(&host, "chat", "Support", "Ask us", [&] { ++clicks; });
    host.resize(400, 120);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    settle();
    RoundBox* box = Kit::box_of(in);
    QLabel* title = nullptr;
    for (QLabel* l : in->findChildren<QLabel*>())
      if (l->text() == "Support") title = l;
    QVERIFY(title);
    QTest::mouseClick(title, Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(clicks, 1);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(1, box->height() / 2));  // on the outline
    QCOMPARE(clicks, 2);
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(box, &enter);
    QCOMPARE(box->fill(), C("raised"));
    QCOMPARE(box->border(), C("acc_bd"));
    QCOMPARE(title->palette().color(QPalette::Window), QColor(QString::fromStdString(C("raised"))));
    QApplication::sendEvent(box, &leave);
    QCOMPARE(box->fill(), C("card"));
    QCOMPARE(box->border(), C("border"));
  }

  void dots_by_look() {
    clear_round_cache();
    const QImage grey = glow_dot(6, C("text2"), C("bg"), 2);
    const QImage blue = glow_dot(6, C("acc"), C("bg"), 2);
    QCOMPARE(grey.size(), QSize(10, 10));
    QCOMPARE(blue.size(), QSize(10, 10));
    // The halo lights the corner area only for a chromatic colour.
    QCOMPARE(QColor(grey.pixel(1, 5)), QColor(QString::fromStdString(C("bg"))));
    QVERIFY(QColor(blue.pixel(1, 5)) != QColor(QString::fromStdString(C("bg"))));
    QCOMPARE(round_cache_size(), 2);
    glow_dot(6, C("acc"), C("bg"), 2);
    QCOMPARE(round_cache_size(), 2);
    // Glows are kept by look: two button widths, one entry.
    clear_round_cache();
    for (int w : {120, 300}) {
      QImage canvas(w, 50, QImage::Format_ARGB32_Premultiplied);
      QPainter p(&canvas);
      draw_fancy(p, w, 50, 10, C("acc"), C("acc"), "#6e82e6", C("bg"), 1, 10, pool_glow(9), QMargins(0, 0, 0, 9));
    }
    QCOMPARE(round_cache_size(), 1);
    clear_round_cache();
    QCOMPARE(round_cache_size(), 0);
  }

  // A remembered answer is never given for a label that changed since: each
  // step changes one thing the measuring reads, and both labels (one that
  // remembers, one that does not) must answer alike after it.
  void text_label_answers_follow_every_change() {
    TextLabel mine;
    QLabel plain;
    const QString words = QStringLiteral("A long line of words that wraps into several lines at narrow widths");
    struct Step {
      const char* what;
      std::function<void(QLabel&)> change;
    } steps[] = {
        {"plain text", [&](QLabel& l) { l.setTextFormat(Qt::PlainText); l.setText(words); }},
        {"wrapped", [](QLabel& l) { l.setWordWrap(true); }},
        {"other text", [](QLabel& l) { l.setText(QStringLiteral("Short")); }},
        {"text back", [&](QLabel& l) { l.setText(words); }},
        {"bigger font", [](QLabel& l) { QFont f = l.font(); f.setPointSizeF(f.pointSizeF() * 2); l.setFont(f); }},
        {"bold", [](QLabel& l) { QFont f = l.font(); f.setBold(true); l.setFont(f); }},
        {"margins", [](QLabel& l) { l.setContentsMargins(12, 3, 12, 5); }},
        {"margin and indent", [](QLabel& l) { l.setMargin(4); l.setIndent(7); }},
        {"minimum width", [](QLabel& l) { l.setMinimumWidth(180); }},
        {"maximum width", [](QLabel& l) { l.setMaximumWidth(150); }},
        {"unwrapped", [](QLabel& l) { l.setWordWrap(false); }},
        {"markup", [](QLabel& l) { l.setTextFormat(Qt::RichText); l.setText(QStringLiteral("<b>bold</b> and more words here")); }},
    };
    for (auto& step : steps) {
      step.change(mine);
      step.change(plain);
      QCOMPARE(mine.sizeHint(), plain.sizeHint());
      QCOMPARE(mine.minimumSizeHint(), plain.minimumSizeHint());
      for (int w : {40, 120, 300, 2000})
        if (mine.heightForWidth(w) != plain.heightForWidth(w))
          QFAIL(qPrintable(QStringLiteral("%1: height for %2").arg(QLatin1String(step.what)).arg(w)));
    }
  }

  // A label's new text of the same size (a wrapped one: also the same
  // height at its width) leaves the layouts above it alone; a new size
  // (wider, narrower, taller when wrapped, a count gaining a digit) is laid
  // out at once, so the text is never cut.
  void steady_text_lays_out_only_a_new_size() {
    struct Case {
      const char* what;
      bool wrap, even_digits;
      QString from, to;
      bool same_size;
    } cases[] = {
        {"same letters", false, false, "ab", "ba", true},
        {"wider", false, false, "ab", "a text much longer than before", false},
        {"narrower", false, false, "a text much longer than before", "ab", false},
        {"same count of digits", false, true, "This session 19 hands", "This session 81 hands", true},
        {"one digit more", false, true, "This session 99 hands", "This session 100 hands", false},
        {"a digit becomes a letter", false, true, "This session 11 hands", "This session 1W hands", false},
        {"wrapped", true, false, "short", "a long text of many words that takes more than one line in this box", false},
        {"wrapped, same lines", true, false, "Profit +400 (123 left) Loss -600 (456 left) stops at a limit",
         "Profit +400 (789 left) Loss -600 (012 left) stops at a limit", true},
        {"wrapped, one line more", true, false, "Profit +400 (123 left) Loss -600 (456 left) stops at a limit",
         "Profit +400 (123 left) Loss -600 (456 left) stops at a limit and then waits there for the next day", false},
        {"wrapped, same count of digits", true, true, "This session 11 hands", "This session 80 hands", true},
        {"wrapped, one digit more", true, true, "This session 99 hands", "This session 100 hands", false},
        {"wrapped, a digit becomes a letter", true, true, "This session 11 hands", "This session 1W hands", false},
    };
    for (const Case& c : cases) {
      QWidget win;
      win.resize(260, 300);
      auto* col = col_layout(&win);
      auto* row = new QWidget(&win);
      auto* rl = row_layout(row);
      rl->addWidget(new QLabel(QStringLiteral("left"), row), 1);
      auto* value = new TextLabel(row);
      value->setTextFormat(Qt::PlainText);  // as the kit makes them
      value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      value->setWordWrap(c.wrap);
      rl->addWidget(value);
      col->addWidget(row);
      col->addStretch(1);
      set_steady_text(value, c.from, c.even_digits);
      win.show();
      settle();
      const QRect before = value->geometry();
      set_steady_text(value, c.to, c.even_digits);
      QCOMPARE(value->text(), c.to);
      if (c.same_size && !rl->geometry().isValid()) QFAIL(qPrintable(QStringLiteral("%1: laid out again").arg(c.what)));
      if (!c.same_size && rl->geometry().isValid()) QFAIL(qPrintable(QStringLiteral("%1: not laid out again").arg(c.what)));
      settle();
      if (c.same_size && value->geometry() != before) QFAIL(qPrintable(QStringLiteral("%1: moved").arg(c.what)));
      const QFontMetrics fm(value->font());
      if (c.wrap) {
        if (value->height() < value->heightForWidth(value->width()))
          QFAIL(qPrintable(QStringLiteral("%1: cut at the bottom").arg(c.what)));
      } else if (value->width() < fm.horizontalAdvance(c.to)) {
        QFAIL(qPrintable(QStringLiteral("%1: cut at the side").arg(c.what)));
      } else if (!c.even_digits && value->width() != value->sizeHint().width()) {
        QFAIL(qPrintable(QStringLiteral("%1: %2 px wide for %3").arg(c.what).arg(value->width()).arg(value->sizeHint().width())));
      }
    }
  }

  // An even label answers as a plain label showing its text with the widest
  // digit in every place, but asks for that text on one line; after every
  // change of what the measuring reads. Answers remembered for one font,
  // width or wrapping are never given for another, nor an even label's for
  // a label that is not even.
  void even_label_answers_as_its_widest_digits() {
    TextLabel even;
    even.set_even_digits(true);
    QLabel wide;
    TextLabel same_text;  // shows `wide`'s text, not even
    const auto widened = [](const QLabel& l, QString t) {
      const QFontMetricsF fm(l.font(), &l);
      QChar widest = u'0';
      for (char16_t d = u'1'; d <= u'9'; ++d)
        if (fm.horizontalAdvance(QChar(d)) > fm.horizontalAdvance(widest)) widest = QChar(d);
      for (QChar& c : t)
        if (c.isDigit()) c = widest;
      return t;
    };
    struct Step {
      const char* what;
      std::function<void(QLabel&)> change;
    } steps[] = {
        {"count", [](QLabel& l) { l.setText(QStringLiteral("This session · 1,017 hands played so far")); }},
        {"other digits", [](QLabel& l) { l.setText(QStringLiteral("This session · 1,111 hands played so far")); }},
        {"wrapped", [](QLabel& l) { l.setWordWrap(true); }},
        {"a digit more", [](QLabel& l) { l.setText(QStringLiteral("This session · 11,111 hands played so far")); }},
        {"bigger font", [](QLabel& l) { QFont f = l.font(); f.setPointSizeF(f.pointSizeF() * 1.5); l.setFont(f); }},
        {"bold", [](QLabel& l) { QFont f = l.font(); f.setBold(true); l.setFont(f); }},
        {"margins", [](QLabel& l) { l.setContentsMargins(12, 3, 12, 5); }},
        {"margin and indent", [](QLabel& l) { l.setMargin(4); l.setIndent(7); }},
        {"right-aligned", [](QLabel& l) { l.setAlignment(Qt::AlignRight | Qt::AlignVCenter); }},
        {"minimum width", [](QLabel& l) { l.setMinimumWidth(90); }},
        {"maximum width", [](QLabel& l) { l.setMaximumWidth(150); }},
        {"unwrapped", [](QLabel& l) { l.setWordWrap(false); }},
        {"no digits", [](QLabel& l) { l.setText(QStringLiteral("This session")); }},
    };
    for (auto& step : steps) {
      for (QLabel* l : {static_cast<QLabel*>(&even), &wide, static_cast<QLabel*>(&same_text)}) step.change(*l);
      // QLabel keeps its measures over a change of limits: the reference is
      // measured afresh.
      wide.clear();
      wide.setText(widened(wide, even.text()));
      same_text.clear();
      same_text.setText(wide.text());
      QVERIFY2(even.minimumSizeHint() == wide.minimumSizeHint(), step.what);
      for (int w : {40, 120, 300, 2000})
        if (even.heightForWidth(w) != wide.heightForWidth(w))
          QFAIL(qPrintable(QStringLiteral("%1: height for %2").arg(QLatin1String(step.what)).arg(w)));
      QVERIFY2(same_text.sizeHint() == wide.sizeHint(), step.what);
      const bool wraps = wide.wordWrap();
      wide.setWordWrap(false);
      QVERIFY2(even.sizeHint() == wide.sizeHint(), step.what);
      wide.setWordWrap(wraps);
    }
    // Turned back, it measures its own text as QLabel does.
    even.set_even_digits(false);
    even.setWordWrap(true);
    wide.setWordWrap(true);
    wide.setText(QStringLiteral("11 hands in this session so far"));
    even.setText(wide.text());
    QCOMPARE(even.sizeHint(), wide.sizeHint());
  }

  // Whatever its digits, an even count's own text fits the room it asked
  // for on one line, and wrapped narrower takes no more lines than it
  // answered. In the shipped UI face "0" reaches a pixel past its advance
  // where the widest digit "4" does not: "Эта сессия · раздач: 30",
  // measured as "…: 44", wrapped into two lines of a box one line high.
  void even_count_takes_no_more_room_than_it_answered() {
    QVERIFY(families().count("Pretendard"));
    for (int size : {8, 9, 11, 14}) {
      QFont f(QStringLiteral("Pretendard"));
      f.setPixelSize(size);
      for (const QString form : {QStringLiteral("Эта сессия · раздач: %1"), QStringLiteral("%1 hands this session")})
        for (int n = 0; n < 100; ++n) {
          TextLabel even;
          even.setTextFormat(Qt::PlainText);
          even.setFont(f);
          even.setWordWrap(true);
          even.set_even_digits(true);
          even.setText(form.arg(n));
          QLabel own(even.text());  // what is painted
          own.setTextFormat(Qt::PlainText);
          own.setFont(f);
          own.setWordWrap(true);
          const int hint = even.sizeHint().width();
          const QString at = QStringLiteral("%1 at %2 px").arg(even.text()).arg(size);
          if (own.heightForWidth(hint) > even.sizeHint().height())
            QFAIL(qPrintable(QStringLiteral("%1: two lines in its %2 px").arg(at).arg(hint)));
          for (int w = hint - 1; w >= std::max(1, hint - 60); w -= 3)
            if (own.heightForWidth(w) > even.heightForWidth(w))
              QFAIL(qPrintable(QStringLiteral("%1: %2 px high at %3 px, answered %4").arg(at).arg(own.heightForWidth(w)).arg(w).arg(even.heightForWidth(w))));
        }
    }
  }

  // A count given its even size while the tab is built (not shown, not
  // wrapped yet) and wrapped once built lays out at the size of the count it
  // shows later, on one line where the row has room: the size of the first
  // count is not kept as a floor, nor a width that follows each new count.
  void even_count_wrapped_after_its_build_follows_its_digits() {
    QWidget win;
    win.resize(420, 200);
    auto* col = col_layout(&win);
    auto* row = new QWidget(&win);
    auto* rl = row_layout(row);
    auto* title = new TextLabel(QStringLiteral("P&L graph"), row);
    title->setWordWrap(true);
    rl->addWidget(title, 1);
    auto* count = new TextLabel(row);
    count->setTextFormat(Qt::PlainText);
    count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rl->addWidget(count);
    col->addWidget(row);
    col->addStretch(1);
    set_steady_text(count, QStringLiteral("This session · 0 hands"), true);
    count->setWordWrap(true);  // the build's last step wraps its labels
    win.show();
    settle();
    const int line = count->heightForWidth(2000);
    std::optional<PaintCounter> title_paints;
    for (int n : {2010, 2070, 2130, 2190, 2250}) {
      set_steady_text(count, QStringLiteral("This session · %1 hands").arg(n), true);
      settle();
      if (count->height() != line || count->width() < count->sizeHint().width())
        QFAIL(qPrintable(QStringLiteral("%1: %2x%3, one line is %4 high").arg(n).arg(count->width()).arg(count->height()).arg(line)));
      if (!title_paints) title_paints.emplace(title);
    }
    // The later counts of four digits: the row kept its layout, its title unpainted.
    QCOMPARE(title_paints->n, 0);
  }

  // A second label with the same text and font is measured from what the
  // first one left (a rebuilt tab shapes nothing again).
  void text_label_shares_answers_between_labels() {
    TextLabel first;
    first.setTextFormat(Qt::PlainText);
    first.setWordWrap(true);
    first.setText(QStringLiteral("Shared words for two labels built one after the other"));
    const int h = first.heightForWidth(137);
    const int held = TextLabel::cached_answers();
    TextLabel second;
    second.setTextFormat(Qt::PlainText);
    second.setWordWrap(true);
    second.setText(first.text());
    QCOMPARE(second.heightForWidth(137), h);
    QCOMPARE(TextLabel::cached_answers(), held);
  }

  // set_fg holds its colour against the parent's palette whether or not
  // the label had that colour already, and a new colour takes effect.
  void fg_colour_is_held_and_changed() {
    QWidget parent;
    QPalette pp = parent.palette();
    pp.setColor(QPalette::WindowText, QColor("#ff0000"));
    pp.setColor(QPalette::Text, QColor("#ff0000"));
    parent.setPalette(pp);
    auto* l = new QLabel(QStringLiteral("x"), &parent);
    QCOMPARE(l->palette().color(QPalette::WindowText), QColor("#ff0000"));  // inherited
    set_fg(l, "#ff0000");
    set_fg(l, "#ff0000");
    pp.setColor(QPalette::WindowText, QColor("#0000ff"));
    pp.setColor(QPalette::Text, QColor("#0000ff"));
    parent.setPalette(pp);
    QCOMPARE(l->palette().color(QPalette::WindowText), QColor("#ff0000"));
    QCOMPARE(l->palette().color(QPalette::Text), QColor("#ff0000"));
    set_fg(l, "#00ff00");
    QCOMPARE(l->palette().color(QPalette::WindowText), QColor("#00ff00"));
    QCOMPARE(l->palette().color(QPalette::Disabled, QPalette::Text), QColor("#00ff00"));
  }

  void titlebar_needs_a_shown_window() {
    QWidget w;
    QVERIFY(!dark_titlebar(&w, C("bg"), C("border2")));
    // Scheduling on a window destroyed before the first try does nothing.
    auto* gone = new QWidget;
    dark_titlebar_when_shown(gone, C("bg"));
    delete gone;
    QTest::qWait(30);
  }
};

BRISQUEL_QT_TEST(kit_widgets_test, KitWidgets)

}  // namespace kit_widgets_test

#include "kit_widgets_test.moc"
