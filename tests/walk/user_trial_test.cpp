// A user's trial of the run controls on the real program, run by hand:
//
//   BRISQUEL_TRIAL_GAME=evo_baccarat|evo_blackjack|pp_blackjack window_walk --gtest_filter=UserTrial.<case>
//
// Each case plays the real program on the fixture casino as a user would and
// prints, at its steps, what the table's own ledger, the journal, the stakes
// written down, the outbox and the service's records hold, for a person to
// compare. Not run by ctest: each case takes minutes of real play.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <atomic>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "browser/chrome.h"
#include "browser/devtools.h"
#include "core/fileio.h"
#include "platform/process.h"
#include "support/build_paths.h"
#include "walk/walk.h"
#include "walk/walk_rig.h"

namespace brisquel::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string game_env() {
  const char* g = std::getenv("BRISQUEL_TRIAL_GAME");
  return g && *g ? g : "evo_blackjack";
}

struct Trial {
  std::string game = game_env();
  bool bj = game != "evo_baccarat";
  std::unique_ptr<WalkRig> rig;
  std::unique_ptr<Walk> walk;
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();

  Trial() {
    WalkRig::Options o;
    o.exe = brisquel::build_paths::brisquel_exe;
    o.lang = "en";
    o.game = game;
    rig = std::make_unique<WalkRig>(o);
    walk = std::make_unique<Walk>(*rig);
  }
  ~Trial() {
    if (std::getenv("BRISQUEL_TRIAL_KEEP")) {
      std::cout << "logs:" << rig->logs() << "\n";
    }
  }
  double now() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); }
  void say(const std::string& s) const { std::cout << "[" << static_cast<int>(now()) << "s] " << s << std::endl; }
  fs::path data() const { return rig->folder() / "app" / "data"; }

  // The controls.
  std::string start_btn() const { return bj ? "bj_foot_btn" : "start"; }
  std::string stop_btn() const { return bj ? "bj_foot_btn" : "stop"; }
  bool is_running(const json& st) const {
    if (bj) {
      const json* b = Walk::find(st, "bj_foot_btn");
      return b && b->value("text", "") == walk->t("stop");
    }
    return st.value("run_state", "") == "RUNNING";
  }
  bool is_idle(const json& st) const {
    if (bj) {
      const json* b = Walk::find(st, "bj_foot_btn");
      return b && b->value("text", "") == walk->t("start") && b->value("enabled", false);
    }
    return st.value("run_state", "") != "RUNNING" && !Walk::find(st, "stop") &&
           (Walk::usable(st, "start") || Walk::usable(st, "run_again"));
  }

  void sign_in() {
    // A notice at the start (stakes left unsettled) is read and closed first.
    walk->quietly([&] { return walk->wait("a notice", [](const json& st) { return !st.value("dialogs", json::array()).empty(); }, 4); });
    for (int i = 0; i < 5 && !walk->last().value("dialogs", json::array()).empty(); ++i) {
      json ok;
      for (const auto& d : walk->last()["dialogs"])
        for (const auto& w : d.value("widgets", json::array())) {
          if (!w.value("text", "").empty()) say("notice: " + w.value("text", ""));
          if (w.value("cls", "") == "QPushButton" && w.contains("seen")) ok = w["seen"];
        }
      if (ok.is_object()) rig->click(ok.value("x", 0) + ok.value("w", 0) / 2, ok.value("y", 0) + ok.value("h", 0) / 2, false);
      else rig->key("Return");
      walk->quietly([&] { return walk->wait("the notice closed", [](const json& st) { return st.value("dialogs", json::array()).empty(); }, 5); });
    }
    ASSERT_TRUE(walk->click("login_id")) << rig->logs();
    ASSERT_TRUE(rig->key("ctrl+a"));
    ASSERT_TRUE(rig->key("BackSpace"));
    ASSERT_TRUE(rig->type(WALK_USER));
    ASSERT_TRUE(walk->click("login_pw"));
    ASSERT_TRUE(rig->key("ctrl+a"));
    ASSERT_TRUE(rig->key("BackSpace"));
    ASSERT_TRUE(rig->type(WALK_PASSWORD));
    ASSERT_TRUE(walk->click("login_btn"));
    ASSERT_TRUE(walk->wait("signed in", [&](const json& st) {
      return bj ? st.value("state", "") == "BJ_MAIN" && is_idle(st) : st.value("state", "") == "MAIN";
    }, 60)) << rig->logs();
    say("signed in");
  }
  // Opens the casino (baccarat) so Start is offered.
  void open() {
    if (bj) return;
    // Signed in again beside a casino left open, the window is READY at once.
    auto ready = [&](const json& st) { return st.value("run_state", "") == "READY" && Walk::usable(st, "start"); };
    if (walk->quietly([&] { return walk->wait("READY", ready, 3); })) {
      say("casino still open");
      return;
    }
    ASSERT_TRUE(walk->press_until("open_stake", "the casino opening",
                                  [](const json& st) { return st.value("run_state", "") != "LOGGED_IN"; }))
        << rig->logs();
    ASSERT_TRUE(walk->wait("READY", [&](const json& st) { return st.value("run_state", "") == "READY" && Walk::usable(st, "start"); }, 90))
        << rig->logs();
    say("casino open");
  }
  void start() {
    ASSERT_TRUE(walk->click(start_btn()));
    ASSERT_TRUE(walk->wait("running", [&](const json& st) { return is_running(st); }, 120)) << rig->logs();
    say("running");
  }
  void begin() {
    ASSERT_TRUE(rig->start_program());
    sign_in();
    if (::testing::Test::HasFatalFailure()) return;
    open();
    if (::testing::Test::HasFatalFailure()) return;
    start();
  }

  // Stakes standing: marks in the data folder whose row is not in the
  // journal yet (a mark whose row is written stays until the next mark
  // crosses it off).
  std::vector<json> standing() const {
    const std::string rows = core::read_file(data() / (bj ? "bj_bets.csv" : "bets.csv")).value_or("");
    std::vector<json> out;
    for (auto& m : marks())
      if (rows.find("," + m.value("id", "") + ",") == std::string::npos) out.push_back(std::move(m));
    return out;
  }
  // Marks in the data folder.
  std::vector<json> marks() const {
    std::vector<json> marks;
    std::istringstream in(core::read_file(data() / "stakes_standing.jsonl").value_or(""));
    std::map<std::string, json> by;
    for (std::string line; std::getline(in, line);) {
      json j = json::parse(line, nullptr, false);
      if (!j.is_object()) continue;
      if (j.contains("clear")) by.erase(j["clear"].get<std::string>());
      else if (j.contains("id")) by[j["id"].get<std::string>()] = j;
    }
    for (auto& [k, v] : by) marks.push_back(v);
    return marks;
  }
  std::vector<std::string> journal() const {
    std::vector<std::string> rows;
    std::istringstream in(core::read_file(data() / (bj ? "bj_bets.csv" : "bets.csv")).value_or(""));
    std::string line;
    std::getline(in, line);  // header
    for (; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) rows.push_back(line);
    }
    return rows;
  }
  json outbox() const {
    json j = json::parse(core::read_file(data() / "bets_outbox.json").value_or("[]"), nullptr, false);
    return j.is_array() ? j : json::array();
  }
  std::vector<json> service_records() const {
    std::vector<json> out;
    for (const auto& r : rig->service().requests("/api/bets"))
      for (const auto& b : r.json.value("bets", json::array())) out.push_back(b);
    return out;
  }
  // The table's own payouts: baccarat's reported ledger, blackjack's page ledger
  // (read from every table tab).
  json bj_ledgers() const {
    json out = json::array();
    const auto text = core::read_file(data() / "chrome_port.txt");
    const int port = text ? std::atoi(text->c_str()) : 0;
    if (port <= 0) return out;
    try {
      const json list = json::parse(chrome::http_get(port, "/json/list", 4.0), nullptr, false);
      for (const auto& t : list) {
        if (t.value("type", "") != "page" || t.value("url", "").find(table_part()) == std::string::npos) continue;
        chrome::Page p(chrome::DevToolsTarget::from_json(t));
        // Evolution's table keeps a ledger of clicks and payouts; Pragmatic's its payouts.
        json l = p.eval("(() => { const fr = (w) => { try { if (w.__ledger || w.__payouts) return w; } catch (e) {} for (let i = 0; i < w.frames.length; i++) { const f = fr(w.frames[i]); if (f) return f; } return null; }; const w = fr(window); if (!w) return 'null'; if (!w.__ledger) return JSON.stringify({payouts: w.__payouts}); const L = w.__ledger; return JSON.stringify({payouts: L.payouts, total: L.total, clicks: L.clicks.length}); })()");
        out.push_back({{"tab", t.value("id", "")}, {"ledger", json::parse(l.get<std::string>(), nullptr, false)}});
      }
    } catch (const std::exception& e) {
      out.push_back({{"error", e.what()}});
    }
    return out;
  }
  std::string pages() const {
    const auto text = core::read_file(data() / "chrome_port.txt");
    const int port = text ? std::atoi(text->c_str()) : 0;
    std::string out;
    try {
      const json list = json::parse(chrome::http_get(port, "/json/list", 4.0), nullptr, false);
      for (const auto& t : list)
        if (t.value("type", "") == "page") out += "  " + t.value("url", "").substr(0, 140) + "\n";
    } catch (const std::exception&) {
    }
    return out;
  }
  int tabs(const std::string& part) const {
    const auto text = core::read_file(data() / "chrome_port.txt");
    const int port = text ? std::atoi(text->c_str()) : 0;
    int n = 0;
    try {
      const json list = json::parse(chrome::http_get(port, "/json/list", 4.0), nullptr, false);
      for (const auto& t : list)
        if (t.value("type", "") == "page" && t.value("url", "").find(part) != std::string::npos) ++n;
    } catch (const std::exception&) {
    }
    return n;
  }
  // A tab the user opens in the program's browser, in front: its target id.
  std::string user_tab(const std::string& url) const {
    const auto text = core::read_file(data() / "chrome_port.txt");
    const int port = text ? std::atoi(text->c_str()) : 0;
    const json version = json::parse(chrome::http_get(port, "/json/version", 4.0), nullptr, false);
    chrome::DevToolsTarget browser;
    browser.id = "browser";
    browser.type = "browser";
    browser.web_socket_debugger_url = version.value("webSocketDebuggerUrl", "");
    chrome::Page b(browser);
    return b.send("Target.createTarget", {{"url", url}}).value("targetId", "");
  }
  std::string log_text() const { return Walk::text_of(walk->last(), bj ? "bj_log" : "log"); }
  int port() const {
    const auto text = core::read_file(data() / "chrome_port.txt");
    return text ? std::atoi(text->c_str()) : 0;
  }
  // The page with target id `id` (null when the browser no longer lists it).
  json page(const std::string& id) const {
    const json l = json::parse(chrome::http_get(port(), "/json/list", 4.0), nullptr, false);
    for (const auto& p : l)
      if (p.value("id", "") == id) return p;
    return nullptr;
  }
  // The page of the table's address part (`part`) the program plays at: its
  // target id and address.
  std::pair<std::string, std::string> table_page(const std::string& part) const {
    const json l = json::parse(chrome::http_get(port(), "/json/list", 4.0), nullptr, false);
    for (const auto& p : l)
      if (p.value("type", "") == "page" && p.value("url", "").find(part) != std::string::npos)
        return {p.value("id", ""), p.value("url", "")};
    return {};
  }
  // What the table page `id` took: its chip clicks (blackjack) or payouts
  // (baccarat); -1 when it holds no table, -3 when it is gone.
  int clicks_in(const std::string& id) const {
    const json p = page(id);
    if (p.is_null()) return -3;
    chrome::Page pg(chrome::DevToolsTarget::from_json(p));
    const json v = pg.eval("(() => { const fr = (w) => { try { if (w.__ledger || w.__payouts) return w; } catch (e) {} for (let i = 0; i < w.frames.length; i++) { const f = fr(w.frames[i]); if (f) return f; } return null; }; const w = fr(window); return w ? (w.__ledger ? w.__ledger.clicks.length : w.__payouts.length) : -1; })()");
    return v.is_number() ? v.get<int>() : -2;
  }
  // The address part of the program's table page in this game.
  std::string table_part() const { return game == "pp_blackjack" ? "/desktop/" : bj ? "/bj/frontend/" : "stake.test"; }

  // Waits for a stake standing (a mark written).
  bool stake_stands(double seconds = 90) {
    return walk->wait("a stake standing", [&](const json&) { return !standing().empty(); }, seconds);
  }
  // Once a stake stands: its chip on the table, the result to come
  // (Evolution's blackjack table says what lies on it; the others are
  // given the moment a placement takes).
  bool chip_on_table() {
    if (game != "evo_blackjack") {
      std::this_thread::sleep_for(std::chrono::milliseconds(game == "pp_blackjack" ? 2500 : 1200));
      return true;
    }
    // A click after now with a total on the table: a chip of this hand (the
    // total of the hand before stays until the next round opens).
    auto seen = [&](const char* what) {
      const json l = bj_ledgers();
      return !l.empty() && l[0].contains("ledger") ? l[0]["ledger"].value(what, 0.0) : 0.0;
    };
    const double clicks = seen("clicks");
    return walk->wait("the chip on the table", [&](const json&) { return seen("clicks") > clicks && seen("total") > 0; }, 60);
  }
  bool hands(size_t n, double seconds = 120) {
    return walk->wait("hands booked", [&](const json&) { return journal().size() >= n; }, seconds);
  }

  void report(const std::string& what) {
    walk->wait("the window now", [](const json&) { return true; }, 5);
    say("== " + what);
    const auto rows = journal();
    std::cout << "journal rows: " << rows.size() << "\n";
    for (const auto& r : rows) std::cout << "  " << r << "\n";
    std::cout << "standing marks: " << standing().size() << "\n";
    std::cout << "outbox: " << outbox().size() << "\n";
    const auto recs = service_records();
    std::set<std::string> keys;
    for (const auto& r : recs) keys.insert(r.value("sess", json()).dump() + "/" + r.value("seq", json()).dump());
    std::cout << "service records: " << recs.size() << " (distinct sess/seq " << keys.size() << ")\n";
    for (const auto& r : recs) std::cout << "  " << r.dump() << "\n";
    if (bj) {
      std::cout << "table ledgers: " << bj_ledgers().dump() << "\n";
    } else {
      const Ledger l = rig->ledger();
      std::cout << "table ledger: hands " << l.hands << " settled " << l.settled << " pnl " << l.pnl << " balance " << l.balance << "\n";
    }
    std::cout << "run log:\n" << log_text() << "\n";
    std::cout << "error.log:\n" << core::read_file(data() / "error.log").value_or("") << "\n";
  }
  // Two clicks 150 ms apart on the middle of `name` as the screen shows it now.
  bool double_click_on(const std::string& name) {
    walk->wait("the window now", [](const json&) { return true; }, 5);
    const json* b = Walk::find(walk->last(), name);
    const json seen = b ? b->value("seen", json::object()) : json::object();
    if (seen.empty()) return false;
    say("double click on " + name);
    return rig->double_click(seen.value("x", 0) + seen.value("w", 0) / 2, seen.value("y", 0) + seen.value("h", 0) / 2, 150);
  }
  // The run ended after a Stop and stays ended; what the books hold then.
  bool ends_and_stays_ended(const std::string& what) {
    if (!walk->wait("ended", [&](const json& st) { return is_idle(st); }, 150)) return false;
    say("ended");
    const bool restarted = walk->quietly([&] { return walk->wait("restart", [&](const json& st) { return is_running(st); }, 8); });
    say(std::string("restarted by itself: ") + (restarted ? "YES" : "no"));
    report(what);
    return !restarted;
  }
  // Every change of the run controls shown, for `seconds`.
  void trace(double seconds) {
    std::string last;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      const json st = rig->state();
      std::string line = st.is_object() ? st.value("state", "") + "/" + st.value("run_state", "") : "";
      if (st.is_object())
        for (const auto& w : st.value("widgets", json::array())) {
          const std::string n = w.value("name", "");
          if (w.value("shown", false) && (n == "run_again" || n == "stop" || n == "start" || n == "restart" || n == "bj_foot_btn"))
            line += " " + n + (w.value("enabled", false) ? "+" : "-");
        }
      if (line != last) say(line);
      last = line;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

// Start, a few hands, Stop while a stake stands.
TEST(UserTrial, StopWhileAStakeStands) {
  Trial t;
  t.begin();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(t.hands(2)) << t.rig->logs();
  ASSERT_TRUE(t.stake_stands());
  t.say("stake stands; Stop");
  ASSERT_TRUE(t.walk->click(t.stop_btn()));
  ASSERT_TRUE(t.walk->wait("ended", [&](const json& st) { return t.is_idle(st); }, 150)) << t.rig->logs();
  t.say("ended");
  t.walk->quietly([&] { return t.walk->wait("outbox sent", [&](const json&) { return t.outbox().empty(); }, 30); });
  std::this_thread::sleep_for(std::chrono::seconds(8));
  t.report("after Stop");
}

// Double clicks on Open and Start, then on Stop while a stake stands.
TEST(UserTrial, DoubleClicks) {
  Trial t;
  ASSERT_TRUE(t.rig->start_program());
  t.sign_in();
  if (HasFatalFailure()) return;
  if (!t.bj) {
    ASSERT_TRUE(t.walk->click("open_stake"));
    ASSERT_TRUE(t.double_click_on("open_stake"));
    ASSERT_TRUE(t.walk->wait("READY", [&](const json& st) { return st.value("run_state", "") == "READY" && Walk::usable(st, "start"); }, 90));
    t.say("opened; pages " + std::to_string(t.tabs("")));
  }
  ASSERT_TRUE(t.walk->wait("Start usable", [&](const json& st) { return t.is_idle(st); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ASSERT_TRUE(t.double_click_on(t.start_btn()));
  ASSERT_TRUE(t.walk->wait("running", [&](const json& st) { return t.is_running(st); }, 120)) << t.rig->logs();
  t.say("running");
  ASSERT_TRUE(t.hands(2, 180)) << t.rig->logs();
  const bool still = !t.walk->quietly([&] { return t.walk->wait("stopped", [&](const json& st) { return !t.is_running(st); }, 3); });
  t.say(std::string("still running after two hands: ") + (still ? "yes" : "NO"));
  t.say("table tabs: " + std::to_string(t.tabs(t.bj ? "/bj/frontend/" : "evo")));
  t.report("after double Start");
  ASSERT_TRUE(t.stake_stands());
  ASSERT_TRUE(t.double_click_on(t.stop_btn()));
  EXPECT_TRUE(t.ends_and_stays_ended("after double Stop")) << t.rig->logs();
}

// A double click on Stop between hands (just after a result), and then
// a double click on Start.
TEST(UserTrial, DoubleClickOnStopBetweenHands) {
  Trial t;
  t.begin();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(t.hands(2)) << t.rig->logs();
  ASSERT_TRUE(t.hands(t.journal().size() + 1));
  t.say("just after a result; marks " + std::to_string(t.standing().size()));
  ASSERT_TRUE(t.double_click_on(t.stop_btn()));
  ASSERT_TRUE(t.ends_and_stays_ended("after the double Stop")) << t.rig->logs();
  ASSERT_TRUE(t.double_click_on(t.bj ? "bj_foot_btn" : Walk::find(t.walk->last(), "run_again") ? "run_again" : "start"));
  t.trace(12);
  ASSERT_TRUE(t.walk->wait("running", [&](const json& st) { return t.is_running(st); }, 120)) << t.rig->logs();
  const bool held = t.hands(t.journal().size() + 2, 120);
  t.say(std::string("two more hands while running: ") + (held ? "yes" : "NO"));
  t.report("after the double Start");
}

// Log out with a stake standing; then close the window with a stake standing.
TEST(UserTrial, LogOutThenCloseMidHand) {
  Trial t;
  t.begin();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(t.hands(1)) << t.rig->logs();
  ASSERT_TRUE(t.walk->click("", t.walk->t("tab_settings")));
  ASSERT_TRUE(t.walk->wait("logout", [&](const json& st) { return Walk::usable(st, "logout"); }, 30));
  ASSERT_TRUE(t.stake_stands());
  const size_t before = t.journal().size();
  t.say("stake stands; Log out (journal " + std::to_string(before) + ")");
  ASSERT_TRUE(t.walk->click("logout"));
  ASSERT_TRUE(t.walk->wait("sign-in screen", [](const json& st) { return st.value("state", "") == "LOGIN" && Walk::find(st, "login_id"); }, 150))
      << t.rig->logs();
  t.say("signed out; journal " + std::to_string(t.journal().size()) + ", marks " + std::to_string(t.standing().size()));
  t.report("after Log out");

  t.sign_in();
  if (HasFatalFailure()) return;
  t.open();
  if (HasFatalFailure()) return;
  if (!t.bj || !t.is_running(t.walk->last())) t.start();
  if (HasFatalFailure()) return;
  const size_t n = t.journal().size();
  ASSERT_TRUE(t.hands(n + 1)) << t.rig->logs();
  ASSERT_TRUE(t.stake_stands());
  t.say("stake stands; close the window");
  ASSERT_TRUE(t.rig->close_window());
  const auto rc = t.rig->wait_program(150);
  t.say(rc ? "program ended " + std::to_string(*rc) : std::string("program did NOT end"));
  t.report("after close");
}

// The table's tab closed mid-run, its chip on the table.
TEST(UserTrial, TableTabClosedMidRun) {
  Trial t;
  t.begin();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(t.hands(1)) << t.rig->logs();
  ASSERT_TRUE(t.stake_stands());
  ASSERT_TRUE(t.chip_on_table());
  const std::string part = game_env() == "pp_blackjack" ? "/desktop/" : t.bj ? "/bj/frontend/" : "stake.test";
  std::cout << t.pages();
  std::cout << "pages before: " << t.tabs("") << ", table pages " << t.tabs(part) << "\n";
  t.say("closing the table tab: " + std::to_string(t.rig->close_tabs(part)));
  const bool ended = t.walk->quietly([&] { return t.walk->wait("ended", [&](const json& st) { return t.is_idle(st); }, 120); });
  t.say(std::string("run ended: ") + (ended ? "yes" : "no"));
  std::this_thread::sleep_for(std::chrono::seconds(20));
  std::cout << t.pages();
  std::cout << "pages after: " << t.tabs("") << ", table pages " << t.tabs(part) << "\n";
  std::cout << Walk::summary(t.walk->last());
  t.report("after the tab closed");
}

// As above, with a tab of the same table the user opened beside it: the
// program neither reads its hand from that tab nor bets in it.
TEST(UserTrial, TableTabClosedBesideTheUsersOwn) {
  Trial t;
  t.begin();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(t.hands(1)) << t.rig->logs();
  const std::string part = game_env() == "pp_blackjack" ? "/desktop/" : t.bj ? "/bj/frontend/" : "stake.test";
  const auto port_text = core::read_file(t.data() / "chrome_port.txt");
  const int port = port_text ? std::atoi(port_text->c_str()) : 0;
  std::string table_url, prog_id;
  const json list = json::parse(chrome::http_get(port, "/json/list", 4.0), nullptr, false);
  for (const auto& p : list)
    if (p.value("type", "") == "page" && p.value("url", "").find(part) != std::string::npos) {
      table_url = p.value("url", "");
      prog_id = p.value("id", "");
    }
  ASSERT_FALSE(table_url.empty());
  const std::string user_id = t.user_tab(table_url);
  t.say("the user opened " + table_url + " as " + user_id);
  auto user_clicks = [&]() -> int {
    const json l = json::parse(chrome::http_get(port, "/json/list", 4.0), nullptr, false);
    for (const auto& p : l)
      if (p.value("id", "") == user_id) {
        chrome::Page pg(chrome::DevToolsTarget::from_json(p));
        const json v = pg.eval("(() => { const fr = (w) => { try { if (w.__ledger || w.__payouts) return w; } catch (e) {} for (let i = 0; i < w.frames.length; i++) { const f = fr(w.frames[i]); if (f) return f; } return null; }; const w = fr(window); return w ? (w.__ledger ? w.__ledger.clicks.length : w.__payouts.length) : -1; })()");
        return v.is_number() ? v.get<int>() : -2;
      }
    return -3;
  };
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const int clicks0 = user_clicks();
  ASSERT_TRUE(t.stake_stands());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::cout << t.pages();
  chrome::http_get(port, "/json/close/" + prog_id, 4.0);
  t.say("closed the program's table tab; the user's tab had " + std::to_string(clicks0) + " clicks");
  // The stake written down, then two hands more in a tab of the program's
  // own (baccarat waits out its result wait first).
  const size_t rows = t.journal().size();
  const bool went_on = t.hands(rows + 3, 240);
  t.say(std::string("two hands more after the stake was written: ") + (went_on ? "yes" : "NO"));
  std::cout << t.pages();
  t.say("the user's tab has " + std::to_string(user_clicks()) + " clicks now");
  t.report("after the program's tab closed beside the user's");
}

// A tab the user opens in front of the program's table, in the program's
// browser: the run goes on behind it, each stake whole in one hand, and the
// user's tab stays in front.
TEST(UserTrial, AUserTabInFront) {
  Trial t;
  if (t.bj) {
    // A stake of two, so each placement takes more than one chip (two is
    // made of the smallest chips on both providers).
    const fs::path path = t.data() / "settings.json";
    json s = json::parse(core::read_file(path).value_or("{}"));
    s["bj"]["base"] = 2;
    ASSERT_TRUE(core::atomic_write(path, s.dump(2)));
  }
  t.begin();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(t.hands(1)) << t.rig->logs();
  const auto port_text = core::read_file(t.data() / "chrome_port.txt");
  const int port = port_text ? std::atoi(port_text->c_str()) : 0;
  const json list = json::parse(chrome::http_get(port, "/json/list", 4.0), nullptr, false);
  std::string origin;
  for (const auto& p : list)
    if (p.value("type", "") == "page" && origin.empty()) {
      const std::string u = p.value("url", "");
      const auto host_end = u.find('/', u.find("//") + 2);
      origin = u.substr(0, host_end);
    }
  ASSERT_FALSE(origin.empty());
  const std::string user_id = t.user_tab(origin + "/tabs/plain.html");
  t.say("the user opened " + origin + "/tabs/plain.html in front as " + user_id);
  const size_t before = t.journal().size();
  const auto t_front = std::chrono::steady_clock::now();
  const bool played = t.hands(before + 6, 400);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t_front).count();
  t.say(std::string("six more hands behind the user's tab: ") + (played ? "yes" : "no") + " in " +
        std::to_string(static_cast<int>(secs)) + " s");
  const json l = json::parse(chrome::http_get(port, "/json/list", 4.0), nullptr, false);
  for (const auto& p : l)
    if (p.value("id", "") == user_id) {
      chrome::Page pg(chrome::DevToolsTarget::from_json(p));
      t.say("the user's tab is " + pg.eval("document.visibilityState").get<std::string>());
    }
  std::cout << t.pages();
  std::cout << "chips.log (placement ends):\n";
  std::istringstream chips(core::read_file(t.data() / "chips.log").value_or(""));
  for (std::string line; std::getline(chips, line);)
    if (line.find("끝") != std::string::npos || line.find("닫음") != std::string::npos) std::cout << "  " << line << "\n";
  t.report("after six hands behind the user's tab");
}

// The casino's address in this browser (scheme, host and port) and its
// home page, where a user's click on the casino's logo takes a tab.
std::pair<std::string, std::string> casino_home(const Trial& t) {
  const json l = json::parse(chrome::http_get(t.port(), "/json/list", 4.0), nullptr, false);
  for (const auto& p : l) {
    const std::string u = p.value("url", "");
    const auto host = u.find("//");
    if (p.value("type", "") != "page" || host == std::string::npos || u.find("stake.test") == std::string::npos) continue;
    const std::string origin = u.substr(0, u.find('/', host + 2));
    if (origin.find("stake.test") == std::string::npos) continue;
    return {origin, origin + (t.game == "pp_blackjack" ? "/casino/home" : "/")};
  }
  return {};
}

// The user takes the program's table tab to the casino's home page while a
// stake stands: the stake is written down (as unsettled when its result
// cannot be read), and the run goes on at a table in a tab of the
// program's own.
TEST(UserTrial, TableTabMovedAwayMidRun) {
  Trial t;
  t.begin();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(t.hands(1)) << t.rig->logs();
  ASSERT_TRUE(t.stake_stands());
  ASSERT_TRUE(t.chip_on_table());
  const auto [prog_id, table_url] = t.table_page(t.table_part());
  const auto [origin, home] = casino_home(t);
  ASSERT_FALSE(prog_id.empty());
  ASSERT_FALSE(home.empty());
  const size_t rows = t.journal().size();
  std::cout << t.pages();
  t.report("before the tab is moved");
  chrome::Page moved(chrome::DevToolsTarget::from_json(t.page(prog_id)));
  moved.send("Page.navigate", {{"url", home}});
  const auto at = std::chrono::steady_clock::now();
  auto secs = [&] { return static_cast<int>(std::chrono::duration<double>(std::chrono::steady_clock::now() - at).count()); };
  t.say("the user took the program's table tab " + prog_id + " from " + table_url + " to " + home);
  const bool written = t.walk->wait("the standing stake written", [&](const json&) { return t.standing().empty(); }, 240);
  t.say(std::string("the stake standing at the move written down: ") + (written ? "yes" : "NO") + " after " +
        std::to_string(secs()) + " s; journal " + std::to_string(rows) + " -> " + std::to_string(t.journal().size()));
  const bool went_on = t.hands(rows + 4, 300);
  t.say(std::string("three hands more after the move: ") + (went_on ? "yes" : "NO") + " after " + std::to_string(secs()) +
        " s; running " + (t.is_running(t.walk->last()) ? "yes" : "NO"));
  const json p = t.page(prog_id);
  t.say("the moved tab now: " + (p.is_null() ? std::string("closed") : p.value("url", "")) + ", table clicks in it " +
        std::to_string(t.clicks_in(prog_id)));
  std::cout << t.pages();
  t.report("after the program's table tab was moved away");
}

// The program closed mid-run and started again while the user keeps a tab
// of the same table and a casino tab of their own open in its browser: the
// program takes, moves, closes and clicks in neither, and plays in a tab of
// its own.
TEST(UserTrial, ARestartBesideTheUsersTabs) {
  Trial t;
  t.begin();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(t.hands(1)) << t.rig->logs();
  const auto [prog_id, table_url] = t.table_page(t.table_part());
  const auto [origin, home] = casino_home(t);
  ASSERT_FALSE(table_url.empty());
  ASSERT_FALSE(home.empty());
  const std::string user_table = t.user_tab(table_url), user_home = t.user_tab(home);
  t.say("the user opened " + table_url + " as " + user_table + " and " + home + " as " + user_home);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  auto user_tabs = [&] {
    const json a = t.page(user_table), b = t.page(user_home);
    return std::string("the user's table tab: ") + (a.is_null() ? "CLOSED" : a.value("url", "")) + " (clicks " +
           std::to_string(t.clicks_in(user_table)) + "); the user's casino tab: " + (b.is_null() ? "CLOSED" : b.value("url", ""));
  };
  t.say(user_tabs());
  t.say("close the window mid-run");
  ASSERT_TRUE(t.rig->close_window());
  const auto rc = t.rig->wait_program(150);
  t.say(rc ? "program ended " + std::to_string(*rc) : std::string("program did NOT end"));
  std::cout << t.pages();
  const size_t rows = t.journal().size();
  ASSERT_TRUE(t.rig->start_program());
  t.sign_in();
  if (HasFatalFailure()) return;
  t.open();
  if (HasFatalFailure()) return;
  t.say("after Open: " + user_tabs());
  std::cout << t.pages();
  if (!t.is_running(t.walk->last())) t.start();
  if (HasFatalFailure()) return;
  const bool played = t.hands(rows + 3, 300);
  t.say(std::string("three hands after the start again: ") + (played ? "yes" : "NO"));
  t.say(user_tabs());
  std::cout << t.pages();
  std::cout << "table pages: " << t.tabs(t.table_part()) << "\n";
  t.report("after a start again beside the user's tabs");
}

// The service's bet records: refused while `refuse` holds, else taken and kept.
struct RecordsDesk {
  std::shared_ptr<std::atomic<bool>> refuse = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::vector<json>> taken = std::make_shared<std::vector<json>>();
  std::shared_ptr<std::mutex> taken_m = std::make_shared<std::mutex>();
  explicit RecordsDesk(FakeService& service) {
    service.on("/api/bets", [refuse = refuse, taken = taken, taken_m = taken_m](const FakeRequest& r) {
      if (*refuse) return FakeResponse::json({{"ok", false}, {"reason", "busy"}});
      std::lock_guard g(*taken_m);
      for (const auto& b : r.json.value("bets", json::array())) taken->push_back(b);
      return FakeResponse::json({{"ok", true}});
    });
  }
  // What the service took, each record with its sess/seq, and how many distinct.
  void print() const {
    std::lock_guard g(*taken_m);
    std::set<std::string> keys;
    for (const auto& r : *taken) keys.insert(r.value("sess", json()).dump() + "/" + r.value("seq", json()).dump());
    std::cout << "records the service took: " << taken->size() << " (distinct " << keys.size() << ")\n";
    for (const auto& r : *taken)
      std::cout << "  " << r.value("room", "") << " " << r.value("res", "") << " " << r.value("amt", 0.0) << " "
                << r.value("pnl", 0.0) << " " << r.value("sess", "") << "/" << r.value("seq", 0) << "\n";
  }
};

// kill -9 with a stake standing (the service refusing records meanwhile,
// so the outbox holds some), and a start again with the service taking them.
TEST(UserTrial, KilledMidHandAndStartedAgain) {
  Trial t;
  RecordsDesk desk(t.rig->service());
  auto& refuse = desk.refuse;
  t.begin();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(t.hands(2)) << t.rig->logs();
  ASSERT_TRUE(t.stake_stands());
  t.say("kill -9 with a stake standing");
  ::kill(t.rig->program(), SIGKILL);
  t.rig->wait_program(10);
  t.report("after the kill");
  *refuse = false;
  ASSERT_TRUE(t.rig->start_program());
  t.sign_in();
  if (HasFatalFailure()) return;
  t.walk->quietly([&] { return t.walk->wait("outbox sent", [&](const json&) { return t.outbox().empty() && t.standing().empty(); }, 60); });
  std::this_thread::sleep_for(std::chrono::seconds(10));
  t.report("after the start again");
  desk.print();
}

// Runs `cmd` in a shell, saying it; true when it answered 0.
bool shell(Trial& t, const std::string& cmd) {
  t.say("$ " + cmd);
  return std::system(cmd.c_str()) == 0;
}

// The stakes standing that carry a settled hand's record (its outbox could not take it).
int marks_with_records(Trial& t) {
  int n = 0;
  for (const auto& m : t.standing()) n += m.contains("rec") ? 1 : 0;
  return n;
}

// After a kill: the program started again with the service taking records,
// until the outbox and the marks are empty; what everything holds then.
void start_again_and_send(Trial& t, RecordsDesk& desk) {
  *desk.refuse = false;
  ASSERT_TRUE(t.rig->start_program());
  t.sign_in();
  if (::testing::Test::HasFatalFailure()) return;
  t.walk->quietly([&] {
    return t.walk->wait("outbox sent", [&](const json&) { return t.outbox().empty() && t.standing().empty(); }, 60);
  });
  std::this_thread::sleep_for(std::chrono::seconds(10));
  t.report("after the start again");
  desk.print();
}

// The data folder turned read-only (chmod a-w; chattr +i as well, since the
// trial runs as root, who writes anywhere else) while the third hand's chips
// lie, the service refusing records; the hand settles; kill -9 ten seconds
// later; the folder writable again; a start. Every record reaches the
// service once and every hand is a settled row. `outbox_too`: the outbox
// file itself refuses writes as well (as when another program holds it), so
// the record is held in memory and in its stake's mark.
void read_only_then_kill(bool outbox_too) {
  Trial t;
  RecordsDesk desk(t.rig->service());
  t.begin();
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(t.hands(2)) << t.rig->logs();
  ASSERT_TRUE(t.stake_stands());
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the chips land
  const size_t rows = t.journal().size();
  const std::string data = t.data().string();
  t.say("hand " + std::to_string(rows + 1) + "'s chips lie; the data folder made read-only");
  const std::string locked = "'" + data + "'" + (outbox_too ? " '" + data + "/bets_outbox.json'" : "");
  ASSERT_TRUE(shell(t, "chmod a-w " + locked + " && chattr +i " + locked));
  ASSERT_TRUE(shell(t, "touch '" + data + "/probe' 2>&1 | head -1; ls -ld '" + data + "'; lsattr -d '" + data + "'"));
  const bool settled = t.walk->wait("the hand settled", [&](const json&) {
    return t.journal().size() > rows || marks_with_records(t) > 0;
  }, 150);
  t.say(std::string("settled: ") + (settled ? "yes" : "NO") + "; journal rows " + std::to_string(t.journal().size()) +
        ", marks carrying a record " + std::to_string(marks_with_records(t)));
  std::this_thread::sleep_for(std::chrono::seconds(10));
  std::cout << Walk::summary(t.walk->last());
  t.report("ten seconds after the hand settled in the read-only folder");
  t.say("kill -9");
  ::kill(t.rig->program(), SIGKILL);
  t.rig->wait_program(10);
  ASSERT_TRUE(shell(t, "chattr -i " + locked + " && chmod u+w " + locked));
  t.report("after the kill, the folder writable again");
  start_again_and_send(t, desk);
}

TEST(UserTrial, FolderReadOnlyWhileTheChipsLieThenAKill) { read_only_then_kill(false); }
TEST(UserTrial, FolderAndOutboxReadOnlyWhileTheChipsLieThenAKill) { read_only_then_kill(true); }

// A small disk (a tmpfs of 1 MiB) for the data folder: while the third hand's
// chips lie, the journal and the outbox are each 30 bytes short of a 4 KiB
// page (blank lines, and spaces before the list's end) and the rest of the
// disk is filled; the hand settles; the filler goes and the space returns;
// kill -9 once the waiting row is written; a start. The hand is a settled row
// and its record reaches the service once; the window named both files
// while they waited.
TEST(UserTrial, DiskFullWhileTheChipsLieThenSpaceThenAKill) {
  Trial t;
  RecordsDesk desk(t.rig->service());
  const std::string data = t.data().string();
  const std::string kept = (t.rig->folder() / "data-before").string();
  ASSERT_TRUE(shell(t, "cp -a '" + data + "' '" + kept + "' && mount -t tmpfs -o size=1m tmpfs '" + data +
                           "' && cp -a '" + kept + "/.' '" + data + "/' && df -h '" + data + "' | tail -1"));
  struct Unmount {
    Trial& t;
    std::string at;
    ~Unmount() {
      t.rig->wait_program(0);
      shell(t, "umount -l '" + at + "'");
    }
  } unmount{t, data};
  t.begin();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(t.hands(2)) << t.rig->logs();
  ASSERT_TRUE(t.stake_stands());
  const size_t rows = t.journal().size();
  const std::string journal = data + "/" + (t.bj ? "bj_bets.csv" : "bets.csv");
  const std::string outbox = data + "/bets_outbox.json";
  // 30 bytes short of a page: blank lines at the journal's end; spaces
  // before the outbox list's closing bracket.
  auto pad_to = [](const std::string& path, bool list) {
    std::error_code ec;
    const auto size = static_cast<long long>(fs::file_size(path, ec));
    if (ec) return std::string("no file");
    long long want = 4096 - 30 - size % 4096;
    if (want < 0) want += 4096;
    if (!list) {
      if (want % 2) want += 4096 - 1;  // whole line ends only
      std::string pad;
      for (long long i = 0; i < want / 2; ++i) pad += "\r\n";
      if (!core::append_file(path, pad)) return std::string("pad failed");
    } else {
      std::FILE* f = std::fopen(path.c_str(), "r+b");
      if (!f) return std::string("open failed");
      std::fseek(f, static_cast<long>(size - 1), SEEK_SET);
      const std::string pad = std::string(static_cast<std::size_t>(want), ' ') + "]";
      std::fwrite(pad.data(), 1, pad.size(), f);
      std::fclose(f);
    }
    return std::to_string(size) + " -> " + std::to_string(fs::file_size(path, ec));
  };
  t.say("hand " + std::to_string(rows + 1) + "'s chips lie; journal " + pad_to(journal, false) + ", outbox " +
        pad_to(outbox, true));
  ASSERT_TRUE(shell(t, "dd if=/dev/zero of='" + data + "/filler' bs=4k 2>&1 | tail -1; df -B1 '" + data + "' | tail -1"));
  const bool settled = t.walk->wait("the hand settled", [&](const json&) {
    const Ledger l = t.rig->ledger();
    return t.journal().size() > rows || marks_with_records(t) > 0 || (!t.bj && l.hands > static_cast<int>(rows));
  }, 150);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  t.say(std::string("settled: ") + (settled ? "yes" : "NO") + "; journal rows " + std::to_string(t.journal().size()) +
        ", marks carrying a record " + std::to_string(marks_with_records(t)));
  std::cout << Walk::summary(t.walk->last());
  t.report("the disk full, the hand settled");
  ASSERT_TRUE(shell(t, "rm '" + data + "/filler'; df -B1 '" + data + "' | tail -1"));
  const auto back = std::chrono::steady_clock::now();
  const bool written = t.walk->wait("the waiting row written", [&](const json&) { return t.journal().size() > rows; }, 60);
  t.say(std::string("row written after the space came back: ") + (written ? "yes" : "NO") + " in " +
        std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count()) + " s");
  std::cout << Walk::summary(t.walk->last());
  t.say("kill -9");
  ::kill(t.rig->program(), SIGKILL);
  t.rig->wait_program(10);
  t.report("after the kill");
  start_again_and_send(t, desk);
}

// Baccarat: a new bet table saved on the bet tab while the step-1 stake lies
// on the table. The journal shows each cycle's stakes; the run log says
// when the new plan waits and from which round it holds.
TEST(UserTrial, ANewTableSavedWhileTheStepOneStakeStands) {
  Trial t;
  t.begin();
  if (HasFatalFailure()) return;
  // The standing mark carries the row it would write: time,table,step,...
  auto step_one_stands = [&](const json&) {
    for (const auto& m : t.standing()) {
      std::istringstream row(m.value("row", ""));
      std::string field;
      for (int i = 0; i < 3 && std::getline(row, field, ','); ++i) {
      }
      if (field == "1") return true;
    }
    return false;
  };
  ASSERT_TRUE(t.hands(1)) << t.rig->logs();
  ASSERT_TRUE(t.walk->wait("a step-1 stake standing", step_one_stands, 180)) << t.rig->logs();
  t.say("step-1 stake stands; saving base 5,000 as a new table");
  ASSERT_TRUE(t.walk->click("", t.walk->t("tab_bet")));
  ASSERT_TRUE(t.walk->click("base_entry"));
  ASSERT_TRUE(t.rig->key("ctrl+a"));
  ASSERT_TRUE(t.rig->type("5000"));
  ASSERT_TRUE(t.walk->click("save_table"));
  t.say(std::string("saved; the stake still stands: ") + (step_one_stands(json()) ? "yes" : "no"));
  ASSERT_TRUE(t.walk->click("", t.walk->t("tab_run")));
  const size_t rows = t.journal().size();
  ASSERT_TRUE(t.hands(rows + 6, 300)) << t.rig->logs();
  t.walk->wait("the window now", [](const json&) { return true; }, 5);
  std::cout << "run log while running:\n" << t.log_text() << "\n";
  ASSERT_TRUE(t.walk->click("stop"));
  ASSERT_TRUE(t.walk->wait("ended", [&](const json& st) { return t.is_idle(st); }, 150)) << t.rig->logs();
  t.report("a new table saved while the step-1 stake stood");
}

// Baccarat: the settings file edited by hand between two runs (the base of
// the active table from 1,000 to 5,000), then Start: the first stake.
TEST(UserTrial, ASettingsEditBetweenRunsIsWhatStartBets) {
  Trial t;
  t.begin();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(t.hands(1)) << t.rig->logs();
  ASSERT_TRUE(t.walk->click("stop"));
  ASSERT_TRUE(t.walk->wait("ended", [&](const json& st) { return t.is_idle(st); }, 150)) << t.rig->logs();
  const size_t rows = t.journal().size();
  json s = json::parse(core::read_file(t.data() / "settings.json").value_or("{}"));
  auto& tb = s["bet_tables"][s.value("active_bet", 0)];
  tb["base"] = 5000;
  tb["raw"] = {5000, 10000, 20000};
  tb["amounts"] = {5000.0, 10000.0, 20000.0};
  core::atomic_write(t.data() / "settings.json", s.dump(2));
  t.say("settings.json edited by hand: base 5,000; Start");
  const std::string again = Walk::usable(t.walk->last(), "run_again") ? "run_again" : "start";
  ASSERT_TRUE(t.walk->click(again));
  ASSERT_TRUE(t.walk->wait("running", [&](const json& st) { return t.is_running(st); }, 120)) << t.rig->logs();
  ASSERT_TRUE(t.hands(rows + 1, 180)) << t.rig->logs();
  t.say("first row of the new run: " + t.journal().at(rows));
  ASSERT_TRUE(t.walk->click("stop"));
  t.walk->wait("ended", [&](const json& st) { return t.is_idle(st); }, 150);
  t.report("an edit between runs, then Start");
}

// Blackjack: the settings file edited by hand between two runs (the base
// bet from 1 to 2), then Start: the first stake, and what the window said.
TEST(UserTrial, ABlackjackSettingsEditBetweenRunsIsWhatStartBets) {
  Trial t;
  ASSERT_TRUE(t.bj) << "BRISQUEL_TRIAL_GAME=evo_blackjack or pp_blackjack";
  t.begin();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(t.hands(1)) << t.rig->logs();
  ASSERT_TRUE(t.walk->click(t.stop_btn()));
  ASSERT_TRUE(t.walk->wait("ended", [&](const json& st) { return t.is_idle(st); }, 150)) << t.rig->logs();
  const size_t rows = t.journal().size();
  json s = json::parse(core::read_file(t.data() / "settings.json").value_or("{}"));
  s["bj"]["base"] = 2;
  core::atomic_write(t.data() / "settings.json", s.dump(2));
  t.say("settings.json edited by hand: blackjack base 2; Start");
  ASSERT_TRUE(t.walk->click(t.start_btn()));
  ASSERT_TRUE(t.walk->wait("running", [&](const json& st) { return t.is_running(st); }, 120)) << t.rig->logs();
  for (const auto& d : t.walk->last().value("dialogs", json::array()))
    for (const auto& w : d.value("widgets", json::array()))
      if (!w.value("text", "").empty()) t.say("dialog: " + w.value("text", ""));
  ASSERT_TRUE(t.hands(rows + 1, 180)) << t.rig->logs();
  t.say("first row of the new run: " + t.journal().at(rows));
  ASSERT_TRUE(t.walk->click(t.stop_btn()));
  t.walk->wait("ended", [&](const json& st) { return t.is_idle(st); }, 150);
  t.report("an edit between runs, then Start");
}

// A program that answers like a browser on the port the program saved:
// Open starts the program's own browser on another port, the casino opens
// there, and the stranger is sent nothing.
TEST(UserTrial, AStrangerOnTheSavedPortGetsNothing) {
  Trial t;
  ASSERT_TRUE(t.rig->start_program());
  t.sign_in();
  if (HasFatalFailure()) return;
  const int saved = std::atoi(core::read_file(t.data() / "chrome_port.txt").value_or("0").c_str());
  ASSERT_GT(saved, 0);
  const fs::path seen = t.rig->folder() / "stranger-seen.txt";
  ASSERT_TRUE(core::atomic_write(seen, ""));
  const auto stranger = platform::spawn_detached(build_paths::devtools_stranger_exe, {std::to_string(saved), seen.string()});
  ASSERT_TRUE(stranger);
  for (int i = 0; i < 500 && !chrome::port_in_use(saved); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  t.say("a stranger answers on the saved port " + std::to_string(saved));
  t.open();
  const int now = std::atoi(core::read_file(t.data() / "chrome_port.txt").value_or("0").c_str());
  platform::kill_process(*stranger);
  t.say("the program's browser is on port " + std::to_string(now) + "; the stranger saw [" +
        core::read_file(seen).value_or("?") + "]");
  EXPECT_NE(now, saved);
  EXPECT_EQ(core::read_file(seen), "");
  const std::string log = core::read_file(t.data() / "error.log").value_or("");
  std::cout << log;
  EXPECT_NE(log.find("DevTools port " + std::to_string(saved) + " is held by a program that is not this program's browser"),
            std::string::npos);
}

}  // namespace
}  // namespace brisquel::testing
