// Bot control and run status: starting, stopping, pausing and restarting the
// baccarat engine through the backend, with a fake provider and engines
// whose run loop is a test body.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/cfgmap.h"
#include "core/clock.h"
#include "core/jsonx.h"
#include "core/site_adapter.h"
#include "core/text.h"
#include "engine/rule_seam.h"
#include "engine/rules.h"
#include "service/backend.h"
#include "service/wiring.h"
#include "support/engine/engine_probe.h"
#include "support/fast_clock.h"
#include "support/latch.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace {

using brisquel::LobbySide;
using brisquel::RoomSide;
using brisquel::PlaceBetResult;
using brisquel::config::Settings;
using brisquel::engine::Engine;
using brisquel::engine::testing::EngineProbe;
using brisquel::engine::testing::probe;
using brisquel::service::Backend;
using brisquel::service::BackendWiring;
using nlohmann::json;
namespace core = brisquel::core;
namespace engine = brisquel::engine;
namespace cfgmap = brisquel::cfgmap;
namespace rules = brisquel::rules;
namespace site_adapter = brisquel::site_adapter;

using brisquel::testing::FastClock;

// A latch the test opens; an engine body blocked on it is busy (a click in
// progress) and does not see its stop flag.
using Gate = brisquel::testing::Latch;

// Records lobby calls with the number of engines started at that moment.
class FakeLobby final : public LobbySide {
 public:
  explicit FakeLobby(std::function<int()> started) : started_(std::move(started)) {}
  std::string goto_lobby(double) override { return note("goto_lobby"), "ok"; }
  bool close_pip(int) override { return note("close_pip"), true; }
  bool board_open() override { return note("board_open"), true; }
  std::vector<std::pair<std::string, int>> calls() {
    std::lock_guard g(m_);
    return calls_;
  }

 protected:
  void missing(const char*) override {}

 private:
  void note(const char* what) {
    std::lock_guard g(m_);
    calls_.emplace_back(what, started_());
  }
  std::function<int()> started_;
  std::mutex m_;
  std::vector<std::pair<std::string, int>> calls_;
};

class FakeRoom final : public RoomSide {
 public:
  std::atomic<bool> inside{true};
  std::atomic<int> leaves{0};
  std::function<PlaceBetResult(const std::string&, double)> answer = [](const std::string&, double a) {
    return PlaceBetResult{true, a, "", {}};
  };
  bool in_room() override { return inside.load(); }
  bool leave() override { return ++leaves, true; }
  PlaceBetResult place_bet(const std::string& side, double amount, const brisquel::RoomState*, bool,
                           std::optional<bool>) override {
    {
      std::lock_guard g(m_);
      bets_.emplace_back(side, amount);
    }
    return answer(side, amount);
  }
  std::vector<std::pair<std::string, double>> bets() {
    std::lock_guard g(m_);
    return bets_;
  }

 protected:
  void missing(const char*) override {}

 private:
  std::mutex m_;
  std::vector<std::pair<std::string, double>> bets_;
};

class BotTest : public ::testing::Test {
 protected:
  BotTest() {
    lobby = std::make_shared<FakeLobby>([this] { return started.load(); });
    wiring.lobby = [this]() -> std::shared_ptr<LobbySide> { return lobby; };
    wiring.room = [this]() -> std::shared_ptr<RoomSide> { return room; };
    // The engine's own run loop reaches the casino through the dispatch.
    site_adapter::set_evolution(lobby, room);
    wiring.configure_run = [this](const Settings& s) {
      std::lock_guard g(m);
      armed.push_back(s);
    };
    wiring.disarm = [this] { ++disarms; };
    wiring.make_engine = [this](engine::EngineConfig cfg) {
      auto e = std::make_shared<EngineProbe>(std::move(cfg), engine::BetSink{}, eclock);
      {
        std::lock_guard g(m);
        // A new engine is made only once every earlier one has ended.
        for (const auto& old : made)
          if (old->running()) ++overlaps;
        made.push_back(e);
      }
      e->set_pass([this](Engine& self) {
        if (entered.first(&self)) ++started;
        if (body) return body(self);
        return probe(self)._sleep(0.2);
      });
      return e;
    };
    opt.clock = bclock.get();
    opt.outbox.run_thread = false;
  }
  ~BotTest() override {
    for (const auto& e : engines()) {
      e->stop();
      e->join(10);
    }
    site_adapter::reset();
  }

  Settings start_settings() {
    // A fixed room: the run loop keeps the seat and goes straight to the
    // test's own body.
    return Settings{{"bet_method", "martin"}, {"bet_base", 10},       {"martin_mult", 2},
                    {"martin_steps", 4},      {"tp_on", true},        {"tp_amount", 300},
                    {"room_mode", "fixed"},   {"db_rules", {"standard", "lightning"}}};
  }
  std::vector<std::shared_ptr<Engine>> engines() {
    std::lock_guard g(m);
    return made;
  }
  std::vector<Settings> armings() {
    std::lock_guard g(m);
    return armed;
  }
  template <class F>
  static bool eventually(F f) {
    return brisquel::testing::eventually(std::move(f));
  }

