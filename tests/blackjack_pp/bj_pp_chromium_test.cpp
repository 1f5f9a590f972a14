// The Pragmatic blackjack driver against fixture tables in one headless
// Chromium. The rooms follow only trusted mouse events and report each to a
// ledger, so every expectation about a press is checked against what the
// page really received; the test steers cards, offers and pop-ups through
// the page's own store (window.__fx).

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "blackjack/pp_bj_room.h"
#include "browser/devtools.h"
#include "core/config.h"
#include "core/fileio.h"
#include "pp_bj_site.h"
#include "support/browser/test_browser.h"
#include "support/scaled_clock.h"

namespace brisquel::testing {
namespace {

using json = nlohmann::json;
namespace R = pp_bj_room;
using Ledger = std::vector<std::string>;

class BjPpTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ppbj_site();
    TestBrowser::get();
  }
  void SetUp() override {
    auto& tb = TestBrowser::get();
    tb.restore();
    tb.reset_tabs();
    R::_S.set({});
    R::SHADOW.set({});
    R::SHADOW_ONE.set({});
    R::set_session_host(ppbj_site().netloc());
    // The driver's pauses and its waits for a page change pass four times
    // faster; the pages react to each press at once, and the seconds left
    // of a betting window are still read against the page's own clock.
    R::set_clock(std::make_shared<ScaledClock>(0.25, true));
    R::ARMED = false;
    R::DRY = false;
    ppbj_site().server().clear_log();
  }
  void TearDown() override {
    R::set_clock(nullptr);
    R::ARMED = false;
    R::DRY = false;
  }
  // Opens a room and waits until its script has drawn chips and state. A
  // room already on screen is replaced in its tab, a new document (much
  // quicker than a new tab).
  static void open(const std::string& path, const std::string& query = "") {
    static int run = 0;
    const std::string mark = "run=" + std::to_string(++run);
    const std::string url = ppbj_site().origin() + path + "?" + (query.empty() ? "" : query + "&") + mark;
    if (auto tab = R::game_target()) {
      TestBrowser::navigate(tab, url);
    } else {
      TestBrowser::get().open(url);
    }
    ASSERT_TRUE(TestBrowser::wait_until(
        [&] {
          try {
            chrome::Page p(R::game_target());
            if (p.eval("location.search.endsWith('&" + mark + "') || location.search === '?" + mark + "'") != true)
              return false;
          } catch (const chrome::CDPError&) {
            return false;
          }
          auto st = R::state();
          return st && R::in_room(&*st) && !(*st)["chips"].empty();
        }));
  }
  // Runs `body` on the page's store (S) and redraws.
  static void fx(const std::string& body) {
    chrome::Page p(R::game_target());
    ASSERT_EQ(p.eval("window.__fx.update(S => { " + body + " })"), json(true));
  }
  // The ledger once `n` entries arrived (a moment more when fewer are
  // expected).
  static Ledger ledger(std::size_t n) {
    auto& srv = ppbj_site().server();
    if (n)
      srv.wait_for("/ledger", n, 5);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return ppbj_site().ledger();
  }
  static std::string chips_log() { return core::read_file(config::data_path("chips.log")).value_or(""); }
};

