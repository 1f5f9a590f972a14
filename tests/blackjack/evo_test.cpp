// The Evolution blackjack modules' pure reads and choices: phase naming,
// snapshot reads, the currency mark, masking, the frontend address test,
// the lobby merge and table choice, and the chip plan.

#include <gtest/gtest.h>

#include <regex>

#include "blackjack/bj_adapter.h"
#include "blackjack/bj_lobby.h"
#include "blackjack/bj_room.h"
#include "core/config.h"

namespace brisquel::blackjack {
namespace {

// One room serves all the read tests. It is built on the first call and lives until the program
// ends, so anything a test changes in it is seen by the tests that run later.
BjRoom& room() {
  static BjRoom r(BjRoom::Options{nullptr, std::make_shared<core::SeededRandom>(7)});
  return r;
}

// Several rows carry two signals that contradict each other, and the expected name shows which is
// read first. With both a result text and PLACE YOUR BETS the phase is Result, and a paused game
// is Paused although its stored phase says BetsOpen. The card rows have no status text, so the
// phase there follows from the counts: two dealer cards give DealerDealing, one dealer card
// against two of ours gives InitialDecision.
TEST(BjEvoRead, PhaseFollowsTheFirstRuleThatApplies) {
  struct Case {
    const char* why;
    json st;
    const char* phase;
  } cases[] = {
      {"nothing readable", json::object(), "Unknown"},
      {"dead wins over inactive", {{"ok", true}, {"dead", true}, {"inactive", true}}, "Dead"},
      {"paused game", {{"ok", true}, {"kind", "seat"}, {"paused", true}, {"phase", "BetsOpen"}}, "Paused"},
      {"store result", {{"ok", true}, {"kind", "seat"}, {"phase", "GameResult"}}, "Result"},
      {"store name passes", {{"ok", true}, {"kind", "seat"}, {"phase", "Cancelled"}}, "Cancelled"},
      {"shuffle", {{"ok", true}, {"kind", "inf"}, {"shuffle", true}, {"status", "PLACE YOUR BETS"}}, "Shuffling"},
      {"result text before status", {{"ok", true}, {"kind", "inf"}, {"res", "WIN"}, {"status", "PLACE YOUR BETS"}}, "Result"},
      {"decision status", {{"ok", true}, {"kind", "inf"}, {"status", "Make your decision 12"}}, "InitialDecision"},
      {"bets open", {{"ok", true}, {"kind", "inf"}, {"status", "PLACE YOUR BETS"}}, "BetsOpen"},
      {"korean open", {{"ok", true}, {"kind", "inf"}, {"status", "베팅하세요"}}, "BetsOpen"},
      {"korean closed", {{"ok", true}, {"kind", "inf"}, {"status", "베팅 마감"}}, "BetsClosed"},
      {"no more bets", {{"ok", true}, {"kind", "inf"}, {"status", "NO MORE BETS"}}, "BetsClosed"},
      {"two dealer cards", {{"ok", true}, {"kind", "inf"}, {"dealer", {"S8", "H2"}}}, "DealerDealing"},
      {"two cards vs one up", {{"ok", true}, {"kind", "inf"}, {"dealer", {"S8"}}, {"h1", {"H2", "D9"}}}, "InitialDecision"},
      {"a card", {{"ok", true}, {"kind", "inf"}, {"h1", {"H2"}}}, "InitialDealing"},
      {"empty table", {{"ok", true}, {"kind", "inf"}}, "BetweenGames"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(room().phase(c.st), c.phase);
  }
}

TEST(BjEvoRead, TimeLeftFromTheStoreElseADigitTimer) {
  EXPECT_EQ(room().time_left({{"timer", "12"}}), 12.0);
  // A timer without digits means the time is not known, which a caller must be able to tell from a
  // time of zero.
  EXPECT_FALSE(room().time_left({{"timer", "--"}}));
  EXPECT_EQ(room().time_left({{"left", 7.5}, {"timer", "3"}}), 7.5);
  // A "left" that is present but not a number does not fall back to the timer, although the timer
  // could be read. Only a null one, as in the next check, counts as absent.
  EXPECT_FALSE(room().time_left({{"left", "soon"}, {"timer", "3"}}));
  EXPECT_EQ(room().time_left({{"left", nullptr}, {"timer", "3"}}), 3.0);
}

TEST(BjEvoRead, HandsCardsAndRoundLeaveFaceDownCardsOut) {
  // A split hand at the shared table: h1 and h2 are the two hands, s1 and s2 their scores. The
  // dealer's second card is face down and must not reach the card lists, where it would pass for a
  // dealt card.
  json inf = {{"ok", true}, {"kind", "inf"}, {"dealer", {"S8", "back-of-card"}}, {"h1", {"H8", "D8"}},
              {"h2", {"C8", "S3"}}, {"s1", "16"}, {"s2", "11"}, {"res", "LOSE"}};
  auto hands = room().my_hands(inf);
  ASSERT_EQ(hands.size(), 2u);
  EXPECT_EQ(hands[1].result, "LOSE");  // both hands carry the one result text
  // The dealer's entry comes first and our hands follow, so one dealer and two hands make three
  // entries.
  auto cards = room().all_cards(inf);
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].cards, std::vector<std::string>{"S8"});
  // Here face-down cards are written as two asterisks. Seat 4 is ours and has a second hand with
  // no cards yet. That hand is dropped from both reads, which leaves one hand of ours and three
  // card entries: the dealer, seat 2 and seat 4.
  json seat = {{"ok", true}, {"kind", "seat"}, {"dealer", {"9H", "**"}}, {"gno", "77"},
               {"seats", {{{"id", "2"}, {"mine", false}, {"h", {{{"c", {"2S", "**"}}}}}},
                          {{"id", "4"}, {"mine", true}, {"h", {{{"c", {"TS", "5D"}}, {"sc", "15"}}, {{"c", json::array()}}}}}}}};
  hands = room().my_hands(seat);
  ASSERT_EQ(hands.size(), 1u);
  EXPECT_EQ(hands[0].score, "15");
  EXPECT_EQ(room().my_seat(seat), "4");
  cards = room().all_cards(seat);
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].cards, std::vector<std::string>{"9H"});
  // A slot is the seat's id and the hand's index within that seat, counted from zero, so the hands
  // of a split stay apart.
  EXPECT_EQ(cards[1].slot, "seat2.0");
  EXPECT_EQ(cards[1].cards, std::vector<std::string>{"2S"});
  EXPECT_EQ(cards[2].slot, "seat4.0");
  EXPECT_EQ(room().round_id(seat), "77");
  // The round is named by gid when there is one, before gno. A null gid is passed over, and gt can
  // stand in for it.
  EXPECT_EQ(room().round_id({{"gid", "g1"}, {"gno", "77"}}), "g1");
  EXPECT_EQ(room().round_id({{"gid", nullptr}, {"gt", "12:01"}}), "12:01");
  EXPECT_FALSE(room().round_id(json::object()));
  EXPECT_TRUE(room().my_hands({{"kind", "inf"}}).size() == 1);  // the one shared hand, empty before the deal
}

