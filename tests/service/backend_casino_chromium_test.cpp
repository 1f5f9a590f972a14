// The backend's casino side against the fixture casino in a real headless
// Chromium, wired to the real Evolution modules: the entry worker walks into
// the lobby, the board loop draws every table of the lobby feed into the
// casino page, and a real click on a card opens that table or, while a run
// goes on, only steers the engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/devtools.h"
#include "browser/tabs.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/settings_store.h"
#include "core/site_adapter.h"
#include "engine/engine.h"
#include "providers/evo_board.h"
#include "providers/evo_lobby.h"
#include "providers/evo_lobby_feed.h"
#include "providers/evo_lobby_view.h"
#include "providers/evo_room.h"
#include "providers/evo_wiring.h"
#include "service/backend.h"
#include "service/wiring.h"
#include "support/browser/fixture_lobby.h"
#include "support/browser/test_browser.h"
#include "support/latch.h"
#include "support/scaled_clock.h"
#include "support/temp_dir.h"

namespace brisquel {
namespace {

using chrome::CDPError;
using nlohmann::json;
using testing::TestBrowser;

class BackendCasino : public ::testing::Test {
 protected:
  static inline std::shared_ptr<testing::ScaledClock> clock_;
  static inline testing::FixtureLobby* fixture_ = nullptr;

  static void SetUpTestSuite() {
    auto& b = TestBrowser::get();
    // The entry's deadlines (90 s for the frame, 12 s for the sign-in) also
    // count the real time each look at the browser takes: at a tenth, two
    // busy browsers beside each other ran past them.
    clock_ = std::make_shared<testing::ScaledClock>(0.25);
    core::set_clock(clock_);
    fixture_ = &testing::FixtureLobby::install(b.fixtures());
  }
  static void TearDownTestSuite() { site_adapter::reset(); }

  void SetUp() override {
    b().restore();
    config::set_casino_hosts(b().fixtures().stake_origin(),
                             std::string(testing::PROVIDER_HOST) + ":" + std::to_string(b().fixtures().port()));
    json tiles = json::array();
    for (int i = 1; i <= 3; ++i) tiles.push_back({{"name", "Table " + std::to_string(i)}, {"road", {{0, 0, "P"}}}});
    fixture_->set_mode({{"tiles", tiles}, {"rooms", true}});
    chrome::feed_reset();
    chrome::reset_ready_cache();
    auto& vs = chrome::view_state();
    vs.warmed = false;
    vs.zoom_on = false;
    vs.max_tiles = 0;
    chrome::install_evolution();
    site_adapter::set_site("stake", "evo_baccarat");
    roomctl::forget_ctx();
    b().reset_tabs();

    service::BackendWiring w = service::default_wiring();
    w.make_engine = [](engine::EngineConfig cfg) {
      // An engine that only waits: the run is there, no table is played.
      auto e = std::make_shared<engine::Engine>(std::move(cfg), engine::BetSink{}, clock_);
      e->set_pass([](engine::Engine&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
      });
      return e;
    };
    w.configure_run = {};
    w.disarm = {};
    service::Backend::Options opt;
    opt.clock = clock_.get();
    opt.service_threads = false;
    opt.outbox.run_thread = false;
    opt.board_loop = false;  // the test draws pass by pass
    opt.settings = &store_;
    opt.on_step = [this](const std::string& code) {
      std::lock_guard g(steps_m_);
      if (steps_.empty() || steps_.back() != code) steps_.push_back(code);
    };
    be_ = std::make_unique<service::Backend>(w, opt);
  }
  void TearDown() override {
    if (be_) be_->stop_bot(false);
    be_.reset();
    chrome::feed_reset();
  }

  static TestBrowser& b() { return TestBrowser::get(); }

  // The entry steps in the order they were set (each once in a row),
  // until the worker ends.
  std::vector<std::string> enter_and_watch() {
    {
      std::lock_guard g(steps_m_);
      steps_.clear();
    }
    be_->open_stake();
    EXPECT_TRUE(testing::eventually([&] { return !be_->entering(); }, 60));
    std::lock_guard g(steps_m_);
    EXPECT_FALSE(steps_.empty());
    if (!steps_.empty()) {
      EXPECT_EQ(steps_.back(), be_->enter_step());
    }
    return steps_;
  }

  // The board page's value of `expr`.
  static json on_board(const std::string& expr) {
    auto tab = chrome::lobby_tab();
    if (!tab) return nullptr;
    chrome::Page p(*tab);
    return p.eval(expr);
  }

  // A real mouse click in the middle of a board card.
  static void click_card(const std::string& name) {
    auto tab = chrome::lobby_tab();
    ASSERT_TRUE(tab);
    chrome::Page page(*tab);
    json pt = page.eval(
        "(() => { const c = [...document.querySelectorAll('#velmora-board-grid > div')].find(d => d.title === " +
        json(name).dump() + "); if (!c) return null; const r = c.getBoundingClientRect(); "
                            "return {x: r.left + r.width / 2, y: r.top + r.height / 2}; })()");
    ASSERT_TRUE(pt.is_object()) << name;
    for (const char* type : {"mousePressed", "mouseReleased"})
      page.send("Input.dispatchMouseEvent",
                {{"type", type}, {"x", pt["x"]}, {"y", pt["y"]}, {"button", "left"}, {"clickCount", 1}});
  }

