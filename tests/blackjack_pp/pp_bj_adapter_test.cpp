// The Pragmatic blackjack entry adapter's choice of tables: which wanted
// table counts (the three drop rules and their log lines), the order in
// which tables are tried, at most three per entry and two per move, and
// the balance a move stores. The tables are entered by a stand-in for the
// one-table entry, so no browser is needed.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "blackjack/pp_bj_adapter.h"
#include "blackjack_pp/pp_bj_lobby_socket.h"
#include "browser/chrome.h"
#include "core/config.h"
#include "core/site_adapter.h"
#include "core/fileio.h"
#include "support/service/fake_service.h"
#include "support/temp_dir.h"

namespace brisquel::testing {
namespace {

using blackjack::BJLobbyRow;
using blackjack::PpBjAdapter;
using blackjack::PpBjLobby;
using json = nlohmann::json;

// Enters only the tables in `ok`; remembers every table tried.
class TryingAdapter : public PpBjAdapter {
 public:
  using PpBjAdapter::PpBjAdapter;
  // Takes the place of the browser entry. The try is written down before the answer, so a table
  // that fails to open is in the list too, in the order of the tries.
  bool _goto(const std::string& id, const std::string& kind) override {
    tried.push_back(id + ":" + kind);
    return ok.count(id) > 0;
  }
  std::set<std::string> ok;
  std::vector<std::string> tried;