  brisquel::testing::ScopedBase base;
  std::shared_ptr<FastClock> bclock = std::make_shared<FastClock>(20);
  std::shared_ptr<FastClock> eclock = std::make_shared<FastClock>();
  std::shared_ptr<FakeLobby> lobby;
  std::shared_ptr<FakeRoom> room = std::make_shared<FakeRoom>();
  std::function<bool(Engine&)> body;  // set before the first start
  std::atomic<int> started{0};
  std::atomic<int> disarms{0};
  std::mutex m;
  std::vector<Settings> armed;
  std::vector<std::shared_ptr<Engine>> made;
  int overlaps = 0;
  struct Entered {
    std::mutex m;
    std::set<const Engine*> seen;
    bool first(const Engine* e) {  // the engine's first pass
      std::lock_guard g(m);
      return seen.insert(e).second;
    }
  } entered;
  BackendWiring wiring;
  Backend::Options opt;
};

// The status before any start, as the service has always received it.
json idle_form() {
  return json{{"running", false},    {"paused", false}, {"room", "-"},     {"step", 1},
              {"steps_total", 1},    {"count", 0},      {"start_balance", 0}, {"pnl", 0},
              {"current", 0},        {"wins", 0},       {"losses", 0},    {"events", json::array()},
              {"event_total", 0},    {"phase", "IDLE"}};
}

TEST_F(BotTest, IdleFormBeforeAnyStart) {
  Backend be(wiring, opt);
  EXPECT_EQ(be.get_status(), idle_form());
  EXPECT_FALSE(be.pause_bot());
  EXPECT_FALSE(be.set_step(2));
  EXPECT_FALSE(be.bot_status());
  EXPECT_TRUE(be.stop_bot(false));
  EXPECT_EQ(be.check_health(), std::make_pair(true, std::optional<std::string>()));
}

TEST_F(BotTest, StartHandsTheEngineItsConfigurationSessionSinkAndBoardPick) {
  std::atomic<bool> settled{false};
  body = [&](Engine& self) {
    if (!settled.exchange(true)) {
      probe(self)._bal_before = 1000.0;
      probe(self)._settle(std::string("P"), "Player", 10);
    }
    return probe(self)._sleep(0.2);
  };
  Backend be(wiring, opt);
  be.set_board_pick("Speed Baccarat 2");
  ASSERT_TRUE(be.start_bot(5, start_settings()));
  EXPECT_TRUE(be.bot_running());

  auto eng = be.engine();
  ASSERT_TRUE(eng);
  EXPECT_EQ(eng->cfg_get("martin_steps"), 4);
  EXPECT_EQ(eng->cfg_get("bet_base"), 10.0);
  EXPECT_EQ(eng->cfg_get("tp_amt"), 300.0);
  EXPECT_EQ(eng->user_room(), std::optional<std::string>("Speed Baccarat 2"));
  EXPECT_EQ(be.board_cfg(), eng->cfg_snapshot());
  ASSERT_EQ(armings().size(), 1u);
  EXPECT_EQ(armings()[0]["db_rules"], (json{"standard", "lightning"}));

  std::string sess = be.sess();
  ASSERT_EQ(sess.size(), 12u);
  EXPECT_EQ(sess.find_first_not_of("0123456789abcdef"), std::string::npos) << sess;

  // The settled bet reaches the upload queue with the session id.
  ASSERT_TRUE(eventually([&] { return !be.outbox().queued().empty(); }));
  EXPECT_EQ(be.outbox().queued().at(0)["sess"], sess);
  EXPECT_TRUE(be.outbox().started());

  auto st = be.get_status();
  EXPECT_TRUE(st["running"]);
  EXPECT_EQ(st["steps_total"], 4);
  EXPECT_EQ(st["room"], "-");
  EXPECT_EQ(st["tp_amt"], 300.0);

  // Every start makes a new session.
  be.stop_bot(false);
  ASSERT_TRUE(be.start_bot(5, start_settings()));
  EXPECT_NE(be.sess(), sess);
  EXPECT_NE(be.engine(), eng);
}

TEST_F(BotTest, StatusOfARunningEngine) {
  body = [](Engine& self) { return probe(self)._sleep(0.2); };
  Backend be(wiring, opt);
  Settings s = start_settings();
  s["sl_on"] = true;
  s["sl_amount"] = 200;
  s["capital"] = 1000;
  ASSERT_TRUE(be.start_bot(5, s));
  auto eng = be.engine();
  eng->step = 3;
  eng->count = 7;
  eng->wins = 4;
  eng->losses = 3;
  eng->pnl = 55.5;
  eng->start_balance.set(2000.0);
  eng->peak_pnl = 80.0;
  eng->_tr_armed = true;
  eng->room.set("Speed Baccarat 1");

  auto st = be.get_status();
  EXPECT_EQ(st["room"], "Speed Baccarat 1");
  EXPECT_EQ(st["step"], 3);
  EXPECT_EQ(st["count"], 7);
  EXPECT_EQ(st["wins"], 4);
  EXPECT_EQ(st["losses"], 3);
  // The capital is automatic: the limits follow the start balance.
  EXPECT_EQ(st["tp_amt"], 600.0);
  EXPECT_EQ(st["sl_amt"], 400.0);
  EXPECT_EQ(st["current"], 2055.5);  // no balance read: start + pnl
  EXPECT_EQ(st["peak_pnl"], 80.0);
  EXPECT_EQ(st["tr_armed"], true);
  EXPECT_EQ(st["next_bet"], 40.0);  // 10 x 2 x 2 at step 3
  EXPECT_EQ(st["rnd_pos"], -1);
  EXPECT_EQ(st["resume_kind"], nullptr);
  EXPECT_EQ(st["error"], nullptr);

  eng->balance.set(1990.0);
  EXPECT_EQ(be.get_status()["current"], 1990.0);
  EXPECT_TRUE(be.bot_status());

  // A paroli press stakes the doubled win, not the ladder's step.
  eng->_press_amt = 25.0;
  eng->_press = 1;
  EXPECT_EQ(be.get_status()["next_bet"], 25.0);
}

