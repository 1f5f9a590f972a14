// A walk through the real program as a user would take it: sign in with a
// wrong and then the right password, open the casino, Start, one bet placed
// and settled (the table's ledger and the run log agree), Stop, English and
// Thai, sign out, close. No screen on the way shows a raw message key or the
// generic error, and nothing the walk started is left running.
//
//   window_walk --by-hand [--lang xx] [--display :0] [--game evo_blackjack|pp_blackjack] [--again]
// sets the same program up and leaves it to a person (scripts/try-window);
// with --again a closed program is started again, its browser left running.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <set>
#include <thread>

#include "core/fileio.h"
#include "platform/folder_lock.h"
#include "support/temp_dir.h"
#include "walk/walk.h"
#include "walk/walk_rig.h"
#include "support/build_paths.h"

namespace brisquel::testing {
namespace {

using nlohmann::json;

namespace fs = std::filesystem;

// The run log's result lines (newest first, as the log shows them) and the
// running P&L each names.
std::vector<double> result_pnls(const std::string& log, const json& table) {
  std::vector<std::regex> results;
  std::vector<int> pnl_group;
  for (const char* key : {"ev_win", "ev_lose", "ev_lose_reset", "ev_tie_win", "ev_press", "ev_press_done", "ev_press_lose"}) {
    const std::string text = table.value(key, "");
    if (text.empty()) continue;
    // The group of "{pnl}" among the template's places.
    static const std::regex place(R"(\{([a-z_]+)\})");
    int group = 0, at = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), place); it != std::sregex_iterator(); ++it) {
      ++at;
      if ((*it)[1] == "pnl") group = at;
    }
    if (!group) continue;
    results.push_back(template_pattern(text));
    pnl_group.push_back(group);
  }
  std::vector<double> out;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    for (size_t i = 0; i < results.size(); ++i) {
      std::smatch m;
      if (std::regex_search(line, m, results[i])) {
        out.push_back(money_value(m[pnl_group[i]]));
        break;
      }
    }
  return out;
}

TEST(WindowWalk, SignInRunABetLanguagesSignOutClose) {
  const auto began = std::chrono::steady_clock::now();
  WalkRig::Options o;
  o.exe = brisquel::build_paths::brisquel_exe;
  WalkRig rig(o);
  ASSERT_TRUE(rig.start_program());
  Walk walk(rig);
  const auto tables = load_tables();

  // Sign in: a wrong password is refused with its own message, the right one
  // opens the main screen.
  ASSERT_TRUE(walk.click("login_id")) << rig.logs();
  ASSERT_TRUE(rig.type(WALK_USER));
  ASSERT_TRUE(walk.click("login_pw"));
  ASSERT_TRUE(rig.type("wrong-pass"));
  ASSERT_TRUE(walk.click("login_btn"));
  ASSERT_TRUE(walk.wait("the refusal", [&](const json& st) { return Walk::text_of(st, "login_msg") == walk.t("login_fail"); }));
  EXPECT_EQ(walk.last().value("state", ""), "LOGIN");
  ASSERT_TRUE(walk.click("login_pw"));
  ASSERT_TRUE(rig.key("ctrl+a"));
  ASSERT_TRUE(rig.key("BackSpace"));
  ASSERT_TRUE(rig.type(WALK_PASSWORD));
  ASSERT_TRUE(walk.click("login_btn"));
  ASSERT_TRUE(walk.wait("the main screen", [](const json& st) { return st.value("state", "") == "MAIN" && st.value("user_id", json()) == WALK_USER; }));
  EXPECT_EQ(rig.service().count("/api/login"), 2u);

  // The casino: the browser opens on it, the lobby is read and the run is ready.
  // (The room list drawn when the lobby answers can move the button under a
  // press; a second press while the browser opens is one entry.)
  ASSERT_TRUE(walk.press_until("open_stake", "the casino opening",
                               [](const json& st) { return st.value("run_state", "") != "LOGGED_IN"; }))
      << rig.logs();
  ASSERT_TRUE(walk.wait("READY", [](const json& st) { return st.value("run_state", "") == "READY" && Walk::usable(st, "start"); }, 90))
      << rig.logs();

  // Start; the table takes a bet and settles it, and the run log books what
  // the table's ledger holds.
  ASSERT_TRUE(walk.click("start"));
  ASSERT_TRUE(walk.wait("RUNNING", [](const json& st) { return st.value("run_state", "") == "RUNNING"; }));
  Ledger seen;
  std::vector<double> pnls;
  const bool agree = walk.wait("a settled bet the log and the ledger agree on", [&](const json& st) {
    seen = rig.ledger();
    pnls = result_pnls(Walk::text_of(st, "log"), tables.at("ko"));
    return seen.hands >= 1 && pnls.size() == static_cast<size_t>(seen.hands) && pnls.front() == seen.pnl;
  }, 90);
  ASSERT_TRUE(agree) << "ledger: " << seen.hands << " hands, P&L " << seen.pnl << "; log results: " << pnls.size()
                     << (pnls.empty() ? "" : ", last P&L " + std::to_string(pnls.front())) << rig.logs();
  EXPECT_EQ(seen.settled, -seen.pnl);  // every hand bet Banker and the table dealt Player

  // Stop ends the run.
  ASSERT_TRUE(walk.click("stop"));
  ASSERT_TRUE(walk.wait("the run to end", [](const json& st) {
    const std::string rs = st.value("run_state", "");
    return rs != "RUNNING" && !Walk::find(st, "stop");
  }));

  // English, then Thai: the whole window in that language.
  for (const std::string lang : {"en", "th"}) {
    ASSERT_TRUE(walk.pick_from_menu("lang_box", lang, [&](const json& st) {
      const std::string tab = tables.at(lang).value("tab_settings", "");
      return st.value("lang", "") == lang && Walk::find(st, "", tab);
    }));
  }

  // Sign out from the settings tab, back to the sign-in screen.
  ASSERT_TRUE(walk.click("", walk.t("tab_settings")));
  ASSERT_TRUE(walk.press_until("logout", "the sign-in screen",
                               [](const json& st) { return st.value("state", "") == "LOGIN" && Walk::find(st, "login_id"); }));
  EXPECT_EQ(walk.last().value("user_id", json("x")), json());

  // Closing the window ends the program, and nothing it started but the
  // user's browser outlives it.
  ASSERT_TRUE(rig.close_window());
  const auto rc = rig.wait_program(45);
  ASSERT_TRUE(rc.has_value()) << "the program did not end after its window closed";
  EXPECT_EQ(*rc, 0) << rig.logs();
  for (const auto& [pid, cmd] : rig.leftovers())
    if (cmd.find("chrom") == std::string::npos && cmd.find("Xvfb") == std::string::npos)
      ADD_FAILURE() << "left running: " << pid << " " << cmd;
  rig.kill_all();
  EXPECT_TRUE(rig.leftovers().empty());

  std::cout << "walk took " << std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() << " s\n";
}

