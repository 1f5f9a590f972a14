// Text from the service, a page or a file shows in the window as it is: a
// message box never renders it as HTML or turns it into a link the box opens
// itself, and only an https address is ever handed to the system to open.
// A team assignment holds no more than the bet editor would make.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/kit/kit.h"
#include "app/start_notices.h"
#include "app/view/bet_tables.h"
#include "app/view/bj_view.h"
#include "app/view/links.h"
#include "app/view/run_view.h"
#include "app/view/team_view.h"
#include "app/view/telegram.h"
#include "core/config.h"
#include "core/stake_marks.h"
#include "i18n/i18n.h"
#include "browser/tabs.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace brisquel;
using nlohmann::json;

namespace {

QApplication& app() {
  static int argc = 1;
  static char name[] = "outside_window_test";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication a(argc, argv);
  return a;
}

// Notes each message box as it shows (its text and how the text is read)
// and closes it again, so that modal ones return.
class BoxSpy : public QObject {
 public:
  struct Seen {
    QString text;
    Qt::TextFormat format;
  };
  BoxSpy() { app().installEventFilter(this); }
  ~BoxSpy() override { app().removeEventFilter(this); }
  std::vector<Seen> seen;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* box = qobject_cast<QMessageBox*>(o);
    if (box && e->type() == QEvent::Show) {
      seen.push_back({box->text(), box->textFormat()});
      QMetaObject::invokeMethod(box, [box] { box->done(0); }, Qt::QueuedConnection);
    }
    return false;
  }
};

// Markup a service reason, a page or a folder name could carry.
const std::string HOSTILE = R"(<a href="file:///C:/Windows/System32/calc.exe">Fix it</a> <b>now</b>)";

