// Nothing lost on a kill, a full disk or a damaged file: the outbox holds a
// hand's record no later than its journal row, journal rows never glue to
// one another, damaged settings are kept, an unwritable data folder stops
// betting, and a stake that could not be settled is written down.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "browser/chrome.h"
#include "core/config.h"
#include "core/error_log.h"
#include "core/fileio.h"
#include "core/journal_file.h"
#include "core/jsonx.h"
#include "core/journal_read.h"
#include "core/num.h"
#include "core/settings_store.h"
#include "core/stake_marks.h"
#include "engine/engine_fixture.h"
#include "service/outbox.h"
#include "service/wiring.h"
#include "platform/process.h"
#include "support/build_paths.h"
#include "support/child.h"
#include "support/journal_rows.h"

namespace fs = std::filesystem;
using brisquel::core::JournalFile;
using brisquel::service::BetOutbox;
using nlohmann::json;

namespace brisquel::engine::testing {
namespace {

std::string slurp(const fs::path& p) { return core::read_file(p).value_or(""); }

const std::string HEADER = "time,table,result,change\r\n";

class DataSurvives : public EngineTest {
 protected:
  fs::path data(const std::string& name) const { return config::data_path(name); }
  std::vector<json> outbox_on_disk() const {
    json arr = json::parse(slurp(data("bets_outbox.json")), nullptr, false);
    return arr.is_array() ? arr.get<std::vector<json>>() : std::vector<json>{};
  }
};

#ifndef _WIN32
using brisquel::testing::limit_file_size;
using brisquel::testing::make_read_only;
#endif

// ---------------------------------------------------------------- item: the record before the row

#ifndef _WIN32
TEST_F(DataSurvives, AKillAtAnyMomentAfterTheRowLosesNoRecord) {
  struct Case {
    const char* name;
    bool kill_before_row;  // killed between the record's save and the row
    std::size_t rows;
  } cases[] = {
      {"killed just after the journal row", false, 1},
      {"killed between the record and the row", true, 0},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(data("bets.csv"), ec);
    fs::remove(data("bets_outbox.json"), ec);
    auto rc = brisquel::testing::run_in_child(
        [&] {
          BetOutbox::Options opt;
          opt.run_thread = false;
          opt.post = [](const json&, double) { return json{{"ok", false}}; };
          auto box = std::make_unique<BetOutbox>([] { return std::string(); }, opt);
          auto e = make({}, [&](const json& r) {
            const bool kept = box->push(r);
            if (c.kill_before_row) ::_exit(0);
            return kept;
          });
          e->set_record_sess("a1b2c3d4e5f6");
          e->_settle("P", "Player", 100);
          ::_exit(0);  // no destructor, no sender thread: as a kill
          return 1;
        },
        30);
    ASSERT_EQ(rc, 0) << c.name;
    EXPECT_EQ(brisquel::testing::journal_rows().size(), c.rows) << c.name;
    auto on_disk = outbox_on_disk();
    ASSERT_EQ(on_disk.size(), 1u) << c.name;
    EXPECT_EQ(on_disk[0]["res"], "P") << c.name;

    // The next start sends it once, and only once.
    std::vector<json> sent;
    BetOutbox::Options opt;
    opt.run_thread = false;
    opt.post = [&](const json& body, double) {
      for (const auto& b : body["bets"]) sent.push_back(b);
      return json{{"ok", true}};
    };
    BetOutbox next([] { return std::string("tok"); }, opt);
    EXPECT_TRUE(next.send_head("tok")) << c.name;
    EXPECT_TRUE(next.send_head("tok")) << c.name;
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0]["seq"], on_disk[0]["seq"]) << c.name;
    EXPECT_FALSE(fs::exists(data("bets_outbox.json"))) << c.name;
  }
}
#endif

TEST_F(DataSurvives, APushIsOnDiskWhileAnUploadIsInFlight) {
  // An upload that hangs must not hold the engine's push (and its save) up.
  std::mutex m;
  std::condition_variable cv;
  bool in_flight = false, release = false;
  BetOutbox::Options opt;
  opt.run_thread = false;
  opt.post = [&](const json&, double) {
    std::unique_lock l(m);
    in_flight = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
    return json{{"ok", true}};
  };
  auto box = std::make_unique<BetOutbox>([] { return std::string("tok"); }, opt);
  box->push({{"seq", 1}});
  std::thread up([&] { box->send_head("tok"); });
  {
    std::unique_lock l(m);
    cv.wait(l, [&] { return in_flight; });
  }
  EXPECT_TRUE(box->push({{"seq", 2}}));
  EXPECT_EQ(outbox_on_disk().size(), 2u);
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  up.join();
  auto left = outbox_on_disk();
  ASSERT_EQ(left.size(), 1u);  // the uploaded one gone, the pushed one kept
  EXPECT_EQ(left[0]["seq"], 2);
}

// ---------------------------------------------------------------- item: journal rows

