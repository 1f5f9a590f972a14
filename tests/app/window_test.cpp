// The window on the offscreen platform, its data folder a temporary one and
// its backend a stub: first start, title, language menu and change, scale
// rebuild, closing, the error hook, the shell's rebuild rules, scrolling,
// the footer, a failing section, focus release and the settings push
// against the fake service.

#include <QAbstractEventDispatcher>
#include <QtTest>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocumentFragment>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "app/error_hook.h"
#include "app/fit/fit.h"
#include "app/kit/round_widgets.h"
#include "app/offline_backend.h"
#include "app/screens/screens.h"
#include "app/velmora.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/settings_store.h"
#include "i18n/i18n.h"
#include "service/api.h"
#include "support/service/fake_service.h"
#include "support/temp_dir.h"
#include "window_fixture.h"
#include "widget_tests.h"

namespace window_test {

using namespace brisquel;
using namespace brisquel::app;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;


using testing::read_settings;
using testing::write_settings;

// The offline backend, and what the window told it.
class StubBackend : public OfflineBackend {
 public:
  std::string lang_set;
  void set_lang(const std::string& code) override { lang_set = code; }
};

// A tab builder that fills `n` rows of text.
Builder rows(int n) {
  return [n](QWidget* p) {
    for (int i = 0; i < n; ++i) p->layout()->addWidget(new QLabel(QStringLiteral("row %1").arg(i), p));
  };
}


class WindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testing::ScopedBase> base;
  std::unique_ptr<StubBackend> stub;
  std::unique_ptr<ManualScheduler> sched;

  std::unique_ptr<Brisquel> make(const i18n::Strings* tables = nullptr) {
    Brisquel::Options o = Brisquel::offscreen(stub.get(), sched.get());
    o.tables = tables;
    auto w = std::make_unique<Brisquel>(o);
    screens::install_screens(*w);
    return w;
  }
  // Lets deferred deletes, layouts and the "when idle" calls run.
  void settle() { testing::settle(*sched); }

 private slots:
  void init() {
    base = std::make_unique<testing::ScopedBase>(testing::source_resources());
    core::settings_store().reload();
    stub = std::make_unique<StubBackend>();
    sched = std::make_unique<ManualScheduler>();
  }
  void cleanup() {
    service::api::wait_async_idle(10);
    core::settings_store().reload();
    base.reset();
  }

  void first_start_writes_the_migrated_scale_before_showing() {
    QVERIFY(!fs::exists(config::settings_file()));
    auto w = make();
    QVERIFY(!w->isVisible());
    const Json s = read_settings();
    QCOMPARE(s.value("ui_scale", Json()), Json(70));
    QCOMPARE(s.value("ui_scale_v3", Json()), Json(true));
    QCOMPARE(w->ui_scale(), 0.7);
    QCOMPARE(w->want_geom(), std::string("399x616+120+20"));
  }

  void damaged_settings_give_the_defaults() {
    struct Case {
      const char* bytes;
      const char* geom;  // where the window opens
    } cases[] = {
        {"{\"lang\": \"ko\", \"win_geom\":", "399x616+120+20"},
        {"[1,2]", "399x616+120+20"},
        // An unreadable percentage is kept by the migration and applied as 100.
        {"{\"ui_scale\": \"x\", \"win_geom\": 5, \"paroli_n\": {}}", "570x880+120+20"},
        {"{\"ui_scale\": 70, \"ui_scale_v3\": true, \"win_geom\": \"500x600+-20+40\"}", "399x616+120+20"},
    };
    for (const auto& c : cases) {
      fs::create_directories(config::data_dir());
      std::ofstream(config::settings_file()) << c.bytes;
      core::settings_store().reload();
      auto w = make();
      QVERIFY2(w->want_geom() == c.geom, c.bytes);
      QCOMPARE(w->edit().paroli_n, 1);
    }
  }

