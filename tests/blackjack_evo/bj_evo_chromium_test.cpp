// The Evolution blackjack table driver and entry adapter in a real headless
// Chromium against fixture tables that accept only trusted clicks and keep a
// ledger of every press and the true total on the table.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "blackjack/bj_adapter.h"
#include "blackjack/bj_lobby.h"
#include "blackjack/bj_room.h"
#include "blackjack/bj_watch.h"
#include "browser/devtools.h"
#include "browser/tabs.h"
#include "core/config.h"
#include "bj_casino_routes.h"
#include "support/browser/test_browser.h"

namespace brisquel::blackjack {
namespace {

using testing::TestBrowser;

// The address the fixture casino hands out for the blackjack lobby.
std::mutex launch_m;
std::string launch_query;

class BjEvoChromium : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::install_bj_casino([] {
      std::lock_guard g(launch_m);
      return launch_query;
    });
  }
  void SetUp() override {
    b().restore();
    b().reset_tabs();
    room = std::make_shared<BjRoom>(BjRoom::Options{nullptr, std::make_shared<core::SeededRandom>(3)});
    room->set_armed(true);
  }
  static TestBrowser& b() { return TestBrowser::get(); }

  // Opens a fixture table straight in a tab of its own and waits for it.
  void open_table(const std::string& query, const std::string& id, const std::string& kind) {
    b().open(b().evo("bj/frontend/index.html?" + query + room->table_hash(id, kind)));
    ASSERT_TRUE(TestBrowser::wait_until([&] {
      auto st = room->state();
      return st && st->value("kind", json()) == kind && (kind == "inf" || st->value("store", false));
    })) << query;
  }
  // The table's own ledger.
  json ledger() {
    chrome::Page p(room->game_target());
    json v = p.eval("JSON.stringify(document.querySelector('iframe').contentWindow.__ledger)");
    return json::parse(v.get<std::string>());
  }
  static int count(const json& l, const std::string& k) {
    int n = 0;
    for (const auto& c : l["clicks"])
      if (c["k"] == k) ++n;
    return n;
  }
  static double spot_sum(const json& l) {
    double s = 0;
    for (const auto& c : l["clicks"])
      if (c["k"] == "spot") s += c["amt"].get<double>();
    return s;
  }

  std::shared_ptr<BjRoom> room;
};

TEST_F(BjEvoChromium, StakesAreProvedAgainstTheTablesLedger) {
  struct Case {
    const char* why;
    const char* query;     // fixture switches
    double amount;
    std::optional<double> bal_ref;
    bool armed;
    bool ok;
    double placed;
    const char* message;   // contained in the answer
    double ledger_total;   // the true total on the table afterwards
    int undos;
  } cases[] = {
      {"plain stake", "hold=1", 35, std::nullopt, true, true, 35, "완료", 35, 0},
      {"carry by balance", "hold=1", 35, 1035, true, true, 35, "이미 걸려 있음", 0, 0},
      {"leftover total", "hold=1&left0=50", 15, std::nullopt, true, true, 15, "완료", 15, 0},
      {"lagging total", "hold=1&lag=1500", 16, std::nullopt, true, true, 16, "완료", 16, 0},
      {"overshoot undone once", "hold=1&over=1", 35, std::nullopt, true, false, 0, "엉뚱한 금액", 0, 1},
      {"window closes after 2 of 4", "bet=40&closeafter=2&chips=1", 4, std::nullopt, true, false, 2, "배팅 시간이 끝나 2 만", 2, 0},
      {"chip already selected", "hold=1&selchip=25", 25, std::nullopt, true, true, 25, "완료", 25, 0},
      {"disarmed", "hold=1", 35, std::nullopt, false, false, 0, "ARMED", 0, 0},
      {"no chip combination", "hold=1&chips=10,25", 30, std::nullopt, true, false, 0, "만들 수 없습니다", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    b().reset_tabs();
    room->set_armed(true);
    open_table(c.query, "inf1", "inf");
    room->set_armed(c.armed);
    auto r = room->place_bet(c.amount, std::nullopt, false, c.bal_ref);
    EXPECT_EQ(r.ok, c.ok) << r.message;
    EXPECT_NEAR(r.placed, c.placed, 1e-9) << r.message;
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
    const json l = ledger();
    EXPECT_NEAR(l["total"].get<double>(), c.ledger_total, 1e-9);
    EXPECT_EQ(count(l, "undo"), c.undos);
    EXPECT_EQ(l["untrusted"], 0);
    if (c.ok && std::string(c.message) == "완료") EXPECT_NEAR(spot_sum(l), c.amount, 1e-9);
    if (!c.armed || std::string(c.message) == "이미 걸려 있음") EXPECT_TRUE(l["clicks"].empty());
  }
}

TEST_F(BjEvoChromium, ATargetUnderACashierRoleIsRefused) {
  open_table("hold=1&cashier=1", "inf1", "inf");
  auto r = room->place_bet(5, std::nullopt, false, std::nullopt);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("bad_role:cashier"), std::string::npos) << r.message;
  EXPECT_EQ(count(ledger(), "spot"), 0);
  // Two chips of one value: no chip is pressed.
  b().reset_tabs();
  open_table("hold=1&dupchip=5", "inf1", "inf");
  r = room->place_bet(5, std::nullopt, false, std::nullopt);
  EXPECT_NE(r.message.find("chip_count_2"), std::string::npos) << r.message;
  EXPECT_TRUE(ledger()["clicks"].empty());
  // A spot that never holds still between the two looks: never pressed.
  b().reset_tabs();
  open_table("hold=1&move=1", "inf1", "inf");
  r = room->place_bet(5, std::nullopt, false, std::nullopt);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("moving"), std::string::npos) << r.message;
  EXPECT_EQ(count(ledger(), "spot"), 0);
  EXPECT_EQ(ledger()["total"], 0);
}

