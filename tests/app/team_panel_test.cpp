// The team panel in the window. Against a stub backend: every view builds,
// the open panel is built once and re-attached, its wheel never scrolls the
// main screen, a notice shows within one tick, a member stop while running
// leaves READY with the member message, a start outside READY starts
// nothing, the socket mark follows the socket, two refreshes during a blink
// leave one blink. Against the fake service with the real backend: the
// verbs' bodies, refusals as warnings, an assignment that came with a stop
// comes again, and the next report carries the acknowledgements and `info`.

#include <QtTest>
#include <QTextBoundaryFinder>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QWheelEvent>

#include "app/fit/fit.h"
#include "app/kit/round_widgets.h"
#include "app/kit/scale.h"
#include "app/offline_backend.h"
#include "app/screens/run_tab.h"
#include "app/screens/team_panel.h"
#include "tab_rig.h"
#include "widget_tests.h"
#include "window_fixture.h"

namespace team_panel_test {

using namespace brisquel;
using json = nlohmann::json;
using testing::FakeResponse;
using testing::TabRig;

namespace {

struct StubTeam : app::OfflineBackend {
  json team = nullptr;
  bool loaded = true;
  bool ws = false;
  service::TeamPending pending;
  std::vector<std::pair<std::optional<json>, std::optional<json>>> acks;
  json info;
  bool started = false;

  service::TeamState team_state() const override {
    return team.is_null() ? nullptr : std::make_shared<const json>(team);
  }
  bool team_loaded() const override { return loaded; }
  bool ws_connected() const override { return ws; }
  service::TeamPending team_pending() override { return std::exchange(pending, {}); }
  void team_ack(const std::optional<json>& c, const std::optional<json>& a) override { acks.emplace_back(c, a); }
  std::vector<std::pair<json, std::string>> whys;  // commands acknowledged but not carried out
  void team_ack_why(const json& c, const std::string& why) override { whys.emplace_back(c, why); }
  void set_team_info(const json& d) override { info = d; }
  bool start_bot(const config::Settings&) override { return started = true; }
};

// A round button's caption laid out in the box the button draws it in:
// true when a line ends inside a word (the word did not fit the box).
bool breaks_inside_a_word(const kit::RoundButton* b) {
  const QString text = b->text();
  QTextLayout layout(text, b->font());
  QTextOption opt;
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(opt);
  layout.beginLayout();
  std::vector<int> starts;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(b->text_box_w(b->width()));
    starts.push_back(line.textStart());
  }
  layout.endLayout();
  for (int at : starts)
    if (at > 0 && !text[at - 1].isSpace() && !text[at].isSpace()) return true;
  return false;
}

json member(const std::string& id, bool leader = false, bool me = false) {
  return {{"user_id", id}, {"status", "joined"}, {"leader", leader}, {"me", me}, {"alive", true}};
}

json a_team(bool leader, int others = 2) {
  json members = json::array({member("boss", true, leader)});
  for (int i = 0; i < others; ++i) members.push_back(member("m" + std::to_string(i), false, !leader && i == 0));
  return {{"name", "alpha"},   {"leader", leader}, {"members", members}, {"sum_pct", -3.456}, {"sum_pnl", -12.5},
          {"sum_cap", 1000}, {"sum_cur", "usd"},   {"tp_pct", 5},        {"sl_pct", 10}};
}

// Each view of the team panel, with the team it is built from.
struct TeamView {
  const char* what;
  json team;
};
std::vector<TeamView> team_views() {
  return {{"none", nullptr},
          {"invited", json{{"invited", true}, {"leader", "captain01"}, {"team_name", "Night Owls"}}},
          {"leader", a_team(true)},
          {"member", a_team(false)}};
}

struct StubWindow {
  std::unique_ptr<testing::ScopedBase> base = std::make_unique<testing::ScopedBase>(testing::source_resources());
  StubTeam backend;
  app::ManualScheduler sched;
  std::unique_ptr<app::Brisquel> w;
  std::vector<std::string> warnings;
  int start_tries = 0;  // the run tab's Start went as far as a question or a warning

