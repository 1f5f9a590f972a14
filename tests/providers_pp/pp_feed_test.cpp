// The Pragmatic lobby feed without a socket: how messages build and
// reconcile a table's road, which tables are listed and in what order, the
// big-road grid, and the rule profile.

#include <functional>
#include <gtest/gtest.h>

#include "providers/pp_feed.h"
#include "support/lobby_reads.h"

namespace brisquel {
namespace {

using json = nlohmann::json;
using namespace pp_feed;

// A big-road grid of columns, each padded to six rows with "---".
json grid(const std::vector<std::vector<std::string>>& cols) {
  json g = json::array();
  for (const auto& c : cols) {
    json col = json::array();
    for (int y = 0; y < 6; ++y) col.push_back(y < static_cast<int>(c.size()) ? c[y] : "---");
    g.push_back(col);
  }
  return g;
}

// A grid whose columns are the big-road columns of `road` (P/B/T letters),
// ties written after the hand they followed.
json grid_of_road(const std::string& road) {
  std::vector<std::vector<std::string>> cols;
  for (char c : road) {
    if (c == 'T') {
      auto& cell = cols.back().back();
      int ties = cell.size() > 2 ? std::stoi(cell.substr(2)) : 0;
      cell = cell.substr(0, 2) + std::to_string(ties + 1);
      continue;
    }
    if (!cols.empty() && cols.back().back()[0] == c) cols.back().push_back(std::string(1, c) + "N");
    else cols.push_back({std::string(1, c) + "N"});
  }
  return grid(cols);
}

json results(const std::string& letters, int first_gid) {
  json r = json::array();
  for (char c : letters)
    r.push_back({{"winner", c == 'P' ? "PLAYER_WIN" : c == 'B' ? "BANKER_WIN" : "TIE"}, {"gameId", first_gid++}});
  return r;
}

json snapshot(const std::string& id, const std::string& road, const std::string& res = "", int gid = 1) {
  json m = {{"tableId", id}, {"tableName", "Baccarat " + id}, {"tableType", "BACCARAT"},
            {"statistics", grid_of_road(road).dump()}};
  if (!res.empty()) m["gameResult"] = results(res, gid);
  return m;
}

std::string road(const Tables& t, const std::string& id) {
  auto it = t.tables.find(id);
  return it == t.tables.end() || !it->second.bead ? "<none>" : *it->second.bead;
}

TEST(PpFeedApply, SnapshotClosesTheGapToItsResults) {
  struct {
    const char* grid_road;
    const char* results;
    const char* want;
  } cases[] = {
      {"BP", "BPB", "BPB"},         // the grid lags one hand
      {"BBPB", "BPBPP", "BBPBPP"},  // two hands behind
      {"BPB", "BPB", "BPB"},        // the grid already ends with the results
      {"BP", "", "BP"},             // no results: the grid alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grid_road);
    Tables t;
    apply_message(t, snapshot("7", c.grid_road, c.results), 100);
    EXPECT_EQ(road(t, "7"), c.want);
    EXPECT_EQ(t.tables["7"].st.snap_bead, std::optional<std::string>(c.want));
  }
}

TEST(PpFeedApply, GridAheadOfResultsIsNotCountedTwice) {
  Tables t;
  apply_message(t, snapshot("7", "BPBP", "BP", 1), 100);
  ASSERT_EQ(road(t, "7"), "BPBP");
  // two more hands show in the grid before their results arrive
  apply_message(t, {{"tableId", "7"}, {"statistics", grid_of_road("BPBPBB")}}, 110);
  EXPECT_EQ(road(t, "7"), "BPBPBB");
  // their results: absorbed (the second a tie, equivalent to anything); a third is appended
  apply_message(t, {{"tableId", "7"}, {"gameResult", results("B", 10)}}, 111);
  apply_message(t, {{"tableId", "7"}, {"gameResult", results("T", 11)}}, 112);
  EXPECT_EQ(road(t, "7"), "BPBPBB");
  apply_message(t, {{"tableId", "7"}, {"gameResult", results("P", 12)}}, 113);
  EXPECT_EQ(road(t, "7"), "BPBPBBP");
}

TEST(PpFeedApply, ShorterGridKeepsTheRoadUpToThreeCells) {
  struct {
    const char* grid_road;
    const char* want;
    bool new_shoe;
  } cases[] = {
      {"PBPBBP", "PBPBBPPBP", false},  // three shorter, same start: kept
      {"PBPBB", "PBPBB", true},        // four shorter: replaced, a new shoe
      {"BBPPBBPPB", "BBPPBBPPB", true},  // same length, other start: replaced
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grid_road);
    Tables t;
    apply_message(t, snapshot("9", "PBPBBPPBP"), 100);
    t.tables["9"].gids = {"x"};
    apply_message(t, {{"tableId", "9"}, {"statistics", grid_of_road(c.grid_road)}}, 150);
    EXPECT_EQ(road(t, "9"), c.want);
    EXPECT_EQ(t.tables["9"].gids.empty(), c.new_shoe);
    EXPECT_EQ(t.tables["9"].res_at, c.new_shoe ? 150 : 100);
  }
}

TEST(PpFeedApply, TiePositionsAreEquivalent) {
  EXPECT_TRUE(equivalent("BTPB", "BPTB"));
  EXPECT_TRUE(equivalent("TBPB", "BPBT"));
  EXPECT_FALSE(equivalent("BPB", "BPBT"));
  EXPECT_FALSE(equivalent("BTPB", "BPPT"));
  Tables t;
  apply_message(t, snapshot("3", "BTPB"), 100);
  apply_message(t, {{"tableId", "3"}, {"statistics", grid_of_road("BPTB")}}, 120);
  EXPECT_EQ(road(t, "3"), "BTPB");  // equivalent: the kept road stays
  EXPECT_EQ(t.tables["3"].upd, 100);
}

TEST(PpFeedApply, EmptyGridStartsANewShoe) {
  Tables t;
  apply_message(t, snapshot("4", "BPBB", "BB", 1), 100);
  apply_message(t, {{"tableId", "4"}, {"statistics", "[]"}}, 130);
  EXPECT_EQ(road(t, "4"), "");
  EXPECT_EQ(t.tables["4"].res_at, 130);
  EXPECT_TRUE(t.tables["4"].gids.empty());
  auto rows = rows_of(t, 132.5);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].since, std::optional<double>(2.5));
}

