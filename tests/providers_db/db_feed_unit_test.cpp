// The DB lobby feed without a browser: road paper and glyph roads, the big
// road, table rules and limits, which targets are DB frames, and what polls
// do to the feed state on a clock the test moves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/config.h"
#include "providers/db_feed.h"
#include "providers/road_bound.h"
#include "support/db_road.h"
#include "support/lobby_reads.h"

namespace brisquel {
namespace {

using db_feed::json;
using testing::BeadCell;
using testing::encode_cells;
using testing::encode_road;

// Each cell gets pair code 0, so cases built with this helper exercise only the result codes: 0
// reads back as P, 1 as B, and -1 is an empty cell.
std::vector<BeadCell> cells(std::initializer_list<int> codes) {
  std::vector<BeadCell> v;
  for (int c : codes) v.push_back({c, 0});
  return v;
}

// A stream is either decoded whole or rejected whole. Empties after the last hand are padding,
// while an empty between two hands makes the road invalid, because the order of hands could no
// longer be trusted. Empty input is a valid road with no hands, which callers must tell apart from
// nothing.
TEST(DbDecodeBead, StreamsAndTheirFaults) {
  struct Case {
    const char* what;
    std::string b64;
    const char* layout;
    std::optional<std::string> road;  // nothing: invalid
    // Zero-based positions in the road of Banker wins with a six. The hand itself becomes a plain
    // B, so PSB gives the road PBB and six {1}.
    std::vector<int> six;
  };
  // The size cases pin the accepted grid: 0 or 13 rows and 201 columns are refused, 200 columns
  // pass. In that last case only two cells are given, and the other 198 count as trailing empties,
  // leaving BP.
  const Case cases[] = {
      {"empty input", "", "main", "", {}},
      {"plain road", encode_road("PBTBP"), "main", "PBTBP", {}},
      {"trailing empties dropped", encode_cells(6, 1, cells({0, 1, -1, -1, -1, -1})), "main", "PB", {}},
      {"inner empty", encode_cells(6, 1, cells({0, -1, 1, -1, -1, -1})), "main", std::nullopt, {}},
      {"banker six", encode_road("PSB"), "main", "PBB", {1}},
      {"zero rows", encode_cells(0, 1, {}), "main", std::nullopt, {}},
      {"thirteen rows", encode_cells(13, 1, cells({0})), "main", std::nullopt, {}},
      {"201 columns", encode_cells(1, 201, cells({0})), "main", std::nullopt, {}},
      {"200 columns", encode_cells(1, 200, cells({1, 0})), "main", "BP", {}},
      {"lightning 13-bit cells", encode_road("BPTSP", true), "lightning", "BPTBP", {3}},
      {"lightning empties inside", encode_cells(3, 1, cells({1, -1, 0}), true), "lightning", std::nullopt, {}},
      {"not base64", "@@@@", "main", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto d = db_feed::decode_bead(c.b64, c.layout);
    // Both sides must agree on validity before either optional is dereferenced, hence the assert
    // and then the skip for streams that are rightly refused.
    ASSERT_EQ(d.has_value(), c.road.has_value()) << c.what;
    if (!d) continue;
    EXPECT_EQ(d->road, *c.road) << c.what;
    EXPECT_EQ(d->six, c.six) << c.what;
    // There is one pair code per hand, also for hands without a pair, so pairs can be indexed by
    // road position.
    EXPECT_EQ(d->pairs.size(), c.road->size()) << c.what;
  }
  // A lightning stream read as main falls apart (cells are 13 bits there).
  auto wrong = db_feed::decode_bead(encode_road("BPTBP", true), "main");
  // Either outcome is accepted: bits cut at the wrong width may break a rule or may happen to form
  // some other road. What must not happen is that the true road comes out under the wrong layout.
  EXPECT_TRUE(!wrong || wrong->road != "BPTBP");
}

// Pair codes stay lined up with their hands: cells {1, 2} and {0, 1} are a B with pair code 2
// followed by a P with pair code 1.
TEST(DbDecodeBead, PairCodesAndReadsPastTheEnd) {
  auto d = db_feed::decode_bead(encode_cells(2, 1, {{1, 2}, {0, 1}}));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->pairs, (std::vector<int>{2, 1}));
  // A stream cut after the header: the missing cells read as 0 (empty).
  auto cut = db_feed::decode_bead("AQYB");
  ASSERT_TRUE(cut);
  // Nothing but empties means a valid road with no hands, not a failed decode.
  EXPECT_EQ(cut->road, "");
}

// Several characters map to the same result: 庄, 装 and 桩 give B, 闲, 现 and 显 give P, 和 and 荷 give T.
// Dots follow the same rule as empty cells in the road paper, dropped at the end and fatal in
// between. One unknown character voids the whole text, and null text gives nothing, whereas dots
// alone give an empty road.
TEST(DbGlyphBead, GlyphsDotsAndStrangers) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> want;
  } cases[] = {
      {"庄闲和..", "BPT"},     {"装现荷桩显", "BPTBP"}, {"庄.闲", std::nullopt},
      {"庄X", std::nullopt},   {std::nullopt, std::nullopt}, {"...", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(db_feed::_glyph_bead(c.text), c.want) << c.text.value_or("<null>");
}

// A column is a run of one side, and each entry holds the side and the number of ties counted on
// it. Ties add to the latest entry, so in PPBTT the B carries 2. Ties before the first decided
// hand wait for it, as TTB gives one B with 2, and a road of ties alone has no entry to carry them
// and stays empty.
TEST(DbBigRoad, ColumnsAndTies) {
  struct Case {
    const char* road;
    json want;
  } cases[] = {
      {"TTB", json::parse(R"([[["B",2]]])")},
      {"BTBP", json::parse(R"([[["B",1],["B",0]],[["P",0]]])")},
      {"", json::array()},
      {"TT", json::array()},
      {"PPBTT", json::parse(R"([[["P",0],["P",0]],[["B",2]]])")},
  };
  for (const auto& c : cases) EXPECT_EQ(db_feed::big_road(c.road), c.want) << c.road;
}

// The rate is json because the feed must read it as a number, as text such as "8", or as a range
// such as "1~8".
json group(int g, std::vector<int> ids, json rate, double min, double max, json light = nullptr) {
  return {{"g", g}, {"ids", ids}, {"rate", rate}, {"min", min}, {"max", max}, {"light", light}};
}

// Each case checks the profile, rules, payouts and limits read from one table config, including
// configs where groups or rates are absent.
TEST(DbRules, ProfilesPayoutsAndLimits) {
  // The tie group stops at 500, yet the expected limit is 5000: the table's limits come from the
  // main bets. The tie rate is text here and must still become 8.0.
  const json standard = {{"type", 2001},
                         {"bpl", {group(1, {3001}, 0.95, 10, 5000), group(2, {3002}, 1, 10, 5000),
                                  group(3, {3003}, "8", 10, 500)}}};
  // Group 3013 is what adds the no_commission rule. Its range "1~8" pays by the low end, so B_nc
  // is 1.0, while the ordinary Banker payout stays 0.95 beside it.
  const json nc = {{"type", 2001},
                   {"bpl", {group(1, {3001}, 0.95, 20, 5000), group(2, {3002}, 1, 20, 5000),
                            group(3, {3003}, 8, 20, 500), group(4, {3013}, "1~8", 20, 5000)}}};
  // Type 2034 alone makes this lightning, with no light mark on a group. The tie range "5~8" again
  // counts by its low end, giving tie_5 and a payout of 5.0.
  const json light_by_type = {{"type", 2034},
                              {"bpl", {group(1, {5751}, 0.95, 5, 900), group(2, {5752}, 1, 5, 900),
                                       group(3, {5753}, "5~8", 5, 90)}}};
  // The reverse case: an ordinary type becomes lightning through a group's light value. The group
  // that holds both points gives limits, but no payout and no commission rule.
  const json light_by_group = {{"type", 2001}, {"bpl", {group(1, {3001, 3002}, 1, 5, 50, 2)}}};
  // Limits found in the betting groups win over the table's own lim: 1 to 2 is expected, not 3 to
  // 9. Without a Player rate the profile drops to "other", though commission is still recognised
  // from the Banker rate.
  const json no_player = {{"type", 2002}, {"bpl", {group(1, {3001}, 0.95, 1, 2)}}, {"lim", {{"min", 3}, {"max", 9}}}};
  // With no betting groups to read, the table's own lim is the fallback.
  const json only_lim = {{"type", 2002}, {"bpl", json::array()}, {"lim", {{"min", 3}, {"max", 9}}}};
  // A lim of 0 to 0 means no known limit and must give null, not a range that would rule out every
  // stake.
  const json zero_lim = {{"type", 2002}, {"lim", {{"min", 0}, {"max", 0}}}};
  struct Case {
    const char* what;
    json cfg;
    const char* profile;
    std::vector<std::string> rules;
    json payout;
    json limits;
  } cases[] = {
      {"standard", standard, "standard", {"commission", "tie_8"}, {{"B", 0.95}, {"P", 1.0}, {"T", 8.0}},
       {{"min", 10.0}, {"max", 5000.0}}},
      {"no commission, range rate", nc, "standard", {"commission", "tie_8", "no_commission"},
       {{"B", 0.95}, {"P", 1.0}, {"T", 8.0}, {"B_nc", 1.0}}, {{"min", 20.0}, {"max", 5000.0}}},
      {"lightning by type", light_by_type, "lightning", {"lightning", "commission", "tie_5"},
       {{"B", 0.95}, {"P", 1.0}, {"T", 5.0}}, {{"min", 5.0}, {"max", 900.0}}},
      {"lightning by group", light_by_group, "lightning", {"lightning"}, json::object(), {{"min", 5.0}, {"max", 50.0}}},
      {"no player rate", no_player, "other", {"commission"}, {{"B", 0.95}}, {{"min", 1.0}, {"max", 2.0}}},
      {"table limit only", only_lim, "other", {}, json::object(), {{"min", 3}, {"max", 9}}},
      {"zero table limit", zero_lim, "other", {}, json::object(), nullptr},
  };
  for (const auto& c : cases) {
    auto p = db_feed::rule_profile(c.cfg);
    EXPECT_EQ(p.profile, c.profile) << c.what;
    EXPECT_EQ(p.rules, c.rules) << c.what;
    EXPECT_EQ(p.payout, c.payout) << c.what;
    EXPECT_EQ(db_feed::_limits(c.cfg), c.limits) << c.what;
  }
}

// The game path must start the URL's path, as egret or egret_ with a suffix, followed by a whole
// segment hall or game. The same text deeper in the path, in the query or in the fragment does not
// count, nor does a longer word such as egretx or hallway. Only pages and iframes over http or
// https qualify here.
TEST(DbTarget, OnlyDbGameFramesOfOtherHosts) {
  // These two hosts are the configured casino hosts. Their cases below carry a perfectly good game
  // path, so only the host check can turn them down.
  config::set_casino_hosts("https://stake.test", "evo.test");
  struct Case {
    const char* type;
    const char* url;
    bool want;
  } cases[] = {
      {"iframe", "https://g.dbgame.test/egret_x/hall?x=1", true},
      {"page", "http://dbgame.test/egret/game/2001/812", true},
      {"iframe", "https://dbgame.test/egret_v2/game", true},
      {"iframe", "https://dbgame.test/egretx/hallway", false},
      {"iframe", "https://dbgame.test/x/egret/hall", false},
      {"iframe", "https://dbgame.test/app?/egret/hall", false},
      {"iframe", "https://dbgame.test/app#/egret/hall", false},
      {"iframe", "ftp://dbgame.test/egret/hall", false},
      {"iframe", "https://stake.test/egret/hall", false},
      {"iframe", "https://evo.test/egret/hall", false},
      {"service_worker", "https://dbgame.test/egret/hall", false},
  };
  for (const auto& c : cases) {
    chrome::DevToolsTarget t;
    t.type = c.type;
    t.url = c.url;
    EXPECT_EQ(db_feed::_is_db_target(t), c.want) << c.type << " " << c.url;
  }
}

// ---- the feed state under polls ----

json cfg_of(const std::string& no, int type = 2001) {
  return {{"no", no},
          {"name", "百家乐 " + no},
          {"type", type},
          {"bpl", {group(1, {3001}, 0.95, 10, 5000), group(2, {3002}, 1, 10, 5000)}},
          {"modes", {"1"}}};
}

// One table's entry in a poll. In these tests st 1 is shuffling, 2 an open betting window and 3
// dealing; boot changes with the shoe; left and tot are milliseconds. With cfg false the entry
// carries no config, and the feed must go on using the one from an earlier poll; the number is
// then ignored.
json table(int id, int st, int boot, const std::string& rp = "", json gb = nullptr, bool cfg = true,
           const std::string& no = "B01") {
  json t = {{"id", id}, {"st", st}, {"boot", boot}, {"rp", rp}, {"rk", "main"}, {"gb", gb},
            {"open", true}, {"left", 5400}, {"tot", 15000}, {"onl", 7}};
  if (cfg) t["cfg"] = cfg_of(no);
  return t;
}

// A poll may name only some tables, or none when it brings just events; tables it leaves out stay
// in the feed. The page clock stands at 0 in every poll, so event times depend on the offset given
// to _apply.
json poll(std::vector<json> tables, std::vector<json> ev = {}) {
  json p = {{"g", 1}, {"n", 0}, {"now", 0}, {"ev", ev}, {"tables", json::object()}, {"all", json::array()}};
  for (auto& t : tables) {
    p["tables"][std::to_string(t["id"].get<int>())] = t;
    p["all"].push_back(t["id"]);
  }
  return p;
}

// The result refers into the rows, which must outlive it. A missing row fails the test without
// ending it, and the shared null lets the caller's comparison go on.
const json& row_field(const std::vector<LobbyRow>& rows, int id, const char* key) {
  for (const auto& r : rows)
    if (r.extra["id"] == id) return r.extra[key];
  static const json none;
  ADD_FAILURE() << "no row " << id;
  return none;
}

// The sources rank as road paper, then glyphs, then result events. Table 1 offers neither of the
// first two, so it is the one that can grow from events, and being met in mid-shoe its road is
// marked partial.
TEST(DbFeedState, RoadSourcesAndPartialRoads) {
  db_feed::Feed f;
  const double t0 = 1000;
  db_feed::_apply(f,
                  poll({table(1, 2, 5), table(2, 1, 5, "", nullptr, true, "B02"),
                        table(3, 2, 5, encode_road("PBB"), nullptr, true, "B03"),
                        table(4, 2, 5, "", "庄闲.", true, "B04"),
                        table(5, 2, 5, encode_cells(6, 1, cells({0, -1, 1, -1, -1, -1})), "闲庄.", true, "B05")}),
                  t0, 0);
  auto rows = db_feed::rows_of(f, true, t0);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(row_field(rows, 1, "source"), "empty");  // mid-shoe, nothing to read
  EXPECT_EQ(row_field(rows, 1, "partial"), true);
  EXPECT_EQ(row_field(rows, 2, "partial"), false);  // first seen while shuffling
  EXPECT_EQ(row_field(rows, 3, "source"), "roadpaper");
  EXPECT_EQ(row_field(rows, 3, "bead"), json({"P", "B", "B"}));
  EXPECT_EQ(row_field(rows, 4, "source"), "glyph");
  EXPECT_EQ(row_field(rows, 4, "bead"), json({"B", "P"}));
  EXPECT_EQ(row_field(rows, 5, "source"), "glyph");  // bad paper falls back to the glyphs
  EXPECT_EQ(row_field(rows, 5, "bead"), json({"P", "B"}));

  // A result event reaches the events-only table once it is 3 s old.
  json ev = {{"n", 1}, {"t", 0}, {"id", 303}, {"tid", 1}, {"ap", {3002}}};
  db_feed::_apply(f, poll({}, {ev}), t0 + 1, t0 + 1);  // page clock 0 ms = local t0 + 1
  // The event is dated t0 + 1, so it is 1 s old here and must wait; at t0 + 4.5 it is 3.5 s old
  // and is added.
  db_feed::_check_events(f, t0 + 2);
  EXPECT_EQ(f.tables[1].bead, "");
  db_feed::_check_events(f, t0 + 4.5);
  EXPECT_EQ(f.tables[1].bead, "P");
  // The result keeps the time of the event itself, not the later moment at which it was added to
  // the road.
  EXPECT_EQ(f.tables[1].res_at, t0 + 1);
  EXPECT_EQ(db_feed::rows_of(f, true, t0 + 5)[0].extra["source"], "events");
  // A later poll of that table keeps the road it built from events.
  db_feed::_apply(f, poll({table(1, 3, 5, "", nullptr, false)}), t0 + 6, 0);
  EXPECT_EQ(f.tables[1].bead, "P");
  // At the next shoe the road starts again and is whole from its start.
  db_feed::_apply(f, poll({table(1, 1, 6, "", nullptr, false)}), t0 + 7, 0);
  EXPECT_EQ(f.tables[1].bead, "");
  EXPECT_FALSE(f.tables[1].partial);
}

// On a table whose road comes from result events alone, a result
// notification the game sends twice for one round adds one cell.
TEST(DbFeedState, EdgesRepeatedResultOfOneRoundAddsOneCell) {
  // Repeats are known by their round id. The second case shows that comparing with the last round
  // alone is not enough, since R1-7 returns after R1-8.
  struct Case {
    const char* what;
    std::vector<json> rounds;  // the round id of each Player result event, in order
    const char* bead;
  } cases[] = {
      {"one round told twice", {"R1-7", "R1-7"}, "P"},
      {"told again after the next round", {"R1-7", "R1-8", "R1-7"}, "PP"},
      {"numeric ids", {17, 17, 18}, "PP"},
      {"no round id: nothing to tell them apart", {nullptr, nullptr}, "PP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    db_feed::Feed f;
    const double t0 = 1000;
    db_feed::_apply(f, poll({table(1, 2, 5)}), t0, 0);
    std::vector<json> ev;
    for (const auto& rid : c.rounds) {
      // The running number n differs even between repeats, as two notifications would, so only rid
      // can reveal that they tell of one round.
      json e = {{"n", ev.size() + 1}, {"t", 0}, {"id", 303}, {"tid", 1}, {"ap", {3002}}};
      if (!rid.is_null()) e["rid"] = rid;
      ev.push_back(e);
    }
    // Two polls: a repeat may arrive with a later poll as well.
    db_feed::_apply(f, poll({}, {ev.front()}), t0 + 1, t0 + 1);
    // At 4 s of age the first event is already in the road before the second poll arrives, so a
    // repeat has to be matched against a round booked earlier, not merely within one batch.
    db_feed::_check_events(f, t0 + 5);
    db_feed::_apply(f, poll({}, std::vector<json>(ev.begin() + 1, ev.end())), t0 + 6, t0 + 6);
    db_feed::_check_events(f, t0 + 10);
    EXPECT_EQ(f.tables[1].bead, c.bead);
  }
}

// An events-only road whose shoe change never shows keeps the latest
// hands of one shoe, not every result since the table was first seen.
TEST(DbFeedState, EdgesAnEventsRoadIsBoundedToOneShoe) {
  const std::size_t max = providers::SHOE_HANDS_MAX;
  // Exactly a full shoe, the first hand too many, and several shoes over.
  for (std::size_t n : {max, max + 1, 3 * max + 7}) {
    SCOPED_TRACE(n);
    db_feed::Feed f;
    const double t0 = 1000;
    db_feed::_apply(f, poll({table(1, 2, 5)}), t0, 0);
    std::vector<json> ev;
    std::string dealt;
    // B then two P, repeated, so a road cut at the wrong end or by the wrong amount would show.
    // With no rid on the events, none of them may be dropped as a repeat.
    for (std::size_t i = 0; i < n; ++i) {
      const bool banker = i % 3 == 0;
      dealt += banker ? 'B' : 'P';
      ev.push_back({{"n", i + 1}, {"t", 0}, {"id", 303}, {"tid", 1}, {"ap", {banker ? 3001 : 3002}}});
    }
    db_feed::_apply(f, poll({}, ev), t0 + 1, t0 + 1);
    db_feed::_check_events(f, t0 + 5);
    // The oldest hands go first: with one hand more than the maximum, only the opening B is lost.
    EXPECT_EQ(f.tables[1].bead, dealt.substr(dealt.size() - std::min(n, max)));
  }
}

// A new shoe replaces the road, which counts as an update but is not by itself a new result. Read
// at 1030, since is 1030 - 1010 = 20, while updated_at is already 1020.
TEST(DbFeedState, ShoeChangeMovesUpdatedAtNotSince) {
  db_feed::Feed f;
  f.on = true;
  db_feed::_apply(f, poll({table(7, 2, 5, encode_road("PBPB"))}), 1000, 0);
  db_feed::_apply(f, poll({table(7, 2, 5, encode_road("PBPBB"), nullptr, false)}), 1010, 0);
  EXPECT_EQ(f.tables[7].res_at, 1010);
  db_feed::_apply(f, poll({table(7, 1, 6, encode_road("P"), nullptr, false)}), 1020, 0);
  auto r = db_feed::rows_of(f, true, 1030);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].extra["updated_at"], 1020.0);
  EXPECT_EQ(r[0].since, 20.0);  // the newest result is still the one at 1010
  // The hand count follows the new shoe's road, one P, and not the five hands of the shoe before.
  EXPECT_EQ(r[0].extra["hand"], 1);
}

TEST(DbFeedState, RowsPhaseCountdownOrderAndLiveness) {
  db_feed::Feed f;
  f.on = true;
  f.last = 1000;
  // Its st still says betting, so the phase "closed" can only come from the open flag, which takes
  // precedence.
  json closed = table(10, 2, 1, encode_road("B"), nullptr, true, "B10");
  closed["open"] = false;
  // The window ran out 300 ms ago; the countdown must stop at zero instead of going negative.
  json past = table(11, 2, 1, encode_road("P"), nullptr, true, "B02");
  past["left"] = -300;
  json dealing = table(12, 3, 1, "", nullptr, true, "B01");
  // An unknown type is still listed, as kind "other". Its number A9 would sort ahead of B01, so
  // its last place shows that the kind is compared before the number.
  json other = table(13, 2, 1, encode_road("T"), nullptr, true, "A9");
  other["cfg"]["type"] = 9999;
  json nameless = table(14, 2, 1, encode_road("T"));
  nameless["cfg"]["no"] = "";
  nameless["cfg"]["name"] = "";
  db_feed::_apply(f, poll({closed, past, dealing, other, nameless}), 1000, 0);
  auto rows = db_feed::rows_of(f, true, 1000);
  std::vector<int> order;
  for (const auto& r : rows) order.push_back(r.extra["id"]);
  EXPECT_EQ(order, (std::vector<int>{12, 11, 10, 13}));  // classic by number, then "other"; no nameless row
  EXPECT_EQ(row_field(rows, 10, "phase"), "closed");
  EXPECT_EQ(row_field(rows, 11, "countdown"), 0.0);
  EXPECT_TRUE(row_field(rows, 12, "countdown").is_null());
  EXPECT_EQ(row_field(rows, 12, "phase"), "dealing");
  EXPECT_EQ(row_field(rows, 13, "kind"), "other");
  EXPECT_EQ(row_field(rows, 11, "countdown_total"), 15.0);
  EXPECT_EQ(rows[0].min_bet, 10);
  EXPECT_EQ(db_feed::rows_of(f, false, 1000).size(), 3u);  // the empty road is left out

  // The last poll was at 1000: 44 s of silence still count as alive and 46 s do not. Switching the
  // feed off ends that at once, even 1 s after the poll.
  EXPECT_TRUE(db_feed::alive_of(f, 1044));
  EXPECT_FALSE(db_feed::alive_of(f, 1046));
  f.on = false;
  EXPECT_FALSE(db_feed::alive_of(f, 1001));
}

// A live feed's rows are kept and rewritten as its tables change; read after
// every poll (some readers still holding earlier rows), they carry the very
// fields of a feed built afresh from the same polls.
TEST(DbFeedState, ALiveFeedReadsAsOneBuiltAfresh) {
  // Each poll changes a few things that a kept row could miss: a hand added, a new shoe, a closed
  // table, a changed config, a scrolled road, a new number that moves the row.
  std::string long_road = "BBPPPBTBPPBBBBBBPBPBPTTBPPPPBBPBTPBBPBBPPPPPPBPBPBBTBPPB";
  auto with = [](json t, const char* key, json v) {
    t[key] = std::move(v);
    return t;
  };
  // The round serves as both n and rid, so the two equal results for round 13 below are one round
  // told twice.
  auto result = [](int tid, int point, int round) {
    return json{{"n", round}, {"t", 0}, {"id", 303}, {"tid", tid}, {"rid", round}, {"ap", {point}}};
  };
  json speed = table(1, 2, 5, encode_road(long_road + "P"));
  speed["cfg"] = cfg_of("B01", 2002);
  speed["cfg"]["names"] = {{"en", "Speed"}};
  // Later polls name only the tables that change, so the rows of the others must survive
  // untouched.
  const std::vector<json> polls = {
      poll({table(1, 2, 5, encode_road(long_road)), table(2, 2, 5, "", "庄闲闲.", true, "B02"),
            table(3, 1, 5, "", nullptr, true, "B03"), table(4, 2, 5, encode_road("PSB"), nullptr, true, "B04")}),
      poll({table(1, 3, 5, encode_road(long_road + "P"), nullptr, false)}),
      poll({with(table(1, 4, 5, encode_road(long_road + "PT"), nullptr, false), "onl", 30)}),
      poll({table(2, 1, 6, "", "和.", false)}, {result(3, 3002, 11)}),
      poll({table(5, 2, 9, encode_road("BBBPB"), nullptr, true, "B05")}),
      poll({with(table(3, 2, 5, "", nullptr, false), "open", false)}, {result(3, 3001, 12)}),
      poll({speed, table(4, 2, 5, encode_road("PSBSSB"), nullptr, false)}),
      poll({}, {result(3, 3003, 13), result(3, 3003, 13)}),
      poll({with(table(4, 2, 5, encode_road("PSBSSB"), nullptr, true, "B04"), "cfg", cfg_of("B04", 2034))}),
      poll({table(1, 1, 6, "", nullptr, false)}),
      poll({table(1, 2, 6, encode_road("T"), nullptr, false), table(2, 2, 6, "", "和闲.", false)}),
      // a full road paper scrolls: hands lost at its start
      poll({table(5, 2, 9, encode_road("BBPBP"), nullptr, false)}),
      poll({table(5, 2, 9, encode_road("BPBPTT"), nullptr, false)}),
      poll({table(5, 2, 9, encode_road("TTBBB"), nullptr, false)}),
      poll({table(5, 2, 9, encode_road("BBBP"), nullptr, false)}),
      poll({table(5, 2, 9, encode_road("BBBP"), nullptr, true, "A00")}),  // renumbered: listed first
  };
  const double t0 = 1000;
  db_feed::Feed live;
  testing::LobbyReads reads;
  for (std::size_t i = 0; i < polls.size(); ++i) {
    SCOPED_TRACE("poll " + std::to_string(i));
    // Events are dated t0 and the first comes with poll 3 at t0 + 6, past the 3 s wait, so each is
    // added in the same pass that brings it.
    const double now = t0 + 2.0 * static_cast<double>(i);
    db_feed::_apply(live, polls[i], now, t0);
    db_feed::_check_events(live, now);
    // The fresh feed replays polls 0 to i at their original times but is read only at the end, so
    // it has no earlier rows to reuse. Any difference therefore comes from the live feed's
    // rewriting.
    db_feed::Feed fresh;
    for (std::size_t k = 0; k <= i; ++k) {
      db_feed::_apply(fresh, polls[k], t0 + 2.0 * static_cast<double>(k), t0);
      db_feed::_check_events(fresh, t0 + 2.0 * static_cast<double>(k));
    }
    const auto got = db_feed::rows_of(live, true, now + 0.5), want = db_feed::rows_of(fresh, true, now + 0.5);
    reads.check(got, want);
    // The reading without empty roads must agree too, as tables gain and lose their hands along
    // the way.
    EXPECT_EQ(db_feed::rows_of(live, false, now).size(), db_feed::rows_of(fresh, false, now).size());
  }
}

// The outcome goes by rank, not by position in the list: T wins though it stands first beside
// 3001, and B wins though it stands second after 3002. Lightning points such as 5752 map to the
// same letters. A point that decides no hand, or no list at all, gives an empty result.
TEST(DbFeedState, ResultsFromWinningPoints) {
  struct Case {
    json ap;
    const char* want;
  } cases[] = {{{3002, 3001}, "B"}, {{3003, 3001}, "T"}, {{5752}, "P"}, {{3005}, ""}, {nullptr, ""}};
  for (const auto& c : cases) EXPECT_EQ(db_feed::result_of_points(c.ap), c.want) << c.ap.dump();
}

}  // namespace
}  // namespace brisquel
