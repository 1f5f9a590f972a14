// A team played as people play it: three copies of the real program, each
// on a screen, a data folder and a casino of its own, signed in as the
// leader and two members of one team that the fake service keeps. The
// leader's Start all and Stop all, a member's own Start after the stop, a
// member cut off from the service, a member removed from the team, and a
// member's stop and start seen in the leader's total; and the leader at the
// cards: a ladder typed box by box, a per-member Start after Stop all, each
// card against its member's journal hand by hand, a member's program killed
// and started again, Remove and Disband asked first; and at the edges of a
// command: assignments no member could bet, a Start all made while a member
// was away, one box of a long ladder edited. Three browsers and
// three programs take minutes on a busy machine, so it runs only when asked:
//   window_walk --gtest_also_run_disabled_tests --gtest_filter=TeamWalk.*
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/fileio.h"
#include "core/journal_read.h"
#include "support/service/fake_team.h"
#include "walk/walk.h"

namespace brisquel::testing {
namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Player {
  std::string id;
  std::unique_ptr<WalkRig> rig;
  std::unique_ptr<Walk> walk;

  std::string token() const { return "tok-" + id; }
  json st() { return rig->state(); }
  std::string run_state() { return st().value("run_state", ""); }
  // The texts of every shown widget named `name`, in order.
  std::vector<std::string> texts(const std::string& name) {
    std::vector<std::string> out;
    const json s = st();
    for (const auto& w : s.value("widgets", json::array()))
      if (w.value("shown", false) && w.value("name", "") == name) out.push_back(w.value("text", ""));
    return out;
  }
  // The team's total as the panel shows it (scrolled out of view: "?").
  std::string total() {
    const auto t = texts("team_usd");
    return t.empty() ? "?" : t.front();
  }
  std::string said() {
    std::string out;
    for (const char* n : {"team_msg", "team_gone_msg"})
      for (const auto& t : texts(n)) out += (out.empty() ? "" : " | ") + t;
    return out;
  }
};

// The leader's cards as one line: each member's status, P&L and capital.
std::string cards(Player& p) {
  const auto names = p.texts("team_name"), status = p.texts("team_status"), pnl = p.texts("team_pnl"),
             cap = p.texts("team_capital");
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i)
    out += names[i] + ": " + (i < status.size() ? status[i] : "?") + " " + (i < pnl.size() ? pnl[i] : "?") + " / " +
           (i < cap.size() ? cap[i] : "?") + "; ";
  return out;
}

// Whether `w` lies within `outer` (both rectangles of the window's state).
bool inside(const json& outer, const json& w) {
  const int ox = outer.value("x", 0), oy = outer.value("y", 0), x = w.value("x", 0), y = w.value("y", 0);
  return x >= ox && y >= oy && x + w.value("w", 0) <= ox + outer.value("w", 0) &&
         y + w.value("h", 0) <= oy + outer.value("h", 0);
}

// The leader's card of `member` in one state (null when it has none).
json card_of(const json& st, const std::string& member) {
  const json widgets = st.value("widgets", json::array());
  for (const auto& c : widgets) {
    if (c.value("name", "") != "team_card") continue;
    for (const auto& n : widgets)
      if (n.value("name", "") == "team_name" && n.value("text", "") == member && inside(c, n)) return c;
  }
  return nullptr;
}

// The widgets named `name` on that card, in order.
std::vector<json> on_card(const json& st, const std::string& member, const std::string& name) {
  std::vector<json> out;
  const json card = card_of(st, member);
  if (card.is_null()) return out;
  for (const auto& w : st.value("widgets", json::array()))
    if (w.value("name", "") == name && inside(card, w)) out.push_back(w);
  return out;
}

// One settled hand of a member's own journal (bets.csv).
struct Row {
  int step = 0;
  double bet = 0, change = 0;
};

