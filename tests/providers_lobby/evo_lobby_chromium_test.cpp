// The Evolution lobby against a real headless Chromium: a casino lobby page
// holding the provider's lobby frame (another site) with a nested tile frame,
// and a fake lobby socket on loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "browser/chrome.h"
#include "browser/devtools.h"
#include "browser/own_tabs.h"
#include "providers/evo_lobby.h"
#include "providers/evo_lobby_feed.h"
#include "providers/evo_lobby_view.h"
#include "browser/tabs.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/fileio.h"
#include "support/browser/fixture_lobby.h"
#include "support/browser/test_browser.h"
#include "support/scaled_clock.h"

namespace brisquel {
namespace {

using chrome::CDPError;
using chrome::json;
using testing::TestBrowser;

using testing::LOBBY_PATH;
using testing::ScaledClock;
constexpr auto results = testing::lobby_results;

class Lobby : public ::testing::Test {
 protected:
  static inline std::shared_ptr<ScaledClock> clock_;
  static inline testing::FixtureLobby* fixture_ = nullptr;
  static inline testing::FakeLobbySocket* fake_ = nullptr;

  static void SetUpTestSuite() {
    auto& b = TestBrowser::get();
    clock_ = std::make_shared<ScaledClock>();
    core::set_clock(clock_);
    fixture_ = &testing::FixtureLobby::install(b.fixtures());
    fake_ = &fixture_->socket();
  }

  static json default_tiles() { return testing::FixtureLobby::default_tiles(); }

  void SetUp() override {
    b().restore();
    config::set_casino_hosts(b().fixtures().stake_origin(),
                             std::string(testing::PROVIDER_HOST) + ":" + std::to_string(b().fixtures().port()));
    clock_->factor = 0.1;
    set_mode({{"tiles", default_tiles()}});
    chrome::feed_reset();
    chrome::reset_ready_cache();
    auto& vs = chrome::view_state();
    vs.warmed = false;
    vs.zoom_on = false;
    vs.max_tiles = 0;
    chrome::set_room_hooks({[] { return false; }, [] { return true; }});
    b().reset_tabs();
  }
  void TearDown() override { chrome::feed_reset(); }

  static TestBrowser& b() { return TestBrowser::get(); }
  static void set_mode(json m) { fixture_->set_mode(std::move(m)); }
  static int lobby_hits() { return b().fixtures().server().hits(LOBBY_PATH); }

  // Opens the casino lobby page and waits for its tiles (unless told not to).
  chrome::DevToolsTarget open_lobby(bool tiles = true) {
    auto t = b().open(chrome::lobby_url(), 0);
    if (tiles) {
      EXPECT_TRUE(TestBrowser::wait_until([] { return !chrome::lobby_tables(1, true).empty(); }, 10));
    }
    return t;
  }

