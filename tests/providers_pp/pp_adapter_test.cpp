// The Pragmatic adapter without a browser: its pure rules (composable
// amounts, the phase the engine sees, currencies, languages, widening
// sizes, socket addresses) and, over scripted seams, the learned minimum,
// the room state in the engine's shape, opening a table by number, the
// dedicated-tab choice, widening and the refusal that waits for the window.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/clock.h"
#include "core/config.h"
#include "core/fileio.h"
#include "providers/pp_adapter.h"
#include "providers/pp_room.h"
#include "support/temp_dir.h"

namespace brisquel {
namespace {

using json = nlohmann::json;
using chrome::DevToolsTarget;
using namespace pp_adapter;

TEST(PpComposable, LargestAmountTheChipsMake) {
  struct {
    double stake;
    std::vector<double> chips;
    double placed;
  } cases[] = {
      {1.37, {0.2, 1, 5}, 1.2},
      {10, {0.2}, 4},  // twenty chips at most
      {0.1, {0.2}, 0},
      {6.4, {5, 1, 0.2}, 6.4},
      {3, {}, 0},
      {3, {0, -1}, 0},
      {std::nan(""), {1}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stake);
    EXPECT_DOUBLE_EQ(_composable(c.stake, c.chips), c.placed);
  }
}

TEST(PpRules, PhaseCurrencyLanguageAndSizes) {
  struct {
    const char* word;
    std::optional<double> left;
    const char* phase;
  } phases[] = {
      {"open", 2.4, "closed"}, {"open", 2.5, "open"},     {"open", {}, "open"},  {"dead", {}, "closed"},
      {"closed", {}, "closed"}, {"unknown", {}, "unknown"}, {"wait", {}, "unknown"}, {"", {}, "unknown"},
  };
  for (const auto& c : phases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(phase_of(c.word, c.left), c.phase);
  }

  struct {
    const char* text;
    const char* cur;
  } curs[] = {
      {"USDT 12.50", ""}, {"12.50 USD", "USD"}, {"$ 1,234.50", "USD"}, {"₩12,000", "KRW"},
      {"€5", "EUR"},      {"£5", "GBP"},       {"잔액 EUR 5", "EUR"}, {"12.50", ""},
  };
  for (const auto& c : curs) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(_cur_of(c.text), c.cur);
  }

  struct {
    const char* url;
    const char* lang;
  } langs[] = {
      {"https://g.test/gs2c/game/load?ssid=x&lang=en", "en"},
      {"https://g.test/gs2c/game/load?language=ja&ssid=x", "ja"},
      {"https://g.test/gs2c/game/load?lang=de&language=ja", "de"},
      {"https://g.test/gs2c/game/load?ssid=x", "ko"},
      {"not an address", "ko"},
  };
  for (const auto& c : langs) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(_lang_from_url(c.url), c.lang);
  }

  EXPECT_EQ(currency_in_url("https://g.test/x?params=currency%3DKRW%26a%3D1"), std::optional<std::string>("KRW"));
  EXPECT_EQ(currency_in_url("https://g.test/x?currency=EUR"), std::optional<std::string>("EUR"));
  EXPECT_EQ(currency_in_url("https://g.test/x?currency=usd"), std::nullopt);

  EXPECT_EQ(wide_size(1920, 1080), std::make_pair(1400, 960));
  EXPECT_EQ(wide_size(1366, 768), std::make_pair(1326, 700));

  // An address found on the wire is taken only as a socket with a host, its
  // frame's Origin only as a web origin.
  struct {
    const char* url;
    bool ws;
    std::optional<std::string> origin;
  } addrs[] = {
      {"wss://lobby.test/ws", true, std::nullopt},
      {"ws://127.0.0.1:9000/ws", true, std::nullopt},
      {"https://ppgame.test:8443/apps/lobby/x?y", false, "https://ppgame.test:8443"},
      {"javascript:alert(1)//ws", false, std::nullopt},
      {"wss:///ws", false, std::nullopt},
      {"file:///etc/ws", false, std::nullopt},
  };
  for (const auto& c : addrs) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(usable_ws_url(c.url), c.ws);
    EXPECT_EQ(origin_of(c.url), c.origin);
  }
}

