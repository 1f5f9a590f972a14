// The DB site entry against a fixture platform site in a real headless
// Chromium: unreachable addresses and the mirror rotation, the sign-in
// signals, the walk from the menu to the hall card and the enter button with
// real clicks (never a money word, never a container of several cards,
// never an element that moves), translation undone, the card outcomes, the
// one-tab launch, and the report of a new mirror host.

#include <algorithm>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "browser/devtools.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/site_adapter.h"
#include "core/sites.h"
#include "providers/db_adapter.h"
#include "providers/db_feed.h"
#include "support/browser/test_browser.h"

namespace brisquel {
namespace {

using chrome::json;
using db_adapter::DbAdapter;
using testing::TestBrowser;

constexpr const char* MIRROR_HOST = "mirror.test";

class DbEntry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::add_test_browser_switches({std::string("--host-resolver-rules=MAP ") + testing::CASINO_HOST +
                                        " 127.0.0.1, MAP " + testing::PROVIDER_HOST + " 127.0.0.1, MAP " +
                                        testing::DB_SITE_HOST + " 127.0.0.1, MAP " + testing::DB_GAME_HOST +
                                        " 127.0.0.1, MAP " + MIRROR_HOST + " 127.0.0.1"});
    auto& b = TestBrowser::get();
    auto page = [](const std::string& rel) {
      return [rel](const testing::HttpRequest&) {
        return testing::HttpReply{200, "text/html; charset=utf-8", TestBrowser::get().fixtures().page(rel)};
      };
    };
    for (const char* p : {"/", "/game/realbet", "/deposit"}) b.fixtures().set_route(p, page("db/platform.html"));
    b.fixtures().set_route("/egret_x/hall", page("db/app.html"));
  }
  void SetUp() override {
    b().restore();
    site_adapter::reset();
    b().reset_tabs();
    core::atomic_write(config::data_path("chips.log"), "");
    sites::set_custom("ayx", std::nullopt);
    set_list({site_origin()});
    a = std::make_shared<DbAdapter>();
    site_adapter::set_db_adapter(a);
    site_adapter::set_site("ayx", "db_baccarat");
  }
  void TearDown() override {
    a->join_workers();
    db_feed::feed_stop();
    site_adapter::set_reporter(nullptr);
    site_adapter::reset();
    a.reset();
  }
  static TestBrowser& b() { return TestBrowser::get(); }
  static std::string site_origin() { return b().fixtures().db_site_origin(); }
  static std::string mirror_origin() { return "http://" + std::string(MIRROR_HOST) + ":" + std::to_string(b().fixtures().port()); }
  static void set_list(const std::vector<std::string>& urls) { sites::apply_server_urls({{"ayx", {{"urls", urls}}}}); }