// The status document as the backend built it from the engine's status map
// before the status was typed: what the service and team reports have always
// received. Kept here as it was, to hold RunStatus::to_json to it.
json document_as_before(const json& st, const json& cfg, bool running) {
  namespace jx = brisquel::core::jsonx;
  auto num_or = [](const json& m, const char* key, double def) {
    const auto* v = jx::get(m, key);
    if (!v || v->is_null()) return def;
    auto d = jx::as_num(*v);
    return d ? *d : def;
  };
  auto num_nz = [&](const json& m, const char* key, double def) {
    double d = num_or(m, key, def);
    return d != 0 ? d : def;
  };
  auto whole_or = [](const json& m, const char* key, std::int64_t def) {
    const auto* v = jx::get(m, key);
    if (!v || v->is_null()) return def;
    auto w = jx::as_whole(*v);
    return w ? *w : def;
  };
  const double scale = num_nz(st, "lim_scale", 1.0);
  auto scaled = [&](const char* key) { return num_or(cfg, key, 0) * scale; };
  auto or_null = [](const json& m, const char* key) {
    const auto* v = jx::get(m, key);
    return v ? *v : json();
  };
  json r = json::object();
  r["running"] = running;
  r["paused"] = jx::flag(st, "paused");
  std::string room = jx::text(st, "room");
  r["room"] = room.empty() ? "-" : room;
  r["phase"] = jx::text(st, "phase");
  r["step"] = whole_or(st, "step", 1);
  r["steps_total"] = std::max<std::int64_t>(1, whole_or(cfg, "martin_steps", 1));
  r["count"] = whole_or(st, "count", 0);
  r["wins"] = whole_or(st, "wins", 0);
  r["losses"] = whole_or(st, "losses", 0);
  r["tp_amt"] = scaled("tp_amt");
  r["tr_arm_amt"] = scaled("tr_arm_amt");
  r["tr_back_amt"] = scaled("tr_back_amt");
  r["sl_amt"] = scaled("sl_amt");
  r["halted"] = jx::flag(st, "halted");
  r["rec_need"] = num_or(st, "rec_need", 0);
  r["rec_mult"] = num_nz(st, "rec_mult", 1);
  r["rec_on"] = jx::flag(st, "rec_on");
  r["rec_cfg_mult"] = num_nz(st, "rec_cfg_mult", 1);
  r["rec_also_profit"] = jx::flag(st, "rec_also_profit");
  r["resume_left"] = whole_or(st, "resume_left", 0);
  r["resume_kind"] = or_null(st, "resume_kind");
  r["wait_secs"] = whole_or(st, "wait_secs", 0);
  r["rnd_seq"] = jx::text(st, "rnd_seq");
  r["rnd_pos"] = whole_or(st, "rnd_pos", -1);
  r["sched_start"] = jx::text(cfg, "sched_start");
  r["tp_pct"] = num_or(cfg, "tp_pct", 0);
  r["sl_pct"] = num_or(cfg, "sl_pct", 0);
  r["peak_pnl"] = num_or(st, "peak_pnl", 0);
  r["tr_armed"] = jx::flag(st, "tr_armed");
  const double start = num_or(st, "start_balance", 0);
  const double pnl = num_or(st, "pnl", 0);
  r["start_balance"] = start;
  r["pnl"] = pnl;
  const auto* bal = jx::get(st, "balance");
  r["current"] = bal && !bal->is_null() ? num_or(st, "balance", 0) : start + pnl;
  r["next_bet"] = num_or(st, "next_bet", 0);
  const auto* evs = jx::get(st, "events");
  r["events"] = evs && evs->is_array() ? *evs : json::array();
  r["event_total"] = whole_or(st, "event_total", 0);
  r["error"] = or_null(st, "error");
  return r;
}