  void title_follows_the_signed_in_user() {
    auto w = make();
    QCOMPARE(w->title_label()->text(), QStringLiteral("v1.0.168"));
    stub->user_rec = {{"user_id", "id"}};
    w->render();
    QCOMPARE(w->title_label()->text(), QStringLiteral("id  ·  v1.0.168"));
    stub->user_rec = nlohmann::json::array({1});  // unreadable: signed out
    w->render();
    QCOMPARE(w->title_label()->text(), QStringLiteral("v1.0.168"));
  }

  void language_menu_lists_loaded_tables_only() {
    testing::TempDir tables_dir;
    for (const char* code : {"ja", "zh", "pt", "vi", "ru", "th", "id", "tr", "cn", "el"})
      fs::copy_file(testing::source_resources() / "i18n" / (std::string(code) + ".json"),
                    tables_dir.path() / (std::string(code) + ".json"));
    std::ofstream(tables_dir.path() / "ja.json", std::ios::trunc) << "{\"app_title\": ";
    const i18n::Strings tables = i18n::load_strings(i18n::builtin_sources(tables_dir.path()));
    write_settings({{"lang", "en"}});
    auto w = make(&tables);
    QMenu* m = w->_lang_menu();
    QStringList items;
    for (QAction* a : m->actions()) items << a->text();
    QCOMPARE(items.size(), 11);
    QVERIFY(!items.contains(QStringLiteral("日本語")));
    // Each name stands alone, the chosen one marked in the icon column that
    // every item has: the mark moves no name.
    QCOMPARE(items.at(0), QStringLiteral("한국어"));
    QCOMPARE(items.at(1), QStringLiteral("English"));
    const QSize mark = m->actions().at(1)->icon().actualSize(QSize(64, 64));
    QVERIFY(!mark.isEmpty());
    for (QAction* a : m->actions()) QCOMPARE(a->icon().actualSize(QSize(64, 64)), mark);
    QVERIFY(m->actions().at(1)->icon().pixmap(mark).toImage() != m->actions().at(0)->icon().pixmap(mark).toImage());
    QVERIFY(w->lang_button()->text().contains(QStringLiteral("English  ") + kit::qs(kit::ARROW_DOWN)));
    m->close();
  }

  void language_change_saves_recaptions_and_rebuilds() {
    write_settings({{"lang", "ko"}});
    auto w = make();
    w->state().state_name = "MAIN";
    w->render();
    const int builds = w->full_builds();
    w->_set_lang("en");
    QCOMPARE(read_settings().value("lang", Json()), Json("en"));
    QCOMPARE(stub->lang_set, std::string("en"));
    QVERIFY(w->windowTitle().startsWith(QStringLiteral("Brisquel  ·  ")));
    QCOMPARE(w->full_builds(), builds + 1);
    QCOMPARE(w->tab_buttons().at("run")->text(), QStringLiteral("Run"));
    // A language without a table changes nothing but the stored key.
    w->_set_lang("xx");
    QCOMPARE(w->i18n().lang(), std::string("en"));
  }

  // The shipped methods carry names of the message tables: in the guessed
  // language before one is chosen, then in each chosen one; a name the user
  // gave stays through both.
  void shipped_method_names_follow_the_language() {
    const i18n::Strings& t = i18n::strings();
    auto shipped = [&](const std::string& lang, const char* key) { return Json(t.at(lang).at(key)); };
    config::Settings doc = config::default_settings();
    doc.erase("lang");
    doc["patterns"][1]["name"] = "my own";
    write_settings(doc);
    auto w = make();
    const std::string guessed = w->i18n().lang();
    Json s = read_settings();
    QCOMPARE(s["bet_tables"][0]["name"], shipped(guessed, "shipped_martin6"));
    QCOMPARE(s["patterns"][0]["name"], shipped(guessed, "shipped_banker_run"));
    QCOMPARE(s["patterns"][1]["name"], Json("my own"));
    for (const std::string lang : {"th", "en"}) {
      w->_set_lang(lang);
      s = read_settings();
      QCOMPARE(s["patterns"][2]["name"], shipped(lang, "shipped_pingpong"));
      QCOMPARE(s["patterns"][1]["name"], Json("my own"));
    }
  }

