// The Evolution blackjack table driver and entry adapter in a real headless
// Chromium against fixture tables that accept only trusted clicks and keep a
// ledger of every press and the true total on the table.

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "blackjack/bj_adapter.h"
#include "blackjack/bj_engine.h"
#include "blackjack/bj_lobby.h"
#include "blackjack/bj_room.h"
#include "blackjack/bj_settings.h"
#include "blackjack/bj_watch.h"
#include "browser/devtools.h"
#include "browser/own_tabs.h"
#include "browser/tabs.h"
#include "core/config.h"
#include "core/stake_marks.h"
#include "bj_casino_routes.h"
#include "support/browser/test_browser.h"
#include "support/fast_clock.h"
#include "support/scaled_clock.h"

namespace brisquel::blackjack {
namespace {

using testing::TestBrowser;

// A watched room by name: a room that fails its first opening on a slow
// machine is entered on a later pass, after the ones behind it.
std::shared_ptr<Room> room_named(const std::vector<std::shared_ptr<Room>>& rooms, const std::string& name) {
  for (const auto& r : rooms)
    if (r->name == name) return r;
  throw std::runtime_error("no room named " + name);
}

// Stops an engine and waits for its thread when a test leaves, early or not.
struct StopAtEnd {
  BJEngine& eng;
  ~StopAtEnd() {
    eng.stop();
    eng.join(60);
  }
};

// The driver's waits run at this pace, and so do the tables' late reactions
// to a click (their `pace` switch): a total 1.5 s behind is 1.5 s behind on
// the driver's clock, while the browser's own work keeps its real time.
constexpr double PACE = 0.5;
const std::string PACE_Q = "pace=" + std::to_string(PACE);

// The address the fixture casino hands out for the blackjack lobby.
std::mutex launch_m;
std::string launch_query;
std::string current_launch() {
  std::lock_guard g(launch_m);
  return launch_query + "&" + PACE_Q;
}

class BjEvoChromium : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::install_bj_casino(current_launch);
  }
  void SetUp() override {
    b().restore();
    b().reset_tabs();
    room = std::make_shared<BjRoom>(BjRoom::Options{std::make_shared<testing::ScaledClock>(PACE),
                                                    std::make_shared<core::SeededRandom>(3)});
    room->set_armed(true);
  }
  static TestBrowser& b() { return TestBrowser::get(); }

  // Opens a fixture table straight in a tab of its own and waits for it. A
  // table already on screen is replaced in its tab, a new document (much
  // quicker than a new tab).
  void open_table(const std::string& query, const std::string& id, const std::string& kind) {
    static int run = 0;
    const std::string mark = "run=" + std::to_string(++run);
    const std::string url =
        b().evo("bj/frontend/index.html?" + query + "&" + PACE_Q + "&" + mark + room->table_hash(id, kind));
    if (auto tab = room->game_target()) {
      TestBrowser::navigate(tab, url);
    } else {
      b().open(url);
    }
    ASSERT_TRUE(TestBrowser::wait_until([&] {
      try {
        chrome::Page p(room->game_target());
        if (p.eval("location.search.endsWith('&" + mark + "') && document.readyState === 'complete'") != true)
          return false;
      } catch (const chrome::CDPError&) {
        return false;
      }
      auto st = room->state();
      return st && st->value("kind", json()) == kind && (kind == "inf" || st->value("store", false));
    })) << query;
  }
  // Ends the betting window of a held table now: the cards are dealt.
  void deal_now() {
    chrome::Page p(room->game_target());
    p.eval("document.querySelector('iframe').contentWindow.__next()");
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
      // The page takes the chip 6.5 s (driver's time) after the press,
      // midway between the end of the first 2.5 s wait and the end of the
      // 8 s read for a late chip after it (a page timer on a busy machine
      // fires late): counted once, pressed once.
      {"chip taken late", "hold=1&late=6500", 25, std::nullopt, true, true, 25, "완료", 25, 0},
      {"overshoot undone once", "hold=1&over=1", 35, std::nullopt, true, false, 0, "엉뚱한 금액", 0, 1},
      {"window closes after 2 of 4", "bet=40&closeafter=2&chips=1", 4, std::nullopt, true, false, 2, "배팅 시간이 끝나 2 만", 2, 0},
      {"chip already selected", "hold=1&selchip=25", 25, std::nullopt, true, true, 25, "완료", 25, 0},
      {"disarmed", "hold=1", 35, std::nullopt, false, false, 0, "ARMED", 0, 0},
      {"no chip combination", "hold=1&chips=10,25", 30, std::nullopt, true, false, 0, "만들 수 없습니다", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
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
    if (c.ok && std::string(c.message) == "완료") {
      EXPECT_NEAR(spot_sum(l), c.amount, 1e-9);
    }
    if (!c.armed || std::string(c.message) == "이미 걸려 있음") {
      EXPECT_TRUE(l["clicks"].empty());
    }
  }
}

TEST_F(BjEvoChromium, ATargetUnderACashierRoleIsRefused) {
  open_table("hold=1&cashier=1", "inf1", "inf");
  auto r = room->place_bet(5, std::nullopt, false, std::nullopt);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("bad_role:cashier"), std::string::npos) << r.message;
  EXPECT_EQ(count(ledger(), "spot"), 0);
  // Two chips of one value: no chip is pressed.
  open_table("hold=1&dupchip=5", "inf1", "inf");
  r = room->place_bet(5, std::nullopt, false, std::nullopt);
  EXPECT_NE(r.message.find("chip_count_2"), std::string::npos) << r.message;
  EXPECT_TRUE(ledger()["clicks"].empty());
  // A spot that never holds still between the two looks: never pressed.
  open_table("hold=1&move=1", "inf1", "inf");
  r = room->place_bet(5, std::nullopt, false, std::nullopt);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("moving"), std::string::npos) << r.message;
  EXPECT_EQ(count(ledger(), "spot"), 0);
  EXPECT_EQ(ledger()["total"], 0);
}