std::vector<Row> journal(Player& p) {
  std::vector<Row> out;
  const auto text = core::read_file(p.rig->folder() / "app" / "data" / "bets.csv");
  for (const auto& r : core::journal_rows_of(text.value_or("")))
    if (!r.at("change").empty())  // an unsettled stake has no change
      out.push_back({std::atoi(r.at("step").c_str()), std::atof(r.at("bet").c_str()), std::atof(r.at("change").c_str())});
  return out;
}

double sum(const std::vector<Row>& rows) {
  double s = 0;
  for (const auto& r : rows) s += r.change;
  return s;
}

// What the service holds of a member's last report.
std::string brief(const json& m) {
  json out;
  for (const char* k : {"state", "pnl", "cap", "sess", "alive"})
    if (m.contains(k)) out[k] = m[k];
  return out.dump();
}

class TeamWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto t0 = Clock::now();
    team = std::make_unique<FakeTeam>(FakeTeam::Options{[t0] { return since(t0); }, 20, "stop", 0, 0});
    for (const char* id : {"boss", "kim", "lee"}) {
      auto p = std::make_unique<Player>();
      p->id = id;
      WalkRig::Options o;
      o.exe = brisquel::build_paths::brisquel_exe;
      o.lang = "en";
      p->rig = std::make_unique<WalkRig>(o);
      const std::string tok = p->token(), uid = id;
      p->rig->service().on("/api/login", [tok, uid](const FakeRequest& r) {
        if (r.json.value("user_id", "") == uid && r.json.value("pw", "") == WALK_PASSWORD)
          return FakeResponse::json({{"ok", true}, {"token", tok}, {"user", {{"user_id", uid}}}});
        return FakeResponse::json({{"ok", false}, {"reason", "bad_login"}});
      });
      team->serve(p->rig->service());
      team->user(tok, id);
      p->walk = std::make_unique<Walk>(*p->rig);
      players.push_back(std::move(p));
    }
    team->form("boss", {"kim", "lee"});
  }

  Player& boss() { return *players[0]; }
  Player& kim() { return *players[1]; }
  Player& lee() { return *players[2]; }

  void sign_in_and_open(Player& p, bool start = true) {
    if (start) {
      ASSERT_TRUE(p.rig->start_program());
    }
    ASSERT_TRUE(p.walk->click("login_id"));
    ASSERT_TRUE(p.rig->key("ctrl+a"));  // a program started again remembers the name
    ASSERT_TRUE(p.rig->type(p.id));
    ASSERT_TRUE(p.walk->click("login_pw"));
    ASSERT_TRUE(p.rig->key("ctrl+a"));
    ASSERT_TRUE(p.rig->type(WALK_PASSWORD));
    ASSERT_TRUE(p.walk->click("login_btn"));
    ASSERT_TRUE(p.walk->wait("the main screen", [](const json& st) { return st.value("state", "") == "MAIN"; }));
    ASSERT_TRUE(p.walk->click("open_stake"));
    ASSERT_TRUE(p.walk->wait("READY", [](const json& st) { return st.value("run_state", "") == "READY"; }, 120));
    // The team panel opened out of its strip (a program started again
    // opens it as it was left).
    const bool open = p.walk->quietly(
        [&] { return p.walk->wait("the team panel", [](const json& st) { return Walk::find(st, "team_msg"); }, 5); });
    if (!open) {
      ASSERT_TRUE(p.walk->click("team_handle"));
    }
    ASSERT_TRUE(p.walk->wait("the team panel", [](const json& st) { return Walk::find(st, "team_msg"); }));
  }
  // Clicks the `index`th widget `name` on the card of `member` once two
  // reads a few frames apart place it alike; the team panel is scrolled
  // while the widget lies outside what it shows.
  bool click_on_card(Player& p, const std::string& member, const std::string& name, std::size_t index = 0) {
    json at;
    int seq = -1;
    for (int step = 0; step < 40; ++step) {
      json seen_st;
      const bool ok = p.walk->quietly([&] {
        return p.walk->wait(name + " on " + member + "'s card", [&](const json& st) {
          seen_st = st;
          const auto ws = on_card(st, member, name);
          if (ws.size() <= index || !ws[index].value("enabled", false) || !ws[index].contains("seen") ||
              ws[index]["seen"].value("h", 0) < std::min(ws[index].value("h", 0), 12)) {
            at = json();
            return false;
          }
          const json now = ws[index]["seen"];
          if (now != at) {
            at = now;
            seq = st.value("seq", 0);
            return false;
          }
          return st.value("seq", 0) >= seq + 2;
        }, 2);
      });
      if (ok) return p.rig->click(at.value("x", 0) + at.value("w", 0) / 2, at.value("y", 0) + at.value("h", 0) / 2);
      if (!at.is_null()) continue;
      // Not in view: one wheel step over the team panel towards it.
      const json* scroll = Walk::find(seen_st, "team_scroll");
      const auto ws = on_card(seen_st, member, name);
      if (!scroll || ws.size() <= index) continue;
      const json sv = scroll->value("seen", *scroll);
      const bool below = ws[index].value("y", 0) > sv.value("y", 0);
      p.rig->wheel(sv.value("x", 0) + sv.value("w", 0) / 2, sv.value("y", 0) + sv.value("h", 0) / 2, below ? 5 : 4);
    }
    ADD_FAILURE() << name << " on " << member << "'s card never came to the screen:\n" << Walk::summary(p.walk->last());
    return false;
  }
  // Clicks the button of an open dialog whose text is `text`.
  bool answer_dialog(Player& p, const std::string& text) {
    json at;
    if (!p.walk->wait("a dialog's " + text, [&](const json& st) {
          for (const auto& d : st.value("dialogs", json::array()))
            for (const auto& w : d.value("widgets", json::array()))
              if (w.value("text", "") == text && w.value("shown", false)) {
                at = w.value("seen", w);
                return true;
              }
          return false;
        }, 20))
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return p.rig->click(at.value("x", 0) + at.value("w", 0) / 2, at.value("y", 0) + at.value("h", 0) / 2, false);
  }
  // The P&L the leader's card shows for `member` (nothing while it shows none).
  std::optional<double> card_pnl(const std::string& member) {
    const auto ws = on_card(boss().st(), member, "team_pnl");
    if (ws.empty() || ws[0].value("text", "").empty()) return std::nullopt;
    return money_value(ws[0].value("text", ""));
  }
  // Hand by hand: after each of the member's next `hands` journal rows, the
  // leader's card comes to the journal's sum. Prints what it saw.
  void follow(Player& p, int hands, const std::string& label) {
    std::size_t had = journal(p).size();
    for (int i = 0; i < hands; ++i) {
      const bool next = p.walk->wait("hand " + std::to_string(had + 1) + " in " + p.id + "'s journal",
                                     [&](const json&) { return journal(p).size() > had; }, 120);
      if (!next) return;
      const auto rows = journal(p);
      had = rows.size();
      const double want = sum(rows);
      std::optional<double> shown;
      const auto t = Clock::now();
      const bool agree = boss().walk->quietly([&] {
        return boss().walk->wait("the card", [&](const json&) {
          shown = card_pnl(p.id);
          return shown && std::fabs(*shown - want) < 0.5;
        }, 25);
      });
      std::cout << label << ": " << p.id << "'s hand " << had << " (step " << rows.back().step << ", bet "
                << rows.back().bet << ", change " << rows.back().change << "): journal sum " << want
                << ", leader's card " << (shown ? std::to_string(*shown) : std::string("none"))
                << (agree ? " after " + std::to_string(since(t)) + " s" : " -- DISAGREE") << std::endl;
      EXPECT_TRUE(agree) << p.id << "'s card against the journal after hand " << had;
    }
  }

  bool running(Player& p, bool want, double secs = 60) {
    return p.walk->wait(p.id + (want ? " running" : " stopped"),
                        [&](const json& st) { return (st.value("run_state", "") == "RUNNING") == want; }, secs);
  }

  std::unique_ptr<FakeTeam> team;
  std::vector<std::unique_ptr<Player>> players;
};