 protected:
  // Waits between tries return at once, so a case with several refused tables takes no real time.
  void nap(double) override {}
};

// The rows are built from lobby messages by the program's own scan, not filled in by hand, so a
// change in how the scan reads a message shows in these tests too.
std::vector<BJLobbyRow> rows_of(const std::vector<json>& msgs) {
  blackjack::PpLobbyScan scan;
  for (const auto& m : msgs) scan.add(m);
  return scan.rows();
}

// Free seats of the seven-seat tables: 12 has seven, 11 six, 10 four, 14 three and 13 none.
// Minimums are 1 except 14 (2) and 12 (10). The two ONE tables differ in their minimum, 1 and 10.
// The expected orders below rest on these numbers, so a changed row changes them.
std::vector<BJLobbyRow> the_lobby() {
  const auto T = [](const char* id, const char* name, const char* type, double min, std::vector<int> taken) {
    return PpBjLobbySocket::table(id, name, type, std::string(type) == "ONEBJ" ? "oneblackjack" : "classicblackjack",
                                  min, std::move(taken), std::string(type) == "ONEBJ" ? "oneblackjack2" : "blackjack3");
  };
  return rows_of({T("10", "Blackjack 10", "BLACKJACK", 1, {1, 2, 3}), T("11", "Blackjack 11", "BLACKJACK", 1, {1}),
                  T("12", "Blackjack 12", "BLACKJACK", 10, {}), T("13", "Blackjack 13", "BLACKJACK", 1, {1, 2, 3, 4, 5, 6, 7}),
                  T("14", "Blackjack 14", "BLACKJACK", 2, {1, 2, 3, 4}), T("901", "One Blackjack 1", "ONEBJ", 1, {}),
                  T("902", "One Blackjack 2", "ONEBJ", 10, {})});
}

// Members are made in this order and destroyed in reverse: the base comes before all that reads or
// writes under the data folder, and the lobby before the adapter that is given it.
struct Rig {
  ScopedBase base;
  // The lobby socket does not answer: every scan keeps the rows given here.
  std::shared_ptr<PpBjLobby> lobby = std::make_shared<PpBjLobby>(PpBjLobby::Options{
      nullptr, [] { return pp_feed::LobbySocketConf{"ws" + FakeService::unreachable_url().substr(4) + "/ws", "c", "o"}; },
      [] { return std::string(); }});
  TryingAdapter A{pp_bj_room::driver(), lobby};
  Rig(const std::vector<BJLobbyRow>& rows) {
    chrome::set_port(std::stoi(FakeService::unreachable_url().substr(17)));  // no browser answers
    lobby->keep(rows);
  }
  std::string log() const { return core::read_file(config::data_path("chips.log")).value_or(""); }
};

TEST(BjPpAdapter, WhichWantedTableCountsAndTheOrderOfTries) {
  // A step1 of 0 sets no limit by the first stake, and an empty bal none by the balance. An empty
  // entered means that no table opened.
  struct Case {
    const char* what;
    const char* kind;
    std::optional<std::string> want;
    double step1;
    std::optional<double> bal;
    std::set<std::string> ok;
    std::vector<std::string> tried;
    std::optional<std::string> entered;
    const char* line;  // in chips.log ("" none)
  };
  // In the first case a first stake of 5 rules out 12 (minimum 10) and 13 is full, which leaves
  // 11, 10, 14 by free seats. With step1 0 table 12 is a candidate again and leads, as after the
  // unlisted 777. A wanted 12 is tried first even at a first stake of 5, since that limit drops a
  // wish only for ONE; the cap of three then leaves 14 out.
  const Case cases[] = {
      {"no wish: best seven-seat tables", "seat", {}, 5, {}, {}, {"11:seat", "10:seat", "14:seat"}, {}, ""},
      {"the first that opens wins", "seat", {}, 5, {}, {"10", "14"}, {"11:seat", "10:seat"}, "10", ""},
      {"a ONE id for a seven-seat entry is ignored", "seat", "901", 5, {}, {"11"}, {"11:seat"}, "11",
       "고른 방 One Blackjack 1 은 7자리 방 이 아니다 — 무시"},
      {"a seven-seat id for ONE is ignored", "inf", "10", 0, {}, {}, {"901:inf", "902:inf"}, {},
       "고른 방 Blackjack 10 은 ONE Blackjack 이 아니다 — 무시"},
      {"a wanted table above the balance", "seat", "12", 0, 5, {"12", "11"}, {"11:seat"}, "11",
       "고른 방 Blackjack 12 최소 10.0 > 잔액 5.0 — 다른 방으로"},
      {"a wanted ONE table above the first stake", "inf", "902", 5, {}, {"901", "902"}, {"901:inf"}, "901",
       "고른 방 One Blackjack 2 최소 10.0 > 1단계 5.0 — 다른 방으로"},
      {"a wanted seven-seat table above the first stake stays", "seat", "12", 5, {}, {},
       {"12:seat", "11:seat", "10:seat"}, {}, ""},
      {"a wanted full table stays", "seat", "13", 0, {}, {"13"}, {"13:seat"}, "13", ""},
      {"a wanted table the lobby does not list stays", "seat", "777", 0, {}, {}, {"777:seat", "12:seat", "11:seat"},
       {}, ""},
      {"a wanted candidate comes first, once", "seat", "10", 5, {}, {}, {"10:seat", "11:seat", "14:seat"}, {}, ""},
      {"an id that is not all digits counts as none", "seat", "12a", 5, {}, {}, {"11:seat", "10:seat", "14:seat"}, {},
       ""},
  };
  for (const auto& c : cases) {
    // A new rig for each case, so neither tries nor log lines carry over from the one before.
    Rig rig(the_lobby());
    rig.A.set_pref(c.step1, c.bal);
    rig.A.ok = c.ok;
    EXPECT_EQ(rig.A.resolve_and_enter(c.kind, c.want, {}, false), c.entered) << c.what;
    EXPECT_EQ(rig.A.tried, c.tried) << c.what;
    // A case without a line must log none of the drop messages; the text searched for in the else
    // branch is the start they all share.
    if (*c.line) EXPECT_NE(rig.log().find(c.line), std::string::npos) << c.what << "\n" << rig.log();
    else EXPECT_EQ(rig.log().find("고른 방"), std::string::npos) << c.what << "\n" << rig.log();
  }
}

TEST(BjPpAdapter, NoCandidateReadsTheLobbyAgainAndSaysWhy) {
  // The lobby holds one table, but of the other kind, so a seven-seat entry has no candidate
  // though the log counts one table.
  Rig rig(rows_of({PpBjLobbySocket::table("901", "One Blackjack 1", "ONEBJ", "oneblackjack", 1, {}, "oneblackjack2")}));
  std::vector<std::string> said;
  EXPECT_FALSE(rig.A.resolve_and_enter("seat", std::nullopt, [&](const std::string& s) { said.push_back(s); }, true));
  EXPECT_TRUE(rig.A.tried.empty());
  EXPECT_EQ(said, std::vector<std::string>{"wait_lobby"});
  const std::string log = rig.log();
  EXPECT_NE(log.find("빈 자리 방 없음 (로비 1개 · connect: "), std::string::npos) << log;
  EXPECT_NE(log.find(") — 다시 읽는다"), std::string::npos) << log;
}

TEST(BjPpAdapter, MoveTriesTwoTablesAndKeepsTheBalance) {
  Rig rig(the_lobby());
  rig.A.set_pref(5.0, std::nullopt);
  EXPECT_FALSE(rig.A.move({"11"}, 1.5, "seat"));  // nothing opens: the tab is parked
  // Of the tables left without 11, 12 is above the balance too and 13 is full, so 10 is the only
  // try.
  EXPECT_EQ(rig.A.tried, (std::vector<std::string>{"10:seat"}));  // 14's minimum 2 is above the balance
  EXPECT_EQ(rig.A.pref().bal, 1.5);
  EXPECT_EQ(rig.A.pref().step1, 5.0);

  rig.A.tried.clear();
  rig.A.ok = {"14"};
  // Clears the 1.5 that the first move stored; with it 14 would be ruled out again.
  rig.A.set_pref(5.0, std::nullopt);
  auto moved = rig.A.move({"11"}, std::nullopt, "seat");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->table_id, "14");
  EXPECT_EQ(moved->row.name, "Blackjack 14");
  EXPECT_EQ(rig.A.tried, (std::vector<std::string>{"10:seat", "14:seat"}));
}

TEST(BjPpAdapter, TheDispatchHandsOutThePragmaticModulesAndTheirSwitch) {
  ScopedBase base;
  // The chosen site and its modules are shared by the whole process, so the test starts from a
  // reset and ends with one.
  site_adapter::reset();
  blackjack::wire_pp_bj();
  const auto mods = blackjack::pp_bj_modules();
  site_adapter::set_site("stake", "pp_blackjack");
  EXPECT_EQ(site_adapter::bj_adapter_mod(), mods.A);
  EXPECT_EQ(site_adapter::bj_room_mod(), mods.R);
  // Choosing the site alone does not arm the driver; only the start of a run does.
  EXPECT_FALSE(pp_bj_room::armed());
  // Start arms it, and DRY follows the data-folder flag at that moment.
  core::atomic_write(config::data_path(pp_bj_room::DRY_FLAG), "");
  site_adapter::configure_run(config::Settings::object());
  EXPECT_TRUE(pp_bj_room::armed());
  EXPECT_TRUE(pp_bj_room::dry());
  site_adapter::disarm();
  EXPECT_FALSE(pp_bj_room::armed());
  // Removing the flag does not by itself change the mode: it is read when a run is configured,
  // hence the second call.
  std::filesystem::remove(config::data_path(pp_bj_room::DRY_FLAG));
  // This also arms the driver again after the disarm above, so the check after the change of site
  // sees a switch that was really on.
  site_adapter::configure_run(config::Settings::object());
  EXPECT_FALSE(pp_bj_room::dry());
  // Choosing a site switches both drivers off.
  site_adapter::set_site("stake", "evo_blackjack");
  EXPECT_FALSE(pp_bj_room::armed());
  EXPECT_NE(site_adapter::bj_adapter_mod(), mods.A);
  site_adapter::reset();
}

}  // namespace
}  // namespace brisquel::testing
