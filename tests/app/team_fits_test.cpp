// The team panel on real screens. The window with the panel open never
// passes the usable screen at any scale, and opening, closing and a restart
// with it open leave the window where and how large it was. The team
// graph's painted texts never cover each other or its lines, and its
// caption never clips, in every language at the smallest scale; the
// member cards' menus are flat in the input colour, their table search and
// table name read whole; the team total keeps room between per cent and money; a card without a report says it waits;
// step labels and event lines never show a raw placeholder.

#include <QtTest>
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include "app/offline_backend.h"
#include "app/screens/team_cards.h"
#include "app/screens/team_panel.h"
#include "app/view/painted.h"
#include "app/view/team_cards_view.h"
#include "i18n/i18n.h"
#include "widget_tests.h"
#include "window_fixture.h"

namespace team_fits_test {

using namespace brisquel;
using json = nlohmann::json;

namespace {

struct TeamBackend : app::OfflineBackend {
  json team = nullptr;
  service::TeamState team_state() const override {
    return team.is_null() ? nullptr : std::make_shared<const json>(team);
  }
  bool team_loaded() const override { return true; }
};

json a_member(const std::string& id, bool leader, bool me, json info = nullptr) {
  json m{{"user_id", id}, {"status", "joined"}, {"leader", leader}, {"me", me}, {"alive", true}, {"step", 2}};
  if (!info.is_null()) m["info"] = std::move(info);
  return m;
}

// A leader with two members: one reporting, one not yet.
json leader_team(double pnl = -123.45) {
  const json info{{"lad", {1, 2, 4}}, {"ev", json::array({json::array({"12:00:01", "lose", json::object(), 3})})}};
  return {{"name", "alpha"},
          {"leader", true},
          {"members", json::array({a_member("boss", true, true), a_member("ann", false, false, info),
                                   a_member("newbie", false, false)})},
          {"sum_pct", -1.23},
          {"sum_pnl", pnl},
          {"sum_cap", 10000},
          {"sum_cur", "usd"},
          {"tp_pct", 5},
          {"sl_pct", 10}};
}

struct Window {
  std::unique_ptr<testing::ScopedBase> base;
  TeamBackend backend;
  app::ManualScheduler sched;
  std::unique_ptr<app::Brisquel> w;

  // `keep`: the data folder of an earlier window (a restart).
  Window(QSize screen, int scale, bool open, const std::string& lang = "en",
         std::unique_ptr<testing::ScopedBase> keep = nullptr) {
    base = keep ? std::move(keep) : std::make_unique<testing::ScopedBase>(testing::source_resources());
    if (!keep_settings_) {
      testing::write_settings(nlohmann::ordered_json{{"team_panel_collapsed", !open},
                                                     {"ui_scale", scale},
                                                     {"ui_scale_v3", true},
                                                     {"lang", lang},
                                                     {"win_geom", std::to_string(6 * scale) + "x640+300+40"}});
    }
    backend.team = leader_team();
    backend.user_rec = {{"user_id", "boss"}};
    backend.tok = "tok";
    auto o = app::Brisquel::offscreen(&backend, &sched);
    o.screen = QRect(QPoint(0, 0), screen);
    w = std::make_unique<app::Brisquel>(o);
    screens::install_screens(*w);
    w->state().state_name = "MAIN";
    w->render();
    w->show();
    settle();
  }
  static inline bool keep_settings_ = false;
  screens::TeamPanel& panel() { return screens::TeamPanel::of(*w); }
  void settle() { testing::settle(sched); }
  QRect geom() const { return QRect(w->x(), w->y(), w->width(), w->height()); }
};

}  // namespace

class TeamFits : public QObject {
  Q_OBJECT