TEST_F(BotTest, TypedStatusWritesTheSameDocumentInEveryEngineState) {
  std::atomic<int> settles_asked{0};
  int settled = 0;  // engine thread only
  body = [&](Engine& self) {
    // Real settlements on the engine thread, one per request: win, loss, tie.
    static const char* results[] = {"P", "B", "T"};
    for (int n; (n = settles_asked.load()) > 0 && settles_asked.compare_exchange_strong(n, n - 1);) {
      probe(self)._bal_before = 1000.0;
      probe(self)._settle(std::string(results[settled++ % 3]), "Player", 10);
    }
    return probe(self)._sleep(0.05);
  };
  Backend be(wiring, opt);
  // Byte for byte: the service sees 0 and 0.0 apart.
  EXPECT_EQ(be.status().to_json().dump(), idle_form().dump());
  EXPECT_EQ(be.engine_start_balance(), std::nullopt);

  ASSERT_TRUE(be.start_bot(5, start_settings()));
  ASSERT_TRUE(eventually([&] { return started.load() == 1; }));
  auto eng = be.engine();

  // Each row changes the engine further, then one read of its status must
  // come out the same both ways.
  struct Case {
    const char* state;
    std::function<void()> change;
  } cases[] = {
      {"running, nothing bet yet", [] {}},
      {"paused", [&] { eng->pause(); }},
      {"three hands settled", [&] {
         eng->resume();
         int before = static_cast<int>(eng->event_total());
         settles_asked = 3;
         ASSERT_TRUE(eventually([&] { return settles_asked.load() == 0 && eng->event_total() > before; }));
       }},
      {"step moved by hand, balance read", [&] {
         ASSERT_TRUE(be.set_step(3));
         eng->balance.set(987.5);
         eng->start_balance.set(1000.0);
       }},
      {"limits set and scaled by the capital", [&] {
         eng->cfg_update({{"tp_amt", 300}, {"sl_amt", 200.5}, {"tr_arm_amt", 100}, {"tr_back_amt", 40},
                          {"tp_pct", 12}, {"sl_pct", "8"}, {"limit_cap", 500}, {"limit_cap_auto", true}});
       }},
      {"trailing stop armed, recovering", [&] {
         eng->peak_pnl = 120.25;
         eng->_tr_armed = true;
         eng->_rec_need = 35.0;
         eng->cfg_update({{"recovery_on", true}, {"recovery_mult", 1.5}, {"recovery_also_profit", true}});
       }},
      {"halted for the day, a restart pending", [&] {
         eng->_halted = true;
         eng->cfg_update({{"sched_start", "09:30"}});
         eng->resume_at.set(eclock->wall_now() + 90.4);
         eng->resume_kind.set("tp");
       }},
      {"waiting for a table after an error", [&] {
         eng->_wait_since = eclock->now() - 12.7;
         eng->last_error.set("로비를 읽지 못함");
         eng->room.set("Speed Baccarat 7");
       }},
      {"ended by itself", [&] {
         eng->stop();
         ASSERT_TRUE(eng->join(10));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    c.change();
    const json st = eng->status();
    const json cfg = eng->cfg_snapshot();
    const bool alive = eng->running();
    EXPECT_EQ(brisquel::service::RunStatus::from_engine(st, cfg, alive).to_json().dump(),
              document_as_before(st, cfg, alive).dump());
  }
  EXPECT_EQ(be.engine_start_balance(), 1000.0);
  EXPECT_EQ(be.status().events.size(), eng->events(60).size());
  EXPECT_FALSE(be.status().running);

  // Maps that no engine writes today read the same way too: missing values,
  // numbers as text, a zero scale or multiplier.
  const json odd[][2] = {
      {json::object(), json::object()},
      {{{"step", "2"}, {"count", 4.9}, {"pnl", "12.5"}, {"balance", nullptr}, {"lim_scale", 0}, {"rec_mult", 0},
        {"rnd_pos", nullptr}, {"paused", 1}, {"room", ""}, {"events", "none"}},
       {{"martin_steps", 0}, {"tp_amt", "50"}, {"sched_start", 930}}},
  };
  for (const auto& o : odd) {
    SCOPED_TRACE(o[0].dump());
    EXPECT_EQ(brisquel::service::RunStatus::from_engine(o[0], o[1], true).to_json().dump(),
              document_as_before(o[0], o[1], true).dump());
  }
}

TEST_F(BotTest, AnEngineThatEndsByItselfKeepsItsLastValues) {
  body = [](Engine& self) {
    self.count = 12;
    self.pnl = -40.0;
    return false;
  };
  Backend be(wiring, opt);
  ASSERT_TRUE(be.start_bot(5, start_settings()));
  auto eng = be.engine();
  ASSERT_TRUE(eventually([&] { return !eng->running(); }));
  auto st = be.get_status();
  EXPECT_FALSE(st["running"]);
  EXPECT_EQ(st["count"], 12);
  EXPECT_EQ(st["pnl"], -40.0);
  EXPECT_EQ(st["phase"], "STOPPED");
  EXPECT_TRUE(be.bot_running());  // until Stop
  be.stop_bot(false);
  EXPECT_FALSE(be.bot_running());
}

TEST_F(BotTest, PauseToggles) {
  Backend be(wiring, opt);
  ASSERT_TRUE(be.start_bot(5, start_settings()));
  EXPECT_TRUE(be.pause_bot());
  EXPECT_TRUE(be.get_status()["paused"]);
  EXPECT_FALSE(be.pause_bot());
}

TEST_F(BotTest, StepChangesAreClampedAndLogged) {
  Backend be(wiring, opt);
  ASSERT_TRUE(be.start_bot(5, start_settings()));  // 4 steps
  ASSERT_TRUE(eventually([&] { return started.load() == 1; }));
  auto eng = be.engine();
  struct Case {
    json n;
    bool ok;
    long long step;
  };
  const Case cases[] = {{0, true, 1}, {99, true, 4}, {2, true, 2}, {"3", true, 3}, {"x", false, 3},
                        {json(), false, 3}, {-5, true, 1}};
  for (const auto& c : cases) {
    int before = static_cast<int>(eng->event_total());
    EXPECT_EQ(be.set_step(c.n), c.ok) << c.n;
    EXPECT_EQ(eng->step.load(), c.step) << c.n;
    EXPECT_EQ(be.get_status()["step"], c.step) << c.n;
    EXPECT_EQ(eng->event_total() - before, c.ok ? 1 : 0) << c.n;
    if (c.ok) {
      auto ev = eng->events(1).at(0);
      EXPECT_EQ(ev.code, "set_step");
      EXPECT_EQ(ev.vals["step"], c.step);
    }
  }
}

TEST_F(BotTest, ManualBetMapsTheSideAndLogsWhatStood) {
  Backend be(wiring, opt);
  // Without an engine the bet is still placed; there is no event to log.
  ASSERT_TRUE(be.manual_bet("b", 10).ok);
  ASSERT_TRUE(be.start_bot(5, start_settings()));
  ASSERT_TRUE(eventually([&] { return started.load() == 1; }));
  auto eng = be.engine();

  struct Case {
    std::string side, placed_as;
  };
  const Case cases[] = {{"b", "Banker"}, {"Player", "Player"}, {"p", "Player"}, {"tie", "Tie"}, {"Xyz", "Xyz"}};
  for (const auto& c : cases) {
    auto r = be.manual_bet(c.side, 12.7);
    EXPECT_TRUE(r.ok) << c.side;
    EXPECT_EQ(room->bets().back(), std::make_pair(c.placed_as, 12.7));
    auto ev = eng->events(1).at(0);
    EXPECT_EQ(ev.code, "manual");
    EXPECT_EQ(ev.text, "");
    EXPECT_EQ(ev.vals, (json{{"side", c.placed_as}, {"amount", 12}}));
  }

  // A bet the table refused logs nothing.
  auto total = eng->event_total();
  room->answer = [](const std::string&, double) { return PlaceBetResult{false, 0, "최소 배팅 미만", {}}; };
  auto refused = be.manual_bet("P", 1);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, "최소 배팅 미만");
  EXPECT_EQ(eng->event_total(), total);

  // A failure becomes the result, its text cut to 80 characters.
  room->answer = [](const std::string&, double) -> PlaceBetResult {
    std::string long_text;
    for (int i = 0; i < 100; ++i) long_text += "칩";
    throw std::runtime_error(long_text);
  };
  auto failed = be.manual_bet("B", 5);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.placed, 0);
  EXPECT_EQ(brisquel::core::utf8_length(failed.message), 80u);

  // A stake that is no number never reaches the table.
  auto n = room->bets().size();
  for (double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    auto r = be.manual_bet("B", bad);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, brisquel::BAD_STAKE);
  }
  EXPECT_EQ(room->bets().size(), n);

  // Outside a room: nothing is placed and nothing logged.
  room->inside = false;
  auto out = be.manual_bet("B", 5);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.placed, 0);
  EXPECT_EQ(out.message, "방에 들어가 있지 않습니다.");
  EXPECT_EQ(room->bets().size(), n);
  EXPECT_EQ(eng->event_total(), total);
}

