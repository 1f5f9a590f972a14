// The Pragmatic table control without a browser: chip plans, the phase of a
// reading, addresses and targets, the session record and start addresses,
// the click protocol over a scripted locate, and the masked chips log.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <filesystem>

#include "core/clock.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/random.h"
#include "providers/pp_room.h"
#include "browser/fake_endpoint.h"
#include "providers/table_kit.h"
#include "support/temp_dir.h"

namespace brisquel {
namespace {

using json = nlohmann::json;

// Each row runs from the largest chip down, taking a chip as often as it still fits: 6.4 takes 5
// (1.4 left), then 1 (0.4 left), then 0.2 twice. Working in cents keeps such remainders exact
// where doubles would drift.
TEST(PpChipPlan, GreedyInCents) {
  struct {
    double amount;
    std::vector<double> chips;
    std::vector<double> plan;
    double rest;
  } cases[] = {
      {6.4, {0.2, 1, 5}, {5, 1, 0.2, 0.2}, 0},
      {0.3, {0.2, 1}, {0.2}, 0.1},        // refused: 0.1 left
      {0.6, {0.2, 0.2, 1}, {0.2, 0.2, 0.2}, 0},  // duplicates count once
      {0.1, {0.2}, {}, 0.1},
      {30, {1}, std::vector<double>(20, 1), 10},  // at most 20 chips
      {2.5, {0, -1, 2.5}, {2.5}, 0},              // no chip of zero or less
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    auto p = pp_room::chip_plan(c.amount, c.chips);
    // Even an amount that cannot be met yields a plan, so a caller has to look at the rest and not
    // just at whether a plan came back: 0.1 against a 0.2 chip gives an empty plan with 0.1 left.
    ASSERT_TRUE(p);
    EXPECT_EQ(p->plan, c.plan);
    EXPECT_NEAR(p->left, c.rest, 1e-9);
  }
}

// The rows overlap on purpose to fix the order of the rules. A dead message beats a countdown of 9
// and visible spots, a positive countdown beats the text "BETS CLOSED", and text beats a countdown
// of 0. Spots with neither text nor countdown mean closed, and a reading with none of these stays
// unknown.
TEST(PpPhase, FirstRuleThatApplies) {
  const json spots = {{"P", {{"x", 1}}}, {"B", {{"x", 2}}}};
  struct {
    json st;
    const char* phase;
    std::optional<double> left;
  } cases[] = {
      {nullptr, "unknown", {}},
      {{{"ok", false}}, "unknown", {}},
      {{{"ok", true}, {"msg", "세션 만료 되었습니다"}, {"cd", 9}, {"spots", spots}}, "dead", {}},
      {{{"ok", true}, {"msg", "RECONNECTING"}, {"spots", spots}}, "dead", {}},
      {{{"ok", true}, {"cd", 7}, {"msg", "BETS CLOSED"}}, "open", 7.0},
      {{{"ok", true}, {"cd", 0}, {"msg", "No more bets"}}, "closed", {}},
      {{{"ok", true}, {"msg", "PLACE YOUR BETS"}}, "open", {}},
      {{{"ok", true}, {"msg", "베팅 가능"}, {"cd", 0}}, "open", {}},
      {{{"ok", true}, {"cd", 0}}, "closed", {}},
      {{{"ok", true}, {"spots", spots}}, "closed", {}},
      {{{"ok", true}}, "unknown", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.st.dump());
    auto [ph, left] = pp_room::_phase(c.st);
    EXPECT_EQ(ph, c.phase);
    // Seconds are reported only when a positive countdown decided the phase; a table that is open
    // by its text alone carries none.
    EXPECT_EQ(left, c.left);
  }
}

TEST(PpRoomReads, RoomAndChips) {
  // The tie spot is null and the room still counts, since only P and B matter. The chips come back
  // sorted and without repeats or zero, while the disabled 0.2 is kept.
  json st = {{"ok", true},
             {"spots", {{"P", {{"x", 1}}}, {"B", {{"x", 2}}}, {"T", nullptr}}},
             {"bal", 12.5},
             {"code", "abc1"},
             {"chips", {{{"v", 5}, {"dis", false}}, {{"v", 0.2}, {"dis", true}}, {{"v", 1}}, {{"v", 5}}, {{"v", 0}}}}};
  EXPECT_TRUE(pp_room::in_room(st));
  EXPECT_EQ(pp_room::chip_values(st), (std::vector<double>{0.2, 1, 5}));
  EXPECT_EQ(pp_room::balance(st), 12.5);
  EXPECT_EQ(pp_room::table_code(st), std::optional<std::string>("abc1"));
  st["spots"]["B"] = nullptr;
  EXPECT_FALSE(pp_room::in_room(st));
  EXPECT_FALSE(pp_room::in_room(json("text")));
  // A balance that arrives as text is not converted; it reads as no balance.
  EXPECT_EQ(pp_room::balance(json{{"bal", "12"}}), std::nullopt);
}

TEST(PpAddresses, PathsAndKinds) {
  struct {
    const char* url;
    const char* path;
    bool pp;
    bool room;
  } cases[] = {
      {"https://a.b/gs2c/game/load?ssid=1", "/gs2c/game/load", true, false},
      {"https://any.example/desktop/launcher/?x=1#h", "/desktop/launcher/", true, true},
      {"https://x.y:8443/desktop/baccarat/?table_id=q", "/desktop/baccarat/", true, true},
      {"https://x.y/en/apps/lobby/index.html", "/en/apps/lobby/index.html", true, false},
      {"https://x.y/desktop/blackjack3/", "/desktop/blackjack3/", true, false},
      {"https://stake.com/casino/games", "/casino/games", false, false},
      {"https://x.y", "", false, false},
      {"about:blank", "", false, false},
      {"/desktop/baccarat/", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(pp_room::_path(c.url), c.path);
    EXPECT_EQ(pp_room::is_pp_url(c.url), c.pp);
    EXPECT_EQ(pp_room::is_room_url(c.url), c.room);
  }
}

TEST(PpSession, ReadFromAGameAddress) {
  // The session is shared by the whole process, so it is emptied first; a record left by another
  // test would make the refusals below meaningless.
  pp_room::set_session({});
  EXPECT_FALSE(pp_room::session_ok());
  EXPECT_FALSE(pp_room::set_session_from_url("https://g.pp.test/other/load?ssid=abc"));
  EXPECT_FALSE(pp_room::set_session_from_url("https://g.pp.test/gs2c/game/load?cid=9"));
  EXPECT_FALSE(pp_room::set_session_from_url("https://g.pp.test/gs2c/game/load?ssid=&cid=9"));
  EXPECT_FALSE(pp_room::set_session_from_url("not an address"));
  EXPECT_FALSE(pp_room::session_ok());

  // The port stays part of the host, because the lobby address is built from it. Values are
  // decoded once, and the first of two ssid values wins: a%26b becomes a&b and zz is ignored.
  ASSERT_TRUE(pp_room::set_session_from_url("https://g.pp.test:8443/gs2c/game/load?cid=c%201&ssid=a%26b&ssid=zz"));
  auto s = pp_room::session();
  EXPECT_TRUE(pp_room::session_ok());
  EXPECT_EQ(s.host, "g.pp.test:8443");
  EXPECT_EQ(s.ssid, "a&b");
  EXPECT_EQ(s.cid, "c 1");
  EXPECT_EQ(s.lang, "ko");
  // the lobby address form-encodes its values as the start address does
  EXPECT_EQ(s.lobby_url, "https://g.pp.test:8443/gs2c/game/load?ssid=a%26b&cid=c+1");
  pp_room::set_session({});
}

TEST(PpSession, StartAddressExactly) {
  pp_room::set_session({});
  EXPECT_EQ(pp_room::start_url("402"), std::nullopt);
  pp_room::Session s;
  s.host = "g.pp.test";
  // The ampersand and equals sign must be escaped again in the address, or the value would break
  // into an extra parameter.
  s.ssid = "x&y=z";
  s.cid = "77";
  s.lang = "ko";
  pp_room::set_session(s);
  // The whole text is compared, so the order of the parameters counts too. The language argument
  // overrides the session's ko and fills both lang and language.
  EXPECT_EQ(pp_room::start_url("402", "en"),
            "https://g.pp.test/gs2c/lobby/game/start?cid=77&symbol=402&ssid=x%26y%3Dz&common_components_theme=stake"
            "&launchSource=lcLobby&gameLoaderKey=baccarat&operatorGameId=402&launchInfo=lobby&lang=en&language=en"
            "&referer=104&lobbyExtraData=eyJsYXVuY2hTb3VyY2UiOiJsY0xvYmJ5IiwicmVmZXJlciI6IjEwNCJ9");
  auto ko = pp_room::start_url("402");
  ASSERT_TRUE(ko);
  EXPECT_NE(ko->find("&lang=ko&language=ko&"), std::string::npos);
  // An empty session language falls back to ko instead of leaving the parameters blank.
  s.lang = "";
  pp_room::set_session(s);
  EXPECT_NE(pp_room::start_url("402")->find("&lang=ko&language=ko&"), std::string::npos);
  pp_room::set_session({});
}

// The click protocol over a scripted locate and a fake DevTools page that
// records the mouse: which readings lead to a press, at which point (the
// frame offset added), and which never do.
TEST(PpSafeClick, TwoAgreeingReadingsOrNoClick) {
  core::set_clock(std::make_shared<core::FakeClock>());
  core::set_random(std::make_shared<core::SeededRandom>(7));
  testing::FakeEndpoint ep;
  // Guards the list of presses, which the socket handler fills while the test thread clears and
  // reads it.
  std::mutex m;
  std::vector<std::pair<int, int>> presses;
  ep.on_socket = [&](const testing::HttpRequest&, testing::WsPeer& peer) {
    while (auto text = peer.read()) {
      json msg = json::parse(*text);
      // Moves and releases are answered but not recorded, so one click leaves one entry. The entry
      // is made before the reply goes out, so a caller that waited for the reply finds it in the
      // list.
      if (msg["method"] == "Input.dispatchMouseEvent" && msg["params"]["type"] == "mousePressed") {
        std::lock_guard g(m);
        presses.emplace_back(msg["params"]["x"].get<int>(), msg["params"]["y"].get<int>());
      }
      peer.send(json{{"id", msg["id"]}, {"result", json::object()}}.dump());
    }
  };
  chrome::DevToolsTarget target;
  target.id = "t";
  target.web_socket_debugger_url = ep.ws("/devtools/page/t");
  chrome::Page page(target);

  auto at = [](int x, int y) { return json{{"ok", true}, {"x", x}, {"y", y}}; };
  auto no = [](const char* why) { return json{{"ok", false}, {"why", why}}; };
  const json active = {{"ok", true}, {"active", true}};
  // The press uses the later of two agreeing readings: (10, 20) then (11, 20) agree, and with the
  // offset the press lands on (111, 70). In the second row only the last pair is close enough,
  // giving (140, 91).
  struct {
    const char* name;
    std::vector<json> readings;
    bool ok;
    const char* why;
    std::optional<std::pair<int, int>> pressed;  // offset (100, 50) included
  } cases[] = {
      {"steady", {at(10, 20), at(11, 20)}, true, "", std::make_pair(111, 70)},
      {"moving then steady", {at(10, 20), at(30, 20), at(40, 40), at(40, 41)}, true, "", std::make_pair(140, 91)},
      {"covered then free", {no("hit_other:div.layout"), at(5, 5), at(5, 5)}, true, "", std::make_pair(105, 55)},
      {"forbidden", {no("bad_testid:lobby-button")}, false, "bad_testid:lobby-button", {}},
      {"selected", {active}, true, "already_active", {}},
      {"selected on the second reading", {at(1, 1), active}, true, "already_active", {}},
      {"always covered", std::vector<json>(12, no("hit_other:div.x")), false, "hit_other:div.x", {}},
      {"never still", {at(1, 1), at(9, 9), at(1, 1), at(9, 9), at(1, 1), at(9, 9), at(1, 1), at(9, 9), at(1, 1),
                       at(9, 9), at(1, 1), at(9, 9)}, false, "moving", {}},
      {"no map", {json("text")}, false, "bad_reply", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard g(m);
      presses.clear();
    }
    std::deque<json> q(c.readings.begin(), c.readings.end());
    table_kit::ClickOptions opt;
    // The rows that never succeed hold 12 readings, enough for two in each of the six tries.
    opt.tries = 6;
    // Only these reasons are worth another try; the test goes by prefix because the covering
    // element's name follows the colon.
    opt.passing = [](const std::string& why) { return why.rfind("hit_other", 0) == 0 || why == "offscreen"; };
    opt.dx = 100;
    opt.dy = 50;
    auto r = table_kit::safe_click(page, [&] {
      // An exhausted script answers no_hit, so a click that read on after a final refusal would
      // report that instead of the expected reason.
      json s = q.empty() ? no("no_hit") : q.front();
      if (!q.empty()) q.pop_front();
      return s;
    }, 0.1, opt);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.why, c.why);
    std::lock_guard g(m);
    if (c.pressed) EXPECT_EQ(presses, (std::vector<std::pair<int, int>>{*c.pressed}));
    else EXPECT_TRUE(presses.empty());
  }
  page.close();
  // Clock and random source are global and would otherwise carry over into later tests.
  core::set_clock(nullptr);
  core::set_random(nullptr);
}

TEST(PpChipsLog, SessionValuesNeverWritten) {
  testing::ScopedBase base;
  pp_room::_clog("입장: https://h/gs2c/lobby/game/start?cid=1&symbol=402&ssid=TOPSECRET");
  auto text = core::read_file(config::data_path("chips.log"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("TOPSECRET"), std::string::npos);
  // Only the ssid value is masked; cid and symbol stay readable in the line.
  EXPECT_NE(text->find(" [PP] 입장: https://h/gs2c/lobby/game/start?cid=1&symbol=402&ssid=***\n"), std::string::npos);
}

TEST(PpPlaceBet, RefusedBeforeAnyConnection) {
  // not armed (the dispatch's Pragmatic switch is off at load): refused first
  auto r = pp_room::place_bet("banker", 5);
  EXPECT_FALSE(r.ok);
  // The exact message shows that the switch refused the bet, not some later check such as a
  // missing page.
  EXPECT_EQ(r.message, "ARMED 가 꺼져 있습니다 (pp_room.ARMED = True 여야 배팅합니다)");
  // With no bet placed, there is nothing to take back and the answer is false.
  EXPECT_FALSE(pp_room::cancel_last());
}

}  // namespace
}  // namespace brisquel
