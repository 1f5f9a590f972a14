// The Pragmatic blackjack entry in one headless Chromium, every page over
// HTTPS on hosts of its own: from the signed-in Stake page through the
// launch request to a dedicated tab and a table whose store shows the
// wanted id; a session the provider ended (its signed-out page met at the
// third look) renewed once; a seven-seat recovery that takes any table
// with a free seat; parking on the provider's lobby and its blackjack
// category. The lobby is read from the fixture lobby socket (wss, Origin
// checked). Last, the engine plays seven-seat and ONE hands at tables whose
// croupier deals by itself: every trusted press against the engine's
// events, the journal and the bet records against the payouts; in DRY mode
// nothing is pressed and nothing is booked.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "blackjack/bj_engine.h"
#include "blackjack/pp_bj_adapter.h"
#include "blackjack_pp/bj_pp_entry_rig.h"
#include "blackjack/pp_bj_nav.h"
#include "blackjack_pp/pp_bj_entry_site.h"
#include "browser/chrome.h"
#include "browser/tabs.h"
#include "browser/wallet.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/site_adapter.h"
#include "providers/pp_feed.h"
#include "providers/pp_room.h"
#include "support/browser/test_browser.h"
#include "support/journal_rows.h"
#include "support/scaled_clock.h"

namespace brisquel::testing {
namespace {

using json = nlohmann::json;
namespace jx = core::jsonx;
namespace room = pp_bj_room;
using pp_rig::BjPpEntry;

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
  EXPECT_LT(took, 15.0) << "the signed-out page ends the entry long before its time-out";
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

// The new tab is listed under the game's address, session id included,
// before its page has loaded: the session counts only once it has.
TEST_F(BjPpEntry, TheDedicatedTabCountsOnceItsGamePageHasLoaded) {
  struct {
    const char* what;
    double hold;     // real s before the game page answers
    double timeout;  // the entry's wait, on the test's clock
    bool opens;
  } cases[] = {
      {"late", 1.0, 30, true},
      {"never", 120, 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestBrowser::get().reset_tabs();
    entry_site().reset();
    room::set_session({});
    entry_site().hold_load(c.hold);
    open_stake();
    EXPECT_EQ(room::open_dedicated(c.timeout), c.opens);
    EXPECT_EQ(room::session_ok(), c.opens);
    if (c.opens) {
      auto tab = room::game_target();
      ASSERT_TRUE(tab);
      EXPECT_TRUE(pp_room::loaded_game_url(*tab));
    }
  }
  TestBrowser::get().reset_tabs();  // no tab keeps waiting on the held page
}

// With baccarat the chosen game a blackjack session beside it is never
// asked for: no launch request, no tab.
TEST_F(BjPpEntry, WhileBaccaratIsChosenNoBlackjackLaunchIsAsked) {
  open_stake();
  const auto before = pages().size();
  site_adapter::set_site("stake", "pp_baccarat");
  EXPECT_FALSE(room::open_dedicated(8));
  EXPECT_EQ(site().server().count("/_api/v1/graphql"), 0u);
  EXPECT_EQ(pages().size(), before);
  site_adapter::set_site("stake", "pp_blackjack");
  EXPECT_TRUE(room::open_dedicated(30));
  site_adapter::reset();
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
  // The page reports the switch by a request of its own, after the click.
  site().server().wait_for("/ledger", 1, 5);
  EXPECT_EQ(site().ledger(), std::vector<std::string>{"category:blackjack"});
}

// The code an entry raised ("" when it answered).
std::string code_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const chrome::CDPError& e) {
    return e.what();
  }
  return "";
}

TEST_F(BjPpEntry, EntryCodesForABusyEntryAndARefusedLaunch) {
  open_stake();
  // A second entry waits for the first, then gives up.
  std::atomic<bool> holding{false};
  std::string first;
  std::thread other([&] {
    first = code_of([&] { a_->open_game("seat", std::string("374"), [&](const std::string&) { holding = true; }); });
  });
  ASSERT_TRUE(TestBrowser::wait_until([&] { return holding.load(); }, 30));
  EXPECT_EQ(code_of([&] { a_->open_game("seat", std::string("378"), {}, 0.3); }), "BJ_ENTER_BUSY");
  other.join();
  EXPECT_EQ(first, "");
  EXPECT_EQ(symbol_now(), "374");

  // The casino refuses the launch: no session, no table.
  room::Session none;
  room::set_session(none);
  StakeScript refuse;
  refuse.config = "errors";
  site().set(refuse);
  // The code comes first; the casino's reason rides behind it for the user.
  const std::string refused = code_of([&] { a_->open_game("seat", std::string("378"), {}); });
  EXPECT_EQ(refused.rfind("BJ_LAUNCH_FAILED: ", 0), 0u) << refused;
  EXPECT_NE(refused.find("Session expired"), std::string::npos) << refused;
  EXPECT_NE(log().find("실행 주소 못 받음: gql:Session expired"), std::string::npos) << log();
  EXPECT_EQ(symbol_now(), "374");
}

std::string result_of(const std::string& res) {
  if (res == "WIN" || res == "BLACKJACK") return "win";
  return res == "LOSE" ? "lose" : "push";
}

TEST_F(BjPpEntry, TheEnginePlaysHandsThatTheTablesLedgerConfirms) {
  // Player T 9 against a 7 that draws a ten; then 9 7 against a ten. The
  // croupier's clock is as short as the engine lets it be: the engine bets
  // only with MIN_LEFT + 0.5 s of the window left, so the window gives its
  // first look 1 s more (the driver's presses are quick); the next round
  // opens 1 s after a result, three of the engine's looks. A round the
  // engine misses only costs time: it bets on the next one.
  const std::string shoe = "&deal=" + core::float_repr(room::MIN_LEFT + 1.5) +
                           "&gap=1&shoe=TS,9H,7D,TC,9S,7H,TD,5C,8H";
  struct Case {
    const char* kind;
    const char* id;
    bool dry;
    int hands;
    const char* extra;  // more of the room's address
  } cases[] = {{"seat", "374", false, 2, ""},
               {"inf", "902", false, 2, ""},
               {"inf", "902", true, 2, ""},  // the ONE room above, as it is
               {"seat", "378", true, 2, "&occ=2"}};  // DRY follows the player on seat 2
  open_stake();
  std::size_t journal_seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + (c.dry ? " dry" : ""));
    entry_site().reset();
    entry_site().room_extra(c.id, shoe + c.extra);
    std::error_code ec;
    if (c.dry) core::atomic_write(config::data_path(pp_bj_room::DRY_FLAG), "");
    else std::filesystem::remove(config::data_path(pp_bj_room::DRY_FLAG), ec);
    ASSERT_TRUE(a_->open_game(c.kind, std::string(c.id), {}));
    ASSERT_EQ(symbol_now(), c.id);
    if (c.dry) {
      // DRY presses nothing: each offer stands when it lapses, and the
      // engine only has to have seen it.
      chrome::Page page(room::game_target());
      page.eval("window.__croupier.idle = 1");
      page.close();
    }

