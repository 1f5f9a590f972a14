// The Pragmatic blackjack entry in one headless Chromium, every page over
// HTTPS on hosts of its own: from the signed-in Stake page through the
// launch request to a dedicated tab and a table whose store shows the
// wanted id; a session the provider ended (its signed-out page met at the
// third look) renewed once; a seven-seat recovery that takes any table
// with a free seat; parking on the provider's lobby and its blackjack
// category. The lobby is read from the fixture lobby socket (wss, Origin
// checked).

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "blackjack/pp_bj_adapter.h"
#include "blackjack/pp_bj_nav.h"
#include "blackjack_pp/pp_bj_entry_site.h"
#include "browser/chrome.h"
#include "browser/tabs.h"
#include "browser/wallet.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/jsonx.h"
#include "core/site_adapter.h"
#include "providers/pp_feed.h"
#include "support/browser/test_browser.h"

namespace brisquel::testing {
namespace {

using json = nlohmann::json;
namespace jx = core::jsonx;
namespace room = pp_bj_room;

std::string chips_log() { return core::read_file(config::data_path("chips.log")).value_or(""); }

class BjPpEntry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site();
    entry_site();
    TestBrowser::get();
  }
  void SetUp() override {
    auto& tb = TestBrowser::get();
    tb.restore();
    tb.reset_tabs();
    config::set_casino_hosts(site().origin(CASINO), "evo.test");
    entry_site().reset();
    site_adapter::reset();
    chrome::set_wanted_game_currency(std::nullopt);
    room::Session none;
    none.lang = "en";
    room::set_session(none);
    room::_S.set({});
    room::arm(false);
    pp_feed::set_ca_file(site().server().ca_file().string());
    pp_feed::configure(site().feed_url(), CASINO_ID, site().origin(LOBBY));
    lobby_ = std::make_shared<blackjack::PpBjLobby>();
    a_ = std::make_shared<blackjack::PpBjAdapter>(room::driver(), lobby_);
    log_from_ = chips_log().size();
  }
  // The signed-in Stake page (no game in it).
  chrome::DevToolsTarget open_stake() { return TestBrowser::get().open(site().origin(CASINO) + "/casino/home"); }
  std::string log() const {
    const std::string all = chips_log();
    return log_from_ < all.size() ? all.substr(log_from_) : "";
  }
  static std::vector<chrome::DevToolsTarget> pages() {
    chrome::forget_targets_cache();
    return chrome::targets();
  }
  // open_game with the progress codes it reported.
  std::vector<std::string> open(const std::string& kind, const std::optional<std::string>& id) {
    std::vector<std::string> steps;
    std::mutex m;
    EXPECT_TRUE(a_->open_game(kind, id, [&](const std::string& s) {
      std::lock_guard g(m);
      steps.push_back(s);
    }));
    return steps;
  }
  std::string symbol_now() {
    auto st = room::state();
    return st ? jx::text(*st, "symbol") : "";
  }

  std::shared_ptr<blackjack::PpBjLobby> lobby_;
  std::shared_ptr<blackjack::PpBjAdapter> a_;
  std::size_t log_from_ = 0;
};

TEST_F(BjPpEntry, OpenGameFromStakeToTheWantedTableAndBackAtOnce) {
  const auto stake = open_stake();
  EXPECT_EQ(open("seat", std::string("378")),
            (std::vector<std::string>{"open_lobby", "wait_iframe", "wait_lobby", "lobby_ready"}));
  EXPECT_EQ(symbol_now(), "378");
  EXPECT_EQ(entry_site().starts(), std::vector<std::string>{"378"});
  EXPECT_EQ(site().server().count("/_api/v1/graphql"), 1u);
  EXPECT_EQ(room::session().ssid, "sess-2");
  EXPECT_EQ(room::session().lang, "en");
  // The lobby was read over wss with the configured Origin.
  EXPECT_EQ(entry_site().socket().origins(), std::vector<std::string>{site().origin(LOBBY)});
  // The Stake tab stayed where it was; the game has a tab of its own.
  int stake_pages = 0, room_pages = 0;
  for (const auto& p : pages()) {
    if (p.id == stake.id) {
      ++stake_pages;
      EXPECT_EQ(p.url, stake.url);
    }
    if (room::is_room_url(p.url)) ++room_pages;
  }
  EXPECT_EQ(stake_pages, 1);
  EXPECT_EQ(room_pages, 1);
  EXPECT_NE(log().find("전용 탭 열음 (스테이크 탭은 그대로)"), std::string::npos) << log();
  EXPECT_NE(log().find("입장: 378 (Blackjack 3)"), std::string::npos) << log();
  EXPECT_EQ(log().find("sess-2"), std::string::npos) << "the session id never reaches the log";

  // Already at the table: nothing asked of the casino, nothing navigated.
  EXPECT_EQ(open("seat", std::string("378")), std::vector<std::string>{"lobby_ready"});
  EXPECT_EQ(site().server().count("/_api/v1/graphql"), 1u);
  EXPECT_EQ(entry_site().starts().size(), 1u);

  // A ONE table in the same tab: the ONE room of its loader key.
  EXPECT_EQ(open("inf", std::nullopt), (std::vector<std::string>{"open_lobby", "wait_iframe", "wait_lobby", "lobby_ready"}));
  auto st = room::state();
  ASSERT_TRUE(st);
  EXPECT_EQ(jx::text(*st, "symbol"), "901");  // "One Blackjack 1" before "One Blackjack 2"
  EXPECT_EQ(jx::text(*st, "kind"), "inf");
  EXPECT_EQ(site().server().count("/_api/v1/graphql"), 1u) << "the session was still good";
}