pp_feed::PpRow row(const std::string& id, double min_bet, const std::string& profile = "standard") {
  pp_feed::PpRowData r;
  r.id = id;
  r.code = "c" + id;
  r.name = "Baccarat " + id;
  r.kind = "classic";
  r.min_bet = min_bet;
  r.max_bet = 500;
  r.bead = "PBBP";
  auto rule = std::make_shared<pp_feed::RuleProfile>();
  rule->profile = profile;
  if (profile == "standard") rule->payout = {{"P", 1.0}, {"B", 0.95}, {"T", 8.0}};
  r.rule = rule;
  r.big_road = std::make_shared<const pp_feed::BigRoad>(pp_feed::big_road(r.bead));
  return {std::make_shared<const pp_feed::PpRowData>(std::move(r)), std::nullopt};
}

json room(const std::string& code, const std::string& bal_txt, std::vector<double> chips, const char* phase = "open") {
  json cs = json::array();
  for (double v : chips) cs.push_back({{"v", v}, {"dis", false}});
  // as the table control reads it: the countdown and the message, and the
  // phase it makes of them
  const bool open = std::string(phase) == "open";
  return {{"ok", true},  {"code", code},   {"bal", 100.0},         {"bal_txt", bal_txt},
          {"total", 0.0}, {"chips", cs},   {"cd", open ? 9 : 0},   {"msg", open ? "PLACE YOUR BETS" : "NO MORE BETS"},
          {"phase", phase}, {"left", nullptr}, {"spots", {{"P", {{"x", 1}}}, {"B", {{"x", 2}}}}}};
}

// An adapter over scripted seams and a fake clock; records what it was asked.
struct Rig {
  std::shared_ptr<core::FakeClock> clock = std::make_shared<core::FakeClock>();
  std::mutex m;
  std::vector<pp_feed::PpRow> rows{row("402", 0.2), row("405", 1), row("409", 1, "variant")};
  // Lobby rows made once for a row's data, as the feed makes them: handed
  // out as copies sharing their fields (rows not in it are made afresh).
  std::map<const pp_feed::PpRowData*, LobbyRow> made;
  std::deque<json> states;  // room_state answers; the last repeats
  bool alive = false;
  bool flag = false;
  std::vector<DevToolsTarget> targets;
  std::optional<DevToolsTarget> stake;
  std::optional<int> width;
  std::optional<std::pair<int, int>> screen;
  std::vector<std::pair<int, int>> resized;
  std::vector<std::string> entered;
  std::vector<std::string> log;
  std::shared_ptr<PpAdapter> a;

  Rig() {
    core::set_clock(clock);
    Seams s;
    s.all_targets = [this] { return targets; };
    s.stake_tab = [this] { return stake; };
    s.host_tab = [] { return std::nullopt; };
    s.inner_width = [this](const DevToolsTarget&) { return width; };
    s.set_window_size = [this](int w, int h) {
      resized.emplace_back(w, h);
      return true;
    };
    s.screen_size = [this] { return screen; };
    s.enter_table = [this](const std::string& id, double) {
      entered.push_back(id);
      return true;
    };
    s.room_state = [this] {
      std::lock_guard g(m);
      if (states.empty()) return json();
      json st = states.front();
      if (states.size() > 1) states.pop_front();
      return st;
    };
    s.feed_alive = [this] { return alive; };
    s.feed_rows = [this](bool) {
      std::vector<LobbyRow> out;
      for (const auto& r : rows) {
        const auto kept = made.find(r.data.get());
        LobbyRow& row = out.emplace_back(kept != made.end() ? kept->second : pp_feed::to_lobby_row(r));
        row.since = r.since;
      }
      return out;
    };
    s.table_by_code = [this](const std::string& code) -> std::optional<pp_feed::PpRow> {
      for (const auto& r : rows)
        if (r->code == code) return r;
      return std::nullopt;
    };
    s.flag = [this](const std::string& name) { return flag && name == DEDICATED_FLAG; };
    s.log = [this](std::string_view line) { log.emplace_back(line); };
    a = std::make_shared<PpAdapter>(s);
  }
  // The rows of `t` and the lobby rows the feed made with them.
  void take(const pp_feed::Tables& t, double now) {
    rows = pp_feed::rows_of(t, now);
    const auto lobby = pp_feed::lobby_rows_of(t, now);
    made.clear();
    for (std::size_t i = 0; i < rows.size() && i < lobby.size(); ++i) made[rows[i].data.get()] = lobby[i];
  }
  ~Rig() {
    a.reset();
    core::set_clock(nullptr);
  }
  double min_of(const std::string& name) {
    for (const auto& r : a->chrome_side().feed_tables(true))
      if (r.name == name) return r.min_bet;
    return -1;
  }
};