// Signed in with the casino's lobby open and no run: closing the window ends
// the process by its own path, not by the last-resort timer that ends a
// process whose shutdown hangs (the browser workers used to sit out their
// lobby waits first).
TEST(LinkShown, TheProgramEndsSoonAfterItsWindowCloses) {
  WalkRig::Options o;
  o.exe = brisquel::build_paths::brisquel_exe;
  o.lang = "en";
  WalkRig rig(o);
  ASSERT_TRUE(rig.start_program());
  Walk walk(rig);
  ASSERT_TRUE(walk.click("login_id")) << rig.logs();
  ASSERT_TRUE(rig.type(WALK_USER));
  ASSERT_TRUE(walk.click("login_pw"));
  ASSERT_TRUE(rig.type(WALK_PASSWORD));
  ASSERT_TRUE(walk.click("login_btn"));
  ASSERT_TRUE(walk.wait("the main screen", [](const json& st) { return st.value("state", "") == "MAIN"; }));
  ASSERT_TRUE(rig.service().wait_for("/api/heartbeat", 1, 60)) << rig.logs();
  // (The room list drawn when the lobby answers can move the button under a
  // press; a second press while the browser opens is one entry.)
  ASSERT_TRUE(walk.press_until("open_stake", "the casino opening",
                               [](const json& st) { return st.value("run_state", "") != "LOGGED_IN"; }))
      << rig.logs();
  ASSERT_TRUE(walk.wait("READY", [](const json& st) { return st.value("run_state", "") == "READY"; }, 90)) << rig.logs();

  ASSERT_TRUE(rig.close_window());
  const auto closed = std::chrono::steady_clock::now();
  const auto rc = rig.wait_program(45);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
  ASSERT_TRUE(rc.has_value()) << "the program did not end after its window closed" << rig.logs();
  EXPECT_EQ(*rc, 0) << rig.logs();
  std::cout << "the program ended " << took << " s after its window was asked to close\n";
  const std::string errors = core::read_file(rig.folder() / "app" / "data" / "error.log").value_or("");
  EXPECT_EQ(errors.find("ended forcibly"), std::string::npos) << "the last-resort timer ended it" << rig.logs();
  rig.kill_all();
}