TEST(PpFeedApply, ResultsOnceEachAndInvalidInputLeavesTheRoad) {
  Tables t;
  apply_message(t, snapshot("5", "BP", "BP", 1), 100);
  json again = {{"tableId", "5"}, {"gameResult", results("B", 3)}};
  apply_message(t, again, 101);
  apply_message(t, again, 102);
  EXPECT_EQ(road(t, "5"), "BPB");
  // results without a recognised winner, non-objects, a broken grid, non-object messages
  apply_message(t, {{"tableId", "5"}, {"gameResult", {{{"winner", "SUITED_TIE"}, {"gameId", 9}}, 42}}}, 103);
  apply_message(t, {{"tableId", "5"}, {"statistics", "[[\"BN\""}}, 104);
  apply_message(t, {{"tableId", "5"}, {"statistics", grid({{"XN"}})}}, 105);
  apply_message(t, json::array({1, 2}), 106);
  apply_message(t, "text", 107);
  EXPECT_EQ(road(t, "5"), "BPB");
  // a first message with a broken grid gives an empty road
  apply_message(t, {{"tableId", "6"}, {"tableName", "Six"}, {"statistics", "nope"}}, 108);
  EXPECT_EQ(road(t, "6"), "");
  EXPECT_EQ(t.tables["6"].upd, 108);
}