  // A platform tab at `address` with the given behaviour, signed in or not.
  chrome::DevToolsTarget open_platform(const std::string& address, const json& fx = json::object(),
                                       bool signed_in = true) {
    auto t = b().open(address);
    chrome::Page p(t);
    // The old document is marked: until the reloaded one has loaded (and
    // built its menu and cards), a read would see the old one or none.
    p.eval("window.__before_reload = true; localStorage.clear(); localStorage.setItem('fx', " +
           json(fx.dump()).dump() + ");" +
           (signed_in ? "localStorage.setItem('X-API-TOKEN', 'tok-0123456789');" : "") + "location.reload(); 1");
    EXPECT_TRUE(TestBrowser::wait_until(
        [&] {
          return eval(t, "!window.__before_reload && document.readyState === 'complete' && "
                         "!!document.querySelector('.nav')") == true;
        },
        30));
    return t;
  }
  static json eval(const chrome::DevToolsTarget& t, const std::string& js) {
    try {
      chrome::Page p(t);
      return p.eval(js);
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  static std::vector<std::string> clicks(const chrome::DevToolsTarget& t) {
    json j = eval(t, "localStorage.getItem('clicks') || '[]'");
    return j.is_string() ? json::parse(j.get<std::string>()).get<std::vector<std::string>>() : std::vector<std::string>{};
  }
  static std::string chips_log() { return core::read_file(config::data_path("chips.log")).value_or(""); }
  // The entry code a failing entry raises ("" when it went in).
  std::string enter(double timeout, std::vector<std::string>* steps = nullptr) {
    try {
      a->chrome_side().enter_evolution(timeout, [steps](const std::string& s) {
        if (steps && (steps->empty() || steps->back() != s)) steps->push_back(s);
      });
      return "";
    } catch (const std::runtime_error& e) {
      return e.what();
    }
  }

  std::shared_ptr<DbAdapter> a;
};

TEST_F(DbEntry, AnUnreachableOwnAddressFailsAtOnceElseTheMirrorsInOrder) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing::refused_port());
  sites::set_custom("ayx", dead);
  auto t = b().open(dead + "/");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(enter(30), "SITE_UNREACHABLE_ADDR");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));

  // Without an own address: the service's list from after the current one.
  sites::set_custom("ayx", std::nullopt);
  const std::string dead2 = "http://127.0.0.2:" + std::to_string(testing::refused_port());
  set_list({mirror_origin(), dead, dead2});
  ASSERT_TRUE(a->_try_mirrors(t, {}));
  const std::string log = chips_log();
  auto at2 = log.find("다른 주소로: 127.0.0.2:");
  auto atm = log.find(std::string("다른 주소로: ") + MIRROR_HOST);
  ASSERT_NE(at2, std::string::npos) << log;
  ASSERT_NE(atm, std::string::npos) << log;
  EXPECT_LT(at2, atm);
  EXPECT_TRUE(TestBrowser::wait_until([&] {
    json h = eval(t, "location.host");
    return h.is_string() && h.get<std::string>().rfind(MIRROR_HOST, 0) == 0;
  }));
}

TEST_F(DbEntry, TheWholeWalkOnANewMirrorWhichIsReportedOnce) {
  std::mutex m;
  std::vector<std::pair<std::string, json>> reports;
  site_adapter::set_reporter([&](const std::string& site, const std::string& url, bool verified, const json& fp) {
    std::lock_guard g(m);
    reports.emplace_back(url, fp);
    return json{{"ok", true}, {"status", "added"}};
  });
  auto t = open_platform(mirror_origin() + "/");
  std::vector<std::string> steps;
  ASSERT_EQ(enter(60, &steps), "");
  EXPECT_EQ(steps, (std::vector<std::string>{"db_tab", "db_login", "db_entry", "db_feed"}));
  // Only the top menu's text, the one card and the enter button were pressed.
  EXPECT_EQ(clicks(t), (std::vector<std::string>{"nav", "card", "enter"}));
  EXPECT_TRUE(a->chrome_side().feed_alive());
  EXPECT_TRUE(a->chrome_side().lobby_ready(3.0));
  a->join_workers();
  a->_check_mirror(a->db_frame(), true);
  a->join_workers();
  std::lock_guard g(m);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, mirror_origin());
  EXPECT_EQ(reports[0].second["path"], "/egret_x/hall");
  EXPECT_EQ(reports[0].second["parent"], true);
  EXPECT_GT(reports[0].second["tables"].get<int>(), 0);
  EXPECT_NE(chips_log().find(std::string("새 주소 보고 ") + MIRROR_HOST), std::string::npos);
}

