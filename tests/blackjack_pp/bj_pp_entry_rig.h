#pragma once
// The Pragmatic blackjack entry rig shared by the entry and money test
// files: the HTTPS fixture sites, a fast clock for the entry's looks, the
// lobby reader and the adapter on the real driver.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "blackjack/bj_engine.h"
#include "blackjack/pp_bj_adapter.h"
#include "blackjack/pp_bj_nav.h"
#include "blackjack_pp/pp_bj_entry_site.h"
#include "browser/chrome.h"
#include "browser/tabs.h"
#include "browser/wallet.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/jsonx.h"
#include "core/site_adapter.h"
#include "providers/pp_feed.h"
#include "support/browser/test_browser.h"
#include "support/scaled_clock.h"

namespace brisquel::testing {

inline std::string chips_log() { return core::read_file(config::data_path("chips.log")).value_or(""); }

namespace pp_rig {
using json = nlohmann::json;
namespace jx = core::jsonx;
namespace room = pp_bj_room;

class BjPpEntry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site();
    entry_site();
    TestBrowser::get();
  }
  void SetUp() override {
    // The entry's looks at the tab, the driver's pauses and the casino
    // page's probes pass four times faster; the pages answer at once, and
    // a betting window's seconds left are still read against the page.
    static const auto fast = std::make_shared<ScaledClock>(0.25, true);
    core::set_clock(fast);
    chrome::forget_targets_cache();  // its age was taken on the other clock
    auto& tb = TestBrowser::get();
    tb.restore();
    tb.reset_tabs();
    config::set_casino_hosts(site().origin(CASINO), "evo.test");
    entry_site().reset();
    site_adapter::reset();
    chrome::set_wanted_game_currency(std::nullopt);
    room::Session none;
    none.lang = "en";
    room::set_session(none);
    room::_S.set({});
    room::arm(false);
    pp_feed::set_ca_file(site().server().ca_file().string());
    pp_feed::configure(site().feed_url(), CASINO_ID, site().origin(LOBBY));
    lobby_ = std::make_shared<blackjack::PpBjLobby>();
    a_ = std::make_shared<blackjack::PpBjAdapter>(room::driver(), lobby_);
    log_from_ = chips_log().size();
  }
  void TearDown() override {
    core::set_clock(nullptr);
    chrome::forget_targets_cache();
  }
  // The signed-in Stake page (no game in it).
  chrome::DevToolsTarget open_stake() { return TestBrowser::get().open(site().origin(CASINO) + "/casino/home"); }
  std::string log() const {
    const std::string all = chips_log();
    return log_from_ < all.size() ? all.substr(log_from_) : "";
  }
  static std::vector<chrome::DevToolsTarget> pages() {
    chrome::forget_targets_cache();
    return chrome::targets();
  }
  // open_game with the progress codes it reported.
  std::vector<std::string> open(const std::string& kind, const std::optional<std::string>& id) {
    std::vector<std::string> steps;
    std::mutex m;
    EXPECT_TRUE(a_->open_game(kind, id, [&](const std::string& s) {
      std::lock_guard g(m);
      steps.push_back(s);
    }));
    return steps;
  }
  std::string symbol_now() {
    auto st = room::state();
    return st ? jx::text(*st, "symbol") : "";
  }

  std::shared_ptr<blackjack::PpBjLobby> lobby_;
  std::shared_ptr<blackjack::PpBjAdapter> a_;
  std::size_t log_from_ = 0;
};

}  // namespace pp_rig

}  // namespace brisquel::testing
