// Every state the screenshot program renders, built in all twelve languages
// at 60, 70, 100 and 150 %, must fit the window's width: no visible widget
// reaches past its scroll area's viewport or its parent's right edge, no
// label or button is squeezed below the width its text needs or drawn below
// the language's least text size, and the window never grows past the width
// it was placed at. With the system's display scale at 125 and 150 % every
// state is laid out exactly as at 100 %: Qt applies that scale, the window
// never applies it again. One program per part of the window, so that CTest
// can run them side by side.

#include <QtTest>
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <chrono>
#include <map>
#include <set>

#include "app/kit/scale.h"
#include "app/kit/ui_theme.h"
#include "app/screenshots_states.h"
#include "app/velmora.h"
#include "app/window_rules.h"
#include "support/temp_dir.h"
#include "widget_tests.h"

namespace window_fit_test {

using namespace brisquel;

namespace {

const char* const LANGS[] = {"ko", "en", "ja", "th", "ru", "cn", "zh", "vi", "id", "pt", "tr", "el"};
const int SCALES[] = {60, 70, 100, 150};
// The system's display scales (device pixel ratios) of common laptops.
const double RATIOS[] = {1.25, 1.5};

QString describe_text(const QWidget* w) {
  if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
  if (QVariant t = w->property("text"); t.isValid()) return t.toString();
  return {};
}

QString describe(const QWidget* w) {
  QString text = describe_text(w);
  if (text.size() > 40) text = text.left(40) + "…";
  return QStringLiteral("%1#%2 \"%3\"").arg(w->metaObject()->className(), w->objectName(), text);
}

// Qt's own parts of a composite widget (a spin box's line edit, a scroll
// area's bar containers) are laid out by Qt itself.
bool internal(const QWidget* w) { return w->objectName().startsWith(QStringLiteral("qt_")); }

// The least width a layout gives `w`: a widget that cannot shrink keeps its size hint.
int least_width(const QWidget* w) {
  int least = std::max(w->minimumWidth(), w->minimumSizeHint().width());
  if (!(w->sizePolicy().horizontalPolicy() & QSizePolicy::ShrinkFlag)) least = std::max(least, w->sizeHint().width());
  return w->minimumWidth() > 0 ? std::max(w->minimumWidth(), std::min(least, w->maximumWidth())) : std::min(least, w->maximumWidth());
}

// The deepest widget under `w` whose least width still reaches past `limit`
// (in `w`'s coordinates): what holds a too-wide content open.
const QWidget* widest(const QWidget* w, int limit) {
  for (QObject* o : w->children()) {
    auto* c = qobject_cast<QWidget*>(o);
    if (!c || c->isWindow() || c->isHidden() || internal(c)) continue;
    if (c->x() + least_width(c) > limit) {
      if (qEnvironmentVariableIsSet("WINDOW_FIT_DEBUG"))
        qInfo("  into %s least %d at %d (layout %s)", qPrintable(describe(c)), least_width(c), c->x(),
              c->layout() ? c->layout()->metaObject()->className() : "-");
      return widest(c, limit - c->x());
    }
  }
  // WINDOW_FIT_DEBUG=1 lists the least widths of its children.
  if (qEnvironmentVariableIsSet("WINDOW_FIT_DEBUG"))
    for (QObject* o : w->children())
      if (auto* c = qobject_cast<QWidget*>(o); c && !c->isHidden())
        qInfo("  %s min %d at %d", qPrintable(describe(c)), least_width(c), c->x());
  return w;
}

// What reaches past its room under `w` (which is itself checked by the caller).
void walk(const QWidget* w, QStringList& out) {
  if (auto* area = qobject_cast<const QAbstractScrollArea*>(w)) {
    auto* scroll = qobject_cast<const QScrollArea*>(area);
    const QWidget* content = scroll ? scroll->widget() : nullptr;
    // A text box lays out its own document; only a scroll area's content is ours.
    if (!content || content->isHidden()) return;
    const QWidget* view = area->viewport();
    if (content->width() > view->width() && !area->horizontalScrollBar()->isVisible())
      out << QStringLiteral("%1 is %2 px wide in a %3 px view (held by %4)")
                 .arg(describe(content))
                 .arg(content->width())
                 .arg(view->width())
                 .arg(describe(widest(content, view->width())));
    walk(content, out);
    return;
  }
  for (QObject* o : w->children()) {
    auto* c = qobject_cast<QWidget*>(o);
    if (!c || c->isWindow() || c->isHidden() || internal(c)) continue;
    const int right = c->x() + c->width();
    if (right > w->width())
      out << QStringLiteral("%1 ends at %2 px, past %3 (%4 px)").arg(describe(c)).arg(right).arg(describe(w)).arg(w->width());
    const bool wraps = qobject_cast<QLabel*>(c) && static_cast<QLabel*>(c)->wordWrap();
    const bool texty = qobject_cast<QLabel*>(c) || qobject_cast<QAbstractButton*>(c);
    // A text smaller than the language's least size cannot be read, unless a
    // fitter narrowed it on purpose to a fixed room (it keeps the font it had).
    if (texty && !describe_text(c).isEmpty() && !c->property("_fit_f0").isValid() && c->font().pixelSize() > 0 &&
        c->font().pixelSize() < kit::Scale::least_px())
      out << QStringLiteral("%1 is drawn at %2 px, below %3 px").arg(describe(c)).arg(c->font().pixelSize()).arg(kit::Scale::least_px());
    if (texty && !wraps && c->minimumSizeHint().width() > c->width() + 1)
      out << QStringLiteral("%1 needs %2 px, has %3").arg(describe(c)).arg(c->minimumSizeHint().width()).arg(c->width());
    walk(c, out);
  }
}

// Every fault of one shown state.
QStringList faults(const sheets::Shown& shown) {
  QStringList out;
  std::vector<QWidget*> roots{shown.window};
  if (shown.picture && shown.picture->window() != shown.window) roots.push_back(shown.picture->window());
  if (auto* win = dynamic_cast<app::Brisquel*>(shown.window))
    if (auto placed = app::parse_geom(win->want_geom()); placed && win->width() > placed->w)
      out << QStringLiteral("the window grew to %1 px (placed at %2)").arg(win->width()).arg(placed->w);
  for (QWidget* root : roots) walk(root, out);
  return out;
}

// Where each visible widget sits and the text size it has, a line each.
QStringList layout_of(const QWidget* w, const QString& at = {}) {
  QStringList out;
  for (QObject* o : w->children()) {
    auto* c = qobject_cast<QWidget*>(o);
    // Qt's own parts too: a scroll area's content sits in its viewport.
    if (!c || c->isWindow() || c->isHidden()) continue;
    const QString path = at + '/' + describe(c);
    out << QStringLiteral("%1 | %2,%3 %4x%5 font %6 px")
               .arg(path)
               .arg(c->x())
               .arg(c->y())
               .arg(c->width())
               .arg(c->height())
               .arg(c->font().pixelSize());
    out << layout_of(c, path);
  }
  return out;
}

// The first lines where two layouts of one state part.
QStringList layout_changes(const QStringList& want, const QStringList& got) {
  QStringList out;
  for (qsizetype i = 0; i < std::max(want.size(), got.size()) && out.size() < 3; ++i) {
    const QString a = i < want.size() ? want[i] : QStringLiteral("nothing"), b = i < got.size() ? got[i] : QStringLiteral("nothing");
    // Named by the widget and its parent; the whole path only matched.
    auto shown = [](const QString& line) {
      const QStringList parts = line.split('/');
      return parts.mid(std::max<qsizetype>(0, parts.size() - 2)).join('/');
    };
    if (a != b) out << QStringLiteral("%1 (at 100 %: %2)").arg(shown(b), a.section(QStringLiteral(" | "), 1));
  }
  return out;
}

// Nothing here looks at pixels: exposes, update requests and paint events
// are dropped, so a state costs its building and layout only.
class NoPainting : public QObject {
 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    const auto t = e->type();
    return t == QEvent::Paint || t == QEvent::UpdateRequest || t == QEvent::Expose;
  }
};

// One row per language (`window_fit_bj bj:en` runs one of them).
void languages() {
  QTest::addColumn<QString>("lang");
  for (const char* lang : LANGS) QTest::newRow(lang) << QString::fromLatin1(lang);
}

// Builds every state of one part in the row's language at each scale; fails
// with every fault found, a line each.
void sweep(int (*states)(const std::string&, int, const sheets::Visit&)) {
  QFETCH(QString, lang);
  testing::ScopedBase base(testing::source_resources());
  kit::register_fonts();
  NoPainting no_painting;
  qApp->installEventFilter(&no_painting);
  const auto t0 = std::chrono::steady_clock::now();
  QStringList all;
  int built = 0;
  // WINDOW_FIT_ONLY=<lang>:<scale> narrows a run by hand to one of them.
  const QStringList only = qEnvironmentVariable("WINDOW_FIT_ONLY").split(':');
  for (int pct : SCALES) {
    if (only.size() == 2 && (only[0] != lang || only[1].toInt() != pct)) continue;
    std::set<QString> seen;  // a state shown twice (a tab and its whole content) counts once
    std::map<QString, QStringList> layouts;  // at the system's 100 %, by state
    std::map<QString, int> times;
    // A name shown again in one pass is another picture of the state.
    auto key = [&times](const QString& name) { return name + QString::number(times[name]++); };
    sheets::set_screen({});
    const int n = states(lang.toStdString(), pct, [&](const sheets::Shown& shown) {
      for (const QString& f : faults(shown)) {
        const QString line = QStringLiteral("%1 %2 %3 %: %4").arg(shown.name, lang).arg(pct).arg(f);
        if (seen.insert(f).second) all << line;
      }
      layouts[key(shown.name)] = layout_of(shown.window);
      return true;
    });
    QVERIFY(n > 0);
    built += n;
    for (double ratio : RATIOS) {
      sheets::Screen told;
      told.ratio = ratio;
      sheets::set_screen(told);
      times.clear();
      built += states(lang.toStdString(), pct, [&](const sheets::Shown& shown) {
        for (const QString& f : layout_changes(layouts[key(shown.name)], layout_of(shown.window)))
          all << QStringLiteral("%1 %2 %3 % at system %4 %: %5").arg(shown.name, lang).arg(pct).arg(ratio * 100).arg(f);
        return true;
      });
    }
    sheets::set_screen({});
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  qInfo("%d states built in %lld ms", built, static_cast<long long>(ms));
  if (!all.isEmpty()) QFAIL(qPrintable(QStringLiteral("%1 faults:\n").arg(all.size()) + all.join('\n')));
}

}  // namespace

class WindowFit : public QObject {
  Q_OBJECT