TEST_F(BjPpEntry, ASignedOutPageAtTheThirdLookRenewsTheSessionOnce) {
  open_stake();
  ASSERT_TRUE(room::open_dedicated(30));
  const std::string old = room::session().ssid;
  entry_site().expire(old);
  const double t0 = room::nav_clock().now();
  EXPECT_FALSE(room::goto_table("374", "seat", 25));
  const double took = room::nav_clock().now() - t0;
  EXPECT_TRUE(room::_S.get().dead_at) << log();
  EXPECT_GE(took, 3 * room::POLL_EVERY - 0.1);
  EXPECT_LT(took, 8 * room::POLL_EVERY) << "the signed-out page is seen at the third look";
  EXPECT_NE(log().find("입장: 로그인 안 됨 화면 (374, /gs2c/lobby/game/start) — 세션을 새로 받아야 한다"), std::string::npos)
      << log();

  // The adapter's one-table entry meets it again, renews the session at
  // once and tries that table once more.
  ASSERT_TRUE(a_->_goto("374", "seat"));
  EXPECT_NE(room::session().ssid, old);
  EXPECT_EQ(symbol_now(), "374");
  EXPECT_FALSE(room::_S.get().dead_at);
  EXPECT_EQ(site().server().count("/_api/v1/graphql"), 2u);
  EXPECT_EQ(entry_site().starts(), (std::vector<std::string>{"374", "374", "374"}));
}

TEST_F(BjPpEntry, SevenSeatRecoveryTakesAnyTableWithAFreeSeat) {
  open_stake();
  a_->set_pref(1.0, std::nullopt);
  EXPECT_EQ(a_->resolve_and_enter("seat", std::string("374"), {}, true), "374");
  // The lost table filled up meanwhile; the session is gone.
  PpBjLobbySocket::Script lobby = entry_site().socket().script();
  lobby.snapshots[0] = PpBjLobbySocket::table("374", "Blackjack 3", "BLACKJACK", "classicblackjack", 1, {1, 2, 3, 4, 5, 6, 7});
  entry_site().socket().set(lobby);
  entry_site().expire(room::session().ssid);
  auto r = a_->recover("374", "seat", 40);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.table_id, "378");
  EXPECT_EQ(symbol_now(), "378");
  EXPECT_NE(log().find("세션 복구 됨 → 378"), std::string::npos) << log();
}

TEST_F(BjPpEntry, LeavingParksOnTheLobbyAndShowsItsBlackjackList) {
  open_stake();
  EXPECT_FALSE(room::show_bj_lobby()) << "no dedicated tab yet";
  ASSERT_TRUE(a_->resolve_and_enter("seat", std::nullopt, {}, true));
  EXPECT_FALSE(a_->in_lobby());
  EXPECT_FALSE(room::show_bj_lobby()) << "never inside a room";
  ASSERT_TRUE(room::leave());
  ASSERT_TRUE(TestBrowser::wait_until([&] { return a_->in_lobby(); }, 10));
  // The lobby application comes in a child frame a moment later.
  ASSERT_TRUE(TestBrowser::wait_until([] { return room::show_bj_lobby(); }, 10)) << log();
  EXPECT_TRUE(room::show_bj_lobby());
  EXPECT_NE(log().find("로비를 블랙잭 목록으로: ok"), std::string::npos) << log();
  EXPECT_NE(log().find("로비를 블랙잭 목록으로: already"), std::string::npos) << log();
  EXPECT_EQ(site().ledger(), std::vector<std::string>{"category:blackjack"});
}

}  // namespace
}  // namespace brisquel::testing
