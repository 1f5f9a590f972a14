// The Pragmatic blackjack lobby reader: rows from the socket's messages
// (snapshots, deltas in order, a lone delta dropped), the choice of
// seven-seat and ONE tables, the look-ups, and one real scan of a scripted
// lobby socket on loopback (the Origin, the subscription, the early end,
// an error kept while the last rows stay).

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "blackjack/pp_bj_lobby.h"
#include "blackjack_pp/pp_bj_lobby_socket.h"
#include "core/jsonx.h"
#include "support/service/fake_service.h"

namespace brisquel::testing {
namespace {

using blackjack::BJLobbyRow;
using blackjack::PpBjLobby;
using blackjack::PpLobbyScan;
using json = nlohmann::json;

// Keeps the rows in the order given, so each comparison with an expected list checks the order as
// well as which tables are there.
std::vector<std::string> ids(const std::vector<BJLobbyRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

// Packs a row's seats into one string: occupied seat numbers run together, a slash, then the free
// count. Seats 0 and 6 taken with 5 free read "06/5", and an empty table reads "/7". A row whose
// occupied field is unset gives "-", which keeps unknown seats apart from no seats taken; -1 after
// the slash would mean an unset free count.
std::string seats_text(const BJLobbyRow& r) {
  if (!r.occupied) return "-";
  std::string s;
  for (const auto& x : *r.occupied) s += x;
  return s + "/" + std::to_string(r.free.value_or(-1));
}

// The numbers in `taken` count seats from 1, as the socket's flags do, while the rows built from
// them count from 0. The defaults give an open table with the seven-seat loader.
json T(const std::string& id, const std::string& name, const std::string& type, const std::string& subtype,
       double min, std::vector<int> taken, const std::string& loader = "blackjack3", bool open = true) {
  return PpBjLobbySocket::table(id, name, type, subtype, min, std::move(taken), loader, open);
}

TEST(BjPpLobby, RowsFromTheSocketsMessages) {
  struct Case {
    const char* what;
    std::vector<json> msgs;
    std::vector<std::string> ids;    // rows in order
    std::vector<std::string> seats;  // occupied seats and free count per row ("-": no seat flags)
  };
  const json seven = T("10", "Blackjack 10", "BLACKJACK", "classicblackjack", 1, {1, 7});
  // Without the flags seat1 to seat7 the reader has nothing to judge by, and must leave the seats
  // unknown instead of reporting an empty table with 7 free.
  json bare = seven;
  for (int k = 1; k <= 7; ++k) bare.erase("seat" + std::to_string(k));
  // The delta case depends on order. Seats 1 and 7 are taken; the first delta adds seat 2, the
  // second frees it and adds seat 3, which leaves 1, 3 and 7, read as "026/4". Applied the other
  // way round, seat 2 would end up taken. In the replacement case the second snapshot has no seats
  // taken, so nothing of the first or its delta may survive.
  const Case cases[] = {
      {"seat flags from 1 become seats from 0", {seven}, {"10"}, {"06/5"}},
      {"deltas apply in order",
       {seven, {{"tableId", "10"}, {"seat2", true}}, {{"tableId", "10"}, {"seat2", false}, {"seat3", true}}},
       {"10"},
       {"026/4"}},
      {"a lone delta is dropped", {{{"tableId", "11"}, {"seat1", true}}, seven}, {"10"}, {"06/5"}},
      {"a later snapshot replaces the earlier and its deltas",
       {seven, {{"tableId", "10"}, {"seat4", true}}, T("10", "Blackjack 10", "BLACKJACK", "classicblackjack", 1, {})},
       {"10"},
       {"/7"}},
      {"no seat flags: seats unknown", {bare}, {"10"}, {"-"}},
      {"other games are left out, arrival order kept",
       {T("20", "One Blackjack 1", "ONEBJ", "oneblackjack", 1, {}), T("30", "Baccarat", "BACCARAT", "", 1, {}), seven},
       {"20", "10"},
       {"-", "06/5"}},
      {"a message with neither key nor table is nothing", {json::array({1}), {{"x", 1}}, seven}, {"10"}, {"06/5"}},
  };
  for (const auto& c : cases) {
    // A new scan for each case, because a scan collects tables across calls to add and rows of one
    // case would show up in the next.
    PpLobbyScan scan;
    for (const auto& m : c.msgs) scan.add(m);
    auto rows = scan.rows();
    EXPECT_EQ(ids(rows), c.ids) << c.what;
    std::vector<std::string> seats;
    for (const auto& r : rows) seats.push_back(seats_text(r));
    EXPECT_EQ(seats, c.seats) << c.what;
  }
}

TEST(BjPpLobby, RowFieldsAndTheNearlyCompleteRule) {
  json t = T("374", "Blackjack 3", "BLACKJACK", "classicblackjack", 2.5, {2});
  // A missing loader key stays an empty string on the row itself. The default loader is filled in
  // later, by loader_in.
  t.erase("gameLoaderKey");
  auto r = blackjack::pp_row_of(t);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "Blackjack 3");
  EXPECT_DOUBLE_EQ(r->min, 2.5);
  EXPECT_EQ(blackjack::pp_code(*r), "bj374");
  EXPECT_EQ(blackjack::pp_loader(*r), "");
  EXPECT_TRUE(blackjack::pp_open(*r));
  // The smallest usable message: a numeric id turns into text, the name falls back to the id and
  // the minimum to 0. This ONEBJ row gets no code, unlike the BLACKJACK row above with its
  // "bj374".
  json nameless = {{"tableId", 9}, {"tableType", "ONEBJ"}};
  auto n = blackjack::pp_row_of(nameless);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->id, "9");
  EXPECT_EQ(n->name, "9");
  EXPECT_EQ(n->min, 0);
  EXPECT_FALSE(blackjack::pp_code(*n));