  explicit StubWindow(bool open, json team = nullptr, const std::string& lang = {}, int scale = 100) {
    nlohmann::ordered_json s{{"team_panel_collapsed", !open}, {"ui_scale", scale}, {"ui_scale_v3", true}};
    if (!lang.empty()) s["lang"] = lang;
    testing::write_settings(s);
    backend.team = std::move(team);
    backend.user_rec = {{"user_id", "kim"}};
    backend.tok = "tok";
    w = std::make_unique<app::Brisquel>(app::Brisquel::offscreen(&backend, &sched));
    screens::install_screens(*w);
    panel().warn_box = [this](const std::string& t) { warnings.push_back(t); };
    run()->ask_box = [this](const std::string&) {
      ++start_tries;
      return false;
    };
    run()->warn_box = [this](const std::string&) { ++start_tries; };
    w->state().state_name = "MAIN";
    w->render();
    settle();
  }
  screens::TeamPanel& panel() { return screens::TeamPanel::of(*w); }
  screens::RunTab* run() { return w->findChild<screens::RunTab*>("run_tab"); }
  void settle() { testing::settle(sched); }
  void tick() {
    panel()._team_refresh();
    settle();
  }
  // A start the tick began runs on the run tab's worker: waits for its answer.
  void answered() {
    QTRY_VERIFY_WITH_TIMEOUT(!run()->busy(), 30000);
    settle();
  }
};

// What is wrong with a collapsed strip's captions: a word wider than its
// label, a text below the least size, a caption of the program's own cut.
QStringList strip_faults(const QWidget* strip) {
  QStringList out;
  for (QLabel* l : strip->findChildren<QLabel*>()) {
    if (!l->isVisible() || l->text().isEmpty()) continue;
    const QFontMetricsF fm(l->font());
    const double room = l->contentsRect().width();
    // Its words as a reader takes them: a word of a script the line
    // breaker breaks anywhere ("團隊模式", "メンバー") read split as
    // "團隊模 / 式" is no word.
    const QStringList words = fit::caption_words(l->text());
    for (const QString& word : words)
      if (fm.horizontalAdvance(word) > room)
        out << QStringLiteral("\"%1\" needs %2 px, has %3").arg(word).arg(fm.horizontalAdvance(word)).arg(room);
  }
  for (QLabel* l : strip->findChildren<QLabel*>()) {
    if (!l->isVisible() || l->text().isEmpty()) continue;
    if (l->font().pixelSize() < kit::Scale::least_px())
      out << QStringLiteral("\"%1\" drawn at %2 px").arg(l->text()).arg(l->font().pixelSize());
    if (l->text().contains(QChar(0x2026)) && (l->toolTip().isEmpty() || !l->property("_peer_text").toBool()))
      out << QStringLiteral("\"%1\" is cut").arg(l->text());
  }
  return out;
}

}  // namespace

class TeamPanelTest : public QObject {
  Q_OBJECT

 private slots:
  void every_view_builds_with_its_controls() {
    struct Case {
      const char* what;
      json team;
      bool loaded;
      bool open;
      std::vector<const char*> names;  // objects the view must hold
    } cases[] = {
        {"strip before the first read", nullptr, false, false, {}},
        {"none, open", nullptr, true, true, {"team_name_entry", "team_create"}},
        {"invited, open", json{{"invited", true}, {"leader", "<b>lee</b>"}, {"team_name", "x"}}, true, true,
         {"team_accept", "team_decline"}},
        {"leader", a_team(true), true, true,
         {"team_invite_entry", "team_invite", "team_save", "team_start_all", "team_stop_all", "team_reset",
          "team_graph_host", "team_cards_host", "team_leave"}},
        {"member", a_team(false), true, true, {"team_my_start", "team_my_stop", "team_leave"}},
    };
    for (const auto& c : cases) {
      StubWindow sw(c.open, c.team);
      sw.backend.loaded = c.loaded;
      sw.w->render();
      sw.settle();
      for (const char* n : c.names) QVERIFY2(sw.w->findChild<QWidget*>(n), (std::string(c.what) + ": " + n).c_str());
      if (!c.open) QVERIFY(sw.panel().strip());
    }
    // Peer texts stay plain: the inviter's id is never markup.
    StubWindow inv(false, json{{"invited", true}, {"leader", "<b>lee</b>"}, {"team_name", "x"}});
    for (QLabel* l : inv.w->findChildren<QLabel*>())
      if (l->text().contains("lee")) QCOMPARE(l->textFormat(), Qt::PlainText);
  }

