// The Evolution room against fixture tables in a real headless Chromium:
// reading the room, placing stakes (each checked against the table's own
// ledger), opening tables from lobby tiles, and the tables board.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "browser/devtools.h"
#include "providers/evo_hooks.h"
#include "providers/evo_lobby_view.h"
#include "providers/evo_place_bet.h"
#include "providers/evo_room.h"
#include "providers/evo_table_choice.h"
#include "browser/tabs.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/num.h"
#include "support/browser/test_browser.h"
#include "support/scaled_clock.h"

namespace brisquel {
namespace {

using chrome::CDPError;
using chrome::json;
using testing::TestBrowser;

// The product's waits run at this pace, and so does every fixture table (its
// `pace` switch): a table 1.2 s behind is 1.2 s behind on the product's clock,
// while the browser's own work keeps its real time.
constexpr double PACE = 0.5;

class Room : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestBrowser::get();
    clock_ = std::make_shared<testing::ScaledClock>(PACE);
    core::set_clock(clock_);
    chrome::forget_targets_cache();  // its age was taken on the other clock
  }
  static void TearDownTestSuite() {
    core::set_clock(nullptr);
    chrome::forget_targets_cache();
  }
  void SetUp() override {
    b().restore();
    clock_->factor = PACE;
    chrome::set_lobby_hooks({});
    roomctl::forget_ctx();
  }
  static TestBrowser& b() { return TestBrowser::get(); }
  static inline std::shared_ptr<testing::ScaledClock> clock_;

  // Opens the casino page with a table configured by `query` and waits until
  // the room inside the game frame shows its chips.
  // A table already on screen is replaced by moving its game frame to the
  // new address (much quicker than a new tab); else every tab is closed and
  // the table opens in the blank one left.
  // `pace`: the product's clock and the table's, until the next table.
  static void open_table(const std::string& query, double pace = PACE) {
    static int run = 0;
    const std::string mark = "run=" + std::to_string(++run);
    clock_->factor = pace;
    const std::string q = (query.empty() ? "" : query + "&") + "pace=" + std::to_string(pace) + "&" + mark;
    auto evo = chrome::evo_tab();
    if (evo) {
      TestBrowser::navigate(evo, b().evo("room/frontend/game.html?" + q));
    } else {
      // A casino tab left without its frame stays the product's tab: closed first.
      b().reset_tabs();
      b().show(b().stake("room/stake.html?" + q), 1);
    }
    // A cheap look first: the room search retries for over a second when
    // the nested frame has not loaded yet.
    const std::string probe = "location.search.includes('" + mark + "&') || location.search.endsWith('" + mark +
                              "') ? !!document.querySelector('[data-role=\"chip\"]') : false";
    bool ok = TestBrowser::wait_until([&] {
      try {
        chrome::Page p(chrome::evo_tab());
        return chrome::eval_in_frames(p, probe).has_value();
      } catch (const CDPError&) {
        return false;
      }
    });
    ASSERT_TRUE(ok) << "room did not come up: " << query;
  }

  // The table's own ledger: all money on it, the money of this page's clicks
  // and the trusted clicks its bet spots received.
  static json ledger() {
    chrome::Page p(chrome::evo_tab());
    auto v = chrome::eval_in_frames(
        p, "(() => { const l = document.getElementById('ledger'); return l ? {all: +l.dataset.all, "
           "new: +l.dataset.new, clicks: +l.dataset.spotclicks, undos: +l.dataset.undos, newPlayer: +l.dataset.newPlayer, "
           "newBanker: +l.dataset.newBanker, newTie: +l.dataset.newTie, hands: +l.dataset.hands, "
           "settled: +l.dataset.settled} : null; })()");
    return v ? *v : json();
  }
};