// Results that never bring a new shoe: the ids and the road stay bounded,
// the road keeps the latest hands of one shoe, and an id seen before the
// cut is still not applied twice.
TEST(PpFeedApply, GameIdsAndTheRoadAreBounded) {
  Tables t;
  apply_message(t, snapshot("8", "B"), 100);
  std::string dealt = "B";
  for (int i = 0; i < 250; ++i) {
    const std::string side = i % 3 ? "P" : "B";
    dealt += side;
    apply_message(t, {{"tableId", "8"}, {"gameResult", results(side, 1000 + i)}}, 100 + i);
  }
  EXPECT_EQ(t.tables["8"].gids.size(), MAX_GIDS);
  EXPECT_EQ(road(t, "8"), dealt.substr(dealt.size() - SHOE_HANDS_MAX));
  apply_message(t, {{"tableId", "8"}, {"gameResult", results("B", 1249)}}, 400);  // the last one again
  EXPECT_EQ(road(t, "8"), dealt.substr(dealt.size() - SHOE_HANDS_MAX));
  apply_message(t, {{"tableId", "8"}, {"gameResult", results("T", 2000)}}, 401);
  EXPECT_EQ(road(t, "8"), (dealt + "T").substr(dealt.size() + 1 - SHOE_HANDS_MAX));
}

TEST(PpFeedRows, WhichTablesAreListedAndHow) {
  Tables t;
  apply_message(t, snapshot("1", "BPB"), 100);
  apply_message(t, {{"tableId", "2"}, {"tableName", "Roulette"}, {"tableType", "ROULETTE"},
                    {"statistics", grid_of_road("BB")}}, 100);
  apply_message(t, {{"tableId", "3"}, {"tableType", "BACCARAT"}, {"statistics", grid_of_road("PP")}}, 100);
  apply_message(t, {{"tableId", "4"}, {"tableName", "Baccarat 4"}, {"tableType", "BACCARAT"},
                    {"tableImage", "https://img.example/snaps/ab12cd/poster.jpg"},
                    {"tableLimits", {{"minBet", 0.2}, {"maxBet", 5000}}}, {"tableOpen", false}}, 100);
  apply_message(t, {{"tableId", "1"}, {"shuffle", true}, {"dealer", {{"name", "Ann"}}}}, 101);
  EXPECT_EQ(road(t, "2"), "<none>");  // no road for another game

  auto rows = rows_of(t, 105);
  ASSERT_EQ(rows.size(), 2u);  // the roulette and the nameless table are not listed
  EXPECT_EQ(rows[0]->id, "1");
  EXPECT_EQ(rows[0]->phase, "shuffle");
  EXPECT_EQ(rows[0]->dealer, "Ann");
  EXPECT_EQ(rows[0]->bead, "BPB");
  EXPECT_EQ(rows[1]->code, std::optional<std::string>("ab12cd"));
  EXPECT_EQ(rows[1]->phase, "closed");
  EXPECT_FALSE(rows[1]->open);
  EXPECT_EQ(rows[1]->min_bet, 0.2);
  EXPECT_EQ(rows[1]->max_bet, 5000);
  EXPECT_EQ(rows_of(t, 105, false).size(), 1u);     // only tables with a road
  EXPECT_EQ(rows_of(t, 105, true, false).size(), 3u);  // every named table

  LobbyRow lr = to_lobby_row(rows[0]);
  EXPECT_EQ(lr.seq, "BPB");
  EXPECT_EQ(lr.extra["provider"], "pragmatic");
  EXPECT_EQ(lr.extra["big_road"].dump(), R"([[["B",0]],[["P",0]],[["B",0]]])");
}