 private slots:
  // Opened at every scale on a small and a middle screen: the window stays
  // inside the screen, Settings and Start stay within reach; closed, the
  // window is back where and how large it was.
  void the_open_panel_stays_on_the_screen_and_closing_gives_the_window_back() {
    for (int sw : {1366, 1600})
      for (int scale : {70, 100, 150}) {
        const QString at = QStringLiteral("%1 px at %2 %").arg(sw).arg(scale);
        Window win(QSize(sw, 768), scale, false, "ru");
        const QRect closed = win.geom();
        win.panel()._team_toggle_collapse(false);
        win.settle();
        const QRect open = win.geom();
        QVERIFY2(open.left() >= 0 && open.right() < sw, qPrintable(at + QStringLiteral(": open at %1..%2").arg(open.left()).arg(open.right())));
        QVERIFY2(win.w->minimumWidth() <= sw, qPrintable(at));
        QVERIFY2(open.width() > closed.width(), qPrintable(at));
        for (const char* name : {"tab_settings", "start"}) {
          auto* x = win.w->findChild<QWidget*>(name);
          if (!x || !x->isVisible()) continue;
          const int right = x->mapTo(win.w.get(), QPoint(x->width(), 0)).x();
          QVERIFY2(right <= win.w->width(), qPrintable(at + " " + name));
        }
        win.panel()._team_toggle_collapse(true);
        win.settle();
        QCOMPARE(win.geom(), closed);
      }
  }

  // A restart with the panel open opens the window as it was before, and
  // its saved geometry is the closed one both times: nothing drifts.
  void a_restart_with_the_panel_open_keeps_width_and_place() {
    for (int scale : {70, 150}) {
      Window first(QSize(1600, 900), scale, false, "en");
      const QRect closed = first.geom();
      first.panel()._team_toggle_collapse(false);
      first.settle();
      const QRect open = first.geom();
      first.w->close();
      const std::string saved = first.w->settings().doc.value("win_geom", "");
      QCOMPARE(QString::fromStdString(saved), QStringLiteral("%1x%2+%3+%4").arg(closed.width()).arg(closed.height())
                                                  .arg(closed.x()).arg(closed.y()));
      auto base = std::move(first.base);
      first.w.reset();
      Window::keep_settings_ = true;
      Window again(QSize(1600, 900), scale, true, "en", std::move(base));
      Window::keep_settings_ = false;
      QCOMPARE(again.geom(), open);
      again.panel()._team_toggle_collapse(true);
      again.settle();
      QCOMPARE(again.geom(), closed);
    }
  }

  // Every painted text of the graph (scale labels, point numbers, the end
  // value, the window switch) stays clear of the others and of the lines,
  // areas and ball drawn with it, and inside the canvas: in every language
  // at the smallest scale, and in long and tall languages at two more. The
  // block's caption is whole and as wide as it needs.
  void graph_labels_and_caption_never_clip_or_overlap() {
    std::vector<std::pair<std::string, int>> runs;
    for (const char* lang : {"ko", "en", "ja", "th", "ru", "cn", "zh", "vi", "id", "pt", "tr", "el"}) runs.emplace_back(lang, 60);
    for (const char* lang : {"ko", "en", "ru", "th"})
      for (int scale : {70, 150}) runs.emplace_back(lang, scale);
    for (const auto& [lang, scale] : runs) {
      Window win(QSize(1920, 1080), scale, true, lang);
      auto* graph = win.w->findChild<screens::TeamGraph*>();
      QVERIFY(graph);
      const app::Shell& shell = *win.w;
      const view::TextSize size = [&shell](const std::string& text, view::GFont f) {
        const QFontMetricsF fm(shell.kit().font(config::FS_CAP, f == view::GFont::cap_bold));
        const QString t = QString::fromStdString(text);
        // A script drawn from a fallback face may stand taller than the face's line.
        return std::pair{fm.horizontalAdvance(t), std::max(fm.height(), fm.boundingRect(t).height())};
      };
      int fed = 1;
      // Falling to a loss, then a long series, then a rise to a gain at its end.
      for (int points : {1, 2, 200, 201}) {
        for (; fed < points; ++fed)
          graph->feed(leader_team(fed == 200 ? 2345.67 : -123.45 + 7.5 * ((fed * 37) % 11 - 5)));
        graph->draw();
        win.settle();
        win.panel()._team_fill();
        win.settle();
        const QString at = QStringLiteral("%1 %2 % %3 points").arg(QString::fromStdString(lang)).arg(scale).arg(points);
        const auto& prims = graph->picture().prims;
        const auto over = view::painted_overlaps(prims, size);
        QStringList faults;
        for (const auto& o : over) faults << QString::fromStdString(o);
        for (const auto& b : view::text_boxes(prims, size))
          if (b.x0 < -1 || b.y0 < -1 || b.x1 > graph->width() + 1 || b.y1 > graph->height() + 1)
            faults << QStringLiteral("%1 \"%2\" outside the canvas").arg(QString::fromStdString(b.tag), QString::fromStdString(b.text));
        QVERIFY2(faults.isEmpty(), qPrintable(at + ": " + faults.join("; ")));
        QLabel* cap = win.panel().graph_caption();
        QVERIFY(cap);
        QVERIFY2(cap->width() >= cap->minimumSizeHint().width(), qPrintable(at + ": caption cut: " + cap->text()));
        const int right = cap->mapTo(win.w.get(), QPoint(cap->width(), 0)).x();
        QVERIFY2(right <= graph->mapTo(win.w.get(), QPoint(graph->width(), 0)).x() + 1, qPrintable(at + ": caption past the block"));
      }
    }
  }