TEST_F(Room, ReadsTheRoomThroughTheNestedFrame) {
  open_table("name=Speed%20Baccarat%20B&bead=PBTxPB");
  RoomState st = roomctl::state();
  EXPECT_EQ(st.view, "classic");
  EXPECT_EQ(st.status, "PLACE YOUR BETS");
  EXPECT_EQ(st.bead, "PBTPB");  // cells that are no result letter are skipped
  EXPECT_EQ(st.balance, 1000000);
  EXPECT_EQ(st.total_bet, 0);
  EXPECT_TRUE(st.bet_open);
  ASSERT_EQ(st.chips.size(), 4u);
  EXPECT_EQ(st.chips[2].label, "1K");
  EXPECT_EQ(st.spots.size(), 3u);
  EXPECT_EQ(st.spot_money, (std::map<std::string, double>{{"Banker", 0}, {"Player", 0}, {"Tie", 0}}));
  EXPECT_EQ(roomctl::phase(st.status, &st), "open");
  EXPECT_EQ(roomctl::table_name(), "Speed Baccarat B");
  EXPECT_EQ(roomctl::view_mode(), "classic");
  EXPECT_TRUE(roomctl::set_classic_view());
  // No lobby test wired: the bet spot counts. Lobby tiles on screen: a room
  // frame kept alive behind the lobby is no open room.
  EXPECT_TRUE(roomctl::in_room());
  chrome::LobbyHooks h;
  h.lobby_ready = [](double) { return true; };
  chrome::set_lobby_hooks(h);
  EXPECT_FALSE(roomctl::in_room());
  // A script error carries its text.
  try {
    roomctl::run("(() => { throw new Error('boom'); })()");
    FAIL();
  } catch (const CDPError& e) {
    EXPECT_NE(std::string(e.what()).find("boom"), std::string::npos) << e.what();
  }
}

TEST_F(Room, NoGameFrameAndNoRoomFrameAreTold) {
  b().reset_tabs();
  try {
    roomctl::state();
    FAIL();
  } catch (const CDPError& e) {
    EXPECT_STREQ(e.what(), roomctl::NO_GAME_FRAME);
  }
  EXPECT_EQ(roomctl::table_name(), "");
  EXPECT_FALSE(roomctl::in_room());
  EXPECT_EQ(roomctl::view_mode(), std::nullopt);
  EXPECT_FALSE(roomctl::click(10, 10));
  b().open(b().stake("room/stake.html?lobby=1"), 1);
  try {
    roomctl::state();
    FAIL();
  } catch (const CDPError& e) {
    EXPECT_STREQ(e.what(), roomctl::NO_ROOM_FRAME);
  }
}

struct BetCase {
  const char* name;
  const char* query;
  const char* side;
  double amount;
  std::optional<bool> carry;
  bool ok;
  double placed;
  const char* message;
  const char* code;        // the same reason as a code, for the window
  const char* ledger_key;  // "new": this bet's chips; "all": everything on the table
  double pace = PACE;
};

