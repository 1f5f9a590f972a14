// The Pragmatic entry and adapter in one headless Chromium. Every page is
// served over HTTPS on hosts of its own (a test authority's certificate
// trusted by the browser): the signed-in Stake page with its cookies and
// its launch request (/_api/v1/graphql, which checks what the page sends),
// the game loader, launcher and room of the table tests, the provider's
// lobby application, and the lobby socket the feed reads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "browser/chrome.h"
#include "browser/tabs.h"
#include "browser/wallet.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/jsonx.h"
#include "core/site_adapter.h"
#include "core/text.h"
#include "providers/pp_adapter.h"
#include "providers/pp_feed.h"
#include "providers/pp_room.h"
#include "support/browser/test_browser.h"
#include "providers_pp/pp_site.h"
#include "support/service/test_ca.h"

namespace brisquel::testing {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
namespace jx = core::jsonx;

std::string chips_log() { return core::read_file(config::data_path("chips.log")).value_or(""); }
// What chips.log got since it was `from` bytes long.
std::string log_since(std::size_t from) {
  const std::string all = chips_log();
  return from < all.size() ? all.substr(from) : "";
}
int occurrences(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

class PpEntry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site();
    TestBrowser::get();
  }
  // A feed left running keeps the program from ending.
  static void TearDownTestSuite() { pp_feed::feed_stop(); }
  void SetUp() override {
    auto& tb = TestBrowser::get();
    tb.restore();
    tb.reset_tabs();
    config::set_casino_hosts(site().origin(CASINO), "evo.test");
    site().reset();
    site_adapter::reset();
    pp_room::set_session({});
    chrome::set_wanted_game_currency(std::nullopt);
    std::error_code ec;
    fs::remove(config::data_path(pp_adapter::DEDICATED_FLAG), ec);
    pp_feed::set_ca_file(site().server().ca_file().string());
    pp_feed::configure(site().feed_url(), CASINO_ID, site().origin(LOBBY));
    a_ = std::make_shared<pp_adapter::PpAdapter>();
    site_adapter::set_pp_adapter(a_);
  }
  void TearDown() override {
    a_->join_workers();
    site_adapter::reset();
  }
  // The Stake tab on the lobby page (`lobby`) or the home page.
  chrome::DevToolsTarget open_stake(bool lobby) {
    return TestBrowser::get().open(site().origin(CASINO) + (lobby ? pp_adapter::LOBBY_PATH : "/casino/home"));
  }
  // The Stake lobby page with the game in room `code`, the room readable.
  void open_room(const std::string& code, const std::string& extra = "") {
    StakeScript s;
    s.code = code;
    s.extra = extra;
    site().set(s);
    open_stake(true);
    ASSERT_TRUE(TestBrowser::wait_until([] { return pp_room::in_room(pp_room::state()); }, 15));
  }
  // Enters and answers the progress codes; `on_step` hears each as it comes.
  std::vector<std::string> enter(double timeout = 40, std::function<void(const std::string&)> on_step = {}) {
    std::vector<std::string> steps;
    std::mutex m;
    a_->chrome_side().enter_evolution(timeout, [&](const std::string& s) {
      {
        std::lock_guard g(m);
        steps.push_back(s);
      }
      if (on_step) on_step(s);
    });
    return steps;
  }
  // Lets the game frame that the lobby page in `tab` holds appear, once the
  // tab shows that page (a navigation may still be on its way).
  static bool show_game(const chrome::DevToolsTarget& tab) {
    return TestBrowser::wait_until([&] {
      try {
        chrome::Page p(tab);
        return p.eval("typeof bqShowGame === 'function' && bqShowGame()") == true;
      } catch (const std::exception&) {
        return false;
      }
    });
  }
  static std::vector<chrome::DevToolsTarget> pages() {
    chrome::forget_targets_cache();
    return chrome::targets();
  }
  std::shared_ptr<pp_adapter::PpAdapter> a_;
};

TEST_F(PpEntry, AnOpenLobbyIsTakenAsItIs) {
  open_stake(true);
  // Open means loaded: a frame still loading is entered like any other.
  ASSERT_TRUE(TestBrowser::wait_until(
      [] {
        auto f = pp_room::game_load_frame();
        return f && pp_room::loaded_game_url(*f);
      },
      15));
  EXPECT_EQ(enter(), (std::vector<std::string>{"lobby_ready"}));
  EXPECT_EQ(site().server().count("/_api/v1/graphql"), 0u);
  EXPECT_EQ(pp_room::session().ssid, "sess-1");
  EXPECT_TRUE(a_->snapshot().board_fresh);
  EXPECT_TRUE(a_->chrome_side().feed_alive());
  EXPECT_TRUE(a_->chrome_side().lobby_ready());
}

