// One blackjack hand end to end through the backend's facade, in a real
// headless Chromium on the fixture casino: the entry from the signed-in
// casino page to the infinite table, the watcher's pass, the engine started
// on the settings' configuration playing one hand with real clicks, the stop
// that disarms, and the hand's record in the journal and at the service.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bj_casino_routes.h"
#include "blackjack/bj_adapter.h"
#include "blackjack/bj_engine.h"
#include "blackjack/bj_room.h"
#include "blackjack/bj_settings.h"
#include "providers/evo_wiring.h"
#include "browser/devtools.h"
#include "core/config.h"
#include "core/site_adapter.h"
#include "core/text.h"
#include "service/backend.h"
#include "service/wiring.h"
#include "support/browser/test_browser.h"
#include "support/journal_rows.h"

namespace brisquel::blackjack {
namespace {

using nlohmann::json;
using testing::TestBrowser;

// Player T 9 against a dealer 7 drawing a ten: stand on 19, a win of the stake.
constexpr const char* TABLE_OPTIONS = "bet=4&dec=6&res=2&shoe=TS,9H,7D,TC";

TEST(BjFacadeChromium, OneHandFromTheCasinoPageToTheServiceQueue) {
  auto& b = TestBrowser::get();
  testing::install_bj_casino([] { return std::string(TABLE_OPTIONS); });
  b.restore();
  b.reset_tabs();
  chrome::install_evolution();
  wire_evo_bj();
  site_adapter::set_site("stake", "evo_blackjack");
  b.open(b.stake("bj/stake.html"));

  // The service's bet upload, answered like the service does.
  std::mutex sent_m;
  std::vector<json> sent;
  service::Backend::Options opt;
  opt.service_threads = false;
  opt.board_loop = false;
  opt.outbox.post = [&](const json& body, double) {
    std::lock_guard g(sent_m);
    for (const auto& r : body["bets"]) sent.push_back(r);
    return json{{"ok", true}};
  };
  auto be = std::make_unique<service::Backend>(service::default_wiring(), opt);
  be->set_token("tok");

  // Entry: the progress codes as steps, to "lobby_ready".
  ASSERT_TRUE(be->bj_open("inf", std::nullopt, 1));
  std::vector<std::string> steps;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < until) {
    const std::string s = be->bj_step();
    if (steps.empty() || steps.back() != s) steps.push_back(s);
    if (s == "lobby_ready" || s == "error" || s == "need_login") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(steps.empty());
  ASSERT_EQ(steps.back(), "lobby_ready") << be->bj_error();
  EXPECT_EQ(steps.front(), "start");
  EXPECT_NE(std::find(steps.begin(), steps.end(), "open_lobby"), steps.end());

  // The watcher's pass finds the table screen.
  be->bj_watch_pass();
  EXPECT_EQ(be->live("bj_ready"), true);
  EXPECT_EQ(be->live("bj")["kind"], "inf");

  // The engine on the settings' configuration: one hand, real clicks.
  config::Settings doc = config::Settings::parse(R"({"bj":{"table_kind":"inf","base":1,"max_hands":1}})");
  const json cfg = _bj_engine_cfg(doc, false);
  EXPECT_EQ(cfg["table_id"], INFINITE_TABLE);
  ASSERT_TRUE(be->bj_start(cfg));
  EXPECT_TRUE(be->bj_armed().first);
  auto eng = be->bj_engine();
  ASSERT_TRUE(eng->join(120)) << "the hand did not end";
  be->bj_stop();
  EXPECT_FALSE(be->bj_armed().first);

  // The table's own ledger: one chip of 1 on the spot, one stand, a win.
  auto room = evo_bj_room();
  chrome::Page page(room->game_target());
  const json ledger =
      json::parse(page.eval("JSON.stringify(document.querySelector('iframe').contentWindow.__ledger)").get<std::string>());
  page.close();
  double spot = 0;
  int decisions = 0;
  for (const auto& c : ledger["clicks"]) {
    if (c["k"] == "spot") spot += c["amt"].get<double>();
    if (c["k"] == "decision") ++decisions;
  }
  EXPECT_EQ(spot, 1.0);
  EXPECT_EQ(decisions, 1);
  ASSERT_EQ(ledger["payouts"].size(), 1u);
  const json& payout = ledger["payouts"][0];
  EXPECT_EQ(payout["res"], "WIN");

  // Disarmed: a money click is refused.
  auto refused = room->place_bet(1, std::nullopt, false, std::nullopt);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.message.find("ARMED"), std::string::npos) << refused.message;

  // The journal row and the record at the service match the ledger.
  auto rows = testing::journal_rows("bj_bets.csv");
  ASSERT_EQ(rows.size(), 1u);
  auto row = core::split(rows[0], ',');
  // The infinite table shows no game id: the round is named by its window.
  EXPECT_EQ(row[3], "r1");
  EXPECT_DOUBLE_EQ(std::stod(row[4]), payout["bet"].get<double>());
  EXPECT_EQ(row[5], "win");
  EXPECT_DOUBLE_EQ(std::stod(row[6]), payout["net"].get<double>());
  be->bet_sender_start();
  ASSERT_TRUE(TestBrowser::wait_until(
      [&] {
        std::lock_guard g(sent_m);
        return !sent.empty();
      },
      30));
  std::lock_guard g(sent_m);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["game"], "blackjack");
  EXPECT_EQ(sent[0]["sess"], be->sess());
  EXPECT_EQ(sent[0]["amt"], 1.0);
  EXPECT_EQ(sent[0]["res"], "win");
  EXPECT_DOUBLE_EQ(sent[0]["pnl"].get<double>(), payout["net"].get<double>());
  site_adapter::reset();
}

}  // namespace
}  // namespace brisquel::blackjack
