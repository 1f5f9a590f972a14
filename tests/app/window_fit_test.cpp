// Every state the screenshot program renders, built in all twelve languages
// at every scale from 60 to 150 %, must fit the window's width: no visible widget
// reaches past its scroll area's viewport or its parent's right edge, no
// label or button is squeezed below the width its text needs or drawn below
// the language's least text size (a fitter's shrinking included), no word
// or number of a wrapping text is wider than the line it wraps in (it would
// be broken inside itself or cut), and the window never grows past the
// width it was placed at. With the system's display scale at 125 or 150 %
// every state is laid out exactly as at 100 %: Qt applies that scale, the
// window never applies it again. One program per part of the window, so that CTest
// can run them side by side.

#include <QtTest>
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <chrono>
#include <map>
#include <vector>
#include <set>

#include "app/fit/fit.h"
#include "app/kit/line_breaks.h"
#include "app/kit/log_view.h"
#include "app/kit/round_widgets.h"
#include "app/kit/scale.h"
#include "app/kit/ui_theme.h"
#include "app/screenshots_states.h"
#include "app/screenshots_team_cards.h"
#include "app/velmora.h"
#include "app/window_rules.h"
#include "core/config.h"
#include "support/temp_dir.h"
#include "widget_tests.h"

namespace window_fit_test {

using namespace brisquel;

namespace {

const char* const LANGS[] = {"ko", "en", "ja", "th", "ru", "cn", "zh", "vi", "id", "pt", "tr", "el"};
// Every scale the menu offers, and 150 % (a stored setting may hold it).
const int SCALES[] = {60, 70, 80, 90, 100, 110, 125, 150};
// The system's display scales (device pixel ratios) of common laptops, each
// at one scale: a layout that takes the system's scale in again differs at
// any scale (125 % at the smallest, where rounding bites most; 150 % at
// the default), and each build of every state costs the whole sweep.
const std::map<int, std::vector<double>> RATIOS = {{60, {1.25}}, {100, {1.5}}};

QString describe_text(const QWidget* w) {
  if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
  if (QVariant t = w->property("text"); t.isValid()) return t.toString();
  return {};
}

bool internal(const QWidget* w);

QString describe(const QWidget* w) {
  QString text = describe_text(w);
  if (text.size() > 40) text = text.left(40) + "…";
  QString out = QStringLiteral("%1#%2 \"%3\"").arg(w->metaObject()->className(), w->objectName(), text);
  // An unnamed box is found by what it holds.
  if (w->objectName().isEmpty() && text.isEmpty())
    for (const QWidget* c : w->findChildren<const QWidget*>())
      if (!c->objectName().isEmpty() && !internal(c)) return out + QStringLiteral(" (holding %1)").arg(c->objectName());
  return out;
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

// A Hangul syllable or letter.
bool hangul(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0x1100 && u <= 0x11FF) || (u >= 0x3130 && u <= 0x318F);
}

bool katakana(QChar c) { return (c >= u'\u30A1' && c <= u'\u30FA') || c == u'\u30FC'; }
bool han(QChar c) { return (c >= u'\u4E00' && c <= u'\u9FFF') || (c >= u'\u3400' && c <= u'\u4DBF'); }

// Whether a break at `pos` splits a Japanese or Chinese word in a caption
// ("ブラックジャック実 / 行中", "マーチンゲー / ル") or in a short value
// between spaces ("(自 / 動)", "空 / 席", "テー / ブル変更"): inside a
// katakana word, or a run of Han characters that short. A sentence runs on
// without spaces and breaks anywhere, as the script does.
bool inside_cjk_word(const QString& line, int pos) {
  if (pos <= 0 || pos >= line.size()) return false;
  for (QChar c : line)
    if (c == u'\u3002' || c == u'\u3001' || c == u'\uFF0C') return false;  // a sentence
  int start = pos, end = pos;
  while (start > 0 && !line[start - 1].isSpace()) --start;
  while (end < line.size() && !line[end].isSpace()) ++end;
  const bool caption = line.trimmed().size() == end - start && end - start <= 12;
  if (!caption && end - start > 6) return false;
  const QChar a = line[pos - 1], b = line[pos];
  if (katakana(a) && katakana(b)) return true;
  if (!han(a) || !han(b)) return false;
  int from = pos - 1, to = pos;
  while (from > 0 && han(line[from - 1])) --from;
  while (to + 1 < line.size() && han(line[to + 1])) ++to;
  return to - from + 1 <= (caption ? 4 : 2);
}

// A break at `pos` that splits a word its reader reads whole: between two
// Korean syllables, inside a katakana word or a short Han word.
bool inside_word(const QString& line, int pos) {
  return (pos > 0 && pos < line.size() && hangul(line[pos - 1]) && hangul(line[pos])) || inside_cjk_word(line, pos);
}

// The pieces of a text that a line may not break inside: what lies between
// two places where the script allows a break (a space, after a hyphen,
// between Han characters or kana, between Thai words), numbers and Korean
// words whole.
QStringList unbreakable(const QString& text) {
  QStringList out;
  for (const QString& line : text.split('\n')) {
    QTextBoundaryFinder at(QTextBoundaryFinder::Line, line);
    int from = 0;
    while (at.toNextBoundary() != -1) {
      const int pos = at.position();
      // A number is one piece: "2,000.00" breaks nowhere, whatever the
      // line breaker allows after its separators.
      if (kit::inside_number(line, pos)) continue;
      // Korean is written in words between spaces: the line breaker's
      // break between any two syllables is no break to its reader
      // ("배팅금액설 / 정").
      // So is a katakana word, and a short run of Han characters: "ラウン /
      // ド", "空 / 席", "実 / 行中" (a longer run is a phrase, broken
      // anywhere as the script allows).
      if (inside_word(line, pos)) continue;
      if (QString piece = line.mid(from, pos - from).trimmed(); !piece.isEmpty()) out << piece;
      from = pos;
    }
  }
  return out;
}

// The width a wrapping text is laid out in; -1 for a text that does not
// wrap (a label or button that keeps one line is checked by its least width).
int wrap_room(const QWidget* w) {
  if (auto* b = qobject_cast<const kit::RoundButton*>(w)) return b->text_box_w(b->width());
  auto* l = qobject_cast<const QLabel*>(w);
  if (!l || !l->wordWrap()) return -1;
  if (l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()))) return -1;
  return l->contentsRect().width() - 2 * l->margin() - std::max(0, l->indent());
}

