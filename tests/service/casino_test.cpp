// The backend's casino side with a scripted lobby and room: entry workers
// and their step codes, the live snapshot and watchers, the bet-plan checks,
// and the tables board loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/cfgmap.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/guarded.h"
#include "core/page_read_error.h"
#include "core/settings_store.h"
#include "core/site_adapter.h"
#include "engine/engine.h"
#include "service/backend.h"
#include "support/fast_clock.h"
#include "support/latch.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace {

using brisquel::BoardReply;
using brisquel::GameBalance;
using brisquel::LobbyRow;
using brisquel::LobbySide;
using brisquel::PlaceBetResult;
using brisquel::ProgressFn;
using brisquel::RoomChip;
using brisquel::RoomSide;
using brisquel::RoomState;
using brisquel::WalletReading;
using brisquel::config::Settings;
using brisquel::service::Backend;
using brisquel::service::BackendWiring;
using nlohmann::json;
namespace core = brisquel::core;
namespace engine = brisquel::engine;
namespace cfgmap = brisquel::cfgmap;
using brisquel::testing::FastClock;

using brisquel::testing::Latch;
using brisquel::testing::eventually;

// One outcome of a scripted entry: "" succeeds, any other text is thrown.
struct Outcome {
  // The tests pass provider codes both bare and inside longer text ("TOKEN_EXPIRED", "CDP:
  // TOKEN_EXPIRED", "x NOT_LOGGED_IN"), so the backend must find a code within the message instead
  // of comparing the whole string.
  std::string error;
  bool typed = false;  // thrown as the provider's page error, else as a plain runtime error
};

// The lobby side, scripted per test. Each call is traced with the entry step
// the backend shows at that moment.
class ScriptedLobby final : public LobbySide {
 public:
  // Not owned. It stays null until the fixture's make() has built a backend; a call noted before
  // that gets an empty step.
  Backend* backend = nullptr;
  // Entry.
  std::vector<Outcome> enters;  // in turn; the last repeats
  std::function<void()> on_enter;  // runs inside each enter before its outcome
  // Atomic because watchers and entry workers read these on their own threads while a test flips
  // them.
  std::atomic<bool> running{true}, failed{false}, recovers{false}, ready{true};
  std::function<bool(double wait)> signed_in = [](double) { return true; };
  // Lobby and board.
  std::vector<std::string> tables;
  // Guarded by m_. Once watcher threads may be reading, change it through set_balance().
  std::optional<GameBalance> game_balance;
  WalletReading wallet;
  // Left empty it stands for a feed without rows, both in feed_tables() and in collect_roads().
  std::function<std::vector<LobbyRow>()> feed;
  std::atomic<bool> feed_up{true}, game_view{true}, reload_due{false};
  std::function<bool(const std::string&)> open_fn = [](const std::string&) { return true; };
  std::vector<std::string> board_replies;  // in turn; "" (or none left) answers an empty board
  // The arguments of one board_show() call. Absent optionals are stored as empty values, so a test
  // cannot tell "not passed" from "passed empty" here.
  struct Draw {
    std::vector<LobbyRow> rows;
    std::string room;
    std::vector<std::string> usable;
    json words;
    std::string sym, flt;
  };
  std::vector<Draw> draws;
  std::atomic<bool> collect_fails{false};

  std::vector<std::string> trace() {
    std::lock_guard g(m_);
    return trace_;
  }
  // The "@" is part of the prefix searched for, so the call name has to match in full: counting
  // "launch" skips "launch_fresh@start", and "open_table Speed Baccarat 1" would skip a table
  // whose name goes on after the 1. The step after the "@" is ignored.
  int count(const std::string& call) {
    std::lock_guard g(m_);
    return static_cast<int>(std::count_if(trace_.begin(), trace_.end(),
                                          [&](const std::string& t) { return t.rfind(call + "@", 0) == 0; }));
  }

  bool launch(const std::optional<std::string>&, bool fresh) override {
    note(fresh ? "launch_fresh" : "launch");
    return true;
  }
  bool is_logged_in(double wait) override {
    note("logged_in");
    return signed_in(wait);
  }
  // Takes its turn number, notes the call, runs the hook, reports progress and then plays the
  // outcome. The call is noted before progress is reported, so a first enter is traced at the step
  // set by the worker and an immediate second one at "open_lobby".
  bool enter_evolution(double, ProgressFn progress) override {
    std::size_t n;
    {
      std::lock_guard g(m_);
      n = entered_++;
    }
    // The lock above has been released by now: note() takes the same mutex, which is not
    // recursive, and would hang otherwise.
    note("enter");
    // Runs with no lock held, so a hook may park on a latch while the test thread goes on calling
    // count() and trace().
    if (on_enter) on_enter();
    if (progress) progress("open_lobby");
    // The index stops at the last outcome: with two scripted, a third call (n = 2) gets number 1
    // again. An empty script succeeds every time.
    Outcome o = enters.empty() ? Outcome{} : enters[std::min(n, enters.size() - 1)];
    if (o.error.empty()) return true;
    if (o.typed) throw brisquel::PageReadError(o.error);
    throw std::runtime_error(o.error);
  }
  bool evo_failed() override { return failed.load(); }
  bool recover_session(double) override {
    note("recover");
    return recovers.load();
  }
  bool evo_tab() override { return game_view.load(); }
  bool lobby_ready(double) override { return ready.load(); }
  std::string ensure_lobby() override { return ready ? "ok" : "failed"; }
  std::string goto_lobby(double) override {
    note("goto_lobby");
    // A later evo_tab() answers true, so a test that took the game view away can see the backend
    // bring it back by going to the lobby.
    game_view = true;
    return "ok";
  }
  std::optional<std::pair<int, int>> screen_too_short() override { return std::nullopt; }
  bool feed_alive() override { return feed_up.load(); }
  std::vector<LobbyRow> feed_tables(std::optional<bool>) override { return feed ? feed() : std::vector<LobbyRow>{}; }
  bool feed_restart() override {
    note("feed_restart");
    return true;
  }
  std::vector<LobbyRow> collect_roads(int, bool, bool, std::optional<bool> fav) override {
    // Noted before the possible throw, so a failed collection is counted too. The feed is marked
    // alive further down, on success alone.
    note(std::string("collect_roads fav=") + (fav.value_or(false) ? "1" : "0"));
    if (collect_fails) throw std::runtime_error("lobby gone");
    feed_up = true;
    return feed ? feed() : std::vector<LobbyRow>{};
  }
  // Baccarat: any name without "Roulette"; favourites only when asked.
  std::vector<LobbyRow> pick_tables(const std::vector<LobbyRow>& rows, bool favorites_only, bool baccarat_only) override {
    std::vector<LobbyRow> out;
    for (const auto& r : rows)
      if ((!baccarat_only || is_baccarat(r.name)) && (!favorites_only || r.fav)) out.push_back(r);
    return out;
  }
  bool is_baccarat(const std::string& name) override { return name.find("Roulette") == std::string::npos; }
  std::vector<std::string> lobby_tables(int, bool) override { return tables; }
  bool open_table(const std::string& name, int) override {
    note("open_table " + name);
    return open_fn(name);
  }
  bool lobby_reload_due() override { return reload_due.load(); }
  // The comma operator records the call and then yields true as the return value; the one-line
  // overrides below use the same form.
  std::optional<bool> show_overlay(const std::optional<std::vector<LobbyRow>>&) override { return note("overlay on"), true; }
  std::optional<bool> hide_overlay() override { return note("overlay off"), true; }
  std::optional<BoardReply> board_show(const std::vector<LobbyRow>& rows, const std::optional<std::string>& room,
                                       const std::optional<std::vector<std::string>>& usable,
                                       const std::optional<json>& words, const std::optional<std::string>& sym,
                                       const std::optional<std::string>& flt) override {
    // Locks directly and does not go through note(), so draws land in the draws list and are
    // absent from trace(). Tests that compare whole traces depend on that.
    std::lock_guard g(m_);
    draws.push_back({rows, room.value_or(""), usable.value_or(std::vector<std::string>{}), words.value_or(json()),
                     sym.value_or(""), flt.value_or("")});
    // A reply is the view, a tab and the clicked table: "all\tSpeed Baccarat 3" is a click,
    // "all\t" is none. One reply is used up per draw, and when they run out the board answers
    // without a click.
    std::string text = replies_ < board_replies.size() ? board_replies[replies_++] : "all\t";
    // The backend's own parser reads the text, so a scripted "junk" is judged by the real rules.
    return BoardReply::parse(text);
  }
  bool board_hide() override { return note("board_hide"), true; }
  bool board_open() override { return note("board_open"), true; }
  bool board_set_filter(const std::string& flt) override { return note("filter " + flt), true; }
  std::optional<GameBalance> read_game_balance() override {
    if (balance_hook) balance_hook();
    std::lock_guard g(m_);
    return game_balance;
  }
  WalletReading read_wallet() override { return wallet; }
  bool is_running() override {
    // Called before the flag is read and without a lock, so a test can hold a watcher inside this
    // browser call while the rest of the script stays usable.
    if (running_hook) running_hook();
    return running.load();
  }
  void set_wanted_game_currency(const std::optional<std::string>& code) override {
    note("wanted " + code.value_or("-"));
  }
  void set_balance(std::optional<GameBalance> g) {
    std::lock_guard g2(m_);
    game_balance = std::move(g);
  }
  std::function<void()> running_hook, balance_hook;