TEST_F(Room, PlacesEveryStakeAsTheTableRecordsIt) {
  const BetCase cases[] = {
      {"plain", "", "Player", 2000, std::nullopt, true, 2000, "완료", "done", "new"},
      // A display 2 s behind meets the bet's own looks at their edges: on a
      // loaded machine the browser's latency, which no pace scales, decided
      // it at a faster pace, so this table keeps real time.
      {"lagging total", "lag=2000&chips=1K", "Banker", 2000, std::nullopt, true, 2000, "완료", "done", "new", 1.0},
      {"scale 0.59", "scale=0.59&chips=1,5,25", "Player", 7, std::nullopt, true, 7, "완료", "done", "new"},
      {"row shifts after the first chip", "shift=1", "Tie", 1600, std::nullopt, true, 1600, "완료", "done", "new"},
      {"first chip too big", "trick=1", "Player", 1000, std::nullopt, true, 1000, "완료", "done", "new"},
      {"leftover, carry null", "left=4000", "Player", 2000, std::nullopt, true, 2000, "완료", "done", "new"},
      {"leftover, carry false", "left=2000&undolag=300", "Banker", 1000, false, true, 1000, "완료", "done", "all"},
      {"leftover, carry true", "left=3000", "Player", 2000, true, true, 2000,
       "남아 있던 2,000 을(를) 배팅에 포함했습니다", "leftover", "all"},
      {"leftover the display forgets", "left=4000&ghost=1", "Player", 2000, std::nullopt, true, 2000, "완료",
       "done", "new"},
      {"overflow undone three times", "burst=5&chips=1K", "Player", 1000, std::nullopt, true, 2000,
       "화면 합계와 다름 (목표 1,000 / 화면 2,000)", "total_differs", "new"},
      {"window closes after two of five", "close_after=2&chips=1K", "Player", 5000, std::nullopt, true, 2000,
       "배팅 시간이 끝나 2,000 만 들어갔습니다", "time_over", "new"},
      {"2,500 with 1,000 chips", "chips=1K", "Banker", 2500, std::nullopt, true, 2000,
       "칩 단위 때문에 500 만큼 덜 놓았습니다.", "chip_short", "new"},
      {"total never renders", "nototal=1&chips=1K", "Player", 2000, std::nullopt, true, 2000, "완료", "done", "new"},
      {"room frame offset (37, 120)", "offx=37&offy=120", "Player", 2600, std::nullopt, true, 2600, "완료", "done", "new"},
      {"not betting time", "closed=1", "Player", 1000, std::nullopt, false, 0, "배팅 시간이 아닙니다 (BETS CLOSED)",
       "not_bet_time", "new"},
      {"below the smallest chip", "", "Player", 50, std::nullopt, false, 0, "이 방의 최소 배팅은 100 입니다 (요청 50).",
       "minbet", "new"},
      {"stake that is no number", "", "Player", std::numeric_limits<double>::infinity(), std::nullopt, false, 0,
       BAD_STAKE, "bad_amount", "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    roomctl::forget_ctx();
    open_table(c.query, c.pace);
    auto started = std::chrono::steady_clock::now();
    PlaceBetResult r = roomctl::place_bet(c.side, c.amount, nullptr, false, c.carry);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_DOUBLE_EQ(r.placed, c.placed);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.rc.code, c.code);
    // Let a lagging display and any late effect land before the ledger is read.
    TestBrowser::wait_until([] { return false; }, 0.15);
    json l = ledger();
    EXPECT_DOUBLE_EQ(l.value(c.ledger_key, -1.0), r.placed) << l.dump();
    std::printf("  %-34s %.1fs\n", c.name, secs);
  }
}