  PpLobbyScan scan;
  // Before a key list has come there is no total to measure against, so an empty scan must not
  // count as complete.
  EXPECT_FALSE(scan.nearly_complete());
  json keys = json::array();
  for (int i = 0; i < 20; ++i) keys.push_back(std::to_string(i));
  // The return value tells the caller what a message was. The first key list answers `keys`; a
  // repeated list answers `nothing`, so it cannot set off a second subscription.
  EXPECT_EQ(scan.add({{"tableKey", keys}}), PpLobbyScan::Got::keys);
  EXPECT_EQ(scan.add({{"tableKey", keys}}), PpLobbyScan::Got::nothing);  // subscribed once
  for (int i = 0; i < 18; ++i) scan.add(T(std::to_string(i), "t", "BLACKJACK", "classicblackjack", 1, {}));
  EXPECT_FALSE(scan.nearly_complete());  // 18 of 20
  scan.add(T("18", "t", "BLACKJACK", "classicblackjack", 1, {}));
  EXPECT_TRUE(scan.nearly_complete());  // 19 of 20 is 95 %
}

// A lobby as the choice reads it.
std::vector<BJLobbyRow> lobby() {
  // The tables differ in free seats, minimum, name, type and open state, so that an expected list
  // shows which rule kept or dropped a row. They go through PpLobbyScan like socket messages,
  // which makes the rows the choice reads the same kind a real scan gives.
  std::vector<json> msgs = {
      T("1", "Blackjack 1", "BLACKJACK", "classicblackjack", 5, {1, 2, 3}),       // 4 free, min 5
      T("2", "Blackjack 2", "BLACKJACK", "classicblackjack", 1, {1, 2, 3}),       // 4 free, min 1
      T("3", "Blackjack 3", "BLACKJACK", "classicblackjack", 1, {1}),             // 6 free
      T("4", "VIP Blackjack", "BLACKJACK", "classicblackjack", 1, {}),            // name filter
      T("5", "Speed Blackjack 1", "BLACKJACK", "speedblackjack", 1, {}),          // speed
      T("6", "Blackjack 6", "BLACKJACK", "classicblackjack", 1, {1, 2, 3, 4, 5, 6, 7}),  // full
      T("7", "Free Bet Blackjack", "BLACKJACK", "classicblackjack", 1, {}),       // name filter
      T("8", "Blackjack 8", "BLACKJACK", "classicblackjack", 1, {}, "blackjack3", false),  // closed
      T("9", "Blackjack Azure", "BLACKJACK", "classicblackjack", 1, {}),          // name filter
      T("10", "Blackjack 10", "BLACKJACK", "classicblackjack", 25, {}),           // 7 free, min 25
      T("901", "One Blackjack 10", "ONEBJ", "oneblackjack", 1, {}, "oneblackjack2"),
      T("902", "ONE  Blackjack 2", "ONEBJ", "oneblackjack", 5, {}, "oneblackjack2"),
      T("903", "One Blackjack Deutsch", "ONEBJ", "oneblackjack", 1, {}, "oneblackjack2"),
      T("904", "Brasileiro One Blackjack", "ONEBJ", "oneblackjack", 1, {}, "oneblackjack2"),
      T("905", "One Blackjack 3", "ONEBJ", "oneblackjack", 1, {}, "oneblackjack2", false),
  };
  json bare = T("11", "Blackjack 11", "BLACKJACK", "classicblackjack", 1, {});
  for (int k = 1; k <= 7; ++k) bare.erase("seat" + std::to_string(k));
  msgs.push_back(bare);  // seats unknown
  PpLobbyScan scan;
  for (const auto& m : msgs) scan.add(m);
  return scan.rows();
}

TEST(BjPpLobby, SevenSeatChoice) {
  const auto rows = lobby();
  // This step filters by kind of table only: the full table 6 and the seatless 11 are still in,
  // while closed, ONE and name-filtered tables are gone. Speed table 5 comes in only when the
  // second argument is true.
  EXPECT_EQ(ids(PpBjLobby::seat_rooms_of(rows)), (std::vector<std::string>{"1", "2", "3", "6", "10", "11"}));
  EXPECT_EQ(ids(PpBjLobby::seat_rooms_of(rows, true)), (std::vector<std::string>{"1", "2", "3", "5", "6", "10", "11"}));
  struct Case {
    std::size_t n;
    double step1;
    std::optional<double> bal;
    std::set<std::string> exclude;
    std::vector<std::string> want;
  };
  // Table 10 leads with 7 free seats despite its minimum of 25, then 3 with 6 free; 2 and 1 tie at
  // 4 free, and the lower minimum goes first. A first stake of 5 still allows table 1, whose
  // minimum is exactly 5, and 4.99 drops it. A first stake of 0 sets no limit. When fewer than n
  // tables qualify the list is simply shorter.
  const Case cases[] = {
      {5, 0, {}, {}, {"10", "3", "2", "1"}},  // most free, lowest minimum; full and seatless never
      {2, 0, {}, {}, {"10", "3"}},
      {5, 5, {}, {}, {"3", "2", "1"}},       // minimum above the first stake
      {5, 4.99, {}, {}, {"3", "2"}},
      {5, 0, 4, {}, {"3", "2"}},             // minimum above the balance
      {5, 0, {}, {"3", "10"}, {"2", "1"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(PpBjLobby::pick(rows, c.n, c.step1, c.bal, c.exclude)), c.want)
        << "n " << c.n << " step1 " << c.step1 << " bal " << c.bal.value_or(-1);
}

TEST(BjPpLobby, OneChoice) {
  // The numbers in the names sort as numbers: 902 is table 2 and comes before 901, table 10, where
  // text order would reverse them. The capitals and the double space in 902's name do not stop it
  // from counting as numbered.
  const auto rows = lobby();
  // numbered "One Blackjack n" first by number, then the others by name; closed left out
  EXPECT_EQ(ids(PpBjLobby::one_rooms(rows)), (std::vector<std::string>{"902", "901", "904", "903"}));
  struct Case {
    double step1;
    std::optional<double> bal;
    std::set<std::string> exclude;
    std::vector<std::string> want;
  };
  // Only 902 has a minimum of 5, so a first stake of 1 and a balance of 2 each remove it. The last
  // case also excludes 904 by id.
  const Case cases[] = {
      {0, {}, {}, {"902", "901", "904", "903"}},
      {1, {}, {}, {"901", "904", "903"}},  // the first stake is never raised to a table's minimum
      {0, 2, {"904"}, {"901", "903"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(PpBjLobby::pick_one(rows, c.step1, c.bal, c.exclude)), c.want) << c.step1;
}

TEST(BjPpLobby, LookUps) {
  const auto rows = lobby();
  struct Case {
    const char* id;
    const char* loader;
    bool one;
  };
  // A row that is listed but has no loader key is a separate case from an id with no row at all,
  // so it is added to a copy of the shared rows.
  json keyless = T("12", "Blackjack 12", "BLACKJACK", "classicblackjack", 1, {});
  keyless.erase("gameLoaderKey");
  auto with_keyless = rows;
  with_keyless.push_back(*blackjack::pp_row_of(keyless));
  const Case cases[] = {
      {"901", "oneblackjack2", true},   // a row
      {"3", "blackjack3", false},       // a row
      {"12", "blackjack3", false},      // a row without a key
      {"906", "oneblackjack2", true},   // no row, a known ONE id
      {"12140", "oneblackjack2", true},
      {"555", "blackjack3", false},     // no row, not a ONE id
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PpBjLobby::loader_in(c.id, with_keyless), c.loader) << c.id;
    EXPECT_EQ(PpBjLobby::is_one_in(c.id, with_keyless), c.one) << c.id;
  }
  PpBjLobby L;
  EXPECT_EQ(L.by_code("bj10", rows)->id, "10");
  EXPECT_FALSE(L.by_code("bj99", rows));
  EXPECT_DOUBLE_EQ(L.min_of("10", rows), 25);
  // An unlisted table answers 0, the same value a row without a minimum carries, so a caller
  // cannot tell the two apart from this number.
  EXPECT_DOUBLE_EQ(L.min_of("99", rows), 0);
  EXPECT_EQ(L.name_of("902", rows), "ONE  Blackjack 2");
}

TEST(BjPpLobby, ByNamesTakesAnExactNameFirst) {
  const auto rows = lobby();
  PpBjLobby L;
  struct Case {
    const char* names;
    std::vector<std::string> want;
  };
  // Names are compared without regard to case or spaces, and the blank entry between commas is
  // skipped. In the second case "BLACKJACK1" takes table 1, so the next entry falls back to a name
  // that contains it: "Speed Blackjack 1" arrives before "Blackjack 10" and wins.
  const Case cases[] = {
      {"blackjack 1", {"1"}},                 // exact before "Blackjack 10" that only contains it
      {"BLACKJACK1, ,blackjack 1", {"1", "5"}},  // each row chosen once; the second takes the first that contains it
      {"one blackjack 2, deutsch", {"902", "903"}},
      {"nothing like it", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(L.by_names(rows, c.names)), c.want) << c.names;
}

// ---- one real scan ----

struct ScanRig {
  // The member order matters: the socket is built on `fake`, and the lobby's callback reads `fake`
  // and `origin`, so they must exist before it and outlive it. The callback holds `this`, so a rig
  // must stay where it was made.
  FakeService fake;
  PpBjLobbySocket socket{fake};
  std::string origin = "https://client.pplobby.test";
  PpBjLobby lobby{PpBjLobby::Options{nullptr,
                                     [this] {
                                       // Built anew at each call, so changing `origin` between two
                                       // scans changes what the next connection sends. The text
                                       // after the last colon of the fake service's address is its
                                       // port.
                                       return pp_feed::LobbySocketConf{
                                           "ws://127.0.0.1:" + fake.url().substr(fake.url().rfind(':') + 1) + "/ws",
                                           "casino-7", origin};
                                     },
                                     [] { return std::string(); }}};
};

double seconds_of(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(BjPpLobby, ScanSubscribesEndsEarlyAndKeepsItsLastRowsOnError) {
  ScanRig rig;
  PpBjLobbySocket::Script s;
  // The first delta changes a listed table: seat 4 becomes seat 3 in the row, and 3 seats stay
  // free. The second names a table without a snapshot, so 999 must not appear among the rows.
  s.deltas = {{{"tableId", "374"}, {"seat4", true}, {"availableSeats", 3}}, {{"tableId", "999"}, {"seat1", true}}};
  rig.socket.set(s);
  std::vector<BJLobbyRow> rows;
  const double took = seconds_of([&] { rows = rig.lobby.scan(8.0); });
  EXPECT_LT(took, 5.0) << "all tables came: the scan ends 1.5 s later, not at its time-out";
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"374", "375", "376", "377", "378", "902", "901"}));
  EXPECT_EQ(seats_text(rows.front()), "0123/3");  // the delta came during the tail
  EXPECT_EQ(rig.lobby.err(), "");
  EXPECT_TRUE(rig.lobby.fresh());
  const auto got = rig.socket.got();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (json{{"type", "available"}, {"casinoId", "casino-7"}}));
  EXPECT_EQ(got[1]["type"], "subscribe");
  EXPECT_EQ(got[1]["isDeltaEnabled"], true);
  EXPECT_EQ(got[1]["casinoId"], "casino-7");
  EXPECT_EQ(got[1]["currency"], "USD");
  // The subscription asks for 8 keys while 7 rows come back, so tables of other games are sorted
  // out after they arrive and not by their key.
  EXPECT_EQ(got[1]["key"].size(), 8u);
  EXPECT_EQ(rig.socket.origins(), (std::vector<std::string>{rig.origin}));

  // A wrong Origin: the lobby closes the link; the last rows stay and the
  // error says why.
  rig.origin = "https://elsewhere.test";
  const auto again = rig.lobby.scan(3.0);
  EXPECT_EQ(ids(again), ids(rows));
  EXPECT_EQ(rig.socket.origins().back(), "https://elsewhere.test");
  EXPECT_NE(rig.lobby.err(), "");
  // The error text has an upper length, 80 characters, which a change to its wording has to
  // respect.
  EXPECT_LE(rig.lobby.err().size(), 80u);

  // Nothing listening: a connect error.
  PpBjLobby dead{PpBjLobby::Options{nullptr,
                                    [] {
                                      // Cutting the first 4 characters takes "http" off the
                                      // address and leaves "://" and the rest, so that "ws" can go
                                      // in front.
                                      return pp_feed::LobbySocketConf{
                                          "ws" + FakeService::unreachable_url().substr(4) + "/ws", "c", "o"};
                                    },
                                    [] { return std::string(); }}};
  EXPECT_TRUE(dead.scan(2.0).empty());
  // rfind with position 0 can match only at the very start, so this asks whether the text begins
  // with "connect: ".
  EXPECT_NE(dead.err().rfind("connect: ", 0), std::string::npos) << dead.err();
  EXPECT_FALSE(dead.fresh());
}

TEST(BjPpLobby, ScanWaitsItsTimeOutWhileTablesAreMissing) {
  ScanRig rig;
  PpBjLobbySocket::Script s;
  // 8 of 10 is 80 percent, below the 95 the early end needs, so only the time-out can finish this
  // scan.
  s.keys = {"374", "375", "376", "377", "378", "902", "901", "401", "a", "b"};  // 8 of 10 come
  rig.socket.set(s);
  const double took = seconds_of([&] { rig.lobby.scan(3.0); });
  // Slightly under the 3 seconds asked for, to leave room for timer inaccuracy.
  EXPECT_GE(took, 2.9);
  // Table 401 is the one of the eight that gives no blackjack row. Running into the time-out still
  // keeps the rows that did come.
  EXPECT_EQ(rig.lobby.last_rows().size(), 7u);
}

}  // namespace
}  // namespace brisquel::testing