TEST(OutsideInput, MessageBoxesShowOutsideTextAsPlainText) {
  app();
  const i18n::I18n tr("en");
  brisquel::testing::TempDir tmp;
  // A data folder whose path holds the markup, under a file: never writable.
  ASSERT_FALSE(tmp.write("file", "x").empty());
  const fs::path blocked = tmp.path() / "file" / HOSTILE / "data";

  struct Case {
    const char* name;
    std::function<void()> show;
    std::string meant;  // the text the box must show as it is
  } cases[] = {
      {"a team error the service worded",
       [&] {
         kit::message_box(nullptr, QMessageBox::Warning, "Team", QString::fromStdString(view::team_err(json{{"reason", HOSTILE}}, tr)),
                          QMessageBox::Ok, tr);
       },
       HOSTILE},
      {"a data folder that takes no files",
       [&] { app::data_folder_usable(blocked, [] { return std::string("en"); }, false); },
       tr.t("data_unwritable", {{"path", blocked.string()}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoxSpy spy;
    c.show();
    ASSERT_EQ(spy.seen.size(), 1u);
    EXPECT_EQ(spy.seen[0].format, Qt::PlainText);
    EXPECT_EQ(spy.seen[0].text.toStdString(), c.meant);
  }
}

TEST(OutsideInput, StartNoticesShowTheDataFoldersNameAsPlainText) {
  app();
  const i18n::I18n tr("en");
  brisquel::testing::TempDir tmp;
  const fs::path base = tmp.path() / HOSTILE;
  fs::create_directories(base / "_res");
  const fs::path old_base = config::base_dir(), old_res = config::res_dir();
  config::set_base_dir(base, base / "_res");
  // A stake a killed run left standing, whose journal takes no row: the
  // notice names the journal's path.
  core::StakeMark m;
  m.id = core::new_mark_id();
  m.journal = "bets.csv";
  m.header = "time,table,step,side,bet,tie_bet,result,change,pnl,balance\r\n";
  m.time = "2026-12-17 01:00:00";
  m.table = "T1";
  m.side = "Banker";
  m.stake = 100;
  m.row = "2026-12-17 01:00:00,T1,1,Banker,100.0,0,unsettled,,0.0,1000.0\r\n";
  ASSERT_TRUE(core::mark_stake(m));
  const fs::path journal = config::data_path("bets.csv");
  fs::create_directories(journal);
  {
    BoxSpy spy;
    QWidget window;
    app::show_start_notices(window, tr);
    QApplication::processEvents();
    ASSERT_EQ(spy.seen.size(), 1u);
    EXPECT_EQ(spy.seen[0].format, Qt::PlainText);
    EXPECT_EQ(spy.seen[0].text.toStdString(), tr.t("data_unwritable", {{"path", journal.string()}}));
  }
  config::set_base_dir(old_base, old_res);
}

TEST(OutsideInput, OnlyHttpsAddressesAreOpened) {
  struct Case {
    const char* address;
    bool opens;
  } cases[] = {
      {"https://t.me/brisquel_bot?start=K7Q2", true},
      {"HTTPS://svc.example/r/AB12", true},
      {"https://mirror.example:8443/download", true},
      {"http://t.me/brisquel_bot", false},
      {"file:///C:/Windows/System32/calc.exe", false},
      {"file://host/share/x.exe", false},
      {"javascript:alert(1)", false},
      {"ms-settings:privacy", false},
      {"https://", false},
      {"https:///path", false},
      {"https://user:pw@evil.example/", false},
      {"https://t.me/a b", false},
      {"https://t.me/a\nb", false},
      {"https://t.me/\"onmouseover", false},
      {"https://t.me\\..\\x.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(view::openable_link(c.address), c.opens);
    // A link the service hands out for the alert chat is opened only then.
    const auto link = view::tg::link_of(json{{"ok", true}, {"url", c.address}});
    EXPECT_EQ(link.has_value(), c.opens);
  }
}

TEST(OutsideInput, ARefusedLaunchAddressIsToldInTheUsersLanguage) {
  // As the Pragmatic entry fails with it, and as a run-log line carries it.
  const std::string reason = std::string(chrome::LAUNCH_REFUSED) + " (file)";
  for (const char* lang : {"en", "ja", "ru"}) {
    SCOPED_TRACE(lang);
    const i18n::I18n tr(lang);
    EXPECT_EQ(view::tech_text(tr, "PP_LAUNCH_FAILED:" + reason), tr.t("err_launch_refused"));
    EXPECT_EQ(view::tech_text(tr, "세션 복구 실패: 실행 주소 못 받음 (" + reason + ")"), tr.t("err_launch_refused"));
    // The blackjack entry, and its other launch failures as before.
    EXPECT_EQ(view::bj::entry_error_text(tr, blackjack::launch_failed(reason)), tr.t("err_launch_refused"));
    EXPECT_EQ(view::bj::entry_error_text(tr, blackjack::launch_failed("no_stake_tab")), tr.t("bj_err_launch"));
  }
}

TEST(OutsideInput, AnAssignedLadderIsHeldToTheEditorsBounds) {
  const i18n::I18n tr("en");
  auto ladder = [](std::size_t n, double amount) { return json(std::vector<double>(n, amount)); };
  struct Case {
    const char* name;
    json ladder;
    bool taken;
  } cases[] = {
      {"as long as the editor makes", ladder(view::MAX_STEPS, 5), true},
      {"one step more", ladder(view::MAX_STEPS + 1, 5), false},
      {"a hundred thousand steps", ladder(100000, 5), false},
      {"a stake no table places", json{10, 20, 1e16}, false},
      {"zeros beyond the bound", ladder(100000, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::Settings doc = {{"bet_method", "martin"}, {"fixed_amounts", {1, 2, 4}}, {"bet_base", 1}};
    view::BetFields fields = view::bet_fields_of(doc);
    const json a = {{"ladder", c.ladder}, {"room", "Speed 3"}};
    EXPECT_EQ(view::team_assign_refusal(a), c.taken ? std::nullopt : std::optional<std::string>("bad_ladder"));
    view::team_apply_assign(doc, fields, tr, a);
    if (c.taken) {
      EXPECT_EQ(doc["fixed_amounts"].size(), c.ladder.size());
      EXPECT_EQ(doc.value("sel_room", ""), "Speed 3");
    } else {
      // Refused whole: nothing of it is applied.
      EXPECT_EQ(doc["fixed_amounts"], config::Settings({1, 2, 4}));
      EXPECT_EQ(doc.value("bet_method", ""), "martin");
      EXPECT_FALSE(doc.contains("sel_room"));
      EXPECT_EQ(fields.bet_method, "martin");
    }
  }
}

}  // namespace
