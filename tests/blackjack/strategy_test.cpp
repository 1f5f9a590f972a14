// Basic strategy: every cell of the four tables through decide(), with the
// table's offers on and off, and the hands that are easy to get wrong.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "blackjack/bj_strategy.h"

namespace bj = brisquel::blackjack;
using Cards = std::vector<std::string>;

namespace {

// The position in this array is the column index into the row strings below. The ten column is
// played with a king, so a picture card must be scored as a ten for that column to pass.
const char* const UPS[] = {"2D", "3C", "4H", "5S", "6D", "7C", "8H", "9S", "KD", "AC"};

// The tables as the casino's rules print them (columns 2..9, T, A).
const std::map<int, std::string> HARD = {
    {5, "HHHHHHHHHH"},  {6, "HHHHHHHHHH"},  {7, "HHHHHHHHHH"},  {8, "HHHHHHHHHH"},  {9, "HDDDDHHHHH"},
    {10, "DDDDDDDDHH"}, {11, "DDDDDDDDDH"}, {12, "HHSSSHHHHH"}, {13, "SSSSSHHHHH"}, {14, "SSSSSHHHHH"},
    {15, "SSSSSHHHRH"}, {16, "SSSSSHHRRR"}, {17, "SSSSSSSSSS"}, {18, "SSSSSSSSSS"}, {19, "SSSSSSSSSS"},
    {20, "SSSSSSSSSS"}, {21, "SSSSSSSSSS"}};
// The rows start at 13 because ace and two is the lowest soft hand that is not a pair. A small d
// doubles or else stands, a capital D doubles or else hits: soft 18 against a 3 is d, soft 17
// against a 3 is D.
const std::map<int, std::string> SOFT = {{13, "HHHDDHHHHH"}, {14, "HHHDDHHHHH"}, {15, "HHDDDHHHHH"},
                                         {16, "HHDDDHHHHH"}, {17, "HDDDDHHHHH"}, {18, "SddddSSHHH"},
                                         {19, "SSSSSSSSSS"}, {20, "SSSSSSSSSS"}, {21, "SSSSSSSSSS"}};
// Here H means the pair is not split, and the test then decides it as a plain total. The key T
// stands for two ten-valued cards, whatever their faces.
const std::map<char, std::string> PAIR = {{'A', "PPPPPPPPPP"}, {'2', "PPPPPPHHHH"}, {'3', "PPPPPPHHHH"},
                                          {'4', "HHHPPHHHHH"}, {'5', "DDDDDDDDHH"}, {'6', "PPPPPHHHHH"},
                                          {'7', "PPPPPPHHHH"}, {'8', "PPPPPPPPPP"}, {'9', "PPPPPSPPSS"},
                                          {'T', "SSSSSSSSSS"}};
// Holds just the ranks whose row changes when doubling after a split is not allowed; a rank
// missing here keeps its row from PAIR. Fours lose their splits against 5 and 6, sixes lose theirs
// against 2.
const std::map<char, std::string> PAIR_NO_DAS = {
    {'2', "HHPPPPHHHH"}, {'3', "HHPPPPHHHH"}, {'4', "HHHHHHHHHH"}, {'6', "HPPPPHHHHH"}};

// Two different cards (suit first) for a hard total; three where two would
// make a pair or an ace.
Cards hard_hand(int total) {
  // The second card is one digit, 3 for a total of 5 up to 9 for a total of 11. A total of 4 would
  // give a pair of twos, so the range starts at 5.
  if (total <= 11) return {"S2", "H" + std::string(1, char('0' + total - 2))};
  // The king brings ten and the digit the rest: 12 is 2 and K, 19 is 9 and K.
  if (total <= 19) return {"C" + std::string(1, char('0' + total - 10)), "DK"};
  // 20 becomes 2, 8, Q and 21 becomes 2, 9, Q.
  return {"S2", "H" + std::string(1, char('0' + total - 12)), "DQ"};
}
// The ace counts 11, so 13 is A and 2, and 20 is A and 9. For 21 the remainder is 10, which has no
// single digit, hence the king.
Cards soft_hand(int total) { return total == 21 ? Cards{"SA", "HK"} : Cards{"SA", "H" + std::string(1, char('0' + total - 11))}; }
Cards pair_hand(char r) {
  // Queen and king differ in face but not in value, so this row also checks that pairs are matched
  // by value.
  if (r == 'T') return {"SQ", "HK"};
  return {std::string("S") + r, std::string("H") + r};
}

// offers: double, surrender (and the surrender rule) all on, or all off.
std::string word(char letter, bool offers) {
  // The letters D, d and R name a first choice that needs an offer, and each has its own fallback.
  // Hard 16 against a ten is R: surrender when offered, otherwise hit.
  switch (letter) {
    case 'H': return "hit";
    case 'S': return "stand";
    case 'P': return "split";
    case 'D': return offers ? "double" : "hit";
    case 'd': return offers ? "double" : "stand";
    case 'R': return offers ? "surrender" : "hit";
  }
  return "?";
}

}  // namespace

