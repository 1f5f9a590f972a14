// Records and clocks: a settled hand's record reaches the outbox file even
// after a whole rewrite of it failed, an engine whose record could not be
// kept stakes no more, a wall-clock step changes no decision of the service
// link, and an edit of the settings file made outside the program is read
// or kept, never written over.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/view/run_view.h"
#include "blackjack/bj_fixture.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/journal_file.h"
#include "core/settings_store.h"
#include "engine/engine_fixture.h"
#include "service/api.h"
#include "service/backend.h"
#include "service/outbox.h"
#include "support/child.h"
#include "support/env.h"
#include "support/journal_rows.h"
#include "support/service/fake_service.h"

namespace fs = std::filesystem;
using brisquel::service::BetOutbox;
using nlohmann::json;

namespace brisquel::engine::testing {
namespace {

using brisquel::testing::FakeResponse;
using brisquel::testing::FakeService;

std::string slurp(const fs::path& p) { return core::read_file(p).value_or(""); }

json record(int seq) { return {{"sess", "a1b2c3d4e5f6"}, {"seq", seq}, {"res", "P"}}; }

// The `seq` of every record in the outbox file.
std::set<int> seqs_on_disk() {
  std::set<int> out;
  json arr = json::parse(slurp(config::data_path(core::OUTBOX_FILE)), nullptr, false);
  if (arr.is_array())
    for (const auto& r : arr) out.insert(r.value("seq", 0));
  return out;
}

// A folder standing where a file should be: nothing can be written there
// (not even by removing it first: it holds a file).
void block(const std::string& name) {
  fs::create_directories(config::data_path(name));
  core::atomic_write(config::data_path(name) / "kept", "x");
}

// An outbox whose file holds the queue after a failed rewrite: 301 records
// waited, the service took a batch of 300, but the file could not be made
// anew (here a folder holds the copy's name; elsewhere a full disk or a
// program holding the file).
struct RewriteFailed {
  static inline const std::string TMP = std::string(core::OUTBOX_FILE) + ".tmp";
  bool take = false;  // the service takes what it is sent
  BetOutbox box{[] { return std::string("tok"); }, options()};
  int unkept = 0;      // pushes that answered that their record is not on disk
  bool taken = false;  // the service took the batch of 300
  RewriteFailed() {
    for (int i = 1; i <= 301; ++i) unkept += !box.push(record(i));
    block(TMP);
    take = true;
    taken = box.send_head("tok");
  }
  BetOutbox::Options options() {
    BetOutbox::Options opt;
    opt.run_thread = false;
    opt.post = [this](const json&, double) { return json{{"ok", take}}; };
    return opt;
  }
};

class RecordsAndClocks : public EngineTest {};

// ---------------------------------------------------------------- the record before the row

#ifndef _WIN32
TEST_F(RecordsAndClocks, AFailedRewriteLeavesPushesAppendingAndAKillLosesNone) {
  // After the failed rewrite three more hands settle, then a kill.
  auto rc = brisquel::testing::run_in_child(
      [&] {
        brisquel::testing::NoDiskSync quick;
        RewriteFailed f;
        if (!f.taken) return 100;
        for (int i = 302; i <= 304; ++i) f.unkept += !f.box.push(record(i));
        ::_exit(f.unkept);  // no destructor, no last save: as a kill
        return 0;
      },
      60);
  ASSERT_TRUE(rc.has_value());
  EXPECT_EQ(*rc, 0) << "pushes that answered that their record is not on disk";
  // Every record the service has not taken is in the file (the ones it took
  // may be there too: they only go again, and it drops repeats by session
  // and number).
  const std::set<int> on_disk = seqs_on_disk();
  for (int i = 301; i <= 304; ++i) EXPECT_TRUE(on_disk.count(i)) << "record " << i << " is not in the file";

  // The next start sends the four the service has not taken.
  fs::remove_all(config::data_path(RewriteFailed::TMP));
  std::set<int> sent;
  BetOutbox::Options opt;
  opt.run_thread = false;
  opt.post = [&](const json& body, double) {
    for (const auto& b : body["bets"]) sent.insert(b.value("seq", 0));
    return json{{"ok", true}};
  };
  BetOutbox next([] { return std::string("tok"); }, opt);
  next.sender_start();  // takes the file up
  while (next.waiting() > 0) ASSERT_TRUE(next.send_head("tok"));
  for (int i = 301; i <= 304; ++i) EXPECT_TRUE(sent.count(i)) << "record " << i << " never sent";
  EXPECT_FALSE(fs::exists(config::data_path(core::OUTBOX_FILE)));
}
#endif

#ifndef _WIN32
TEST_F(RecordsAndClocks, APushAfterTheDataFolderWentSaysItsRecordIsNotKept) {
  // After the failed rewrite the data folder goes, as a drive that is gone
  // does (here a file takes its place, so it cannot be made again).
  brisquel::testing::NoDiskSync quick;
  RewriteFailed f;
  ASSERT_EQ(f.unkept, 0);
  ASSERT_TRUE(f.taken);
  const fs::path data = config::data_dir(), away = data.string() + ".away";
  fs::rename(data, away);
  ASSERT_TRUE(core::atomic_write(data, "not a folder"));

  EXPECT_FALSE(f.box.push(record(302)));

  fs::remove(data);
  fs::rename(away, data);
  fs::remove_all(config::data_path(RewriteFailed::TMP));
}
#endif

TEST_F(RecordsAndClocks, ARecordThatCannotReachTheDiskStopsTheRunBeforeTheNextStake) {
  struct Case {
    const char* name;
    bool blocked;  // a folder in the outbox file's place: no append, no rewrite
  } cases[] = {{"the outbox takes the record", false}, {"the outbox cannot be written", true}};
  const std::string log_line = core::RECORD_UNKEPT;

  // Baccarat: one hand settles, then the loop's next pass would stake.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(config::data_path(core::OUTBOX_FILE), ec);
    fs::remove(config::data_path("bets.csv"), ec);
    fs::remove(config::data_path("error.log"), ec);
    if (c.blocked) block(core::OUTBOX_FILE);
    BetOutbox::Options opt;
    opt.run_thread = false;
    opt.post = [](const json&, double) { return json{{"ok", false}}; };
    BetOutbox box([] { return std::string(); }, opt);
    auto e = make({{"room_mode", "fixed"}}, [&](const json& r) { return box.push(r); });
    e->set_record_sess("a1b2c3d4e5f6");
    e->_settle("P", "Player", 100);
    // A row is never on disk before its record: it waits for it.
    EXPECT_EQ(brisquel::testing::journal_rows().size(), c.blocked ? 0u : 1u);
    int passes = 0;
    e->set_pass([&](Engine&) {
      ++passes;
      return false;
    });
    e->_loop();
    EXPECT_EQ(passes, c.blocked ? 0 : 1);
    // Both files are named while either waits, each once.
    std::vector<std::string> told;
    for (const auto& ev : e->events())
      if (ev.code == "journal_fail") told.push_back(ev.vals.value("file", ""));
    const std::vector<std::string> both = {core::OUTBOX_FILE, "bets.csv"};
    EXPECT_EQ(told, c.blocked ? both : std::vector<std::string>());
    EXPECT_EQ(slurp(config::data_path("error.log")).find(log_line) != std::string::npos, c.blocked);
    EXPECT_EQ(box.waiting(), 1u);  // kept in memory for the sender's next save
  }