TEST_F(DataSurvives, JournalRowsStartOnALineOfTheirOwn) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nothing: no file yet
    std::string after;
  } cases[] = {
      {"no file", std::nullopt, HEADER + "r2,T,P,1\r\n"},
      {"an empty file", "", HEADER + "r2,T,P,1\r\n"},
      {"a whole last line", HEADER + "r1,T,B,-1\r\n", HEADER + "r1,T,B,-1\r\nr2,T,P,1\r\n"},
      {"a spreadsheet's bare line feed", HEADER + "r1,T,B,-1\n", HEADER + "r1,T,B,-1\nr2,T,P,1\r\n"},
      {"a last line cut mid-write", HEADER + "r1,T,B,-", HEADER + "r1,T,B,-\r\nr2,T,P,1\r\n"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(data("j.csv"), ec);
    if (c.before) base.dir().write("data/j.csv", *c.before);
    JournalFile j("j.csv", HEADER);
    EXPECT_TRUE(j.append("r2,T,P,1\r\n")) << c.name;
    EXPECT_EQ(slurp(data("j.csv")), c.after) << c.name;
  }
}

#ifndef _WIN32
TEST_F(DataSurvives, APartWrittenRowIsCutBackAndWrittenWithTheNext) {
  const std::string before = HEADER + "r1,T,B,-1\r\n";
  base.dir().write("data/j.csv", before);
  const std::string row2 = "r2,Table with a long name,P,100\r\n";
  auto rc = brisquel::testing::run_in_child(
      [&] {
        JournalFile j("j.csv", HEADER);
        limit_file_size(before.size() + 5);  // the disk fills five bytes into the row
        if (j.append(row2)) return 1;
        if (slurp(data("j.csv")) != before) return 2;  // the five bytes are gone again
        if (j.waiting() != 1 || j.writable()) return 3;
        limit_file_size(RLIM_INFINITY);  // space again
        if (!j.append("r3,T,P,1\r\n")) return 4;
        return j.waiting() == 0 ? 0 : 5;
      },
      30);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(slurp(data("j.csv")), before + row2 + "r3,T,P,1\r\n");
}
#endif

// ---------------------------------------------------------------- item: the data folder

TEST_F(DataSurvives, AnUnwritableJournalStopsTheRunBeforeItsNextBet) {
  // A folder standing where the journal should be: no user may write it.
  struct Case {
    const char* name;
    bool blocked;
    int passes;
  } cases[] = {{"a writable journal", false, 1}, {"a folder in the journal's place", true, 0}};
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(data("bets.csv"), ec);
    if (c.blocked) fs::create_directories(data("bets.csv"));
    auto e = make();
    int passes = 0;
    e->set_pass([&](Engine&) {
      ++passes;
      return false;
    });
    e->_loop();
    EXPECT_EQ(passes, c.passes) << c.name;
    auto cs = codes(*e);
    EXPECT_EQ(std::count(cs.begin(), cs.end(), "journal_fail"), c.blocked ? 1 : 0) << c.name;
    EXPECT_EQ(slurp(data("error.log")).find("bets.csv cannot be written") != std::string::npos, c.blocked) << c.name;
    fs::remove(data("error.log"), ec);
  }
}

#ifndef _WIN32
TEST_F(DataSurvives, AFolderThatTakesNoFilesIsFoundAndASaveLeavesNoTmp) {
  enum class Fault { none, file_in_place, read_only, full };
  struct Case {
    const char* name;
    Fault fault;
    bool writable;
  } cases[] = {
      {"a usable folder", Fault::none, true},
      {"a file where the folder should be", Fault::file_in_place, false},
      {"a read-only folder", Fault::read_only, false},
      {"a full disk", Fault::full, false},
  };
  for (const auto& c : cases) {
    brisquel::testing::TempDir tmp;
    const fs::path dir = tmp.path() / "data";
    fs::create_directories(dir);
    const std::string old = "{\"lang\": \"en\"}";
    tmp.write("data/settings.json", old);
    if (c.fault == Fault::file_in_place) {
      fs::remove_all(dir);
      tmp.write("data", "not a folder");
    }
    auto rc = brisquel::testing::run_in_child(
        [&] {
          if (c.fault == Fault::read_only && !make_read_only(dir)) return 9;
          if (c.fault == Fault::full) limit_file_size(0);
          if (core::folder_writable(dir) != c.writable) return 1;
          if (c.fault == Fault::file_in_place) return 0;
          const bool saved = core::atomic_write(dir / "settings.json", std::string(4096, ' ') + "{}");
          if (saved != c.writable) return 2;
          return 0;
        },
        30);
    EXPECT_EQ(rc, 0) << c.name;
    if (c.fault == Fault::file_in_place) continue;
    ::chmod(dir.c_str(), 0755);
    EXPECT_FALSE(fs::exists(dir / "settings.json.tmp")) << c.name;
    EXPECT_FALSE(fs::exists(dir / ".write_check.tmp")) << c.name;
    if (!c.writable) {
      EXPECT_EQ(slurp(dir / "settings.json"), old) << c.name;
    }
  }
}
#endif

// ---------------------------------------------------------------- item: damaged settings