  // The collapsed strip is narrow: each word of its captions (a CJK
  // caption breaks between its characters) fits the width its label has,
  // in every language, from the smallest scale to the largest, at the
  // language's least text size or above; the program's own captions are
  // never cut (a name the service gave may be, whole in the tooltip).
  //
  // A strip that failed to build says so in a strip as wide, whose words
  // fit it too: a wider one narrowed the main column until its tabs broke
  // "배팅금액설 / 정" at 60 %.
  void every_strip_caption_fits_the_strip_word_by_word() {
    for (const char* lang : {"ko", "en", "ja", "th", "ru", "cn", "zh", "vi", "id", "pt", "tr", "el"})
      for (int scale : {60, 70, 125}) {
        int width = 0;  // the first strip's
        for (const auto& c : team_views()) {
          StubWindow sw(false, c.team, lang, scale);
          sw.w->show();
          sw.settle();
          QWidget* strip = sw.panel().strip();
          QVERIFY(strip);
          width = width ? width : strip->width();
          const QStringList out = strip_faults(strip);
          QVERIFY2(out.isEmpty(), qPrintable(QStringLiteral("%1 %2 % %3: ").arg(lang).arg(scale).arg(c.what) + out.join("; ")));
        }
        StubWindow sw(false, nullptr, lang, scale);
        sw.w->hooks().team_builder = [](QWidget*) { throw std::runtime_error("team state could not be read"); };
        for (bool collapsed : {false, true}) {  // each a whole build
          sw.w->settings().doc["team_panel_collapsed"] = collapsed;
          sw.w->render();
        }
        sw.w->show();
        sw.settle();
        QWidget* failed = sw.w->findChild<QWidget*>("team_strip_failed");
        QVERIFY(failed);
        QStringList out = strip_faults(failed);
        if (failed->width() != width) out << QStringLiteral("%1 px wide, the strip %2").arg(failed->width()).arg(width);
        QVERIFY2(out.isEmpty(), qPrintable(QStringLiteral("%1 %2 % failed: ").arg(lang).arg(scale) + out.join("; ")));
      }
  }

  // Long and tall languages at a small and a large scale: every view's rows
  // wrap or stack inside the panel; nothing is cut at its right edge, nothing
  // scrolls sideways, no button caption breaks inside a word, and the
  // combined block's texts stay on one line where the row has room for them.
  void every_open_view_fits_its_panel_in_long_languages() {
    for (const char* lang : {"ko", "en", "th", "ru"})
      for (int scale : {70, 150})
        for (const auto& c : team_views()) {
          StubWindow sw(true, c.team, lang, scale);
          sw.w->show();
          sw.settle();
          sw.panel()._team_fill();
          sw.settle();
          QWidget* panel = sw.panel().panel();
          QVERIFY(panel);
          const QWidget* win = sw.w.get();
          auto right_of = [win](const QWidget* x) { return x->mapTo(win, QPoint(x->width(), 0)).x(); };
          const QWidget* handle = panel->findChild<QWidget*>("team_handle");
          QVERIFY(handle);
          const int frame_right = handle->mapTo(win, QPoint(0, 0)).x();
          QScrollArea* scroll = sw.panel().scroll();
          QStringList out;
          if (scroll) {
            if (scroll->widget()->width() > scroll->viewport()->width() || scroll->horizontalScrollBar()->isVisible())
              out << QStringLiteral("content %1 px in a %2 px view")
                         .arg(scroll->widget()->width())
                         .arg(scroll->viewport()->width());
          }
          for (QWidget* x : panel->findChildren<QWidget*>()) {
            // The frame holds the handle, which sits right of the content.
            if (!x->isVisible() || x == handle || handle->isAncestorOf(x) || x->isAncestorOf(handle) ||
                qobject_cast<QScrollBar*>(x) ||
                x->objectName().startsWith(QStringLiteral("qt_")))
              continue;
            if (scroll && (x == scroll || x == scroll->viewport())) continue;
            const bool inside = scroll && scroll->viewport()->isAncestorOf(x);
            const int limit = inside ? right_of(scroll->viewport()) : frame_right;
            const QString name = x->objectName().isEmpty() ? QString::fromLatin1(x->metaObject()->className())
                                                            : x->objectName();
            if (right_of(x) > limit)
              out << QStringLiteral("%1 ends at %2, past %3").arg(name).arg(right_of(x)).arg(limit);
            auto* l = qobject_cast<QLabel*>(x);
            if (l && !l->wordWrap() && !l->text().isEmpty() && l->minimumSizeHint().width() > l->width() + 1)
              out << QStringLiteral("%1 needs %2 px, has %3").arg(name).arg(l->minimumSizeHint().width()).arg(l->width());
            if (auto* b = qobject_cast<kit::RoundButton*>(x); b && breaks_inside_a_word(b))
              out << QStringLiteral("%1 \"%2\" breaks inside a word at %3 px").arg(name, b->text()).arg(b->width());
          }
          for (const char* n : {"team_usd", "team_target", "team_name_line", "team_msg"})
            if (auto* l = panel->findChild<QLabel*>(n)) {
              const QFontMetrics fm(l->font());
              const int one_line = fm.horizontalAdvance(l->text()) + l->contentsMargins().left() + l->contentsMargins().right();
              if (!l->text().isEmpty() && one_line <= l->parentWidget()->width() - sw.w->px(8) &&
                  l->height() >= 2 * fm.lineSpacing())
                out << QStringLiteral("%1 wraps (%2 px of text in a %3 px row)").arg(n).arg(one_line).arg(l->parentWidget()->width());
            }
          QVERIFY2(out.isEmpty(),
                   qPrintable(QStringLiteral("%1 %2 % %3: ").arg(lang).arg(scale).arg(c.what) + out.join("; ")));
        }
  }