TEST_F(PpEntry, TheStakeTabGoesToTheLobbyOnlyWhenElsewhere) {
  struct {
    bool on_lobby;
    bool navigated;
  } cases[] = {{true, false}, {false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.on_lobby);
    TestBrowser::get().reset_tabs();
    site().reset();
    pp_room::set_session({});
    StakeScript s;
    // The page is there before its game frame: the frame is held until the
    // entry waits for it.
    s.game_delay = -1;
    site().set(s);
    auto tab = open_stake(c.on_lobby);
    const std::size_t tabs = pages().size(), log_at = chips_log().size();
    chrome::Page before(tab);
    const json loaded = before.eval("window.bqLoadedAt");
    before.close();
    std::thread release;
    std::atomic<bool> shown{false};
    const auto steps = enter(40, [&](const std::string& step) {
      if (step == "wait_iframe") release = std::thread([&] { shown = show_game(tab); });
    });
    if (release.joinable()) release.join();
    EXPECT_TRUE(shown);
    EXPECT_EQ(steps, (std::vector<std::string>{"open_lobby", "wait_iframe", "wait_lobby", "lobby_ready"}));
    EXPECT_EQ(site().server().count(pp_adapter::LOBBY_PATH), 1u);
    EXPECT_EQ(site().server().count("/_api/v1/graphql"), 0u);
    EXPECT_EQ(pages().size(), tabs);  // the Stake tab is never duplicated
    chrome::Page after(tab);
    EXPECT_EQ(after.eval("window.bqLoadedAt") == loaded, !c.navigated);
    EXPECT_EQ(a_->snapshot().mode, std::optional<std::string>("stake"));
    EXPECT_EQ(occurrences(log_since(log_at), "스테이크 탭을 프라그마틱 로비로"), c.navigated ? 1 : 0);
  }
}

TEST_F(PpEntry, ADedicatedTabWhenFlaggedOrWhileTheStakeTabPlaysEvolution) {
  struct {
    const char* what;
    bool flag;
    bool evo;
  } cases[] = {{"flag file", true, false}, {"evolution frame", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestBrowser::get().reset_tabs();
    site().reset();
    pp_room::set_session({});
    std::error_code ec;
    fs::remove(config::data_path(pp_adapter::DEDICATED_FLAG), ec);
    if (c.flag) core::atomic_write(config::data_path(pp_adapter::DEDICATED_FLAG), "");
    StakeScript s;
    s.evo = c.evo;
    site().set(s);
    auto stake = open_stake(false);
    if (c.evo) {
      ASSERT_TRUE(TestBrowser::wait_until(
          [] {
            for (const auto& t : chrome::all_targets())
              if (t.type == "iframe" && t.url.find("evo.test") != std::string::npos) return true;
            return false;
          },
          10));
    }
    const std::size_t tabs = pages().size(), log_at = chips_log().size();
    const int first = site().ssid_now() + 1;
    EXPECT_EQ(enter(), (std::vector<std::string>{"open_lobby", "wait_iframe", "wait_lobby", "lobby_ready"}));
    EXPECT_EQ(a_->snapshot().mode, std::optional<std::string>("dedicated"));
    EXPECT_EQ(pages().size(), tabs + 1);
    auto dedicated = a_->dedicated_tab();
    ASSERT_TRUE(dedicated);
    EXPECT_NE(dedicated->id, stake.id);
    EXPECT_EQ(pp_room::session().ssid, "sess-" + std::to_string(first));
    EXPECT_EQ(pp_room::session().lang, "en");
    const std::string log = log_since(log_at);
    EXPECT_NE(log.find("전용 탭으로 프라그마틱 로비 (스테이크 탭은 에볼루션이 쓰는 중)"), std::string::npos);
    EXPECT_EQ(log.find("sess-"), std::string::npos);  // the provider session is never written

    // The dedicated tab shows no session: the same tab goes to a new launch address.
    TestBrowser::navigate(dedicated, site().origin(LAUNCH) + "/desktop/launcher/?delay=0");
    ASSERT_TRUE(TestBrowser::wait_until([] { return !pp_room::game_load_frame(); }, 10));
    pp_room::set_session({});
    enter();
    EXPECT_EQ(pages().size(), tabs + 1);  // never a second dedicated tab
    ASSERT_TRUE(a_->dedicated_tab());
    EXPECT_EQ(a_->dedicated_tab()->id, dedicated->id);
    EXPECT_EQ(pp_room::session().ssid, "sess-" + std::to_string(first + 1));
  }
}

TEST_F(PpEntry, LaunchAnswersAndFailures) {
  open_stake(false);
  struct {
    const char* config;
    bool ok;
    const char* why;
  } forms[] = {
      {"url", true, ""},   {"gameUrl", true, ""}, {"launchUrl", true, ""}, {"json_text", true, ""},
      {"plain", true, ""}, {"object", true, ""},  {"nohttp", false, "no_url"},
      {"errors", false, "gql:Session expired, please sign in again to keep playing this g"},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.config);
    StakeScript s;
    s.config = f.config;
    site().set(s);
    auto [url, why] = chrome::fetch_launch_url(pp_adapter::LOBBY_SLUG);
    EXPECT_EQ(url.has_value(), f.ok);
    EXPECT_EQ(why, f.why);
    if (url) {
      EXPECT_NE(url->find("/gs2c/game/load?ssid=sess-"), std::string::npos);
    }
  }

  // In dedicated mode a launch failure ends the entry with its reason.
  core::atomic_write(config::data_path(pp_adapter::DEDICATED_FLAG), "");
  struct {
    bool currency;
    const char* config;
    const char* error;
  } failures[] = {
      {false, "url", "PP_LAUNCH_FAILED:no_currency"},
      {true, "nohttp", "PP_LAUNCH_FAILED:no_url"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.error);
    TestBrowser::get().reset_tabs();
    StakeScript s;
    s.currency = f.currency;
    s.config = f.config;
    site().set(s);
    open_stake(false);
    const std::size_t tabs = pages().size();
    try {
      enter(20);
      ADD_FAILURE() << "entered";
    } catch (const chrome::CDPError& e) {
      EXPECT_STREQ(e.what(), f.error);
    }
    EXPECT_EQ(pages().size(), tabs);  // no tab opened
  }
}