  // Blackjack: the table deals on; the engine books the hand and stakes no
  // second one.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("blackjack: ") + c.name);
    brisquel::testing::FakeBjOptions o;
    o.bet_window = 4;
    o.result = 2;
    brisquel::testing::BjRig rig(o, {{"max_hands", 3}});
    if (c.blocked) block(core::OUTBOX_FILE);
    BetOutbox::Options opt;
    opt.run_thread = false;
    opt.post = [](const json&, double) { return json{{"ok", false}}; };
    BetOutbox box([] { return std::string(); }, opt);
    rig.eng->set_bet_sink([&](const json& r) { return box.push(r); });
    rig.run(600);
    EXPECT_EQ(rig.eng->status()["played"], c.blocked ? 1 : 3);
    EXPECT_EQ(rig.casino->hands().size(), c.blocked ? 1u : 3u);  // stakes on the table
    EXPECT_EQ(brisquel::testing::bj_rows().size(), c.blocked ? 0u : 3u);  // the row waits for its record
    // Both files are named, each once: the row waits for its record.
    std::vector<std::string> halts;
    for (const auto& ev : rig.events_of("stop_journal")) halts.push_back(ev.vals.value("file", ""));
    const std::vector<std::string> both = {core::OUTBOX_FILE, "bj_bets.csv"};
    EXPECT_EQ(halts, c.blocked ? both : std::vector<std::string>());
    const std::string log = slurp(config::data_path("error.log"));
    EXPECT_EQ(log.find(log_line) != std::string::npos, c.blocked);
    EXPECT_EQ(log.find("bj_bets.csv cannot be written (1 rows waiting)") != std::string::npos, c.blocked) << log;
  }
}

