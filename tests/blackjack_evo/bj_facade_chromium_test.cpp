// Blackjack hands end to end through the backend's facade, in a real
// headless Chromium on the fixture casino: the entry from the signed-in
// casino page to an infinite and a seven-seat table, the watcher's pass, the
// engine started on the settings' configuration playing with real clicks
// that the table's ledger confirms, the stop that disarms, and each hand's
// record in the journal and at the service.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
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

// The table options of every launch. The shoe starts with player T 9
// against a dealer 7 drawing a ten; the fixture's own order follows (no pair,
// no ace up-card in the hands played here). The engine bets only with
// MIN_LEFT + 0.5 s of the window left: a window of 4 s leaves its first
// look 1.5 s; a result shows for 1 s (a result the engine misses is settled
// from the balance when the next window opens). The decision window ends
// as soon as the engine acts; it is long so that a late press on a busy
// machine still meets it (the window running out would pass for a
// decision the table took).
constexpr const char* TABLE_OPTIONS =
    "bet=4&dec=30&res=1&shoe=TS,9H,7D,TC&occ=1&names=p6l46zxyplnwik25:Stake%20Exclusive%20Blackjack%208";

std::string result_of(const json& payout) {
  const std::string r = payout["res"].get<std::string>();
  if (r == "WIN" || r == "BLACKJACK") return "win";
  if (r == "LOSE") return "lose";
  return "push";
}

int events(BJEngine& eng, const std::string& code) {
  int n = 0;
  for (const auto& e : eng.events())
    if (e.code == code) ++n;
  return n;
}

TEST(BjFacadeChromium, HandsFromTheCasinoPageToTheServiceQueue) {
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
  std::size_t journal_seen = 0;

  struct Case {
    const char* kind;
    const char* id;  // "" : the first table of the kind
    int hands;
    int seats;  // seats taken by the engine
  } cases[] = {{"inf", "", 3, 0}, {"seat", DEFAULT_SEAT_TABLE, 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    service::Backend::Options opt;
    opt.service_threads = false;
    opt.board_loop = false;
    opt.outbox.post = [&](const json& body, double) {
      std::lock_guard g(sent_m);
      for (const auto& r : body["bets"]) sent.push_back(r);
      return json{{"ok", true}};
    };
    // Every entry step as it is set, short ones included.
    std::mutex steps_m;
    std::condition_variable steps_cv;
    std::vector<std::string> steps;
    opt.on_bj_step = [&](const std::string& code) {
      {
        std::lock_guard g(steps_m);
        if (steps.empty() || steps.back() != code) steps.push_back(code);
      }
      steps_cv.notify_all();
    };
    auto be = std::make_unique<service::Backend>(service::default_wiring(), opt);
    be->set_token("tok");

    // Entry: the progress codes as steps, to "lobby_ready".
    ASSERT_TRUE(be->bj_open(c.kind, *c.id ? std::optional<std::string>(c.id) : std::nullopt, 1));
    {
      std::unique_lock g(steps_m);
      steps_cv.wait_for(g, std::chrono::seconds(120), [&] {
        return !steps.empty() && (steps.back() == "lobby_ready" || steps.back() == "error" || steps.back() == "need_login");
      });
    }
    const std::vector<std::string> seen = [&] {
      std::lock_guard g(steps_m);
      return steps;
    }();
    ASSERT_FALSE(seen.empty());
    ASSERT_EQ(seen.back(), "lobby_ready") << be->bj_error();
    EXPECT_EQ(seen.front(), "start");

    // The watcher's pass finds the table screen.
    be->bj_watch_pass();
    EXPECT_EQ(be->live("bj_ready"), true);
    EXPECT_EQ(be->live("bj")["kind"], c.kind);

    // The engine on the settings' configuration, real clicks.
    config::Settings doc = config::Settings::object();
    doc["bj"] = {{"table_kind", c.kind}, {"table_id", c.id}, {"base", 1}, {"max_hands", c.hands}};
    const json cfg = _bj_engine_cfg(doc, false);
    EXPECT_EQ(cfg["table_id"], *c.id ? std::string(c.id) : std::string(INFINITE_TABLE));
    ASSERT_TRUE(be->bj_start(cfg));
    EXPECT_TRUE(be->bj_armed().first);
    auto eng = be->bj_engine();
    ASSERT_TRUE(eng->join(240)) << "the hands did not end";
    be->bj_stop();
    EXPECT_FALSE(be->bj_armed().first);
    EXPECT_EQ(be->bj_status()["played"], c.hands);

    // The table's own ledger against the engine's events: every chip and
    // press the engine reported, and nothing else.
    auto room = evo_bj_room();
    chrome::Page page(room->game_target());
    const json ledger = json::parse(
        page.eval("JSON.stringify(document.querySelector('iframe').contentWindow.__ledger)").get<std::string>());
    page.close();
    double spot = 0, staked = 0;
    int decisions = 0, seats = 0;
    for (const auto& k : ledger["clicks"]) {
      if (k["k"] == "spot") spot += k["amt"].get<double>();
      if (k["k"] == "decision") ++decisions;
      if (k["k"] == "seat") ++seats;
    }
    for (const auto& e : eng->events())
      if (e.code == "bet") staked += e.vals["amount"].get<double>();
    EXPECT_EQ(ledger["untrusted"], 0);
    EXPECT_DOUBLE_EQ(spot, staked);
    EXPECT_DOUBLE_EQ(spot, c.hands * 1.0);
    EXPECT_EQ(decisions, events(*eng, "decide"));
    EXPECT_EQ(seats, c.seats);
    const json& payouts = ledger["payouts"];
    ASSERT_EQ(payouts.size(), static_cast<std::size_t>(c.hands));

    // Disarmed: a money click is refused.
    auto refused = room->place_bet(1, std::nullopt, false, std::nullopt);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.message.find("ARMED"), std::string::npos) << refused.message;

    // The journal rows and the records at the service match the payouts.
    auto rows = testing::journal_rows("bj_bets.csv");
    ASSERT_EQ(rows.size(), journal_seen + c.hands);
    be->bet_sender_start();
    ASSERT_TRUE(TestBrowser::wait_until(
        [&] {
          std::lock_guard g(sent_m);
          return sent.size() >= journal_seen + c.hands;
        },
        30));
    std::lock_guard g(sent_m);
    ASSERT_EQ(sent.size(), journal_seen + c.hands);
    for (int i = 0; i < c.hands; ++i) {
      SCOPED_TRACE(i);
      const json& payout = payouts[i];
      auto row = core::split(rows[journal_seen + i], ',');
      EXPECT_EQ(row[5], result_of(payout));
      EXPECT_DOUBLE_EQ(std::stod(row[6]), payout["net"].get<double>());
      const json& rec = sent[journal_seen + i];
      EXPECT_EQ(rec["game"], "blackjack");
      EXPECT_EQ(rec["sess"], be->sess());
      EXPECT_EQ(rec["amt"], 1.0);
      EXPECT_EQ(rec["res"], result_of(payout));
      EXPECT_DOUBLE_EQ(rec["pnl"].get<double>(), payout["net"].get<double>());
    }
    journal_seen += c.hands;
  }
  site_adapter::reset();
}

}  // namespace
}  // namespace brisquel::blackjack