TEST(BjStrategy, EveryCellOfTheHardAndSoftTablesWithOffersOnAndOff) {
  bj::Rules rules;
  // The rule stays on in both passes, so in the pass without offers it is the missing offer alone
  // that turns an R cell into a hit.
  rules.surrender = true;
  for (bool offers : {true, false}) {
    for (const auto& [total, row] : HARD)
      for (int col = 0; col < 10; ++col) {
        SCOPED_TRACE("hard " + std::to_string(total) + " vs " + UPS[col] + (offers ? " offers" : " none"));
        Cards hand = hard_hand(total);
        // Checks the helper first: a hand built with the wrong total would compare the decision
        // with another row.
        ASSERT_EQ(bj::hand_value(hand).total, total);
        // A third card takes doubling and surrender away whatever is offered.
        char letter = row[col];
        // Split is offered throughout although none of these hands is a pair, so the offer alone
        // must not lead to a split. Hard 15 against the king reads R and expects surrender, then
        // hit without offers.
        EXPECT_EQ(bj::decide(hand, std::string(UPS[col]), offers, true, offers, rules),
                  word(letter, offers && hand.size() == 2));
      }
    for (const auto& [total, row] : SOFT)
      for (int col = 0; col < 10; ++col) {
        SCOPED_TRACE("soft " + std::to_string(total) + " vs " + UPS[col] + (offers ? " offers" : " none"));
        // Soft 18 against a 3 reads d, so it expects double with offers and stand without them.
        EXPECT_EQ(bj::decide(soft_hand(total), std::string(UPS[col]), offers, true, offers, rules),
                  total == 21 ? "stand" : word(row[col], offers));
      }
  }
}

TEST(BjStrategy, EveryCellOfThePairTablesWithAndWithoutDoubleAfterSplit) {
  for (bool das : {true, false}) {
    bj::Rules rules;
    rules.double_after_split = das;
    for (const auto& [rank, full_row] : PAIR) {
      std::string row = full_row;
      // Ranks without a row of their own in the second table are checked against the same row
      // under both rules.
      if (!das && PAIR_NO_DAS.count(rank)) row = PAIR_NO_DAS.at(rank);
      Cards hand = pair_hand(rank);
      // In this test offers switches doubling only; splitting is offered in each checked call and
      // surrender in none.
      for (bool offers : {true, false})
        for (int col = 0; col < 10; ++col) {
          SCOPED_TRACE(std::string("pair ") + rank + " vs " + UPS[col] + (das ? " das" : " no das") +
                       (offers ? " offers" : " none"));
          std::string want;
          if (row[col] == 'H') {
            // Not split: the same cards decided as a total, without a split offer.
            want = bj::decide(hand, std::string(UPS[col]), offers, false, false, rules);
          } else {
            want = word(row[col], offers);
          }
          EXPECT_EQ(bj::decide(hand, std::string(UPS[col]), offers, true, false, rules), want);
        }
    }
  }
}

TEST(BjStrategy, HandsThatAreEasyToGetWrong) {
  // Each of these three rule sets changes one field, and {} in the cases below means the defaults,
  // so two neighbouring cases can differ in a single rule.
  bj::Rules sur;
  sur.surrender = true;
  bj::Rules no_soft;
  no_soft.double_soft = false;
  bj::Rules no_das;
  no_das.double_after_split = false;
  struct Case {
    Cards hand;
    // An empty value means no dealer card is known at all, which is a different input from a
    // face-down code such as back-of-card.
    std::optional<std::string> up;
    // These are the table's offers, kept apart from the house rules in the next field. Eights
    // against a ten split when they can, surrender when only that is offered and allowed, and hit
    // when the rule is off.
    bool dbl, split, surrender;
    bj::Rules rules;
    // True for a hand that came out of a split, where double_after_split decides whether 5 and 6
    // against a 6 may double.
    bool after_split;
    std::string want;
  } cases[] = {
      {{"8S", "8H"}, "TD", true, true, true, sur, false, "split"},
      {{"8S", "8H"}, "TD", true, false, true, sur, false, "surrender"},
      {{"8S", "8H"}, "TD", true, false, true, {}, false, "hit"},  // surrender offered, rule off
      {{"5S", "5H"}, "9D", true, true, false, {}, false, "double"},
      {{"5S", "5H"}, "9D", false, true, false, {}, false, "hit"},
      {{"AS", "7H"}, "3D", true, true, false, {}, false, "double"},
      {{"AS", "7H"}, "3D", false, true, false, {}, false, "stand"},
      {{"AS", "7H"}, "3D", true, true, false, no_soft, false, "stand"},
      {{"AS", "7H"}, "9D", true, true, false, {}, false, "hit"},
      {{"AS", "7H"}, "2D", true, true, false, {}, false, "stand"},
      {{"2S", "4H", "5D"}, "6D", true, true, false, {}, false, "hit"},
      {{"2S", "2H"}, "3D", true, true, false, {}, false, "split"},
      {{"2S", "2H"}, "3D", true, true, false, no_das, false, "hit"},
      {{"4S", "4H"}, "5D", true, true, false, {}, false, "split"},
      {{"4S", "4H"}, "5D", true, true, false, no_das, false, "hit"},
      {{"AS", "AH"}, "4D", true, false, false, {}, false, "hit"},
      {{"AS", "AH"}, "6D", true, false, false, {}, false, "hit"},
      {{"AS", "AH"}, "3D", true, false, false, {}, false, "hit"},
      {{"AS", "AH"}, "7D", true, false, false, {}, false, "hit"},
      {{"AS", "AH"}, "AD", true, false, false, {}, false, "hit"},
      // A face-down card: scored on the readable card, no double.
      {{"back-of-card", "6H"}, "5D", true, true, true, sur, false, "hit"},
      {{"S5", "H6"}, "back-of-card", true, true, false, {}, false, "hit"},
      {{"S5", "H7"}, std::nullopt, true, true, false, {}, false, "stand"},
      {{"SA", "HA", "D9"}, "TD", true, true, false, {}, false, "stand"},
      {{"SA", "H6", "DT"}, "7D", true, true, false, {}, false, "stand"},  // hard 17
      {{"QS", "KH"}, "6D", true, true, false, {}, false, "stand"},
      // Hard 11 after a split without double-after-split: no double.
      {{"S5", "H6"}, "6D", true, true, false, no_das, true, "hit"},
      {{"S5", "H6"}, "6D", true, true, false, {}, true, "double"},
      {{"TS", "6H", "5D"}, "6D", true, true, false, {}, false, "stand"},  // 21
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& x : c.hand) trace += x + " ";
    SCOPED_TRACE(trace + "vs " + c.up.value_or("none"));
    EXPECT_EQ(bj::decide(c.hand, c.up, c.dbl, c.split, c.surrender, c.rules, c.after_split), c.want);
  }
}