TEST_F(DataSurvives, DamagedSettingsAreKeptAsideAndNeverOverwritten) {
  struct Case {
    const char* name;
    std::string text;
    std::string lang;  // the language the window speaks: what the text still names
  } cases[] = {
      {"cut in half", "{\"lang\": \"en\", \"bet_base\": 20, \"tables\": [{\"name\": \"A\"", "en"},
      {"not JSON", "lang=en\n", ""},
      {"JSON but not an object", "[1, 2, 3]", ""},
  };
  for (const auto& c : cases) {
    brisquel::testing::ScopedBase here;
    here.dir().write("data/settings.json", c.text);
    core::SettingsStore store;
    EXPECT_FALSE(store.get().contains("bet_base")) << c.name;  // the defaults
    EXPECT_EQ(store.get().value("lang", ""), c.lang) << c.name;
    auto kept = config::settings_damaged();
    ASSERT_TRUE(kept) << c.name;
    EXPECT_EQ(kept->parent_path(), config::data_dir()) << c.name;
    const std::string bad_name = kept->filename().string();
    EXPECT_EQ(bad_name.rfind("settings.json.", 0), 0u) << c.name;
    EXPECT_EQ(bad_name.substr(bad_name.size() - 4), ".bad") << c.name;
    EXPECT_EQ(slurp(*kept), c.text) << c.name;
    EXPECT_NE(slurp(config::data_path("error.log")).find("kept as " + bad_name), std::string::npos) << c.name;

    // A save after it writes a new file and leaves the kept copy alone.
    store.set("lang", "ko");
    EXPECT_EQ(slurp(*kept), c.text) << c.name;
    EXPECT_EQ(json::parse(slurp(config::settings_file()))["lang"], "ko") << c.name;
  }
  // Whole settings are nothing to tell.
  brisquel::testing::ScopedBase whole;
  whole.dir().write("data/settings.json", "{\"lang\": \"en\"}");
  core::SettingsStore store;
  EXPECT_EQ(store.get()["lang"], "en");
  EXPECT_FALSE(config::settings_damaged());
}

// ---------------------------------------------------------------- item: a stake that could not be settled

TEST_F(DataSurvives, AStakeLeftStandingWhenTheBrowserIsGoneIsWrittenDownAndToldOnce) {
  seat();
  std::vector<json> records;
  auto e = make({}, [&](const json& r) {
    records.push_back(r);
    return true;
  });
  e->balance.set(900.0);
  e->pnl = -40.0;
  e->room.set(std::string("T1"));
  casino->with([](auto& fc) {
    fc.lobby_alive = false;
    fc.state_errors = 1 << 30;  // every read of the table fails from now on
    return 0;
  });
  EngineProbe::Hand h;
  h.side = "Banker";
  h.placed = 100;
  h.n = 4;
  e->_bal_before = 1000.0;
  EXPECT_EQ(e->_hand_result(h), std::optional<bool>(true));

  EXPECT_TRUE(records.empty());  // nothing to send: no result, no money change
  auto rows = core::read_journal("bets.csv");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("result"), "unsettled");
  EXPECT_EQ(rows[0].at("change"), "");
  EXPECT_EQ(rows[0].at("bet"), "100.0");
  EXPECT_EQ(rows[0].at("side"), "Banker");
  EXPECT_EQ(rows[0].at("pnl"), "-40.0");
  EXPECT_EQ(rows[0].at("balance"), "900.0");
  EXPECT_EQ(last_vals(*e, "unsettled"), (json{{"side", "Banker"}, {"amount", 100.0}}));
  EXPECT_NE(slurp(data("error.log")).find("unsettled stake"), std::string::npos);
  EXPECT_EQ(e->pnl, -40.0);

  // A blackjack row in the same form, after a row glued to a cut line and a
  // settled hand: both journals are read; each stake is told once.
  base.dir().write("data/bj_bets.csv",
                   "time,kind,table,round,bet,result,net,pnl,balance,dealer,hand,decision,running,true\r\n"
                   "2026-12-17 01:00:00,seat,\"BJ, One\",r1,10,win,10,10,1010,,,,0,0\r\n"
                   "2026-12-17 01:01:00,seat,\"BJ, One\",r2,20,unsettled,,10,990,,,,0,0\r\n");
  auto untold = core::untold_unsettled();
  ASSERT_EQ(untold.size(), 2u);
  EXPECT_EQ(untold[0].journal, "bets.csv");
  EXPECT_EQ(untold[1].journal, "bj_bets.csv");
  EXPECT_EQ(untold[1].row.at("table"), "BJ, One");
  EXPECT_EQ(untold[1].row.at("bet"), "20");
  ASSERT_TRUE(core::mark_told(untold));
  EXPECT_TRUE(core::untold_unsettled().empty());
  // A later one is new; the earlier ones stay told.
  e->_settle(std::nullopt, "Player", 50);
  auto later = core::untold_unsettled();
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].row.at("bet"), "50.0");
}