// Tables whose displays disagree for a while: spot stacks that change at the
// click ahead of a total that follows later, a chip select the table misses
// while another chip stays held, a total shown in thousands, a total that
// never moves. The table must hold exactly the stake on the side, no correct
// chip may be taken back, and `placed` must be what the table holds; a
// shortfall or a display that disagrees is said, never "완료".
TEST_F(Room, DisplaysThatLagOrMissAClickNeverCostMoney) {
  struct Case {
    const char* name;
    const char* query;
    const char* side;
    double amount;
    double on_table;      // what the side's spot must hold at the end
    const char* message;
    int undos;            // UNDO presses that took a chip back (only wrong chips)
    // The total is seconds late: it may have caught up by the closing check
    // ("완료") or not yet ("화면 합계와 다름 ..."); the money is the same.
    bool total_late = false;
  } cases[] = {
      {"total 0.3 s behind the spots", "chips=10,100,500,1K,5K&totallag=300", "Player", 6630, 6630, "완료", 0},
      {"total 1.2 s behind the spots", "chips=10,100,500,1K,5K&totallag=1200", "Player", 6630, 6630, "완료", 0},
      {"1.2 s behind, repeated chips", "chips=100,500,1K,5K&totallag=1200", "Banker", 7700, 7700, "완료", 0},
      {"lost select, 1K held", "chips=100,500,1K,5K&lostsel=5K&held=1K", "Banker", 6000, 6000, "완료", 1},
      {"lost select, total 0.3 s behind", "chips=100,500,1K,5K&lostsel=5K&held=1K&totallag=300", "Banker", 6000,
       6000, "완료", 1},
      {"lost select, 500 held", "chips=100,500,1K,5K&lostsel=1K&held=500", "Player", 1600, 1600, "완료", 1},
      {"K display", "chips=10,100,500,1K,5K&ktotal=1", "Player", 6630, 6630, "완료", 0},
      {"K display over a leftover", "chips=100,500,1K,5K&ktotal=1&left=4000", "Player", 2000, 2000, "완료", 0},
      {"K display, 1.2 s behind", "chips=100,500,1K,5K&ktotal=1&totallag=1200", "Tie", 2700, 2700, "완료", 0},
      {"lost select that UNDO cannot take back", "chips=100,500,1K,5K&lostsel=5K&held=1K&undodead=1", "Banker",
       6000, 2000, "화면 합계와 다름 (목표 6,000 / 화면 2,000)", 0},
      {"lost select, spots show no amount", "chips=100,500,1K,5K&lostsel=5K&held=1K&nospot=1", "Banker", 6000,
       2000, "화면 합계와 다름 (목표 6,000 / 화면 2,000)", 0},
      {"total that never moves", "chips=1K&frozentotal=1", "Player", 2000, 2000,
       "화면 합계와 다름 (목표 2,000 / 화면 0)", 0},
      {"total 3 s late, spots at once", "chips=1K&totallag=3000", "Player", 2000, 2000, "완료", 0, true},
      {"total and spots 3 s late", "chips=1K&spotlag=3000", "Player", 2000, 2000, "완료", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    roomctl::forget_ctx();
    open_table(c.query);
    auto started = std::chrono::steady_clock::now();
    PlaceBetResult r = roomctl::place_bet(c.side, c.amount);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(r.ok);
    if (c.total_late && r.message != c.message)
      EXPECT_EQ(r.message.rfind("화면 합계와 다름 (목표 " + core::_fmt(c.amount) + " / 화면 ", 0), 0u) << r.message;
    else
      EXPECT_EQ(r.message, c.message);
    // Let any late click land before the ledger is read.
    TestBrowser::wait_until([] { return false; }, 0.3);
    json l = ledger();
    EXPECT_DOUBLE_EQ(l.value(std::string("new") + c.side, -1.0), c.on_table) << l.dump();
    EXPECT_DOUBLE_EQ(l.value("new", -1.0), c.on_table) << l.dump();
    EXPECT_DOUBLE_EQ(r.placed, c.on_table);
    EXPECT_EQ(l.value("undos", -1), c.undos) << l.dump();
    std::printf("  %-40s %.1fs  %.2f  %s\n", c.name, secs, r.placed, r.message.c_str());
  }
}

// A table that deals while the stake is still going down (a slow page, a
// short window): the placement stops at the deal, `placed` is what that
// hand took, and no chip of the stake lands in the next hand.
TEST_F(Room, ATableThatDealsUnderTheStakeTakesNoneOfItIntoTheNextHand) {
  const struct {
    const char* name;
    const char* query;  // each deals at the first chip and opens the next window 0.7 s later
  } cases[] = {
      {"plain", "deal=P&dealafter=0&settleafter=600&reopenafter=100&chips=1K"},
      {"total 0.3 s behind the spots", "deal=P&dealafter=0&settleafter=600&reopenafter=100&chips=1K&totallag=300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    roomctl::forget_ctx();
    open_table(c.query);
    const auto log0 = core::read_file(config::data_path("chips.log")).value_or("").size();
    PlaceBetResult r = roomctl::place_bet("Player", 3000);
    SCOPED_TRACE(core::read_file(config::data_path("chips.log")).value_or("").substr(log0));
    EXPECT_TRUE(r.ok);
    // The chip shows for 0.6 s only. A loaded machine may read the table
    // too late to see it at all: then the placement claims none and presses
    // no more, and the ledger below is what matters.
    if (r.placed > 0 || r.rc.code != "total_differs") {
      EXPECT_DOUBLE_EQ(r.placed, 1000);
      EXPECT_EQ(r.rc.code, "time_over") << r.message;
    }
    // A chip pressed late would have landed by now.
    TestBrowser::wait_until([] { return false; }, 1.0);
    json l = ledger();
    EXPECT_EQ(l.value("hands", -1), 1) << l.dump();
    EXPECT_DOUBLE_EQ(l.value("settled", -1.0), 1000) << l.dump();
    EXPECT_DOUBLE_EQ(l.value("new", -1.0), 0) << l.dump();
  }
}

TEST_F(Room, AChipWithoutEvidenceIsNeverPressedAgain) {
  open_table("deaf=1&chips=1K");
  PlaceBetResult r = roomctl::place_bet("Player", 3000);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.placed, 0);
  json l = ledger();
  EXPECT_EQ(l.value("clicks", -1), 1) << l.dump();
  EXPECT_EQ(l.value("all", -1.0), 0);
}

TEST_F(Room, AStackOnAnotherSpotIsNeverTakenForAChip) {
  // 3,000 left on Banker, drawn as a chip stack; the Player bet of 8,000
  // must be made of the row's chips, all of them on Player.
  open_table("left=3000&leftchip=3000&leftside=Banker&stackchips=1&chips=100,500,1K,5K");
  const RoomState st = roomctl::state();
  ASSERT_TRUE(std::any_of(st.chips.begin(), st.chips.end(), [](const RoomChip& c) { return c.in_spot; }));
  EXPECT_EQ(st.spot_money.at("Banker"), 3000);  // the money a stack on a spot shows
  PlaceBetResult r = roomctl::place_bet("Player", 8000);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.placed, 8000);
  TestBrowser::wait_until([] { return false; }, 0.15);
  json l = ledger();
  EXPECT_EQ(l.value("newPlayer", -1.0), 8000) << l.dump();
  EXPECT_EQ(l.value("newBanker", -1.0), 0) << l.dump();
}

