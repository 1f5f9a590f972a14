// The fitting layouts on real widgets: where groups land, when a pair goes to
// two lines, how a button row wraps and shrinks, and the brake.

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>
#include <memory>

#include "app/fit/fit.h"
#include "app/kit/line_breaks.h"
#include "app/kit/scale.h"
#include "core/config.h"

using namespace brisquel;

namespace {

QWidget* block(QWidget* parent, int w, int h) {
  auto* b = new QWidget(parent);
  b->setFixedSize(w, h);
  return b;
}

// Lays the box out at width w the way its parent layout would.
void lay_out(QWidget* box, int w, int h = 400) {
  box->resize(w, h);
  box->layout()->setGeometry(QRect(0, 0, w, h));
}

QColor col(std::string_view key) { return QColor(QString::fromUtf8(std::string(config::col(key)).c_str())); }

}  // namespace

class FitLayoutsTest : public QObject {
  Q_OBJECT
 private slots:
  void flow_rows_and_tail();
  void flow_kept_pairs();
  void pair_one_or_two_lines();
  void framed_labels_measure_what_they_draw();
  void a_wrapped_text_below_takes_the_height_of_its_lines();
  void pair_squeeze_button();
  void button_row_wraps_then_shrinks();
  void a_caption_in_a_fixed_room_is_cut_never_broken();
  void numbers_stay_whole_where_texts_wrap();
  void joined_words_break_only_between_them();
  void brake_freezes_a_flapping_pair();
  void font_searches();
  void big_check();
  void ladder_box_marks_the_step();
  void ladder_budget_follows_the_host();
};

void FitLayoutsTest::flow_rows_and_tail() {
  QWidget box;
  auto* flow = new fit::FlowLayout(&box);
  QWidget* g[3];
  for (auto& w : g) flow->add_group(w = block(&box, 100, 20));
  lay_out(&box, 250);
  QCOMPARE(flow->last().row_counts, (std::vector<int>{2, 1}));
  QCOMPARE(g[0]->geometry().topLeft(), QPoint(0, 1));
  QCOMPARE(g[1]->geometry().topLeft(), QPoint(108, 1));
  QCOMPARE(g[2]->geometry().topLeft(), QPoint(0, 24));
  QCOMPARE(flow->heightForWidth(250), 46);

  QWidget* tail = block(&box, 60, 20);
  flow->set_tail(tail);
  lay_out(&box, 250);
  QCOMPARE(flow->last().row_counts, (std::vector<int>{1, 1, 1}));
  QCOMPARE(tail->geometry().topLeft(), QPoint(190, 46));
}

void FitLayoutsTest::flow_kept_pairs() {
  QWidget box;
  auto* flow = new fit::FlowLayout(&box);
  QWidget* first = block(&box, 50, 20);
  QWidget* a = block(&box, 100, 20);
  QWidget* b = block(&box, 100, 20);
  flow->add_group(first);
  flow->add_pair(a, b);
  lay_out(&box, 250);
  QCOMPARE(a->geometry().topLeft(), QPoint(0, 24));
  QCOMPARE(b->geometry().topLeft(), QPoint(100, 24));
  lay_out(&box, 150);
  QCOMPARE(flow->last().row_counts, (std::vector<int>{1, 1, 1}));

  // At 60 % a box narrower than px(80) keeps rows of 48 px: two 20 px groups share one.
  QWidget narrow;
  auto* small = new fit::FlowLayout(&narrow, 8, 0.6);
  for (int i = 0; i < 3; ++i) small->add_group(block(&narrow, 20, 10));
  lay_out(&narrow, 30);
  QCOMPARE(small->last().row_counts, (std::vector<int>{2, 1}));
}

void FitLayoutsTest::pair_one_or_two_lines() {
  QWidget row;
  QWidget* left = block(&row, 120, 20);
  QWidget* right = block(&row, 100, 20);
  auto* pair = new fit::PairLayout(&row, left, right);
  lay_out(&row, 226);
  QCOMPARE(pair->mode(), 1);
  QCOMPARE(right->geometry().left(), 126);
  lay_out(&row, 225);
  QCOMPARE(pair->mode(), 2);
  QCOMPARE(right->geometry().topLeft(), QPoint(125, 22));
  QCOMPARE(pair->heightForWidth(225), 42);
}

