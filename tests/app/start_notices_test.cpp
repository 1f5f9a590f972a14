// The start before the window's notices: stakes a killed run left standing
// become unsettled rows and are told once; a journal that takes no row keeps
// them for a later start and the user is told why.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/start_notices.h"
#include "core/config.h"
#include "core/journal_read.h"
#include "core/stake_marks.h"
#include "i18n/i18n.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace brisquel;

namespace {

// A baccarat stake of 100 on Banker at T1, written down before its chips.
core::StakeMark banker_at_t1() {
  core::StakeMark m;
  m.id = core::new_mark_id();
  m.journal = "bets.csv";
  m.header = "\xEF\xBB\xBF" "time,table,step,side,bet,tie_bet,result,change,pnl,balance\r\n";
  m.time = "2026-12-17 01:00:00";
  m.table = "T1";
  m.side = "Banker";
  m.stake = 100;
  m.row = "2026-12-17 01:00:00,T1,1,Banker,100.0,0,unsettled,,0.0,1000.0\r\n";
  return m;
}

// A stake of `journal` left standing: a mark whose row is `row`.
core::StakeMark left_stake(const std::string& journal, const std::string& header, const std::string& time,
                           const std::string& table, double stake, const std::string& row) {
  core::StakeMark m;
  m.id = core::new_mark_id();
  m.journal = journal;
  m.header = header;
  m.time = time;
  m.table = table;
  m.stake = stake;
  m.row = row;
  return m;
}

}  // namespace

TEST(DataSurvives, TheNextStartWritesAStakeLeftStandingAndTellsItOnce) {
  brisquel::testing::ScopedBase base;
  const i18n::I18n tr("en");
  ASSERT_TRUE(core::mark_stake(banker_at_t1()));

  // bets.csv cannot take a row (a folder in its place): the mark stays and
  // the user is told the journal cannot be written.
  const fs::path journal = config::data_path("bets.csv");
  fs::create_directories(journal);
  const auto blocked = app::start_notices(tr);
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ(blocked[0], tr.t("data_unwritable", {{"path", journal.string()}}));
  EXPECT_EQ(core::standing_stakes().size(), 1u);

  fs::remove(journal);
  EXPECT_EQ(app::start_notices(tr),
            (std::vector<std::string>{tr.t("unsettled_found", {{"n", 1}}) + "\n• " +
                                      tr.t("unsettled_line_bac",
                                           {{"table", "T1"}, {"amount", "100"}, {"time", "2026-12-17\u00A001:00:00"}})}));
  const auto rows = core::read_journal("bets.csv");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("result"), "unsettled");
  EXPECT_EQ(rows[0].at("bet"), "100.0");
  EXPECT_TRUE(core::standing_stakes().empty());
  EXPECT_TRUE(app::start_notices(tr).empty());  // told once
}

// Two stakes left standing, one of each game: the notice names each by its
// game, table, amount (a tie bet with its main bet) and time, oldest first.
TEST(DataSurvives, TheNoticeNamesEachStakeLeftStanding) {
  brisquel::testing::ScopedBase base;
  const i18n::I18n tr("en");
  ASSERT_TRUE(core::mark_stake(left_stake(
      "bets.csv", "\xEF\xBB\xBF" "time,table,step,side,bet,tie_bet,result,change,pnl,balance\r\n",
      "2026-12-17 01:00:00", "Speed Baccarat A", 105,
      "2026-12-17 01:00:00,Speed Baccarat A,2,Banker,100.0,5.0,unsettled,,-20.0,980.0\r\n")));
  ASSERT_TRUE(core::mark_stake(left_stake(
      "bj_bets.csv", "time,kind,table,round,bet,result,net,pnl,balance,dealer,hand,decision,running,true\r\n",
      "2026-12-17 00:59:30", "Lightning Blackjack", 25,
      "2026-12-17 00:59:30,inf,Lightning Blackjack,G77,25.0,unsettled,,-10.0,990.0,,,,,\r\n")));
  const auto notices = app::start_notices(tr);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0],
            tr.t("unsettled_found", {{"n", 2}}) + "\n• " +
                tr.t("unsettled_line_bj",
                     {{"table", "Lightning Blackjack"}, {"amount", "25"}, {"time", "2026-12-17\u00A000:59:30"}}) +
                "\n• " +
                tr.t("unsettled_line_bac",
                     {{"table", "Speed Baccarat A"}, {"amount", "105"}, {"time", "2026-12-17\u00A001:00:00"}}));
  EXPECT_NE(notices[0].find("Blackjack · Lightning Blackjack · 25 · 2026-12-17\u00A000:59:30"), std::string::npos);
  EXPECT_TRUE(app::start_notices(tr).empty());  // told once
}

// Many at once: the first ten by name, the rest counted.
TEST(DataSurvives, ANoticeOfManyStakesNamesTenAndCountsTheRest) {
  const i18n::I18n tr("en");
  std::vector<core::UnsettledStake> stakes;
  for (int i = 0; i < 12; ++i) {
    core::UnsettledStake u;
    u.journal = "bj_bets.csv";
    u.row.fields = {{"time", "2026-12-17 01:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i)},
                    {"table", "T" + std::to_string(i)},
                    {"bet", "2.5"}};
    stakes.push_back(u);
  }
  const std::string text = app::unsettled_notice(tr, stakes);
  EXPECT_NE(text.find("T9 · 2.5"), std::string::npos) << text;
  EXPECT_EQ(text.find("T10"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), tr.t("unsettled_more", {{"n", 2}}));
}