  void scale_change_rebuilds_the_title_bar_and_saves() {
    write_settings({{"ui_scale", 70}, {"ui_scale_v3", true}, {"win_geom", "399x616+120+20"}});
    auto w = make();
    w->show();
    settle();
    QPointer<QWidget> old_bar = w->titlebar();
    QCOMPARE(w->size(), QSize(399, 616));
    QPointer<QMenu> menu = w->_lang_menu();
    w->_apply_ui_scale(100);
    settle();
    QVERIFY(!old_bar);
    QVERIFY(!menu);  // pop-ups belong to the old scale
    QVERIFY(w->titlebar());
    QCOMPARE(w->titlebar()->height(), 52);
    const Json s = read_settings();
    QCOMPARE(s.value("ui_scale", Json()), Json(100));
    QCOMPARE(s.value("win_geom", Json()).get<std::string>().substr(0, 7), std::string("570x880"));
    QCOMPARE(w->size(), QSize(570, 880));
  }

  void closing_stores_geometry_but_not_while_maximised() {
    write_settings({{"ui_scale", 100}, {"ui_scale_v3", true}, {"win_geom", "600x700+50+60"}});
    {
      auto w = make();
      w->show();
      settle();
      w->resize(620, 720);
      w->close();
      QCOMPARE(read_settings().value("win_geom", Json()).get<std::string>().substr(0, 7), std::string("620x720"));
    }
    write_settings({{"ui_scale", 100}, {"ui_scale_v3", true}, {"win_geom", "600x700+50+60"}});
    auto w = make();
    w->showMaximized();
    settle();
    w->close();
    QCOMPARE(read_settings().value("win_geom", Json()), Json("600x700+50+60"));
    // Widened for the team panel: stored as it would be without the widening.
    auto wide = make();
    wide->team_frame()._team_wide = true;
    wide->team_frame()._team_applied_d = 100;
    wide->team_frame()._team_moved_x = 60;  // the screen's edge let it move only this far left
    wide->show();
    settle();
    wide->_remember_window();
    auto g = parse_geom(wide->settings().doc["win_geom"].get<std::string>());
    QVERIFY(g);
    QCOMPARE(g->w, wide->width() - 100);
    QCOMPARE(g->x, wide->x() + 60);
  }

  void a_throwing_handler_is_logged_and_the_window_goes_on() {
    auto w = make();
    w->state().state_name = "MAIN";
    int presses = 0;
    w->hooks().tab_builders["run"] = [&presses](QWidget* p) {
      auto* b = new kit::RoundButton(p, QStringLiteral("boom"), [&presses] {
        ++presses;
        throw std::runtime_error(std::string(70, 'e'));
      });
      b->setObjectName("boom");
      p->layout()->addWidget(b);
    };
    w->render();
    w->show();
    settle();
    auto* b = w->findChild<kit::RoundButton*>("boom");
    QVERIFY(b);
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(presses, 1);
    const auto log = core::read_file(config::data_path("error.log"));
    QVERIFY(log);
    QCOMPARE(QString::fromStdString(*log).count(QStringLiteral("=====")), 2);  // one header: "===== … ====="
    QVERIFY(log->find("std::runtime_error: " + std::string(70, 'e')) != std::string::npos);
    QVERIFY(log->size() > 2 && log->substr(log->size() - 2) == "\n\n");
    QCOMPARE(w->last_toast(), "오류가 났습니다 · " + std::string(60, 'e'));
    // Still usable: the tabs switch.
    QTest::mouseClick(w->tab_buttons().at("bet"), Qt::LeftButton);
    QCOMPARE(w->state().tab, std::string("bet"));
  }

