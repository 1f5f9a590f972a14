// One table, one tab, and a stake's result read only where it stands, on
// the Pragmatic fixture rooms whose croupier deals by itself: a program
// started again plays in the table tab of its last start and closes the
// older ones; while a stake stands no navigation, reload or close reaches
// its tab and the hand is booked as the table paid it; a table tab closed
// under a standing stake leaves it written down as unsettled, never read
// from another tab of the same table that deals on.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "blackjack/bj_engine.h"
#include "blackjack_pp/bj_pp_entry_rig.h"
#include "browser/devtools.h"
#include "browser/own_tabs.h"
#include "core/num.h"
#include "core/text.h"
#include "support/journal_rows.h"

namespace brisquel::testing {
namespace {

using json = nlohmann::json;
namespace room = pp_bj_room;

class OneTableOneTab : public pp_rig::BjPpEntry {
 protected:
  // The program's game pages (the provider's, not the casino's).
  std::vector<chrome::DevToolsTarget> game_pages() {
    std::vector<chrome::DevToolsTarget> out;
    for (const auto& p : pages())
      if (room::is_pp_url(p.url)) out.push_back(p);
    return out;
  }
  // What a new start of the program knows: nothing of the last one.
  void forget_the_last_start() {
    room::Session none;
    none.lang = "en";
    room::set_session(none);
    room::_S.set({});
    a_ = std::make_shared<blackjack::PpBjAdapter>(room::driver(), lobby_);
  }
  // The engine at table 374 (seven seats, a stake of 1, one hand), once its
  // stake stands; its records go to records_, the journal's rows before it
  // are seen_. Nothing when no bet came. Every hand of the table is a win
  // of 1: player T 9 against a 7 that draws a ten.
  std::unique_ptr<blackjack::BJEngine> stake_standing() {
    seen_ = journal_rows("bj_bets.csv").size();
    open_stake();
    entry_site().reset();
    entry_site().room_extra("374", "&deal=8&gap=1&shoe=TS,9H,7D,TC");
    if (!a_->open_game("seat", std::string("374"), {})) return nullptr;
    blackjack::BJModules pp{room::driver(), a_, lobby_};
    json cfg = {{"provider", "pragmatic"}, {"table_kind", "seat"}, {"table_id", "374"}, {"base", 1}, {"max_hands", 1}};
    auto eng = std::make_unique<blackjack::BJEngine>(cfg, blackjack::BJModules{}, pp,
                                                     std::make_shared<core::SystemClock>());
    eng->set_bet_session("sess-one-tab");
    eng->set_bet_sink([this](const json& r) {
      std::lock_guard g(rec_m_);
      records_.push_back(r);
      return true;
    });
    a_->set_armed(true);
    eng->start();
    if (!TestBrowser::wait_until([&] { return has_event(*eng, "bet"); }, 60)) return nullptr;
    return eng;
  }
  // The hands the table's tab now shown paid (window.__payouts).
  static json payouts() {
    chrome::Page page(room::game_target());
    const json paid = json::parse(page.eval("JSON.stringify(window.__payouts)").get<std::string>());
    page.close();
    return paid;
  }
  std::size_t records() {
    std::lock_guard g(rec_m_);
    return records_.size();
  }
  static bool has_event(const blackjack::BJEngine& eng, const std::string& code) {
    for (const auto& e : eng.events())
      if (e.code == code) return true;
    return false;
  }