  // The combined block's texts wrap at the width the panel has now: narrowed
  // by hand they stay inside it, widened again they take one line each.
  void the_combined_texts_follow_the_panels_width() {
    json stopped = a_team(true);
    stopped["stopped"] = true;
    stopped["stop_why"] = "sl";
    stopped["resume_in"] = 100;
    StubWindow sw(true, stopped, "en", 100);
    sw.w->show();
    sw.settle();
    const QStringList names{"team_usd", "team_target", "team_name_line", "team_msg"};
    // Each text inside its row, and on one line where the row has room for it.
    auto check = [&names](StubWindow& sw, const char* when) {
      sw.panel()._team_fill();
      sw.settle();
      QWidget* panel = sw.panel().panel();
      QVERIFY(panel);
      for (const QString& n : names) {
        auto* l = panel->findChild<QLabel*>(n);
        QVERIFY(l);
        QWidget* row = l->parentWidget();
        const QString where = QStringLiteral("%1: %2 (%3 px in a %4 px row)").arg(when, n).arg(l->width()).arg(row->width());
        QVERIFY2(l->x() + l->width() <= row->width(), qPrintable(where));
        const QFontMetrics fm(l->font());
        const int one_line = fm.horizontalAdvance(l->text()) + l->contentsMargins().left() + l->contentsMargins().right();
        if (one_line <= row->width() - sw.w->px(8)) QVERIFY2(l->height() < 2 * fm.lineSpacing(), qPrintable(where));
      }
    };
    const int wide = sw.w->width();
    QLabel* msg = sw.panel().msg_label();
    const int msg_w = QFontMetrics(msg->font()).horizontalAdvance(msg->text());
    check(sw, "opened");
    sw.w->resize(wide - sw.panel().panel()->width() + sw.w->px(300), sw.w->height());
    sw.settle();
    check(sw, "narrowed");
    msg = sw.panel().msg_label();
    QVERIFY(msg_w > msg->parentWidget()->width());  // the stop message cannot keep one line here
    QVERIFY(msg->height() >= 2 * QFontMetrics(msg->font()).lineSpacing());
    sw.w->resize(wide + sw.w->px(300), sw.w->height());
    sw.settle();
    check(sw, "widened");
    msg = sw.panel().msg_label();
    QVERIFY2(msg_w <= msg->parentWidget()->width() - sw.w->px(8), "the widened panel has room for the stop message");
  }