  static json eval_tiles(const std::string& expr) {
    auto evo = chrome::evo_tab();
    if (!evo) return nullptr;
    chrome::Page p(evo);
    auto v = chrome::eval_in_frames(p, "document.querySelector('[data-role=\"grid-list-item\"]') ? [" + expr + "] : null",
                                    [](const json& v) { return v.is_array(); });
    return v ? (*v)[0] : json(nullptr);
  }
};

TEST_F(Lobby, EntryReportsProgressAndSetsUpTheView) {
  b().open(b().stake("account/signed_in.html"));
  std::vector<std::string> codes;
  EXPECT_TRUE(chrome::enter_evolution(30, [&](const std::string& c) { codes.push_back(c); }));
  EXPECT_EQ(codes, (std::vector<std::string>{"open_lobby", "wait_iframe", "wait_lobby", "lobby_ready"}));
  auto tab = chrome::lobby_tab();
  ASSERT_TRUE(tab);
  chrome::Page p(tab);
  EXPECT_EQ(p.eval("!!document.getElementById('velmora-stake-css') && "
                   "document.getElementById('foot').getAttribute('data-vl-hidden')"),
            "1");
  EXPECT_EQ(eval_tiles("document.querySelectorAll('#velmora-lobby-css').length"), 1);

  // Already in the lobby: only the last report, nothing touched.
  codes.clear();
  const int hits = lobby_hits();
  EXPECT_TRUE(chrome::enter_evolution(30, [&](const std::string& c) { codes.push_back(c); }));
  EXPECT_EQ(codes, std::vector<std::string>{"lobby_ready"});
  EXPECT_EQ(lobby_hits(), hits);
}

TEST_F(Lobby, SignedOutRaisesBeforeAnyNavigation) {
  auto t = b().open(b().stake("account/signed_out.html"));
  const int hits = lobby_hits();
  try {
    chrome::enter_evolution(30);
    FAIL() << "no error";
  } catch (const CDPError& e) {
    EXPECT_STREQ(e.what(), "NOT_LOGGED_IN");
  }
  EXPECT_EQ(lobby_hits(), hits);
  chrome::Page p(t);
  EXPECT_NE(p.eval("location.href").get<std::string>().find("signed_out"), std::string::npos);
}

TEST_F(Lobby, LaunchFailureGetsAtMostFourPresses) {
  set_mode({{"launch_fail", true}});
  open_lobby(false);
  EXPECT_TRUE(chrome::stake_launch_failed());
  auto& srv = b().fixtures().server();
  const int before = srv.hits("/lobby/press");
  clock_->factor = 0.02;
  try {
    chrome::enter_evolution(60);
    FAIL() << "no error";
  } catch (const CDPError& e) {
    EXPECT_STREQ(e.what(), "게임 화면을 찾지 못했습니다. 스테이크 로그인 상태를 확인해 주세요.");
  }
  TestBrowser::wait_until([&] { return srv.hits("/lobby/press") - before >= 4; }, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(srv.hits("/lobby/press") - before, 4);
}

TEST_F(Lobby, RecoveryPressesRealPlayFirstAndAtMostSevenTimes) {
  set_mode({{"launch_fail", true}});
  open_lobby(false);
  auto& srv = b().fixtures().server();
  const int before = srv.hits("/lobby/press"), pages = lobby_hits();
  clock_->factor = 0.005;
  const double start = clock_->now();
  // Presses 8, 22, 42, 68, 100, 138 and 182 s in: the first and six more.
  EXPECT_FALSE(chrome::recover_session(200));
  EXPECT_GE(clock_->now() - start, 200.0);
  TestBrowser::wait_until([&] { return srv.hits("/lobby/press") - before >= 7; }, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(srv.hits("/lobby/press") - before, 7);
  EXPECT_EQ(lobby_hits(), pages);  // pressed, never reloaded
}

TEST_F(Lobby, DeadSessionIsReloadedAndRecovered) {
  set_mode({{"dead", true}, {"tiles", default_tiles()}});
  open_lobby(false);
  ASSERT_TRUE(TestBrowser::wait_until([] { return chrome::evo_failed(); }, 10));
  EXPECT_FALSE(chrome::lobby_ready(0));
  set_mode({{"tiles", default_tiles()}});
  const int hits = lobby_hits();
  EXPECT_EQ(chrome::ensure_lobby(), "recovered");
  EXPECT_GT(lobby_hits(), hits);  // the lobby tab was reloaded
  EXPECT_FALSE(chrome::evo_failed());
  EXPECT_TRUE(chrome::stake_fullscreen_on());
  EXPECT_EQ(chrome::ensure_lobby(), "ok");
}

TEST_F(Lobby, CollectJsReadsTileCanvases) {
  open_lobby();
  auto rows = chrome::read_tiles();
  ASSERT_EQ(rows.size(), 4u);  // the tile without a road canvas gives no row
  EXPECT_EQ(rows[0].name, "Speed Baccarat 10");
  EXPECT_EQ(rows[0].seq, "P");  // one circle: cell size 18
  EXPECT_EQ(rows[0].min_bet, 1);
  EXPECT_TRUE(rows[0].vis);
  EXPECT_EQ(rows[1].seq, "BBP");  // two columns
  EXPECT_TRUE(rows[1].fav);
  EXPECT_EQ(rows[1].min_bet, 2.5);
  EXPECT_EQ(rows[2].seq, "PBP");  // the tie line does not split the circle
  EXPECT_EQ(rows[2].min_bet, 1000);
  EXPECT_EQ(rows[3].seq, "BBBBBBP");  // a full column of six
  EXPECT_FALSE(rows[3].vis);          // scrolled out of the list's view
  EXPECT_EQ(chrome::lobby_tables(3, true),
            (std::vector<std::string>{"Speed Baccarat 10", "Speed Baccarat 2", "Baccarat A", "No Road", "Baccarat B"}));
}

TEST_F(Lobby, ViewStyleAndFullWindowFrame) {
  open_lobby();
  EXPECT_EQ(chrome::apply_lobby_style(true), 5);
  EXPECT_EQ(chrome::apply_lobby_style(true), 5);
  EXPECT_EQ(eval_tiles("document.querySelectorAll('#velmora-lobby-css').length"), 1);
  auto tab = chrome::lobby_tab();
  chrome::Page p(tab);
  EXPECT_FALSE(chrome::stake_fullscreen_on());
  EXPECT_TRUE(chrome::apply_fullscreen(true));
  EXPECT_TRUE(chrome::stake_fullscreen_on());
  EXPECT_EQ(p.eval("document.getElementById('menu').getAttribute('data-vl-disp') + '|' + "
                   "document.getElementById('foot').getAttribute('data-vl-disp')"),
            "flex|");
  EXPECT_TRUE(chrome::apply_fullscreen(false));
  EXPECT_EQ(p.eval("[document.getElementById('menu').style.display, document.getElementById('foot').style.display, "
                   "document.querySelectorAll('[data-vl-hidden],[data-vl-disp],#velmora-stake-css').length]"),
            json::parse(R"(["flex", "", 0])"));
  EXPECT_TRUE(chrome::ensure_style());
}

TEST_F(Lobby, WarmZoomCategoryAndTallFrame) {
  open_lobby();
  auto& vs = chrome::view_state();
  chrome::warm_lobby();
  EXPECT_TRUE(vs.warmed.load());
  const double at = vs.warm_at.load();
  chrome::warm_lobby();  // warmed: nothing happens without force
  EXPECT_EQ(vs.warm_at.load(), at);
  EXPECT_EQ(eval_tiles("document.getElementById('list').scrollTop"), 0);

  EXPECT_TRUE(chrome::lobby_zoom(true));
  EXPECT_TRUE(vs.zoom_on.load());
  const json zoom = eval_tiles("document.body.style.zoom");
  ASSERT_TRUE(zoom.is_string());
  EXPECT_LT(std::stod(zoom.get<std::string>()), 1.0);
  EXPECT_TRUE(chrome::lobby_zoom(false));
  EXPECT_EQ(eval_tiles("document.body.style.zoom"), "");

  EXPECT_FALSE(chrome::lobby_category(std::nullopt));
  vs.max_tiles = 9;
  EXPECT_TRUE(chrome::lobby_category(true));
  EXPECT_FALSE(vs.warmed.load());
  EXPECT_EQ(vs.max_tiles.load(), 0);
  EXPECT_EQ(eval_tiles("location.hash"), chrome::CAT_FAV);
  EXPECT_FALSE(chrome::lobby_category(true));  // already the favourites

  EXPECT_TRUE(chrome::stretch_lobby(true));
  chrome::Page p(chrome::lobby_tab());
  EXPECT_EQ(p.eval("document.getElementById('game').getAttribute('data-velmora-tall')"), "1");
  EXPECT_TRUE(chrome::stretch_lobby(false));
  EXPECT_EQ(p.eval("document.querySelectorAll('[data-velmora-tall]').length"), 0);
}

TEST_F(Lobby, RollFitAndOverlayUpdate) {
  open_lobby();
  // Five tiles of over 120 pixels in a 360-pixel list: one roll reaches the
  // end, the next starts again at the top, a small one only moves.
  const json range = eval_tiles("(() => { const l = document.getElementById('list'); "
                                "return String(l.scrollHeight - l.clientHeight); })()");
  ASSERT_TRUE(range.is_string());
  const std::string r = range.get<std::string>();
  EXPECT_EQ(chrome::roll_lobby(), r + "/" + r);
  EXPECT_EQ(chrome::roll_lobby(), "0/" + r);
  EXPECT_EQ(chrome::roll_lobby(0.25), "90/" + r);

  // The fixture's list keeps its own scroll height, so the fit ends at the bound.
  auto fit = chrome::lobby_fit(true);
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->z, chrome::FIT_MIN);
  EXPECT_FALSE(fit->fit);
  EXPECT_EQ(fit->tiles, 5);
  EXPECT_TRUE(chrome::view_state().fit_on.load());
  EXPECT_EQ(eval_tiles("[document.body.style.zoom, document.body.getAttribute('data-velmora-fit')]"),
            json::parse(R"(["0.3", "1"])"));
  ASSERT_TRUE(chrome::lobby_fit(false));
  EXPECT_FALSE(chrome::view_state().fit_on.load());
  EXPECT_EQ(eval_tiles("[document.body.style.zoom, document.body.hasAttribute('data-velmora-fit')]"),
            json::parse(R"(["", false])"));

  // Without a panel the update shows one; then it draws the new rows, names
  // with quotes and markup included, as plain text.
  LobbyRow a;
  a.name = "Baccarat \"A\" </script>";
  a.seq = "PBT";
  EXPECT_EQ(chrome::update_overlay(std::vector<LobbyRow>{a}), true);
  chrome::Page p(chrome::evo_tab());
  EXPECT_EQ(p.eval("document.getElementById('velmora-overlay').textContent"), "Baccarat \"A\" </script>  PBT");
  a.seq = "PBTB";
  EXPECT_EQ(chrome::update_overlay(std::vector<LobbyRow>{a}), true);
  EXPECT_EQ(p.eval("document.querySelectorAll('#velmora-overlay').length + '|' + "
                   "document.getElementById('velmora-overlay').textContent"),
            "1|Baccarat \"A\" </script>  PBTB");
  EXPECT_EQ(chrome::hide_overlay(), true);
}

TEST_F(Lobby, FeedListsTablesFollowsUpdatesAndComesBack) {
  clock_->factor = 0.25;  // discovery waits for the lobby's own socket in real time
  open_lobby();
  // Discovery may outlast the first scan on a busy machine; a later scan subscribes.
  std::vector<LobbyRow> rows;
  ASSERT_TRUE(TestBrowser::wait_until([&] { return (rows = chrome::collect_roads()).size() == 50u; }, 20))
      << "feed rows expected, got " << rows.size();
  auto find = [](const std::vector<LobbyRow>& rs, const std::string& name) {
    auto it = std::find_if(rs.begin(), rs.end(), [&](const LobbyRow& r) { return r.name == name; });
    return it == rs.end() ? std::optional<LobbyRow>() : std::optional<LobbyRow>(*it);
  };
  auto t1 = find(rows, "Table 1");
  ASSERT_TRUE(t1);
  EXPECT_EQ(t1->seq, "PTBPTT");
  EXPECT_EQ(t1->min_bet, 1);
  EXPECT_EQ(t1->max_bet, 1000);
  EXPECT_EQ(find(rows, "Table 2")->seq, "BB");
  EXPECT_TRUE(find(rows, "Table 2")->fav);
  EXPECT_EQ(find(rows, "Table 3")->seq, "BPPBPPBP");
  for (const auto& r : rows) EXPECT_FALSE(r.since.has_value()) << r.name;
  EXPECT_TRUE(chrome::feed_alive());
  EXPECT_EQ(chrome::feed_tables(true).size(), 57u);  // titled baccarat tables, with or without a road
  auto names = chrome::lobby_tables();
  ASSERT_EQ(names.size(), 57u);
  EXPECT_LT(std::find(names.begin(), names.end(), "Table 2"), std::find(names.begin(), names.end(), "Table 10"));
  EXPECT_FALSE(chrome::lobby_reload_due());
  clock_->shift(chrome::LOBBY_RELOAD + 1);
  EXPECT_TRUE(chrome::lobby_reload_due());
  clock_->shift(-(chrome::LOBBY_RELOAD + 1));

  // An update reaches the row and gives it `since`.
  fake_->push({{"id", "u"}, {"type", "lobby.historyUpdated"}, {"args", {{"t02", results({{"P", 0}, {"P", 0}, {"B", 0}})}}}});
  ASSERT_TRUE(TestBrowser::wait_until([&] {
    auto r = find(chrome::feed_tables(), "Table 2");
    return r && r->seq == "BBP" && r->since.has_value();
  }));
  EXPECT_FALSE(find(chrome::feed_tables(), "Table 1")->since.has_value());

  // A replaced page object is read again from serial 0.
  {
    chrome::Page p(chrome::evo_frame());
    p.eval("window.__vl = {ws: window.__vl.ws, cfg: {}, n: 1, g: 7, last: 0, mylist: null,"
           " his: {t01: {r: {results: [{c: 'B'}, {c: 'B'}, {c: 'B'}]}, n: 1, t: 0}}}; true");
  }
  ASSERT_TRUE(TestBrowser::wait_until([&] {
    auto rs = chrome::feed_tables();
    return rs.size() == 1 && rs[0].name == "Table 1" && rs[0].seq == "PPP";
  }));

  // The program's socket closes: the feed goes stale and the next scan
  // reattaches on the same frame, without reopening the page.
  const auto gen = chrome::feed_generation();
  const int hits = lobby_hits(), subs = fake_->subscriptions.load();
  ++fake_->close_epoch;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  clock_->shift(chrome::FEED_STALE + 5);
  EXPECT_FALSE(chrome::feed_alive());
  rows = chrome::collect_roads();
  EXPECT_EQ(rows.size(), 50u);
  EXPECT_TRUE(chrome::feed_alive());
  EXPECT_EQ(chrome::feed_generation(), gen + 1);
  EXPECT_EQ(lobby_hits(), hits);
  EXPECT_GT(fake_->subscriptions.load(), subs);
}

TEST_F(Lobby, ATabTheUserOpensLaterIsNeverTakenForTheProgramsOwn) {
  auto own = open_lobby();
  ASSERT_TRUE(chrome::lobby_ready(0));
  // The user opens the same lobby in a second tab, which the browser lists first.
  auto user = b().open_as_user(chrome::lobby_url(), 1);
  auto frame_of = [](const chrome::DevToolsTarget& page) {
    std::optional<chrome::DevToolsTarget> f;
    for (const auto& t : chrome::all_targets())
      if (t.type == "iframe" && t.parent_id == page.id) f = t;
    return f;
  };
  auto user_tiles = [&](const std::string& expr) {
    chrome::Page p(frame_of(user));
    auto v = chrome::eval_in_frames(p, "document.querySelector('[data-role=\"grid-list-item\"]') ? [" + expr + "] : null",
                                    [](const json& v) { return v.is_array(); });
    return v ? (*v)[0] : json(nullptr);
  };
  ASSERT_TRUE(TestBrowser::wait_until([&] { return user_tiles("1") == 1; }, 10));
  {
    chrome::Page p(user);
    p.eval("window.__users = 1; true");  // gone on any reload or navigation
  }

  auto held_by_own = [&](const std::optional<chrome::DevToolsTarget>& t) { return t && t->parent_id == own.id; };
  auto is_own = [&](const std::optional<chrome::DevToolsTarget>& t) { return t && t->id == own.id; };
  EXPECT_TRUE(is_own(chrome::lobby_tab()));
  EXPECT_TRUE(is_own(chrome::top_tab()));
  EXPECT_TRUE(held_by_own(chrome::evo_tab()));
  EXPECT_TRUE(held_by_own(chrome::evo_frame()));

  // Reopening the lobby reloads the program's tab; while its frame comes
  // back the user's is not taken up instead.
  EXPECT_TRUE(chrome::hard_lobby(30));
  EXPECT_TRUE(held_by_own(chrome::evo_tab()));
  EXPECT_TRUE(chrome::apply_fullscreen(true));
  chrome::view_state().max_tiles = 9;
  EXPECT_TRUE(chrome::lobby_category(true));
  EXPECT_EQ(eval_tiles("location.hash"), chrome::CAT_FAV);
  EXPECT_TRUE(chrome::stake_fullscreen_on());

  chrome::Page p(user);
  EXPECT_EQ(p.eval("window.__users === 1 && !document.querySelector('[data-vl-disp],[data-vl-hidden]')"), true);
  EXPECT_NE(user_tiles("location.hash"), chrome::CAT_FAV);
  EXPECT_TRUE(is_own(chrome::lobby_tab()));
}

// The program's casino tab is its own; the user's tabs in the same browser
// are never taken, navigated, reloaded or closed, also after the program's
// tab is gone and the program starts again.
class OwnTab : public Lobby {
 protected:
  // A tab the user opened, marked so that any reload or navigation shows.
  chrome::DevToolsTarget users_tab(const std::string& url, int frames) {
    auto t = b().open_as_user(url, frames);
    chrome::Page p(t);
    p.eval("window.__users = 1; true");
    p.close();
    return t;
  }
  // Whether the tab is still open on the same document.
  static bool untouched(const chrome::DevToolsTarget& t) {
    chrome::forget_targets_cache();
    for (const auto& p : chrome::targets())
      if (p.id == t.id) {
        chrome::Page page(p);
        return page.eval("window.__users === 1") == true;
      }
    return false;
  }
  static std::string holder(const std::optional<chrome::DevToolsTarget>& frame) {
    return frame ? frame->parent_id : "";
  }
};

TEST_F(OwnTab, TheUsersCasinoTabsOutliveTheProgramsOwnAClosingARestartAndOpen) {
  auto own = open_lobby();
  auto lobby = users_tab(chrome::lobby_url(), 1);
  auto home = users_tab(b().stake("tabs/plain.html"), 0);
  ASSERT_TRUE(chrome::close_tab(own.id));
  ASSERT_TRUE(TestBrowser::wait_until([&] { return !chrome::pick_tab([&](const auto& t) { return t.id == own.id; }); }));
  // Nothing of the program's is left to work in: it neither reads nor takes the user's.
  EXPECT_FALSE(chrome::lobby_tab());
  EXPECT_FALSE(chrome::evo_tab());
  EXPECT_FALSE(chrome::stake_tab());

  chrome::reload_own_tabs();  // a new start of the program
  EXPECT_EQ(chrome::close_extra_lobby_tabs(), 0);
  ASSERT_TRUE(chrome::enter_evolution(60)) << "Open";
  const auto frame = chrome::evo_tab();
  ASSERT_TRUE(frame);
  EXPECT_NE(holder(frame), lobby.id);
  EXPECT_NE(holder(frame), home.id);
  const auto tab = chrome::lobby_tab();
  ASSERT_TRUE(tab);
  EXPECT_NE(tab->id, lobby.id);
  EXPECT_NE(tab->id, own.id);
  EXPECT_TRUE(chrome::is_own_tab(tab->id));
  EXPECT_TRUE(untouched(lobby)) << "the user's lobby tab was reloaded, moved or closed";
  EXPECT_TRUE(untouched(home)) << "the user's casino tab was reloaded, moved or closed";
  EXPECT_FALSE(chrome::close_tab(lobby.id));
  EXPECT_TRUE(untouched(lobby));
}

TEST_F(Lobby, AtATableAScanNeverLeavesTheTable) {
  chrome::set_room_hooks({[] { return true; }, [] { return true; }});
  auto t = open_lobby();
  const int hits = lobby_hits();
  const auto gen = chrome::feed_generation();
  // No feed to reattach: a whole start would reopen the lobby page.
  EXPECT_TRUE(chrome::collect_roads().empty());
  EXPECT_EQ(lobby_hits(), hits);
  EXPECT_EQ(chrome::feed_generation(), gen);
  EXPECT_FALSE(chrome::view_state().warmed.load());  // and no scrolling of the lobby
}

TEST_F(Lobby, MultiplayIsLeftByReopeningTheLobby) {
  set_mode({{"multiplay_once", true}, {"tiles", default_tiles()}});
  open_lobby();
  EXPECT_TRUE(chrome::in_multiplay());
  const int hits = lobby_hits();
  EXPECT_EQ(chrome::goto_lobby(), "ok");
  EXPECT_GT(lobby_hits(), hits);
  EXPECT_FALSE(chrome::in_multiplay());
}

TEST_F(Lobby, MiniGameWindowClosesOnATrustedClick) {
  set_mode({{"pip", true}, {"tiles", default_tiles()}});
  open_lobby();
  auto pip = chrome::find_pip();
  ASSERT_TRUE(pip);
  EXPECT_TRUE(chrome::close_pip());
  EXPECT_FALSE(chrome::find_pip());

  set_mode({{"pip", true}, {"pip_stuck", true}, {"tiles", default_tiles()}});
  b().reset_tabs();
  open_lobby();
  EXPECT_FALSE(chrome::close_pip());
}

}  // namespace
}  // namespace brisquel