  std::size_t seen_ = 0;
  std::mutex rec_m_;
  std::vector<json> records_;
};

TEST_F(OneTableOneTab, AStartAfterARestartPlaysInTheLastTableTabAndClosesTheOlderOnes) {
  const auto stake = open_stake();
  ASSERT_TRUE(a_->open_game("seat", std::string("378"), {}));
  auto games = game_pages();
  ASSERT_EQ(games.size(), 1u);
  // An earlier start's tab of the same table, left open.
  chrome::note_own_tab(TestBrowser::get().open(games[0].url).id);
  ASSERT_EQ(game_pages().size(), 2u);

  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    forget_the_last_start();
    ASSERT_TRUE(a_->open_game("seat", std::string("378"), {})) << log();
    EXPECT_EQ(symbol_now(), "378");
    games = game_pages();
    EXPECT_EQ(games.size(), 1u) << log();
  }
  // The casino tab the user opened is left as it is.
  bool kept = false;
  for (const auto& p : pages())
    if (p.id == stake.id) kept = p.url == stake.url;
  EXPECT_TRUE(kept);
}

TEST_F(OneTableOneTab, WhileAStakeStandsNothingSendsItsTabElsewhereAndTheHandIsBookedAsPaid) {
  auto eng = stake_standing();
  ASSERT_TRUE(eng) << log();
  // What a session recovery, a reload or a tidy-up would ask of the tab.
  const auto tab = room::game_target();
  ASSERT_TRUE(tab);
  {
    chrome::Page p(tab);
    for (const char* call : {"Page.navigate", "Page.reload"}) {
      SCOPED_TRACE(call);
      try {
        p.send(call, std::string(call) == "Page.navigate" ? json{{"url", room::session().lobby_url}} : json::object());
        ADD_FAILURE() << "the tab was sent elsewhere";
      } catch (const chrome::CDPError& e) {
        EXPECT_EQ(core::browser_reason(e.what()).code, "tab_held") << e.what();
      }
    }
    p.close();
  }
  EXPECT_FALSE(chrome::close_tab(tab->id));
  ASSERT_TRUE(eng->join(120)) << "the hand did not end\n" << log();
  a_->set_armed(false);
  EXPECT_FALSE(chrome::tab_held(tab->id)) << "the hold ends with the hand";

  const json paid = payouts();
  ASSERT_EQ(paid.size(), 1u) << log();
  const auto rows = journal_rows("bj_bets.csv");
  ASSERT_EQ(rows.size(), seen_ + 1);
  const auto row = core::split(rows.back(), ',');
  EXPECT_EQ(row[5], "win");
  EXPECT_DOUBLE_EQ(std::stod(row[6]), paid[0]["net"].get<double>());
  std::lock_guard g(rec_m_);
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0]["res"], "win");
}

TEST_F(OneTableOneTab, AStakeWhoseTabClosesIsWrittenDownNotReadFromAnotherTabOfItsTable) {
  auto eng = stake_standing();
  ASSERT_TRUE(eng) << log();
  const auto tab = room::game_target();
  ASSERT_TRUE(tab);
  // The user's tab of the same table deals its own rounds; the user closes
  // the one the stake stands in (no hold keeps a user's hand off it).
  const auto users = TestBrowser::get().open_as_user(tab->url);
  chrome::http_get(TestBrowser::get().port(), "/json/close/" + tab->id, 10);
  const bool written = TestBrowser::wait_until([&] { return journal_rows("bj_bets.csv").size() > seen_; }, 60);
  eng->stop();
  ASSERT_TRUE(eng->join(150)) << log();
  a_->set_armed(false);
  ASSERT_TRUE(written) << log();

  const auto rows = journal_rows("bj_bets.csv");
  ASSERT_GE(rows.size(), seen_ + 1);
  const auto row = core::split(rows[seen_], ',');
  EXPECT_EQ(row[5], "unsettled");
  EXPECT_EQ(row[6], "") << "no money change is known";
  EXPECT_NE(rows[seen_].find("its table's page was closed; amount as the table showed it"), std::string::npos)
      << rows[seen_];
  // Whatever the engine played after it, it played in a tab of its own,
  // and that tab paid each hand it booked; the user's got no bet.
  const json paid = room::game_target() ? payouts() : json::array();
  EXPECT_EQ(rows.size() - seen_ - 1, paid.size()) << log();
  EXPECT_EQ(records(), paid.size());
  chrome::Page user_page(users);
  EXPECT_EQ(user_page.eval("JSON.stringify(window.__payouts || [])"), "[]");
}