  void tab_only_rebuild_keeps_the_head_and_the_scroll() {
    auto w = make();
    w->resize(570, 700);
    w->state().state_name = "MAIN";
    w->hooks().tab_builders["run"] = rows(120);
    w->hooks().tab_builders["bet"] = rows(120);
    w->hooks().tab_builders["pattern"] = rows(3);
    w->render();
    w->show();
    settle();
    const int builds = w->full_builds();
    QPointer<kit::RoundButton> run_btn = w->tab_buttons().at("run");
    QScrollBar* bar = w->scroll_area()->verticalScrollBar();
    QVERIFY(bar->maximum() > 500);
    bar->setValue(400);
    // An edit that changes nothing in the head: same tab bar, same place.
    w->render();
    settle();
    QCOMPARE(w->full_builds(), builds);
    QCOMPARE(w->tab_buttons().at("run").data(), run_btn.data());
    QCOMPARE(bar->value(), 400);
    // Another tab starts at the top, and so does coming back.
    w->_switch_tab("bet");
    settle();
    QCOMPARE(bar->value(), 0);
    bar->setValue(300);
    w->_switch_tab("run");
    settle();
    QCOMPARE(bar->value(), 0);
    // Short content is shown from the top.
    w->_switch_tab("pattern");
    settle();
    QCOMPARE(bar->value(), 0);
    // A hand scroll stops the restoring: the next content change no longer moves the view.
    w->_switch_tab("run");
    settle();
    bar->setValue(350);
    w->_switch_tab("run");
    QVERIFY(w->want_scroll());
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QVERIFY(!w->want_scroll());
    const int by_hand = bar->value();
    w->tab_content()->layout()->addWidget(new QLabel(QStringLiteral("more"), w->tab_content()));
    settle();
    QCOMPARE(bar->value(), by_hand);
    // The wheel is the user's too: three notches down from the top.
    w->_switch_tab("run");
    settle();
    QVERIFY(w->want_scroll());
    QWheelEvent wheel(QPointF(10, 10), w->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -360), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w->tab_content(), &wheel);
    QVERIFY(!w->want_scroll());
  }

  // A part the tab's builder marks kept stays where it is while its tab is
  // built again: the same widget, shown throughout (no hide, which would
  // hide and show its whole tree), below what the build puts before it.
  // Left out by a build, it is hidden; another tab takes its holder away.
  void a_kept_part_stays_in_place_while_its_tab_is_built_again() {
    auto w = make();
    w->resize(570, 700);
    w->state().state_name = "MAIN";
    w->state().tab = "bet";
    QPointer<QWidget> kept;
    QPointer<QLineEdit> typing;
    bool place = true;
    int hides = 0;
    struct Hides : QObject {
      int& n;
      explicit Hides(int& count) : n(count) {}
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Hide) ++n;
        return false;
      }
    } counter(hides);
    w->hooks().tab_builders["bet"] = [&](QWidget* p) {
      auto* top = new QLabel(QStringLiteral("top"), p);
      top->setObjectName("top");
      p->layout()->addWidget(top);
      typing = new QLineEdit(p);
      p->layout()->addWidget(typing);
      if (!place) return;
      if (!kept) {
        kept = new kit::RoundButton(p, QStringLiteral("kept"), [] {});
        kept->setProperty(Shell::KEPT_PART, true);
        kept->installEventFilter(&counter);
      } else if (kept->parentWidget() != p) {
        kept->setParent(p);
      }
      p->layout()->addWidget(kept);
      if (kept->isHidden()) kept->show();
    };
    w->hooks().tab_builders["run"] = rows(2);
    w->render();
    w->show();
    settle();
    QVERIFY(kept && kept->isVisible());
    QPointer<QWidget> holder = w->tab_content();
    struct Case {
      const char* what;
      bool place;
      bool same_holder, shown, hidden_on_the_way;
    } cases[] = {
        {"built again", true, true, true, false},
        {"built again with the focus in a new part", true, true, true, false},
        {"left out", false, true, false, true},
        {"placed again after being left out", true, true, true, false},
        {"another tab", true, false, false, true},
        {"back to its tab", true, false, true, false},
    };
    for (const auto& c : cases) {
      qInfo() << c.what;
      place = c.place;
      hides = 0;
      QPointer<QWidget> old_top = w->tab_content()->findChild<QLabel*>("top");
      if (QString(c.what).contains("focus")) {
        QVERIFY(QTest::qWaitForWindowActive(w.get()) || true);
        typing->setFocus();
        QApplication::processEvents();
        QVERIFY(typing->hasFocus());
      }
      if (QString(c.what).contains("another tab")) w->_switch_tab("run");
      else if (QString(c.what).contains("back")) w->_switch_tab("bet");
      else w->render();
      settle();
      QCOMPARE(w->tab_content() == holder.data(), c.same_holder);
      QCOMPARE(bool(kept && kept->isVisible()), c.shown);
      QCOMPARE(hides > 0, c.hidden_on_the_way);
      QVERIFY(!old_top || !old_top->isVisible());  // the rest is new each time
      if (c.shown) {
        auto* top = w->tab_content()->findChild<QLabel*>("top");
        QVERIFY(top->isVisible());
        QVERIFY(top->geometry().bottom() < kept->geometry().top());
        QVERIFY(!kept->hasFocus());  // a removed editor's focus never lands on it
      }
    }
  }

  void signature_changes_make_a_full_build() {
    auto w = make();
    w->state().state_name = "MAIN";
    w->render();
    int builds = w->full_builds();
    stub->note = service::ServiceNotice{"n1", "maintenance at noon"};
    w->render();
    QCOMPARE(w->full_builds(), ++builds);
    w->render();
    QCOMPARE(w->full_builds(), builds);
    w->state()._notice_hidden = "n1";  // closed by the user
    w->render();
    QCOMPARE(w->full_builds(), ++builds);
    w->state().latest_version = "1.0.169";
    w->render();
    QCOMPARE(w->full_builds(), ++builds);
    // Other screens are built whole every time.
    w->state().state_name = "BJ_MAIN";
    w->render();
    w->render();
    QCOMPARE(w->full_builds(), builds + 2);
  }

  void footer_shows_one_line_however_often_asked() {
    auto w = make();
    w->state().state_name = "MAIN";
    QWidget* got = nullptr;
    w->hooks().tab_builders["run"] = [&](QWidget*) {
      for (int i = 0; i < 5; ++i) got = w->_footer();
    };
    w->render();
    QVERIFY(got);
    QCOMPARE(got, w->tab_footer());
    QCOMPARE(got->findChildren<QFrame*>("footer_line").size(), 1);
    QVERIFY(!got->isHidden());
    // A tab without a footer leaves it hidden.
    w->hooks().tab_builders["bet"] = rows(1);
    w->_switch_tab("bet");
    QVERIFY(w->tab_footer()->isHidden());
  }

  void a_failing_team_section_shows_its_error_line() {
    auto w = make();
    w->state().state_name = "MAIN";
    w->hooks().team_builder = [](QWidget*) { throw std::runtime_error("no team state " + std::string(100, 'x')); };
    w->render();
    auto* line = w->findChild<QLabel*>("safe_error");
    QVERIFY(line);
    // In the narrow strip's place it says so in the strip's short words;
    // the sentence naming the section in the window's language, and the
    // error's own words, are its tooltip.
    const auto& tr = w->i18n();
    QCOMPARE(line->text(), fit::words_whole(QString::fromStdString(tr.t("team_strip_failed"))));
    QCOMPARE(QTextDocumentFragment::fromHtml(line->toolTip()).toPlainText(),
             QString::fromStdString(tr.t("safe_failed", {{"sec", tr.t("team_title")}}) + "\nteam: " +
                                    std::string("no team state " + std::string(100, 'x')).substr(0, 80)));
    QCOMPARE(line->palette().color(QPalette::WindowText), QColor(QString::fromUtf8(config::col("bad_fg").data())));
    QCOMPARE(line->palette().color(QPalette::Window), QColor(QString::fromUtf8(config::col("bad_bg").data())));
    // The open panel's place is wide: there the line is the sentence.
    w->settings().doc["team_panel_collapsed"] = false;
    w->render();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    line = w->findChild<QLabel*>("safe_error");
    QVERIFY(line);
    QCOMPARE(line->text(), QString::fromStdString(tr.t("safe_failed", {{"sec", tr.t("team_title")}})));
    w->_switch_tab("settings");
    QCOMPARE(w->state().tab, std::string("settings"));
    QVERIFY(w->tab_content());
  }

  void blackjack_screen_switches_its_own_tabs() {
    auto w = make();
    w->state().state_name = "BJ_MAIN";
    w->state().bj_tab = "nonsense";
    int built = 0;
    w->hooks().bj_tab_builders["rules"] = [&built](QWidget*) { ++built; };
    w->render();
    QCOMPARE(w->state().bj_tab, std::string("run"));
    const int builds = w->full_builds();
    emit w->tab_buttons().at("rules")->pressed();
    QCOMPARE(w->state().bj_tab, std::string("rules"));
    QCOMPARE(built, 1);
    QCOMPARE(w->full_builds(), builds);
  }

  void a_press_outside_an_editor_ends_the_edit() {
    auto w = make();
    w->state().state_name = "MAIN";
    QLineEdit* edit = nullptr;
    QLabel* label = nullptr;
    w->hooks().tab_builders["run"] = [&](QWidget* p) {
      edit = new QLineEdit(p);
      label = new QLabel(QStringLiteral("text"), p);
      p->layout()->addWidget(edit);
      p->layout()->addWidget(label);
    };
    w->render();
    w->show();
    QVERIFY(QTest::qWaitForWindowActive(w.get()) || true);
    edit->setFocus();
    QApplication::processEvents();
    QVERIFY(edit->hasFocus());
    QTest::mouseClick(edit, Qt::LeftButton);
    QVERIFY(edit->hasFocus());
    QTest::mouseClick(label, Qt::LeftButton);
    QVERIFY(!edit->hasFocus());
  }

  void labels_wrap_except_monospace() {
    auto w = make();
    w->state().state_name = "MAIN";
    QLabel *plain = nullptr, *mono = nullptr;
    w->hooks().tab_builders["run"] = [&](QWidget* p) {
      plain = w->kit().label(p, QStringLiteral("a long line of text"), w->kit().font(10), "text");
      mono = w->kit().label(p, QStringLiteral("1 000  2 000"), w->kit().mono(10), "text");
    };
    w->render();
    QVERIFY(plain->wordWrap());
    QVERIFY(!mono->wordWrap());
  }

  void save_pushes_only_while_signed_in_and_never_local_keys() {
    testing::FakeService fake;
    service::api::set_ca_file("");
    service::api::set_builtin_servers(fake.url(), testing::FakeService::unreachable_url());
    service::api::reset_active();
    write_settings({{"lang", "ko"}, {"saved_id", "me"}, {"saved_pw", "x"}, {"remember", true}, {"token", "t0"},
                    {"bet_base", 5000}});
    auto w = make();
    w->settings().save();
    service::api::wait_async_idle(10);
    QCOMPARE(fake.count("/api/settings/put"), std::size_t(0));
    QCOMPARE(read_settings().value("bet_base", Json()), Json(5000));
    // A key another writer stored meanwhile survives the window's save;
    // what the window changed or removed goes in.
    core::settings_store().set("fav_only", true);
    w->settings().doc["bet_base"] = 6000;
    w->settings().doc.erase("saved_pw");
    w->settings().save();
    QCOMPARE(read_settings().value("fav_only", Json()), Json(true));
    QCOMPARE(read_settings().value("bet_base", Json()), Json(6000));
    QVERIFY(!read_settings().contains("saved_pw"));
    QCOMPARE(w->settings().doc.value("fav_only", Json()), Json(true));
    stub->tok = "tok1";
    w->settings().save();
    QVERIFY(fake.wait_for("/api/settings/put", 1));
    const auto req = fake.requests("/api/settings/put").at(0);
    QCOMPARE(req.json.value("token", std::string()), std::string("tok1"));
    const Json pushed = Json::parse(req.json.value("data", std::string("{}")));
    for (const char* key : {"token", "remember", "saved_id", "saved_pw"}) QVERIFY2(!pushed.contains(key), key);
    QCOMPARE(pushed.value("bet_base", Json()), Json(6000));
    // Local saves (scale, closing) never reach the service.
    w->_apply_ui_scale(90);
    w->close();
    service::api::wait_async_idle(10);
    QCOMPARE(fake.count("/api/settings/put"), std::size_t(1));
    service::api::reset_active();
  }

  void late_results_skip_a_deleted_widget() {
    QtDispatcher dispatcher;
    int ran = 0;
    auto* gone = new QWidget;
    QWidget kept;
    std::thread worker([&] {
      dispatcher.post_to(gone, [&ran] { ran += 1; });
      dispatcher.post_to(&kept, [&ran] { ran += 10; });
      dispatcher.post([&ran] { ran += 100; });
    });
    worker.join();
    delete gone;
    QCoreApplication::processEvents();
    QCOMPARE(ran, 110);
  }

  void timers_run_through_the_scheduler() {
    auto w = make();
    int ticks = 0, bars = 0;
    w->hooks().tick_hook = [&ticks] {
      if (++ticks == 2) throw std::runtime_error("tick failed");
    };
    bool moving = true;
    w->hooks().team_bar_hook = [&bars, &moving] {
      ++bars;
      return moving;
    };
    // Nothing moves at the start: the step is first asked at the first second.
    sched->advance(999);
    QCOMPARE(ticks, 0);
    QCOMPARE(bars, 0);
    sched->advance(1);
    QCOMPARE(bars, 1);
    sched->advance(900);
    QCOMPARE(bars, 4);  // every 300 ms while it answers that something moves
    for (int i = 0; i < 3; ++i) sched->advance(1000);
    QCOMPARE(ticks, 4);  // a failing step does not stop the tick
    QVERIFY(bars >= 13);
    // Once nothing moves, the steps stop; the second asks once again each time.
    moving = false;
    sched->advance(300);
    const int stopped = bars;
    sched->advance(3000);
    QCOMPARE(bars - stopped, 3);
    // Something moving again is stepped from the next second on.
    moving = true;
    sched->advance(1000);
    const int restarted = bars;
    sched->advance(600);
    QCOMPARE(bars - restarted, 2);
    w.reset();
    sched->advance(5000);  // the window is gone: nothing runs
    QCOMPARE(ticks, 9);
  }

  // The application runs on Qt's own UNIX event loop (glib's wakes itself
  // for every posted event), and the choice reaches no process it starts.
  void runs_on_the_unix_event_loop() {
#ifndef _WIN32
    const QByteArray kind = QAbstractEventDispatcher::instance()->metaObject()->className();
    QVERIFY2(!kind.contains("Glib"), kind.constData());
    QVERIFY(!qEnvironmentVariableIsSet("QT_NO_GLIB"));
#endif
  }
};

int run(int argc, char** argv) {
  BrisquelApplication app(argc, argv);
  WindowTest t;
  return QTest::qExec(&t, argc, argv);
}

BRISQUEL_QT_TEST_RUN(window_test, run)

}  // namespace window_test

#include "window_test.moc"