  // The cards' menus are flat in the input colour with the window's "▾";
  // the total keeps room between per cent and money; the card that has no
  // report yet says it waits for one and draws no empty graph.
  void cards_and_total_read_as_meant() {
    for (int scale : {70, 150}) {
      Window win(QSize(1920, 1080), scale, true, "ru");
      win.panel()._team_fill();
      win.settle();
      auto* menu = win.w->findChild<QComboBox*>("team_tbl_menu");
      QVERIFY(menu);
      const QImage shot = menu->grab().toImage();
      const QColor mid = shot.pixelColor(shot.width() * 3 / 4, shot.height() / 2);
      QVERIFY2(mid.lightness() < 80, qPrintable(mid.name()));  // the input colour, not a light native box
      // The arrow is drawn inside the box (no glyph the fonts may lack).
      int ink = 0;
      for (int x = shot.width() - shot.height(); x < shot.width() - 1; ++x)
        for (int y = 1; y < shot.height() - 1; ++y) ink = std::max(ink, shot.pixelColor(x, y).lightness());
      QVERIFY2(ink > 100, qPrintable(QString::number(ink)));
      for (QLabel* l : win.w->findChildren<QLabel*>()) QVERIFY2(!l->text().contains(QChar(0x25BE)), qPrintable(l->text()));
      // The table search takes its row, so its hint reads whole.
      auto* search = win.w->findChild<QLineEdit*>("team_room_search");
      QVERIFY(search);
      QVERIFY2(search->width() > QFontMetrics(search->font()).horizontalAdvance(search->placeholderText()) + win.w->px(8),
               qPrintable(QStringLiteral("%1 px for %2").arg(search->width()).arg(search->placeholderText())));

      QLabel* pct = win.panel().pct_label();
      auto* usd = win.w->findChild<QLabel*>("team_usd");
      QVERIFY(pct && usd);
      const QPoint p_end = pct->mapTo(win.w.get(), QPoint(pct->width(), 0));
      const QPoint u_at = usd->mapTo(win.w.get(), QPoint(0, 0));
      const QFontMetrics fm(pct->font());
      const int ink_end = pct->mapTo(win.w.get(), QPoint(0, 0)).x() + fm.horizontalAdvance(pct->text());
      if (std::abs(u_at.y() - pct->mapTo(win.w.get(), QPoint(0, 0)).y()) < pct->height())  // same row
        QVERIFY2(u_at.x() - std::max(ink_end, p_end.x() - pct->width()) >= win.w->px(4),
                 qPrintable(QStringLiteral("%1 | %2").arg(pct->text(), usd->text())));

      int waiting = 0, reporting = 0;
      for (auto* card : win.w->findChildren<QFrame*>("team_card")) {
        auto* wait = card->findChild<QLabel*>("team_waiting");
        auto* mini = card->findChild<QWidget*>("team_mini");
        QVERIFY(wait && mini);
        if (wait->isVisibleTo(card)) {
          ++waiting;
          QCOMPARE(wait->text().toStdString(), win.w->i18n().t("team_no_report"));
          QVERIFY(!mini->isVisibleTo(card));
        } else {
          ++reporting;
          QVERIFY(mini->isVisibleTo(card));
          for (QLabel* ev : card->findChildren<QLabel*>("team_event"))
            QVERIFY2(!ev->text().contains('{'), qPrintable(ev->text()));
        }
      }
      QCOMPARE(waiting, 1);
      QCOMPARE(reporting, 1);
    }
  }