    blackjack::BJModules pp{room::driver(), a_, lobby_};
    json cfg = {{"provider", "pragmatic"}, {"table_kind", c.kind}, {"table_id", c.id}, {"base", 1},
                {"max_hands", c.hands}};
    // The engine keeps real time: its pace and its hold on a pressed
    // decision are measured against the croupier's.
    blackjack::BJEngine eng(cfg, {}, pp, std::make_shared<core::SystemClock>());
    std::mutex rec_m;
    std::vector<json> records;
    eng.set_bet_session("sess-e2e");
    eng.set_bet_sink([&](const json& r) {
      std::lock_guard g(rec_m);
      records.push_back(r);
      return true;
    });
    a_->set_armed(true);
    EXPECT_EQ(room::dry(), c.dry);
    eng.start();
    ASSERT_TRUE(eng.join(150)) << "the hands did not end\n" << log();
    a_->set_armed(false);
    EXPECT_EQ(eng.status()["played"], c.hands) << log();

    // The table's ledger against the engine's events.
    double staked = 0, spot = 0;
    int decided = 0, decisions = 0;
    for (const auto& e : eng.events()) {
      if (e.code == "bet") staked += e.vals["amount"].get<double>();
      if (e.code == "decide") ++decided;
    }
    auto tally = [&] {
      spot = 0;
      decisions = 0;
      for (const auto& w : site().ledger()) {
        const auto parts = core::split(w, ':');
        if (parts[0] == "decision") ++decisions;
        // A press the room refused (its window closed under a late click)
        // staked nothing: "spot:2:refused".
        if ((parts[0] == "spot" && parts.size() == 3) || (parts[0] == "main" && parts.size() == 2))
          spot += core::_num(json(parts.back())).value_or(0.0);
      }
    };
    // Each press posts its ledger entry on its own: the last ones can still
    // be on their way when the engine ends. Read until the ledger holds
    // what the engine reported (or a deadline passes), then compare.
    if (!c.dry) TestBrowser::wait_until([&] {
      tally();
      return decisions >= decided && spot >= staked - 1e-9;
    });
    tally();
    if (c.dry) {
      EXPECT_EQ(site().ledger(), std::vector<std::string>{}) << "DRY presses nothing";
      EXPECT_GT(decided, 0);
      EXPECT_EQ(testing::journal_rows("bj_bets.csv").size(), journal_seen);
      std::lock_guard g(rec_m);
      EXPECT_TRUE(records.empty());
      continue;
    }
    EXPECT_DOUBLE_EQ(spot, staked);
    EXPECT_DOUBLE_EQ(staked, c.hands * 1.0);
    EXPECT_EQ(decisions, decided);

    // The journal rows and the bet records against the croupier's payouts.
    chrome::Page page(room::game_target());
    const json payouts = json::parse(page.eval("JSON.stringify(window.__payouts)").get<std::string>());
    page.close();
    ASSERT_EQ(payouts.size(), static_cast<std::size_t>(c.hands));
    const auto rows = testing::journal_rows("bj_bets.csv");
    ASSERT_EQ(rows.size(), journal_seen + c.hands);
    std::lock_guard g(rec_m);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(c.hands));
    for (int i = 0; i < c.hands; ++i) {
      SCOPED_TRACE(i);
      const json& p = payouts[i];
      const auto row = core::split(rows[journal_seen + i], ',');
      EXPECT_EQ(row[5], result_of(p["res"]));
      EXPECT_DOUBLE_EQ(std::stod(row[6]), p["net"].get<double>());
      EXPECT_EQ(records[i]["game"], "blackjack");
      EXPECT_EQ(records[i]["res"], result_of(p["res"]));
      EXPECT_DOUBLE_EQ(records[i]["pnl"].get<double>(), p["net"].get<double>());
    }
    journal_seen += c.hands;
  }
  std::error_code ec;
  std::filesystem::remove(config::data_path(pp_bj_room::DRY_FLAG), ec);
}

}  // namespace
}  // namespace brisquel::testing