// The store of both kinds, found through the Preact tree or preset, read
// into the common fields.
TEST_F(BjPpTable, ReadsBothKindsFromTheStore) {
  struct {
    const char* path;
    const char* query;
    const char* kind;
  } cases[] = {{"/desktop/blackjack3/", "occ=1,4", "seat"},
               {"/desktop/blackjack3/", "occ=1,4&fx=preset", "seat"},
               {"/desktop/oneblackjack2/", "", "inf"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + c.query);
    R::_S.set({});
    open(c.path, c.query);
    auto st = R::state();
    ASSERT_TRUE(st);
    EXPECT_EQ((*st)["kind"], c.kind);
    EXPECT_EQ((*st)["phase"], "BetsOpen");
    EXPECT_GT((*st)["left"].get<double>(), 50);
    EXPECT_EQ((*st)["symbol"], "374");
    EXPECT_EQ((*st)["bal"], 100);
    EXPECT_EQ((*st)["bal_txt"], "$100.00");
    EXPECT_EQ((*st)["chips"].size(), 4u);
    EXPECT_EQ(R::shoe_id(&*st), "#E87076");
    if (std::string(c.kind) == "seat") {
      EXPECT_EQ((*st)["free"], json({"0", "2", "3", "5", "6"}));
      EXPECT_EQ((*st)["pc"], 2);
    } else {
      EXPECT_EQ((*st)["one"], true);
    }
    // cards dealt through the store, read as codes
    if (std::string(c.kind) == "seat")
      fx("S.gameState.currentStatus = 'WaitForNextGame'; "
         "S.bjGameState.dealerInfo.cards = [{scanCode: '0D1'}];"
         "S.bjGameState.seats['1'].seatInfo = {H0: {cards: ['0H8', '1S8'], "
         "score: 21, activeHand: false}};");
    else
      fx("S.gameState.currentStatus = 'Dealing'; S.onebjState.dealerCards = "
         "[{value: '5', suite: 'Spades'}];"
         "S.onebjState.playerHand = {cards: [{value: '10', suite: 'Hearts'}, "
         "{value: '4', suite: 'Clubs'}], score: 14};");
    st = R::state();
    ASSERT_TRUE(st);
    auto slots = R::all_cards(&*st);
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0].cards, (std::vector<std::string>(1, std::string(c.kind) == "seat" ? "TD" : "5S")));
    EXPECT_EQ(slots[1].slot, std::string(c.kind) == "seat" ? "seat1.H0" : "one.H0");
    EXPECT_EQ((*st)["phase"], std::string(c.kind) == "seat" ? "InitialDealing" : "InitialDecision");
  }
}