// A wrapped text of a pair row on two lines is held a little narrower than
// the row (its wrap width): it gets the height of the lines it takes at its
// own width, so a word pushed to a second line ("0 min · This session · 3 /
// hands") is never cut off below the first.
void FitLayoutsTest::a_wrapped_text_below_takes_the_height_of_its_lines() {
  const QString texts[] = {QStringLiteral("0 min · This session · 3 hands"),
                           QStringLiteral("0 λεπτά · Αυτή η συνεδρία · 3 γύροι")};
  for (const QString& text : texts)
    for (bool on_right : {false, true})
      for (int extra = -1; extra <= 4; ++extra) {
        QWidget row;
        auto* label = new QLabel(text, &row);
        label->setWordWrap(true);
        QWidget* other = block(&row, 200, 20);
        fit::PairOpts o;
        o.wrap = {label};
        auto* pair = on_right ? new fit::PairLayout(&row, other, label, o) : new fit::PairLayout(&row, label, other, o);
        const int W = QFontMetrics(label->font()).horizontalAdvance(text) + extra;
        lay_out(&row, W);
        const QString at = QStringLiteral("%1 on the %2 in a %3 px row").arg(text, on_right ? "right" : "left").arg(W);
        QVERIFY2(pair->mode() == 2, qPrintable(at));
        QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(at));
        // The row asks for all of it: nothing below reaches past its height.
        QVERIFY2(std::max(label->geometry().bottom(), other->geometry().bottom()) < pair->heightForWidth(W), qPrintable(at));
      }
}

// Qt indents a framed label left at the default indent; a row that measured
// without that indent gave the label less than it draws and cut its text.
void FitLayoutsTest::framed_labels_measure_what_they_draw() {
  const struct Case {
    const char* name;
    QString sheet;
    int indent;
    Qt::Alignment align;
  } cases[] = {
      {"plain", {}, -1, Qt::AlignLeft},
      {"style-sheet border", QStringLiteral("QLabel{border:1px solid black;}"), -1, Qt::AlignLeft},
      {"border, right aligned", QStringLiteral("QLabel{border:1px solid black;}"), -1, Qt::AlignRight},
      {"border, own indent", QStringLiteral("QLabel{border:2px solid black;}"), 3, Qt::AlignLeft},
      {"border, centred", QStringLiteral("QLabel{border:1px solid black;}"), -1, Qt::AlignHCenter},
  };
  for (const Case& c : cases) {
    QWidget row;
    auto* left = new QWidget(&row);
    auto* hl = new QHBoxLayout(left);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(3);
    QLabel* segs[2];
    for (QLabel*& l : segs) {
      l = new QLabel(QStringLiteral("fixed table"), left);
      l->setStyleSheet(c.sheet);
      l->setIndent(c.indent);
      l->setAlignment(c.align | Qt::AlignVCenter);
      l->setContentsMargins(6, 1, 6, 1);
      l->ensurePolished();
      l->setMinimumWidth(l->sizeHint().width());
      hl->addWidget(l);
    }
    const int want = segs[0]->sizeHint().width();
    QVERIFY2(fit::_fit_nat(segs[0]) >= want, c.name);
    QVERIFY2(fit::_fit_nat(segs[0]) <= want + 1, c.name);

    // One pixel short of both groups side by side: the right group goes below
    // and the labels keep their whole width.
    QWidget* right = block(&row, 50, 20);
    auto* pair = new fit::PairLayout(&row, left, right);
    const int one_line = fit::_fit_nat(left) + 6 + 50;
    lay_out(&row, one_line - 1);
    QVERIFY2(pair->mode() == 2, c.name);
    for (QLabel* l : segs) QVERIFY2(l->geometry().right() < left->width(), c.name);
  }
}