  // A table's name that does not fit beside the recovery mark keeps its
  // words: the mark goes below it instead of cutting it to "Speed Bacc…".
  void the_room_name_stays_whole_beside_the_recovery_mark() {
    for (const char* lang : {"ja", "el", "ru", "th"})
      for (int scale : {60, 70}) {
        Window win(QSize(1366, 768), scale, true, lang);
        json team = leader_team();
        team["members"][1]["info"]["room_now"] = "Speed Baccarat A";
        team["members"][1]["info"]["rec"] = 2.0;
        win.backend.team = team;
        win.panel()._team_fill();
        win.settle();
        const QString at = QStringLiteral("%1 %2 %").arg(lang).arg(scale);
        auto* room = win.w->findChild<QLabel*>("team_room_now");
        auto* rec = win.w->findChild<QLabel*>("team_recovery");
        QVERIFY2(room && rec && rec->isVisible() && !rec->text().isEmpty(), qPrintable(at));
        QVERIFY2(room->text() == QStringLiteral("Speed Baccarat A"), qPrintable(at + ": " + room->text()));
        QVERIFY2(room->width() >= QFontMetrics(room->font()).horizontalAdvance(room->text()), qPrintable(at));
        const QRect r(room->mapTo(win.w.get(), QPoint(0, 0)), room->size());
        const QRect m(rec->mapTo(win.w.get(), QPoint(0, 0)), rec->size());
        QVERIFY2(!r.intersects(m), qPrintable(at));
      }
  }

  // Under a title it has no room beside, the leave or disband button keeps
  // the room it keeps beside the title rather than touch its letters.
  void the_leave_button_under_the_title_keeps_its_room() {
    for (const char* lang : {"el", "ru"}) {
      Window win(QSize(1366, 768), 60, true, lang);
      auto* leave = win.w->findChild<QWidget*>("team_leave");
      QVERIFY2(leave && leave->isVisible(), lang);
      QLabel* title = nullptr;
      for (auto* l : leave->parentWidget()->findChildren<QLabel*>())
        if (l->text().toStdString() == win.w->i18n().t("team_title")) title = l;
      QVERIFY2(title, lang);
      const int title_bottom = title->mapTo(win.w.get(), QPoint(0, title->height())).y();
      const int leave_top = leave->mapTo(win.w.get(), QPoint(0, 0)).y();
      QVERIFY2(leave_top > title->mapTo(win.w.get(), QPoint(0, 0)).y(), lang);  // below the title at this width
      QVERIFY2(leave_top - title_bottom >= win.w->px(6),
               qPrintable(QStringLiteral("%1: %2 px").arg(lang).arg(leave_top - title_bottom)));
    }
  }

  // The step label is a position in every language; an event line whose
  // values the summary left out drops them with their words.
  void step_labels_and_event_lines_show_no_placeholder() {
    const json m{{"step", 2}, {"info", {{"lad", {1, 2, 4}}}}};
    for (const char* lang : {"ko", "en", "ru", "th", "ja", "cn", "zh", "vi", "id", "el", "pt", "tr"}) {
      i18n::I18n tr(lang);
      const std::string s = view::team_step_text(m, tr);
      QCOMPARE(QString::fromStdString(s), QString::fromStdString("▶ " + tr.t("step_n", {{"n", 2}})));
      QVERIFY2(s.find('{') == std::string::npos && s.find('2') != std::string::npos, s.c_str());
    }
    struct Case {
      const char* text;
      json vals;
      const char* want;
    } cases[] = {
        {"LOSE -{amount} → step {step} (total {pnl})", json::object(), "LOSE"},
        {"LOSE -{amount} → step {step} (total {pnl})", {{"amount", "$5"}}, "LOSE -$5"},
        {"LOSE -{amount} → step {step} (total {pnl})", {{"step", 3}, {"pnl", "-$9"}}, "LOSE → step 3 (total -$9)"},
        {"LOSE -{amount} → step {step} (total {pnl})", {{"amount", "$5"}, {"step", 3}, {"pnl", "-$9"}},
         "LOSE -$5 → step 3 (total -$9)"},
        {"Bet {side} {amount}", {{"side", "P"}}, "Bet P"},
    };
    for (const auto& c : cases) QCOMPARE(QString::fromStdString(i18n::fill_present(c.text, c.vals)), QString(c.want));
  }
};

BRISQUEL_QT_TEST(team_fits_test, TeamFits)

}  // namespace team_fits_test

#include "team_fits_test.moc"