TEST_F(PpEntry, ASecondEntryWaitsThenIsBusyAndTheBoardStaysAway) {
  StakeScript s;
  s.game_delay = -1;  // the first entry waits for the frame until the test lets it appear
  site().set(s);
  const auto tab = open_stake(false);
  std::atomic<bool> done{false};
  std::thread first([&] {
    try {
      a_->chrome_side().enter_evolution(40);
    } catch (...) {
    }
    done = true;
  });
  ASSERT_TRUE(TestBrowser::wait_until([&] { return a_->entering(); }, 10));
  auto board = a_->chrome_side().board_show({});
  ASSERT_TRUE(board);
  EXPECT_FALSE(board->drawn);
  try {
    a_->chrome_side().enter_evolution(0.5);
    ADD_FAILURE() << "entered beside the first";
  } catch (const chrome::CDPError& e) {
    ADD_FAILURE() << "a DevTools error: " << e.what();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "PP_ENTER_BUSY");
  }
  EXPECT_TRUE(show_game(tab));
  first.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(a_->entering());
}

TEST_F(PpEntry, TheGameCurrencyComesFromTheAddressAndTheFeedFollowsItOnce) {
  open_room("c402", "&params=currency%3DKRW%26x%3D1");
  EXPECT_EQ(a_->chrome_side().game_currency(), std::optional<std::string>("KRW"));
  auto bal = a_->chrome_side().read_game_balance();
  ASSERT_TRUE(bal);
  EXPECT_EQ(bal->currency, std::optional<std::string>("KRW"));  // the room's "$" gives way to the address
  EXPECT_EQ(bal->symbol, "\xE2\x82\xA9");

  pp_feed::feed_stop();
  pp_feed::set_currency("USD");
  ASSERT_TRUE(pp_feed::feed_start(15));
  const int links = site().links();
  const std::size_t log_at = chips_log().size();
  for (int i = 0; i < 5; ++i) a_->chrome_side().feed_tables(true);
  a_->join_workers();
  EXPECT_EQ(site().links(), links + 1);
  EXPECT_EQ(pp_feed::feed_currency(), std::optional<std::string>("KRW"));
  EXPECT_EQ(occurrences(log_since(log_at), "로비 구독 통화 USD → KRW 로 다시 붙음"), 1);
  pp_feed::set_currency("USD");
}