// ---------------------------------------------------------------- the offline grace

// The run tab's tick on the real backend's heartbeat, signed in, on the
// baccarat screen.
struct LinkHost : view::RunHost {
  service::Backend& b;
  std::string scr = "MAIN", msg;
  explicit LinkHost(service::Backend& backend) : b(backend) {}
  void start_watchers() override {}
  bool lobby_ready() override { return false; }
  bool entering() override { return false; }
  std::string enter_step() override { return ""; }
  void reset_enter() override {}
  view::RunRead status() override { return {}; }
  void apply_rules() override {}
  bool needs_restart() override { return false; }
  void restart_bot() override {}
  void stop_bot() override {}
  std::optional<std::string> heartbeat_state() override { return b.heartbeat().first; }
  double last_ok() override { return b.last_ok(); }
  void clear_token() override { b.set_token(""); }
  std::string screen() override { return scr; }
  bool run_tab_shown() override { return false; }
  bool site_is_db() override { return false; }
  void render() override {}
  void refresh_status() override {}
  std::string ev_line(const view::EngineEvent&) override { return ""; }
  void to_login(bool) override { scr = "LOGIN"; }
  void login_message(const std::string& key) override { msg = key; }
};

TEST_F(RecordsAndClocks, AWallClockStepNeitherSignsOutNorStretchesTheGrace) {
  for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
    brisquel::testing::unset_env(v);
  brisquel::testing::set_env("NO_PROXY", "127.0.0.1,localhost");
  FakeService fake;
  service::api::set_builtin_servers(fake.url(), FakeService::unreachable_url());
  service::api::reset_active();
  const auto up = FakeResponse::json({{"ok", true}});
  const auto down = FakeResponse::html(502);
  const double grace = view::RunMachine::HB_GRACE;

  // Resume after sleep, a time-zone or manual change, an NTP correction.
  for (double step : {3600.0, -3600.0}) {
    SCOPED_TRACE(step);
    core::FakeClock clk;
    service::BackendWiring wiring;
    service::Backend::Options opt;
    opt.clock = &clk;
    opt.service_threads = false;
    opt.board_loop = false;
    opt.outbox.run_thread = false;
    service::Backend b(wiring, opt);
    b.set_token("tok");
    LinkHost host(b);
    std::string run_state = "LOGGED_IN", hb_msg;
    view::RunMachine m(host, clk, run_state, hb_msg);
    fake.on("/api/heartbeat", up);
    m.tick();

    // The clock steps, and the service is away for 13 s.
    clk.set_wall(clk.wall_now() + step);
    fake.on("/api/heartbeat", down);
    clk.advance(core::Seconds(13));
    m.tick();
    EXPECT_EQ(host.scr, "MAIN");
    EXPECT_EQ(hb_msg, "hb_offline");
    fake.on("/api/heartbeat", up);
    m.tick();
    EXPECT_EQ(hb_msg, "");

    // Gone for good, the clock stepping once more: signed out once the grace
    // has passed since the last good heartbeat, not before and not later.
    fake.on("/api/heartbeat", down);
    clk.set_wall(clk.wall_now() + step);
    clk.advance(core::Seconds(grace - 1));
    m.tick();
    EXPECT_EQ(host.scr, "MAIN");
    clk.advance(core::Seconds(2));
    m.tick();
    EXPECT_EQ(host.scr, "LOGIN");
    EXPECT_EQ(host.msg, "hb_offline_stop");
  }
  service::api::wait_async_idle(10);
  service::api::reset_active();
}