 protected:
  void missing(const char*) override {}

 private:
  void note(const std::string& what) {
    // The step is fetched before m_ is taken. No backend call is made under this mutex, so it
    // cannot form a lock cycle with the backend's own locks.
    std::string step = backend ? backend->enter_step() : "";
    std::lock_guard g(m_);
    trace_.push_back(what + "@" + step);
  }
  // Guards the trace, both turn counters, the balance and the writes to draws. Tests read draws
  // without it, which works because they call board_pass() on their own thread.
  std::mutex m_;
  std::vector<std::string> trace_;
  // Entries and board replies advance separately, so a test can script both without one shifting
  // the other.
  std::size_t entered_ = 0, replies_ = 0;
};

// The room side, scripted per test. By default nobody is in a room; the phase is a constant
// "open", and chip values come from a map so that labels without a value can be tested.
class ScriptedRoom final : public RoomSide {
 public:
  std::function<bool()> inside = [] { return false; };
  // Guarded, since the worker entering a table sets it while the test's thread may be reading the
  // room name in a board pass.
  core::Guarded<std::string> name;
  // Unlike name, st and chip_values have no lock: tests change them on their own thread, between
  // calls into the backend.
  RoomState st;
  std::map<std::string, double> chip_values;
  bool in_room() override { return inside(); }
  std::string table_name() override { return name.get(); }
  RoomState state() override { return st; }
  std::string phase(const std::optional<std::string>&, const RoomState*) override { return "open"; }
  // A label outside the map has no amount, while a label mapped to 0 reports 0. The chip test uses
  // both, as two different kinds of unusable chip.
  std::optional<double> chip_amount(const std::string& label) override {
    auto it = chip_values.find(label);
    if (it == chip_values.end()) return std::nullopt;
    return it->second;
  }
  PlaceBetResult place_bet(const std::string&, double, const RoomState*, bool, std::optional<bool>) override {
    // The text is longer than the 80 characters that bet() keeps, so one throw checks both that
    // the failure is caught and that the message is cut.
    throw std::runtime_error(std::string(100, 'x'));
  }

 protected:
  void missing(const char*) override {}
};

// Wires a backend to the scripted lobby and room. The lambdas capture the fixture and read its
// members at call time, so a test can put in a new lobby or flip a provider flag without rewiring.
// Options are copied or used when make() runs, so they have to be set before it.
class CasinoFixture : public ::testing::Test {
 protected:
  CasinoFixture() {
    lobby->backend = nullptr;
    wiring.lobby = [this]() -> std::shared_ptr<LobbySide> { return lobby; };
    wiring.room = [this]() -> std::shared_ptr<RoomSide> { return room; };
    wiring.is_db = [this] { return db.load(); };
    wiring.is_pp = [this] { return pp.load(); };
    wiring.is_bj = [this] { return bj.load(); };
    // Called from entry workers, hence the mutex around the log; flow_log() hands out a copy for
    // the same reason.
    wiring.db_flow = [this](bool on) {
      std::lock_guard g(m);
      flows.push_back(on);
    };
    // The engine gets an empty bet sink and a pass that merely sleeps. It counts as running but
    // plays nothing, so its step and settings stay as the test or the backend put them.
    wiring.make_engine = [this](engine::EngineConfig cfg) {
      auto e = std::make_shared<engine::Engine>(std::move(cfg), engine::BetSink{}, eclock);
      e->set_pass([](engine::Engine&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return true;
      });
      return e;
    };
    // A raw pointer: the clock must outlive the backend. A test that puts a local clock here has
    // to reset b before that local goes out of scope.
    opt.clock = clock.get();
    // With the outbox thread, the service threads and the board loop off, nothing runs in the
    // background unless a test starts it. Tests call watch_pass() and board_pass() themselves and
    // can count exact effects.
    opt.outbox.run_thread = false;
    opt.service_threads = false;
    opt.board_loop = false;
    opt.settings = &store;
  }
  // The backend goes first, while the lobby, room, flags and mutex used by the wiring still exist.
  // Locals of the test body are gone by this point, so a test whose hooks use them must end its
  // workers itself.
  ~CasinoFixture() override {
    if (b) b->stop_bot(false);
    b.reset();
  }
  Backend& make() {
    // The new backend is complete before the assignment destroys the previous one, so in tests
    // that call make() in a loop both exist for a moment on the same wiring.
    b = std::make_unique<Backend>(wiring, opt);
    lobby->backend = b.get();
    return *b;
  }
  // The entry worker has ended (entering never turns true again by itself).
  bool idle() {
    return eventually([&] { return !b->entering(); });
  }
  std::vector<bool> flow_log() {
    std::lock_guard g(m);
    return flows;
  }

  // Declared before the store, so it is in place when the store is built and is destroyed after
  // it.
  brisquel::testing::ScopedBase base;
  core::SettingsStore store;
  // Time moves when a test advances it or when the backend waits on it, so entry waits of many
  // minutes take almost no real time.
  std::shared_ptr<core::FakeClock> clock = std::make_shared<core::FakeClock>();
  std::shared_ptr<FastClock> eclock = std::make_shared<FastClock>(50);
  std::shared_ptr<ScriptedLobby> lobby = std::make_shared<ScriptedLobby>();
  std::shared_ptr<ScriptedRoom> room = std::make_shared<ScriptedRoom>();
  std::atomic<bool> db{false}, pp{false}, bj{false};
  std::mutex m;
  std::vector<bool> flows;
  BackendWiring wiring;
  Backend::Options opt;
  // Declared last, so even by member order it would be destroyed before everything its callbacks
  // reach.
  std::unique_ptr<Backend> b;
};

// ------------------------------------------------------------------ entry

using CasinoEntry = CasinoFixture;