TEST(PpAdapter, LearnedMinimumFollowsTheCurrency) {
  Rig rig;
  EXPECT_DOUBLE_EQ(rig.min_of("Baccarat 402"), 0.2);
  // a room of 402 in dollars whose smallest chip is 1
  rig.a->_learn_min_chip(room("c402", "$100.00", {5, 1, 25}));
  EXPECT_DOUBLE_EQ(rig.min_of("Baccarat 402"), 1);
  EXPECT_DOUBLE_EQ(rig.min_of("Baccarat 405"), 1);  // a learned chip never lowers
  // a room read in won: the dollar chip no longer applies
  rig.a->_learn_min_chip(room("c405", "₩100,000", {1000}));
  EXPECT_DOUBLE_EQ(rig.min_of("Baccarat 402"), 0.2);
  EXPECT_DOUBLE_EQ(rig.min_of("Baccarat 405"), 1000);
  // a code the feed does not know teaches nothing
  rig.a->_learn_min_chip(room("c999", "$1", {0.5}));
  EXPECT_EQ(rig.a->seen_min().count("999"), 0u);
}

// Rows made by the feed carry their lobby row: the adapter hands out a copy
// with the row's own `since`, and reads a table's rules again once a new row
// of it came.
TEST(PpAdapter, MadeLobbyRowsAreCopiedAndFollowed) {
  Rig rig;
  auto made = [&](const pp_feed::PpRow& r) { rig.made[r.data.get()] = pp_feed::to_lobby_row(r); };
  for (auto& r : rig.rows) made(r);
  auto since_of = [&](const std::string& name) -> std::optional<double> {
    for (const auto& r : rig.a->chrome_side().feed_tables(true))
      if (r.name == name) return r.since;
    return std::nullopt;
  };
  rig.rows[0].since = 3.5;
  EXPECT_EQ(since_of("Baccarat 402"), std::optional<double>(3.5));
  rig.rows[0].since = 4.5;  // the same made row, a second later
  EXPECT_EQ(since_of("Baccarat 402"), std::optional<double>(4.5));
  EXPECT_EQ(rig.a->snapshot().cfg_by_id["402"]["payout"]["B"], 0.95);

  auto rule = std::make_shared<pp_feed::RuleProfile>(*rig.rows[0]->rule);
  rule->profile = "other";
  rule->payout = {{"P", 1.0}, {"B", 0.5}};
  auto changed = *rig.rows[0];
  changed.rule = rule;
  rig.rows[0].data = std::make_shared<const pp_feed::PpRowData>(std::move(changed));
  made(rig.rows[0]);
  rig.a->chrome_side().feed_tables(true);
  const auto st = rig.a->snapshot();
  EXPECT_EQ(st.cfg_by_id.at("402")["profile"], "other");
  EXPECT_EQ(st.cfg_by_id.at("402")["payout"]["B"], 0.5);
}