TEST_F(Room, ATableThatGoesAwayMidBetEndsTheBet) {
  b().reset_tabs();
  open_table("vanish=1&chips=1K");
  PlaceBetResult r = roomctl::place_bet("Player", 3000);
  EXPECT_LE(r.placed, 1000);
  EXPECT_FALSE(chrome::evo_tab());
}

TEST_F(Room, ChipsLogTellsTheBetWithoutAddresses) {
  open_table("chips=1K");
  roomctl::place_bet("Banker", 1000);
  auto text = core::read_file(config::data_path("chips.log")).value_or("");
  EXPECT_NE(text.find(" ── Banker 1,000 시작 (화면합계 0 · carry null)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("   1K → 합계 1,000 (+1,000) 단위 1.00 "), std::string::npos) << text;
  EXPECT_NE(text.find("── 끝: 실제 1,000 · 화면 1,000 · 목표 1,000 · 단위 1.00 · 되돌림 0 · 모름 0 · "), std::string::npos)
      << text;
  EXPECT_EQ(text.find("http"), std::string::npos);
}

}  // namespace
}  // namespace brisquel

namespace brisquel {
namespace {

// The game frame shows the lobby's tiles.
bool lobby_tiles_shown() {
  try {
    chrome::Page p(chrome::evo_tab());
    return chrome::eval_in_frames(p, "!!document.querySelector('[data-role=\"tile-name\"]')").has_value();
  } catch (const CDPError&) {
    return false;
  }
}

std::string opened() {
  chrome::Page p(chrome::evo_tab());
  auto v = chrome::eval_in_frames(p, "document.body.dataset.opened || ''", [](const json& v) { return v.is_string(); });
  return v ? v->get<std::string>() : "?";
}

TEST_F(Room, OpensOnlyTheExactTileAndNeverACoveredOne) {
  b().reset_tabs();
  EXPECT_FALSE(chrome::open_table("Speed Baccarat B"));  // no game frame
  b().open(b().stake("room/stake.html?lobby=1"), 1);
  ASSERT_TRUE(TestBrowser::wait_until(lobby_tiles_shown));
  // Far down the list: scrolled into view, measured again, clicked.
  EXPECT_TRUE(chrome::open_table("Speed Baccarat B"));
  EXPECT_EQ(opened(), "Speed Baccarat B;");
  // Covered at its centre: never clicked.
  EXPECT_FALSE(chrome::open_table("Covered Baccarat", 1));
  EXPECT_EQ(opened(), "Speed Baccarat B;");
  // Missing: the lobby is warmed once, then the search gives up.
  int warmed = 0;
  chrome::LobbyHooks h;
  h.warm_lobby = [&](bool force) { warmed += force ? 1 : 100; };
  chrome::set_lobby_hooks(h);
  EXPECT_FALSE(chrome::open_table("Baccarat Z"));
  EXPECT_EQ(warmed, 1);
  EXPECT_EQ(opened(), "Speed Baccarat B;");
}

// A run started right after the last one's hand finds the browser still at
// that table, with no lobby feed to name its id: the same table counts as
// entered where it stands, and another is sought in the lobby that leaving
// loaded afresh, in a game frame of its own.
TEST_F(Room, OpensATableFromTheRoomTheLastRunLeftOpen) {
  b().reset_tabs();
  open_table("name=Speed%20Baccarat%20A");
  int leaves = 0;
  chrome::LobbyHooks h;
  h.hard_lobby = [&](double) {
    ++leaves;
    TestBrowser::navigate(chrome::top_tab(), b().stake("room/stake.html?lobby=1"));
    return TestBrowser::wait_until(lobby_tiles_shown);
  };
  chrome::set_lobby_hooks(h);
  EXPECT_TRUE(chrome::open_table("Speed Baccarat A"));
  EXPECT_EQ(leaves, 0);

  const std::string room_frame = chrome::evo_tab().value().id;
  EXPECT_TRUE(chrome::open_table("Speed Baccarat B"));
  EXPECT_EQ(leaves, 1);
  EXPECT_NE(chrome::evo_tab().value().id, room_frame);
  EXPECT_EQ(opened(), "Speed Baccarat B;");
}

}  // namespace
}  // namespace brisquel