void FitLayoutsTest::pair_squeeze_button() {
  QWidget row;
  auto* left = new QLabel(QStringLiteral("Capital"), &row);
  auto* right = new QWidget(&row);
  auto* rl = new QHBoxLayout(right);
  rl->setContentsMargins(0, 0, 0, 0);
  rl->setSpacing(0);
  auto* note = new QLabel(QStringLiteral("x"), right);
  auto* squeeze = new QLabel(QStringLiteral("Load the balance now"), right);
  rl->addWidget(note);
  rl->addWidget(squeeze);
  int full = fit::_fit_tw(squeeze) + 20;
  squeeze->setFixedWidth(full);
  fit::PairOpts o;
  o.squeeze = squeeze;
  auto* pair = new fit::PairLayout(&row, left, right, o);
  int nl = fit::_fit_nat(left), nr = fit::_fit_nat(right);
  QCOMPARE(nr, fit::_fit_nat(note) + full);

  lay_out(&row, nl + 6 + nr + 10);  // room: the fixed width stays
  QCOMPARE(pair->mode(), 1);
  QCOMPARE(squeeze->minimumWidth(), full);
  QCOMPARE(fit::wrap_of(squeeze), 0);

  int narrow = nl + 6 + fit::_fit_nat(note) + fit::_fit_lw(squeeze) + 15;
  lay_out(&row, narrow);  // wrapped, still one line
  QCOMPARE(pair->mode(), 1);
  QVERIFY(fit::wrap_of(squeeze) >= fit::_fit_lw(squeeze));
  QCOMPARE(squeeze->minimumWidth(), 0);
  QVERIFY(squeeze->property("_bq_wrap").toBool());

  lay_out(&row, nl + 6 + nr + 10);  // room again: the fixed width comes back
  QCOMPARE(pair->mode(), 1);
  QCOMPARE(fit::wrap_of(squeeze), 0);
  QCOMPARE(squeeze->minimumWidth(), full);
  QCOMPARE(squeeze->maximumWidth(), full);
}

void FitLayoutsTest::button_row_wraps_then_shrinks() {
  QWidget row;
  QFont f = row.font();
  f.setPointSize(10);
  std::vector<QLabel*> b;
  for (const char* t : {"Take profit", "Stop loss", "Trailing stop rest"}) {
    auto* l = new QLabel(QString::fromUtf8(t), &row);
    l->setFont(f);
    b.push_back(l);
  }
  b[2]->setFont(QFont(f.family(), 12));
  auto make = [&] {
    delete row.layout();
    auto* lay = new fit::ButtonRowLayout(&row);
    for (QLabel* l : b) lay->add_button(l);
    return lay;
  };
  make();
  int natural = 0;
  for (QLabel* l : b) natural += fit::_fit_tw(l);
  lay_out(&row, natural + 200);
  for (QLabel* l : b) {
    QCOMPARE(fit::wrap_of(l), 0);
    QCOMPARE(l->font(), fit::base_font(l));
  }
  QCOMPARE(b[2]->font().pointSize(), 12);

  // Too narrow for whole texts, wide enough for the longest words: wrap only.
  int words = 0;
  for (QLabel* l : b) words += fit::_fit_lw(l);
  lay_out(&row, words + 20);
  QCOMPARE(b[2]->font().pointSize(), 12);
  QVERIFY(fit::wrap_of(b[0]) > 0 || fit::wrap_of(b[2]) > 0);

  // Not even the words fit side by side at low (6): a line each, each
  // shrunk only as far as its own line asks, down to low at most.
  auto* lay = static_cast<fit::ButtonRowLayout*>(row.layout());
  lay_out(&row, 20);
  QCOMPARE(lay->lines().size(), std::size_t(3));
  for (QLabel* l : b) QVERIFY(l->font().pointSize() >= 6 && l->font().pointSize() <= fit::base_font(l).pointSize());
  QVERIFY(b[0]->y() < b[1]->y() && b[1]->y() < b[2]->y());
  QVERIFY(row.layout()->heightForWidth(20) > b[2]->height());

  // A new fitting of the same buttons measures with their first fonts.
  make();
  QCOMPARE(fit::base_font(b[2]).pointSize(), 12);
  lay_out(&row, natural + 200);
  QCOMPARE(b[2]->font().pointSize(), 12);
  QCOMPARE(b[0]->font().pointSize(), 10);
}

