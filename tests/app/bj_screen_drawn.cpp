// The blackjack screen as drawn: its run tab carries the baccarat run tab's
// P&L card (the same picture for the same hands, its head folds it), a tab
// pressed while on view stays where the user scrolled it, and a Save's
// confirmation shows without the user scrolling to find it.

#include <QtTest>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include "app/kit/round_widgets.h"
#include "app/screens/pnl_card.h"
#include "two_games_rig.h"
#include "widget_tests.h"

namespace bj_screen_drawn {

using namespace brisquel;
using json = nlohmann::json;
using Json = nlohmann::ordered_json;
using testing::BaccaratStub;
using testing::BlackjackStub;
using testing::GameRig;

namespace {

// One happening of a session, in neither game's words.
struct Hand {
  enum Kind { won, blackjack, lost, push, stake, restart } kind;
  double pnl = 0;  // the session P&L after a settled hand
};

json bj_event(const Hand& h, int i) {
  const std::string t = "12:00:" + std::to_string(10 + i % 50);
  switch (h.kind) {
    case Hand::stake: return {{"t", t}, {"code", "bet"}, {"vals", {{"amount", 5}, {"step", 1}, {"tc", 0}}}};
    case Hand::restart: return {{"t", t}, {"code", "tp_restart"}, {"vals", json::object()}};
    default: break;
  }
  const char* res = h.kind == Hand::won ? "win" : h.kind == Hand::blackjack ? "bj" : h.kind == Hand::lost ? "lose" : "push";
  return {{"t", t}, {"code", "hand_done"}, {"vals", {{"res", res}, {"net", 5}, {"pnl", h.pnl}, {"n", i}}}};
}

core::EngineEvent baccarat_event(const Hand& h) {
  const char* code = h.kind == Hand::won || h.kind == Hand::blackjack ? "win"
                     : h.kind == Hand::lost                           ? "lose"
                     : h.kind == Hand::push                           ? "lose_one"
                     : h.kind == Hand::stake                          ? "bet"
                                                                      : "tp_restart";
  return {"12:00:00", code, "", {{"amount", 5}, {"pnl", h.pnl}}};
}

QWidget* graph_of(app::Brisquel& w) { return w.findChild<QWidget*>("pnl_cv"); }
QString count_of(app::Brisquel& w) {
  auto* l = w.findChild<QLabel*>("pnl_cnt");
  return l ? l->text() : QString("<none>");
}

// The graph as the user sees it, at one size for both games.
QImage picture_of(app::Brisquel& w) {
  QWidget* g = graph_of(w);
  if (!g) return {};
  g->resize(460, g->height());
  return g->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels of `a` unlike `b` (all of them when the sizes differ).
int pixels_apart(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return std::max(1, a.width() * a.height());
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

QAbstractButton* tab_button(app::Brisquel& w, const QString& label) {
  for (auto* b : w.findChildren<kit::RoundButton*>())
    if (b->text() == label) return b;
  return nullptr;
}

}  // namespace

class BjScreenDrawn : public QObject {
  Q_OBJECT

 private slots:
  // The same hands fed to each game's screen draw the same card: scale,
  // areas, high mark, hand numbers, window switch, the stake in play, the
  // count in the head.
  void the_pnl_card_is_the_baccarat_card_for_the_same_hands() {
    std::vector<Hand> mixed = {{Hand::won, 10}, {Hand::lost, 4}, {Hand::push, 4}, {Hand::blackjack, 19},
                               {Hand::lost, -6}, {Hand::lost, -20}, {Hand::won, -12}};
    std::vector<Hand> pending = mixed;
    pending.push_back({Hand::stake});
    std::vector<Hand> restarted = mixed;
    restarted.push_back({Hand::restart});
    restarted.insert(restarted.end(), {{Hand::won, 5}, {Hand::lost, -3}, {Hand::won, 2}});
    std::vector<Hand> long_run;
    for (int i = 0; i < 58; ++i) long_run.push_back({i % 3 ? Hand::won : Hand::lost, 30 * std::sin(i / 5.0) + i});
    const struct Case {
      const char* name;
      const std::vector<Hand>& hands;
      Json settings;
    } cases[] = {
        {"wins, losses, a push and a blackjack", mixed, Json::object()},
        {"a stake on the table after the last hand", pending, Json::object()},
        {"a new series after a take-profit restart", restarted, Json::object()},
        {"more hands than the last fifty", long_run, Json::object()},
        {"the whole session, with bars", long_run, Json{{"pnl_window", 0}, {"pnl_bars", true}}},
    };
    for (const Case& c : cases) {
      GameRig<BaccaratStub> bac("MAIN", "run", c.settings, QSize(520, 900));
      GameRig<BlackjackStub> bj("BJ_MAIN", "run", c.settings, QSize(520, 900));
      json events = json::array();
      for (std::size_t i = 0; i < c.hands.size(); ++i) {
        events.push_back(bj_event(c.hands[i], int(i)));
        bac.stub.st.events.push_back(baccarat_event(c.hands[i]));
      }
      bac.stub.st.event_total = std::int64_t(c.hands.size());
      {
        std::lock_guard g(bj.stub.m);
        bj.stub.st = {{"events", events}, {"event_total", c.hands.size()}, {"pnl", 0}, {"played", 0}};
      }
      bac.run_tab()->_refresh_status();
      bj.bj()->_bj_tick(false);
      bac.run_out();
      bj.run_out();
      QVERIFY2(graph_of(*bj.w), c.name);
      QCOMPARE(count_of(*bj.w), count_of(*bac.w));
      const QImage want = picture_of(*bac.w), got = picture_of(*bj.w);
      QVERIFY2(!want.isNull(), c.name);
      QVERIFY2(pixels_apart(got, want) == 0, c.name);
      // Nothing drawn would be the same nothing: the graph shows the hands.
      QVERIFY2(pixels_apart(got, QImage(got.size(), got.format())) > 0, c.name);
    }
  }

  // The card's head folds and opens it on the blackjack screen too, and the
  // series goes on across the rebuild.
  void the_head_folds_the_card_and_the_series_stays() {
    GameRig<BlackjackStub> bj("BJ_MAIN", "run", Json::object(), QSize(520, 900));
    {
      std::lock_guard g(bj.stub.m);
      bj.stub.st = {{"events", {bj_event({Hand::won, 5}, 0), bj_event({Hand::lost, 1}, 1)}}, {"event_total", 2}};
    }
    bj.bj()->_bj_tick(false);
    bj.run_out();
    QVERIFY(graph_of(*bj.w));
    screens::PnlCard::of(*bj.w).toggle_graph();
    bj.settle();
    QVERIFY(!graph_of(*bj.w));
    QVERIFY(bj.w->findChild<QWidget*>("pnl_card"));
    QCOMPARE(bj.w->settings().doc.value("pnl_graph_open", true), false);
    screens::PnlCard::of(*bj.w).toggle_graph();
    bj.settle();
    QVERIFY(graph_of(*bj.w));
    QCOMPARE(bj.bj()->pnl().hands(), std::int64_t(2));
    QCOMPARE(bj.bj()->pnl().series().back(), 1.0);
  }

  // Pressing the tab on view changes nothing: no rebuild, the page where the
  // user scrolled it. Another tab opens at its top.
  void the_tab_on_view_pressed_keeps_its_place() {
    GameRig<BlackjackStub> bj("BJ_MAIN", "bet", Json{{"bj", {{"cnt_on", true}}}}, QSize(520, 520));
    QScrollArea* page = bj.bj()->scroll();
    QVERIFY(page);
    QScrollBar* bar = page->verticalScrollBar();
    QVERIFY2(bar->maximum() > 200, "the bet tab overflows the window");
    bar->setValue(200);
    const int builds = bj.bj()->builds();
    QAbstractButton* bet = tab_button(*bj.w, QString::fromStdString(bj.w->i18n().t("bj_tab_bet")));
    QVERIFY(bet);
    QTest::mouseClick(bet, Qt::LeftButton);
    bj.settle();
    QCOMPARE(bj.bj()->builds(), builds);
    QCOMPARE(bj.bj()->scroll(), page);
    QCOMPARE(bar->value(), 200);

    QAbstractButton* rules = tab_button(*bj.w, QString::fromStdString(bj.w->i18n().t("bj_tab_rules")));
    QVERIFY(rules);
    QTest::mouseClick(rules, Qt::LeftButton);
    bj.settle();
    QCOMPARE(bj.bj()->builds(), builds + 1);
    QCOMPARE(bj.bj()->scroll()->verticalScrollBar()->value(), 0);
  }

  // Each Save of the bet tab, pressed at the bottom edge of the page, shows
  // its confirmation inside the visible part.
  void a_save_pressed_at_the_bottom_edge_shows_its_confirmation() {
    GameRig<BlackjackStub> bj("BJ_MAIN", "bet",
                              Json{{"bj", {{"cnt_on", true}, {"sizing", "ladder"}, {"ladder", {1, 3, 7}}}}},
                              QSize(520, 520));
    // One Save per card: the amounts (ladder included), the count, the bankroll.
    const auto buttons = bj.bj()->content()->findChildren<QAbstractButton*>("bj_save_btn");
    QCOMPARE(buttons.size(), 3);
    QVERIFY(!bj.bj()->content()->findChild<QWidget*>("save_table"));
    for (int i = 0; i < buttons.size(); ++i) {
      QAbstractButton* save = bj.bj()->content()->findChildren<QAbstractButton*>("bj_save_btn").value(i);
      QVERIFY(save);
      QScrollArea* page = bj.bj()->scroll();
      page->verticalScrollBar()->setValue(0);
      page->ensureWidgetVisible(save, 0, 0);  // the button just inside the bottom edge
      bj.settle();
      QTest::mouseClick(save, Qt::LeftButton);
      bj.settle();
      QLabel* said = nullptr;
      for (auto* l : bj.bj()->content()->findChildren<QLabel*>("bj_saved"))
        if (!l->text().isEmpty()) said = l;
      QVERIFY2(said, qPrintable(QString("save %1 said nothing").arg(i)));
      const QRect seen = page->viewport()->rect();
      const QRect at(said->mapTo(page->viewport(), QPoint(0, 0)), said->size());
      QVERIFY2(seen.contains(at), qPrintable(QString("save %1: its line at %2..%3, the page shows 0..%4")
                                                  .arg(i).arg(at.top()).arg(at.bottom()).arg(seen.bottom())));
      said->clear();
    }
  }

  // The amounts card's one Save takes a ladder step still being typed.
  void the_amounts_save_keeps_the_ladder_step_being_typed() {
    GameRig<BlackjackStub> bj("BJ_MAIN", "bet", Json{{"bj", {{"sizing", "ladder"}, {"ladder", {1, 3, 7}}}}},
                              QSize(520, 900));
    QVERIFY(QTest::qWaitForWindowActive(bj.w.get()));
    auto* step = bj.bj()->content()->findChild<QLineEdit*>("bj_step_2");
    QVERIFY(step);
    step->setFocus();
    step->selectAll();
    QTest::keyClicks(step, "1,000");
    QAbstractButton* save = bj.bj()->content()->findChildren<QAbstractButton*>("bj_save_btn").value(0);
    QVERIFY(save);
    QTest::mouseClick(save, Qt::LeftButton);
    bj.settle();
    QCOMPARE(testing::read_settings()["bj"]["ladder"], Json({1, 1000, 7}));
  }
};

}  // namespace bj_screen_drawn

BRISQUEL_QT_TEST(bj_screen_drawn, bj_screen_drawn::BjScreenDrawn)
#include "bj_screen_drawn.moc"
