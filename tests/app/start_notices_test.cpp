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
  EXPECT_EQ(app::start_notices(tr), (std::vector<std::string>{tr.t("unsettled_found", {{"n", 1}})}));
  const auto rows = core::read_journal("bets.csv");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("result"), "unsettled");
  EXPECT_EQ(rows[0].at("bet"), "100.0");
  EXPECT_TRUE(core::standing_stakes().empty());
  EXPECT_TRUE(app::start_notices(tr).empty());  // told once
}