// ---------------------------------------------------------------- settings changed outside

// Found by a save, or by the look a Start takes without a change of its own.
TEST_F(RecordsAndClocks, AnOutsideEditOfTheSettingsIsReadOrKeptBeforeTheNextSave) {
  struct Case {
    const char* name;
    std::optional<std::string> edit;  // the file's new text; nothing: not touched
    bool taken;                       // the edit is the document now
  } cases[] = {
      {"not touched", std::nullopt, false},
      {"a whole edit (a backup put back)", R"({"lang": "ja", "bet_base": 500})", true},
      {"an edit cut short", R"({"lang": "ja", "bet_ba)", false},
      {"an edit that is not an object", "[1, 2]", false},
  };
  for (const bool at_start : {false, true})
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (at_start ? ", found at Start" : ", found by a save"));
    brisquel::testing::ScopedBase here;
    here.dir().write("data/settings.json", R"({"lang": "en", "fav_only": false})");
    core::SettingsStore store;
    store.set("sel_room", "A");  // loaded and saved: the store knows the file
    if (c.edit) here.dir().write("data/settings.json", *c.edit);

    if (at_start) store.look_outside();
    const auto doc = at_start ? store.get() : store.set("fav_only", true);
    const json on_disk = json::parse(slurp(config::settings_file()));
    EXPECT_EQ(on_disk, json::parse(doc.dump()));  // the document in use is what the file holds
    EXPECT_EQ(on_disk.value("fav_only", false), !at_start);
    EXPECT_EQ(on_disk.value("lang", ""), c.taken ? "ja" : "en");
    EXPECT_EQ(on_disk.value("bet_base", 0), c.taken ? 500 : 0);
    EXPECT_EQ(on_disk.value("sel_room", ""), c.taken ? "" : "A");

    std::vector<fs::path> kept;
    for (const auto& f : fs::directory_iterator(config::data_dir()))
      if (f.path().extension() == ".edited") kept.push_back(f.path());
    const bool aside = c.edit && !c.taken;
    ASSERT_EQ(kept.size(), aside ? 1u : 0u);
    const auto edits = store.take_outside_edits();
    ASSERT_EQ(edits.size(), c.edit ? 1u : 0u);
    if (!c.edit) continue;
    EXPECT_EQ(edits[0].taken, c.taken);
    if (aside) {
      EXPECT_EQ(slurp(kept[0]), *c.edit);  // the user's bytes, whole
      EXPECT_EQ(kept[0].filename().string().rfind("settings.json.", 0), 0u);
      EXPECT_EQ(edits[0].kept, kept[0]);
      EXPECT_NE(slurp(config::data_path("error.log")).find(kept[0].filename().string()), std::string::npos);
    }
    // Told once: the next save finds the file as it left it.
    store.set("fav_only", false);
    EXPECT_TRUE(store.take_outside_edits().empty());
  }
}

}  // namespace
}  // namespace brisquel::engine::testing
