/*
 * Checks what one settlement leaves behind: P&L, step and events on the engine, a line in bets.csv
 * and a JSON record handed to the sink. The tests skip the table: they set the balance readings or
 * the displayed total by hand, call _settle with result, side, stake and tie stake, then read all
 * those outputs. Balance readings come first, the displayed total next, and the odds are the last
 * resort. The later tests pin the form of records, fingerprints and the journal file, which grows
 * across engines within a test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "core/canonical.h"
#include "core/config.h"
#include "core/fileio.h"
#include "engine_fixture.h"
#include "support/build_paths.h"

using namespace brisquel;
using namespace brisquel::engine;
using namespace brisquel::engine::testing;

class Settlement : public EngineTest {
 protected:
  std::vector<json> records;
  // The sink stores each record and answers that it was kept. Engines made in one test share this
  // vector and the journal file, so counts run on across them. The fixed session id gives the
  // record tests a known value.
  std::unique_ptr<EngineProbe> engine(const json& over = json::object()) {
    auto e = make(over, [this](const json& r) {
      records.push_back(r);
      return true;
    });
    e->set_record_sess("a1b2c3d4e5f6");
    return e;
  }
  static std::string journal() { return core::read_file(config::data_path("bets.csv")).value_or(""); }
  // Splits at CRLF and drops a tail that has no line end. The header counts as a row, so one
  // settled hand gives two rows and the hand is at index 1.
  static std::vector<std::string> rows() {
    std::vector<std::string> out;
    std::string all = journal();
    std::size_t at = 0;
    while (true) {
      auto end = all.find("\r\n", at);
      if (end == std::string::npos) break;
      out.push_back(all.substr(at, end - at));
      at = end + 2;
    }
    return out;
  }
};

TEST_F(Settlement, BalanceAndDisplayReconcileTheStake) {
  // For a stake of 100, a balance that rose by 150 is taken as the real payout, while a rise of
  // 400, or a fall on a winning hand, is refused: the odds then give the P&L and the stored
  // balance is forgotten. When both readings are there, the balance decides: 880 - 1000 books -120
  // although the display says 150. After a refused jump of 600 the display takes over and 110 is
  // booked.
  struct Case {
    const char* name;
    const char* res;
    const char* side;
    double placed, tie;
    std::optional<double> b0, b1, display;
    const char* event;  // reconciliation event, "" for none
    double pnl;         // P&L after
    bool balance_kept;
  } cases[] = {
      {"player won, balance agrees", "P", "Player", 100, 0, 1000, 1100, {}, "", 100, true},
      {"banker won at 0.95", "B", "Banker", 100, 0, 1000, 1095, {}, "", 95, true},
      {"player won, balance shows more", "P", "Player", 100, 0, 1000, 1150, {}, "bet_changed", 150, true},
      {"player won, implausible jump", "P", "Player", 100, 0, 1000, 1400, {}, "bal_jump", 100, false},
      {"won on the road, balance fell", "P", "Player", 100, 0, 1000, 900, {}, "bal_jump", 100, false},
      {"display agrees", "P", "Player", 100, 0, {}, {}, 100.0, "", 100, true},
      {"display shows more", "P", "Player", 100, 0, {}, {}, 110.0, "bet_changed", 110, true},
      {"display has a second decimal", "P", "Player", 100, 0, {}, {}, 100.25, "bet_odd", 100, true},
      {"display far off", "P", "Player", 100, 0, {}, {}, 200.0, "", 100, true},
      {"balance wins over display", "B", "Player", 100, 0, 1000, 880, 150.0, "bet_changed", -120, true},
      {"jump leaves the display in charge", "P", "Player", 100, 0, 1000, 1600, 110.0, "bet_changed", 110, false},
  };
  for (const auto& c : cases) {
    auto e = engine();
    e->balance.set(1000.0);
    e->_bal_before = c.b0;
    e->_bal_after = c.b1;
    e->_last_total_bet = c.display;
    e->_settle(c.res, c.side, c.placed, c.tie);
    auto cs = codes(*e);
    // A case without an event only rules out the three reconciliation codes; other events, such as
    // the one for a win, may still be there.
    bool saw = std::string(c.event).empty()
                   ? std::none_of(cs.begin(), cs.end(),
                                  [](const std::string& x) { return x == "bet_changed" || x == "bal_jump" || x == "bet_odd"; })
                   : std::find(cs.begin(), cs.end(), c.event) != cs.end();
    EXPECT_TRUE(saw) << c.name;
    EXPECT_DOUBLE_EQ(e->pnl, c.pnl) << c.name;
    EXPECT_EQ(e->balance.get().has_value(), c.balance_kept) << c.name;
    // All three readings belong to one hand. Left in place, they would be reconciled against the
    // next hand's stake.
    EXPECT_FALSE(e->_bal_before || e->_bal_after || e->_last_total_bet) << c.name;
  }
}

TEST_F(Settlement, ResultFromTheBalanceAlone) {
  // The bet is 100 on Banker from 1000. A fall of 95 reads as a loss (P) and a rise of 95 as a win
  // at 0.95 (B), but +50 fits neither. The bound on a loss lies just past three stakes: -301 is
  // still taken, -302 is not.
  struct Case {
    std::optional<double> after;
    std::optional<std::string> want;
  } cases[] = {{905.0, "P"}, {1095.0, "B"}, {1050.0, std::nullopt}, {698.0, std::nullopt}, {699.0, "P"}, {std::nullopt, std::nullopt}};
  seat();
  for (const auto& c : cases) {
    auto e = engine();
    casino->with([&](auto& fc) {
      // The casino is shared by all cases, so its call count starts again for each one. A readable
      // balance takes one read; three failures in a row use up the attempts and give no result.
      fc.calls["state"] = 0;
      fc.balance = c.after.value_or(0);
      fc.state_errors = c.after ? 0 : 3;
      return 0;
    });
    e->_bal_before = 1000.0;
    EXPECT_EQ(e->_res_from_balance("Banker", 100), c.want);
    EXPECT_EQ(casino->calls["state"], c.after ? 1 : 3);
    // The new balance is kept for settlement only when it led to a result; an unclear one must not
    // reach the P&L.
    EXPECT_EQ(e->_bal_after.has_value(), c.want.has_value());
  }
  // Settled on that result alone: a Banker bet of 100 lost.
  auto e = engine();
  casino->with([](auto& fc) { return fc.balance = 900.0; });
  e->_bal_before = 1000.0;
  auto res = e->_res_from_balance("Banker", 100);
  ASSERT_EQ(res, "P");
  e->_bal_before = 1000.0;  // the round keeps it until settlement
  e->_settle(res, "Banker", 100);
  EXPECT_EQ(codes(*e), (std::vector<std::string>{"res_by_bal", "lose"}));
  EXPECT_EQ(e->pnl, -100);
}

TEST_F(Settlement, UnchangedBalanceMeansTheBetWasNotTaken) {
  auto e = engine();
  e->step = 3;
  // Equal readings outweigh the result B, which would have lost the Player stake: the step stays
  // at 3, no loss is counted, and the hand is still journaled, with amount and P&L at zero.
  e->_bal_before = 1000.0;
  e->_bal_after = 1000.0;
  e->_settle("B", "Player", 100);
  EXPECT_EQ(codes(*e), std::vector<std::string>{"bet_rejected"});
  EXPECT_EQ(e->step, 3);
  EXPECT_EQ(e->pnl, 0);
  EXPECT_EQ(e->losses, 0);
  auto r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_NE(r[1].find(",3,Player,0.0,0,B,0.0,0.0,"), std::string::npos) << r[1];
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["amt"], 0.0);
  EXPECT_EQ(records[0]["pnl"], 0.0);
}

TEST_F(Settlement, UnreadableAmountsCountAsZero) {
  auto e = engine();
  // A NaN added to a running total would make every later total NaN, so both stakes have to become
  // zero before any sum or output uses them.
  e->_settle("P", "Player", std::nan(""), std::numeric_limits<double>::infinity());
  EXPECT_EQ(e->pnl, 0);
  EXPECT_EQ(journal().find("nan"), std::string::npos);
  EXPECT_EQ(journal().find("inf"), std::string::npos);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["amt"], 0.0);
}

TEST_F(Settlement, RemovedChipsAreNoBet) {
  auto f = engine();
  // The result matches the side, yet with no stake and a negative displayed total the hand must
  // not count as a win.
  f->_last_total_bet = -1.0;
  f->_settle("P", "Player", 0);
  EXPECT_EQ(codes(*f).back(), "bet_removed");
  EXPECT_EQ(f->wins, 0);
}

TEST_F(Settlement, TiePayoutMeasuredFromTheBalance) {
  auto e = engine({{"tie_amounts", {10}}});
  // A tie gives the 100 on Player back, so the whole rise of 80 is the tie payout. In the second
  // engine the rise of 400 is above 30 x 10 = 300 and is not used.
  e->_bal_before = 1000.0;
  e->_bal_after = 1080.0;
  e->_settle("T", "Player", 100, 10);
  EXPECT_EQ(e->pnl, 80);
  auto f = engine();
  f->_bal_before = 1000.0;
  f->_bal_after = 1400.0;  // beyond 30 times the tie stake: odds apply
  f->_settle("T", "Player", 100, 10);
  EXPECT_EQ(f->pnl, 80);  // 10 x 8
}

TEST_F(Settlement, HandSetStepSurvivesThePendingBet) {
  auto e = engine({{"bet_base", 10}});
  // The hand count tells the two cases apart. Here the step is set while bet 4 is out, so the
  // win's return to step 1 is overridden by _apply_manual_step. Below, bet 5 is counted after the
  // step was set, so its win moves the ladder to step 1.
  e->count = 4;  // the bet now waiting for its result was counted
  e->set_step(5);
  e->_settle("P", "Player", 10);
  e->_apply_manual_step();
  EXPECT_EQ(e->step, 5);
  // Set while waiting for the window: the next settlement moves it as usual.
  e->set_step(3);
  e->count = 5;
  e->_settle("P", "Player", 40);
  e->_apply_manual_step();
  EXPECT_EQ(e->step, 1);
}

TEST_F(Settlement, RecordFieldsOncePerFingerprint) {
  json pat = {{"kind", "pj"}, {"name", "핑퐁"}, {"pj", {"o", "s"}}, {"advance", "each"}};
  auto e = engine();
  // The record holds the currency in capitals, cut to eight characters.
  e->game_currency.set("usdtron_long");
  // Settlement leaves this in place, so the second hand has the same pattern. Its record then
  // carries only the fingerprint "ph", since the full text went out with the first.
  e->_record_pat = pat;
  e->_settle("P", "Player", 2000);
  e->_settle("B", "Player", 2000);
  e->_record_pick = 4;
  e->_record_pat.reset();
  e->_settle("B", "Banker", 2000);
  e->cfg_set("bet_base", 3000.0);
  e->_settle("B", "Banker", 2000);
  ASSERT_EQ(records.size(), 4u);
  const auto& r0 = records[0];
  EXPECT_EQ(r0["sess"], "a1b2c3d4e5f6");
  EXPECT_EQ(r0["seq"], 1);
  EXPECT_EQ(r0["cur"], "USDTRON_");
  EXPECT_EQ(r0["pick"], 0);
  EXPECT_TRUE(r0.contains("th") && r0.contains("tbl") && r0.contains("ph") && r0.contains("pat"));
  EXPECT_EQ(r0["pat"], core::canonical_json(pat));
  EXPECT_EQ(r0["ph"], core::fingerprint16(core::canonical_json(pat)));
  EXPECT_TRUE(records[1].contains("ph"));
  EXPECT_FALSE(records[1].contains("pat") || records[1].contains("th") || records[1].contains("tbl"));
  EXPECT_EQ(records[2]["pick"], 4);
  EXPECT_FALSE(records[2].contains("ph"));
  EXPECT_TRUE(records[3].contains("th"));  // the table changed during the run
  EXPECT_NE(records[3]["th"], r0["th"]);
  // nlohmann::json keeps object keys sorted, so this string lists the complete field set in
  // alphabetical order; adding or renaming a field breaks it.
  std::string keys;
  for (auto it = r0.begin(); it != r0.end(); ++it) keys += it.key() + " ";
  EXPECT_EQ(keys, "amt bal cum cur pat ph pick pnl rec res rm room seq sess side step tbl th tie ts ");
}

TEST_F(Settlement, RecordValues) {
  auto e = engine({{"recovery_on", true}, {"recovery_mult", 1.5}});
  e->room.set("Speed Baccarat B");
  e->balance.set(12345.678);
  // The cumulative figure builds on this total and not on the run's P&L: the win pays 95, less the
  // lost tie stake of 5, so 10 + 90 = 100, where the run alone would stand at 60.
  e->pnl_life = 10.0;
  e->pnl = -30.0;
  e->_rec_need = 33.333;
  e->step = 2;
  e->_settle("B", "Banker", 100.0, 5.0);
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r["room"], "Speed Baccarat B");
  EXPECT_EQ(r["step"], 2);
  EXPECT_EQ(r["amt"], 100.0);
  EXPECT_EQ(r["tie"], 5.0);
  EXPECT_EQ(r["res"], "B");
  EXPECT_EQ(r["pnl"], 90.0);
  EXPECT_EQ(r["cum"], 100.0);
  EXPECT_EQ(r["bal"], 12345.68);
  EXPECT_EQ(r["ts"], 1700000000.0);
  EXPECT_EQ(r["rm"], 1.0);  // recovery done by this win
  EXPECT_EQ(r["rec"], 0);
}

TEST_F(Settlement, FingerprintIgnoresKeyOrderAndEmptyEntries) {
  json a = json::parse(R"({"bet_base": 2000.0, "martin_steps": 8, "fixed_amounts": [10, 20.5], "bet_mode": "hunt"})");
  json b = json::parse(R"({"bet_mode": "hunt", "fixed_amounts": [10, 20.5], "martin_steps": 8, "bet_base": 2000.0})");
  EXPECT_EQ(core::canonical_json(a), core::canonical_json(b));
  // The text is what gets hashed, so its form is fixed: sorted keys, a space after each comma and
  // colon, and 2000.0 kept apart from 2000. Non-ASCII text stays as it is, while quotes and line
  // breaks are escaped.
  EXPECT_EQ(core::canonical_json(a),
            R"({"bet_base": 2000.0, "bet_mode": "hunt", "fixed_amounts": [10, 20.5], "martin_steps": 8})");
  EXPECT_EQ(core::fingerprint16(""), "da39a3ee5e6b4b0d");
  EXPECT_EQ(core::canonical_json(json{{"n", "줄\"\n"}, {"e", json::object()}, {"l", json::array()}, {"z", nullptr}}),
            "{\"e\": {}, \"l\": [], \"n\": \"줄\\\"\\n\", \"z\": null}");

  // sel_room is set in only one of the two engines, so equal fingerprints also show that the
  // chosen room is no part of the bet table.
  auto e1 = make({{"room_mode", ""}, {"sel_room", "x"}});
  auto e2 = make({{"room_mode", nullptr}});
  auto f1 = e1->_record_tbl_fields(), f2 = e2->_record_tbl_fields();
  EXPECT_EQ(f1["th"], f2["th"]);  // "" and null both leave the key out
  EXPECT_EQ(f1["tbl"].get<std::string>().find("room_mode"), std::string::npos);
}

// A throwing sink kept nothing: the rows still go down, and no stake
// follows them.
TEST_F(Settlement, ASinkThatThrowsLosesNoRowAndStopsTheNextStake) {
  int calls = 0;
  auto e = make({}, [&](const json&) -> bool {
    ++calls;
    throw std::runtime_error("queue full");
  });
  EXPECT_TRUE(e->_journal_ok());
  e->_settle("P", "Player", 100);
  e->_settle("P", "Player", 100);
  EXPECT_EQ(calls, 2);
  // The sequence number moves on even when the sink throws, so both hands have one. The three rows
  // are the header and two hands.
  EXPECT_EQ(e->_record_seq, 2);
  EXPECT_EQ(rows().size(), 3u);
  EXPECT_EQ(e->wins, 2);
  EXPECT_FALSE(e->_journal_ok());
}

TEST_F(Settlement, JournalMatchesTheGoldenFile) {
  // The comparison is byte for byte, so the order of hands, the clock steps between them and the
  // number formats all count. A change to any of them needs a new golden file.
  auto e = engine({{"bet_base", 2000.0}, {"martin_steps", 3}, {"tie_amounts", {100}}});
  // The comma and the quotes force the room name through CSV quoting.
  e->room.set("Baccarat, \"Squeeze\"");
  e->balance.set(50000.0);
  e->_settle("B", "Player", 2000.0);  // lose
  clk->advance(brisquel::core::Seconds(61));
  e->_settle("P", "Player", 4000.0, 100.0);  // win, tie stake lost
  clk->advance(brisquel::core::Seconds(1));
  e->room.set(std::nullopt);
  e->balance.set(std::nullopt);
  e->_settle("T", "Banker", 2000.0, 100.0);  // tie with a tie stake
  e->_bal_before = 100.0;
  e->_bal_after = 100.0;
  e->_settle("P", "Banker", 2000.0);  // not taken
  e->_settle(std::nullopt, "Banker", 1000.5);  // no result: the stake is written down as unsettled
  // A second run appends without a byte-order mark or header.
  auto again = engine();
  again->balance.set(0.1);
  again->_settle("B", "Banker", 0.1);
  auto golden = core::read_file(std::string(brisquel::build_paths::engine_golden_dir) + "/bets.csv");
  ASSERT_TRUE(golden);
  EXPECT_EQ(journal(), *golden);
}