TEST(BjEvoRead, CurrencyMarkFromTheBalanceText) {
  // The escaped bytes wrap the amount on both sides. They must be dropped along with the digits,
  // or the mark would not compare equal to a plain dollar sign.
  EXPECT_EQ(currency_mark_of("\xE2\x81\xA6$22.62\xE2\x81\xA9"), "$");
  EXPECT_EQ(currency_mark_of("₩22,620"), "₩");
  EXPECT_EQ(currency_mark_of("22.62 USDT"), "USDT");
  EXPECT_FALSE(currency_mark_of("22.62"));
  EXPECT_FALSE(currency_mark_of("balance 22"));  // more than 5 characters is no mark
}

TEST(BjEvoRead, TheLogMasksSessionValues) {
  // Three places a value can stand: the first query parameter, a later one after an ampersand, and
  // a bare pair outside the address. Masking has to end at the space after q1, because the word
  // behind it must survive.
  const std::string line = mask_secrets("goto https://x/frontend/?params=abc&JSESSIONID=zz9 token=q1 rest");
  EXPECT_EQ(line.find("abc"), std::string::npos);
  EXPECT_EQ(line.find("zz9"), std::string::npos);
  EXPECT_EQ(line.find("q1"), std::string::npos);
  EXPECT_NE(line.find("rest"), std::string::npos);
}

// The host must equal the configured one, in any letter case and with or without a port, and the
// path must start with /frontend/. The last three rows put the game host's name into a path, in
// front of a longer host and into a query, and none of them may match.
TEST(BjEvoRead, FrontendAddressNeedsTheGameHostItself) {
  config::set_casino_hosts("https://stake.test", "evo.test");
  struct Case {
    const char* url;
    bool bj;
  } cases[] = {
      {"https://evo.test/frontend/evo/r2/#category=blackjack", true},
      {"http://evo.test:8123/frontend/x.html#category=blackjack&table_id=a", true},
      {"https://EVO.test/frontend/#category=blackjack", true},
      {"https://evo.test/frontend/#category=baccarat", false},
      {"https://evo.test/lobby/#category=blackjack", false},
      {"https://evil.example/evo.test/frontend/#category=blackjack", false},
      {"https://evo.test.evil.example/frontend/#category=blackjack", false},
      {"https://stake.test/casino?x=evo.test/frontend/#category=blackjack", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_bj_url(c.url), c.bj);
  }
}