  void the_open_panel_is_built_once_and_reattached() {
    StubWindow sw(true, a_team(true));
    QPointer<QWidget> first = sw.panel().panel();
    QVERIFY(first);
    const int builds = sw.panel().panel_builds();
    for (int i = 0; i < 3; ++i) {
      sw.w->state().tab = i % 2 ? "run" : "settings";
      sw.w->render();
      sw.settle();
      sw.w->_clear();  // a full body rebuild: the cached panel moves to the new holder
      sw.w->render();
      sw.settle();
    }
    QCOMPARE(sw.panel().panel_builds(), builds);
    QVERIFY(first);
    QCOMPARE(sw.panel().panel(), first.data());
    QVERIFY(first->isVisibleTo(sw.w.get()) || !sw.w->isVisible());
    // A language change builds it anew.
    sw.w->_set_lang(sw.w->i18n().lang() == "en" ? "ko" : "en");
    sw.settle();
    QCOMPARE(sw.panel().panel_builds(), builds + 1);
  }

  void opening_widens_the_window_and_collapsing_gives_back_exactly_that() {
    StubWindow sw(false, a_team(true));
    sw.w->show();
    sw.settle();
    const QRect before = sw.w->geometry();
    sw.panel()._team_toggle_collapse(false);
    sw.settle();
    QVERIFY(sw.w->team_frame()._team_wide);
    const int added = sw.w->team_frame()._team_applied_d.value_or(0);
    QVERIFY(added > 0);
    // (The start-up pin may re-apply the wanted geometry, shifted by the same amount.)
    QVERIFY(sw.w->width() >= before.width() + added);
    QCOMPARE(sw.w->x() + sw.w->width() >= before.x() + before.width(), true);
    QVERIFY(sw.panel().panel());
    const int wide_w = sw.w->width();
    sw.panel()._team_toggle_collapse(true);
    sw.settle();
    QCOMPARE(sw.w->width(), wide_w - added);
    QVERIFY(!sw.w->team_frame()._team_wide);
    QCOMPARE(sw.w->settings().doc.value("team_panel_collapsed", false), true);
  }

  void the_panels_wheel_never_scrolls_the_main_screen() {
    StubWindow sw(true, a_team(true));
    sw.w->resize(1200, 500);
    sw.w->show();
    sw.settle();
    QScrollArea* main = sw.w->scroll_area();
    QVERIFY(main);
    const int before = main->verticalScrollBar()->value();
    QWidget* target = sw.w->findChild<QWidget*>("team_pct");
    QVERIFY(target);
    QWheelEvent ev(QPointF(2, 2), target->mapToGlobal(QPointF(2, 2)), QPoint(), QPoint(0, -240), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &ev);
    QCOMPARE(main->verticalScrollBar()->value(), before);
    QVERIFY(ev.isAccepted());
  }

  void a_notice_is_on_screen_within_one_tick_in_a_team_or_not() {
    for (bool in_team : {false, true}) {
      StubWindow sw(false, in_team ? a_team(false) : json(nullptr));
      sw.sched.advance(1000);
      sw.settle();
      const int builds = sw.w->full_builds();
      sw.backend.note = service::ServiceNotice{"n1", "maintenance at noon"};
      sw.sched.advance(1000);  // the window's own tick, no click
      sw.settle();
      QVERIFY(sw.w->full_builds() > builds);
      bool shown = false;
      for (QLabel* l : sw.w->findChildren<QLabel*>())
        if (l->isVisibleTo(sw.w.get()) && l->text().contains("maintenance")) shown = true;
      QVERIFY2(shown, in_team ? "in a team" : "no team");
    }
  }

  void a_member_stop_while_running_leaves_ready_with_the_member_message() {
    StubWindow sw(true, a_team(false));
    sw.w->state().run_state = "RUNNING";
    sw.backend.pending.stopped = "member";
    sw.backend.pending.assign = std::make_pair(json{{"room", "X"}}, json("a1"));
    sw.tick();
    QCOMPARE(sw.w->state().run_state, std::string("READY"));
    QVERIFY(sw.backend.acks.empty());  // the assignment that came with the stop is not acknowledged
    QVERIFY(!sw.w->settings().doc.contains("sel_room"));
    const std::string want = sw.w->i18n().t("ev_team_stop", {{"why", sw.w->i18n().t("team_stopped_member")}});
    QVERIFY(sw.panel().msg_label());
    QCOMPARE(sw.panel().msg_label()->text().toStdString(), want);
  }