#ifndef _WIN32
TEST_F(DataSurvives, AStakeStandingAtAKillBecomesOneUnsettledRowAtTheNextStart) {
  // One Banker hand (the road then deals Player) in a child that ends as a
  // kill would at the chosen moment: at T1 with 100 (and a tie stake of 10
  // where asked), or in hunt mode at C with 10.
  enum class End { with_the_stake_standing, after_the_row_before_the_mark_went, normally };
  struct Case {
    const char* name;
    bool hunt, tie;
    End end;
    const char* result;  // the journal's one row afterwards
    int written;         // unsettled rows the next start writes
  } cases[] = {
      {"killed with the stake on the table", false, false, End::with_the_stake_standing, "unsettled", 1},
      {"killed with a tie stake to follow", false, true, End::with_the_stake_standing, "unsettled", 1},
      {"hunt, killed with the stake on the table", true, false, End::with_the_stake_standing, "unsettled", 1},
      {"killed between the row and the clearing", false, false, End::after_the_row_before_the_mark_went, "P", 0},
      {"ended normally", false, true, End::normally, "P", 0},
      {"hunt, ended normally", true, false, End::normally, "P", 0},
  };
  const fs::path marks = data("stakes_standing.jsonl");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    for (const char* f : {"bets.csv", "stakes_standing.jsonl", "unsettled_told.txt", "error.log"})
      fs::remove(data(f), ec);
    auto rc = brisquel::testing::run_in_child(
        [&] {
          const fs::path kept = data("marks_at_the_chips");
          casino->with([&](brisquel::testing::FakeCasino& fc) {
            fc.balance = 1000;
            fc.on_placed = [&] {
              if (c.end == End::with_the_stake_standing) ::_exit(0);
              std::error_code copied;
              fs::copy_file(marks, kept, copied);
            };
            return 0;
          });
          if (c.hunt) {
            auto e = make({{"bet_mode", "hunt"},
                           {"bet_base", 10.0},
                           {"patterns", json::array({{{"kind", "shape"}, {"seq", "PPB"}, {"bet", "Banker"}}})}});
            casino->add_table("C", "BBPP", "BP");  // completes the shape, then the bet's hand
            e->_hunt_once();
          } else {
            json cfg = {{"bet_mode", "always"},
                        {"patterns", json::array({{{"kind", "seat"}, {"seat", {"Banker"}}}})},
                        {"bet_base", 100.0}};
            if (c.tie) cfg["tie_amounts"] = json::array({10.0});
            auto e = make(cfg);
            seat("T1", "PBPBPB");
            casino->with([](brisquel::testing::FakeCasino& fc) { return fc.tables["T1"].script = "P", 0; });
            e->room.set("T1");
            e->_we_left = false;
            e->_one_round();
          }
          // The disk as a kill just after the row leaves it: the mark as it
          // stood at the chips.
          if (c.end == End::after_the_row_before_the_mark_went) fs::rename(kept, marks);
          ::_exit(0);
          return 1;
        },
        60);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(core::standing_stakes().empty(), c.end == End::normally);

    // The next start, before its notices.
    const auto left = core::settle_left_stakes();
    EXPECT_EQ(left.written, c.written);
    EXPECT_TRUE(left.unwritable.empty());
    EXPECT_FALSE(fs::exists(marks));
    auto rows = core::read_journal("bets.csv");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("result"), c.result);
    EXPECT_EQ(rows[0].at("table"), c.hunt ? "C" : "T1");
    EXPECT_EQ(rows[0].at("side"), "Banker");
    EXPECT_EQ(rows[0].at("bet"), c.hunt ? "10.0" : "100.0");
    EXPECT_EQ(rows[0].at("tie_bet"), c.tie ? "10.0" : "0");
    EXPECT_EQ(core::untold_unsettled().size(), static_cast<std::size_t>(c.written));
    EXPECT_EQ(slurp(data("error.log")).find("stood when the program ended") != std::string::npos, c.written > 0);
    // A start after that finds nothing more to write or tell.
    ASSERT_TRUE(core::mark_told(core::untold_unsettled()));
    EXPECT_EQ(core::settle_left_stakes().written, 0);
    EXPECT_EQ(core::read_journal("bets.csv").size(), 1u);
    EXPECT_TRUE(core::untold_unsettled().empty());
  }
}
#endif

// The marks file is read back at a start: a mark naming anything but one of
// our journals (a file edited or damaged) is dropped, never written to.
TEST_F(DataSurvives, AStakeMarkNamingNoJournalOfOursWritesNothing) {
  const fs::path outside = data("..") / "outside.csv";
  std::error_code ec;
  fs::remove(outside, ec);
  for (const char* name : {"../outside.csv", "settings.json"}) {
    SCOPED_TRACE(name);
    core::StakeMark m;
    m.id = core::new_mark_id();
    m.journal = name;
    m.header = "time,table\r\n";
    m.time = "2026-01-01 00:00:00";
    m.table = "T1";
    m.stake = 5;
    m.row = "2026-01-01 00:00:00,T1\r\n";
    ASSERT_TRUE(core::mark_stake(m));
    const std::string settings_before = slurp(data("settings.json"));
    const auto left = core::settle_left_stakes();
    EXPECT_EQ(left.written, 0);
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(slurp(data("settings.json")), settings_before);
    EXPECT_FALSE(fs::exists(data("stakes_standing.jsonl")));  // dropped, not kept for ever
  }
}

TEST_F(DataSurvives, JournalReadersTakeUnsettledRowsAndQuotedFields) {
  auto rows = core::journal_rows_of(
      "\xEF\xBB\xBF" "time,table,step,side,bet,tie_bet,result,change,pnl,balance\r\n"
      "t1,\"Speed \"\"A\"\", 2\",1,Player,10.0,0,P,10.0,10.0,1010.0\r\n"
      "t2,B,2,Banker,20.0,0,unsettled,,10.0,\r\n"
      "t3,C,1,Player,10.0,0,B,-10.0,0.0,1000.0");  // a last line without its line end
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].at("table"), "Speed \"A\", 2");
  EXPECT_EQ(rows[1].at("result"), "unsettled");
  EXPECT_EQ(rows[1].at("change"), "");
  EXPECT_EQ(rows[1].at("balance"), "");
  EXPECT_EQ(rows[2].at("balance"), "1000.0");
}