TEST_F(BjEvoChromium, DecisionsArePressedInTheCentralPanelAndConfirmed) {
  // Infinite table: ten and six against a nine.
  open_table("bet=3&dec=30&shoe=TS,6H,9C,5D", "inf1", "inf");
  ASSERT_TRUE(room->place_bet(10, std::nullopt, false, std::nullopt).ok);
  ASSERT_TRUE(TestBrowser::wait_until([&] {
    auto st = room->state();
    return st && room->phase(*st) == "InitialDecision";
  }, 10));
  auto r = room->decide("hit", 4.0);
  EXPECT_TRUE(r.ok) << r.reason;
  // Seven-seat table with the buttons twice: the central panel is pressed.
  b().reset_tabs();
  open_table("bet=3&dec=30&predup=1&mine=2&shoe=TS,6H,9C", "seat1", "seat");
  ASSERT_TRUE(room->place_bet(5, std::string("2"), false, std::nullopt).ok);
  ASSERT_TRUE(TestBrowser::wait_until([&] {
    auto st = room->state();
    return st && room->phase(*st) == "PlayerDealing";
  }, 10));
  r = room->decide("stand", 4.0);
  EXPECT_TRUE(r.ok) << r.reason;
  json l = ledger();
  int panel = 0, pre = 0;
  for (const auto& c : l["clicks"])
    if (c["k"] == "decision") (c["where"] == "panel" ? panel : pre)++;
  EXPECT_EQ(panel, 1);
  EXPECT_EQ(pre, 0);
  ASSERT_EQ(l["payouts"].size(), 1u);
  // A table that does not take the decision: pressed, not confirmed.
  b().reset_tabs();
  open_table("bet=3&dec=30&deaf=1&shoe=TS,6H,9C", "inf1", "inf");
  ASSERT_TRUE(room->place_bet(10, std::nullopt, false, std::nullopt).ok);
  ASSERT_TRUE(TestBrowser::wait_until([&] {
    auto st = room->state();
    return st && room->phase(*st) == "InitialDecision";
  }, 10));
  r = room->decide("hit", 4.0);
  EXPECT_EQ(r.reason, "no_change");
  EXPECT_EQ(count(ledger(), "decision"), 1);
}

TEST_F(BjEvoChromium, SeatsResumeAndTheSwitch) {
  open_table("hold=1&occ=0,1&idle=1", "seat1", "seat");
  EXPECT_EQ(room->sit("0").reason, "seat_taken");
  auto r = room->sit("3");
  EXPECT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(room->sit("4").reason, "already");
  EXPECT_EQ(count(ledger(), "seat"), 1);
  room->set_armed(false);
  EXPECT_EQ(room->sit("4").reason, "not_armed");
  EXPECT_EQ(room->decide("hit", 1).reason, "not_armed");
  EXPECT_EQ(room->answer_insurance(true).reason, "not_armed");
  EXPECT_FALSE(room->press_play(false));
  EXPECT_EQ(count(ledger(), "play"), 0);
  EXPECT_TRUE(room->press_play(true));  // the resume control moves no money
  EXPECT_EQ(count(ledger(), "play"), 1);
}

TEST_F(BjEvoChromium, ReadingTheTables) {
  open_table("hold=1&mine=4&occ=1", "seat1", "seat");
  auto st = room->state();
  ASSERT_TRUE(st);
  EXPECT_EQ(room->phase(*st), "BetsOpen");
  EXPECT_EQ(room->my_seat(*st), "4");
  EXPECT_EQ(st->value("table", ""), "Table seat1");
  EXPECT_EQ(st->value("nseats", 0), 7);
  EXPECT_EQ((*st)["free"].size(), 0u);  // seated players may not take a second seat
  EXPECT_TRUE(room->time_left(*st));
  EXPECT_EQ(room->currency(), "$");
  EXPECT_EQ(st->value("bal", 0.0), 1000.0);
  // The dead phrase and the lobby.
  b().reset_tabs();
  open_table("hold=1&dead=1", "inf1", "inf");
  st = room->state();
  ASSERT_TRUE(st);
  EXPECT_EQ(room->phase(*st), "Dead");
  ASSERT_TRUE(room->leave());
  EXPECT_TRUE(TestBrowser::wait_until([&] { return !room->state(); }, 5));  // the lobby is no table
}