TEST(BjEvoRead, TableHashIsNewEveryCall) {
  // The room's kind picks the game name in the hash: "inf" gives scalableblackjack and "seat"
  // gives blackjack.
  const std::string a = room().table_hash("t1", "inf"), b = room().table_hash("t1", "seat");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(a, m, std::regex("#category=blackjack&game=scalableblackjack&table_id=t1&lobby_launch_id=([0-9a-f]{32})")));
  ASSERT_TRUE(std::regex_match(b, std::regex("#category=blackjack&game=blackjack&table_id=t1&lobby_launch_id=[0-9a-f]{32}")));
  // Only the last 32 characters, the launch ids, are compared. The full hashes differ by their
  // game names anyway, so comparing those would prove nothing.
  EXPECT_NE(a.substr(a.size() - 32), b.substr(b.size() - 32));
}

// The plan takes the largest chip as often as it fits, then the next smaller one. For 30 with
// chips of 25 and 10 it takes 25, the remaining 5 is too small for a 10, and 5 comes back as the
// rest, though three tens would have paid it. Chips may come in any order, and a value listed
// twice changes nothing.
TEST(BjEvoAct, ChipPlanIsGreedyAndCapped) {
  struct Case {
    double amount;
    std::vector<double> chips;
    std::vector<double> plan;
    double rest;
  } cases[] = {
      {35, {1, 5, 10, 25}, {25, 10}, 0},
      {30, {25, 10}, {25}, 5},  // another combination would do; the caller refuses
      {2.5, {0.5, 1, 1}, {1, 1, 0.5}, 0},
      {21, {1}, std::vector<double>(20, 1.0), 1},  // more than 20 chips: the rest stays
      {5, {}, {}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    auto [plan, rest] = chip_plan(c.amount, c.chips);
    EXPECT_EQ(plan, c.plan);
    EXPECT_NEAR(rest, c.rest, 1e-9);
  }
}

// ---- lobby ----

using ojson = nlohmann::ordered_json;

// Feeds the merge one message after another, as JSON text. The ordered JSON type matters: the
// plain one sorts its keys and would put i1 and i2 ahead of s1, while the tests below address rows
// by their position.
std::vector<BJLobbyRow> lobby_rows() {
  LobbyMerge m;
  m.add(ojson{{"type", "lobby.configs"},
         {"args", {{"configs", {{"s1", {{"title", "Stake Exclusive Blackjack 20"}, {"frontendApp", "blackjack.v3"}, {"gt", "blackjack"}, {"bl", {{"min", 5}}}}},
                                {"s2", {{"title", "Stake Exclusive Blackjack 2"}, {"frontendApp", "blackjack.v3"}, {"gt", "blackjack"}, {"bl", {{"min", 1}}}}},
                                {"s3", {{"title", "VIP Blackjack"}, {"frontendApp", "blackjack.v3"}, {"gt", "blackjack"}, {"bl", {{"min", 1}}}}},
                                {"s4", {{"title", "Classic Speed Blackjack 54"}, {"frontendApp", "blackjack.v3"}, {"gt", "blackjack"}, {"bl", {{"min", 1}}}}},
                                {"i1", {{"title", "Power Blackjack"}, {"frontendApp", "scalableblackjack"}, {"gt", "blackjack"}, {"bl", {{"min", 0.1}}}}},
                                {"i2", {{"title", "Infinite Blackjack"}, {"frontendApp", "scalableblackjack"}, {"gt", "blackjack"}, {"bl", {{"min", 1}}}}},
                                {"x1", {{"title", "Lightning Roulette"}, {"gt", "roulette"}}}}}}}}.dump());
  m.add(ojson{{"type", "lobby.infos"}, {"args", {{"infos", {{"s4", {{"tableStatus", "Open"}}}}}}}}.dump());
  // This comes after the message that opened s4, so the later status has to win. The title in it
  // must not replace the configured one, since a later test still finds s4 by "speed blackjack".
  m.add(ojson{{"type", "lobby.infoUpdated"}, {"args", {{"tableId", "s4"}, {"tableStatus", "Closed"}, {"title", "ignored"}}}}.dump());
  // A table has seven seats: s1 with all of them taken has 0 free, s2 with one taken has 6.
  m.add(ojson{{"type", "lobby.seats"}, {"args", {{"seats", {{"s1", {{"occupied", {0, 1, 2, 3, 4, 5, 6}}}}, {"s2", {{"occupied", {1}}}}}}}}}.dump());
  m.add(ojson{{"type", "lobby.unknown"}, {"args", json::object()}}.dump());
  return m.rows();
}

TEST(BjEvoLobby, MergeMakesOneRowPerBlackjackTable) {
  auto rows = lobby_rows();
  // Seven tables were configured, and the roulette one gets no row.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].id, "s1");
  EXPECT_EQ(rows[0].free, 0);
  EXPECT_EQ(rows[1].free, 6);
  EXPECT_FALSE(rows[3].free);  // no seat message: unknown
  EXPECT_TRUE(row_closed(rows[3]));  // the update closed it
  EXPECT_TRUE(row_private(rows[2]));  // by name
  EXPECT_EQ(rows[4].min, 0.1);
}

TEST(BjEvoLobby, ChoosingTables) {
  auto rows = lobby_rows();
  auto ids = [](const std::vector<BJLobbyRow>& v) {
    std::vector<std::string> out;
    for (const auto& r : v) out.push_back(r.id);
    return out;
  };
  // Left out are s3 as private, s4 as closed, and both scalable tables.
  EXPECT_EQ(ids(BjLobby::seat_rooms(rows)), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(ids(BjLobby::pick(rows, 5)), (std::vector<std::string>{"s2", "s1"}));  // most free seats first
  EXPECT_EQ(ids(BjLobby::pick(rows, 5, 2.0)), (std::vector<std::string>{"s2"}));  // minimum above the first stake
  // A minimum limit of 0 means no limit, as s1 with its minimum of 5 stays in. The set names
  // tables to skip.
  EXPECT_EQ(ids(BjLobby::pick(rows, 5, 0, {"s2"})), (std::vector<std::string>{"s1"}));
  // This is not the lobby's order: i2 comes first although i1 was listed before it and has the
  // lower minimum.
  EXPECT_EQ(ids(BjLobby::infinite_rooms(rows)), (std::vector<std::string>{"i2", "i1"}));
  BjLobby lobby;
  // An exact name wins over one listed first that only contains the part.
  EXPECT_EQ(ids(lobby.by_names(rows, "stake exclusive blackjack 2")), (std::vector<std::string>{"s2"}));
  // Names are split at commas, trimmed and compared without regard to case, and empty parts are
  // skipped. A closed table such as s4 can still be asked for by name.
  EXPECT_EQ(ids(lobby.by_names(rows, " blackjack 20 , ,speed blackjack")), (std::vector<std::string>{"s1", "s4"}));
  // Each part takes one table that no earlier part has taken, so repeating a part yields the next
  // match.
  EXPECT_EQ(ids(lobby.by_names(rows, "blackjack, blackjack")), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_DOUBLE_EQ(lobby.min_of("nope", rows), 0.0);
}

TEST(BjEvoLobby, SeatCandidatesPutFullTablesLast) {
  LobbyMerge m;
  ojson configs = ojson::object();
  // Tables a, b and c have a minimum of 5, d has 50.
  for (const char* id : {"a", "b", "c", "d"})
    configs[id] = {{"title", std::string("T ") + id}, {"frontendApp", "blackjack.v3"}, {"gt", "blackjack"}, {"bl", {{"min", id[0] == 'd' ? 50 : 5}}}};
  m.add(ojson{{"type", "lobby.configs"}, {"args", {{"configs", configs}}}}.dump());
  m.add(ojson{{"type", "lobby.seats"}, {"args", {{"seats", {{"a", {{"occupied", {0, 1, 2, 3, 4, 5, 6}}}}, {"b", {{"occupied", {0, 1, 2, 3, 4, 5}}}}}}}}}.dump());
  auto rows = m.rows();
  BjAdapter a(std::make_shared<BjRoom>(), std::make_shared<BjLobby>());
  // No balance is known yet, so only the 10 limits the choice, and d with its minimum of 50 drops
  // out.
  a.set_pref(10, std::nullopt);
  auto c = a.seat_candidates(rows, {});
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].id, "c");  // unknown count counts as 3
  EXPECT_EQ(c[1].id, "b");
  EXPECT_EQ(c[2].id, "a");  // full, still a candidate
  // Now 100 would admit d, but the balance of 20 does not cover its minimum of 50. With c skipped
  // by the set below, a and b remain.
  a.set_pref(100, 20.0);
  c = a.seat_candidates(rows, {"c"});
  ASSERT_EQ(c.size(), 2u);  // "d" needs more than the balance
}

}  // namespace
}  // namespace brisquel::blackjack
