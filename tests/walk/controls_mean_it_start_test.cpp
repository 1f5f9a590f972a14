// The run controls do what the user pressed, tried in the real program on
// the fixture blackjack table as a user found the faults: a Start pressed
// just after the table's tab went away starts nothing and leaves no start
// pending, so the run a later Stop ends stays ended; and the second click of
// a double click on Stop never starts a run.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "core/fileio.h"
#include "support/build_paths.h"
#include "walk/walk.h"
#include "walk/walk_rig.h"

namespace brisquel::testing {
namespace {

using nlohmann::json;

// The real seconds a run that was stopped is watched for starting again by
// itself (the fault restarted it within a second of the engine's end).
constexpr double QUIET_S = 6;

// The program signed in with the Evolution blackjack game, in English.
struct BjProgram {
  std::unique_ptr<WalkRig> rig;
  std::unique_ptr<Walk> walk;

  BjProgram() {
    WalkRig::Options o;
    o.exe = brisquel::build_paths::brisquel_exe;
    o.lang = "en";
    o.game = "evo_blackjack";
    rig = std::make_unique<WalkRig>(o);
    walk = std::make_unique<Walk>(*rig);
  }

  std::string logs() const { return rig->logs(); }

  static std::string foot(const json& st) { return Walk::text_of(st, "bj_foot_btn"); }
  bool foot_is(const json& st, const char* key, bool enabled) const {
    const json* b = Walk::find(st, "bj_foot_btn");
    return b && b->value("text", "") == walk->t(key) && b->value("enabled", false) == enabled;
  }
  // How many lines of the run log read as the event text of `key`.
  int log_lines(const json& st, const char* key) const {
    const std::regex pattern = template_pattern(walk->t(key));
    std::istringstream lines(Walk::text_of(st, "bj_log"));
    int n = 0;
    for (std::string line; std::getline(lines, line);)
      if (std::regex_search(line, pattern)) ++n;
    return n;
  }
  // The middle of the footer's button as the screen shows it now.
  std::pair<int, int> foot_at() const {
    const json* b = Walk::find(walk->last(), "bj_foot_btn");
    const json seen = b ? b->value("seen", json::object()) : json::object();
    return {seen.value("x", 0) + seen.value("w", 0) / 2, seen.value("y", 0) + seen.value("h", 0) / 2};
  }

  // Signs in and opens the table from the run tab; the engine starts by
  // itself once the table is readable.
  void sign_in_and_open() {
    ASSERT_TRUE(rig->start_program());
    ASSERT_TRUE(walk->click("login_id")) << logs();
    ASSERT_TRUE(rig->type(WALK_USER));
    ASSERT_TRUE(walk->click("login_pw"));
    ASSERT_TRUE(rig->type(WALK_PASSWORD));
    ASSERT_TRUE(walk->click("login_btn"));
    ASSERT_TRUE(walk->wait("the blackjack screen", [&](const json& st) {
      return st.value("state", "") == "BJ_MAIN" && foot_is(st, "start", true);
    })) << logs();
    ASSERT_TRUE(walk->click("bj_foot_btn"));
    ASSERT_TRUE(running(120)) << logs();
  }
  bool running(double seconds) {
    return walk->wait("the run", [&](const json& st) { return foot_is(st, "stop", true); }, seconds);
  }
  bool ended(double seconds) {
    return walk->wait("the run to end", [&](const json& st) { return foot_is(st, "start", true); }, seconds);
  }
  // Waits for a hand booked after the ones the log shows now.
  bool next_hand() {
    const int before = log_lines(walk->last(), "bj_ev_hand_done");
    return walk->wait("a booked hand", [&](const json& st) { return log_lines(st, "bj_ev_hand_done") > before; }, 90);
  }
  // After a Stop has ended the run: no run starts again by itself.
  void stays_ended() {
    const auto since = std::chrono::steady_clock::now();
    const bool restarted = walk->quietly([&] {
      return walk->wait("a run nobody started", [&](const json& st) { return foot(st) == walk->t("stop"); }, QUIET_S);
    });
    EXPECT_FALSE(restarted) << "a run started by itself "
                            << std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count()
                            << " s after the Stop had ended the last one:\n"
                            << Walk::summary(walk->last());
  }
};

// The table's tab goes away right after a Stop and Start is pressed at once,
// as a user found the fault. If the window had not yet seen the table go,
// that Start starts no engine and says why, and the run tab offers Start
// (which opens the table) again; if it had, the press opens the table and
// starts the run. Either way a run that plays is one with its Stop on view,
// and the Stop that ends it leaves it ended.
TEST(ControlsMeanIt, AStartWhileTheTableIsGoneLeavesNoStartBehind) {
  BjProgram p;
  p.sign_in_and_open();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(p.next_hand()) << p.logs();
  ASSERT_TRUE(p.walk->click("bj_foot_btn"));  // Stop
  ASSERT_TRUE(p.ended(90)) << p.logs();
  const auto [x, y] = p.foot_at();

  ASSERT_TRUE(p.rig->raise_window());
  ASSERT_TRUE(p.rig->move(x, y));  // the pointer already on Start
  ASSERT_EQ(p.rig->close_tabs("/bj/frontend/"), 1);
  ASSERT_TRUE(p.rig->click_here());  // Start, at once
  // What the press did shows: a refusal that says why, or a run with its Stop.
  bool refused = false;
  ASSERT_TRUE(p.walk->wait("the press to start a run or say why not", [&](const json& st) {
    refused = Walk::find(st, "bj_refusal") && p.foot_is(st, "start", true);
    return refused || p.foot_is(st, "stop", true);
  }, 30)) << "a Start without a table left the window on:\n"
          << Walk::summary(p.walk->last());
  std::cout << (refused ? "the press met the table's old face and was refused\n"
                        : "the press met the entry's face and opened the table\n");
  if (refused) {
    // Start again opens the table and the run starts.
    ASSERT_TRUE(p.walk->wait("the entry's Start", [&](const json& st) {
      return p.foot_is(st, "start", true) && !Walk::find(st, "bj_status_card");
    }, 30));
    ASSERT_TRUE(p.walk->click("bj_foot_btn"));
    ASSERT_TRUE(p.running(120)) << p.logs();
  }
  ASSERT_TRUE(p.next_hand()) << p.logs();
  ASSERT_TRUE(p.walk->click("bj_foot_btn"));  // Stop
  ASSERT_TRUE(p.ended(90)) << p.logs();
  p.stays_ended();
}

// Between hands Stop ends the run at once and Start takes its place: the
// second click of a double click on Stop lands on a Start that takes no press.
TEST(ControlsMeanIt, TheSecondClickOfADoubleClickOnStopStartsNoRun) {
  BjProgram p;
  p.sign_in_and_open();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(p.next_hand()) << p.logs();
  ASSERT_TRUE(p.next_hand()) << p.logs();  // just after a result: no stake stands
  const auto [x, y] = p.foot_at();
  ASSERT_TRUE(p.rig->double_click(x, y, 150));
  ASSERT_TRUE(p.ended(90)) << p.logs();
  p.stays_ended();
}

}  // namespace
}  // namespace brisquel::testing