TEST_F(PpEntry, FindsTheLobbySocketFromTheLobbyFrame) {
  TestBrowser::get().open(site().origin(LOBBY) + "/apps/lobby/?x=1");
  EXPECT_TRUE(a_->_discover_ws(10));
  auto conf = pp_feed::conf();
  EXPECT_EQ(conf.ws_url, "wss://" + std::string(LOBBY) + ":" + site().port_text() + "/ws");
  EXPECT_EQ(conf.casino, CASINO_ID);
  EXPECT_EQ(conf.origin, site().origin(LOBBY));
  EXPECT_NE(chips_log().find("로비 소켓 주소 알아냄: " + std::string(LOBBY) + ":" + site().port_text() + " · " + CASINO_ID),
            std::string::npos);
  pp_feed::configure(site().feed_url(), CASINO_ID, site().origin(LOBBY));
  // no lobby frame: nothing learned
  TestBrowser::get().reset_tabs();
  EXPECT_FALSE(a_->_discover_ws(1));
}

TEST_F(PpEntry, RecoversAnExpiredSession) {
  site().faults({"dead"});
  StakeScript s;
  s.code = "c402";
  site().set(s);
  open_stake(true);
  const std::size_t tabs = pages().size();
  ASSERT_TRUE(TestBrowser::wait_until([] { return pp_room::phase(pp_room::state()) == "dead"; }, 15));
  ASSERT_TRUE(pp_room::set_session_from_url(pp_room::game_load_frame()->url));
  EXPECT_TRUE(a_->chrome_side().evo_failed());
  site().faults({});
  const int next = site().ssid_now() + 1;
  EXPECT_TRUE(a_->chrome_side().recover_session(20));
  EXPECT_EQ(pp_room::session().ssid, "sess-" + std::to_string(next));
  EXPECT_EQ(site().server().count("/_api/v1/graphql"), 1u);
  EXPECT_FALSE(a_->chrome_side().evo_failed());
  EXPECT_NE(chips_log().find("세션 복구 됨"), std::string::npos);
  EXPECT_EQ(pages().size(), tabs);
}

TEST_F(PpEntry, TheRoomSideReadsAndBetsThroughTheFeed) {
  pp_feed::set_currency("USD");
  ASSERT_TRUE(pp_feed::feed_start(15));
  a_->chrome_side().feed_tables(true);

  open_room("c402");
  RoomState st = a_->room_side().state();
  EXPECT_EQ(st.extra["name"], "Baccarat 402");
  EXPECT_EQ(st.extra["tid"], "402");
  EXPECT_EQ(a_->room_side().table_name(), "Baccarat 402");
  EXPECT_TRUE(a_->room_side().in_room());

  // a bet that got chips on a standard table: its Banker payout
  EXPECT_DOUBLE_EQ(a_->banker_rate(false, 0.9), 0.9);
  a_->set_armed(true);
  auto r = a_->room_side().place_bet("Banker", 1.37);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_DOUBLE_EQ(r.placed, 1.2);
  EXPECT_EQ(r.message, "");
  EXPECT_DOUBLE_EQ(a_->banker_rate(false, 0.9), 0.95);

  // a stake below the smallest chip: refused once the window closed
  TestBrowser::get().reset_tabs();
  site().faults({"closing"});
  open_room("c402");
  site().server().clear_log();
  const auto t0 = std::chrono::steady_clock::now();
  r = a_->room_side().place_bet("P", 0.1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, pp_adapter::BELOW_CHIP);
  EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
  EXPECT_EQ(pp_room::phase(pp_room::state()), "closed");
  EXPECT_TRUE(site().ledger().empty());

  // a room the live feed does not know
  TestBrowser::get().reset_tabs();
  site().faults({});
  open_room("c777");
  try {
    a_->room_side().state();
    ADD_FAILURE() << "read";
  } catch (const chrome::CDPError& e) {
    EXPECT_STREQ(e.what(), "방 코드 c777 의 로비 자료가 없음");
  }
}