 private slots:
  void shell_data() { languages(); }
  void shell() { sweep(sheets::shell_states); }
  void tabs_data() { languages(); }
  void tabs() { sweep(sheets::tab_states); }
  void login_data() { languages(); }
  void login() { sweep(sheets::login_states); }
  void fund_data() { languages(); }
  void fund() { sweep(sheets::fund_states); }
  void run_data() { languages(); }
  void run() { sweep(sheets::run_states); }
  void bj_data() { languages(); }
  void bj() { sweep(sheets::bj_states); }
  void team_data() { languages(); }
  void team() { sweep(sheets::team_states); }
};

// One program per part: `window_fit_<part>` runs the slot of that name.
template <const char* Slot>
int run_part(int argc, char** argv) {
  QApplication app(argc, argv);
  WindowFit tc;
  QStringList args{QString::fromLocal8Bit(argv[0]), QString::fromLatin1(Slot)};
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  return QTest::qExec(&tc, args);
}

constexpr char kShell[] = "shell", kTabs[] = "tabs", kLogin[] = "login", kFund[] = "fund", kRun[] = "run", kBj[] = "bj",
               kTeam[] = "team";
BRISQUEL_QT_TEST_RUN(window_fit_shell, run_part<kShell>)
BRISQUEL_QT_TEST_RUN(window_fit_tabs, run_part<kTabs>)
BRISQUEL_QT_TEST_RUN(window_fit_login, run_part<kLogin>)
BRISQUEL_QT_TEST_RUN(window_fit_fund, run_part<kFund>)
BRISQUEL_QT_TEST_RUN(window_fit_run, run_part<kRun>)
BRISQUEL_QT_TEST_RUN(window_fit_bj, run_part<kBj>)
BRISQUEL_QT_TEST_RUN(window_fit_team, run_part<kTeam>)

}  // namespace window_fit_test

#include "window_fit_test.moc"