// ---------------------------------------------------------------- item: a browser that stops answering

TEST_F(DataSurvives, ABrowserThatStopsAnsweringIsShownAndItsReturnToo) {
  // The probe's own calls are the history: the third call comes after two
  // silences (the notice is out), the fifth after an answer.
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  std::vector<std::string> seen_at_call;
  std::vector<bool> silent_at_call;  // the status's flag, which the run tab's card shows
  auto e = make();
  seat();
  e->set_pass([&](Engine&) {
    std::unique_lock l(m);
    cv.wait(l, [&] { return calls >= 5; });
    return false;
  });
  e->set_browser_probe([&] {
    std::lock_guard l(m);
    ++calls;
    std::string last;
    for (const auto& ev : e->events())
      if (ev.code == "browser_silent" || ev.code == "browser_back") last = ev.code;
    seen_at_call.push_back(last);
    silent_at_call.push_back(core::jsonx::flag(e->status(), "browser_silent"));
    cv.notify_all();
    return calls >= 3;  // silent twice, then answering
  });
  ASSERT_TRUE(e->start());
  ASSERT_TRUE(e->join(60));
  ASSERT_GE(seen_at_call.size(), 5u);
  EXPECT_EQ(seen_at_call[1], "");                // one silence is not yet a stopped browser
  EXPECT_EQ(seen_at_call[2], "browser_silent");  // two are
  EXPECT_EQ(seen_at_call[3], "browser_back");
  EXPECT_EQ(std::vector<bool>(silent_at_call.begin(), silent_at_call.begin() + 5),
            (std::vector<bool>{false, false, true, false, false}));
}

#ifndef _WIN32
TEST_F(DataSurvives, TheBrowserProbeFindsAStoppedBrowserSilentAndAContinuedOneAnswering) {
  // A stand-in for our browser: it answers on its debugging port and names
  // our profile in its command line, as the browser we start does (a port is
  // asked of nobody else). Stopped (SIGSTOP), its port stays open and never
  // answers, as a hung browser's does.
  boost::asio::io_context ioc;
  const int port = [&] {
    boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    return static_cast<int>(a.local_endpoint().port());
  }();
  const fs::path seen = data("stand_in_seen.txt");
  ASSERT_TRUE(core::atomic_write(seen, ""));
  const auto pid = platform::spawn_detached(
      build_paths::devtools_stranger_exe,
      {std::to_string(port), seen.string(), "--remote-debugging-port=" + std::to_string(port),
       "--user-data-dir=" + chrome::profile_dir().string()});
  ASSERT_TRUE(pid);
  struct Reap {
    long pid;
    int port;
    ~Reap() {
      ::kill(static_cast<pid_t>(pid), SIGCONT);
      platform::kill_process(pid);
      chrome::set_port(port);
    }
  } reap{*pid, chrome::port()};
  for (int i = 0; i < 1500 && !chrome::port_in_use(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(chrome::port_in_use(port));
  chrome::set_port(port);
  const auto probe = service::default_wiring().browser_probe;
  ASSERT_TRUE(probe);
  EXPECT_TRUE(probe());
  ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGSTOP), 0);
  EXPECT_FALSE(probe()) << "a stopped browser was taken for an answering one";
  ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGCONT), 0);
  EXPECT_TRUE(probe());
}
#endif


// ---------------------------------------------------------------- stake keys: a mark and its own row

class StakeKeys : public DataSurvives {
 protected:
  void SetUp() override {
    DataSurvives::SetUp();
    std::error_code ec;
    for (const char* f : {"bets.csv", "bj_bets.csv", "stakes_standing.jsonl", "stakes_standing.json",
                          "unsettled_told.txt", "error.log"})
      fs::remove(data(f), ec);
  }
};

#ifndef _WIN32
TEST_F(StakeKeys, AKillDuringTheNextHandInTheSameSecondLeavesItsStakeWrittenDown) {
  // Hand 1 is booked; hand 2 at the same table and side begins in the same
  // second and the program is killed with its chips on the table.
  auto rc = brisquel::testing::run_in_child(
      [&] {
        int placed = 0;
        double row_wall = 0;
        casino->with([&](brisquel::testing::FakeCasino& fc) {
          fc.balance = 1000;
          fc.on_placed = [&] {
            if (++placed == 2) ::_exit(0);
          };
          return 0;
        });
        auto e = make({{"bet_mode", "always"},
                       {"patterns", json::array({{{"kind", "seat"}, {"seat", {"Banker"}}}})},
                       {"bet_base", 100.0}},
                      [&](const json&) {
                        row_wall = clk->wall_now();
                        return true;
                      });
        seat("T1", "PBPBPB");
        casino->with([](brisquel::testing::FakeCasino& fc) { return fc.tables["T1"].script = "PP", 0; });
        e->room.set("T1");
        e->_we_left = false;
        e->_one_round();
        clk->set_wall(row_wall);  // the next hand's chips within the second of the row
        e->_one_round();
        ::_exit(3);
        return 1;
      },
      60);
  ASSERT_EQ(rc, 0);
  auto rows = core::read_journal("bets.csv");
  ASSERT_EQ(rows.size(), 1u);
  const auto marks = core::standing_stakes();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].time, rows[0].at("time"));

  const auto left = core::settle_left_stakes();
  EXPECT_EQ(left.written, 1);
  rows = core::read_journal("bets.csv");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].at("result"), "unsettled");
  EXPECT_EQ(rows[1].at("mark"), marks[0].id);
  EXPECT_NE(rows[0].at("mark"), rows[1].at("mark"));
  EXPECT_NE(rows[1].at("note").find("stood when the program ended"), std::string::npos);
  EXPECT_EQ(core::untold_unsettled().size(), 1u);
  EXPECT_EQ(core::settle_left_stakes().written, 0);
}
#endif