// A start while another copy holds the data folder with its window closed
// (it is ending): the start waits for it and then opens its window; one that
// outwaits its patience says the other is still closing. Either way it ends
// with exit 0 and never says "already running". The closing copy is played
// by this test holding the folder's lock.
TEST(LinkShown, ASecondStartWhileTheFirstIsClosing) {
  struct Case {
    const char* what;
    bool released;  // the closing copy ends while the start waits
  };
  const Case cases[] = {
      {"the first ends meanwhile", true},
      {"the first outlasts the wait", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir work;
    const fs::path app = work.path() / "app", data = app / "data";
    fs::create_directories(data);
    fs::copy_file(brisquel::build_paths::brisquel_exe, app / "brisquel");
    fs::permissions(app / "brisquel", fs::perms::owner_all);
    std::ofstream(data / "settings.json") << R"({"lang": "en"})";
    std::ofstream(data / platform::FolderLock::WINDOW_FILE) << "";  // left by the first copy, no longer held
    auto held = std::make_unique<platform::FolderLock>(data);
    ASSERT_EQ(held->state(), platform::FolderLock::State::held);

    const fs::path out = work.path() / "out.txt";
    const std::string cmd = "cd '" + app.string() + "' && HOME='" + work.path().string() +
                            "' QT_QPA_PLATFORM=offscreen BRISQUEL_QUIT_AFTER_RENDER=1 BRISQUEL_CLOSING_WAIT=" +
                            (c.released ? "60" : "1") + " timeout 90 ./brisquel > '" + out.string() + "' 2>/dev/null";
    std::atomic<int> rc{-1};
    std::thread start([&] { rc = std::system(cmd.c_str()); });
    if (c.released) {
      // While the lock is held the start shows nothing and goes nowhere.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (std::chrono::steady_clock::now() < until && rc == -1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(rc.load(), -1) << "the start did not wait: " << core::read_file(out).value_or("");
      held.reset();
    }
    start.join();
    held.reset();
    EXPECT_EQ(rc.load(), 0);
    const std::string said = core::read_file(out).value_or("");
    // Its own start-up line when it went on; else the one line saying why not.
    EXPECT_EQ(said.rfind("Brisquel ", 0), 0u) << said;
    EXPECT_EQ(said.find("still closing") != std::string::npos, !c.released) << said;
    EXPECT_EQ(said.find("already running"), std::string::npos) << said;
  }
}

int by_hand(int argc, char** argv) {
  WalkRig::Options o;
  o.exe = brisquel::build_paths::brisquel_exe;
  bool again = false;
  for (int i = 2; i < argc; ++i)
    if (std::strcmp(argv[i], "--again") == 0) again = true;
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--lang") == 0) o.lang = argv[i + 1];
    if (std::strcmp(argv[i], "--display") == 0) o.display = argv[i + 1];
    if (std::strcmp(argv[i], "--game") == 0) o.game = argv[i + 1];
  }
  WalkRig rig(o);
  if (!rig.start_program()) {
    std::cerr << "the program did not start\n";
    return 1;
  }
  std::cout << "Brisquel runs on display " << rig.display() << " in " << rig.folder().string() << "\n"
            << "  service " << rig.service().url() << ", user " << WALK_USER << " / " << WALK_PASSWORD << "\n"
            << "  window state: " << (rig.folder() / "state.json").string() << "\n"
            << "Close the window (or press Ctrl-C) to end; everything started here ends with it." << std::endl;
  while (true) {
    if (auto code = rig.wait_program(1.0)) {
      if (!again) return 0;
      // A restart with the browser left running, as after a user's own close.
      std::cout << "the program ended (" << *code << "); it starts again, the browser kept" << std::endl;
      if (!rig.start_program()) return 1;
      continue;
    }
    const Ledger l = rig.ledger();
    static int hands = 0;
    if (l.hands != hands) {
      hands = l.hands;
      std::cout << "table ledger: " << l.hands << " hands, " << l.settled << " settled, P&L " << l.pnl << std::endl;
    }
  }
}

}  // namespace
}  // namespace brisquel::testing

int main(int argc, char** argv) {
  if (brisquel::testing::walk_watchdog_main(argc, argv)) return 0;
  if (argc > 1 && std::strcmp(argv[1], "--by-hand") == 0) return brisquel::testing::by_hand(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