class BjEvoEntry : public BjEvoChromium {
 protected:
  void SetUp() override {
    BjEvoChromium::SetUp();
    lobby = std::make_shared<BjLobby>(room);
    room->set_lobby(lobby);
    adapter = std::make_shared<BjAdapter>(room, lobby);
    b().open(b().stake("bj/stake.html"));
  }
  void set_launch(const std::string& q) {
    std::lock_guard g(launch_m);
    launch_query = q;
  }
  std::shared_ptr<BjLobby> lobby;
  std::shared_ptr<BjAdapter> adapter;
};

TEST_F(BjEvoEntry, FromTheSignedInCasinoToATableAndOneEntryAtATime) {
  set_launch("hold=1");
  auto [url, why] = room->fetch_launch_url();
  ASSERT_TRUE(url) << why;
  EXPECT_TRUE(is_bj_url(*url));
  std::vector<std::string> steps;
  std::atomic<bool> busy_seen{false};
  std::thread second;
  bool ok = false;
  std::string error;
  try {
    ok = adapter->open_game("inf", std::nullopt, [&](const std::string& code) {
    steps.push_back(code);
    if (code == "open_lobby")
      second = std::thread([&] {
        try {
          adapter->open_game("inf", std::nullopt, {}, 0.5);
        } catch (const chrome::CDPError& e) {
          busy_seen = std::string(e.what()) == "BJ_ENTER_BUSY";
        }
      });
    });
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (second.joinable()) second.join();
  EXPECT_TRUE(ok) << error;
  EXPECT_TRUE(busy_seen);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front(), "open_lobby");
  EXPECT_EQ(steps.back(), "lobby_ready");
  auto rows = lobby->last_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].free, 6);
  auto st = room->state();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->value("kind", ""), "inf");
  EXPECT_EQ(room->remembered_table(), INFINITE_TABLE);
}

TEST_F(BjEvoEntry, TwoWrongNamesAreAMismatchWithTheNameShown) {
  set_launch("hold=1&wrongname=1");
  try {
    adapter->open_game("seat", std::string(DEFAULT_SEAT_TABLE), {});
    FAIL() << "entered";
  } catch (const chrome::CDPError& e) {
    EXPECT_EQ(std::string(e.what()), "BJ_TABLE_MISMATCH:Some Other Blackjack");
  }
  auto m = room->last_mismatch();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->want, DEFAULT_SEAT_TABLE);
  EXPECT_EQ(m->want_name, "Stake Exclusive Blackjack 8");
}

TEST_F(BjEvoEntry, TheWatcherOpensItsRoomsDropsAWrongNameAndClosesThemAtStop) {
  // Four seven-seat tables; the third shows another name than the lobby's.
  json seats = json::array();
  for (const char* id : {"seatA", "seatB", "seatC", "seatD"})
    seats.push_back({{"id", id}, {"title", std::string("Seat ") + id[4]}, {"occupied", json::array()}});
  testing::install_bj_casino(
      [] {
        std::lock_guard g(launch_m);
        return launch_query;
      },
      seats);
  set_launch("hold=1&names=seatA:Seat%20A|seatB:Seat%20B|seatD:Seat%20D");
  auto room_tabs = [] {
    int n = 0;
    for (const auto& t : chrome::all_targets())
      if (t.url.find("/frontend/") != std::string::npos && t.url.find("table_id=seat") != std::string::npos) ++n;
    return n;
  };
  Watch::Options o;
  o.n = 3;
  o.room = room;
  o.lobby = lobby;
  o.play_min = false;
  o.every = 0.3;
  auto w = std::make_shared<Watch>(o);
  ASSERT_TRUE(w->start());
  const bool filled = TestBrowser::wait_until(
      [&] {
        json rows = w->rows();
        if (rows.size() != 3) return false;
        for (const auto& r : rows)
          if (r["status"] != "watching") return false;
        return true;
      },
      120);
  json rows = w->rows();
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r["name"]);
  int dropped = 0;
  for (const auto& [t, line] : w->log())
    if (line.find("입장 검증 실패: Seat C") != std::string::npos) ++dropped;
  const int open_tabs = room_tabs();
  w->stop();
  w->join();
  testing::install_bj_casino([] {
    std::lock_guard g(launch_m);
    return launch_query;
  });
  ASSERT_TRUE(filled) << rows.dump();
  EXPECT_EQ(names, (std::vector<std::string>{"Seat A", "Seat B", "Seat D"}));
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(open_tabs, 3);
  EXPECT_TRUE(TestBrowser::wait_until([&] { return room_tabs() == 0; }, 10)) << room_tabs();
}

}  // namespace
}  // namespace brisquel::blackjack