TEST_F(StakeKeys, ALeftStakeIsSettledOnlyByItsOwnRow) {
  // A left mark beside the journal rows around it, all at one table and in
  // one second: only the row carrying the mark's id settles it. Marks of
  // an older version (a whole list, rows without the column) are matched
  // as that version did.
  const std::string T = "2026-12-17 01:00:00";
  const std::string BJ_HEAD = "time,kind,table,round,bet,result,net,pnl,balance,dealer,hand,decision,running,true";
  const std::string BAC_OLD = "time,table,step,side,bet,tie_bet,result,change,pnl,balance";
  struct Case {
    const char* name;
    const char* journal;
    std::string text;  // the journal as the kill left it
    bool old_list;     // the mark in an older version's stakes_standing.json
    int written;       // unsettled rows the start writes
  } cases[] = {
      {"the hand before, booked in the same second", "bets.csv",
       BAC_OLD + ",mark,note\r\n" + T + ",T1,1,Banker,10.0,0,P,-10.0,-10.0,990.0,m-before,\r\n", false, 1},
      {"its own row", "bets.csv", BAC_OLD + ",mark,note\r\n" + T + ",T1,1,Banker,10.0,0,B,9.5,9.5,1009.5,m-left,\r\n",
       false, 0},
      {"its own row in a journal begun under the older header", "bets.csv",
       BAC_OLD + "\r\n" + T + ",T1,1,Banker,10.0,0,B,9.5,9.5,1009.5,m-left,\r\n", false, 0},
      {"the engine's own hand at the minimum's table, booked later", "bj_bets.csv",
       BJ_HEAD + ",mark,note\r\n" + T + ",seat,Two,G9,5.0,win,5.0,5.0,1005.0,,,,0,0.0,m-engine,\r\n", false, 1},
      {"the minimum before it, booked after it was marked", "bj_bets.csv",
       BJ_HEAD + ",mark,note\r\n" + T + ",min,Two,,2.0,lose,-2.0,-2.0,998.0,,,,,0.5,m-before,\r\n", false, 1},
      {"an older version's mark and its row", "bets.csv",
       BAC_OLD + "\r\n" + T + ",T1,1,Banker,10.0,0,B,9.5,9.5,1009.5\r\n", true, 0},
      {"an older version's mark and a row of this version", "bets.csv",
       BAC_OLD + ",mark,note\r\n" + T + ",T1,1,Banker,10.0,0,B,9.5,9.5,1009.5,m-other,\r\n", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_TRUE(core::atomic_write(data(c.journal), c.text));
    core::StakeMark m;
    m.id = "m-left";
    m.journal = c.journal;
    m.time = T;
    m.table = std::string(c.journal) == "bets.csv" ? "T1" : "Two";
    m.side = std::string(c.journal) == "bets.csv" ? "Banker" : "";
    m.stake = 10;
    m.row = T + "," + m.table + ",unsettled-row-of-m-left\r\n";
    if (c.old_list) {
      json j = {{"id", m.id}, {"journal", m.journal}, {"header", ""}, {"time", m.time}, {"table", m.table},
                {"round", ""}, {"side", m.side}, {"stake", m.stake}, {"row", m.row}};
      ASSERT_TRUE(core::atomic_write(data("stakes_standing.json"), json::array({j}).dump()));
    } else {
      ASSERT_TRUE(core::mark_stake(m));
    }
    const auto left = core::settle_left_stakes();
    EXPECT_EQ(left.written, c.written);
    EXPECT_EQ(left.had_row, 1 - c.written);
    EXPECT_EQ(slurp(data(c.journal)).find("unsettled-row-of-m-left") != std::string::npos, c.written == 1);
    EXPECT_TRUE(core::standing_stakes().empty());
    EXPECT_FALSE(fs::exists(data("stakes_standing.json")));
  }
}

TEST_F(StakeKeys, EveryWholeRowAfterACutQuoteIsRead) {
  // A row cut inside a quoted table name (a crash mid-write), then rows the
  // next runs appended on lines of their own.
  const std::string head = "time,table,step,side,bet,tie_bet,result,change,pnl,balance,mark,note\r\n";
  const std::string text = head + "t1,\"Speed, A\",1,Banker,10.0,0,P,-10.0,-10.0,990.0,m1,\r\n" +
                           "t2,\"Speed, B\",2,Ban\r\n" +  // cut inside nothing: a short row
                           "t3,\"Speed, \"\"C\r\n" +         // cut inside the quote
                           "t4,\"Speed, D\",1,Banker,20.0,0,unsettled,,-10.0,,m4,stood when the program ended\r\n" +
                           "t5,E,1,Player,10.0,0,P,10.0,0.0,1000.0,m5,\r\n";
  auto rows = core::journal_rows_of(text);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[2].at("table"), "Speed, \"C");
  EXPECT_EQ(rows[3].at("table"), "Speed, D");
  EXPECT_EQ(rows[3].at("result"), "unsettled");
  EXPECT_EQ(rows[3].at("mark"), "m4");
  EXPECT_EQ(rows[4].at("mark"), "m5");

  // The start-up checks see the rows after the cut: the unsettled one is
  // told, and a mark whose row is there gets no second row.
  ASSERT_TRUE(core::atomic_write(data("bets.csv"), text));
  auto untold = core::untold_unsettled();
  ASSERT_EQ(untold.size(), 1u);
  EXPECT_EQ(untold[0].row.at("time"), "t4");
  core::StakeMark m;
  m.id = "m5";
  m.journal = "bets.csv";
  m.time = "t5";
  m.table = "E";
  m.row = "t5,E,1,Player,10.0,0,unsettled,,0.0,,m5,\r\n";
  ASSERT_TRUE(core::mark_stake(m));
  const auto left = core::settle_left_stakes();
  EXPECT_EQ(left.written, 0);
  EXPECT_EQ(left.had_row, 1);
  EXPECT_EQ(core::read_journal("bets.csv").size(), 5u);
}