#include "providers/evo_board.h"

namespace brisquel {
namespace {

TEST_F(Room, TablesBoardDrawsRoadsAsTextAndReturnsPicksOnce) {
  b().reset_tabs();
  auto tab = b().open(b().stake("tabs/plain.html"));
  chrome::Page page(tab);
  page.eval("localStorage.clear()");
  EXPECT_TRUE(chrome::board_open());  // no board yet: the script runs and changes nothing
  EXPECT_EQ(page.eval("!!document.getElementById('velmora-board')"), false);

  const std::string odd = "A <b>bold</b> & \"quoted\" <img src=x onerror=alert(1)>";
  std::string long_road;
  for (int i = 0; i < 20; ++i) long_road += "PB";
  std::vector<LobbyRow> rows(4);
  rows[0].name = "Seven B";
  rows[0].seq = "BBBBBBB";
  rows[1].name = "Tie Road";
  rows[1].seq = "PPBT";
  rows[2].name = "Long";
  rows[2].seq = long_road;
  rows[3].name = odd;
  rows[3].min_bet = 1;
  rows[3].max_bet = 5000;
  auto reply = chrome::board_show(rows);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text(), "all\t");

  auto cells = [&](const std::string& name) {
    return page.eval("(() => { const c = [...document.querySelectorAll('#velmora-board-grid > div')].find(d => d.title === " +
                     json(name).dump() + "); return c ? JSON.parse(c.querySelector('canvas').dataset.cells) : null; })()");
  };
  // (column, row, side, ties)
  json seven = cells("Seven B");
  ASSERT_EQ(seven.size(), 7u);
  EXPECT_EQ(seven[5], json({0, 5, "B", 0}));
  EXPECT_EQ(seven[6], json({1, 5, "B", 0}));
  EXPECT_EQ(cells("Tie Road"), json({{0, 0, "P", 0}, {0, 1, "P", 0}, {1, 0, "B", 1}}));
  json lng = cells("Long");
  ASSERT_EQ(lng.size(), 30u);  // the last 30 of 40 columns
  EXPECT_EQ(lng[0], json({0, 0, "P", 0}));
  EXPECT_EQ(lng[29], json({29, 0, "B", 0}));
  // Names are text: shown literally, no markup made from them.
  EXPECT_EQ(page.eval("(() => { const c = [...document.querySelectorAll('#velmora-board-grid > div')].find(d => d.title === " +
                      json(odd).dump() + "); return c ? c.textContent : null; })()"),
            odd + "$1~5k");
  EXPECT_EQ(page.eval("document.querySelectorAll('#velmora-board b, #velmora-board img').length"), 0);