  // A run this program stopped for a reason of its own says why on its
  // screen: cut off from the service in a team that was already stopped
  // (its own start after Stop all), and out of the team (the no-team view).
  void a_stop_of_its_own_says_why_on_its_screen() {
    json stopped = a_team(false);
    stopped["stopped"] = true;
    stopped["stop_why"] = "leader";
    struct Case {
      const char* what;
      json team;
      const char* code;
      const char* label;  // where the window says it
    } cases[] = {
        {"cut off in a stopped team", stopped, "unreachable", "team_msg"},
        {"removed from the team", nullptr, "left", "team_gone_msg"},
    };
    for (const auto& c : cases) {
      StubWindow sw(true, c.team);
      sw.w->state().run_state = "RUNNING";
      sw.backend.pending.stopped = c.code;
      sw.tick();
      QCOMPARE(sw.w->state().run_state, std::string("READY"));
      const std::string want =
          sw.w->i18n().t("ev_team_stop", {{"why", sw.w->i18n().t(std::string("team_stopped_") + c.code)}});
      auto* l = sw.w->findChild<QLabel*>(c.label);
      QVERIFY2(l && l->isVisibleTo(sw.w.get()), c.what);
      QCOMPARE(l->text().toStdString(), want);
    }
  }

  void a_start_is_acknowledged_and_only_ready_starts() {
    for (const char* state : {"LOGGED_IN", "READY"}) {
      StubWindow sw(false, a_team(false));
      sw.w->state().run_state = state;
      int restarts = 0;
      sw.panel().graph_restart = [&] { ++restarts; };
      sw.backend.pending.start = json("c9");
      sw.backend.pending.assign = std::make_pair(json{{"room", "Speed 3"}}, json("a2"));
      sw.tick();
      sw.answered();
      QCOMPARE(int(sw.backend.acks.size()), 2);
      QCOMPARE(sw.backend.acks[0].second, std::optional<json>(json("a2")));  // assignment first
      QCOMPARE(sw.backend.acks[1].first, std::optional<json>(json("c9")));
      QCOMPARE(restarts, 1);
      QCOMPARE(sw.w->settings().doc.value("sel_room", ""), std::string("Speed 3"));
      QCOMPARE(sw.w->settings().doc.value("room_mode", ""), std::string("fixed"));
      QVERIFY(sw.backend.info.is_object() && sw.backend.info.contains("lad"));
      const bool ready = std::string(state) == "READY";
      // READY tries to start: it starts, or says why it did not (never a question box).
      QCOMPARE(sw.start_tries, 0);
      if (ready) QVERIFY(sw.backend.started || (sw.backend.whys.size() == 1 && sw.backend.whys[0].first == json("c9")));
      if (!ready) {
        QCOMPARE(sw.w->state().run_state, std::string("LOGGED_IN"));
        QCOMPARE(int(sw.backend.whys.size()), 1);
        QCOMPARE(sw.backend.whys[0].second, std::string("not_ready"));
      }
    }
  }

  // The leader passes the team on (or takes it back): the panel and the
  // strip show the new role at the next tick, without being reopened.
  void a_role_passed_on_is_drawn_at_the_next_tick() {
    struct Case {
      const char* what;
      bool open, leads_after;
    } cases[] = {{"open, member to leader", true, true},
                 {"open, leader to member", true, false},
                 {"strip, member to leader", false, true},
                 {"strip, leader to member", false, false}};
    for (const Case& c : cases) {
      StubWindow sw(c.open, a_team(!c.leads_after), "en");
      sw.tick();
      sw.backend.team = a_team(c.leads_after);
      sw.tick();
      if (c.open) {
        QWidget* panel = sw.panel().panel();
        QVERIFY2(panel, c.what);
        // The leader's own controls, and the member's, by the role now.
        QCOMPARE(panel->findChild<QWidget*>("team_save") != nullptr, c.leads_after);
        QCOMPARE(panel->findChild<QWidget*>("team_start_all") != nullptr, c.leads_after);
        QVERIFY2((panel->findChild<QWidget*>("team_my_start") != nullptr) != c.leads_after, c.what);
      } else {
        QWidget* strip = sw.panel().strip();
        QVERIFY2(strip, c.what);
        const QString now = QString::fromStdString(sw.w->i18n().t(c.leads_after ? "team_status_lead" : "team_status_in"));
        const QString before = QString::fromStdString(sw.w->i18n().t(c.leads_after ? "team_status_in" : "team_status_lead"));
        bool shown = false, stale = false;
        for (QLabel* l : strip->findChildren<QLabel*>()) {
          const QString whole = l->toolTip().isEmpty() ? l->text() : l->toolTip();
          shown = shown || whole.contains(now);
          stale = stale || whole.contains(before);
        }
        QVERIFY2(shown && !stale, c.what);
      }
    }
  }