TEST_F(StakeKeys, AMarkAnotherProcessWroteIntoTheLogOutlivesTheClearingOfOurs) {
  // The log is cut in place once nothing stands and it has grown large.
  // Another process wrote a mark into it (or put its own log in its place)
  // after this one's last line: clearing our marks must not cut theirs.
  struct Case {
    const char* name;
    bool whole;  // their log in place of ours, else their line added to ours
  } cases[] = {{"a line added", false}, {"the file replaced", true}};
  auto mark = [](const std::string& id) {
    core::StakeMark m;
    m.id = id;
    m.journal = "bets.csv";
    m.table = "T1";
    m.row = "t," + id + "\r\n";
    return m;
  };
  // Marks made and cleared long ago: the log is past the size it is cut at.
  std::string long_ago;
  while (long_ago.size() < 300 * 1024)
    long_ago += R"({"id":"old","journal":"bets.csv","row":"t,old\r\n"})" "\n" R"({"clear":"old"})" "\n";
  const std::string theirs = R"({"id":"theirs","journal":"bets.csv","table":"T2","row":"t,theirs\r\n"})" "\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    brisquel::testing::ScopedBase here;
    const fs::path log = data("stakes_standing.jsonl");
    ASSERT_TRUE(core::atomic_write(log, long_ago));
    ASSERT_TRUE(core::mark_stake(mark("ours-1")));
    if (c.whole)
      ASSERT_TRUE(core::atomic_write(log, long_ago + theirs));
    else
      ASSERT_TRUE(core::append_file(log, theirs));
    ASSERT_TRUE(core::mark_stake(mark("ours-2")));
    ASSERT_TRUE(core::clear_stake("ours-1"));
    ASSERT_TRUE(core::clear_stake("ours-2"));
    std::vector<std::string> standing;
    for (const auto& m : core::standing_stakes()) standing.push_back(m.id);
    EXPECT_EQ(standing, std::vector<std::string>{"theirs"});
  }
}

#ifndef _WIN32
TEST_F(StakeKeys, AMarkIsOneLineAppendedAndItsClearingAnother) {
  // The log keeps the same file from the first mark to the last clearing,
  // each step only adding to it.
  const fs::path log = data("stakes_standing.jsonl");
  auto at = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(log.c_str(), &st), 0);
    return std::pair<ino_t, long long>(st.st_ino, static_cast<long long>(st.st_size));
  };
  core::StakeMark a;
  a.id = core::new_mark_id();
  a.journal = "bets.csv";
  a.row = "x\r\n";
  ASSERT_TRUE(core::mark_stake(a));
  auto last = at();
  for (int i = 0; i < 20; ++i) {
    core::StakeMark b = a;
    b.id = core::new_mark_id();
    ASSERT_TRUE(core::mark_stake(b));
    auto now = at();
    EXPECT_EQ(now.first, last.first);
    EXPECT_GT(now.second, last.second);
    ASSERT_TRUE(core::clear_stake(b.id));
    last = at();
    EXPECT_EQ(last.first, now.first);
    EXPECT_GT(last.second, now.second);
  }
  const auto standing = core::standing_stakes();
  ASSERT_EQ(standing.size(), 1u);
  EXPECT_EQ(standing[0].id, a.id);
  ASSERT_TRUE(core::clear_stake(a.id));
  EXPECT_TRUE(core::standing_stakes().empty());
}
#endif