// The entry's answer against pages that load as the site's do: a launch
// address that answers late or never, and the provider's lobby frame nested
// in the game frame inside the casino page. Short waits keep it quick; the
// fixture's own delays are real time.
class PpEntryTruth : public PpEntry {
 protected:
  void SetUp() override {
    PpEntry::SetUp();
    pp_adapter::EntryWaits w;
    w.session_min = 1;
    w.session_poll = 0.2;
    w.feed_start = 3;
    w.feed_alive = 1;
    w.discover = 8;
    a_->set_waits(w);
  }
  // A clean browser and site for one case, in dedicated mode or not.
  void fresh(bool dedicated, const StakeScript& s) {
    TestBrowser::get().reset_tabs();
    site().reset();
    pp_room::set_session({});
    std::error_code ec;
    fs::remove(config::data_path(pp_adapter::DEDICATED_FLAG), ec);
    if (dedicated) core::atomic_write(config::data_path(pp_adapter::DEDICATED_FLAG), "");
    site().set(s);
    open_stake(false);
  }
  // The game page's own word on where it is, once it has loaded; "" before.
  static std::string loaded_game_page() {
    chrome::forget_targets_cache();
    auto f = pp_room::game_load_frame();
    if (!f) return "";
    try {
      chrome::Page p(*f);
      const json href = p.eval("document.readyState === 'complete' ? location.href : ''");
      return href.is_string() ? href.get<std::string>() : "";
    } catch (const std::exception&) {
      return "";
    }
  }
};

TEST_F(PpEntryTruth, EnteredOnlyOnceTheGamePageHasLoaded) {
  struct {
    const char* what;
    bool dedicated;
    double hold;  // real s before the launch address answers
    bool enters;
  } cases[] = {
      {"dedicated tab, late", true, 1.0, true},
      {"dedicated tab, never", true, 120, false},
      {"casino tab, late", false, 1.0, true},
      {"casino tab, never", false, 120, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StakeScript s;
    s.game_hold = c.hold;
    fresh(c.dedicated, s);
    const std::string ssid = "sess-" + std::to_string(site().ssid_now() + (c.dedicated ? 1 : 0));
    try {
      enter(c.enters ? 20 : 2.5);
      EXPECT_TRUE(c.enters) << "entered while the game page never came";
      // The page has loaded under the session the entry took.
      EXPECT_NE(loaded_game_page().find("ssid=" + ssid + "&"), std::string::npos);
      EXPECT_EQ(pp_room::session().ssid, ssid);
    } catch (const chrome::CDPError& e) {
      EXPECT_FALSE(c.enters) << e.what();
      EXPECT_STREQ(e.what(), pp_adapter::NO_GAME);
      EXPECT_FALSE(pp_room::session_ok());
    }
  }
  TestBrowser::get().reset_tabs();  // no tab keeps waiting on the held address
}

TEST_F(PpEntryTruth, TheLobbySocketIsLearnedFromTheLobbyFrameInsideTheGame) {
  const std::string dead = "ws" + FakeService::unreachable_url().substr(4) + "/ws";
  struct {
    const char* what;
    bool dedicated;
    bool lobby_frame;
  } cases[] = {
      {"casino tab", false, true},
      {"dedicated tab", true, true},
      {"no lobby frame", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StakeScript s;
    s.lobby_frame = c.lobby_frame;
    fresh(c.dedicated, s);
    // The configured socket is dead and names another operator.
    pp_feed::feed_stop();
    pp_feed::configure(dead, "other-casino", site().origin(GAME));
    const std::size_t log_at = chips_log().size();
    try {
      enter(30);
      EXPECT_TRUE(c.lobby_frame) << "entered with a dead feed";
      const auto conf = pp_feed::conf();
      EXPECT_EQ(conf.ws_url, site().feed_url());
      EXPECT_EQ(conf.casino, CASINO_ID);
      EXPECT_EQ(conf.origin, site().origin(LOBBY));
      EXPECT_TRUE(a_->chrome_side().feed_alive());
      EXPECT_NE(log_since(log_at).find("로비 소켓 주소 알아냄: 127.0.0.1:" + site().port_text() + " · " + CASINO_ID),
                std::string::npos);
    } catch (const chrome::CDPError& e) {
      EXPECT_FALSE(c.lobby_frame) << e.what();
      EXPECT_STREQ(e.what(), pp_adapter::NO_FEED);
      EXPECT_FALSE(a_->chrome_side().feed_alive());
      EXPECT_EQ(pp_feed::conf().ws_url, dead);
    }
  }
  pp_feed::configure(site().feed_url(), CASINO_ID, site().origin(LOBBY));
}

}  // namespace
}  // namespace brisquel::testing