TEST_F(BjPpTable, PlacesBetsProvedByTheLedger) {
  struct Case {
    const char* what;
    std::string path = "/desktop/blackjack3/";
    std::string query;
    std::string setup;  // store changes before the bet
    bool armed = true, dry = false, behind = false;
    double amount = 7.5;
    std::optional<double> bal_ref;
    bool ok;
    double placed;
    std::string message;
    Ledger ledger;
  };
  const std::string SEVEN = "/desktop/blackjack3/", ONE = "/desktop/oneblackjack2/";
  const std::string seated = "S.bjGameState.seats['2'] = {userId: 'u-me', seatInfo: {}};";
  // clang-format off
  const Case cases[] = {
      {"plain stake, seat taken first", SEVEN, "occ=1", "", true, false, false, 7.5, std::nullopt, true, 7.5, "완료",
       {"seat:2", "chip:5", "spot:2:5", "chip:2.5", "spot:2:2.5"}},
      {"carried by the balance", SEVEN, "", seated, true, false, false, 7.5, 107.5, true, 7.5, "이미 걸려 있음", {}},
      {"carried by the total", SEVEN, "", seated + "S.bets.totalBet = 7.5;", true, false, false, 7.5, std::nullopt, true, 7.5,
       "이미 걸려 있음", {}},
      {"overshoot undone", SEVEN, "fx=overshoot", seated, true, false, false, 5, std::nullopt, false, 0,
       "엉뚱한 금액이 걸려 물렸습니다", {"chip:5", "spot:2:5", "undo"}},
      {"no change in 2.5 s", SEVEN, "fx=nochange", seated, true, false, false, 5, std::nullopt, false, 0,
       "칸에 칩이 안 보입니다 (확인 필요)", {"chip:5", "spot:2:5"}},
      {"side-bet cover never pressed", SEVEN, "fx=cover", seated, true, false, false, 5, std::nullopt, false, 0,
       "칸을 안 눌렀습니다 (hit_other:pp_3)", {"chip:5"}},
      {"a chip inside a lobby control", SEVEN, "fx=lobbychip", seated, true, false, false, 5, std::nullopt, false, 0,
       "칩 5 을 못 누름 (bad_testid:lobby-strip)", {}},
      {"virtual spot preferred", SEVEN, "fx=twospots", seated, true, false, false, 5, std::nullopt, true, 5, "완료",
       {"chip:5", "virtual:2:5"}},
      {"window closes mid-bet", SEVEN, "fx=closing", seated, true, false, false, 7.5, std::nullopt, false, 5,
       "배팅 시간이 끝나 5 만 들어갔습니다", {"chip:5", "spot:2:5"}},
      {"balance too low", SEVEN, "bal=5", seated, true, false, false, 7.5, std::nullopt, false, 0,
       "잔액 부족 (5.00 < 7.5)", {}},
      {"below the table minimum", SEVEN, "min=10", seated, true, false, false, 7.5, std::nullopt, false, 0,
       "방 최소 배팅 10 보다 작습니다 (7.5)", {}},
      {"seat taken by another", SEVEN, "occ=2", "", true, false, false, 7.5, std::nullopt, false, 0,
       "자리 2 가 비어 있지 않습니다", {}},
      {"disarmed", SEVEN, "occ=1", "", false, false, false, 7.5, std::nullopt, false, 0,
       "ARMED 가 꺼져 있습니다 (pp_bj_room.ARMED = True 여야 배팅합니다)", {}},
      {"dry", SEVEN, "occ=1", "", false, true, false, 7.5, std::nullopt, true, 7.5, "dry", {}},
      {"behind someone else's seat", SEVEN, "occ=2", "", true, false, true, 5, std::nullopt, true, 5, "완료",
       {"chip:5", "behind:2:5"}},
      {"behind a free seat refused", SEVEN, "", "", true, false, true, 5, std::nullopt, false, 0,
       "비하인드는 남이 앉은 자리에만 겁니다 (자리 2)", {}},
      // the seconds left are read from the page's clock: only the words are sure
      {"too little betting time", SEVEN, "", seated + "S.gameState.timerStartTime = Date.now() - 58500;", true, false,
       false, 5, std::nullopt, false, 0, "남은 시간 ", {}},
      {"ONE main spot", ONE, "chips=1,5", "", true, false, false, 6, std::nullopt, true, 6, "완료",
       {"chip:5", "main:5", "chip:1", "main:1"}},
      {"ONE side-bet cover", ONE, "fx=cover", "", true, false, false, 5, std::nullopt, false, 0,
       "칸을 안 눌렀습니다 (hit_other:bet-spot-102)", {"chip:5"}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open(c.path, c.query);
    if (!c.setup.empty()) fx(c.setup);
    ppbj_site().server().clear_log();
    R::ARMED = c.armed;
    R::DRY = c.dry;
    auto r = R::place_bet(c.amount, std::string("2"), c.behind, c.bal_ref);
    EXPECT_EQ(r.ok, c.ok) << r.message;
    EXPECT_NEAR(r.placed, c.placed, 1e-9);
    if (c.message.back() == ' ')  // a message that ends in a blank: only its start is sure
      EXPECT_EQ(r.message.substr(0, c.message.size()), c.message);
    else
      EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(ledger(c.ledger.size()), c.ledger);
  }
  // the DRY bet borrowed the occupied seat and said so
  EXPECT_EQ(R::SHADOW.get().seat, "1");
  const std::string log = chips_log();
  EXPECT_NE(log.find("[PPBJ] DRY 빈 자리 2 에 앉았을 것"), std::string::npos) << log;
  EXPECT_NE(log.find("[PPBJ] DRY 배팅 7.5 · 자리 2 · 칩 [5, 2.5]"), std::string::npos);
  EXPECT_NE(log.find("[PPBJ] ── 끝: 목표 7.5 · 걸림 7.5 · 완료"), std::string::npos);
}

// A page that takes the chip seconds after the press: the placement reads on
// past its first wait, counts the chip once and presses nothing twice.
TEST_F(BjPpTable, AChipTheTableTakesLateIsCountedOnce) {
  // Waits at half speed: the first one ends after 1.25 s of real time and
  // the last cannot end before 5.25 s; the page's 3.25 s lies midway, so a
  // page timer or a read held back on a busy machine still falls between.
  R::set_clock(std::make_shared<ScaledClock>(0.5, true));
  open("/desktop/blackjack3/", "late=3250");
  fx("S.bjGameState.seats['2'] = {userId: 'u-me', seatInfo: {}};");
  ppbj_site().server().clear_log();
  R::ARMED = true;
  auto r = R::place_bet(5, std::string("2"));
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_NEAR(r.placed, 5, 1e-9);
  EXPECT_EQ(r.message, "완료");
  EXPECT_EQ(ledger(2), (Ledger{"chip:5", "spot:2:5"}));
  auto st = R::state();
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["total"], 5);
  EXPECT_EQ((*st)["bal"], 95);
  EXPECT_NE(chips_log().find("5 늦게 들어감"), std::string::npos) << chips_log();
}