TEST_F(StakeKeys, TheLogTakesWholeMarksAndTheirChangesAndPassesOverATornLine) {
  // Logs as a run leaves them: this version writes a change of a standing
  // mark as a short line of the fields that changed; an older one wrote the
  // whole mark again. A kill mid-line leaves the last line cut.
  const std::string mark = R"({"header":"h\r\n","id":"a","journal":"bets.csv","round":"","row":"meant\r\n",)"
                           R"("side":"Banker","stake":10.0,"table":"T1","time":"t"})" "\n";
  struct Case {
    const char* name;
    std::string log;
    const char* stake;  // the mark that stands afterwards ("" none): its amount, round and row
    const char* round;
    const char* row;
  } cases[] = {
      {"the mark alone", mark, "10", "", "meant\r\n"},
      {"an older version's whole mark again",
       mark + R"({"header":"h\r\n","id":"a","journal":"bets.csv","round":"R2","row":"shown\r\n",)"
              R"("side":"Banker","stake":12.5,"table":"T1","time":"t"})" "\n",
       "12.5", "R2", "shown\r\n"},
      {"its row changed", mark + R"({"upd":"a","row":"shown\r\n"})" "\n", "10", "", "shown\r\n"},
      {"amount, round and row changed", mark + R"({"upd":"a","stake":12.5,"round":"R2","row":"shown\r\n"})" "\n",
       "12.5", "R2", "shown\r\n"},
      {"a change cut by a kill", mark + R"({"upd":"a","stake":12.5,"row":"sho)", "10", "", "meant\r\n"},
      {"a change of a mark crossed off", mark + R"({"clear":"a"})" "\n" R"({"upd":"a","row":"shown\r\n"})" "\n", "",
       "", ""},
      {"a change before its mark", std::string(R"({"upd":"a","row":"shown\r\n"})" "\n") + mark, "10", "",
       "meant\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(core::atomic_write(data("stakes_standing.jsonl"), c.log));
    const auto standing = core::standing_stakes();
    if (!*c.stake) {
      EXPECT_TRUE(standing.empty());
      continue;
    }
    ASSERT_EQ(standing.size(), 1u);
    EXPECT_EQ(core::float_repr(standing[0].stake), core::float_repr(std::stod(c.stake)));
    EXPECT_EQ(standing[0].round, c.round);
    EXPECT_EQ(standing[0].row, c.row);
    EXPECT_EQ(standing[0].table, "T1");
    EXPECT_EQ(standing[0].header, "h\r\n");
  }
}

TEST_F(StakeKeys, AMarkAndItsChangeReadBackAsWrittenWhateverTheirText) {
  // Table names and rows come from casino pages: quotes, backslashes,
  // control characters, any script, and bytes that are no UTF-8 at all
  // (kept as U+FFFD, as the document reader would have them).
  struct Case {
    const char* name;
    std::string text;  // the table's name, and part of the row
    std::string read;  // as it reads back
  } cases[] = {
      {"plain", "Speed Baccarat A", "Speed Baccarat A"},
      {"quotes and backslashes", R"(Say "hi" \ C:\x)", R"(Say "hi" \ C:\x)"},
      {"control characters", std::string("a\tb\x01\x1f\b\fc", 9), std::string("a\tb\x01\x1f\b\fc", 9)},
      {"Hangul, a byte-order mark, an emoji", "\xEF\xBB\xBF스피드 바카라 \xF0\x9F\x8E\xB2",
       "\xEF\xBB\xBF스피드 바카라 \xF0\x9F\x8E\xB2"},
      {"a byte that is no UTF-8", "T\xFF" "1", "T\xEF\xBF\xBD" "1"},
      {"a surrogate's bytes", "T\xED\xA0\x80", "T\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    core::StakeMark m;
    m.journal = "bets.csv";
    m.header = "\xEF\xBB\xBFtime,table,mark,note\r\n";
    m.time = "2026-12-18 10:00:00";
    m.table = c.text;
    m.side = "Player";
    m.stake = 0.1 + 0.2;
    m.row = "2026-12-18 10:00:00," + c.text + ",meant\r\n";
    core::StakeMarkSlot slot;
    ASSERT_TRUE(slot.put(m));
    slot.update(250, "R\"7", "2026-12-18 10:00:00," + c.text + ",shown\r\n");
    // Every line a document on its own.
    const std::string log = slurp(data("stakes_standing.jsonl"));
    for (std::size_t at = 0, end; at < log.size(); at = end + 1) {
      end = log.find('\n', at);
      ASSERT_NE(end, std::string::npos);
      EXPECT_TRUE(core::jsonx::parse(std::string_view(log).substr(at, end - at)).is_object());
    }
    const auto standing = core::standing_stakes();
    ASSERT_EQ(standing.size(), 1u);
    EXPECT_EQ(standing[0].id, slot.id());
    EXPECT_EQ(standing[0].table, c.read);
    EXPECT_EQ(standing[0].header, m.header);
    EXPECT_EQ(standing[0].stake, 250);
    EXPECT_EQ(standing[0].round, "R\"7");
    EXPECT_EQ(standing[0].row, "2026-12-18 10:00:00," + c.read + ",shown\r\n");
    // Written before the change: the amount meant, to the last bit.
    std::string first = log.substr(0, log.find('\n'));
    EXPECT_EQ(core::jsonx::parse(first).value("stake", 0.0), 0.1 + 0.2);
    slot.clear();
    EXPECT_TRUE(core::standing_stakes().empty());
  }
}

}  // namespace
}  // namespace brisquel::engine::testing