TEST_F(TeamWalk, DISABLED_ALeaderAndTwoMembers) {
  for (auto& p : players) {
    sign_in_and_open(*p);
    if (HasFatalFailure()) return;
  }
  std::cout << "all three signed in, casino open" << std::endl;

  // Start all, a hand each, Stop all.
  ASSERT_TRUE(boss().walk->click("team_start_all"));
  for (auto& p : players) ASSERT_TRUE(running(*p, true)) << p->id;
  for (auto& p : players)
    ASSERT_TRUE(p->walk->wait("a hand", [&](const json&) { return p->rig->ledger().hands >= 1; }, 120)) << p->id;
  std::cout << "leader's cards while all run: " << cards(boss()) << std::endl;
  ASSERT_TRUE(boss().walk->click("team_stop_all"));
  for (auto& p : players) ASSERT_TRUE(running(*p, false)) << p->id;
  std::cout << "after Stop all, kim says: " << kim().said() << std::endl;

  // The member's own start after Stop all holds.
  ASSERT_TRUE(kim().walk->click("team_my_start"));
  ASSERT_TRUE(running(kim(), true));
  const auto started = Clock::now();
  const bool undone = kim().walk->quietly([&] { return running(kim(), false, 25); });
  EXPECT_FALSE(undone) << "Start mine was undone after " << since(started) << " s";
  std::cout << "Start mine after Stop all: still running after " << since(started) << " s; the leader's panel: "
            << boss().said() << std::endl;

  // Kim cut off from the service while she runs.
  team->cut("kim", true);
  const auto cut = Clock::now();
  EXPECT_TRUE(running(kim(), false, 90));
  EXPECT_TRUE(kim().walk->wait("why", [&](const json&) { return kim().said().find("service") != std::string::npos; }, 15));
  std::cout << "kim cut off: stopped after " << since(cut) << " s; her panel says: " << kim().said() << std::endl;
  std::cout << "the leader's panel: " << boss().said() << "; cards: " << cards(boss()) << std::endl;
  // Once the service counts her gone, the leader's card says she does not answer.
  EXPECT_TRUE(boss().walk->wait("kim gone at the service", [&](const json&) {
    return !team->member("kim").value("alive", true);
  }, 60));
  std::this_thread::sleep_for(std::chrono::seconds(7));  // the leader's next read
  std::cout << "kim gone at the service after " << since(cut) << " s; the leader's panel: " << boss().said()
            << "; her card: " << json(on_card(boss().st(), "kim", "team_status")).dump() << std::endl;
  team->cut("kim", false);
  std::this_thread::sleep_for(std::chrono::seconds(12));
  std::cout << "kim back; the leader's panel: " << boss().said() << "; cards: " << cards(boss()) << std::endl;

  // Start all again; lee is removed while running.
  ASSERT_TRUE(boss().walk->click("team_start_all"));
  for (auto& p : players) ASSERT_TRUE(running(*p, true)) << p->id;
  team->remove("lee");
  const auto removed = Clock::now();
  EXPECT_TRUE(running(lee(), false, 60));
  const double lee_stopped = since(removed);
  EXPECT_TRUE(lee().walk->wait("why", [](const json& st) { return Walk::find(st, "team_gone_msg"); }, 15));
  std::cout << "lee removed: stopped after " << lee_stopped << " s; his panel says: " << lee().said() << std::endl;

  // Kim's stop and start: the leader's total keeps her earlier hands.
  ASSERT_TRUE(kim().walk->wait("another hand", [&](const json&) { return kim().rig->ledger().hands >= 3; }, 120));
  ASSERT_TRUE(kim().walk->click("team_my_stop"));
  ASSERT_TRUE(running(kim(), false));
  std::this_thread::sleep_for(std::chrono::seconds(7));
  const Ledger before = kim().rig->ledger();
  std::cout << "kim stopped: her table's ledger " << before.pnl << "; her report " << brief(team->member("kim"))
            << "; leader: " << cards(boss())
            << " total " << boss().total() << std::endl;
  ASSERT_TRUE(kim().walk->click("team_my_start"));
  ASSERT_TRUE(running(kim(), true));
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(4));
    std::cout << "kim's new run +" << 4 * (i + 1) << " s: table ledger " << kim().rig->ledger().pnl
              << "; her report " << brief(team->member("kim")) << "; leader: " << cards(boss()) << " total "
              << boss().total() << std::endl;
  }
}