TEST_F(BotTest, StopDisarmsAndParksTheBrowserOnlyAfterTheEngineEnded) {
  Gate busy;
  std::atomic<bool> in_click{false};
  body = [&](Engine& self) {
    in_click = true;
    busy.wait();  // a chip placement runs to its end whatever the stop flag says
    in_click = false;
    return probe(self)._sleep(0.2);
  };
  Backend be(wiring, opt);
  ASSERT_TRUE(be.start_bot(5, start_settings()));
  ASSERT_TRUE(eventually([&] { return in_click.load(); }));
  EXPECT_TRUE(be.stop_bot());
  EXPECT_FALSE(be.bot_running());
  EXPECT_EQ(disarms.load(), 1);

  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // over a second of backend time
  EXPECT_TRUE(lobby->calls().empty());
  busy.open();
  ASSERT_TRUE(eventually([&] { return lobby->calls().size() == 3; }));
  std::vector<std::string> names;
  for (const auto& c : lobby->calls()) names.push_back(c.first);
  EXPECT_EQ(names, (std::vector<std::string>{"goto_lobby", "close_pip", "board_open"}));
  EXPECT_FALSE(be.engine()->running());
}

// Log out and Stop on blackjack stop both engines; the baccarat lobby is
// not where a blackjack run parks: on Pragmatic its session recovery would
// send the table's own tab, a stake standing in it, to a fresh launch.
TEST_F(BotTest, AStopOnBlackjackSendsTheBrowserNowhere) {
  struct Case {
    const char* game;
    bool bj;
    std::size_t lobby_calls;
  } cases[] = {{"baccarat", false, 3}, {"blackjack", true, 0}};
  std::vector<std::unique_ptr<Backend>> made;  // each kept to the end: no two share an address
  for (const auto& c : cases) {
    SCOPED_TRACE(c.game);
    auto calls_before = lobby->calls().size();
    wiring.is_bj = [bj = c.bj] { return bj; };
    made.push_back(std::make_unique<Backend>(wiring, opt));
    Backend& be = *made.back();
    EXPECT_TRUE(be.stop_bot());
    // The baccarat stop's parking comes a second of backend time after it;
    // four seconds of it pass here either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (c.lobby_calls) {
      ASSERT_TRUE(eventually([&] { return lobby->calls().size() == calls_before + c.lobby_calls; }));
    }
    EXPECT_EQ(lobby->calls().size(), calls_before + c.lobby_calls);
  }
}