// Rows are kept between calls: every kind of change shows in the next rows.
TEST(PpFeedRows, AChangeAfterRowsWereMadeShowsInTheNextRows) {
  struct {
    const char* what;
    json msg;
    std::function<std::string(const std::vector<PpRow>&)> seen;
    std::string want;
  } cases[] = {
      {"status", {{"tableId", "1"}, {"tableOpen", false}}, [](const auto& r) { return r[0]->phase; }, "closed"},
      {"dealer", {{"tableId", "1"}, {"dealer", {{"name", "Bo"}}}}, [](const auto& r) { return r[0]->dealer.dump(); },
       "\"Bo\""},
      {"result", {{"tableId", "1"}, {"gameResult", results("P", 50)}}, [](const auto& r) { return r[0]->bead; }, "BPBP"},
      {"rename", {{"tableId", "1"}, {"tableName", "Baccarat 9"}, {"tableType", "BACCARAT"}},
       [](const auto& r) { return r[0]->name + "," + r[1]->name; }, "Baccarat 2,Baccarat 9"},
      {"new table", snapshot("0", "PP"), [](const auto& r) { return r[0]->id + "," + r[1]->id + "," + r[2]->id; },
       "0,1,2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tables t;
    apply_message(t, snapshot("1", "BPB"), 100);
    apply_message(t, snapshot("2", "PB"), 100);
    ASSERT_EQ(rows_of(t, 101).size(), 2u);
    apply_message(t, c.msg, 102);
    const auto rows = rows_of(t, 103);
    EXPECT_EQ(c.seen(rows), c.want);
    // The lobby row made with each row follows the change as well.
    const auto lobby = lobby_rows_of(t, 103);
    ASSERT_EQ(lobby.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const LobbyRow fresh = to_lobby_row(rows[i]);
      EXPECT_EQ(lobby[i].seq, fresh.seq);
      EXPECT_EQ(lobby[i].name, fresh.name);
      EXPECT_EQ(*lobby[i].extra, *fresh.extra);
    }
  }
}

// A live lobby's rows are kept and rewritten as its tables change; read
// after every change (some readers still holding earlier rows), they carry
// the very fields of a lobby built afresh from the same messages.
TEST(PpFeedRows, ALiveLobbyReadsAsOneBuiltAfresh) {
  const std::string long_road = "BBPPPBTBPPBBBBBBPBPBPTTBPPPPBBPBTPBBPBBPPPPPPBPBPBBTBPPB";
  json speed = snapshot("3", "PBBP");
  speed["tableSubtype"] = "speed";
  speed["tableName"] = "Speed Baccarat 3";
  json renamed = snapshot("1", long_road);
  renamed["tableName"] = "Mega Baccarat 1";
  renamed["tableLimits"] = {{"minBet", 2}, {"maxBet", 900}};
  auto result = [](const char* id, const std::string& letters, int gid) {
    return json{{"tableId", id}, {"gameResult", results(letters, gid)}};
  };
  json hundred = json::array();  // past the longest shoe kept
  for (int i = 0; i < 110; ++i) hundred.push_back({{"winner", i % 3 ? "BANKER_WIN" : "PLAYER_WIN"}, {"gameId", 500 + i}});
  const std::vector<json> steps = {
      snapshot("1", long_road, "BP", 90),
      snapshot("2", "PBPBBTP"),
      speed,
      result("1", "B", 100),
      result("2", "T", 100),
      result("1", "P", 101),
      result("1", "P", 101),  // told twice
      result("3", "BBT", 7),
      {{"tableId", "2"}, {"shuffle", true}, {"statistics", "[]"}},
      result("2", "P", 200),
      {{"tableId", "2"}, {"shuffle", false}, {"dealer", {{"name", "Ann"}}}, {"totalSeatedPlayers", 12}},
      snapshot("4", "BB"),
      {{"tableId", "3"}, {"tableOpen", false}},
      result("1", "B", 102),
      renamed,
      result("1", "T", 103),
      result("4", "P", 1),
      {{"tableId", "4"}, {"gameResult", hundred}},
      result("4", "B", 700),
      {{"tableId", "1"}, {"statistics", grid_of_road("PB").dump()}},
      result("1", "B", 300),
      {{"tableId", "3"}, {"tableOpen", true}, {"statistics", grid_of_road("PBBPB").dump()}},
      result("2", "B", 201),
  };
  Tables live;
  testing::LobbyReads reads;
  // The rows of the step before, as they read then: table rows share their
  // data until the table changes, and a change must not reach rows out.
  std::vector<PpRow> held;
  std::string held_read;
  auto read_of = [](const std::vector<PpRow>& rows) {
    std::string all;
    for (const PpRow& r : rows) all += r->name + " " + r->bead + " " + to_lobby_row(r).extra->dump() + "\n";
    return all;
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i) + ": " + steps[i].dump().substr(0, 80));
    const double now = 100.0 + static_cast<double>(i);
    apply_message(live, steps[i], now);
    Tables fresh;
    for (std::size_t k = 0; k <= i; ++k) apply_message(fresh, steps[k], 100.0 + static_cast<double>(k));
    const auto got = lobby_rows_of(live, now + 0.5), want = lobby_rows_of(fresh, now + 0.5);
    reads.check(got, want);
    const auto rows = rows_of(live, now);
    const auto lobby = lobby_rows_of(live, now);
    ASSERT_EQ(lobby.size(), rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(lobby[r].extra->dump(), to_lobby_row(rows[r]).extra->dump());
    EXPECT_EQ(read_of(held), held_read);
    held = rows;
    held_read = read_of(held);
  }
}