// The leader at the members' cards: a ladder typed box by box, a member's
// Start after Stop all, the card against the member's journal hand by hand,
// a member's program killed and started again, Remove and Disband while
// members bet.
TEST_F(TeamWalk, DISABLED_TheLeaderAtTheCards) {
  for (auto& p : players) {
    sign_in_and_open(*p);
    if (HasFatalFailure()) return;
  }
  std::cout << "all three signed in, casino open" << std::endl;

  const json typed = json::array({1200, 2400, 4800});
  auto held = [&] {
    for (const auto& m : team->record_for("boss").value("members", json::array()))
      if (m.value("user_id", "") == "kim") return m.value("assign", json::object()).value("ladder", json());
    return json();
  };
  auto boxes = [&] {
    std::vector<double> out;
    for (const auto& b : on_card(boss().st(), "kim", "team_box")) out.push_back(money_value(b.value("text", "")));
    return out;
  };
  // 1200, Tab, 2400, a click on the third box, 4800, Return in kim's boxes,
  // with pauses long enough for kim's reports and the leader's reads to
  // come in between.
  ASSERT_TRUE(boss().walk->wait("kim's three boxes", [](const json& st) { return on_card(st, "kim", "team_box").size() == 3; }, 60));
  ASSERT_TRUE(click_on_card(boss(), "kim", "team_box", 0));
  ASSERT_TRUE(boss().rig->key("ctrl+a"));
  ASSERT_TRUE(boss().rig->type("1200"));
  ASSERT_TRUE(boss().rig->key("Tab"));
  std::this_thread::sleep_for(std::chrono::seconds(7));
  ASSERT_TRUE(boss().rig->type("2400"));
  std::this_thread::sleep_for(std::chrono::seconds(7));
  ASSERT_TRUE(click_on_card(boss(), "kim", "team_box", 2));
  ASSERT_TRUE(boss().rig->key("ctrl+a"));
  ASSERT_TRUE(boss().rig->type("4800"));
  std::this_thread::sleep_for(std::chrono::seconds(7));
  std::cout << "before Return, kim's card shows " << json(boxes()).dump() << "; the service holds " << held().dump()
            << std::endl;
  ASSERT_TRUE(boss().rig->key("Return"));
  EXPECT_TRUE(boss().walk->wait("the typed ladder at the service", [&](const json&) { return held() == typed; }, 20))
      << "the service holds " << held().dump();
  std::this_thread::sleep_for(std::chrono::seconds(12));  // kim's reports before and after she takes it
  std::cout << "typed 1200 Tab 2400, a click, 4800 Return: the service holds " << held().dump() << "; kim's card shows "
            << json(boxes()).dump() << "; kim's report " << team->member("kim").value("info", json()).dump() << std::endl;
  EXPECT_EQ(boxes(), (std::vector<double>{1200, 2400, 4800}));

  // Start all: kim bets the typed ladder.
  ASSERT_TRUE(boss().walk->click("team_start_all"));
  for (auto& p : players) ASSERT_TRUE(running(*p, true)) << p->id;
  // What the members report while their runs begin (a run reports its
  // capital once it has read it).
  {
    std::set<std::string> seen;
    const auto t = Clock::now();
    while (since(t) < 20) {
      for (const char* id : {"kim", "lee"}) {
        const json m = team->member(id);
        const std::string line = std::string(id) + " " + m.value("state", "") + " cap " + json(m.value("cap", json())).dump() +
                                 " pnl " + json(m.value("pnl", json())).dump();
        if (seen.insert(line).second) std::cout << "  +" << since(t) << " s: " << line << std::endl;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  follow(kim(), 3, "Start all");
  for (const auto& r : journal(kim()))
    EXPECT_TRUE(r.bet == 1200 || r.bet == 2400 || r.bet == 4800) << "kim bet " << r.bet << " at step " << r.step;

  // Stop all, then the leader's Start on kim's card alone.
  ASSERT_TRUE(boss().walk->click("team_stop_all"));
  for (auto& p : players) ASSERT_TRUE(running(*p, false)) << p->id;
  ASSERT_TRUE(click_on_card(boss(), "kim", "team_m_start"));
  ASSERT_TRUE(running(kim(), true));
  const auto started = Clock::now();
  EXPECT_FALSE(kim().walk->quietly([&] { return running(kim(), false, 25); }))
      << "the leader's Start for kim was undone after " << since(started) << " s";
  EXPECT_NE(lee().run_state(), "RUNNING");
  std::cout << "Stop all, then Start on kim's card: kim " << kim().run_state() << " after " << since(started)
            << " s, lee " << lee().run_state() << ", boss " << boss().run_state() << "; the leader's panel: "
            << boss().said() << std::endl;
  follow(kim(), 3, "kim alone");

  // Kim's program killed mid-run and started again.
  const double before_kill = sum(journal(kim()));
  ::kill(kim().rig->program(), SIGKILL);
  kim().rig->wait_program(20);
  std::cout << "kim's program killed: her journal " << journal(kim()).size() << " hands, sum " << before_kill
            << "; her tally file " << core::read_file(kim().rig->folder() / "app" / "data" / "team_tally.json").value_or("none")
            << std::endl;
  std::filesystem::remove(kim().rig->folder() / "state.json");
  ASSERT_TRUE(kim().rig->start_program());
  // The hand the kill cut short is told of at the start, and is no fault.
  if (kim().walk->quietly([&] { return answer_dialog(kim(), kim().walk->t("dlg_ok")); }))
    std::cout << "kim's program started again and said: " << Walk::summary(kim().walk->last()) << std::endl;
  ASSERT_TRUE(kim().walk->wait("no box", [](const json& st) { return st.value("dialogs", json::array()).empty(); }));
  sign_in_and_open(kim(), false);
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(std::chrono::seconds(8));
  std::cout << "kim back, stopped: leader's card " << cards(boss()) << "; total " << boss().total()
            << "; her journal sum " << sum(journal(kim())) << "; her report " << brief(team->member("kim")) << std::endl;
  ASSERT_TRUE(click_on_card(boss(), "kim", "team_m_start"));
  ASSERT_TRUE(running(kim(), true));
  follow(kim(), 3, "kim restarted");

  // Lee started from his card, then removed from it while he bets.
  ASSERT_TRUE(click_on_card(boss(), "lee", "team_m_start"));
  ASSERT_TRUE(running(lee(), true));
  follow(lee(), 2, "lee alone");
  ASSERT_TRUE(click_on_card(boss(), "lee", "team_kick"));
  ASSERT_TRUE(answer_dialog(boss(), boss().walk->t("dlg_yes")));
  const auto removed = Clock::now();
  EXPECT_TRUE(running(lee(), false, 60));
  EXPECT_TRUE(lee().walk->wait("why", [](const json& st) { return Walk::find(st, "team_gone_msg"); }, 15));
  EXPECT_TRUE(boss().walk->wait("lee's card gone", [](const json& st) { return card_of(st, "lee").is_null(); }, 20));
  std::cout << "Remove on lee's card, Yes: lee stopped after " << since(removed) << " s; his panel: " << lee().said()
            << "; the leader's cards: " << cards(boss()) << std::endl;

  // Disband while kim bets.
  ASSERT_TRUE(boss().walk->click("team_leave"));
  ASSERT_TRUE(answer_dialog(boss(), boss().walk->t("dlg_yes")));
  const auto disbanded = Clock::now();
  EXPECT_TRUE(running(kim(), false, 60));
  std::cout << "Disband, Yes: kim stopped after " << since(disbanded) << " s; her panel: " << kim().said()
            << "; her journal " << journal(kim()).size() << " hands" << std::endl;
}

// At the edges of what a leader's command may do: assignments no member
// could bet (an amount of 1e12, a base of 1e18, steps of 0 and -5), passed
// on by the service to a member who bets, are refused with a reason the
// leader sees and nothing of them is bet; a Start all made while a member
// is away is not carried out when she signs in a minute later, only her own
// press starts her; one box of an 18-step ladder edited on the leader's
// card sends all 18 steps.
TEST_F(TeamWalk, DISABLED_AtTheEdgesOfACommand) {
  // Kim plays a fixed ladder of 18 steps, each within her balance.
  json ladder = json::array();
  for (int i = 0; i < 18; ++i) ladder.push_back(1000.0 + 100 * i);
  {
    const auto path = kim().rig->folder() / "app" / "data" / "settings.json";
    json s = json::parse(core::read_file(path).value_or("{}"));
    auto& t = s["bet_tables"][0];
    t["method"] = "fixed";
    t["steps"] = 18;
    t["raw"] = ladder;
    t["amounts"] = ladder;
    s["bet_method"] = "fixed";
    s["bet_base"] = 1000;
    s["fixed_amounts"] = ladder;
    s["martin_steps"] = 18;
    ASSERT_TRUE(core::atomic_write(path, s.dump(2)));
  }
  // Lee is away: her program is not started.
  for (Player* p : {&boss(), &kim()}) {
    sign_in_and_open(*p);
    if (HasFatalFailure()) return;
  }
  ASSERT_TRUE(boss().walk->click("team_start_all"));
  const auto start_all = Clock::now();
  for (Player* p : {&boss(), &kim()}) ASSERT_TRUE(running(*p, true)) << p->id;
  std::cout << "Start all with lee away; the service holds for lee: " << team->member("lee").dump() << std::endl;

  // Assignments no member could bet, one after another, while kim bets.
  auto settings_of = [](Player& p) {
    const json s = json::parse(core::read_file(p.rig->folder() / "app" / "data" / "settings.json").value_or("{}"), nullptr, false);
    return json{{"bet_method", s.value("bet_method", json())}, {"bet_base", s.value("bet_base", json())},
                {"fixed_amounts", s.value("fixed_amounts", json())}};
  };
  const json kept = settings_of(kim());
  for (const json& a : {json{{"ladder", {1000000000000.0}}}, json{{"base", 1e18}}, json{{"ladder", {0, -5}}}}) {
    const std::size_t rows = journal(kim()).size();
    team->assign("kim", a);
    const auto sent = Clock::now();
    EXPECT_TRUE(kim().walk->wait("kim's answer to " + a.dump(), [&](const json&) { return team->assign_acked("kim"); }, 30));
    const double answered = since(sent);
    EXPECT_TRUE(kim().walk->wait("two more of kim's hands", [&](const json&) { return journal(kim()).size() >= rows + 2; }, 120));
    std::this_thread::sleep_for(std::chrono::seconds(7));  // the leader's next read
    const auto rs = journal(kim());
    std::string bets;
    for (std::size_t i = rows; i < rs.size(); ++i) {
      bets += (bets.empty() ? "" : ", ") + std::to_string(static_cast<long long>(rs[i].bet));
      EXPECT_LE(rs[i].bet, 2700) << "kim bet " << rs[i].bet << " after " << a.dump();
    }
    const auto refused = on_card(boss().st(), "kim", "team_refused");
    std::cout << "assignment " << a.dump() << ": kim answered after " << answered << " s; her summary says "
              << team->member("kim").value("info", json::object()).value("assign_why", json()).dump() << "; her panel: "
              << kim().said() << "; her settings " << settings_of(kim()).dump() << "; her bets since: " << bets
              << "; the leader's card: " << (refused.empty() ? std::string("(no refusal shown)") : refused[0].value("text", ""))
              << std::endl;
    EXPECT_EQ(kim().said().find(kim().walk->t("ev_team_assign")), std::string::npos);
    EXPECT_EQ(settings_of(kim()), kept);
  }

  // Lee signs in a minute or more after the Start all: her program does not
  // start on it; her own Start does.
  const double waited = since(start_all);
  if (waited < 60) std::this_thread::sleep_for(std::chrono::duration<double>(60 - waited));
  sign_in_and_open(lee());
  if (HasFatalFailure()) return;
  const auto signed_in = Clock::now();
  const bool started = lee().walk->quietly([&] { return running(lee(), true, 25); });
  EXPECT_FALSE(started) << "lee started " << since(signed_in) << " s after her sign-in on the Start all made "
                        << since(start_all) << " s before";
  std::cout << "lee signed in " << static_cast<int>(since(start_all) - since(signed_in)) << " s after Start all: "
            << (started ? "STARTED" : "not started") << " in 25 s; her panel: " << lee().said() << "; her ledger "
            << lee().rig->ledger().hands << " hands; the leader's card: " << json(on_card(boss().st(), "lee", "team_status")).dump()
            << " " << json(on_card(boss().st(), "lee", "team_refused")).dump() << std::endl;
  ASSERT_TRUE(lee().walk->click("team_my_start"));
  EXPECT_TRUE(running(lee(), true));
  std::cout << "lee's own Start: " << lee().run_state() << std::endl;

  // One box of kim's 18 edited on the leader's card: all 18 steps are sent.
  ASSERT_TRUE(boss().walk->wait("kim's 18 boxes", [](const json& st) { return on_card(st, "kim", "team_box").size() == 18; }, 60))
      << json(on_card(boss().st(), "kim", "team_box").size()).dump();
  ASSERT_TRUE(click_on_card(boss(), "kim", "team_box", 0));
  ASSERT_TRUE(boss().rig->key("ctrl+a"));
  ASSERT_TRUE(boss().rig->type("1500"));
  ASSERT_TRUE(boss().rig->key("Return"));
  json want = ladder;
  want[0] = 1500;
  auto held = [&] {
    for (const auto& m : team->record_for("boss").value("members", json::array()))
      if (m.value("user_id", "") == "kim") return m.value("assign", json::object()).value("ladder", json());
    return json();
  };
  EXPECT_TRUE(boss().walk->wait("18 steps at the service", [&](const json&) { return held() == want; }, 20))
      << "the service holds " << held().dump();
  EXPECT_TRUE(kim().walk->wait("kim takes it", [&](const json&) { return team->assign_acked("kim"); }, 30));
  std::this_thread::sleep_for(std::chrono::seconds(8));
  std::cout << "box 1 of kim's 18 set to 1500, Return: the service holds " << held().size() << " steps " << held().dump()
            << "; kim's settings " << settings_of(kim()).dump() << "; kim's report "
            << team->member("kim").value("info", json::object()).value("lad", json()).dump() << "; her panel: " << kim().said()
            << "; the card's note: " << json(on_card(boss().st(), "kim", "team_lad_note")).dump() << std::endl;
  EXPECT_EQ(settings_of(kim())["fixed_amounts"], want);
  ASSERT_TRUE(boss().walk->click("team_stop_all"));
  for (auto& p : players) EXPECT_TRUE(running(*p, false)) << p->id;
}

}  // namespace
}  // namespace brisquel::testing