TEST_F(BotTest, ANewEngineNeverStartsBesideOneThatStillRuns) {
  // Start's 3 s wait for the old engine passes on a clock the test moves,
  // a tenth of a second (one look at the old engine) at a time.
  auto backend_time = std::make_shared<brisquel::testing::ManualClock>();
  opt.clock = backend_time.get();
  Gate busy;
  std::atomic<bool> in_click{false};
  std::atomic<int> holding{0};
  body = [&](Engine& self) {
    if (holding.fetch_add(1) == 0) {  // only the first engine's first pass is slow
      in_click = true;
      busy.wait();
      in_click = false;
    }
    return probe(self)._sleep(0.2);
  };
  Backend be(wiring, opt);
  // A start over `old` once `old` ended (however long that takes).
  auto start_after = [&](const std::shared_ptr<Engine>& old) {
    return brisquel::testing::call_stepped(
        *backend_time, 0.1, [&] { return be.start_bot(5, start_settings()); },
        [&] { EXPECT_TRUE(old->join(30)); });
  };
  ASSERT_TRUE(be.start_bot(5, start_settings()));
  auto first = be.engine();
  ASSERT_TRUE(eventually([&] { return in_click.load(); }));
  be.stop_bot(false);

  // The first engine is still clicking: after the whole wait nothing new starts.
  const double asked = backend_time->now();
  EXPECT_FALSE(brisquel::testing::call_stepped(
      *backend_time, 0.1, [&] { return be.start_bot(5, start_settings()); }, [] {}));
  EXPECT_GE(backend_time->now() - asked, 3 - 1e-9);
  EXPECT_EQ(be.engine(), first);
  EXPECT_EQ(engines().size(), 1u);
  EXPECT_FALSE(be.bot_running());
  EXPECT_TRUE(first->running());

  busy.open();
  ASSERT_TRUE(start_after(first));
  EXPECT_FALSE(first->running());
  EXPECT_NE(be.engine(), first);

  // Stop then Start at once: the old thread is gone before the new one runs.
  for (int i = 0; i < 5; ++i) {
    auto old = be.engine();
    be.stop_bot(i % 2 == 0);
    ASSERT_TRUE(start_after(old));
  }
  EXPECT_EQ(engines().size(), 7u);
  EXPECT_EQ(overlaps, 0);
  int alive = 0;
  for (const auto& e : engines()) alive += e->running();
  EXPECT_EQ(alive, 1);
}

// Runs on a clock the test moves; the first engine's first pass places a
// stake and holds it until the test opens `result`, as the table's result
// would, and every later pass idles.
class BotHandStands : public BotTest {
 protected:
  BotHandStands() {
    opt.clock = backend_time.get();
    body = [this](Engine& self) {
      if (first_hand.exchange(false)) {
        if (!probe(self)._hold_hand()) return false;
        standing = true;
        const std::shared_ptr<Gate> gate = result;
        gate->wait();
        probe(self)._release_hand();
      }
      return probe(self)._sleep(0.2);
    };
  }
  // A hand still held when a test fails ends here, while its gate is there.
  ~BotHandStands() override {
    result->open();
    for (const auto& e : engines()) {
      e->stop();
      e->join(10);
    }
  }
  // On the heap: the thread sanitizer forgets the locks of freed memory,
  // never those of a stack frame another test reuses for other locks.
  std::unique_ptr<Backend> backend() { return std::make_unique<Backend>(wiring, opt); }
  // Starts a run and answers its engine once the stake stands.
  std::shared_ptr<Engine> start_with_a_stake(Backend& be) {
    EXPECT_TRUE(be.start_bot(5, start_settings()));
    EXPECT_TRUE(eventually([&] { return standing.load(); }));
    return be.engine();
  }
  std::shared_ptr<brisquel::testing::ManualClock> backend_time = std::make_shared<brisquel::testing::ManualClock>();
  std::shared_ptr<Gate> result = std::make_shared<Gate>();
  std::atomic<bool> standing{false}, first_hand{true};
};

// Stop while a stake stands: the engine finishes that hand at its table. A
// start meanwhile is refused after its wait without disarming, leaving or
// parking anything under it; a start right after the hand is booked runs,
// and the stop's parking never sends its browser to the lobby.
TEST_F(BotHandStands, AStartWhileTheLastHandIsFinishedLeavesItsTableAlone) {
  auto owned = backend();
  Backend& be = *owned;
  auto first = start_with_a_stake(be);
  be.stop_bot();
  EXPECT_TRUE(be.status().finishing);
  EXPECT_EQ(disarms.load(), 1);

  EXPECT_FALSE(brisquel::testing::call_stepped(
      *backend_time, 0.1, [&] { return be.start_bot(5, start_settings()); }, [] {}));
  EXPECT_TRUE(first->running());
  EXPECT_TRUE(be.status().finishing);
  EXPECT_EQ(be.engine(), first);
  EXPECT_EQ(disarms.load(), 1);
  EXPECT_EQ(room->leaves.load(), 0);
  EXPECT_TRUE(lobby->calls().empty());

  result->open();
  ASSERT_TRUE(first->join(30));
  ASSERT_TRUE(be.start_bot(5, start_settings()));
  ASSERT_TRUE(eventually([&] { return started.load() == 2; }));
  for (int i = 0; i < 40; ++i) {  // far past the parking's wait
    backend_time->advance(0.25);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the worker's chance
  }
  EXPECT_TRUE(lobby->calls().empty());
  EXPECT_TRUE(be.engine()->running());
  EXPECT_TRUE(be.bot_running());
  EXPECT_EQ(overlaps, 0);
}