TEST(BjStrategy, CardCodesInEitherNotation) {
  struct Case {
    const char* code;
    // Empty when the code has no readable rank, as for a hidden card or a suit alone. Suit order,
    // letter case and outer spaces must not matter, and a rank without a suit still reads.
    std::optional<char> rank;
  } cases[] = {{"S8", '8'},     {"8D", '8'},  {"CK", 'T'},     {"KC", 'T'},     {"HA", 'A'},  {"AH", 'A'},
               {"S10", 'T'},    {"10S", 'T'}, {" 10h ", 'T'},  {"hidden", {}},  {"HIDDEN", {}}, {"Back-Of-Card", {}},
               {"?", {}},       {"", {}},     {"S", {}},       {"xyz", {}},     {"9", '9'},   {"q", 'T'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(bj::rank_of(c.code), c.rank);
  }
  EXPECT_TRUE(bj::is_pair({"QS", "KH"}));
  // Two hidden cards have equal codes but no rank, so they must not count as a pair.
  EXPECT_FALSE(bj::is_pair({"hidden", "hidden"}));
  EXPECT_FALSE(bj::is_pair({"8S", "8H", "8D"}));
  // One ace counts 11 and the other 1: 11 + 1 + 9 is 21, still soft.
  auto v = bj::hand_value({"SA", "HA", "D9"});
  EXPECT_EQ(v.total, 21);
  EXPECT_TRUE(v.soft);
  // With the ace as 11 this would be 27, so it drops to 1 and the 17 is hard.
  v = bj::hand_value({"SA", "H6", "DT"});
  EXPECT_EQ(v.total, 17);
  EXPECT_FALSE(v.soft);
}

TEST(BjStrategy, ResultTextsAndInsurance) {
  struct Case {
    const char* text;
    // Empty when the text settles nothing, as for blank text. A text naming both a blackjack and a
    // win must give bj.
    std::optional<std::string> res;
  } cases[] = {
      {"BLACKJACK! You win", "bj"}, {"블랙잭", "bj"},        {"Push", "push"},  {"무승부", "push"},
      {"TIE", "push"},              {"Dealer wins", "win"}, {"You WON 10", "win"}, {"승리", "win"},
      {"Bust", "lose"},             {"you lose", "lose"},   {"패배", "lose"},   {"surrender", std::nullopt},
      {"   ", std::nullopt},        {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(bj::result_from_text(c.text), c.res);
  }
  EXPECT_FALSE(bj::take_insurance(nlohmann::json::object()));
  EXPECT_TRUE(bj::take_insurance(nlohmann::json{{"insurance", true}}));
  // A numeric 0 reads as off, and take_insurance() accepts built rules as well as raw JSON.
  EXPECT_FALSE(bj::take_insurance(bj::rules_from(nlohmann::json{{"insurance", 0}})));
  // An unknown key is ignored, and a rule that is not given keeps its default.
  auto r = bj::rules_from(nlohmann::json{{"double_soft", false}, {"other", 1}});
  EXPECT_FALSE(r.double_soft);
  EXPECT_TRUE(r.double_after_split);
}
