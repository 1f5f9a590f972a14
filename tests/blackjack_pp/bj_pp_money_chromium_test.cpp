// The engine's money and count on the Pragmatic fixture rooms, whose
// croupier deals by itself: a payout that reaches the balance later than
// the settlement waits is still booked as the table paid it, and a split
// hand's cards are counted once.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "blackjack/bj_count.h"
#include "blackjack/bj_engine.h"
#include "blackjack_pp/bj_pp_entry_rig.h"
#include "core/num.h"
#include "core/text.h"
#include "support/journal_rows.h"

namespace brisquel::testing {
namespace {

using json = nlohmann::json;
namespace room = pp_bj_room;

// What one run of the engine left behind, beside the table's own books.
struct Played {
  json status, payouts, dealt;
  int running = 0, cards_seen = 0;
  std::vector<json> records;
  std::vector<std::vector<std::string>> rows;  // the run's journal rows
};

class BjPpMoney : public pp_rig::BjPpEntry {
 protected:
  // Plays `hands` hands on room `id` (seven seats) whose address gets
  // `query`, with a stake of 1.
  Played play(const std::string& id, const std::string& query, int hands) {
    Played out;
    if (!chrome::stake_tab()) open_stake();
    entry_site().reset();
    entry_site().room_extra(id, "&deal=" + core::float_repr(room::MIN_LEFT + 1.5) + query);
    const std::size_t seen = journal_rows("bj_bets.csv").size();
    EXPECT_TRUE(a_->open_game("seat", id, {}));
    blackjack::BJModules pp{room::driver(), a_, lobby_};
    json cfg = {{"provider", "pragmatic"}, {"table_kind", "seat"}, {"table_id", id}, {"base", 1},
                {"max_hands", hands}};
    blackjack::BJEngine eng(cfg, {}, pp, std::make_shared<core::SystemClock>());
    std::mutex rec_m;
    eng.set_bet_session("sess-money");
    eng.set_bet_sink([&](const json& r) {
      std::lock_guard g(rec_m);
      out.records.push_back(r);
      return true;
    });
    a_->set_armed(true);
    eng.start();
    EXPECT_TRUE(eng.join(150)) << "the hands did not end\n" << log();
    a_->set_armed(false);
    out.status = eng.status();
    out.running = eng.counter().running();
    out.cards_seen = eng.counter().cards_seen();
    // A late payout is waited for: the table's books are read once it came.
    chrome::Page page(room::game_target());
    TestBrowser::wait_until([&] {
      return page.eval("String(window.__payouts.length)").get<std::string>() == std::to_string(hands);
    });
    out.payouts = json::parse(page.eval("JSON.stringify(window.__payouts)").get<std::string>());
    out.dealt = json::parse(page.eval("JSON.stringify(window.__dealt)").get<std::string>());
    page.close();
    const auto rows = journal_rows("bj_bets.csv");
    for (std::size_t i = seen; i < rows.size(); ++i) out.rows.push_back(core::split(rows[i], ','));
    return out;
  }
};

std::string word_of(const json& res) {
  const std::string r = res.get<std::string>();
  if (r == "WIN" || r == "BLACKJACK") return "win";
  return r == "LOSE" ? "lose" : "push";
}

class BjLastHand : public BjPpMoney {};

TEST_F(BjLastHand, APayoutLaterThanTheWaitIsBookedAsTheTablePaidIt) {
  // Player T 9 against a 7 that draws a ten: the table shows WIN and pays 1.
  struct Case {
    const char* name;
    const char* room;  // a room of its own: its address is read as it opens
    double paylate;    // seconds from the WIN text to the money
    bool by_text;      // the row says the texts gave the money
  } cases[] = {{"paid within the wait", "374", 1.5, false}, {"paid after the wait", "378", 12.0, true}};  // well past the wait even on a busy machine
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Played p = play(c.room, "&gap=1&shoe=TS,9H,7D,TC&paylate=" + core::float_repr(c.paylate), 1);
    ASSERT_EQ(p.payouts.size(), 1u) << log();
    const json& paid = p.payouts[0];
    ASSERT_EQ(paid["res"], "WIN");
    const double net = paid["net"].get<double>();
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_EQ(p.rows[0][5], word_of(paid["res"]));
    EXPECT_DOUBLE_EQ(std::stod(p.rows[0][6]), net);
    EXPECT_EQ(p.rows[0][11].find("(by result text)") != std::string::npos, c.by_text) << p.rows[0][11] << log();
    ASSERT_EQ(p.records.size(), 1u);
    EXPECT_EQ(p.records[0]["res"], "win");
    EXPECT_DOUBLE_EQ(p.records[0]["pnl"].get<double>(), net);
    EXPECT_EQ(p.status["wins"], 1);
    EXPECT_EQ(p.status["losses"], 0);
    EXPECT_DOUBLE_EQ(p.status["pnl"].get<double>(), net);
  }
}

class BjSplitCount : public BjPpMoney {};

TEST_F(BjSplitCount, ASplitOnThePragmaticTableCountsEveryCardOnce) {
  // Threes against a 6 are split: 3 T stands; 3 5 hits a 9 and stands;
  // the dealer's 6 T draws a 2.
  const Played p = play("374", "&gap=1&shoe=3S,3H,6D,TD,5C,9H,TS,2C", 1);
  ASSERT_EQ(p.payouts.size(), 1u) << log();
  ASSERT_EQ(p.dealt.size(), 8u) << p.dealt.dump();
  int hilo = 0;
  for (const auto& d : p.dealt) hilo += blackjack::Counter::value_of(d.get<std::string>()).value_or(0);
  EXPECT_EQ(p.cards_seen, 8) << log();
  EXPECT_EQ(p.running, hilo);
  // Both hands' money as the table settled it.
  ASSERT_EQ(p.rows.size(), 1u);
  EXPECT_DOUBLE_EQ(std::stod(p.rows[0][4]), 2);
  EXPECT_DOUBLE_EQ(std::stod(p.rows[0][6]), p.payouts[0]["net"].get<double>());
}

}  // namespace
}  // namespace brisquel::testing
