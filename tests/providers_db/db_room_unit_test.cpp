// DB table control without a browser: the phase of a snapshot, chip plans,
// side names, the refusals a bet gives before it opens a connection, the
// masking chips-log writer and the polling wait on a fake clock.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/clock.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/site_adapter.h"
#include "providers/db_room.h"
#include "providers/table_kit.h"
#include "support/temp_dir.h"

namespace brisquel {
namespace {

using db_room::json;

// The cases fix both units and precedence. `tab.left` is in milliseconds and comes back in seconds
// to one decimal (5449 gives 5.4), while `cd` is text already in seconds. A stop tip overrides a
// running countdown. A missing time still counts as open, but a time that has run out (-10) turns
// the phase to unknown and keeps its value.
TEST(DbPhase, FromStoreCountdownTipsAndSettlement) {
  const json route = {{"type", 2001}, {"tid", 812}};
  struct Case {
    const char* what;
    json st;
    const char* phase;
    std::optional<double> left;
  } cases[] = {
      {"nothing", nullptr, "unknown", std::nullopt},
      {"hall", {{"path", "/egret_x/hall"}, {"route", nullptr}}, "hall", std::nullopt},
      {"betting", {{"route", route}, {"tab", {{"st", 2}, {"left", 5449}}}}, "open", 5.4},
      {"betting, time unknown", {{"route", route}, {"tab", {{"st", 2}}}}, "open", std::nullopt},
      {"betting, time up", {{"route", route}, {"tab", {{"st", 2}, {"left", -10}}}}, "unknown", -0.0},
      {"countdown text", {{"route", route}, {"cd", "7"}}, "open", 7},
      {"countdown text, stop tip", {{"route", route}, {"cd", "7"}, {"tips", {"停止下注"}}}, "closed", std::nullopt},
      {"shuffle", {{"route", route}, {"tab", {{"st", 1}}}}, "wait", std::nullopt},
      {"dealing", {{"route", route}, {"tab", {{"st", 3}}}}, "closed", std::nullopt},
      {"settlement", {{"route", route}, {"settle", {{"cls", "settlement"}}}}, "closed", std::nullopt},
      {"no data", {{"route", route}, {"tab", {{"st", 0}}}, {"cd", ""}}, "unknown", std::nullopt},
  };
  for (const auto& c : cases) {
    auto [ph, left] = db_room::_phase(c.st);
    EXPECT_EQ(ph, c.phase) << c.what;
    // Presence is compared first; otherwise the guard below would silently skip a case where just
    // one side has a time.
    EXPECT_EQ(left.has_value(), c.left.has_value()) << c.what;
    if (left && c.left) {
      EXPECT_NEAR(*left, *c.left, 1e-9) << c.what;
    }
  }
}

// One snapshot feeds all the readers, with deliberate gaps: spot 3001 has no `mine`, 3003 holds
// just `dup`, and 3005 is absent.
TEST(DbReads, NamesSpotsAndChips) {
  json st = {{"route", {{"type", 2001}, {"tid", 812}}},
             {"tid", 812},
             {"header", "‹ 返回  百家乐 B04 ¥10-5000"},
             {"spots", {{"3002", {{"mine", 50}, {"ok", true}}}, {"3001", {{"ok", false}}}, {"3003", {{"dup", 1}}}}},
             {"chips", {{{"v", 100}}, {{"v", 10}}, {{"v", 0}}, {{"v", 10}}, {{"v", 50}}}},
             {"bal", 512.5}};
  // With no `tab` yet, the name is cut out of the header, without the back label, the table number
  // and the limits. Once `tab` carries a name, that one wins.
  EXPECT_EQ(db_room::table_name(st), "百家乐");
  st["tab"] = {{"name", "B04 百家乐"}};
  EXPECT_EQ(db_room::table_name(st), "B04 百家乐");
  EXPECT_TRUE(db_room::in_room(st));
  EXPECT_EQ(db_room::table_id(st), 812);
  EXPECT_EQ(db_room::balance(st), 512.5);
  // The zero chip is dropped, the repeated 10 is merged and the values come out ascending.
  EXPECT_EQ(db_room::chip_values(st), (std::vector<double>{10, 50, 100}));
  EXPECT_EQ(db_room::_mine(st, 3002), 50);
  EXPECT_EQ(db_room::_mine(st, 3001), 0);
  EXPECT_EQ(db_room::_mine(st, 3005), 0);
  // Spots without a stake of their own still get an entry, so the count is the three listed spots
  // and not just the one with money on it.
  EXPECT_EQ(db_room::_mine_all(st).size(), 3u);
  // An error mark outweighs a route that is otherwise valid for a room.
  json err = st;
  err["err"] = "layer_count_2";
  EXPECT_FALSE(db_room::in_room(err));
  EXPECT_FALSE(db_room::in_room(json{{"route", nullptr}, {"path", "/egret_x/hall"}}));
}

// The amount is first brought to whole units, then the largest chips are taken first. For 30 with
// chips 10 and 25 the plan takes 25 and leaves 5, although three tens would fit. With unit 0.01,
// 0.3 becomes 30 cents: one 0.25 chip, 0.05 left. An amount of 2.5 at unit 1 rounds to the even 2.
TEST(DbChipPlan, GreedyWholeUnitsAndCents) {
  struct Case {
    const char* what;
    double amount;
    std::vector<double> chips;
    int max_chips;
    double unit;
    std::vector<double> plan;
    double left;
  } cases[] = {
      {"160", 160, {10, 50, 100}, 20, 1, {100, 50, 10}, 0},
      {"25 with 10 and 50", 25, {10, 50}, 20, 1, {10, 10}, 5},
      {"210 with 10 only", 210, {10}, 20, 1, std::vector<double>(20, 10), 10},
      {"greedy, not a search", 30, {10, 25}, 20, 1, {25}, 5},
      {"half to even", 2.5, {1}, 20, 1, {1, 1}, 0},
      {"chips of nothing ignored", 20, {0, -5, 10, 10}, 20, 1, {10, 10}, 0},
      {"cents", 0.3, {0.1, 0.25}, 20, 0.01, {0.25}, 0.05},
      {"cents exact", 1.2, {0.2, 1}, 40, 0.01, {1, 0.2}, 0},
  };
  for (const auto& c : cases) {
    auto p = table_kit::chip_plan(c.amount, c.chips, c.max_chips, c.unit);
    ASSERT_TRUE(p) << c.what;
    // Chip values are compared exactly, so a plan must return the chip as it was given and not a
    // value recomputed from units; the remainder gets a tolerance.
    EXPECT_EQ(p->plan, c.plan) << c.what;
    EXPECT_NEAR(p->left, c.left, 1e-9) << c.what;
    EXPECT_EQ(p->ok(), c.left == 0 && !c.plan.empty()) << c.what;
  }
  // An amount that is not finite gives no plan at all, which differs from a plan with a remainder.
  EXPECT_FALSE(table_kit::chip_plan(std::numeric_limits<double>::quiet_NaN(), {10}, 20));
  EXPECT_FALSE(table_kit::chip_plan(std::numeric_limits<double>::infinity(), {10}, 20));
  // 210 in tens needs 21 chips, so this shows the cap at work just as long as `MAX_CHIPS` stays
  // below 21.
  EXPECT_EQ(db_room::chip_plan(210, {10}).plan.size(), static_cast<std::size_t>(db_room::MAX_CHIPS));
}

// Surrounding spaces and letter case do not matter. A stranger gives no id instead of a default,
// and "PP" must not match on its first letter.
TEST(DbSides, AliasesLettersAndStrangers) {
  struct Case {
    const char* side;
    std::optional<int> pid;
  } cases[] = {{"庄", 3001}, {" Player ", 3002}, {"타이", 3003}, {"b", 3001}, {"T", 3003},
               {"闲", 3002}, {"뱅", 3001},        {"X", std::nullopt}, {"", std::nullopt}, {"PP", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(db_room::_side_pid(c.side), c.pid) << c.side;
}

// The armed switch outlives a single test, so it is reset on both sides: a test starts unarmed and
// leaves nothing armed behind.
class DbBetRefusals : public ::testing::Test {
 protected:
  void SetUp() override { site_adapter::reset(); }
  void TearDown() override { site_adapter::reset(); }
};

TEST_F(DbBetRefusals, BeforeAnyConnection) {
  // Side and amount are both valid here, so the switch alone causes the refusal.
  auto r = db_room::place_bet("P", 100);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "ARMED 가 꺼져 있습니다 (db_room.ARMED = True 여야 배팅합니다)");
  EXPECT_FALSE(db_room::cancel_last());
  // Arming lets the cases below get past the first refusal and reach the side and amount checks.
  site_adapter::db_adapter()->set_armed(true);
  struct Case {
    const char* side;
    json amount;
    const char* message;
  } cases[] = {
      {"X", 100, "모르는 자리: X"},
      {"庄", "abc", "금액이 숫자가 아닙니다"},
      {"B", std::numeric_limits<double>::quiet_NaN(), "금액이 숫자가 아닙니다"},
      {"B", nullptr, "금액이 숫자가 아닙니다"},
      {"P", 0.4, "금액이 0 입니다"},
      {"P", -10, "금액이 0 입니다"},
  };
  // Text, NaN and null share the "not a number" message. 0.4 is a number but comes to 0 in whole
  // units, so it is refused like -10.
  for (const auto& c : cases) {
    auto res = db_room::place_bet(c.side, c.amount);
    EXPECT_FALSE(res.ok) << c.message;
    EXPECT_EQ(res.placed, 0) << c.message;
    EXPECT_EQ(res.message, c.message);
  }
}

// Just the value is replaced: the key and whatever follows the `&`, quote, semicolon or space stay
// readable. The last case shows that an ordinary bet line passes unchanged.
TEST(DbChipsLog, SessionValuesMaskedAndTagged) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"open https://g.test/x?ssid=abc123&table=812", "open https://g.test/x?ssid=***&table=812"},
      {R"({"token": "eyJhbGciOi", "id": 7})", R"({"token": "***", "id": 7})"},
      {"Cookie JSESSIONID=ABCDEF; lang=zh", "Cookie JSESSIONID=***; lang=zh"},
      {"params: q9z tail", "params: *** tail"},
      {"── P(3002) 160 시작", "── P(3002) 160 시작"},
  };
  for (const auto& c : cases) EXPECT_EQ(table_kit::mask_session(c.in), c.out);