// The traces fix the retry rules. One TOKEN_EXPIRED gets a second enter at once without a launch.
// A second expiry, or any failure other than a first NOT_LOGGED_IN, gets one fresh launch and one
// more enter. That last enter is final: NOT_LOGGED_IN there ends at "error" with its text, where
// as a first failure it gives "need_login".
TEST_F(CasinoEntry, EvolutionEntryEndsAtTheRightStep) {
  struct Case {
    const char* name;
    std::vector<Outcome> enters;
    bool running_dead;  // the browser runs with a dead game session
    // The answer of recover_session(), asked when the session is dead. True ends the entry without
    // a launch; false goes on to launch, probe and enter, still showing the step "recover".
    bool recovers;
    bool signed_in;
    const char* step;             // final step
    const char* error;            // stake_error
    std::vector<std::string> trace;  // calls with the step shown at each
  } cases[] = {
      {"token expired once, then in", {{"CDP: TOKEN_EXPIRED", true}, {""}}, false, false, true, "lobby_ready", "",
       {"launch@start", "logged_in@start", "enter@start", "enter@open_lobby"}},
      {"first failure not signed in", {{"NOT_LOGGED_IN"}}, false, false, true, "need_login", "",
       {"launch@start", "logged_in@start", "enter@start"}},
      {"other failure, restart, then fails again", {{"boom", true}, {"second: NOT_LOGGED_IN"}}, false, false, true,
       "error", "second: NOT_LOGGED_IN",
       {"launch@start", "logged_in@start", "enter@start", "launch_fresh@restart_chrome", "logged_in@restart_chrome",
        "enter@restart_chrome"}},
      {"other failure, restart, then in", {{"PP_ENTER_BUSY"}, {""}}, false, false, true, "lobby_ready", "",
       {"launch@start", "logged_in@start", "enter@start", "launch_fresh@restart_chrome", "logged_in@restart_chrome",
        "enter@restart_chrome"}},
      {"token expired twice goes to the restart", {{"TOKEN_EXPIRED"}, {"TOKEN_EXPIRED"}, {""}}, false, false, true,
       "lobby_ready", "",
       {"launch@start", "logged_in@start", "enter@start", "enter@open_lobby", "launch_fresh@restart_chrome",
        "logged_in@restart_chrome", "enter@restart_chrome"}},
      {"dead session recovered", {}, true, true, true, "lobby_ready", "", {"recover@recover"}},
      {"dead session not recovered", {}, true, false, true, "lobby_ready", "",
       {"recover@recover", "launch@recover", "logged_in@recover", "enter@recover"}},
      {"signed out at the probe", {}, false, false, false, "need_login", "", {"launch@start", "logged_in@start"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Turn counter and trace belong to the lobby object, so a new one makes each case start at its
    // first outcome with an empty trace.
    lobby = std::make_shared<ScriptedLobby>();
    lobby->enters = c.enters;
    lobby->failed = c.running_dead;
    lobby->recovers = c.recovers;
    const bool in = c.signed_in;
    lobby->signed_in = [in](double) { return in; };
    Backend& be = make();
    EXPECT_TRUE(be.open_stake());
    // open_stake() returns while the entry is still going on its worker; the step, the error and
    // the trace are final once entering() is false.
    ASSERT_TRUE(idle());
    EXPECT_EQ(be.enter_step(), c.step);
    EXPECT_EQ(be.stake_error(), c.error);
    EXPECT_EQ(lobby->trace(), c.trace);
  }
}

// The same outcomes as for open_stake() but on a browser that is already there: "frame gone" would
// lead to a restart in a full entry, and here it is the end result after one enter.
TEST_F(CasinoEntry, RecheckEntersWithoutRestart) {
  struct Case {
    std::vector<Outcome> enters;
    bool signed_in;
    const char* step;
    const char* error;
  } cases[] = {
      {{{""}}, true, "lobby_ready", ""},
      {{{"x NOT_LOGGED_IN"}}, true, "need_login", ""},
      {{{"frame gone", true}}, true, "error", "frame gone"},
      {{}, false, "need_login", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    lobby = std::make_shared<ScriptedLobby>();
    lobby->enters = c.enters;
    const bool in = c.signed_in;
    lobby->signed_in = [in](double) { return in; };
    Backend& be = make();
    be.recheck();
    ASSERT_TRUE(idle());
    EXPECT_EQ(be.enter_step(), c.step);
    EXPECT_EQ(be.stake_error(), c.error);
    // Both names are added up because count() matches the full call name, so "launch" alone would
    // miss a fresh launch.
    EXPECT_EQ(lobby->count("launch_fresh") + lobby->count("launch"), 0);
  }
}

// The first entry is parked inside enter, so the later presses cannot come after its end. Each
// press returns true although it starts nothing, also when open_stake() and recheck() are mixed,
// and a single enter remains.
TEST_F(CasinoEntry, QuickPressesStartOneEntry) {
  for (bool by_recheck : {false, true}) {
    SCOPED_TRACE(by_recheck ? "recheck" : "open_stake");
    lobby = std::make_shared<ScriptedLobby>();
    Latch latch;
    lobby->on_enter = [&] { latch.wait(); };
    Backend& be = make();
    if (by_recheck) {
      EXPECT_TRUE(be.recheck());
      EXPECT_TRUE(be.recheck());
      EXPECT_TRUE(be.open_stake());
    } else {
      EXPECT_TRUE(be.open_stake());
      EXPECT_TRUE(be.open_stake());
      EXPECT_TRUE(be.recheck());
    }
    ASSERT_TRUE(eventually([&] { return latch.reached(); }));
    EXPECT_TRUE(be.entering());
    latch.open();
    ASSERT_TRUE(idle());
    EXPECT_EQ(lobby->count("enter"), 1);
    EXPECT_EQ(be.enter_step(), "lobby_ready");
    // The lobby's hook refers to the latch of this round, so the backend has to end before the
    // latch goes out of scope.
    b.reset();
  }
}

// A reset outside DB clears only what is shown. The parked worker still owns the entry: its "boom"
// leads to the restart, the second enter passes the open latch and fails the same way, and "error"
// is written over the cleared step.
TEST_F(CasinoEntry, ResetClearsStepButLeavesAnEvolutionWorkerRunning) {
  Latch latch;
  lobby->on_enter = [&] { latch.wait(); };
  lobby->enters = {{"boom"}};
  Backend& be = make();
  be.open_stake();
  ASSERT_TRUE(eventually([&] { return latch.reached(); }));
  be.reset_enter();
  EXPECT_EQ(be.enter_step(), "");
  EXPECT_TRUE(be.entering());  // the worker goes on
  latch.open();
  ASSERT_TRUE(idle());
  EXPECT_EQ(be.enter_step(), "error");
}

TEST_F(CasinoEntry, DbBusyIsNotCountedAndTheFourthSignInFailureEnds) {
  db = true;
  // Busy five times, then signed out three times (the user signs in between),
  // then in: busy answers never count as sign-in failures.
  lobby->enters = {{"DB_ENTER_BUSY"}, {"DB_ENTER_BUSY"}, {"DB_ENTER_BUSY"}, {"DB_ENTER_BUSY"}, {"DB_ENTER_BUSY"},
                   {"NOT_LOGGED_IN"}, {"NOT_LOGGED_IN"}, {"NOT_LOGGED_IN"}, {""}};
  Backend& be = make();
  be.open_stake();
  ASSERT_TRUE(idle());
  EXPECT_EQ(be.enter_step(), "lobby_ready");
  // Five busy answers, three sign-in failures and the success: 5 + 3 + 1 = 9 enters after a single
  // launch.
  EXPECT_EQ(lobby->count("enter"), 9);
  EXPECT_EQ(lobby->count("launch"), 1);
  // The flow is switched on once for the whole entry and off at its end, not around each attempt.
  EXPECT_EQ(flow_log(), (std::vector<bool>{true, false}));

  // Signed out four times in a row: the last step stays "need_login".
  lobby = std::make_shared<ScriptedLobby>();
  // One outcome that repeats: signed_in answers true by default, so every wait for the user ends
  // at once and only the limit on failures can stop the loop, at the fourth enter.
  lobby->enters = {{"NOT_LOGGED_IN", true}};
  Backend& again = make();
  again.recheck();  // DB: the same entry without launch
  ASSERT_TRUE(idle());
  EXPECT_EQ(again.enter_step(), "need_login");
  EXPECT_EQ(lobby->count("enter"), 4);
  EXPECT_EQ(lobby->count("launch"), 0);
}

// None of these is retried, hence one enter each. The second code begins with the whole of the
// first, so the longer one has to be recognised before the shorter. The two codes leave
// stake_error empty because the step tells it all; a text without a known code is passed on as the
// error.
TEST_F(CasinoEntry, DbEndsAtItsFinalCodes) {
  db = true;
  struct Case {
    const char* error;
    const char* step;
    const char* stake_error;
  } cases[] = {
      {"SITE_UNREACHABLE", "db_unreach", ""},
      {"SITE_UNREACHABLE_ADDR: https://x.example", "db_unreach_addr", ""},
      {"DB 게임 화면을 찾지 못했습니다", "error", "DB 게임 화면을 찾지 못했습니다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    lobby = std::make_shared<ScriptedLobby>();
    lobby->enters = {{c.error}};
    Backend& be = make();
    be.open_stake();
    ASSERT_TRUE(idle());
    EXPECT_EQ(be.enter_step(), c.step);
    EXPECT_EQ(be.stake_error(), c.stake_error);
    EXPECT_EQ(lobby->count("enter"), 1);
  }
}

TEST_F(CasinoEntry, DbGivesUpAfterThirtyMinutesOfWaiting) {
  db = true;
  lobby->enters = {{"NOT_LOGGED_IN"}};
  // The sign-in never comes, so the worker stays in its waiting loop after the first enter and the
  // time limit is what ends it.
  lobby->signed_in = [](double) { return false; };
  Backend& be = make();
  const double t0 = clock->now();
  be.open_stake();
  ASSERT_TRUE(idle());
  EXPECT_EQ(be.enter_step(), "need_login");
  // Measured on the fake clock, which the worker's own waits push forward. 1800 s at one probe
  // every 3 s make about 600 probes, so the bound of 500 below leaves some room.
  EXPECT_GE(clock->now() - t0, 1800);
  EXPECT_EQ(lobby->count("enter"), 1);
  EXPECT_GT(lobby->count("logged_in"), 500);  // every 3 s
}

// Two workers overlap here. The old one is held in its sign-in probe, the reset gives up its
// claim, and the new one is held in enter. Releasing the old one while the new one is still held
// shows whether a replaced worker writes a step, ends the entry or touches the flow.
TEST_F(CasinoEntry, DbResetWhileWaitingHandsOverToANewEntry) {
  db = true;
  Latch probe, second;
  std::atomic<int> probes{0};
  std::atomic<bool> old_woke{false};
  lobby->enters = {{"NOT_LOGGED_IN"}, {""}};
  lobby->signed_in = [&](double) {
    // Only the very first probe blocks. Later ones, from either worker, answer true at once.
    if (probes++ == 0) {
      probe.wait();  // the old worker waits for the sign-in here
      // Set after the wait, so the test can tell that the old worker has left the latch and no
      // longer needs it.
      old_woke = true;
    }
    return true;
  };
  Backend& be = make();
  be.open_stake();
  ASSERT_TRUE(eventually([&] { return probe.reached(); }));
  EXPECT_EQ(be.enter_step(), "need_login");
  be.reset_enter();
  EXPECT_EQ(be.enter_step(), "");
  // Unlike the entry without DB, a reset here ends the claim at once, which is what lets the next
  // open_stake() start a new worker.
  EXPECT_FALSE(be.entering());
  // Set while the old worker is parked in its probe, past its own enter, so this hook holds the
  // new worker alone.
  lobby->on_enter = [&] { second.wait(); };
  be.open_stake();  // a new worker, though the old one has not ended
  ASSERT_TRUE(eventually([&] { return second.reached(); }));
  EXPECT_EQ(be.enter_step(), "db_tab");
  probe.open();  // the old worker wakes, finds itself replaced, writes nothing
  // Out of the latch before the test's locals go: nothing else waits for
  // the replaced worker, and a starved one may wake late.
  ASSERT_TRUE(eventually([&] { return old_woke.load(); }));
  // Time for a wrong write by the old worker to show up. A slow machine can only make the check
  // miss such a write, not fail without cause.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(be.enter_step(), "db_tab");
  EXPECT_TRUE(be.entering());
  second.open();
  ASSERT_TRUE(idle());
  EXPECT_EQ(be.enter_step(), "lobby_ready");
  // One enter per worker: the old one took NOT_LOGGED_IN, the new one the success, and the old one
  // did not try again after waking.
  EXPECT_EQ(lobby->count("enter"), 2);
  // on (first), off (reset), on (second), off (second's end); none from the old one.
  EXPECT_EQ(flow_log(), (std::vector<bool>{true, false, true, false}));
}

TEST_F(CasinoEntry, EnterRoomWaitsForTheRoom) {
  struct Case {
    const char* name;
    bool found;
    double opens_after;  // s; negative: never
    bool ok;
    std::string text;
  } cases[] = {
      {"Speed Baccarat 1", true, 3, true, "입장 완료"},
      {"Speed Baccarat 9", false, 0, false, "방을 찾지 못했습니다: Speed Baccarat 9"},
      {"Slow Baccarat", true, -1, false, "방이 열리지 않았습니다."},
  };
  Backend& be = make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool found = c.found;
    lobby->open_fn = [found](const std::string&) { return found; };
    const double at = clock->now() + c.opens_after;
    // Needed because a negative delay puts the opening time in the past (now - 1), where the
    // comparison alone would report the room as open from the start.
    const bool never = c.opens_after < 0;
    // enter_room() polls this on the fake clock, so its waits bring the opening time nearer: after
    // 3 s the room is there, and in the "never" case the wait runs out.
    room->inside = [this, at, never] { return !never && clock->now() >= at; };
    EXPECT_EQ(be.enter_room(c.name), std::make_pair(c.ok, c.text));
  }
  // A failure is told, cut to 80 characters.
  lobby->open_fn = [](const std::string&) -> bool {
    std::string t;
    // Each of these characters takes three bytes in UTF-8, so the 100 make 300 bytes and the
    // expected 80 make 240. A cut at 80 bytes would leave 26 characters and a broken one.
    for (int i = 0; i < 100; ++i) t += "방";
    throw std::runtime_error(t);
  };
  auto [ok, text] = be.enter_room("X");
  EXPECT_FALSE(ok);
  std::string cut;
  for (int i = 0; i < 80; ++i) cut += "방";
  EXPECT_EQ(text, cut);
  // The scripted room throws for any bet; the backend turns that into a result that is not ok,
  // with the message cut to the same length.
  PlaceBetResult bet = be.bet("Player", 1000);
  EXPECT_FALSE(bet.ok);
  EXPECT_EQ(bet.message, std::string(80, 'x'));
}

// The factories themselves are emptied, so there is no lobby or room object to ask. Plain queries
// give their negative answer without throwing, and an entry still runs its worker, which ends with
// an error to show.
TEST_F(CasinoEntry, PassThroughsFallBackWithoutABrowser) {
  wiring.lobby = {};
  wiring.room = {};
  Backend& be = make();
  EXPECT_FALSE(be.chrome_alive());
  EXPECT_FALSE(be.lobby_ready());
  EXPECT_EQ(be.ensure_lobby(), "failed");
  EXPECT_TRUE(be.scan_roads().empty());
  EXPECT_FALSE(be.in_room());
  EXPECT_FALSE(be.room_state());
  EXPECT_FALSE(be.fix_view());
  EXPECT_FALSE(be.leave_room());
  EXPECT_FALSE(be.show_roads_overlay());
  EXPECT_FALSE(be.is_stake_logged_in());
  be.open_stake();
  ASSERT_TRUE(idle());
  EXPECT_EQ(be.enter_step(), "error");
  EXPECT_EQ(be.stake_error(), "no browser");
}

TEST_F(CasinoEntry, ScanCountsAndTheSignInCache) {
  std::vector<LobbyRow> rows(4);
  rows[0].name = "Speed Baccarat 1";
  rows[0].fav = true;
  rows[1].name = "Speed Baccarat 2";
  rows[2].name = "Lightning Roulette";
  rows[2].fav = true;
  rows[3].name = "Korean Baccarat";
  rows[3].fav = true;
  lobby->feed = [rows] { return rows; };
  Backend& be = make();
  // Four rows, three of them without "Roulette", two of those favourites; the favourite roulette
  // table is left out of that count. The last number follows the argument: all 3 baccarat tables
  // here, the 2 favourites in the next call.
  EXPECT_EQ(be.scan_counts(), (Backend::TableCounts{4, 3, 2, 3}));
  EXPECT_EQ(be.scan_counts(true), (Backend::TableCounts{4, 3, 2, 2}));
  lobby->collect_fails = true;
  EXPECT_EQ(be.scan_counts(), (Backend::TableCounts{0, 0, 0, 0}));

  std::atomic<int> probes{0};
  // Answers true and false in turn, so a cached answer can be told from a new probe.
  lobby->signed_in = [&](double) { return ++probes % 2 == 1; };
  EXPECT_TRUE(be.is_stake_logged_in());
  clock->advance(core::Seconds(1.9));
  EXPECT_TRUE(be.is_stake_logged_in());  // cached
  // Now 2.1 s after the first probe. The read at 1.9 s did not renew the cached answer, or this
  // one would still be true.
  clock->advance(core::Seconds(0.2));
  EXPECT_FALSE(be.is_stake_logged_in());
  EXPECT_EQ(probes.load(), 2);
}

// ------------------------------------------------------------------ live snapshot

using LiveSnapshot = CasinoFixture;

GameBalance reading(double amount, const char* cur, const char* sym) {
  GameBalance g;
  g.amount = amount;
  g.currency = cur;
  g.symbol = sym;
  return g;
}

TEST_F(LiveSnapshot, WatcherPassKeepsWhatAFailingBrowserCannotTell) {
  Backend& be = make();
  // A value no pass has written yet is null, or the default given by the caller, as in the next
  // line.
  EXPECT_TRUE(be.live("lobby_ready").is_null());
  EXPECT_EQ(be.live("chrome_alive", true), true);

  lobby->tables = {"Speed Baccarat 1", "Speed Baccarat 2"};
  lobby->set_balance(reading(1250.5, "USD", "$"));
  be.watch_pass();
  EXPECT_EQ(be.live("chrome_alive"), true);
  EXPECT_EQ(be.live("lobby_ready"), true);
  EXPECT_EQ(be.live("rooms"), json({"Speed Baccarat 1", "Speed Baccarat 2"}));
  EXPECT_EQ(be.live("ready"), json({true, "ok"}));
  EXPECT_EQ(be.live_balance(), 1250.5);
  EXPECT_EQ(be.get_currency(), "USD");
  EXPECT_EQ(be.get_symbol(), "$");

  struct Case {
    const char* name;
    std::function<void()> setup;
  } junk[] = {
      {"zero balance", [&] { lobby->set_balance(reading(0, "USD", "$")); }},
      {"no number", [&] { lobby->set_balance(GameBalance{}); }},
      {"no names", [&] { lobby->tables.clear(); }},
  };
  // The changes add up on one backend: the second setup leaves no amount, and the third takes away
  // the table names as well. The values from the first good pass have to survive them all.
  for (const auto& c : junk) {
    SCOPED_TRACE(c.name);
    c.setup();
    be.watch_pass();
    EXPECT_EQ(be.live_balance(), 1250.5);
    EXPECT_EQ(be.live("rooms").size(), 2u);
  }

  // Browser closed: not ready, the rooms and the balance stay.
  lobby->running = false;
  be.watch_pass();
  EXPECT_EQ(be.live("chrome_alive"), false);
  EXPECT_EQ(be.live("lobby_ready"), false);
  EXPECT_EQ(be.live("ready"), json({false, "chrome_closed"}));
  EXPECT_EQ(be.live("rooms").size(), 2u);
  EXPECT_EQ(be.live_balance(), 1250.5);

  // A zero read on demand is the balance.
  lobby->running = true;
  lobby->set_balance(reading(0, "USD", "$"));
  EXPECT_EQ(be.get_balance(), 0);
  // Asked twice on purpose: a zero must not count as "nothing read" and bring back the older
  // 1250.5 on the next call.
  EXPECT_EQ(be.get_balance(), 0);
  EXPECT_EQ(be.live_balance(), 1250.5);  // the watcher's value is untouched
}

TEST_F(LiveSnapshot, BalanceFallsBackToTheWalletOnlyWhileNothingWasRead) {
  Backend& be = make();
  lobby->wallet = WalletReading{42.0, "KRW"};
  EXPECT_EQ(be.get_balance(), 42.0);
  EXPECT_EQ(be.get_currency(), "KRW");
  lobby->set_balance(reading(10, "KRW", "₩"));
  EXPECT_EQ(be.get_balance(), 10);
  lobby->set_balance(std::nullopt);
  // The wallet gets another amount, so a wrong fallback would show as 99 and not pass as the 10
  // read before.
  lobby->wallet = WalletReading{99.0, "KRW"};
  EXPECT_EQ(be.get_balance(), 10);  // a balance was read: the wallet does not replace it
  // DB and blackjack never read the page here.
  db = true;
  lobby->set_balance(reading(5, "KRW", "₩"));
  // The page now says 5; the answer stays at the last balance read, 10, so with DB on the page was
  // not consulted.
  EXPECT_EQ(be.get_balance(), 10);
}

TEST_F(LiveSnapshot, ChipsAndTheirCurrency) {
  room->inside = [] { return true; };
  room->chip_values = {{"5", 5}, {"1", 1}, {"25", 25}, {"zz", 0}};
  // The list is unsorted and holds a repeated "1", a label without a value and one worth 0. What
  // remains is 1, 5, 25: sorted, without repeats and without the two useless labels.
  for (const char* label : {"5", "1", "25", "1", "??", "zz"}) room->st.chips.push_back(RoomChip{label, 0, 0, false});
  room->st.balance_text = "잔액 $1,250.50";
  Backend& be = make();
  EXPECT_FALSE(be.chips_known());
  // 1 is the unit while no chips are known. Once they are, the unit is the smallest chip, as the 5
  // further down shows.
  EXPECT_EQ(be.get_chip_unit(), 1);
  EXPECT_TRUE(be.refresh_chips());
  EXPECT_FALSE(be.refresh_chips());  // the same values again
  EXPECT_EQ(be.get_chip_denoms(), (std::vector<double>{1, 5, 25}));
  EXPECT_EQ(be.get_chip_unit(), 1);
  EXPECT_EQ(be.chips_currency(), "$");

  room->chip_values = {{"5", 5}, {"25", 25}};
  room->st.chips = {RoomChip{"5"}, RoomChip{"25"}};
  room->st.balance_text = "₩12,000";
  EXPECT_TRUE(be.refresh_chips());
  EXPECT_EQ(be.get_chip_unit(), 5);
  EXPECT_EQ(be.chips_currency(), "₩");

  // The balance turns from USD to KRW: the chips belonged to the old currency.
  lobby->set_balance(reading(100, "USD", "$"));
  // Two passes are needed: this one stores USD as the currency seen, and the next one finds KRW
  // and drops the chips read before.
  be.watch_pass();
  lobby->set_balance(reading(130000, "KRW", "₩"));
  be.watch_pass();
  EXPECT_FALSE(be.chips_known());
  EXPECT_EQ(be.chips_currency(), "");
  EXPECT_EQ(be.get_chip_unit(), 1);
  EXPECT_EQ(be.get_symbol(), "₩");
  // Not chosen by the user: the seen currency becomes the wanted one.
  EXPECT_EQ(lobby->count("wanted KRW"), 1);

  room->inside = [] { return false; };
  EXPECT_FALSE(be.refresh_chips());
}

TEST_F(LiveSnapshot, GameCurrencyPreference) {
  // Codes are turned to upper case. "auto" hands the choice to game_currency, and a code that is
  // not accepted as a game currency, here USDT and then XYZ, gives no wish at all.
  struct Case {
    Settings s;
    std::optional<std::string> wanted;
  } cases[] = {
      {{{"currency", "eur"}}, "EUR"},
      {{{"currency", "auto"}, {"game_currency", "jpy"}}, "JPY"},
      {{{"currency", "USDT"}, {"game_currency", "XYZ"}}, std::nullopt},
      {Settings::object(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Backend::wanted_game_currency(c.s), c.wanted) << c.s.dump();

  Backend& be = make();
  be.set_game_currency_pref({{"currency", "EUR"}});
  EXPECT_EQ(lobby->count("wanted EUR"), 1);
  // Chosen by the user: a balance in another game currency does not change the wish.
  lobby->set_balance(reading(100, "USD", "$"));
  be.watch_pass();
  EXPECT_EQ(lobby->count("wanted USD"), 0);
  EXPECT_EQ(be.game_currency_seen(), "");
}

TEST_F(LiveSnapshot, RoomsFallBackToTheFixedList) {
  Backend& be = make();
  auto rooms = be.get_rooms();
  ASSERT_EQ(rooms.size(), 8u);
  EXPECT_EQ(rooms.front(), "Stake Exclusive Speed Baccarat 1");
  EXPECT_EQ(rooms.back(), "Dynasty Speed Baccarat 1");
  // One live name replaces the whole fixed list; the two are not merged.
  lobby->tables = {"A"};
  EXPECT_EQ(be.get_rooms(), std::vector<std::string>{"A"});
}

// Each of the first three rows also meets a later condition, so the order decides: a closed
// browser wins over being in a room, the room wins over a failed session and a missing lobby, and
// a failed session wins over a ready lobby.
TEST_F(LiveSnapshot, ReadinessInOrder) {
  struct Case {
    bool running, inside, failed, ready;
    std::pair<bool, std::string> want;
  } cases[] = {
      {false, true, false, true, {false, "chrome_closed"}},
      {true, true, true, false, {true, "in_room"}},
      {true, false, true, true, {false, "expired"}},
      {true, false, false, false, {false, "no_lobby"}},
      {true, false, false, true, {true, "ok"}},
  };
  Backend& be = make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want.second);
    lobby->running = c.running;
    const bool inside = c.inside;
    room->inside = [inside] { return inside; };
    lobby->failed = c.failed;
    lobby->ready = c.ready;
    EXPECT_EQ(be.ready_to_run(), c.want);
  }
  // A failing room probe is no room.
  room->inside = []() -> bool { throw std::runtime_error("gone"); };
  // The other flags are still those of the last row, so with the throwing probe taken as "not in a
  // room" the result is "ok".
  EXPECT_EQ(be.ready_to_run(), std::make_pair(true, std::string("ok")));
}

TEST_F(LiveSnapshot, ReadersNeverWaitForTheBrowser) {
  auto fast = std::make_shared<FastClock>(100);
  // The clock is a local of this test, so the backend must be gone before the test returns; the
  // reset at the end sees to that.
  opt.clock = fast.get();
  Latch latch;
  std::atomic<bool> hold{false};
  // Lets the first passes through so that the snapshot fills, then parks the next watcher that
  // asks whether the browser runs.
  lobby->running_hook = [&] {
    if (hold) latch.wait();
  };
  lobby->set_balance(reading(77, "USD", "$"));
  Backend& be = make();
  be.start_watch();
  be.start_watch();  // once
  be.start_chip_watch();
  ASSERT_TRUE(eventually([&] { return be.live_balance() == 77.0; }));
  hold = true;
  ASSERT_TRUE(eventually([&] { return latch.reached(); }));
  // The watcher is stuck in the browser; every reader still answers.
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(be.live_balance(), 77.0);
    EXPECT_EQ(be.live("chrome_alive"), true);
    EXPECT_EQ(be.get_symbol(), "$");
    EXPECT_EQ(be.get_chip_unit(), 1);
    EXPECT_EQ(be.enter_step(), "");
    EXPECT_FALSE(be.board_fav_only());
  }
  // Real time, with the browser call still blocked. The bound is wide for 600 reads from memory,
  // and one reader waiting for the watcher would run past it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  // Opened before the reset, which joins the watchers and would otherwise wait for a thread parked
  // in the latch.
  latch.open();
  b.reset();  // the watchers end and are joined
}

// With no browser of ours running or expected, the watchers look once a
// minute instead of at their cadence; an entry brings the cadence back at
// once, without waiting out that minute.
TEST_F(LiveSnapshot, WatchersRestWhileNoBrowserIsExpected) {
  auto manual = std::make_shared<brisquel::testing::ManualClock>();
  opt.clock = manual.get();
  std::atomic<int> looks{0};
  lobby->running = false;
  lobby->running_hook = [&] { ++looks; };
  Backend& be = make();
  be.start_watch(3.0);
  be.start_chip_watch(8.0);
  // Both watcher threads have done their first pass and are asleep on the clock, so the count
  // below is settled.
  ASSERT_TRUE(manual->wait_asleep(2));
  EXPECT_EQ(looks.load(), 1);
  ASSERT_TRUE(manual->step(30));  // ten passes at the watch's cadence
  EXPECT_EQ(looks.load(), 1);
  // 30 + 31 = 61 s since the first look, just over the minute.
  ASSERT_TRUE(manual->step(31));
  EXPECT_EQ(looks.load(), 2);
  EXPECT_EQ(be.live("chrome_alive"), false);
  // The entry's browser answers: the watch sees it with the clock standing still.
  lobby->running = true;
  be.recheck();
  // No clock step comes before this, so the watch can only have been woken by the entry itself.
  ASSERT_TRUE(eventually([&] { return be.live("chrome_alive") == true; }));
  ASSERT_TRUE(idle());
  b.reset();
}

// ------------------------------------------------------------------ bet plan

using BetPlan = CasinoFixture;

// Settings that pass the plan check when the amounts do: a chosen table with a fixed ladder,
// "hunt" mode and one waiting shape. Keys in more replace top-level keys whole, so giving
// "patterns" drops the default shape instead of adding to it.
Settings plan(json amounts, json more = json::object()) {
  Settings s = {{"bet_tables", json::array({{{"name", "A"}, {"method", "fixed"}, {"amounts", amounts}}})},
                {"active_bet", 0},
                {"bet_mode", "hunt"},
                {"patterns", json::array({{{"type", "shape"}, {"on", true}, {"seq", {1, 2}}, {"mode", "wait"}}})}};
  for (auto& [k, v] : more.items()) s[k] = v;
  return s;
}

TEST_F(BetPlan, FirstProblemWins) {
  // The pick rules are shared by the whole process, not held by the backend. They are emptied at
  // the end so that later tests do not see them.
  cfgmap::set_pick_rules(json::array({{{"no", 1}, {"rule", {{"kind", "road"}, {"needs_paroli", true}}}},
                                      {{"no", 2}, {"rule", {{"kind", "road"}, {"fixed_only", true}}}},
                                      {{"no", 3}, {"rule", {{"kind", "phoenix"}}}},
                                      {{"no", 4}, {"rule", {{"kind", "road"}}}}}));
  // A pattern that refers to one of the rules above by its number; that rule decides what else the
  // plan needs.
  auto vesk = [](int no) { return json::array({{{"type", "vesk"}, {"on", true}, {"pick", no}}}); };
  std::vector<LobbyRow> feed(3);
  feed[0].min_bet = 50;
  feed[1].min_bet = 20;
  // A minimum of 0 means none is known. It must not win as the smallest, so the feed's minimum is
  // 20 and a plan starting at 10 fails with that value.
  feed[2].min_bet = 0;
  // Patterns are judged together with the mode. A waiting shape alone passes under "hunt" but not
  // under "always"; a seat alone passes under "always" but not under "mixed".
  struct Case {
    const char* name;
    char provider;  // 'e' Evolution, 'd' DB, 'p' Pragmatic
    bool db_feed;   // the DB feed has minimums 20 and 50
    Settings s;
    std::optional<Backend::PlanProblem> want;
  } cases[] = {
      {"no amounts", 'e', false, plan(json::array()), Backend::PlanProblem{"no_amounts", std::nullopt}},
      {"db below the feed minimum", 'd', true, plan({10, 20}), Backend::PlanProblem{"db_min_bet", 20}},
      {"db at the feed minimum", 'd', true, plan({20, 40}), std::nullopt},
      {"db without a feed", 'd', false, plan({5}), Backend::PlanProblem{"db_min_bet", 10.0}},
      {"pragmatic below 0.2", 'p', false, plan({0.1, 0.2}), Backend::PlanProblem{"pp_min_bet", 0.2}},
      {"pragmatic at 0.2", 'p', false, plan({0.2, 0.4}), std::nullopt},
      {"no table chosen", 'e', false, plan({10, 20}, {{"active_bet", -1}, {"fixed_amounts", {10}}}),
       Backend::PlanProblem{"no_table_sel", std::nullopt}},
      {"vesk needs paroli", 'e', false, plan({10}, {{"patterns", vesk(1)}, {"bet_mode", "always"}}),
       Backend::PlanProblem{"need_paroli", std::nullopt}},
      {"vesk fixed only", 'e', false, plan({10}, {{"patterns", vesk(2)}, {"bet_mode", "always"}}),
       Backend::PlanProblem{"need_fixed", std::nullopt}},
      {"phoenix", 'e', false, plan({10}, {{"patterns", vesk(3)}, {"bet_mode", "always"}}),
       Backend::PlanProblem{"need_fixed", std::nullopt}},
      {"phoenix in a fixed room", 'e', false,
       plan({10}, {{"patterns", vesk(3)}, {"bet_mode", "always"}, {"room_mode", "fixed"}}), std::nullopt},
      {"hunt with only following shapes", 'e', false,
       plan({10}, {{"patterns", json::array({{{"type", "shape"}, {"seq", {1, 1}}, {"mode", "follow"}}})}}),
       Backend::PlanProblem{"no_shape", std::nullopt}},
      {"always with only a waiting shape", 'e', false, plan({10}, {{"bet_mode", "always"}}),
       Backend::PlanProblem{"no_rule", std::nullopt}},
      {"mixed with a seat only", 'e', false,
       plan({10}, {{"bet_mode", "mixed"}, {"patterns", json::array({{{"type", "seat"}, {"seat", {1}}}})}}),
       Backend::PlanProblem{"no_rule", std::nullopt}},
      {"always with a seat", 'e', false,
       plan({10}, {{"bet_mode", "always"}, {"patterns", json::array({{{"type", "seat"}, {"seat", {1}}}})}}),
       std::nullopt},
      {"hunt with a waiting shape", 'e', false, plan({10}), std::nullopt},
      {"plain vesk", 'e', false, plan({10}, {{"patterns", vesk(4)}, {"bet_mode", "always"}}), std::nullopt},
  };
  Backend& be = make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db = c.provider == 'd';
    pp = c.provider == 'p';
    if (c.db_feed)
      lobby->feed = [feed] { return feed; };
    else
      lobby->feed = {};
    auto got = be.bet_plan_problem(c.s);
    EXPECT_EQ(got.has_value(), c.want.has_value());
    // The expectation above does not stop the test, so the values are compared only when both
    // sides have one.
    if (got && c.want) {
      EXPECT_EQ(got->reason, c.want->reason);
      EXPECT_EQ(got->value, c.want->value);
    }
  }
  cfgmap::set_pick_rules(json::array());
}

TEST_F(BetPlan, WarningBelowTheSmallestChip) {
  room->inside = [] { return true; };
  Backend& be = make();
  EXPECT_FALSE(be.bet_plan_warning(plan({2, 4, 8})));  // no chips known: unit 1
  struct Case {
    std::vector<double> chips;
    json amounts;
    std::optional<Backend::PlanWarning> want;
  } cases[] = {
      {{0.5, 1}, {2, 4, 8}, std::nullopt},
      {{5, 25}, {2, 4, 8}, Backend::PlanWarning{"below_min", 5, 2}},
      {{5, 25}, {5, 10}, std::nullopt},
  };
  for (const auto& c : cases) {
    room->chip_values.clear();
    room->st.chips.clear();
    for (double v : c.chips) {
      // The same text serves as map key and chip label, for example "0.500000" for 0.5, so
      // chip_amount() finds the value again.
      room->chip_values[std::to_string(v)] = v;
      room->st.chips.push_back(RoomChip{std::to_string(v)});
    }
    // The warning works from the chips last read, so they are read anew for each case. With 5 and
    // 25, a ladder from 2 gives "below_min" with smallest chip 5 and amount 2; a ladder starting
    // at exactly 5 passes.
    be.refresh_chips();
    EXPECT_EQ(be.bet_plan_warning(plan(c.amounts)), c.want) << c.amounts.dump();
  }
  EXPECT_EQ(Backend::planned_ties(plan({1}, {{"tie_on", true}})), std::vector<double>{});
}

TEST_F(BetPlan, RulesAtStepThreeThenAllBackAtStepOne) {
  Backend& be = make();
  EXPECT_FALSE(be.apply_rules(plan({10, 20, 40})));  // no engine
  EXPECT_FALSE(be.apply_limits(plan({10})));
  ASSERT_TRUE(be.start_bot(plan({10, 20, 40})));
  auto eng = be.engine();
  EXPECT_EQ(be.apply_rules(plan({10, 20, 40})), "rules");  // the plan it started on: nothing new to say
  // Set by hand and left alone by the scripted pass. At step 3 a ladder is in play, so new rules
  // are taken over while the amounts wait until the step is back at 1.
  eng->step = 3;
  Settings edited = plan({100, 200, 400}, {{"bet_mode", "always"},
                                           {"patterns", json::array({{{"type", "seat"}, {"seat", {2}}}})},
                                           {"tp_on", true},
                                           {"tp_amount", 555}});
  EXPECT_EQ(be.apply_rules(edited), "rules");
  EXPECT_EQ(eng->cfg_get("bet_mode"), "always");
  EXPECT_EQ(eng->cfg_get("fixed_amounts"), json({10, 20, 40}));  // the ladder in play stays
  eng->step = 1;
  EXPECT_EQ(be.apply_rules(edited), "all");
  EXPECT_EQ(eng->cfg_get("fixed_amounts"), json({100, 200, 400}));
  EXPECT_EQ(be.apply_rules(edited), "rules");  // nothing changed this time
  // apply_rules() leaves the limits alone even though the edited settings carry them.
  // apply_limits() brings them over, turning tp_amount into the engine's tp_amt.
  EXPECT_EQ(eng->cfg_get("tp_amt"), json(0.0));
  EXPECT_TRUE(be.apply_limits(edited));
  EXPECT_EQ(eng->cfg_get("tp_amt"), json(555.0));
  EXPECT_TRUE(eng->cfg_snapshot().contains("limit_cap_auto"));
}

// ------------------------------------------------------------------ tables board

// The board serves the game chosen at sign-in.
struct BoardLoop : CasinoFixture {
  // Hides the fixture's make() without being virtual, so a test can still call
  // CasinoFixture::make() for a backend with no game chosen.
  Backend& make() {
    Backend& be = CasinoFixture::make();
    be.set_site("stake", "evo_baccarat");
    return be;
  }
};

// Five rows that differ in what the board looks at: minimums from 5 to 20, one without a known
// minimum, a roulette table with the lowest known one, and a single favourite.
std::vector<LobbyRow> board_rows() {
  std::vector<LobbyRow> rows(5);
  const char* names[] = {"Speed Baccarat 1", "Speed Baccarat 2", "Speed Baccarat 3", "VIP Baccarat", "Lightning Roulette"};
  const double mins[] = {5, 10, 20, 0, 1};
  for (int i = 0; i < 5; ++i) {
    rows[i].name = names[i];
    rows[i].min_bet = mins[i];
    rows[i].seq = "PB";
  }
  rows[1].fav = true;
  return rows;
}

// With a ladder from 5, the tables with minimum 10 and 20 are not usable, though later steps would
// reach them. The table with minimum 0 stays usable, and roulette is left out despite its minimum
// of 1. Every row is still drawn; usable is a separate list.
TEST_F(BoardLoop, DrawsEveryTableWithTheUsableOnes) {
  struct Case {
    const char* name;
    Settings saved;
    std::vector<std::string> usable;
    const char* flt;
  } cases[] = {
      {"fixed ladder 5, 10, 20", plan({5, 10, 20}, {{"fav_only", true}}),
       {"Speed Baccarat 1", "VIP Baccarat"}, "fav"},
      {"no ladder: the default base", Settings::object(),
       {"Speed Baccarat 1", "Speed Baccarat 2", "Speed Baccarat 3", "VIP Baccarat"}, "all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.update([&](Settings& s) { s = c.saved; });
    lobby = std::make_shared<ScriptedLobby>();
    lobby->feed = board_rows;
    Backend& be = make();
    be.board_pass();
    ASSERT_EQ(lobby->draws.size(), 1u);
    const auto& d = lobby->draws[0];
    EXPECT_EQ(d.rows.size(), 5u);
    EXPECT_EQ(d.usable, c.usable);
    EXPECT_EQ(d.flt, c.flt);
    EXPECT_EQ(d.room, "");
    EXPECT_EQ(d.sym, "$");
    EXPECT_EQ(d.words.size(), 11u);  // and the forms for one of "rooms" and "all"
    EXPECT_EQ(d.words.value("close", ""), "닫기");
    EXPECT_TRUE(be.live("db_counts").is_null());
  }
}

TEST_F(BoardLoop, WordsFollowTheLanguageAndDbCountsOnlyOnDb) {
  lobby->feed = board_rows;
  store.update([](Settings& s) { s["lang"] = "en"; });
  Backend& be = make();
  be.board_pass();
  EXPECT_EQ(lobby->draws.back().words.value("close", ""), "Close");
  EXPECT_EQ(lobby->draws.back().words.value("all_single", ""), "Monitoring {n} table");
  EXPECT_TRUE(be.live("db_counts").is_null());
  EXPECT_EQ(be.db_counts(), std::nullopt);
  EXPECT_EQ(be.live("room_now"), "");
  be.set_lang("ko");
  db = true;
  be.board_pass();
  EXPECT_EQ(lobby->draws.back().words.value("close", ""), "닫기");
  // Five rows in the feed, four of them baccarat.
  EXPECT_EQ(be.live("db_counts"), json({5, 4}));
  // What the window's DB strip asks for.
  EXPECT_EQ(be.db_counts(), std::make_optional(std::pair{5, 4}));
}

// A browser left running by an earlier run may show another game's tables:
// until the user signs in with a game, the loop neither reads nor moves it.
TEST_F(BoardLoop, BeforeAGameIsChosenTheBrowserIsLeftAlone) {
  lobby->feed = board_rows;
  // A due reload gives the loop a reason to act on the browser, so the empty trace below shows
  // that it held back.
  lobby->reload_due = true;
  Backend& be = CasinoFixture::make();
  be.board_pass();
  EXPECT_EQ(lobby->trace(), std::vector<std::string>{});
  EXPECT_TRUE(lobby->draws.empty());
  be.set_site("stake", "evo_baccarat");
  be.board_pass();
  EXPECT_EQ(lobby->draws.size(), 1u);
}

TEST_F(BoardLoop, AfterSignOutTheBrowserIsLeftAloneUntilTheNextSignInChoosesAGame) {
  lobby->feed = board_rows;
  Backend& be = make();
  be.set_token("t1");
  be.board_pass();
  ASSERT_EQ(lobby->draws.size(), 1u);

  be.set_token("");  // the window signs out
  // The trace up to the sign-out. Comparing the whole list later catches any kind of browser call,
  // not just the ones a test would think of counting.
  const auto seen = lobby->trace();
  lobby->reload_due = true;
  for (int i = 0; i < 3; ++i) {
    // Longer than the five seconds between redraws in a room, so it is not the pacing that keeps
    // the loop quiet.
    clock->advance(core::Seconds(6));
    be.board_pass();
  }
  EXPECT_EQ(lobby->trace(), seen);
  EXPECT_EQ(lobby->draws.size(), 1u);

  // The next sign-in chooses blackjack: the board is hidden, nothing drawn.
  be.set_token("t2");
  be.board_pass();
  EXPECT_EQ(lobby->trace(), seen);  // a token alone chooses no game
  bj = true;
  be.set_site("stake", "evo_blackjack");
  be.board_pass();
  EXPECT_EQ(lobby->count("board_hide"), 1);
  EXPECT_EQ(lobby->count("feed_restart"), 0);
  EXPECT_EQ(lobby->draws.size(), 1u);
}

TEST_F(BoardLoop, BlackjackHidesOnceAndARoomIsRedrawnEveryFiveSeconds) {
  lobby->feed = board_rows;
  Backend& be = make();
  bj = true;
  be.board_pass();
  be.board_pass();
  EXPECT_EQ(lobby->count("board_hide"), 1);
  EXPECT_TRUE(lobby->draws.empty());
  bj = false;
  be.board_pass();
  EXPECT_EQ(lobby->draws.size(), 1u);

  room->name.set("Speed Baccarat 2");
  for (int i = 0; i < 12; ++i) {
    clock->advance(core::Seconds(1));
    be.board_pass();
  }
  // 1 + draws at 5 s and 10 s of the 12 in the room.
  EXPECT_EQ(lobby->draws.size(), 3u);
  EXPECT_EQ(lobby->draws.back().room, "Speed Baccarat 2");
  EXPECT_EQ(be.live("room_now"), "Speed Baccarat 2");

  // In the lobby, not running, a due reload restarts the feed.
  room->name.set("");
  lobby->reload_due = true;
  be.board_pass();
  EXPECT_EQ(lobby->count("feed_restart"), 1);
  // No game view: the last rows are drawn again, the feed is not read.
  lobby->game_view = false;
  // The feed would now give no rows, so the five in the last draw can only be the ones kept from
  // an earlier pass.
  lobby->feed = [] { return std::vector<LobbyRow>{}; };
  be.board_pass();
  EXPECT_EQ(lobby->draws.back().rows.size(), 5u);
}

TEST_F(BoardLoop, AClickWhileIdleEntersOnce) {
  lobby->feed = board_rows;
  Latch opening;
  lobby->open_fn = [&](const std::string& name) {
    // Holds the entry before the room name changes, so the checks in between see an entry that is
    // under way.
    opening.wait();
    room->name.set(name);
    return true;
  };
  // One reply per draw: no click, then table 3, then table 1. The pass made during the entry draws
  // nothing and so leaves the third reply for the draw after it.
  lobby->board_replies = {"all\t", "all\tSpeed Baccarat 3", "all\tSpeed Baccarat 1"};
  Backend& be = make();
  be.board_pass();  // the feed's rows are read while the game view is there
  lobby->game_view = false;  // the board's tab has no game view: back to the lobby first
  be.board_pass();
  // The click is handled on a worker; board_pass() has already returned while the table is being
  // opened.
  ASSERT_TRUE(eventually([&] { return opening.reached(); }));
  EXPECT_TRUE(be.board_going());
  EXPECT_EQ(be.board_pick(), "Speed Baccarat 3");
  const auto draws = lobby->draws.size();
  be.board_pass();  // no draw while the entry runs
  EXPECT_EQ(lobby->draws.size(), draws);
  opening.open();
  ASSERT_TRUE(eventually([&] { return !be.board_going(); }));
  EXPECT_EQ(lobby->count("open_table Speed Baccarat 3"), 1);
  EXPECT_EQ(lobby->count("goto_lobby"), 1);
  EXPECT_EQ(lobby->count("board_hide"), 1);
  // The click made during the entry is read at the next draw.
  room->name.set("");
  be.board_pass();
  // The open_table count is part of the condition because board_going() would also be false if the
  // click had started nothing.
  ASSERT_TRUE(eventually([&] { return !be.board_going() && lobby->count("open_table Speed Baccarat 1") == 1; }));
  EXPECT_EQ(lobby->draws.back().room, "Speed Baccarat 3");  // the table entered last stays lit
}

TEST_F(BoardLoop, AClickWhileRunningOnlySteersTheEngine) {
  lobby->feed = board_rows;
  // Three kinds of answer: a table sets the user's choice, an empty pick leaves it as it is, and
  // "__none__" takes it back.
  lobby->board_replies = {"all\tSpeed Baccarat 2", "all\t", "all\t__none__"};
  Backend& be = make();
  ASSERT_TRUE(be.start_bot(plan({10})));
  auto eng = be.engine();
  be.board_pass();
  EXPECT_EQ(eng->user_room(), "Speed Baccarat 2");
  EXPECT_EQ(be.board_pick(), "Speed Baccarat 2");
  be.board_pass();
  EXPECT_EQ(eng->user_room(), "Speed Baccarat 2");
  be.board_pass();
  EXPECT_EQ(eng->user_room(), std::nullopt);
  EXPECT_EQ(be.board_pick(), std::nullopt);
  EXPECT_EQ(lobby->count("open_table Speed Baccarat 2"), 0);
  EXPECT_FALSE(be.board_going());
}

TEST_F(BoardLoop, FavouritesChosenOnThePageReachTheEngineAndTheFile) {
  lobby->feed = board_rows;
  lobby->board_replies = {"fav\t", "junk", "all\t"};
  store.update([](Settings& s) { s["fav_only"] = false; });
  Backend& be = make();
  EXPECT_EQ(be.board_fav_only(), std::nullopt);
  ASSERT_TRUE(be.start_bot(plan({10})));
  auto eng = be.engine();
  EXPECT_EQ(be.board_fav_only(), false);
  be.board_pass();
  EXPECT_EQ(be.board_fav_only(), true);
  EXPECT_EQ(eng->cfg_get("fav_only"), true);
  // Reads the file again, so the next line checks what was saved and not the store's copy in
  // memory.
  store.reload();
  EXPECT_EQ(store.get().value("fav_only", false), true);
  be.board_pass();  // a reply that is no view and pick changes nothing
  EXPECT_EQ(be.board_fav_only(), true);
  be.board_pass();
  EXPECT_EQ(be.board_fav_only(), false);
  EXPECT_EQ(eng->cfg_get("fav_only"), false);

  // Operator control and the window's toggle: engine and page, not the file.
  be.set_fav_only(true);
  EXPECT_EQ(be.board_fav_only(), true);
  EXPECT_EQ(eng->cfg_get("fav_only"), true);
  EXPECT_EQ(lobby->count("filter fav"), 1);
  store.reload();
  // The default is the opposite of what is expected, so a missing key fails as well. The file
  // still holds the false saved by the page's last "all".
  EXPECT_EQ(store.get().value("fav_only", true), false);
}

TEST_F(BoardLoop, TheLoopRunsFromTheConstructorAndEndsWithTheBackend) {
  auto fast = std::make_shared<FastClock>(100);
  opt.clock = fast.get();
  // Set before make(), since the loop thread is started by the constructor.
  opt.board_loop = true;
  lobby->feed = board_rows;
  Backend& be = make();
  // The value is null until a pass has written it, so any string, even an empty one, proves that
  // the loop has run by itself.
  ASSERT_TRUE(eventually([&] { return be.live("room_now").is_string(); }));
  // Ends the loop while its clock, a local of this test, still exists.
  b.reset();
}

}  // namespace