// The feed keeps each table's lobby row between reads and the adapter reads
// a table's name and rules only from a row it has not seen: a change to one
// table must still show in the next rows, names and rules.
TEST(PpAdapter, AFeedChangeShowsInTheNextRowsNamesAndRules) {
  auto snap = [](const std::string& id, const std::string& name) {
    return json{{"tableId", id},
                {"tableName", name},
                {"tableType", "BACCARAT"},
                {"tableLimits", {{"minBet", 1}, {"maxBet", 500}}},
                {"statistics", json::array({json::array({"BN", "---", "---", "---", "---", "---"})}).dump()}};
  };
  auto names_of = [](const std::vector<LobbyRow>& rows) {
    std::string out;
    for (const auto& r : rows) out += (out.empty() ? "" : ",") + r.name;
    return out;
  };
  struct Case {
    const char* what;
    json msg;           // the one message after the first read
    std::string names;  // the rows' names after it
    std::function<void(const std::vector<LobbyRow>&, const PpState&)> check;
  } cases[] = {
      {"a result",
       {{"tableId", "2"}, {"gameResult", json::array({{{"winner", "PLAYER_WIN"}, {"gameId", 50}}})}},
       "Baccarat 1,Baccarat 2",
       [](const auto& rows, const auto&) {
         EXPECT_EQ(rows[0].seq, "B");
         EXPECT_EQ(rows[1].seq, "BP");
         EXPECT_EQ(rows[1].extra["hand"], 2);
       }},
      {"a new name", snap("2", "Baccarat 3"), "Baccarat 1,Baccarat 3",
       [](const auto&, const auto& st) {
         EXPECT_EQ(st.ids.at("Baccarat 3"), "2");
         EXPECT_EQ(st.names.at("2"), "Baccarat 3");
       }},
      {"other rules", snap("1", "Lightning Baccarat 1"), "Baccarat 2,Lightning Baccarat 1",
       [](const auto&, const auto& st) {
         EXPECT_EQ(st.cfg_by_id.at("1")["profile"], "variant");
         EXPECT_EQ(st.cfg_by_id.at("2")["profile"], "standard");
       }},
      {"closed", {{"tableId", "2"}, {"tableOpen", false}}, "Baccarat 1,Baccarat 2",
       [](const auto& rows, const auto&) {
         EXPECT_EQ(rows[0].extra["phase"], "unknown");
         EXPECT_EQ(rows[1].extra["phase"], "closed");
       }},
      {"a new table", snap("0", "Baccarat 0"), "Baccarat 0,Baccarat 1,Baccarat 2",
       [](const auto&, const auto& st) { EXPECT_EQ(st.names.at("0"), "Baccarat 0"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    pp_feed::Tables t;
    pp_feed::apply_message(t, snap("1", "Baccarat 1"), 100);
    pp_feed::apply_message(t, snap("2", "Baccarat 2"), 100);
    rig.take(t, 101);
    ASSERT_EQ(names_of(rig.a->chrome_side().feed_tables(true)), "Baccarat 1,Baccarat 2");
    pp_feed::apply_message(t, c.msg, 102);
    rig.take(t, 103);
    const auto rows = rig.a->chrome_side().feed_tables(true);
    EXPECT_EQ(names_of(rows), c.names);
    if (rows.size() >= 2) c.check(rows, rig.a->snapshot());
  }
}

TEST(PpAdapter, RowsTablesAndNames) {
  Rig rig;
  auto rows = rig.a->chrome_side().feed_tables(true);
  ASSERT_EQ(rows.size(), 3u);
  rows[1].extra.edit()["shuffle"] = true;
  rows.push_back(rows[0]);
  rows.back().extra.edit()["open"] = false;
  rows.push_back(rows[0]);
  rows.back().extra.edit()["provider"] = "db";
  auto picked = rig.a->chrome_side().pick_tables(rows);
  ASSERT_EQ(picked.size(), 1u);  // 405 shuffles, 409 is a variant, closed and foreign rows go
  EXPECT_EQ(picked[0].name, "Baccarat 402");

  auto st = rig.a->snapshot();
  EXPECT_EQ(st.ids["Baccarat 405"], "405");
  EXPECT_EQ(st.names["409"], "Baccarat 409");
  EXPECT_EQ(st.cfg_by_id["402"]["profile"], "standard");
  EXPECT_EQ(st.cfg_by_id["402"]["payout"]["B"], 0.95);

  // no feed: no table list
  EXPECT_TRUE(rig.a->chrome_side().lobby_tables().empty());
  rig.alive = true;
  EXPECT_EQ(rig.a->chrome_side().lobby_tables(),
            (std::vector<std::string>{"Baccarat 402", "Baccarat 405", "Baccarat 409"}));
}

TEST(PpAdapter, RoomStateInTheEngineShape) {
  Rig rig;
  rig.a->chrome_side().feed_tables(true);
  rig.states = {room("c402", "$100.00", {0.2, 1, 5})};
  rig.states[0]["chips"][1]["dis"] = true;
  RoomState st = rig.a->room_side().state();
  EXPECT_EQ(st.status, std::optional<std::string>("open"));
  EXPECT_TRUE(st.bet_open);
  EXPECT_EQ(st.bead, "PBBP");
  EXPECT_EQ(st.balance, std::optional<double>(100.0));
  EXPECT_EQ(st.balance_text, std::optional<std::string>("$100.00"));
  EXPECT_TRUE(st.banker_six.empty());
  EXPECT_EQ(st.extra["tid"], "402");
  EXPECT_EQ(st.extra["name"], "Baccarat 402");
  EXPECT_EQ(st.extra["chips_v"], json::array({0.2, 1, 5}));
  EXPECT_EQ(st.extra["chips"][1], (json{{"label", "1"}, {"disabled", true}}));
  EXPECT_EQ(rig.a->room_side().chip_amount(st.chips[0].label), std::optional<double>(0.2));
  EXPECT_EQ(rig.a->room_side().phase(st.status, &st), "open");
  st.extra["left"] = 2.4;
  EXPECT_EQ(rig.a->room_side().phase(st.status, &st), "closed");

  // a code the live feed lacks: the error the engine retries, naming the code
  rig.states = {room("c777", "$1", {1})};
  rig.alive = true;
  try {
    rig.a->room_side().state();
    FAIL() << "no error";
  } catch (const chrome::CDPError& e) {
    EXPECT_STREQ(e.what(), "방 코드 c777 의 로비 자료가 없음");
  }
  // without a feed the room reads with an empty road
  rig.alive = false;
  EXPECT_EQ(rig.a->room_side().state().bead, "");
  // nothing to read
  rig.states = {json()};
  EXPECT_THROW(rig.a->room_side().state(), chrome::CDPError);

  EXPECT_EQ(rig.a->room_side().chip_amount("$0"), std::nullopt);
  EXPECT_EQ(rig.a->room_side().chip_amount("x"), std::nullopt);
  EXPECT_EQ(rig.a->room_side().chip_amount("2.5K"), std::optional<double>(2.5));
}

TEST(PpAdapter, OpensATableByItsNumberOrName) {
  Rig rig;
  pp_room::set_session({"ppgame.test", "sess-1", "77", "ko", "", 1.0});
  // a number the maps do not know
  EXPECT_TRUE(rig.a->chrome_side().open_table("402"));
  rig.a->chrome_side().feed_tables(true);
  EXPECT_TRUE(rig.a->chrome_side().open_table("Baccarat 405"));
  EXPECT_FALSE(rig.a->chrome_side().open_table("Nowhere"));
  EXPECT_EQ(rig.entered, (std::vector<std::string>{"402", "405"}));
  pp_room::set_session({});
}

TEST(PpAdapter, BankerRateOfTheLastBet) {
  Rig rig;
  EXPECT_DOUBLE_EQ(rig.a->banker_rate(false, 0.93), 0.93);
  EXPECT_EQ(banker_payout(json{{"B", 0.95}}), std::optional<double>(0.95));
  EXPECT_EQ(banker_payout(json{{"B", 0}}), std::nullopt);
  EXPECT_EQ(banker_payout(json{{"B", "x"}}), std::nullopt);
  EXPECT_EQ(banker_payout(json()), std::nullopt);
}

TEST(PpAdapter, DedicatedWhenFlaggedOrTheStakeTabPlaysEvolution) {
  Rig rig;
  config::set_casino_hosts("https://stake.test", "evo.test");
  auto page = [](const char* id, const char* url) { return DevToolsTarget{id, "page", url, "", ""}; };
  auto frame = [](const char* id, const char* url, const char* parent) {
    return DevToolsTarget{id, "iframe", url, "", parent};
  };
  struct {
    const char* what;
    bool flag;
    std::vector<DevToolsTarget> targets;
    bool dedicated;
  } cases[] = {
      {"plain stake tab", false, {page("S", "https://stake.test/casino")}, false},
      {"flag file", true, {page("S", "https://stake.test/casino")}, true},
      {"evolution frame in the stake tab", false,
       {page("S", "https://stake.test/casino"), frame("E", "https://evo.test/frontend/x", "S")}, true},
      {"evolution frame two levels down", false,
       {page("S", "https://stake.test/casino"), frame("M", "https://other.test/m", "S"),
        frame("E", "https://evo.test/frontend/x", "M")},
       true},
      {"evolution frame in another tab", false,
       {page("S", "https://stake.test/casino"), page("O", "https://x.test/"),
        frame("E", "https://evo.test/frontend/x", "O")},
       false},
      {"a loop of parents ends", false,
       {page("S", "https://stake.test/casino"), frame("A", "https://a.test/", "B"), frame("B", "https://b.test/", "A"),
        frame("E", "https://evo.test/frontend/x", "A")},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rig.flag = c.flag;
    rig.targets = c.targets;
    rig.stake = rig.targets[0];
    EXPECT_EQ(rig.a->_use_dedicated(), c.dedicated);
  }
  // the dedicated tab: a Pragmatic page off Stake's host
  rig.targets = {page("S", "https://stake.test/casino"), page("D", "https://ppgame.test/gs2c/game/load?ssid=1")};
  ASSERT_TRUE(rig.a->dedicated_tab());
  EXPECT_EQ(rig.a->dedicated_tab()->id, "D");
  rig.targets = {page("S", "https://stake.test/casino")};
  EXPECT_FALSE(rig.a->dedicated_tab());
}

TEST(PpAdapter, WidensANarrowWindowAtMostEveryThirtySeconds) {
  Rig rig;
  rig.stake = DevToolsTarget{"S", "page", "https://stake.test/", "ws://x", ""};
  rig.width = 1179;
  rig.a->_ensure_wide();
  rig.clock->advance(core::Seconds(10));
  rig.a->_ensure_wide();  // within 30 s: nothing
  EXPECT_EQ(rig.resized, (std::vector<std::pair<int, int>>{{1400, 960}}));
  rig.clock->advance(core::Seconds(30));
  rig.screen = std::make_pair(1366, 768);
  rig.a->_ensure_wide();
  EXPECT_EQ(rig.resized.back(), std::make_pair(1326, 700));
  ASSERT_FALSE(rig.log.empty());
  EXPECT_EQ(rig.log.back(), "크롬 창이 좁아(1179) 넓힘 → True");
  // wide enough: no attempt recorded, so the next narrow reading acts at once
  rig.clock->advance(core::Seconds(31));
  rig.width = 1180;
  rig.a->_ensure_wide();
  rig.width = 900;
  rig.a->_ensure_wide();
  EXPECT_EQ(rig.resized.size(), 3u);
}

TEST(PpAdapter, RefusalWaitsForTheBettingWindowToClose) {
  Rig rig;
  rig.states = {room("c402", "$1", {1}, "open"), room("c402", "$1", {1}, "open"), room("c402", "$1", {1}, "closed")};
  const double t0 = rig.clock->now();
  auto r = rig.a->room_side().place_bet("Banker", 1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, NOT_ARMED);
  EXPECT_DOUBLE_EQ(r.placed, 0);
  EXPECT_NEAR(rig.clock->now() - t0, 1.0, 1e-9);  // two open readings, half a second apart
  EXPECT_EQ(r.message.find("최소 배팅"), std::string::npos);
  // a window that never closes: at most twenty seconds
  rig.states = {room("c402", "$1", {1}, "open")};
  const double t1 = rig.clock->now();
  rig.a->room_side().place_bet("P", 1);
  EXPECT_NEAR(rig.clock->now() - t1, REFUSE_WAIT, 0.51);
}

TEST(PpAdapter, MissingNameLogsOnce) {
  testing::ScopedBase base;
  Rig rig;
  rig.a->missing_log()->note("chrome", "hard_lobby");
  rig.a->missing_log()->note("chrome", "hard_lobby");
  rig.a->missing_log()->note("room", "hard_lobby");
  const std::string log = core::read_file(config::data_path("chips.log")).value_or("");
  auto count = [&](const std::string& s) {
    int n = 0;
    for (auto at = log.find(s); at != std::string::npos; at = log.find(s, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("[PP] PP 에 없는 호출(무시): chrome.hard_lobby"), 1) << log;
  EXPECT_EQ(count("[PP] PP 에 없는 호출(무시): room.hard_lobby"), 1) << log;
}

}  // namespace
}  // namespace brisquel