  // A real click on a card is returned once.
  auto click_card = [&](const std::string& name) {
    json pt = page.eval("(() => { const c = [...document.querySelectorAll('#velmora-board-grid > div')].find(d => d.title === " +
                        json(name).dump() + "); const r = c.getBoundingClientRect(); return {x: r.left + r.width / 2, y: r.top + r.height / 2}; })()");
    for (const char* type : {"mousePressed", "mouseReleased"})
      page.send("Input.dispatchMouseEvent",
                {{"type", type}, {"x", pt["x"]}, {"y", pt["y"]}, {"button", "left"}, {"clickCount", 1}});
  };
  click_card("Tie Road");
  EXPECT_EQ(chrome::board_show(rows)->pick, "Tie Road");
  EXPECT_EQ(chrome::board_show(rows)->pick, "");
  click_card("Tie Road");  // the lit card again: cleared
  EXPECT_EQ(chrome::board_show(rows)->pick, "__none__");
  EXPECT_EQ(chrome::board_show(rows)->pick, "");

  // The favourites view without favourites shows every table, still "fav".
  EXPECT_TRUE(chrome::board_set_filter("fav"));
  reply = chrome::board_show(rows);
  EXPECT_EQ(reply->view, "fav");
  EXPECT_EQ(page.eval("document.querySelectorAll('#velmora-board-grid > div').length"), 4);

  // The count's words for one are the program's own form for one.
  const json words = {{"all", "Monitoring {n} tables"}, {"all_single", "Monitoring {n} table"}};
  for (std::size_t n : {std::size_t(4), std::size_t(1)}) {
    const std::vector<LobbyRow> some(rows.begin(), rows.begin() + n);
    ASSERT_TRUE(chrome::board_show(some, std::nullopt, std::nullopt, words));
    EXPECT_EQ(page.eval("document.querySelector('#velmora-board button').textContent"),
              n == 1 ? "Monitoring 1 table" : "Monitoring 4 tables");
  }

  // Folded state survives a reload through the page's storage.
  EXPECT_TRUE(chrome::board_hide());
  EXPECT_EQ(page.eval("localStorage.getItem('vlMin')"), "1");
  page.send("Page.reload");
  ASSERT_TRUE(TestBrowser::wait_until([&] {
    try {
      chrome::Page p(tab);
      return p.eval("document.readyState === 'complete' && !document.getElementById('velmora-board')") == true;
    } catch (const CDPError&) {
      return false;
    }
  }));
  chrome::Page again(tab);
  ASSERT_TRUE(chrome::board_show(rows, std::nullopt, std::nullopt, std::nullopt, "$", tab, std::string("all")));
  EXPECT_EQ(again.eval("document.getElementById('velmora-board-grid').style.display"), "none");
  EXPECT_TRUE(chrome::board_open(tab));
  EXPECT_EQ(again.eval("localStorage.getItem('vlMin')"), "0");
  EXPECT_EQ(again.eval("document.getElementById('velmora-board-grid').style.display"), "grid");
}

}  // namespace
}  // namespace brisquel