// The user's tabs beside the program's: a tab of the same table and a
// casino tab are never played in, moved or closed, across a new start of
// the program, its own table tab being closed and Open again.
class OwnTab : public OneTableOneTab {
 protected:
  static chrome::DevToolsTarget users_tab(const std::string& url) {
    auto t = TestBrowser::get().open_as_user(url);
    chrome::Page(t).eval("window.__users = 1; true");
    return t;
  }
  static bool untouched(const chrome::DevToolsTarget& t) {
    for (const auto& p : pages())
      if (p.id == t.id) return chrome::Page(p).eval("window.__users === 1") == true;
    return false;
  }
  void restart() {
    forget_the_last_start();
    chrome::reload_own_tabs();
  }
};

TEST_F(OwnTab, TheUsersTableAndCasinoTabsOutliveARestartTheProgramsTabClosingAndOpen) {
  open_stake();
  ASSERT_TRUE(a_->open_game("seat", std::string("378"), {})) << log();
  const auto own = room::game_target();
  ASSERT_TRUE(own);
  const auto table = users_tab(own->url);
  const auto casino = users_tab(site().origin(CASINO) + "/casino/home");

  restart();
  ASSERT_TRUE(a_->open_game("seat", std::string("378"), {})) << log();
  auto now = room::game_target();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->id, own->id) << "a new start plays in its own table tab";
  EXPECT_TRUE(untouched(table)) << "the user's table tab was closed or moved at the start";
  EXPECT_TRUE(untouched(casino));

  ASSERT_TRUE(chrome::close_tab(own->id));
  ASSERT_TRUE(TestBrowser::wait_until([&] {
    for (const auto& p : pages())
      if (p.id == own->id) return false;
    return true;
  }));
  restart();
  EXPECT_FALSE(room::game_target()) << "the user's table tab was taken up";
  ASSERT_TRUE(a_->open_game("seat", std::string("378"), {})) << log();
  now = room::game_target();
  ASSERT_TRUE(now);
  EXPECT_NE(now->id, table.id);
  EXPECT_TRUE(chrome::is_own_tab(now->id));
  EXPECT_TRUE(untouched(table)) << "the user's table tab was closed or moved";
  EXPECT_TRUE(untouched(casino)) << "the user's casino tab was closed or moved";
}

// The user takes the program's table tab to the casino's home page while a
// stake stands: the stake is written down at once and the run goes on in a
// table tab of its own, the moved tab left where the user took it.
TEST_F(OwnTab, TheTableTabTakenToTheCasinoHomeMidHandIsWrittenDownAndTheRunGoesOn) {
  auto eng = stake_standing();
  ASSERT_TRUE(eng) << log();
  const auto tab = room::game_target();
  ASSERT_TRUE(tab);
  const std::string home = site().origin(CASINO) + "/casino/home";
  chrome::Page(tab).eval("location.href = " + json(home).dump() + "; true");
  const bool written = TestBrowser::wait_until([&] { return journal_rows("bj_bets.csv").size() > seen_; }, 60);
  const bool own_again = TestBrowser::wait_until([&] {
    auto t = room::game_target();
    return t && t->id != tab->id;
  }, 90);
  const bool stopped_itself = eng->join(0.1);
  eng->stop();
  ASSERT_TRUE(eng->join(150)) << log();
  a_->set_armed(false);
  ASSERT_TRUE(written) << "the standing stake was not written down\n" << log();
  const auto rows = journal_rows("bj_bets.csv");
  EXPECT_EQ(core::split(rows[seen_], ',')[5], "unsettled");
  EXPECT_TRUE(own_again) << "no table tab of its own again\n" << log();
  EXPECT_FALSE(stopped_itself);
  bool left_home = false;
  for (const auto& p : pages())
    if (p.id == tab->id) left_home = p.url.starts_with(home);
  EXPECT_TRUE(left_home) << "the tab the user took elsewhere was moved again";
}

}  // namespace
}  // namespace brisquel::testing