  // Enters the lobby and draws the board until it shows the feed's tables.
  void lobby_with_board() {
    be_->set_site("stake", "evo_baccarat");  // as the sign-in does
    b().open(b().stake("account/signed_in.html"));
    ASSERT_EQ(enter_and_watch().back(), "lobby_ready");
    ASSERT_TRUE(TestBrowser::wait_until([&] {
      be_->board_pass();
      chrome::board_open();  // a board folded on an earlier page stays folded in the page's storage
      return on_board("document.querySelectorAll('#velmora-board-grid > div').length") > 50;
    }, 20));
  }

  testing::ScopedBase base_;
  core::SettingsStore store_;
  std::mutex steps_m_;
  std::vector<std::string> steps_;  // guarded by steps_m_
  std::unique_ptr<service::Backend> be_;
};

TEST_F(BackendCasino, SignedInCasinoEntersTheLobbyStepByStep) {
  b().open(b().stake("account/signed_in.html"));
  EXPECT_EQ(enter_and_watch(),
            (std::vector<std::string>{"start", "open_lobby", "wait_iframe", "wait_lobby", "lobby_ready"}));
  EXPECT_EQ(be_->stake_error(), "");
  be_->watch_pass();
  EXPECT_EQ(be_->live("chrome_alive"), true);
  EXPECT_EQ(be_->live("lobby_ready"), true);
  EXPECT_EQ(be_->live("ready"), json({true, "ok"}));
}

TEST_F(BackendCasino, SignedOutCasinoAsksForTheSignIn) {
  b().open(b().stake("account/signed_out.html"));
  EXPECT_EQ(enter_and_watch().back(), "need_login");
  EXPECT_EQ(be_->stake_error(), "");
}

TEST_F(BackendCasino, BoardShowsEveryTableAndAClickWhileIdleOpensIt) {
  lobby_with_board();
  // Every titled table of the lobby feed has its card.
  const auto rows = chrome::feed_tables(true);
  EXPECT_EQ(on_board("document.querySelectorAll('#velmora-board-grid > div').length"), rows.size());
  EXPECT_EQ(be_->live("room_now"), "");

  click_card("Table 3");
  be_->board_pass();
  EXPECT_EQ(be_->board_pick(), "Table 3");
  ASSERT_TRUE(TestBrowser::wait_until([&] { return !be_->board_going(); }, 30));
  EXPECT_EQ(roomctl::table_name(), "Table 3");
  // Folded into its pill, so that the table shows.
  EXPECT_EQ(on_board("document.getElementById('velmora-board-grid').style.display"), "none");
  clock_->shift(6);
  be_->board_pass();
  EXPECT_EQ(be_->live("room_now"), "Table 3");

  // The table's chips and balance are read through the backend.
  EXPECT_TRUE(be_->refresh_chips());
  EXPECT_TRUE(be_->chips_known());
  EXPECT_GT(be_->get_chip_unit(), 0);
  EXPECT_GT(be_->get_balance(), 0);
}

TEST_F(BackendCasino, AClickWhileRunningOnlySteersTheEngine) {
  lobby_with_board();
  ASSERT_TRUE(be_->start_bot(config::Settings{{"fixed_amounts", {1000}}, {"room_mode", "fixed"}}));
  click_card("Table 2");
  be_->board_pass();
  auto eng = be_->engine();
  ASSERT_TRUE(eng);
  EXPECT_EQ(eng->user_room(), "Table 2");
  EXPECT_FALSE(be_->board_going());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(roomctl::table_name(), "");  // still in the lobby
}

// A restart with the browser of the last run still up, its blackjack table
// in a tab of its own: before the user signs in, and with blackjack chosen,
// no tab of it is sent to the baccarat lobby (a second game on the account).
TEST_F(BackendCasino, ABrowserLeftRunningStaysOnItsGameUntilBaccaratIsChosen) {
  const auto stake = b().open(b().stake("account/signed_in.html"));
  b().open(b().evo("bj/frontend/index.html#category=blackjack&table_id=mrfykemt5slanyi5"));
  auto urls = [] {
    chrome::forget_targets_cache();
    std::vector<std::string> out;
    for (const auto& t : chrome::targets()) out.push_back(t.url);
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto before = urls();

  be_->board_pass();  // nothing chosen yet: the sign-in screen
  EXPECT_EQ(urls(), before);

  be_->set_site("stake", "evo_blackjack");
  be_->board_pass();
  EXPECT_FALSE(chrome::feed_start());  // a baccarat worker still under way meets the same bar
  EXPECT_FALSE(chrome::hard_lobby(5));
  EXPECT_EQ(urls(), before);

  // Baccarat chosen: the board opens its lobby in the casino tab.
  be_->set_site("stake", "evo_baccarat");
  ASSERT_TRUE(TestBrowser::wait_until([&] {
    be_->board_pass();
    for (const auto& t : chrome::targets())
      if (t.id == stake.id) return t.url == chrome::lobby_url();
    return false;
  }, 30));
}

}  // namespace
}  // namespace brisquel