// A line of `w`'s text that starts at `at`, inside a number, in `room` px.
QString number_broken(const QWidget* w, const QString& text, int at, int room) {
  return QStringLiteral("%1 breaks a number at \"%2|%3\" in a %4 px line")
      .arg(describe(w), text.mid(std::max(0, at - 4), std::min(4, at)), text.mid(at, 4))
      .arg(room);
}

// A caption read whole word by word: the team strip's, the trailing
// stop's. Its words are fit::caption_words: "團隊模式" broken "團隊模 / 式"
// is broken inside a word, though the line breaker allows a break between
// any two Han characters.
bool caption_of_words(const QWidget* w) {
  for (const QWidget* p = w; p; p = p->parentWidget())
    if (p->property("team_strip").toBool() || p->objectName() == "trail_box") return true;
  return false;
}

// A piece of a wrapping text wider than its line: Qt breaks it inside
// itself or cuts it ("Μέθοδος πον / ταρίσματος"); or a label's line that
// starts inside a number ("2, / 000.00", which the line breaker allows).
QString broken_word(const QWidget* w) {
  const int room = wrap_room(w);
  if (room < 0) return {};
  const QFontMetricsF fm(w->font());
  if (qobject_cast<const QLabel*>(w)) {
    const QString text = describe_text(w);
    QTextLayout layout(text, w->font());
    QTextOption opt;
    opt.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(opt);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(room);
      if (kit::inside_number(text, line.textStart())) return number_broken(w, text, line.textStart(), room);
      if (const int at = line.textStart(); inside_word(text, at))
        return QStringLiteral("%1 breaks a word at \"%2|%3\" in a %4 px line")
            .arg(describe(w), text.mid(std::max(0, at - 4), std::min(4, at)), text.mid(at, 4))
            .arg(room);
    }
    layout.endLayout();
  }
  const QStringList pieces = caption_of_words(w) ? fit::caption_words(describe_text(w)) : unbreakable(describe_text(w));
  for (const QString& piece : pieces)
    if (fm.horizontalAdvance(piece) > room + 0.5)
      return QStringLiteral("%1 breaks \"%2\" (%3 px) in a %4 px line")
          .arg(describe(w), piece)
          .arg(int(std::ceil(fm.horizontalAdvance(piece))))
          .arg(room);
  return {};
}