void FitLayoutsTest::brake_freezes_a_flapping_pair() {
  core::FakeClock clock;
  QWidget row;
  QWidget* left = block(&row, 120, 20);
  QWidget* right = block(&row, 100, 20);
  fit::PairOpts o;
  o.clock = &clock;
  auto* pair = new fit::PairLayout(&row, left, right, o);
  for (int i = 0; i < 12; ++i) {
    lay_out(&row, i % 2 ? 226 : 225);
    clock.advance(core::Seconds(0.05));
  }
  QVERIFY(pair->brake().frozen().has_value());
  int frozen = *pair->brake().frozen();
  int mode = pair->mode();
  lay_out(&row, frozen);  // frozen: the pass changes nothing
  QCOMPARE(pair->mode(), mode);
  lay_out(&row, 500);  // another width lays out again
  QCOMPARE(pair->mode(), 1);
  QVERIFY(!pair->brake().frozen());
}

// A caption in a room narrower than one of its words: the word is cut with
// "…" on a line of its own, the other words stay whole; a script that
// breaks between characters goes on more lines and nothing is cut.
void FitLayoutsTest::a_caption_in_a_fixed_room_is_cut_never_broken() {
  QFont f;
  f.setPixelSize(10);
  const QFontMetricsF fm(f);
  struct Case {
    const char* text;
    int room;
    bool cut;
  } cases[] = {
      {"Team mode", 200, false},
      {"Team mode", int(fm.horizontalAdvance(QStringLiteral("mode"))) + 1, false},
      {"Λειτουργία ομάδας", int(fm.horizontalAdvance(QStringLiteral("ομάδας"))) + 1, true},
      {"チームモード", int(fm.horizontalAdvance(QStringLiteral("チーム"))) + 1, false},
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    const fit::RoomLines out = fit::lines_in(text, f, c.room);
    QCOMPARE(out.cut, c.cut);
    for (const QString& line : out.text.split('\n')) QVERIFY2(fm.horizontalAdvance(line) <= c.room, qPrintable(line));
    if (!c.cut) QCOMPARE(QString(out.text).remove('\n').remove(' '), QString(text).remove(' '));
  }
  const fit::RoomLines greek = fit::lines_in(QString::fromUtf8("Λειτουργία ομάδας"), f, 40);
  QVERIFY(greek.text.endsWith(QString::fromUtf8("\nομάδας")));
  QVERIFY(greek.text.section('\n', 0, 0).endsWith(QChar(0x2026)));
}