// The rows' order is kept with the tables: a copy lists its own tables,
// whatever becomes of the tables it was copied from.
TEST(PpFeedRows, ACopyListsItsOwnTables) {
  Tables t;
  apply_message(t, snapshot("1", "BPB"), 100);
  apply_message(t, snapshot("2", "PB"), 100);
  ASSERT_EQ(rows_of(t, 101).size(), 2u);
  Tables copy = t;
  apply_message(t, {{"tableId", "1"}, {"tableName", "Baccarat 9"}, {"tableType", "BACCARAT"}}, 102);
  apply_message(t, {{"tableId", "2"}, {"gameResult", results("P", 50)}}, 102);
  std::string seen;
  for (const auto& r : rows_of(copy, 103)) seen += r->name + ":" + r->bead + " ";
  EXPECT_EQ(seen, "Baccarat 1:BPB Baccarat 2:PB ");
  t = Tables{};
  EXPECT_EQ(lobby_rows_of(copy, 103).size(), 2u);
  // the copy, alone with the fields it shared, writes over them as its own
  for (int gid = 60; gid < 63; ++gid) {
    apply_message(copy, {{"tableId", "1"}, {"gameResult", results(gid % 2 ? "P" : "B", gid)}}, 104);
    const auto rows = rows_of(copy, 105);
    const auto lobby = lobby_rows_of(copy, 105);
    ASSERT_EQ(lobby.size(), rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(lobby[r].extra->dump(), to_lobby_row(rows[r]).extra->dump());
  }
}

// One table looked up in the live feed is the row the feed lists for it;
// a table that is not listed (no baccarat, no name) is not found.
TEST(PpFeedRows, TheLiveFeedFindsOneTableByIdOrCode) {
  auto with_image = [](json m, const std::string& code) {
    m["tableImage"] = "https://img/snaps/" + code + "/p.jpg";
    return m;
  };
  feed_apply(with_image(snapshot("9801", "BPB", "B", 70), "lkq1"));
  feed_apply(with_image(snapshot("9802", "PP"), "lkq2"));
  feed_apply(with_image({{"tableId", "9803"}, {"tableName", "Blackjack 3"}, {"tableType", "BLACKJACK"}}, "lkq3"));
  feed_apply({{"tableId", "9802"}, {"gameResult", results("B", 90)}});
  auto listed = [](const std::string& id) -> std::optional<PpRow> {
    for (auto& r : feed_tables(true, true))
      if (r->id == id) return r;
    return std::nullopt;
  };
  struct Case {
    std::optional<PpRow> got;
    std::string want;  // the id of the listed row, "" none
  };
  const Case cases[] = {{table_by_id("9801"), "9801"}, {table_by_code("lkq2"), "9802"},
                        {table_by_code("lkq1"), "9801"}, {table_by_id("9803"), ""},
                        {table_by_code("lkq3"), ""},      {table_by_id("nope"), ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    ASSERT_EQ(c.got.has_value(), !c.want.empty());
    if (!c.got) continue;
    const auto row = listed(c.want);
    ASSERT_TRUE(row);
    EXPECT_EQ((*c.got)->bead, (*row)->bead);
    EXPECT_EQ((*c.got)->code, (*row)->code);
    EXPECT_EQ(c.got->since.has_value(), row->since.has_value());
    EXPECT_EQ(to_lobby_row(*c.got).extra->dump(), to_lobby_row(*row).extra->dump());
  }
}

TEST(PpFeedRows, NaturalOrderClassicBeforeSpeed) {
  Tables t;
  auto add = [&](const std::string& id, const std::string& name, const std::string& sub) {
    apply_message(t, {{"tableId", id}, {"tableName", name}, {"tableType", "BACCARAT"}, {"tableSubtype", sub}}, 1);
  };
  add("1", "Speed Baccarat 1", "speed");
  add("2", "Baccarat 10", "");
  add("3", "baccarat 2", "");
  add("4", "Baccarat A", "");
  add("5", "Speed Baccarat 12", "SpeedBaccarat");
  std::vector<std::string> names;
  for (const auto& r : rows_of(t, 2)) names.push_back(r->name);
  EXPECT_EQ(names, (std::vector<std::string>{"Baccarat A", "baccarat 2", "Baccarat 10", "Speed Baccarat 1",
                                             "Speed Baccarat 12"}));
  // the byte keys order names as the natural order does
  const std::vector<std::string> sample{"Baccarat 2", "baccarat 10", "Baccarat", "Baccarat 007", "Baccarat 7a",
                                        "Baccarat 7", "Bac 3 b", "Bac 3 a", "바카라 1", "Baccarat A", "b"};
  for (const auto& a : sample)
    for (const auto& b : sample) EXPECT_EQ(sort_key(a) < sort_key(b), chrome::name_less(a, b)) << a << " / " << b;
}

TEST(PpFeedGrid, LogicalSequenceFollowsTheDragonTail) {
  // Seven bankers: down the first column, then right along the last row;
  // a player column starts beside it, a tie count rides on its cell.
  json g = grid({{"BN", "BN", "BN", "BN", "BN", "BN"}, {"PP2", "PN", "---", "---", "---", "BN"}});
  auto seq = bigroad_to_seq(g);
  ASSERT_TRUE(seq);
  std::string winners;
  for (const auto& c : *seq) winners.push_back(c.winner);
  EXPECT_EQ(winners, "BBBBBBBPP");
  EXPECT_EQ((*seq)[7], (RoadCell{'P', 'P', 2}));
  EXPECT_EQ(decode_bigroad(g), std::optional<std::string>("BBBBBBBPTTP"));
  EXPECT_EQ(decode_bigroad(grid({})), std::optional<std::string>(""));
  EXPECT_EQ(decode_bigroad("{}"), std::nullopt);
  EXPECT_EQ(decode_bigroad(json(5)), std::nullopt);
}

TEST(PpFeedGrid, BigRoadColumns) {
  EXPECT_EQ(big_road("TTBBPT"), (BigRoad{{{'B', 2}, {'B', 0}}, {{'P', 1}}}));
  EXPECT_EQ(big_road("TT"), BigRoad{});
  EXPECT_EQ(_internal_code("https://x/snaps/q1w2e3/a.jpg"), std::optional<std::string>("q1w2e3"));
  EXPECT_EQ(_internal_code("https://x/snaps/q1-w2/a.jpg"), std::nullopt);
  EXPECT_EQ(_internal_code("https://x/snaps/q1w2e3"), std::nullopt);
}

TEST(PpFeedRules, ProfileOfATable) {
  struct {
    const char* name;
    const char* type;
    const char* subtype;
    json min;
    const char* profile;
    std::vector<std::string> rules;
  } cases[] = {
      {"Mega Baccarat", "BACCARAT", "", 1, "variant", {"variant:mega"}},
      {"Baccarat 3", "BACCARAT", "fortune6baccarat", 1, "variant", {"variant:fortune6baccarat"}},
      {"No Commission Baccarat", "BACCARAT", "", 1, "variant", {"variant:no_commission"}},
      {"Baccarat 1", "BACCARAT", "", 1000, "variant", {"high_min"}},
      {"Baccarat 1", "BACCARAT", "", "lots", "standard", {"commission"}},
      {"Baccarat 1", "BACCARAT", "", 999.99, "standard", {"commission"}},
      {"Speed Baccarat 1", "BACCARAT", "speed", 1, "standard", {"commission", "speed"}},
      {"Blackjack 1", "BLACKJACK", "", 1, "other", {"not_baccarat"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PpTableConfig cfg;
    cfg.name = c.name;
    cfg.type = c.type;
    cfg.subtype = c.subtype;
    cfg.min_bet = c.min;
    auto p = rule_profile(cfg);
    EXPECT_EQ(p.profile, c.profile);
    EXPECT_EQ(p.rules, c.rules);
    EXPECT_EQ(p.payout.empty(), p.profile != "standard");
    if (p.profile == "standard") {
      EXPECT_EQ(p.payout["B"], 0.95);
    }
  }
}

}  // namespace
}  // namespace brisquel