// A label held lower than its lines: each line of text is as high as its
// font's line, and a label squeezed below that cuts its letters at the top
// and bottom ("1" to "6" in 10 px rows of a 14 px font). A wrapped label's
// lines are those QLabel paints for the text it shows, never what the label
// answers of itself: a count measured with even digits may answer one line
// where its own digits take two ("…раздач: / 30" in a one-line box).
QString cut_lines(const QWidget* w) {
  auto* l = qobject_cast<const QLabel*>(w);
  if (!l || l->text().isEmpty() || !l->pixmap().isNull()) return {};
  const int room = l->contentsRect().height() - 2 * l->margin();
  const int need = l->wordWrap() ? l->QLabel::heightForWidth(l->width()) - (l->height() - room)
                                 : QFontMetrics(l->font()).height() * int(l->text().count('\n') + 1);
  if (room + 1 >= need) return {};
  return QStringLiteral("%1 is %2 px high for %3 px of text").arg(describe(w)).arg(room).arg(need);
}

// Whether `w` stands in the collapsed team strip.
bool in_strip(const QWidget* w) {
  for (const QWidget* p = w; p; p = p->parentWidget())
    if (p->property("team_strip").toBool()) return true;
  return false;
}

// What reaches past its room under `w` (which is itself checked by the caller).
void walk(const QWidget* w, QStringList& out) {
  if (auto* log = qobject_cast<const kit::LogView*>(w)) {
    // A log lays out its own lines: none may break a number.
    for (int i = 0; i < log->line_count(); ++i)
      for (int start : log->row_starts(i))
        if (kit::inside_number(log->line_text(i), start)) {
          out << number_broken(w, log->line_text(i), start, log->viewport()->width());
          break;
        }
    return;
  }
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
    // A text smaller than the language's least size cannot be read, whether
    // it was built so or a fitter shrank or narrowed it to a fixed room.
    if (texty && !describe_text(c).isEmpty() && c->font().pixelSize() > 0 &&
        c->font().pixelSize() < kit::Scale::least_px())
      out << QStringLiteral("%1 is drawn at %2 px, below %3 px").arg(describe(c)).arg(c->font().pixelSize()).arg(kit::Scale::least_px());
    if (texty && !describe_text(c).isEmpty() && c->font().stretch() > 0 && c->font().stretch() < 100)
      out << QStringLiteral("%1 is narrowed to %2 %").arg(describe(c)).arg(c->font().stretch());
    if (texty)
      if (QString broken = broken_word(c); !broken.isEmpty()) out << broken;
    if (texty && !wraps && c->minimumSizeHint().width() > c->width() + 1)
      out << QStringLiteral("%1 needs %2 px, has %3").arg(describe(c)).arg(c->minimumSizeHint().width()).arg(c->width());
    if (QString cut = cut_lines(c); !cut.isEmpty()) out << cut;
    // The team strip says only what it can show whole: a caption of its own
    // cut with "…" there is hardly readable, whatever its tooltip holds (a
    // name the service gave may be cut).
    if (qobject_cast<QLabel*>(c) && in_strip(c) && !c->property("_peer_text").toBool() &&
        describe_text(c).contains(QChar(0x2026)) && !c->toolTip().isEmpty())
      out << QStringLiteral("%1 is cut in the team strip").arg(describe(c));
    // A text reaching below its parent is cut there, or drawn over by what
    // follows the parent.
    if (texty && !describe_text(c).isEmpty() && c->y() + c->height() > w->height() + 1)
      out << QStringLiteral("%1 ends at y %2 px, below %3 (%4 px high)").arg(describe(c)).arg(c->y() + c->height()).arg(describe(w)).arg(w->height());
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
  // An open pop-up stays over the window it belongs to.
  if (shown.popup && shown.popup->isVisible()) {
    const QRect pop(shown.popup->pos(), shown.popup->size());
    const QRect win(shown.window->mapToGlobal(QPoint(0, 0)), shown.window->size());
    if (pop.left() < win.left() || pop.right() > win.right())
      out << QStringLiteral("%1 spans x %2–%3, outside the window's %4–%5")
                 .arg(describe(shown.popup))
                 .arg(pop.left())
                 .arg(pop.right())
                 .arg(win.left())
                 .arg(win.right());
  }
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

// WINDOW_FIT_DUMP=<file> appends what the sweep looks at, state by state:
// its faults and its layout lines at each display ratio. Two builds whose
// dumps are byte-identical check the same thing.
class Dump {
 public:
  Dump() : file_(qEnvironmentVariable("WINDOW_FIT_DUMP")) {
    if (!file_.fileName().isEmpty() && !file_.open(QIODevice::WriteOnly | QIODevice::Append)) qFatal("cannot write the dump");
  }
  void add(const QString& head, const QStringList& lines) {
    if (!file_.isOpen()) return;
    file_.write(("== " + head + '\n' + lines.join('\n') + '\n').toUtf8());
  }
  bool on() const { return file_.isOpen(); }

 private:
  QFile file_;
};

// One row per language (`window_fit_bj en` runs one of them).
void languages() {
  QTest::addColumn<QString>("lang");
  for (const char* lang : LANGS) QTest::newRow(lang) << QString::fromLatin1(lang);
}

// Builds every state of one part in the row's language at each scale; fails
// with every fault found, a line each.
void sweep(int (*states)(const std::string&, int, const sheets::Visit&)) {
  QFETCH(QString, lang);
  testing::ScopedBase base(testing::source_resources());
  // Each state saves its settings a few times; the sweep checks layouts,
  // not the disk.
  testing::NoDiskSync no_sync;
  kit::register_fonts();
  NoPainting no_painting;
  qApp->installEventFilter(&no_painting);
  const auto t0 = std::chrono::steady_clock::now();
  Dump dump;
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
      const QStringList found = faults(shown);
      for (const QString& f : found) {
        const QString line = QStringLiteral("%1 %2 %3 %: %4").arg(shown.name, lang).arg(pct).arg(f);
        if (seen.insert(f).second) all << line;
      }
      const QString at = key(shown.name);
      layouts[at] = layout_of(shown.window);
      if (dump.on()) {
        const QString head = QStringLiteral("%1 %2 %3 % at 100 %").arg(at, lang).arg(pct);
        dump.add(head + " faults", found);
        dump.add(head, layouts[at]);
        if (shown.picture && shown.picture->window() != shown.window) dump.add(head + " picture", layout_of(shown.picture->window()));
      }
      return true;
    });
    QVERIFY(n > 0);
    // The states' folders are gone, and the base folder is this test's
    // again: a later save must not make a removed state folder anew.
    QVERIFY2(config::base_dir() == base.base(), config::base_dir().c_str());
    built += n;
    const auto ratios = RATIOS.find(pct);
    for (double ratio : ratios == RATIOS.end() ? std::vector<double>{} : ratios->second) {
      sheets::Screen told;
      told.ratio = ratio;
      sheets::set_screen(told);
      times.clear();
      built += states(lang.toStdString(), pct, [&](const sheets::Shown& shown) {
        const QString at = key(shown.name);
        const QStringList got = layout_of(shown.window);
        if (dump.on()) dump.add(QStringLiteral("%1 %2 %3 % at %4 %").arg(at, lang).arg(pct).arg(ratio * 100), got);
        for (const QString& f : layout_changes(layouts[at], got))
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
  void team() {
    // The panel's states, then its member cards with their event lines.
    sweep([](const std::string& lang, int pct, const sheets::Visit& visit) {
      const int a = sheets::team_states(lang, pct, visit);
      const int b = a < 0 ? -1 : sheets::team_card_states(lang, pct, visit);
      return b < 0 ? -1 : a + b;
    });
  }
};

// One program per part: `window_fit_<part>` runs the slot of that name,
// `window_fit_<part> ko el` (or `… <part>:ko`) only those languages' rows;
// Qt Test's options pass through.
template <const char* Slot>
int run_part(int argc, char** argv) {
  QApplication app(argc, argv);
  WindowFit tc;
  const QString slot = QString::fromLatin1(Slot);
  QStringList args{QString::fromLocal8Bit(argv[0])}, rows;
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (std::any_of(std::begin(LANGS), std::end(LANGS), [&](const char* l) { return arg == QLatin1String(l); }))
      rows << slot + ':' + arg;
    else if (arg.startsWith(slot + ':'))
      rows << arg;
    else
      args << arg;
  }
  return QTest::qExec(&tc, args << (rows.isEmpty() ? QStringList{slot} : rows));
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
