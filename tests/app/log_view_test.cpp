// The run log's view against Qt's plain text box filled the way the run log
// used to fill one (newest on top, one colour a line, the cap cutting the
// oldest lines): the same pixels, the same scroll range, the same lines in
// view while lines come and go, the same selection under the same mouse;
// and a line laid out only once it is painted.

#include <QtTest>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <functional>

#include "app/kit/line_breaks.h"
#include "app/kit/log_view.h"
#include "widget_tests.h"

namespace log_view_test {

using brisquel::kit::LogView;

namespace {

const QColor TONES[] = {QColor("#8a93a6"), QColor("#4ade80"), QColor("#f87171")};

void settle() {
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
}

// The view and a plain text box side by side, the same font, size and
// colours; `add` and `cut` change both alike, the box as the run log did.
struct Pair {
  QWidget root;
  QPlainTextEdit* box;
  LogView* view;
  explicit Pair(QSize size, const QFont& font = QFont(QStringLiteral("DejaVu Sans Mono"), 9)) {
    auto* l = new QHBoxLayout(&root);
    l->setContentsMargins(0, 0, 0, 0);
    box = new QPlainTextEdit(&root);
    box->setReadOnly(true);
    box->setUndoRedoEnabled(false);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view = new LogView(&root);
    view->set_tones({std::begin(TONES), std::end(TONES)});
    for (QAbstractScrollArea* a : {static_cast<QAbstractScrollArea*>(box), static_cast<QAbstractScrollArea*>(view)}) {
      a->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      a->setFrameShape(QFrame::NoFrame);
      a->setFont(font);
      a->setFixedSize(size);
      QPalette p = a->palette();
      p.setColor(QPalette::Base, QColor("#161a22"));
      p.setColor(QPalette::Text, QColor("#c9d1e0"));
      a->setPalette(p);
      l->addWidget(a);
    }
    root.show();
    settle();
  }
  // Lines oldest first: (text, tone).
  void add(const std::vector<std::pair<QString, int>>& lines) {
    QScrollBar* sb = box->verticalScrollBar();
    const bool at_top = brisquel::kit::follows_top(sb->value(), sb->maximum(), sb->pageStep());
    const int before_max = sb->maximum(), before_val = sb->value();
    QTextCursor c(box->document());
    c.setPosition(0);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      QTextCharFormat f;
      f.setForeground(TONES[it->second]);
      c.insertText(it->first + QLatin1Char('\n'), f);
    }
    const int pushed = sb->maximum() - before_max;
    sb->setValue(at_top ? 0 : before_val + pushed);
    std::vector<LogView::Line> mine;
    for (const auto& [text, tone] : lines) mine.push_back({text, tone});
    view->add_lines(mine);
  }
  void cut(int keep) {
    QTextCursor c(box->document());
    const int value = box->verticalScrollBar()->value();
    c.setPosition(box->document()->findBlockByNumber(keep).position());
    c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    box->verticalScrollBar()->setValue(value);
    view->cut_to(keep);
  }
  void scroll(int value) {
    // A box scrolled while it paints moves its old pixels and keeps the
    // fraction of a row it could not move them by: its text then sits a
    // part of a pixel off, after one path of scrolls and not another.
    box->viewport()->setUpdatesEnabled(false);
    box->verticalScrollBar()->setValue(value);
    box->viewport()->setUpdatesEnabled(true);
    view->verticalScrollBar()->setValue(value);
  }
  // bar: the scroll bars too (a box given a new font still counts the rows
  // of lines it has not painted at the old font; the view, one a line).
  void same(const char* when, bool bar = true) {
    settle();
    if (!bar) {
      QVERIFY2(box->viewport()->grab().toImage() == view->viewport()->grab().toImage(), when);
      return;
    }
    QScrollBar *a = box->verticalScrollBar(), *b = view->verticalScrollBar();
    QVERIFY2(a->maximum() == b->maximum(), when);
    QVERIFY2(a->pageStep() == b->pageStep(), when);
    QVERIFY2(a->value() == b->value(), when);
    QVERIFY2(box->grab().toImage() == view->grab().toImage(), when);
  }
  QString box_selection() const { return box->textCursor().selectedText().replace(QChar(0x2029), QLatin1Char('\n')); }
};

std::vector<std::pair<QString, int>> numbered(int from, int n) {
  std::vector<std::pair<QString, int>> out;
  for (int i = from; i < from + n; ++i)
    out.push_back({QStringLiteral("12:00:%1  Bet B $10 step %2").arg(i % 60, 2, 10, QLatin1Char('0')).arg(i), i % 3});
  return out;
}

// A mouse button event at `at` in `w`'s viewport.
void mouse(QAbstractScrollArea* a, QEvent::Type type, QPoint at) {
  QMouseEvent e(type, at, a->viewport()->mapToGlobal(at), Qt::LeftButton,
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(a->viewport(), &e);
}

}  // namespace

class LogViewTest : public QObject {
  Q_OBJECT
 private slots:
  // What the user sees, in each of these states, is what the plain text box showed.
  void paints_as_the_plain_text_box_did() {
    const QString long_word = QString(70, QLatin1Char('x'));
    const std::vector<std::pair<QString, int>> mixed{
        {QStringLiteral("12:00:01  WIN +$10 (total $10)"), 1},
        {QStringLiteral("12:00:02  a long line that wraps over several rows at this width, ") + long_word, 0},
        {QStringLiteral("12:00:03  שלום עולם, הימור על הבנקאי"), 2},
        {QStringLiteral("12:00:04  مرحبا بالعالم، رهان على المصرفي"), 0},
        {QString(), 0},
        {QStringLiteral("12:00:05  LOSE -$20 → step 2"), 2}};
    struct Case {
      const char* what;
      QSize size;
      std::vector<std::pair<QString, int>> lines;  // oldest first
      std::function<void(Pair&)> then;              // a change after the first paint; empty: none
      bool bar = true;                              // compare the scroll bars after `then`
    } cases[] = {
        {"empty", {240, 90}, {}, {}},
        {"a few lines, room to spare", {240, 160}, numbered(0, 3), {}},
        {"wrapped and right-to-left lines", {240, 90}, mixed, {}},
        {"many lines, at the top", {240, 90}, numbered(0, 300), {}},
        {"scrolled to the middle", {240, 90}, numbered(0, 300), [](Pair& p) { p.scroll(120); }},
        {"scrolled into a wrapped line", {150, 90}, mixed, [](Pair& p) { p.scroll(2); }},
        {"scrolled to the end", {240, 90}, mixed, [](Pair& p) { p.scroll(p.box->verticalScrollBar()->maximum()); }},
        {"narrowed after a paint", {240, 90}, mixed,
         [](Pair& p) {
           for (QWidget* w : {static_cast<QWidget*>(p.box), static_cast<QWidget*>(p.view)}) w->setFixedWidth(130);
         }},
        {"widened after a paint", {130, 90}, mixed,
         [](Pair& p) {
           for (QWidget* w : {static_cast<QWidget*>(p.box), static_cast<QWidget*>(p.view)}) w->setFixedWidth(300);
         }},
        {"a larger font after a paint", {240, 90}, mixed,
         [](Pair& p) {
           for (QWidget* w : {static_cast<QWidget*>(p.box), static_cast<QWidget*>(p.view)})
             w->setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 13));
         },
         false},
        {"a right-to-left window", {240, 90}, mixed,
         [](Pair& p) { p.root.setLayoutDirection(Qt::RightToLeft); }},
        {"lines cut at the end while scrolled there", {240, 90}, numbered(0, 300),
         [](Pair& p) {
           p.scroll(p.box->verticalScrollBar()->maximum());
           p.same("before the cut");
           p.cut(150);
         }},
    };
    for (const Case& c : cases) {
      Pair p(c.size);
      p.add(c.lines);
      p.same(c.what);
      if (c.then) {
        c.then(p);
        p.same(c.what, c.bar);
      }
    }
  }

  // A row never starts inside a number ("2, / 000.00", which Qt's line
  // breaker allows after a closing bracket), at any width, unless the
  // number alone is wider than a row.
  void keeps_numbers_whole_at_every_width() {
    const QString lines[] = {
        QStringLiteral("12:01:40  [Βήμα 2] 2,000.00 στον Παίκτη · Επιλογή AI"),
        QStringLiteral("12:02:05  [ไม้ 2] 2,000.00 ที่เจ้ามือ ← AI เลือก"),
        QStringLiteral("12:00:01  [Pick 2] 12,345,000.00 (total 1,000.00)"),
        QStringLiteral("12:03:00  [Bước 2] 2.000,00 vào Nhà cái"),
    };
    for (const QString& text : lines) {
      LogView view;
      view.setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 9));
      view.add_lines(std::vector<LogView::Line>{{text, 0}});
      view.show();
      for (int width = 40; width <= 420; width += 2) {
        view.setFixedSize(width, 200);
        settle();
        const std::vector<int> starts = view.row_starts(0);
        for (std::size_t r = 1; r < starts.size(); ++r) {
          const bool number_alone = starts[r - 1] >= brisquel::kit::number_start(text, starts[r]);
          QVERIFY2(!brisquel::kit::inside_number(text, starts[r]) || number_alone,
                   qPrintable(QStringLiteral("%1 px: a row starts at \"%2\"").arg(width).arg(text.mid(starts[r]))));
        }
      }
    }
  }

  // At the top the newest line comes into view; scrolled down, the lines in
  // view stay as new ones come in above them and the cap cuts old ones below.
  void keeps_the_users_place_as_lines_come_and_go() {
    // (where the user left the view, whether that counts as the top)
    for (const auto& [start, follows] : {std::pair{0, true}, {30, true}, {150, false}}) {
      const QString what = QStringLiteral("scrolled to %1").arg(start);
      Pair p({240, 90});
      p.add(numbered(0, 1900));
      p.scroll(start);
      p.same(qPrintable(what));
      const int top = p.view->line_at(QPoint(4, 4));
      const QString seen = p.view->line_text(top);
      for (int second = 0; second < 4; ++second) {
        p.add(numbered(1900 + 60 * second, 60));
        if (p.view->line_count() >= 2000) p.cut(1499);
        p.same(qPrintable(what));
        const QString now = p.view->line_text(p.view->line_at(QPoint(4, 4)));
        QCOMPARE(now, follows ? p.view->line_text(0) : seen);
      }
    }
  }

  // A drag across lines and a double click select what they selected in the
  // box; the selection stays on its text as lines come in above, and Ctrl+C
  // copies it.
  void selects_and_copies_as_the_box_did() {
    Pair p({240, 120});
    p.add(numbered(0, 20));
    p.same("filled");
    const int row = QFontMetrics(p.view->font()).lineSpacing();
    struct Case {
      const char* what;
      QPoint from, to;  // viewport points; from == to: a double click
    } cases[] = {
        {"within a line", {30, 4 + row / 2}, {90, 4 + row / 2}},
        {"down across lines", {50, 4 + row / 2}, {70, 4 + 2 * row + row / 2}},
        {"up across lines", {70, 4 + 3 * row + row / 2}, {20, 4 + row + row / 2}},
        {"a double click on a word", {100, 4 + row + row / 2}, {100, 4 + row + row / 2}},
    };
    for (const Case& c : cases) {
      for (QAbstractScrollArea* a : {static_cast<QAbstractScrollArea*>(p.box), static_cast<QAbstractScrollArea*>(p.view)}) {
        a->setFocus();
        // A click off the last selection first: the box drags a selection pressed inside it.
        mouse(a, QEvent::MouseButtonPress, {5, 4 + 12 * row});
        mouse(a, QEvent::MouseButtonRelease, {5, 4 + 12 * row});
        if (c.from == c.to) {
          mouse(a, QEvent::MouseButtonPress, c.from);
          mouse(a, QEvent::MouseButtonRelease, c.from);
          mouse(a, QEvent::MouseButtonDblClick, c.from);
          mouse(a, QEvent::MouseButtonRelease, c.from);
        } else {
          mouse(a, QEvent::MouseButtonPress, c.from);
          mouse(a, QEvent::MouseMove, c.to);
          mouse(a, QEvent::MouseButtonRelease, c.to);
        }
      }
      QVERIFY2(!p.view->selected_text().isEmpty(), c.what);
      QCOMPARE(p.view->selected_text(), p.box_selection());
      p.same(c.what);
    }
    const QString kept = p.view->selected_text();
    p.add(numbered(20, 5));
    QCOMPARE(p.view->selected_text(), kept);
    QCOMPARE(p.box_selection(), kept);
    QTest::keyClick(p.view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), kept);
    QTest::keyClick(p.view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(p.view->selected_text(), p.view->toPlainText());
    // a cut that takes the selection's older end leaves the part above it
    p.cut(10);
    QCOMPARE(p.view->selected_text(), p.view->toPlainText());
    // a drag past the last line takes it whole, with its end of line
    Pair few({240, 120});
    few.add(numbered(0, 3));
    for (QAbstractScrollArea* a : {static_cast<QAbstractScrollArea*>(few.box), static_cast<QAbstractScrollArea*>(few.view)}) {
      mouse(a, QEvent::MouseButtonPress, {60, 4 + row / 2});
      mouse(a, QEvent::MouseMove, {60, 4 + 6 * row});
      mouse(a, QEvent::MouseButtonRelease, {60, 4 + 6 * row});
    }
    QCOMPARE(few.view->selected_text(), few.box_selection());
    few.same("dragged past the last line");
    // a double click below the last line takes nothing
    for (QAbstractScrollArea* a : {static_cast<QAbstractScrollArea*>(few.box), static_cast<QAbstractScrollArea*>(few.view)}) {
      mouse(a, QEvent::MouseButtonPress, {60, 4 + 6 * row});
      mouse(a, QEvent::MouseButtonRelease, {60, 4 + 6 * row});
      mouse(a, QEvent::MouseButtonDblClick, {60, 4 + 6 * row});
      mouse(a, QEvent::MouseButtonRelease, {60, 4 + 6 * row});
    }
    QCOMPARE(few.view->selected_text(), few.box_selection());
    QCOMPARE(few.view->line_at({60, 4 + 6 * row}), -1);
    few.same("a double click below the last line");
  }

  // A screen reader is told what the plain text box told it: read-only
  // lines of text, all of them, newest first.
  void tells_a_screen_reader_what_the_plain_text_box_told() {
    Pair p({240, 90});
    for (int n : {0, 3, 300}) {
      if (n) p.add(numbered(0, n));
      QAccessibleInterface* box = QAccessible::queryAccessibleInterface(p.box);
      QAccessibleInterface* view = QAccessible::queryAccessibleInterface(p.view);
      QVERIFY(box && view);
      QCOMPARE(view->role(), box->role());
      QCOMPARE(view->text(QAccessible::Value), box->text(QAccessible::Value));
      QCOMPARE(view->state().readOnly, box->state().readOnly);
      QCOMPARE(view->state().multiLine, box->state().multiLine);
    }
  }

  // A second's new lines cost a layout only for what is painted of them: the
  // thousands held wait until scrolled into view.
  void lays_out_only_the_lines_painted() {
    Pair p({240, 90});
    p.add(numbered(0, 1900));
    settle();
    const auto first = p.view->layouts_made();
    QVERIFY2(first < 30, qPrintable(QString::number(first)));
    for (int second = 0; second < 5; ++second) {
      const auto before = p.view->layouts_made();
      p.add(numbered(1900 + 60 * second, 60));
      settle();
      QVERIFY(p.view->layouts_made() - before < 15);
    }
  }

  // A run log of thousands of lines painted one by one, as a long run paints
  // them, and scrolled through: only the newest layouts are kept (each holds
  // its line's shaping), yet the scroll range, the lines in view and their
  // pixels stay those of the box, back at the top and in the middle.
  void keeps_a_bounded_number_of_layouts() {
    Pair p({150, 90});  // every line wraps: the rows of lines given up must stay counted
    for (int second = 0; second < 40; ++second) {
      p.add(numbered(50 * second, 50));
      settle();
    }
    const int page = p.box->verticalScrollBar()->pageStep();
    for (int v = 0; v <= p.box->verticalScrollBar()->maximum(); v += page) {
      p.scroll(v);
      settle();
    }
    QVERIFY2(p.view->layouts_held() <= LogView::MAX_LAYOUTS, qPrintable(QString::number(p.view->layouts_held())));
    p.scroll(p.box->verticalScrollBar()->maximum() / 2);
    p.same("scrolled back to the middle");
    p.scroll(0);
    p.same("back at the top");
    p.cut(1499);
    p.same("cut while back at the top");
    QVERIFY(p.view->layouts_held() <= LogView::MAX_LAYOUTS);
  }
};

BRISQUEL_QT_TEST(log_view_test, LogViewTest)

}  // namespace log_view_test

#include "log_view_test.moc"