TEST_F(BjPpTable, DecisionsOnlyOnAnOffer) {
  open("/desktop/blackjack3/");
  fx("S.bjGameState.seats['2'] = {userId: 'u-me', seatInfo: {H0: {cards: "
     "['0H8', '6S1'], score: 16, activeHand: false}}};"
     "S.gameState.currentStatus = 'WaitForNextGame'; "
     "S.bjGameState.dealerInfo.cards = ['9C1'];");
  R::ARMED = true;
  // no offer yet: nothing pressed
  EXPECT_EQ(R::decide("hit").reason, "not_my_turn");
  fx("const h = S.bjGameState.seats['2'].seatInfo.H0; h.activeHand = true;"
     "h.decisionOffer = {id: 'd1', canDouble: false, canSplit: false};");
  EXPECT_EQ(R::decide("double").reason, "cannot_double");
  EXPECT_EQ(R::decide("split").reason, "cannot_split");
  auto st = R::state();
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["phase"], "InitialDecision");
  EXPECT_EQ((*st)["btns"], json({"hit", "stand"}));
  auto r = R::decide("HIT");
  EXPECT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(ledger(1), Ledger{"decision:hit"});

  // ONE: the shared panel, its cash-out control never pressed
  open("/desktop/oneblackjack2/");
  ppbj_site().server().clear_log();
  fx("const o = S.onebjState; S.gameState.currentStatus = 'MAKEDECISION'; "
     "o.dealerCards = [{value: '9', suite: 'Clubs'}];"
     "o.playerHand = {cards: [{value: '10', suite: 'Hearts'}, {value: '6', "
     "suite: 'Spades'}], score: 16};"
     "o.activeHand = 0; o.showDecisionPanel = true; o.decisionButtonStatus = "
     "{candouble: true, cansplit: false};");
  r = R::decide("stand");
  EXPECT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(ledger(1), Ledger{"decision:stand"});
  st = R::state();
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["decided"], true);

  // insurance on the same panel: asked, answered, and no decision offered
  // meanwhile
  ppbj_site().server().clear_log();
  fx("const o = S.onebjState; o.decisionSelected = false; o.showDecisionPanel "
     "= true; o.insuranceOfferTimer = 8;"
     "o.dealerCards = [{value: 'A', suite: 'Clubs'}];");
  st = R::state();
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["insure_q"], true);
  EXPECT_EQ((*st)["btns"], json::array());
  r = R::answer_insurance(false);
  EXPECT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(ledger(1), Ledger{"insurance:no"});

  // disarmed: refused before any press
  R::ARMED = false;
  ppbj_site().server().clear_log();
  EXPECT_EQ(R::decide("hit").reason, "not_armed");
  EXPECT_EQ(R::answer_insurance(true).reason, "not_armed");
  EXPECT_EQ(ledger(0), Ledger{});
}

TEST_F(BjPpTable, DryPressesNothing) {
  open("/desktop/blackjack3/", "occ=4");
  R::DRY = true;
  R::borrow_seat(*R::state(), std::string("4"));
  fx("S.gameState.currentStatus = 'WaitForNextGame'; "
     "S.bjGameState.dealerInfo.cards = ['9C1'];"
     "S.bjGameState.seats['4'].seatInfo = {H0: {cards: ['0H8', '6S1'], score: "
     "16, activeHand: true,"
     " decisionOffer: {id: 'd1', canDouble: true, canSplit: false}}};");
  auto st = R::state();
  ASSERT_TRUE(st);
  EXPECT_EQ(R::my_seat(&*st), "4");
  EXPECT_EQ(R::decide("double").reason, "dry");
  EXPECT_EQ(R::answer_insurance(true).reason, "dry");
  EXPECT_EQ(R::sit("3").reason, "not_armed");  // sitting still needs the switch
  R::ARMED = true;
  EXPECT_FALSE(R::dismiss_popup());
  EXPECT_EQ(ledger(0), Ledger{});
  const std::string log = chips_log();
  EXPECT_NE(log.find("DRY 결정 double · 자리 4 H0 · 손 TH,6S(16) · 딜러 9C · "
                     "제안 더블 True 스플릿 False"),
            std::string::npos)
      << log;
  // the real player has no panel: the press is only located, and fails
  EXPECT_NE(log.find("DRY 누를 것 decision double → decision_count_0"), std::string::npos);
}

