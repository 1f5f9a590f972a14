// Pure parts of the Evolution room: the betting phase, chip values and chip
// plans, and the chips.log rotation boundary.

#include <gtest/gtest.h>

#include <filesystem>

#include "providers/evo_place_bet.h"
#include "providers/evo_room.h"
#include "core/config.h"
#include "core/fileio.h"
#include "support/temp_dir.h"

namespace brisquel {
namespace {

// The status text is asked first, and the timer flag speaks only when that text is absent or
// empty. So "Dealing", which matches no known wording, stays "unknown" although open_st says bets
// are open. With neither a text nor a state there is nothing to judge by, and that too is
// "unknown".
TEST(RoomPhase, ReadsTheStatusThenTheTimer) {
  RoomState open_st, closed_st;
  open_st.bet_open = true;
  struct {
    std::optional<std::string> status;
    const RoomState* st;
    const char* want;
  } cases[] = {
      {"Place your bets", nullptr, "open"},
      {"PLACE BET NOW", nullptr, "open"},
      {"BETS CLOSED", nullptr, "closed"},
      {"No more bets", nullptr, "closed"},
      {"Waiting for NEXT GAME", nullptr, "wait"},
      {"Shuffling", nullptr, "wait"},
      {std::nullopt, &open_st, "open"},
      {"", &closed_st, "closed"},
      {std::nullopt, nullptr, "unknown"},
      {"Dealing", &open_st, "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(roomctl::phase(c.status, c.st), c.want) << c.status.value_or("<none>");
}

// A label is read whole or not at all. Currency signs, commas and spaces are dropped and one
// closing k, M or b multiplies, so " 2.5K " gives 2500. A sign or an exponent makes the label
// unreadable: "1e3" must give no value, neither 1 nor 1000. No value is nullopt, not 0, so an
// unreadable chip can't pass for a chip worth nothing.
TEST(RoomChips, AmountsFromLabels) {
  struct {
    const char* label;
    std::optional<double> want;
  } cases[] = {
      {"₩2,000", 2000},  {"10k", 10000},     {"1M", 1000000}, {"$0.10", 0.1}, {" 2.5K ", 2500},
      {"1b", 1e9},       {"￦500", 500},      {"1 000원", 1000}, {"", {}},      {"원", {}},
      {"abc", {}},       {"k", {}},          {"-5", {}},      {"1e3", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(roomctl::chip_amount(c.label), c.want) << c.label;
}

// Builds a chip row in the order given. x grows before it is stored, so the chips get 10, 20, 30
// and no two share a place.
std::vector<RoomChip> chips(std::initializer_list<const char*> labels) {
  std::vector<RoomChip> out;
  int x = 0;
  for (auto l : labels) out.push_back({l, x += 10, 5});
  return out;
}

// Reduces a plan to its labels, in the order the chips would be pressed, so that order and repeats
// are compared too.
std::vector<std::string> labels(const roomctl::ChipPlan& p) {
  std::vector<std::string> out;
  for (const auto& c : p.plan) out.push_back(c.label);
  return out;
}

// The plan is greedy whatever the order of the row: 2500 from 500 and 1,000 takes 1,000 twice,
// then 500. With 1K alone it takes two and reports the missing 500 as left, never going over the
// stake.
TEST(RoomChips, PlansLargestFirst) {
  struct {
    double amount;
    std::vector<RoomChip> row;
    std::vector<std::string> plan;
    double left;
  } cases[] = {
      {2500, chips({"500", "1,000"}), {"1,000", "1,000", "500"}, 0},
      {2500, chips({"1K"}), {"1K", "1K"}, 500},
      {0.3, chips({"0.1"}), {"0.1", "0.1", "0.1"}, 0},
      {700, chips({"??", "", "500", "100"}), {"500", "100", "100"}, 0},  // unreadable labels are ignored
      {50, chips({"100"}), {}, 50},
      {1.1, chips({"1", "0.1"}), {"1", "0.1"}, 0},  // no dust left over
      {2.2, chips({"1", "0.1"}), {"1", "1", "0.1", "0.1"}, 0},
  };
  for (const auto& c : cases) {
    auto p = roomctl::chip_plan(c.amount, c.row);
    EXPECT_EQ(labels(p), c.plan) << c.amount;
    // Compared exactly on purpose. Plain subtraction in doubles turns 0.3 - 0.1 - 0.1 into
    // slightly less than 0.1, which would lose the third chip, and 1.1 - 1 - 0.1 into a tiny
    // remainder instead of 0.
    EXPECT_EQ(p.left, c.left) << c.amount;
    EXPECT_FALSE(p.capped) << c.amount;  // what is left is below the smallest chip
  }
  // 41 chips' worth: the plan stops at 40 and the rest is left, the stake cut.
  auto p = roomctl::chip_plan(4100, chips({"100"}));
  EXPECT_EQ(p.plan.size(), 40u);
  EXPECT_NEAR(p.left, 100, 1e-9);
  // The flag tells two kinds of remainder apart: here another 100 chip would still fit the 100
  // left, while the 500 left from 2500 in 1K chips fits none.
  EXPECT_TRUE(p.capped);
  // Exactly 40 chips' worth is no cut.
  EXPECT_FALSE(roomctl::chip_plan(4000, chips({"100"})).capped);
  EXPECT_EQ(roomctl::min_chip({}), std::nullopt);
  // The smallest value counts, not the first in the row, and the unreadable "x" is passed over.
  EXPECT_EQ(roomctl::min_chip(chips({"5K", "x", "500", "1K"})), 500);
}

// The size is checked before the line is added, and only a size above 2097152 (2 * 1024 * 1024)
// rotates. A log of exactly that size therefore still takes one more line and ends above the
// limit.
TEST(ChipsLog, RotatesOnlyBeyondTwoMebibytes) {
  testing::ScopedBase base;
  auto log = config::data_path("chips.log");
  auto old = log;
  old += ".1";
  std::filesystem::create_directories(log.parent_path());
  // Exactly the limit stays.
  ASSERT_TRUE(core::atomic_write(log, std::string(2097152, 'x')));
  roomctl::clog("next");
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_GT(std::filesystem::file_size(log), 2097152u);
  // One byte more is moved aside (replacing an older one) before the line.
  ASSERT_TRUE(core::atomic_write(old, "older"));
  // The write replaces the whole log, which the first line had already pushed over the limit, so
  // the size is one byte above it again.
  ASSERT_TRUE(core::atomic_write(log, std::string(2097153, 'x')));
  roomctl::clog("fresh");
  EXPECT_EQ(std::filesystem::file_size(old), 2097153u);
  auto text = core::read_file(log).value_or("");
  EXPECT_EQ(text.substr(text.size() - 7), " fresh\n");
  // A short file proves that the old content moved away and was not copied: only the new line with
  // its prefix is left.
  EXPECT_LT(text.size(), 40u);
}

}  // namespace
}  // namespace brisquel

#include "providers/evo_hooks.h"
#include "providers/evo_table_choice.h"

namespace brisquel {
namespace {

// Case and the accent are ignored, but the spelling is not: "Bacara" passes and "Bacarat" fails. A
// name holding the game's word is still refused when it names a variant, such as "Lightning
// Baccarat".
TEST(Tables, StandardBaccaratByName) {
  chrome::set_exclude_rooms({});
  struct {
    std::optional<std::string> name;
    bool want;
  } cases[] = {
      {"Speed Baccarat A", true},      {"BACCARAT SQUEEZE", true},   {"Bacará en Vivo", true},
      {"Mesa Bacara", true},           {"Bacara Rápida", true},      {"Bacarat", false},
      {"Lightning Baccarat", false},   {"No Commission Baccarat", false}, {"Baccarat Dragon Tiger", false},
      {"Golden Wealth Baccarat", false}, {"First Person Baccarat", false}, {"Roulette", false},
      {std::nullopt, false},           {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(chrome::is_baccarat(c.name), c.want) << c.name.value_or("<none>");
  // Entries are trimmed and lowered, and blank ones dropped. An entry need only occur inside a
  // name, so an empty one, which occurs in every string, would shut out all tables.
  chrome::set_exclude_rooms({"  SPEED ", "", "  "});
  EXPECT_EQ(chrome::exclude_rooms(), std::vector<std::string>{"speed"});
  EXPECT_FALSE(chrome::is_baccarat("Speed Baccarat A"));
  EXPECT_TRUE(chrome::is_baccarat("Baccarat A"));
  std::vector<LobbyRow> rows(4);
  rows[0].name = "Speed Baccarat B";
  rows[1].name = "Baccarat C";
  rows[2].name = "Baccarat D";
  rows[2].fav = true;
  rows[3].name = "Roulette";
  rows[3].fav = true;
  auto names = [](const std::vector<LobbyRow>& rs) {
    std::vector<std::string> out;
    for (const auto& r : rs) out.push_back(r.name);
    return out;
  };
  // "speed" is still excluded here, which removes the first row. The second argument keeps
  // favourites only; passing false as the third drops the baccarat test, and that lets Roulette
  // in.
  EXPECT_EQ(names(chrome::pick_tables(rows)), (std::vector<std::string>{"Baccarat C", "Baccarat D"}));
  EXPECT_EQ(names(chrome::pick_tables(rows, true)), (std::vector<std::string>{"Baccarat D"}));
  EXPECT_EQ(names(chrome::pick_tables(rows, true, false)), (std::vector<std::string>{"Baccarat D", "Roulette"}));
  // The list outlives this test, so it is emptied for whichever test runs next in the process.
  chrome::set_exclude_rooms({});
}

// Runs of digits compare as numbers, so 2 comes before 10, and a name that is the start of another
// comes first.
TEST(Tables, NaturalNameOrder) {
  std::vector<std::string> names = {"Dynasty 10", "Baccarat A", "Dynasty 2", "dynasty 1", "Dynasty", "Dynasty A",
                                    "Baccarat 9"};
  std::stable_sort(names.begin(), names.end(), chrome::name_less);
  // At the same place a character sorts before a number.
  EXPECT_EQ(names, (std::vector<std::string>{"Baccarat A", "Baccarat 9", "Dynasty", "Dynasty A", "dynasty 1",
                                             "Dynasty 2", "Dynasty 10"}));
}

// Table names in any script are ordered, recognised and excluded without
// regard to case, not only Latin ones.
TEST(Tables, EdgesNamesInEveryScriptIgnoreCase) {
  // In UTF-8 a capital Б sorts before a small а, so comparing bytes would leave the Cyrillic pair
  // as it is listed here. Only folding case first puts а ahead of Б.
  std::vector<std::string> names = {"Баккара Б", "Баккара а", "Μπακαρά Β", "μπακαρά α", "Baccarat b", "BACCARAT A"};
  std::stable_sort(names.begin(), names.end(), chrome::name_less);
  EXPECT_EQ(names, (std::vector<std::string>{"BACCARAT A", "Baccarat b", "μπακαρά α", "Μπακαρά Β", "Баккара а",
                                             "Баккара Б"}));

  struct Case {
    const char* exclusion;
    const char* name;
    bool excluded;
  } cases[] = {
      {"МОСКВА", "Baccarat Москва", true},
      {"москва", "BACCARAT МОСКВА", true},
      {"Οδός", "BACCARAT ΟΔΌΣ", true},  // final sigma and the capital fold alike
      {"Киев", "Baccarat Москва", false},
  };
  // Each name contains "Baccarat" and would pass by itself, so a refusal can come only from the
  // exclusion. The list is replaced on each pass; the last case shows that an entry which doesn't
  // occur in the name has no effect.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exclusion);
    chrome::set_exclude_rooms({c.exclusion});
    EXPECT_EQ(chrome::is_baccarat(c.name), !c.excluded);
  }
  chrome::set_exclude_rooms({});
  EXPECT_TRUE(chrome::is_baccarat("BACARÁ EN VIVO")) << "the capital accent folds too";
}

TEST(Tables, IdsAndLanguageFromTheFeedConfigs) {
  chrome::LobbyHooks h;
  nlohmann::json cfg = {{"t1", {{"title", "Korean Speed Baccarat B"}, {"gt", "baccarat"}}},
                        {"t2", {{"title", "Speed Baccarat B"}, {"gt", "baccarat"}}},
                        {"t3", "not a map"}};
  // The hook holds a reference to the local cfg, so it must be cleared before this test returns.
  // That happens ahead of the ASSERT below, which can leave early.
  h.lobby_configs = [&] { return cfg; };
  chrome::set_lobby_hooks(h);
  // The title must match in full and in case: t1 contains the name asked for and comes first, yet
  // t2 is the answer. The entry that is no object is passed over.
  EXPECT_EQ(chrome::table_id("Speed Baccarat B"), "t2");
  EXPECT_EQ(chrome::table_id("speed baccarat b"), std::nullopt);
  EXPECT_EQ(chrome::lobby_is_non_english(), false);
  nlohmann::json korean = {{"a", {{"title", "스피드 바카라"}, {"gt", "baccarat"}}},
                           {"b", {{"title", "Roulette"}, {"gt", "roulette"}}}};
  // A config passed in is judged in place of the hook's. One Korean baccarat title decides it
  // despite the English roulette title, while Spanish accents don't count as non-English. An empty
  // config gives no verdict rather than false.
  EXPECT_EQ(chrome::lobby_is_non_english(&korean), true);
  nlohmann::json spanish = {{"a", {{"title", "Bacará Rápido"}, {"gt", "baccarat"}}}};
  EXPECT_EQ(chrome::lobby_is_non_english(&spanish), false);
  nlohmann::json none = nlohmann::json::object();
  EXPECT_EQ(chrome::lobby_is_non_english(&none), std::nullopt);
  chrome::set_lobby_hooks({});
  EXPECT_EQ(chrome::table_id("Speed Baccarat B"), std::nullopt);
  EXPECT_EQ(chrome::lobby_is_non_english(), std::nullopt);

  std::string hash = chrome::table_open_hash("abc");
  const std::string head = "#category=baccarat_sicbo&game=baccarat&table_id=abc&lobby_launch_id=";
  ASSERT_EQ(hash.rfind(head, 0), 0u);
  std::string id = hash.substr(head.size());
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The launch id has the form of a random UUID without hyphens: after 8 + 4 digits, index 12
  // holds the version, 4. It is drawn anew on each call, so the same table never yields the same
  // hash twice here.
  EXPECT_EQ(id[12], '4');
  EXPECT_NE(chrome::table_open_hash("abc"), hash);
}

}  // namespace
}  // namespace brisquel

#include "providers/evo_board.h"

namespace brisquel {
namespace {

// Only the maximum is shortened, from 1000 up; a minimum of 1000 stays in full. Halves round to
// the even thousand: 2500 gives 2k, 3500 gives 4k. A minimum of 0 means no text at all, even with
// a maximum, and an empty symbol falls back to $.
TEST(Board, StakeText) {
  struct {
    const char* sym;
    double min;
    std::optional<double> max;
    const char* want;
  } cases[] = {
      {"$", 0.2, 500, "$0.2~500"}, {"$", 1, 5000, "$1~5k"},    {"¥", 20, {}, "¥20"},
      {"$", 5.0, 2500, "$5~2k"},   {"$", 5, 3500, "$5~4k"},    {"$", 0, 5000, ""},
      {"", 1, 999, "$1~999"},      {"₩", 1000, 1e6, "₩1000~1000k"},
  };
  for (const auto& c : cases) EXPECT_EQ(chrome::stake_text(c.sym, c.min, c.max), c.want) << c.want;
}

// Four rows go in and three come out, since the unnamed one is dropped before the sort.
TEST(Board, DataSortsNamedRowsNaturally) {
  std::vector<LobbyRow> rows(4);
  rows[0].name = "Dynasty 10";
  rows[0].seq = std::string(40, 'P');
  rows[1].name = "";
  rows[2].name = "Dynasty 2";
  rows[2].fav = true;
  rows[2].min_bet = 1;
  rows[2].max_bet = 5000;
  rows[3].name = "Baccarat A";
  rows[3].since = 12.5;
  auto d = chrome::board_data(rows, std::string("Dynasty 2"), std::vector<std::string>{"Dynasty 2"}, std::nullopt,
                              "$", std::string("fav"));
  ASSERT_EQ(d["rows"].size(), 3u);
  EXPECT_EQ(d["rows"][0]["n"], "Baccarat A");
  EXPECT_EQ(d["rows"][0]["s"], 12.5);
  EXPECT_EQ(d["rows"][0]["u"], false);
  EXPECT_EQ(d["rows"][1]["n"], "Dynasty 2");
  EXPECT_EQ(d["rows"][1]["b"], "$1~5k");
  EXPECT_EQ(d["rows"][1]["u"], true);
  EXPECT_EQ(d["rows"][2]["n"], "Dynasty 10");
  // Forty equal hands fill six cells downward and run on to the right, 35 columns in all, but the
  // width stops at 30. With no rows it is 16.
  EXPECT_EQ(d["cols"], 30);
  EXPECT_EQ(d["room"], "Dynasty 2");
  EXPECT_EQ(d["flt"], "fav");
  // Words that were not given become an empty object, not null.
  EXPECT_EQ(d["t"], nlohmann::json::object());
  EXPECT_EQ(chrome::board_data({})["cols"], 16);
}

}  // namespace
}  // namespace brisquel