// Japanese breaks between any two letters: a katakana word joined stays on
// one line however narrow the room, while the line may still break before
// and after it; a short word made one piece keeps together, and so do a
// value's short words; a word the breaker keeps whole anyway is left
// untouched.
void FitLayoutsTest::joined_words_break_only_between_them() {
  QFont f;
  f.setPixelSize(10);
  const QFontMetricsF fm(f);
  // The text's lines in a room one letter wide, the joiners taken out.
  auto lines = [&](const QString& text) {
    QTextLayout layout(text, f);
    QTextOption opt;
    opt.setWrapMode(QTextOption::WordWrap);  // as a wrapped label lays out
    layout.setTextOption(opt);
    QStringList out;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(fm.horizontalAdvance(QStringLiteral("チ")) + 1);
      out << text.mid(line.textStart(), line.textLength()).remove(QChar(0x2060)).trimmed();
    }
    layout.endLayout();
    return out;
  };
  QVERIFY(lines(QStringLiteral("メンバー")).size() > 1);  // unjoined: broken between its letters
  const struct {
    QString joined;
    QStringList want;
  } cases[] = {
      {fit::join_katakana(QStringLiteral("メンバー")), {QStringLiteral("メンバー")}},
      {fit::join_katakana(QStringLiteral("チームなし")), {QStringLiteral("チーム"), QStringLiteral("な"), QStringLiteral("し")}},
      {QStringLiteral("p (") + fit::one_piece(QStringLiteral("自分")) + ")", {QStringLiteral("p"), QStringLiteral("(自分)")}},
      // A value's short words whole; a run longer than a word (below) is a
      // phrase and breaks as its script does.
      {fit::short_words_whole(QStringLiteral("空席 (自動)")), {QStringLiteral("空席"), QStringLiteral("(自動)")}},
  };
  for (const auto& c : cases) QCOMPARE(lines(c.joined), c.want);
  const QString phrase = QStringLiteral("テーブルを選び直してください");
  QCOMPARE(fit::short_words_whole(phrase), phrase);
  for (const char* whole : {"εσείς", "คุณ", "you"})
    QCOMPARE(fit::one_piece(QString::fromUtf8(whole)), QString::fromUtf8(whole));
}

// Log lines with amounts, in scripts whose line breakers differ: Qt allows
// "2, / 000.00" after a closing bracket, and Thai's dictionary breaker
// breaks beside any character it does not know.
void FitLayoutsTest::numbers_stay_whole_where_texts_wrap() {
  const QString texts[] = {
      QStringLiteral("12:01:40  [Βήμα 2] 2,000.00 στον Παίκτη"),
      QStringLiteral("12:02:05  [ไม้ 2] 2,000.00 ที่เจ้ามือ ← AI เลือก"),
      QStringLiteral("[Pick 2] 12,345.00 (total 1,000.00)"),
      QStringLiteral("12:03:00  [Bước 2] 2.000,00 vào Nhà cái"),
  };
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(11);
  const QFontMetricsF fm(f);
  // Where a line starting at `at` of `text` splits a number that a line could hold.
  auto split = [&fm](const QString& text, int at, int previous_start, int room) {
    const int number = kit::number_start(text, at);
    return kit::inside_number(text, at) && previous_start < number &&
           fm.horizontalAdvance(text.mid(number).section(' ', 0, 0)) <= room;
  };
  for (const QString& text : texts)
    for (int room = 30; room <= 320; ++room) {
      const QString where = QStringLiteral("%1 in %2 px").arg(text).arg(room);
      // A word-wrapped label's lines.
      const QString joined = kit::numbers_whole(text);
      QTextLayout layout(joined, f);
      QTextOption opt;
      opt.setWrapMode(QTextOption::WordWrap);
      layout.setTextOption(opt);
      layout.beginLayout();
      int previous = 0;
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room);
        QVERIFY2(!split(joined, line.textStart(), previous, room), qPrintable(where + ": " + joined.mid(line.textStart())));
        previous = line.textStart();
      }
      layout.endLayout();
      // A caption cut into lines of a fixed room.
      const fit::RoomLines lines = fit::lines_in(text, f, room);
      int from = 0;
      previous = 0;
      for (const QString& line : lines.text.split('\n')) {
        if (line.endsWith(QChar(0x2026))) break;
        const int at = text.indexOf(line, from);
        QVERIFY2(at >= 0 && !split(text, at, previous, room), qPrintable(where + ": " + line));
        previous = at;
        from = at + int(line.size());
      }
    }
}

void FitLayoutsTest::font_searches() {
  fit::FontCache cache;
  QString family = QFont().family();
  QCOMPARE(fit::_fit_font(cache, QStringLiteral("a rather long text that never fits"), 5, family, 9, 6), 6);
  QCOMPARE(fit::_fit_font(cache, QStringLiteral("ok"), 500, family, 9, 6), 9);
  QVERIFY(cache.size() >= 4);
  cache.clear();
  QCOMPARE(cache.size(), std::size_t(0));
  QCOMPARE(fit::_word_fit(QString(), 4, family, 11), 11);
  QCOMPARE(fit::_word_fit(QStringLiteral("Incomprehensibilities"), 10, family, 11), 6);

  view::MonoFit mono(fit::mono_measure(cache, family));
  int size = mono.fit("0123456789", 1000, 11);
  QCOMPARE(size, 11);
}