TEST_F(BjPpTable, PopupsClosedButNeverTheInactivityOne) {
  open("/desktop/blackjack3/", "fx=popup");
  R::ARMED = true;
  EXPECT_TRUE(R::dismiss_popup());
  EXPECT_EQ(ledger(1), Ledger{"popup_close"});

  open("/desktop/blackjack3/", "fx=inactivity");
  ppbj_site().server().clear_log();
  EXPECT_FALSE(R::dismiss_popup(true));
  auto st = R::state();
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["phase"], "Dead");
  EXPECT_EQ(ledger(0), Ledger{});
  EXPECT_FALSE(R::press_play(true));
}

TEST_F(BjPpTable, SitsOnAFreeSeat) {
  open("/desktop/blackjack3/", "occ=3");
  R::ARMED = true;
  struct {
    const char* seat;
    bool ok;
    const char* reason;
  } cases[] = {{"3", false, "seat_taken"}, {"5", true, ""}, {"5", true, "already"}};
  for (const auto& c : cases) {
    auto r = R::sit(c.seat);
    EXPECT_EQ(r.ok, c.ok) << c.seat;
    EXPECT_EQ(r.reason, c.reason) << c.seat;
  }
  EXPECT_EQ(ledger(1), Ledger{"seat:5"});
}

TEST_F(BjPpTable, AnUndecodableSnapshotIsNoTable) {
  TestBrowser::get().open(ppbj_site().origin() + "/desktop/blackjack3/?fx=badjson");
  R::ARMED = true;
  EXPECT_FALSE(R::state());
  EXPECT_FALSE(R::in_room(nullptr));
  auto r = R::place_bet(5, std::string("2"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "블랙잭 화면이 아닙니다");
  EXPECT_EQ(R::decide("hit").reason, "not_my_turn");
  EXPECT_EQ(ledger(0), Ledger{});
}

TEST_F(BjPpTable, SignedOutAndForeignPages) {
  // the signed-out room screen: a snapshot without store, phase Dead
  TestBrowser::get().open(ppbj_site().origin() + "/desktop/blackjack3/?fx=signedout");
  std::optional<json> st;
  ASSERT_TRUE(TestBrowser::wait_until([&] { return (st = R::state()).has_value() && (*st)["notlogged"] == true; }, 10));
  EXPECT_EQ((*st)["phase"], "Dead");
  EXPECT_FALSE(R::in_room(&*st));

  // a tab that left the room path: no snapshot; the body text tells expiry from
  // the lobby
  struct {
    const char* path;
    bool dead;
  } pages[] = {{"/gs2c/expired", true}, {"/gs2c/lobby/", false}};
  for (const auto& p : pages) {
    TestBrowser::get().reset_tabs();
    R::_S.set({});
    TestBrowser::get().open(ppbj_site().origin() + p.path);
    EXPECT_FALSE(R::state());
    EXPECT_EQ(R::page_dead(), std::make_pair(p.dead, std::string(p.path)));
  }

  // a room-looking page on a host other than the launch host is never adopted
  TestBrowser::get().reset_tabs();
  R::_S.set({});
  TestBrowser::get().open(ppbj_site().origin("elsewhere.test") + "/desktop/blackjack3/");
  EXPECT_FALSE(R::game_tab());
  EXPECT_FALSE(R::state());
  // the tab the program opened is used wherever it is
  auto t = chrome::pick_tab(
      [](const chrome::DevToolsTarget& x) { return x.url.find("elsewhere.test") != std::string::npos; });
  ASSERT_TRUE(t);
  R::set_active(t->id);
  ASSERT_TRUE(R::game_tab());
  EXPECT_EQ((*R::game_tab())["id"], t->id);
}

}  // namespace
}  // namespace brisquel::testing