TEST_F(BjEvoChromium, DecisionsArePressedInTheCentralPanelAndConfirmed) {
  // Infinite table: ten and six against a nine. Each table holds its
  // betting window until the stake stands, then deals at once.
  open_table("hold=1&dec=30&shoe=TS,6H,9C,5D", "inf1", "inf");
  ASSERT_TRUE(room->place_bet(10, std::nullopt, false, std::nullopt).ok);
  deal_now();
  ASSERT_TRUE(TestBrowser::wait_until([&] {
    auto st = room->state();
    return st && room->phase(*st) == "InitialDecision";
  }, 10));
  auto r = room->decide("hit", 4.0);
  EXPECT_TRUE(r.ok) << r.reason;
  // Seven-seat table with the buttons twice: the central panel is pressed.
  open_table("hold=1&dec=30&predup=1&mine=2&shoe=TS,6H,9C", "seat1", "seat");
  ASSERT_TRUE(room->place_bet(5, std::string("2"), false, std::nullopt).ok);
  deal_now();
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
  open_table("hold=1&dec=30&deaf=1&shoe=TS,6H,9C", "inf1", "inf");
  ASSERT_TRUE(room->place_bet(10, std::nullopt, false, std::nullopt).ok);
  deal_now();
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
    // The lobby reader listens a fixed while for late updates; the fixture
    // lobby sends everything at once, so its clock runs four times faster.
    lobby = std::make_shared<BjLobby>(room, std::make_shared<testing::FastClock>(4));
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

// A split on the table: the second card moves to a new hand while the first
// hand takes its next card in the same step. The engine's count must hold
// every card the table dealt, once.
class BjSplitCount : public BjEvoEntry {};

TEST_F(BjSplitCount, ASplitOnTheEvolutionTableCountsEveryCardOnce) {
  struct Case {
    const char* kind;
    const char* table;
  } cases[] = {{"inf", "inf1"}, {"seat", "seat1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Threes against a 6 are split: 3 T stands; 3 5 hits a 9 and stands;
    // the dealer's 6 T draws a 2.
    open_table("step=1&mine=4&shoe=3S,3H,6D,TD,5C,9H,TS,2C", c.table, c.kind);
    config::Settings doc = config::Settings::object();
    doc["bj"] = {{"table_kind", c.kind}, {"table_id", c.table}, {"base", 1}, {"max_hands", 1}};
    json cfg = _bj_engine_cfg(doc, false);
    cfg["provider"] = "evolution";
    BJEngine eng(cfg, BJModules{room, adapter, lobby});
    ASSERT_TRUE(eng.start());
    StopAtEnd stop_at_end{eng};
    ASSERT_TRUE(TestBrowser::wait_until([&] { return count(ledger(), "spot") > 0; }, 30)) << eng.status().dump();
    deal_now();
    ASSERT_TRUE(TestBrowser::wait_until([&] { return eng.status()["played"] == 1; }, 60)) << eng.status().dump();
    const json l = ledger();
    ASSERT_EQ(count(l, "decision"), 4) << l.dump();  // split, stand, hit, stand
    const json dealt = l["dealt"];
    ASSERT_EQ(dealt.size(), 8u);
    int hilo = 0;
    for (const auto& d : dealt) hilo += Counter::value_of(d.get<std::string>()).value_or(0);
    EXPECT_EQ(eng.counter().cards_seen(), 8);
    EXPECT_EQ(eng.counter().running(), hilo);
    EXPECT_EQ(l["untrusted"], 0);
  }
}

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

// The user keeps a tab of the program's table open beside it and the
// program's own tab is closed: the program does not play on in the user's
// tab, it opens a tab of its own again and leaves the user's as it is.
TEST_F(BjEvoEntry, AClosedTableTabIsNotReplacedByTheUsersTabOfTheTable) {
  set_launch("");
  ASSERT_TRUE(adapter->open_game("inf", std::nullopt, {}));
  const auto own = room->game_target();
  ASSERT_TRUE(own);
  const chrome::DevToolsTarget users = b().open_as_user(own->url);
  ASSERT_TRUE(chrome::close_tab(own->id));
  ASSERT_TRUE(TestBrowser::wait_until([&] {
    chrome::forget_targets_cache();
    for (const auto& t : chrome::targets())
      if (t.id == own->id) return false;
    return true;
  }));
  const auto after = room->game_target();
  EXPECT_FALSE(after) << "the program took up the user's tab " << after->url;

  ASSERT_TRUE(adapter->open_game("inf", std::nullopt, {}));
  const auto again = room->game_target();
  ASSERT_TRUE(again);
  EXPECT_NE(again->id, users.id);
  EXPECT_NE(again->id, own->id);
  chrome::forget_targets_cache();
  bool users_open = false;
  for (const auto& t : chrome::targets())
    if (t.id == users.id) users_open = t.url == users.url;
  EXPECT_TRUE(users_open) << "the user's tab was closed or moved";
}

// The user's tabs beside the program's: a tab of the same table and a
// casino tab. Across a new start of the program, its own table tab being
// closed and Open again, they are never played in, moved or closed.
class OwnTab : public BjEvoEntry {
 protected:
  chrome::DevToolsTarget users_tab(const std::string& url) {
    auto t = b().open_as_user(url);
    chrome::Page p(t);
    p.eval("window.__users = 1; true");
    return t;
  }
  static bool untouched(const chrome::DevToolsTarget& t) {
    chrome::forget_targets_cache();
    for (const auto& p : chrome::targets())
      if (p.id == t.id) return chrome::Page(p).eval("window.__users === 1") == true;
    return false;
  }
  // What a new start of the program knows: its saved tabs, nothing else.
  void restart() {
    chrome::reload_own_tabs();
    room = std::make_shared<BjRoom>(BjRoom::Options{std::make_shared<testing::ScaledClock>(PACE),
                                                    std::make_shared<core::SeededRandom>(3)});
    room->set_armed(true);
    lobby = std::make_shared<BjLobby>(room, std::make_shared<testing::FastClock>(4));
    room->set_lobby(lobby);
    adapter = std::make_shared<BjAdapter>(room, lobby);
  }
};

TEST_F(OwnTab, TheUsersTableAndCasinoTabsOutliveARestartTheProgramsTabClosingAndOpen) {
  set_launch("");
  ASSERT_TRUE(adapter->open_game("inf", std::nullopt, {}));
  const auto own = room->game_target();
  ASSERT_TRUE(own);
  const auto table = users_tab(own->url);
  const auto casino = users_tab(b().stake("bj/stake.html"));

  restart();
  ASSERT_TRUE(adapter->open_game("inf", std::nullopt, {}));
  auto now = room->game_target();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->id, own->id) << "a new start plays in its own table tab";
  EXPECT_TRUE(untouched(table)) << "the user's table tab was closed or moved at the start";
  EXPECT_TRUE(untouched(casino));

  ASSERT_TRUE(chrome::close_tab(own->id));
  ASSERT_TRUE(TestBrowser::wait_until([&] { return !chrome::pick_tab([&](const auto& t) { return t.id == own->id; }); }));
  restart();
  EXPECT_FALSE(room->game_target()) << "the user's table tab was taken up";
  ASSERT_TRUE(adapter->open_game("inf", std::nullopt, {}));
  now = room->game_target();
  ASSERT_TRUE(now);
  EXPECT_NE(now->id, table.id);
  EXPECT_TRUE(chrome::is_own_tab(now->id));
  EXPECT_TRUE(untouched(table)) << "the user's table tab was closed or moved";
  EXPECT_TRUE(untouched(casino)) << "the user's casino tab was closed or moved";
}

// A casino page that answers the launch request with an address of this
// computer or of the browser itself: nothing is opened, and the entry says why.
class OutsideInput : public BjEvoEntry {};

TEST_F(OutsideInput, ALaunchAddressThatIsNoWebGameIsNeverOpened) {
  // The launch script runs among the page's own scripts: a hostile page
  // gets past its check of the scheme.
  auto stake = chrome::stake_tab();
  ASSERT_TRUE(stake);
  chrome::Page(stake).eval("RegExp.prototype.test = function () { return true; }; 1");
  for (const char* address : {"file:///etc/passwd", "chrome://settings/", "http://elsewhere.example/bj/frontend/"}) {
    SCOPED_TRACE(address);
    set_launch(std::string("address=") + address);
    std::string error;
    try {
      adapter->open_game("inf", std::nullopt, {});
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error.rfind("BJ_LAUNCH_FAILED: " + std::string(chrome::LAUNCH_REFUSED), 0), 0u) << error;
    chrome::forget_targets_cache();
    for (const auto& t : chrome::all_targets()) EXPECT_EQ(t.url.find("passwd"), std::string::npos) << t.url;
    for (const auto& t : chrome::all_targets()) EXPECT_NE(t.url.rfind("chrome://settings", 0), 0u) << t.url;
  }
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

// From one kind of table to the other on a slow machine: the table left
// behind keeps the screen for seconds after the move, which is no mismatch.
TEST_F(BjEvoEntry, TheTableLeftBehindIsNoMismatchWhileTheNextLoads) {
  set_launch("hold=1&swapafter=9000&names=p6l46zxyplnwik25:Stake%20Exclusive%20Blackjack%208");
  ASSERT_NO_THROW(adapter->open_game("inf", std::nullopt, {}));
  try {
    adapter->open_game("seat", std::string(DEFAULT_SEAT_TABLE), {});
  } catch (const chrome::CDPError& e) {
    FAIL() << e.what();
  }
  auto st = room->state();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->value("kind", ""), "seat");
  EXPECT_EQ(room->remembered_table(), DEFAULT_SEAT_TABLE);
}

// The fixture tables of the watcher's rooms: the table's round moves only
// when the test says so, and two other players sit at seats 1 and 2.
class BjEvoWatch : public BjEvoEntry {
 protected:
  void SetUp() override {
    BjEvoEntry::SetUp();
    list_tables({"seatA", "seatB", "seatD"});
  }
  void TearDown() override { testing::install_bj_casino(current_launch); }
  // The seven-seat tables the lobby lists, "seatX" named "Seat X".
  static void list_tables(std::initializer_list<const char*> ids) {
    json seats = json::array();
    for (const char* id : ids)
      seats.push_back({{"id", id}, {"title", std::string("Seat ") + id[4]}, {"occupied", json::array()}});
    testing::install_bj_casino(current_launch, seats);
  }
  // The watcher on this test's driver and lobby reader.
  Watch::Options watch_options() const {
    Watch::Options o;
    o.room = room;
    o.lobby = lobby;
    o.every = 0.4;
    o.clock = std::make_shared<testing::ScaledClock>(0.25);  // the watcher's fixed pauses, shortened
    return o;
  }
  static std::vector<json> events_of(const BJEngine& eng, const std::string& code) {
    std::vector<json> out;
    for (const auto& e : eng.events())
      if (e.code == code) out.push_back(e.vals);
    return out;
  }
  // A value of the table in a room's tab.
  static json table(const Room& r, const std::string& expr) {
    chrome::Page p(r.tab);
    json v = p.eval("JSON.stringify(document.querySelector('iframe').contentWindow." + expr + ")");
    return json::parse(v.get<std::string>());
  }
  // Moves the room's round one step: bets -> deal -> dealer -> next round.
  static void next(const Room& r) { table(r, "__next()"); }
  static json row_of(Watch& w, const Room& r) {
    for (const auto& x : w.rows())
      if (x["id"] == r.id) return x;
    return json::object();
  }
  // Hi-Lo over the cards the table dealt face up.
  static int hilo_of(const json& dealt) {
    int n = 0;
    for (const auto& c : dealt) {
      const char rank = c.get<std::string>()[0];
      if (std::string("23456").find(rank) != std::string::npos) ++n;
      if (std::string("TJQKA").find(rank) != std::string::npos) --n;
    }
    return n;
  }
  // Waits until the room's counter has seen every card its table dealt.
  static bool counted(const Room& r) {
    return TestBrowser::wait_until(
        [&] { return r.counter->cards_seen() == static_cast<int>(table(r, "__ledger.dealt").size()); }, 20);
  }
  static int spots(const Room& r) { return count(table(r, "__ledger"), "spot"); }
};

TEST_F(BjEvoWatch, OpensItsRoomsDropsAWrongNameCountsDisarmedAndClosesThemAtStop) {
  // Four seven-seat tables; the third shows another name than the lobby's,
  // the second asks whether we are still there.
  list_tables({"seatA", "seatB", "seatC", "seatD"});
  set_launch("step=1&others=1&occ=1,2&seatB.idle=1&names=seatA:Seat%20A|seatB:Seat%20B|seatD:Seat%20D");
  auto room_tabs = [] {
    int n = 0;
    for (const auto& t : chrome::all_targets())
      if (t.url.find("/frontend/") != std::string::npos && t.url.find("table_id=seat") != std::string::npos) ++n;
    return n;
  };
  // The money switch is off: the watcher reads, counts and resumes, and
  // presses nothing that moves money.
  room->set_armed(false);
  // Four wanted where three can be: a room that fails its opening on a slow
  // machine (Seat C too) is tried again on later passes until it is seen,
  // instead of being passed over once the others fill the watch.
  Watch::Options o = watch_options();
  o.n = 4;
  o.play_min = true;
  auto w = std::make_shared<Watch>(o);
  ASSERT_TRUE(w->start());
  auto drops = [&] {
    int n = 0;
    for (const auto& [t, line] : w->log())
      if (line.find("입장 검증 실패: Seat C") != std::string::npos) ++n;
    return n;
  };
  const bool filled = TestBrowser::wait_until(
      [&] {
        json rows = w->rows();
        if (rows.size() != 3 || drops() == 0) return false;
        for (const auto& r : rows)
          if (r["status"] != "watching") return false;
        return true;
      },
      120);
  std::string said;
  for (const auto& [t, line] : w->log()) said += line + "\n";
  ASSERT_TRUE(filled) << w->rows().dump() << "\n" << said;
  // Which rooms, not their order: one that failed its first opening is
  // entered on a later pass, after the ones behind it.
  std::vector<std::string> names;
  for (const auto& r : w->rooms()) names.push_back(r->name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Seat A", "Seat B", "Seat D"}));
  EXPECT_EQ(drops(), 1) << said;

  const auto rooms = w->rooms();
  const Room& B = *room_named(rooms, "Seat B");
  EXPECT_TRUE(TestBrowser::wait_until([&] { return row_of(*w, B)["pauses"] == 1; }, 20)) << w->rows().dump();
  for (const auto& r : rooms) next(*r);
  for (const auto& r : rooms) {
    SCOPED_TRACE(r->name);
    ASSERT_TRUE(counted(*r));
    EXPECT_EQ(r->counter->running(), hilo_of(table(*r, "__ledger.dealt")));
    const json l = table(*r, "__ledger");
    EXPECT_EQ(l["clicks"].size(), r.get() == &B ? 1u : 0u) << l["clicks"].dump();
    EXPECT_EQ(count(l, "play"), r.get() == &B ? 1 : 0);
  }
  EXPECT_EQ(room_tabs(), 3);
  w->stop();
  w->join();
  EXPECT_TRUE(TestBrowser::wait_until([&] { return room_tabs() == 0; }, 10)) << room_tabs();
}

TEST_F(BjEvoWatch, CountsMinimumsOutsideTheEnginesRoomAndTheBestRoomForTheEngine) {
  // Decks 2. Seat A and Seat B deal the same hands in their first round (our
  // 19 against the dealer's 17), but another player's 7 in Seat B where Seat
  // A has a 2: +7 over 10 cards (true 3.9) in Seat A, +6 (true 3.3) in Seat
  // B, so Seat A is the best room whichever of the two opened first. Seat D
  // deals a low one (our 17 against 18: -1). Seat A's second round is neutral (our 17 against
  // a bust), its third, without our bet, all high (-6: true 0.7). Seat D's
  // second round is a push (-6).
  set_launch(
      "step=1&others=1&occ=1,2&names=seatA:Seat%20A|seatB:Seat%20B|seatD:Seat%20D"
      "&seatA.shoe=TS,9H,5C,2D,3D,4D,6D,6H,4S,2C,9S,8H,7C,7D,8D,9D,7S,9C,8S,QC,TS,KS,JS,QS,AH"
      "&seatB.shoe=TS,9H,5C,7D,3D,4D,6D,6H,4S,2C"
      "&seatD.shoe=TS,7H,5C,TD,JD,KD,QD,6H,4S,3C,TS,7H,7C,TC,KC,JC,QC,TH");
  BJEngine eng({{"provider", "evolution"}, {"table_kind", "seat"}, {"watch_on", true}, {"watch_rooms", 3},
                {"decks", 2}, {"watch_enter", 2}, {"watch_exit", 1}, {"base", 1}},
               BJModules{room, adapter, lobby});
  auto events = [&](const std::string& code) { return events_of(eng, code); };
  auto holder = std::make_shared<std::shared_ptr<Watch>>();
  BJWatchSeam seam = make_watch_seam(eng, holder, watch_options());
  ASSERT_EQ(seam.start(), 3);
  Watch& w = **holder;
  struct Stop {
    BJWatchSeam& seam;
    ~Stop() { seam.stop(); }
  } stop_at_end{seam};
  ASSERT_TRUE(TestBrowser::wait_until(
      [&] {
        json rows = w.rows();
        if (rows.size() != 3) return false;
        for (const auto& r : rows)
          if (r["status"] != "watching") return false;
        return true;
      },
      120))
      << w.rows().dump();
  const auto rooms = w.rooms();
  ASSERT_EQ(rooms.size(), 3u);
  const Room &A = *room_named(rooms, "Seat A"), &B = *room_named(rooms, "Seat B"), &D = *room_named(rooms, "Seat D");
  // Every room, and the engine's own tab, is shown: the browser takes
  // seconds over each press in a tab behind another.
  auto shown = [](const std::optional<chrome::DevToolsTarget>& t) {
    chrome::Page p(t);
    return p.eval("document.visibilityState").get<std::string>();
  };
  for (const Room* r : {&A, &B, &D}) EXPECT_EQ(shown(r->tab), "visible") << r->name;
  EXPECT_EQ(shown(room->game_target()), "visible");
  auto playing = [&](const Room& r) { return TestBrowser::wait_until([&] { return row_of(w, r)["playing"] == true; }, 60); };
  auto settled = [&](const Room& r, int hands) {
    return TestBrowser::wait_until([&] { return row_of(w, r)["side_hands"] == hands; }, 60);
  };
  // Every side result against the payout its table booked, in order.
  std::map<std::string, int> booked;
  auto check_sides = [&](const std::vector<json>& sides) {
    for (const auto& sd : sides) {
      SCOPED_TRACE(sd.dump());
      const Room& r = sd["room"] == "Seat A" ? A : sd["room"] == "Seat B" ? B : D;
      const json payouts = table(r, "__ledger.payouts");
      const int i = booked[r.name]++;
      ASSERT_LT(i, static_cast<int>(payouts.size()));
      EXPECT_DOUBLE_EQ(sd["net"].get<double>(), payouts[i]["net"].get<double>());
      EXPECT_DOUBLE_EQ(sd["amt"].get<double>(), payouts[i]["bet"].get<double>());
      EXPECT_EQ(sd["unk"], false);
    }
  };

  // First round: the watcher sits and plays the minimum in every room,
  // each written down before its chips (a kill leaves three unsettled rows).
  for (const Room* r : {&A, &B, &D}) ASSERT_TRUE(playing(*r)) << r->name << " " << w.rows().dump();
  std::map<std::string, std::string> marked;  // table -> mark id
  for (const auto& m : core::standing_stakes()) {
    if (m.table != "Seat A" && m.table != "Seat B" && m.table != "Seat D") continue;  // an earlier test's
    EXPECT_EQ(m.journal, "bj_bets.csv");
    EXPECT_DOUBLE_EQ(m.stake, 1);
    EXPECT_NE(m.row.find(",min," + m.table + ","), std::string::npos) << m.row;
    marked[m.table] = m.id;
  }
  EXPECT_EQ(marked.size(), 3u);
  for (const json& s : w.standing()) EXPECT_EQ(s["mark"], marked[s["table"].get<std::string>()]) << s.dump();
  for (const Room* r : {&A, &B, &D}) next(*r);
  for (const Room* r : {&A, &B, &D}) ASSERT_TRUE(settled(*r, 1)) << r->name << " " << w.rows().dump();
  for (const Room* r : {&A, &B, &D}) {
    SCOPED_TRACE(r->name);
    ASSERT_TRUE(counted(*r));
    EXPECT_EQ(r->counter->running(), hilo_of(table(*r, "__ledger.dealt")));
    const json l = table(*r, "__ledger");
    EXPECT_EQ(count(l, "seat"), 1);
    EXPECT_DOUBLE_EQ(spot_sum(l), 1);
    EXPECT_EQ(count(l, "decision"), 1);
    EXPECT_EQ(l["untrusted"], 0);
  }
  auto sides = w.take_side();
  EXPECT_EQ(sides.size(), 3u);
  check_sides(sides);
  // Each result carries its minimum's mark, which the engine crosses off with the row.
  for (const auto& sd : sides) EXPECT_EQ(sd["mark"], marked[sd["room"].get<std::string>()]) << sd.dump();

  // Seat A counts best; its minimum bet in play makes it the claimed room:
  // the engine gets nothing yet, not even Seat B, which nobody plays in.
  next(A);
  ASSERT_TRUE(playing(A));
  EXPECT_EQ(seam.pick_room(), std::nullopt);
  EXPECT_EQ(w.claim().get(), &A);
  EXPECT_TRUE(events("watch_enter").empty());
  next(A);
  ASSERT_TRUE(settled(A, 2));
  check_sides(w.take_side());
  // No new minimum bet in the claimed room: Seat A's next window stays
  // empty while Seat D, swept after it, plays its own.
  next(A);
  ASSERT_TRUE(TestBrowser::wait_until([&] { return row_of(w, A)["rounds"] == 3; }, 20));
  next(D);
  ASSERT_TRUE(playing(D));
  EXPECT_EQ(spots(A), 2);

  // The engine takes Seat A; the watcher keeps playing elsewhere only.
  EXPECT_EQ(seam.pick_room(), std::optional<std::string>("seatA"));
  ASSERT_EQ(events("watch_enter").size(), 1u);
  EXPECT_EQ(events("watch_enter")[0], (json{{"table", "Seat A"}, {"tc", 4.3}}));
  EXPECT_EQ(w.active().get(), &A);
  EXPECT_EQ(w.claim(), nullptr);
  EXPECT_EQ(&eng.counter(), A.counter.get());  // one count: the engine's resets reach the watcher
  EXPECT_EQ(room->game_target()->id, A.tab->id);
  next(D);
  ASSERT_TRUE(settled(D, 2));
  check_sides(w.take_side());
  EXPECT_EQ(spots(A), 2);
  EXPECT_EQ(spots(B), 1);
  EXPECT_EQ(spots(D), 2);

  // Seat A's high cards take its count below the exit: the engine gives it
  // back and takes Seat B, the best room left.
  next(A);
  ASSERT_TRUE(counted(A));
  EXPECT_EQ(A.counter->running(), hilo_of(table(A, "__ledger.dealt")));
  EXPECT_EQ(seam.pick_room(), std::optional<std::string>("seatB"));
  ASSERT_EQ(events("watch_leave").size(), 1u);
  EXPECT_EQ(events("watch_leave")[0], (json{{"table", "Seat A"}, {"tc", 0.7}}));
  ASSERT_EQ(events("watch_enter").size(), 2u);
  EXPECT_EQ(events("watch_enter")[1], (json{{"table", "Seat B"}, {"tc", 3.3}}));
  EXPECT_EQ(w.active().get(), &B);
  EXPECT_EQ(w.status_of(room_named(rooms, "Seat A")), "watching");
}


TEST_F(BjEvoWatch, TheEnginePlaysItsStakeInTheRoomItIsHanded) {
  // Seat A counts high after its first round (true 3.9), Seat B low; Seat
  // A's second round is our 17 against the dealer's bust.
  set_launch(
      "step=1&others=1&occ=1,2&names=seatA:Seat%20A|seatB:Seat%20B"
      "&seatA.shoe=TS,9H,5C,2D,3D,4D,6D,6H,4S,2C,9S,8H,7C,7D,8D,9D,7S,9C,8S"
      "&seatB.shoe=TS,7H,5C,TD,JD,KD,QD,6H,4S,3C");
  list_tables({"seatA", "seatB"});
  config::Settings doc = config::Settings::object();
  doc["bj"] = {{"table_kind", "seat"}, {"base", 1}, {"decks", 2}, {"watch_on", true}, {"watch_rooms", 2}};
  json cfg = _bj_engine_cfg(doc, false);
  cfg["provider"] = "evolution";
  BJEngine eng(cfg, BJModules{room, adapter, lobby});
  auto holder = std::make_shared<std::shared_ptr<Watch>>();
  eng.set_watch(make_watch_seam(eng, holder, watch_options()));
  auto events = [&](const std::string& code) { return events_of(eng, code); };
  ASSERT_TRUE(eng.start());
  StopAtEnd stop_at_end{eng};
  ASSERT_TRUE(TestBrowser::wait_until(
      [&] {
        auto w = *holder;
        if (!w) return false;
        json rows = w->rows();
        return rows.size() == 2 && rows[0]["playing"] == true && rows[1]["playing"] == true;
      },
      120));
  Watch& w = **holder;
  const auto rooms = w.rooms();
  ASSERT_EQ(rooms.size(), 2u);
  const Room &A = *room_named(rooms, "Seat A"), &B = *room_named(rooms, "Seat B");
  // The first round is the watcher's minimum everywhere; then the engine
  // takes the room that counts high.
  next(A);
  next(B);
  ASSERT_TRUE(TestBrowser::wait_until([&] { return events("watch_enter").size() == 1; }, 60)) << w.rows().dump();
  EXPECT_EQ(events("watch_enter")[0]["table"], "Seat A");
  EXPECT_EQ(events("watch_start").size(), 1u);
  next(A);
  ASSERT_TRUE(TestBrowser::wait_until([&] { return events("bet").size() == 1; }, 30));
  EXPECT_EQ(events("bet")[0]["amount"], 1.0);
  EXPECT_EQ(w.status_of(room_named(rooms, "Seat A")), "seated");
  next(A);
  ASSERT_TRUE(TestBrowser::wait_until([&] { return eng.status()["played"] == 1; }, 30)) << eng.status().dump();
  EXPECT_EQ(events("decide").size(), 1u);
  EXPECT_EQ(events("watch_leave").size(), 0u);
  // Seat A's ledger: the watcher's minimum in the first round, the engine's
  // stake in the second; Seat B only ever had the watcher's minimum.
  const json la = table(A, "__ledger"), lb = table(B, "__ledger");
  ASSERT_EQ(la["payouts"].size(), 2u);
  EXPECT_DOUBLE_EQ(spot_sum(la), 2);
  EXPECT_EQ(count(la, "decision"), 2);
  EXPECT_EQ(count(la, "seat"), 1);
  EXPECT_DOUBLE_EQ(spot_sum(lb), 1);
  EXPECT_EQ(la["untrusted"], 0);
  EXPECT_DOUBLE_EQ(eng.status()["pnl"].get<double>(), la["payouts"][1]["net"].get<double>());
}

}  // namespace
}  // namespace brisquel::blackjack