TEST_F(DbEntry, CardOutcomes) {
  struct Case {
    const char* what;
    json card;             // the card's answers, one per press
    const char* code;      // "" when it went in
    const char* log_part;  // a chips-log line it leaves
  } cases[] = {
      {"expired, then in", {"expired"}, "", "메뉴 진입 실패(expired): DB真人"},
      {"sign in first", {"login"}, "NOT_LOGGED_IN", "메뉴 진입 실패(login): DB真人"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    b().reset_tabs();
    core::atomic_write(config::data_path("chips.log"), "");
    auto t = open_platform(site_origin() + "/game/realbet", {{"card", c.card}});
    EXPECT_EQ(enter(60), c.code);
    EXPECT_NE(chips_log().find(c.log_part), std::string::npos) << chips_log();
    db_feed::feed_stop();
  }
}

TEST_F(DbEntry, AMissingCardGivesWayToTheNextOne) {
  auto t = open_platform(site_origin() + "/game/realbet", {{"nodb", true}});
  ASSERT_EQ(enter(60), "");
  EXPECT_NE(chips_log().find("메뉴 진입 실패(nocard): DB真人"), std::string::npos) << chips_log();
  EXPECT_EQ(clicks(t), (std::vector<std::string>{"card2", "enter"}));
}

TEST_F(DbEntry, SignInSignals) {
  auto t = open_platform(site_origin() + "/", json::object(), false);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(a->chrome_side().is_logged_in(20));  // complete, with the sign-in button: at once
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(enter(20), "NOT_LOGGED_IN");
  EXPECT_TRUE(clicks(t).empty());
  b().reset_tabs();
  open_platform(site_origin() + "/");
  EXPECT_TRUE(a->chrome_side().is_logged_in(5));  // the closed tab is still cached for a moment
}

TEST_F(DbEntry, TheFinderSkipsMovingElementsAndMoneyWords) {
  auto t = open_platform(site_origin() + "/game/realbet", {{"move", true}});
  db_adapter::FindArgs card{{"DB真人"}, false, std::string("真人"), std::nullopt, 180};
  EXPECT_FALSE(a->_click_text(t, card));
  // The decoy link to the deposit page carries the card text too; the
  // container of both cards holds 真人 twice: neither is ever a hit.
  db_adapter::FindArgs any{{"DB真人"}, false, std::string("真人"), std::nullopt, std::nullopt};
  t = open_platform(site_origin() + "/game/realbet");
  ASSERT_TRUE(a->_click_text(t, any));
  db_adapter::FindArgs deposit{{"存款"}, true, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_FALSE(a->_click_text(t, deposit));
  EXPECT_EQ(clicks(t), (std::vector<std::string>{"card"}));
}

TEST_F(DbEntry, ATranslatedPageIsReloadedOnceUntranslated) {
  auto t = open_platform(site_origin() + "/", {{"translated", true}});
  db_adapter::FindArgs nav{{"真人"}, true, std::nullopt, 200, std::nullopt};
  EXPECT_FALSE(a->_click_text(t, nav));  // the menu reads in another language
  EXPECT_TRUE(a->_untranslate(t));
  EXPECT_FALSE(a->_untranslate(t));  // already back
  ASSERT_TRUE(a->_click_text(t, nav));
  EXPECT_EQ(clicks(t), (std::vector<std::string>{"nav"}));
  EXPECT_NE(chips_log().find("크롬 번역을 끄고 다시 읽음"), std::string::npos);
}

TEST_F(DbEntry, TwoLaunchesOpenOneTab) {
  auto count = [] {
    int n = 0;
    for (const auto& t : chrome::targets({"page"})) n += t.url.find(testing::DB_SITE_HOST) != std::string::npos;
    return n;
  };
  ASSERT_EQ(count(), 0);
  EXPECT_TRUE(a->chrome_side().launch());
  EXPECT_TRUE(TestBrowser::wait_until([&] { return count() == 1; }));
  EXPECT_TRUE(a->chrome_side().launch());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // A busy browser can leave a reading of its tab list empty (the request
  // timed out); a running browser always has a page, so only a reading
  // with pages counts.
  std::vector<chrome::DevToolsTarget> pages;
  ASSERT_TRUE(TestBrowser::wait_until([&] { return !(pages = chrome::targets({"page"})).empty(); }));
  EXPECT_EQ(std::count_if(pages.begin(), pages.end(),
                          [](const auto& t) { return t.url.find(testing::DB_SITE_HOST) != std::string::npos; }),
            1);
}

}  // namespace
}  // namespace brisquel