  void the_socket_mark_follows_the_socket_within_a_tick() {
    StubWindow sw(true, a_team(true));
    sw.backend.ws = true;
    sw.tick();
    QVERIFY(sw.panel().name_label()->text().startsWith(QStringLiteral("● ")));
    sw.backend.ws = false;
    sw.tick();
    QVERIFY(!sw.panel().name_label()->text().contains(QStringLiteral("●")));
    QCOMPARE(sw.panel().pct_label()->text(), QStringLiteral("-3.46%"));
  }

  void two_refreshes_during_a_blink_leave_one_blink() {
    json t = a_team(true);
    t["stopped"] = true;
    t["stop_why"] = "tp";
    t["resume_in"] = 192;
    StubWindow sw(true, t);
    sw.tick();
    QVERIFY(sw.panel().blink_pending());
    const std::size_t queued = sw.sched.pending();
    sw.tick();
    sw.tick();
    QCOMPARE(sw.sched.pending(), queued);
    QVERIFY(sw.panel().msg_label()->text().contains(QStringLiteral("↻ 3:")));
    // Resumed: the next step ends the blink.
    t["stopped"] = false;
    sw.backend.team = t;
    sw.tick();
    sw.sched.advance(600);
    QVERIFY(!sw.panel().blink_pending());
  }

  void the_rules_box_sends_what_is_typed_and_the_settings_section_builds() {
    StubWindow sw(true, a_team(true));
    QLineEdit* tp = sw.panel().tp_field();
    QVERIFY(tp);
    tp->setText("abc");
    QVERIFY(sw.panel().tp_off()->text().isEmpty());
    QVERIFY(!sw.panel().rules_now().contains("tp_pct"));
    tp->setText("");
    QCOMPARE(sw.panel().tp_off()->text().toStdString(), sw.w->i18n().t("team_off"));
    sw.w->state().tab = "settings";
    sw.w->render();
    sw.settle();
    QVERIFY(sw.w->findChild<QLabel*>("team_settings_note"));
  }

  // ---- the real backend against the fake service ----

  void the_verbs_send_their_bodies_and_refusals_show_as_warnings() {
    TabRig rig;
    rig.sign_in();
    std::vector<std::string> warnings;
    auto& panel = screens::TeamPanel::of(*rig.w);
    panel.warn_box = [&](const std::string& t) { warnings.push_back(t); };
    rig.fake.on("/api/team/status", FakeResponse::json({{"ok", true}, {"team", a_team(true)}}));
    rig.fake.on("/api/team/invite", FakeResponse::json({{"ok", false}, {"reason", "self"}}));
    rig.fake.on("/api/team/cmd", FakeResponse::json({{"detail", "busy"}}, 403));
    rig.fake.on("/api/team/settings", FakeResponse::json({{"ok", true}}));
    rig.fake.on("/api/team/leave", FakeResponse::json({{"ok", true}}));
    struct Case {
      std::string verb;
      json body;
      std::optional<std::string> warning;
    } cases[] = {
        {"invite", {{"user_id", "kim"}}, rig.w->i18n().t("team_err_self")},
        {"cmd", {{"cmd", "stop"}}, std::string("http_403")},
        {"settings", {{"on_dead", "drop"}, {"resume_on", true}, {"tp_pct", 5.0}}, std::nullopt},
        {"leave", json::object(), std::nullopt},
    };
    for (const auto& c : cases) {
      warnings.clear();
      bool then_ran = false;
      panel._team_call(c.verb, c.body, [&](const json&) { then_ran = true; });
      rig.settle();
      auto reqs = rig.fake.requests("/api/team/" + c.verb);
      QVERIFY(!reqs.empty());
      json sent = reqs.back().json;
      QCOMPARE(sent.value("token", ""), std::string("tok-1"));
      for (auto it = c.body.begin(); it != c.body.end(); ++it) QCOMPARE(sent[it.key()], it.value());
      QVERIFY(then_ran);
      if (c.warning) {
        QCOMPARE(int(warnings.size()), 1);
        QCOMPARE(QString::fromStdString(warnings[0]), QString::fromStdString(*c.warning));
      } else {
        QVERIFY(warnings.empty());
      }
    }
    // The state the call re-read is what the window now shows.
    QVERIFY(rig.backend->team_state());
  }