  testing::TempDir dir;
  // This has to precede the `_clog` call, so that the line is written under the temporary
  // directory.
  config::set_base_dir(dir.path());
  db_room::_clog("token=secret 칩");
  auto text = core::read_file(config::data_path("chips.log"));
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(" [DB] token=*** 칩\n"), std::string::npos) << *text;
  EXPECT_EQ(text->find("secret"), std::string::npos);
}

// The balance is 100 minus the read count, so a snapshot tells which read produced it. The first
// wait sees 99, a null, 97 and then 96, which meets the condition. The null has to be kept from
// the condition, since indexing it by key would fail.
TEST(DbWait, PollsUntilTheConditionOrTheLimit) {
  auto clk = std::make_shared<core::FakeClock>();
  core::set_clock(clk);
  int reads = 0;
  auto snap = [&]() -> json {
    ++reads;
    if (reads == 2) return nullptr;  // an unreadable moment
    return {{"bal", 100 - reads}};
  };
  auto met = table_kit::wait(snap, [](const json& s) { return s["bal"] == 96; }, 1.0);
  EXPECT_TRUE(met.met);
  EXPECT_EQ(met.snap["bal"], 96);
  // Restarting the count replays the same sequence, null included. With a limit of 0.4 and a pause
  // of 0.1, the fourth read (96) is the last.
  reads = 0;
  // The first wait has already moved the fake clock, so elapsed time is measured from here.
  const double t0 = clk->now();
  auto missed = table_kit::wait(snap, [](const json&) { return false; }, 0.4, 0.1);
  EXPECT_FALSE(missed.met);
  EXPECT_EQ(missed.snap["bal"], 96);  // the last snapshot that read
  EXPECT_NEAR(clk->now() - t0, 0.4, 1e-9);
  // The clock is global; left in place, the fake one would also drive later tests in this process.
  core::set_clock(nullptr);
}

}  // namespace
}  // namespace brisquel