// A restart asked while a stake stands plays that hand out at its table
// before it leaves the table and starts again. A stop meanwhile (a close) is
// not held up by that wait, and no run starts after it.
TEST_F(BotHandStands, ARestartLeavesTheTableOnlyOnceTheHandThatStoodIsBooked) {
  for (const bool stop_meanwhile : {false, true}) {
    SCOPED_TRACE(stop_meanwhile ? "a stop meanwhile" : "the hand booked");
    const int leaves = room->leaves.load(), made_before = int(engines().size());
    {
      auto owned = backend();
      Backend& be = *owned;
      auto first = start_with_a_stake(be);
      std::future<bool> stop;  // ends after the restart, whatever it did
      const bool restarted = brisquel::testing::call_stepped(
          *backend_time, 0.1, [&] { return be.restart_bot(); },
          [&] {
            // Ten seconds of the result's wait (the hand is booked whatever they show).
            for (int i = 0; i < 100 && backend_time->step(0.1, 2); ++i) {
            }
            EXPECT_EQ(room->leaves.load(), leaves);
            EXPECT_TRUE(first->running());
            EXPECT_TRUE(be.status().finishing);
            if (stop_meanwhile) {
              stop = std::async(std::launch::async, [&] { return be.stop_bot(false); });
              EXPECT_EQ(stop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            }
            result->open();
          });
      EXPECT_EQ(restarted, !stop_meanwhile);
      EXPECT_FALSE(first->running());
      EXPECT_EQ(room->leaves.load(), leaves + (stop_meanwhile ? 0 : 1));
      EXPECT_EQ(int(engines().size()), made_before + 1 + (stop_meanwhile ? 0 : 1));
      EXPECT_EQ(be.bot_running(), !stop_meanwhile);
      EXPECT_EQ(overlaps, 0);
    }
    // Every engine of this round ends before the next round's holds a stake of its own.
    for (const auto& e : engines()) {
      e->stop();
      e->join(10);
    }
    result = std::make_shared<Gate>();
    standing = false;
    first_hand = true;
  }
}

TEST_F(BotTest, RestartKeepsTheRunningConfigurationAndNeverParksUnderTheNewEngine) {
  bclock->set_speed(4);  // as above: the restart's wait for the old engine
  Gate busy;
  std::atomic<int> passes{0};
  body = [&](Engine& self) {
    if (passes.fetch_add(1) == 0) busy.wait();  // the first engine ends late
    return probe(self)._sleep(0.2);
  };
  // The first engine ends while the restart waits for it, after the parking
  // worker of its stop began: the worker must not send the new engine's
  // browser to the lobby.
  std::atomic<bool> released{false};
  bclock->on_sleep = [&](double d) {
    if (d == 0.1 && !released.exchange(true)) busy.open();
  };
  {
    Backend be(wiring, opt);
    ASSERT_TRUE(be.start_bot(5, start_settings()));
    ASSERT_TRUE(eventually([&] { return started.load() == 1; }));
    auto first = be.engine();
    first->cfg_set("tp_amt", 77.0);  // handed over while running
    first->cfg_set("sl_amt", 33.0);
    std::string sess = be.sess();

    ASSERT_TRUE(be.restart_bot());
    auto second = be.engine();
    ASSERT_NE(second, first);
    EXPECT_FALSE(first->running());
    EXPECT_TRUE(be.bot_running());
    EXPECT_EQ(second->cfg_snapshot(), first->cfg_snapshot());
    EXPECT_EQ(second->cfg_get("tp_amt"), 77.0);
    EXPECT_EQ(room->leaves.load(), 1);
    EXPECT_NE(be.sess(), sess);
    // Armed again with the table rules of the last Start.
    ASSERT_EQ(armings().size(), 2u);
    EXPECT_EQ(armings()[1]["db_rules"], (json{"standard", "lightning"}));
    ASSERT_TRUE(eventually([&] { return started.load() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the worker's chance
  }  // the backend ends its workers
  for (const auto& c : lobby->calls()) EXPECT_EQ(c.second, 1) << c.first << " under the new engine";
}

TEST_F(BotTest, AnEngineThatOutlivesTheBackendSettlesIntoNothing) {
  Gate later;
  std::atomic<bool> waiting{false}, settled{false};
  body = [&](Engine& self) {
    waiting = true;
    later.wait();
    probe(self)._bal_before = 1000.0;
    probe(self)._settle(std::string("B"), "Banker", 10);
    settled = true;
    return false;
  };
  {
    Backend be(wiring, opt);
    ASSERT_TRUE(be.start_bot(5, start_settings()));
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
  }
  later.open();
  EXPECT_TRUE(eventually([&] { return settled.load(); }));
}

TEST_F(BotTest, RestartWithoutAnEngineStartsFromAnEmptyConfiguration) {
  Backend be(wiring, opt);
  ASSERT_TRUE(be.restart_bot());
  EXPECT_EQ(be.engine()->cfg_get("martin_steps"), 5);
}

// ---- the real wiring ----

class WiringTest : public ::testing::Test {
 protected:
  void SetUp() override { site_adapter::reset(); }
  void TearDown() override {
    site_adapter::reset();
    cfgmap::set_pick_rules(json::array());
  }
  brisquel::testing::ScopedBase base;
};

// Test kinds: one always bets Player, one leaves; both read their rule's
// `note` so a refresh racing with a judgement shows under the sanitizer.
void register_test_kinds() {
  static std::once_flag once;
  std::call_once(once, [] {
    rules::KindEntry bet;
    bet.judge = [](const json& rule, std::string_view, std::int64_t, json*) {
      (void)rule.value("note", std::string());
      return rules::Verdict::bet('P');
    };
    rules::register_kind("zz_bet", bet);
    rules::KindEntry leave;
    leave.judge = [](const json& rule, std::string_view, std::int64_t, json*) {
      return rules::Verdict::leave("rule says " + rule.value("note", std::string()));
    };
    rules::register_kind("zz_leave", leave);
  });
}

TEST_F(WiringTest, ARefreshedRuleReachesTheRunningEngineAtItsNextJudgement) {
  register_test_kinds();
  cfgmap::set_pick_rules(json::array({{{"no", 5}, {"rule", {{"kind", "zz_bet"}}}}}));
  Settings s = {{"patterns", json::array({{{"type", "vesk"}, {"pick", 5}}, {{"type", "vesk"}, {"pick", 9}}})},
                {"bet_mode", "always"}};
  json cfg = engine::engine_config(cfgmap::build(s));
  const json& pats = cfg["patterns"];
  ASSERT_EQ(pats.size(), 2u);
  EXPECT_EQ(pats[0]["rule"]["kind"], "zz_bet");
  EXPECT_FALSE(pats[1].contains("rule"));  // unknown pick: the engine's built-in picks

  auto eng = std::make_shared<EngineProbe>(cfg);
  eng->set_rule_seam(engine::registry_rule_seam());
  engine::Bead bead = {"P", "B", "P"};
  EXPECT_EQ(eng->_vesk_decide(pats[0], bead), engine::Verdict::bet("Player"));

  cfgmap::refresh_pick_rules({{"5", {{"kind", "zz_leave"}, {"note", "now"}}}});
  // The engine still holds its old copy; the judgement reads the registry.
  EXPECT_EQ(eng->_vesk_decide(eng->cfg_get("patterns")[0], bead), engine::Verdict::leave("rule says now"));

  // Every other reader of the pick's rule sees the refresh too: its kind,
  // its leave rules.
  EXPECT_FALSE(eng->_random_rule());
  cfgmap::refresh_pick_rules({{"5", {{"kind", "random"}, {"on_lose", "leave"}}}});
  ASSERT_TRUE(eng->_random_rule());
  EXPECT_EQ((*eng->_random_rule())["on_lose"], "leave");

  auto seam = engine::registry_rule_seam();
  json short_rooms = {{"rooms", {{"min_cols", 3}}}};
  cfgmap::refresh_pick_rules({{"5", short_rooms}});
  EXPECT_FALSE(seam.rule_room_ok(pats[0]["rule"], bead, nullptr));
  // A copy whose pick is gone from the registry is judged as it is.
  cfgmap::set_pick_rules(json::array());
  EXPECT_TRUE(seam.rule_room_ok(pats[0]["rule"], bead, nullptr));
  EXPECT_EQ(seam.rule_pick(pats[0]["rule"], bead, 0, nullptr), engine::Verdict::bet("Player"));
}

TEST_F(WiringTest, JudgementsAndRefreshesRunTogether) {
  register_test_kinds();
  cfgmap::set_pick_rules(json::array({{{"no", 3}, {"rule", {{"kind", "zz_bet"}, {"note", "a"}}}}}));
  json copy = engine::engine_config(cfgmap::build(Settings{{"patterns", {{{"type", "vesk"}, {"pick", 3}}}}}))
                  ["patterns"][0]["rule"];
  auto seam = engine::registry_rule_seam();
  std::atomic<bool> done{false};
  std::thread refresher([&] {
    for (int i = 0; i < 300; ++i)
      cfgmap::refresh_pick_rules({{"3", {{"kind", i % 2 ? "zz_leave" : "zz_bet"}, {"note", std::string(i % 7, 'x')}}}});
    done = true;
  });
  int judged = 0;
  while (!done.load() || judged < 50) {
    auto v = seam.rule_pick(copy, {"P", "B"}, 0, nullptr);
    EXPECT_TRUE(v.is_bet() || v.is_leave());
    ++judged;
  }
  refresher.join();
}

TEST_F(WiringTest, TheDefaultWiringReachesTheDispatchAndTheRegistry) {
  auto lobby = std::make_shared<FakeLobby>([] { return 0; });
  auto room = std::make_shared<FakeRoom>();
  site_adapter::set_evolution(lobby, room);
  auto db = std::make_shared<brisquel::ProviderAdapter>("db");
  site_adapter::set_db_adapter(db);

  Backend::Options opt;
  opt.outbox.run_thread = false;
  auto w = brisquel::service::default_wiring();
  Backend be(w, opt);

  EXPECT_EQ(be.set_site("stake", "evo_baccarat"), "evolution");
  EXPECT_EQ(site_adapter::site(), std::make_pair(std::string("stake"), std::string("evo_baccarat")));
  EXPECT_FALSE(be.is_db());
  EXPECT_FALSE(be.is_bj());
  EXPECT_TRUE(be.manual_bet("p", 5).ok);
  EXPECT_EQ(room->bets().back(), std::make_pair(std::string("Player"), 5.0));

  EXPECT_EQ(be.set_site("stake", "evo_blackjack"), "evolution");
  EXPECT_TRUE(be.is_bj());

  EXPECT_EQ(be.set_site("ayx", "db_baccarat"), "db");
  EXPECT_TRUE(be.is_db());
  ASSERT_TRUE(be.start_bot(5, Settings{{"db_rules", {"lightning"}}}));
  EXPECT_TRUE(db->armed());
  EXPECT_EQ(db->rules(), std::vector<std::string>{"lightning"});
  be.stop_bot(false);
  EXPECT_FALSE(db->armed());

  w.set_pick_rules(json::array({{{"no", 2}, {"rule", {{"kind", "chop"}}}}}));
  ASSERT_TRUE(cfgmap::pick_rule(2));
  EXPECT_EQ((*cfgmap::pick_rule(2))["kind"], "chop");
}

}  // namespace