  void an_assignment_with_a_stop_comes_again_and_reports_carry_the_acknowledgements() {
    TabRig rig;
    rig.sign_in();
    rig.w->state().state_name = "MAIN";
    rig.w->state().run_state = "LOGGED_IN";
    rig.w->render();
    rig.settle();
    auto& panel = screens::TeamPanel::of(*rig.w);
    json running = a_team(false);
    json stopped = running;
    stopped["stopped"] = true;
    stopped["stop_why"] = "leader";
    const json assign = {{"room", "Speed 3"}};
    rig.fake.on("/api/team/status", FakeResponse::json({{"ok", true}, {"team", running}}));
    // First heartbeat: the team runs.
    rig.fake.on("/api/heartbeat", FakeResponse::json({{"ok", true}, {"team", running}}));
    rig.backend->heartbeat();
    panel._team_refresh();
    rig.settle();
    // A stop with an assignment: the assignment is dropped, not acknowledged.
    rig.fake.on("/api/heartbeat", FakeResponse::json({{"ok", true},
                                                      {"team", stopped},
                                                      {"cmd", "stop"},
                                                      {"cmd_at", "s1"},
                                                      {"assign", assign},
                                                      {"assign_at", "a1"}}));
    rig.backend->heartbeat();
    panel._team_refresh();
    rig.settle();
    QVERIFY(!rig.w->settings().doc.contains("sel_room"));
    // It comes again with a start: both acknowledged, the start starts nothing outside READY.
    rig.fake.on("/api/heartbeat", FakeResponse::json({{"ok", true},
                                                      {"team", running},
                                                      {"cmd", "start"},
                                                      {"cmd_at", "c1"},
                                                      {"assign", assign},
                                                      {"assign_at", "a1"}}));
    rig.backend->heartbeat();
    const std::size_t hb_before = rig.fake.count("/api/heartbeat");
    panel._team_refresh();
    rig.settle();
    QCOMPARE(rig.w->settings().doc.value("sel_room", ""), std::string("Speed 3"));
    QCOMPARE(rig.w->state().run_state, std::string("LOGGED_IN"));
    QVERIFY(!rig.backend->bot_running());
    rig.fake.on("/api/heartbeat", FakeResponse::json({{"ok", true}, {"team", running}}));
    rig.backend->heartbeat();
    QCOMPARE(rig.fake.count("/api/heartbeat"), hb_before + 1);
    const json report = rig.fake.requests("/api/heartbeat").back().json;
    QCOMPARE(report.value("assign_ack", json()), json("a1"));
    QCOMPARE(report.value("cmd_ack", json()), json("c1"));
    QVERIFY(report.contains("info") && report["info"].contains("lad") && report["info"].contains("ser"));
    // Acknowledged: the same assignment is not offered again.
    rig.fake.on("/api/heartbeat", FakeResponse::json({{"ok", true}, {"team", running}, {"assign", {{"room", "Other"}}},
                                                      {"assign_at", "a1"}}));
    rig.backend->heartbeat();
    panel._team_refresh();
    rig.settle();
    QCOMPARE(rig.w->settings().doc.value("sel_room", ""), std::string("Speed 3"));
  }
};

BRISQUEL_QT_TEST(team_panel_test, TeamPanelTest)

}  // namespace team_panel_test

#include "team_panel_test.moc"