void FitLayoutsTest::big_check() {
  QWidget parent;
  int calls = 0;
  fit::BigCheck on(&parent, QStringLiteral("Recovery"), false, [&] { ++calls; });
  on.resize(300, 30);
  QTest::mouseClick(&on, Qt::LeftButton);
  QVERIFY(on.checked());
  QCOMPARE(calls, 1);
  QCOMPARE(on.box_colour(), col("amber"));
  QCOMPARE(on.label_colour(), col("text"));
  QTest::mouseClick(on.label(), Qt::LeftButton, {}, QPoint(2, 2));
  QVERIFY(!on.checked());  // the label toggles too

  fit::BigCheck off(&parent, QStringLiteral("Locked"), false, [&] { ++calls; }, false);
  off.resize(300, 30);
  QTest::mouseClick(&off, Qt::LeftButton);
  QVERIFY(!off.checked());
  QCOMPARE(calls, 2);
  QCOMPARE(off.box_colour(), col("text_dim"));
  QCOMPARE(off.label_colour(), col("text_dim"));
  fit::BigCheck ticked(&parent, QStringLiteral("Locked"), true, {}, false, 15, QStringLiteral("#ff0000"));
  QCOMPARE(ticked.box_colour(), QColor("#ff0000"));
  QVERIFY(!off.grab().isNull());

  // The label follows the UI scale as the kit's labels do.
  fit::BigCheck small(&parent, QStringLiteral("Recovery"), false, {}, true, 15, {}, false, 0.6);
  fit::BigCheck large(&parent, QStringLiteral("Recovery"), false, {}, true, 15, {}, false, 1.5);
  QCOMPARE(small.label()->font().pixelSize(), kit::Scale(0.6).font_px(config::FS_BODY));
  QCOMPARE(large.label()->font().pixelSize(), kit::Scale(1.5).font_px(config::FS_BODY));
}

void FitLayoutsTest::ladder_box_marks_the_step() {
  QPlainTextEdit box;
  QTextCharFormat cur;
  cur.setBackground(QColor("#123456"));
  view::LadderMeta meta{5, 1, 5, 7};
  QString text = QStringLiteral(" 1.  $1      2.  $2      3.  $4      4.  $8      5. $16");
  fit::_set_ladder(&box, text, meta, 3, cur);
  QVERIFY(box.isReadOnly());
  QCOMPARE(box.toPlainText(), text);
  auto bg_at = [&](int pos) {
    QTextCursor c(box.document());
    c.setPosition(pos + 1);
    return c.charFormat().background().color();
  };
  QCOMPARE(bg_at(24), QColor("#123456"));
  QCOMPARE(bg_at(30), QColor("#123456"));
  QVERIFY(bg_at(23) != QColor("#123456"));
  QVERIFY(bg_at(31) != QColor("#123456"));
  fit::_set_ladder(&box, text, meta, 0, cur);
  QVERIFY(bg_at(24) != QColor("#123456"));
  fit::_set_ladder(nullptr, text, meta, 3, cur);  // no box: nothing
}

void FitLayoutsTest::ladder_budget_follows_the_host() {
  QWidget host;
  host.resize(400, 100);
  std::vector<int> budgets;
  QFont mono(QStringLiteral("Monospace"));
  auto* fitter = new fit::LadderFit(&host, mono, [&](int b) { budgets.push_back(b); });
  fitter->check();
  fitter->check();
  QCOMPARE(budgets.size(), std::size_t(1));
  host.resize(100, 100);
  fitter->check();
  QCOMPARE(budgets.back(), 12);  // never below 12
}

QTEST_MAIN(FitLayoutsTest)
#include "fit_layouts_test.moc"
