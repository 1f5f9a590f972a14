// The last corners of the records: a settled hand whose record the outbox
// could not take loses neither its record nor its settled row to a kill
// (a baccarat hand, a blackjack hand and a watcher's minimum), and a row
// that waited for its file is written as soon as the file takes it again,
// so a kill then leaves it settled.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "blackjack/bj_fixture.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/journal_file.h"
#include "core/journal_read.h"
#include "core/stake_marks.h"
#include "engine/engine_fixture.h"
#include "service/outbox.h"
#include "support/child.h"
#include "support/env.h"
#include "support/journal_rows.h"

namespace fs = std::filesystem;
using brisquel::service::BetOutbox;
using nlohmann::json;

namespace brisquel::engine::testing {
namespace {

class RecordsLastCorners : public EngineTest {
 protected:
  // The next start: stakes left standing are settled with the new run's
  // outbox as their sink, then the outbox sends what it holds to a service
  // that takes everything. Answers the `seq` of every record sent.
  std::multiset<int> restart_and_send() {
    std::multiset<int> sent;
    BetOutbox::Options opt;
    opt.run_thread = false;
    opt.post = [&](const json& body, double) {
      for (const auto& b : body["bets"]) sent.insert(b.value("seq", 0));
      return json{{"ok", true}};
    };
    BetOutbox next([] { return std::string("tok"); }, opt);
    const auto left = core::settle_left_stakes([&](const json& r) { return next.push(r); });
    EXPECT_TRUE(left.unwritable.empty());
    next.sender_start();
    for (int i = 0; i < 10 && next.waiting() > 0; ++i) EXPECT_TRUE(next.send_head("tok"));
    return sent;
  }

  // A run's files gone, `journal` its journal: each case starts afresh.
  static void remove_run_files(const char* journal = "bets.csv") {
    std::error_code ec;
    for (const char* f : {journal, "bets_outbox.json", "stakes_standing.jsonl", "error.log"})
      fs::remove(config::data_path(f), ec);
  }

  // An outbox whose service refuses every record.
  static BetOutbox::Options refused(BetOutbox::Options opt = {}) {
    opt.post = [](const json&, double) { return json{{"ok", false}}; };
    return opt;
  }

  // The `result` column of every bets.csv row, in order.
  static std::vector<std::string> results() {
    std::vector<std::string> out;
    for (const auto& row : core::read_journal("bets.csv")) out.push_back(row.at("result"));
    return out;
  }
};

#ifndef _WIN32
TEST_F(RecordsLastCorners, ARecordTheOutboxCannotTakeSurvivesAKillAndReachesTheService) {
  struct Case {
    const char* name;
    bool outbox_open;  // the outbox file was written (and so opened) before the folder turned read-only
  } cases[] = {
      {"the outbox was open when the folder turned read-only", true},
      {"the outbox was never opened in this run", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove_run_files();
    std::error_code ec;
    auto rc = brisquel::testing::run_in_child(
        [&] {
          brisquel::testing::NoDiskSync quick;
          BetOutbox::Options opt = refused();
          opt.run_thread = false;
          BetOutbox box([] { return std::string(); }, opt);
          auto e = make({{"room_mode", "fixed"}}, {});
          e->set_record_sess("a1b2c3d4e5f6");
          if (c.outbox_open) e->set_bet_sink([&](const json& r) { return box.push(r); });
          // The first hand: the journal and the marks' log are open from here.
          if (!e->_mark_stake("Player", 100, 0)) return 10;
          e->_settle("P", "Player", 100);
          // The second stake goes down, then the folder's access changes.
          e->set_bet_sink([&](const json& r) { return box.push(r); });
          if (!e->_mark_stake("Banker", 200, 0)) return 11;
          if (!brisquel::testing::make_read_only(config::data_dir())) return 12;
          e->_settle("B", "Banker", 200);
          ::_exit(0);  // killed: no destructor, no last save
          return 1;
        },
        60);
    fs::permissions(config::data_dir(), fs::perms::owner_all, fs::perm_options::add, ec);
    ASSERT_EQ(rc, 0);

    // Each record once (the first hand had one only where it had a sink).
    const std::multiset<int> sent = restart_and_send();
    const std::multiset<int> each_once = c.outbox_open ? std::multiset<int>{1, 2} : std::multiset<int>{1};
    EXPECT_EQ(sent, each_once);
    // Both hands are settled rows, the second once; nothing is unsettled.
    EXPECT_EQ(results(), (std::vector<std::string>{"P", "B"}));
    EXPECT_TRUE(core::standing_stakes().empty());
  }
}

TEST_F(RecordsLastCorners, ABlackjackRecordTheOutboxCannotTakeSurvivesAKillAndReachesTheService) {
  // The folder turns read-only while the stake stands (the marks' log is
  // open, the outbox and the journal are not): the hand settles, then a kill.
  struct Case {
    const char* name;
    bool minimum;  // a watcher's minimum in another room, else the engine's own hand
    const char* kind;  // the settled row's `kind` column
  } cases[] = {
      {"the engine's own hand", false, "inf"},
      {"a watcher's minimum", true, "min"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove_run_files("bj_bets.csv");
    std::error_code ec;
    const fs::path data = base.base();
    auto rc = brisquel::testing::run_in_child(
        [&] {
          brisquel::testing::NoDiskSync quick;
          brisquel::testing::BjRig rig(brisquel::testing::short_rounds("inf"), {});
          config::set_base_dir(data, config::res_dir());  // the folder the next start reads
          BetOutbox::Options opt = refused();
          opt.run_thread = false;
          BetOutbox box([] { return std::string(); }, opt);
          rig.eng->set_bet_sink([&](const json& r) { return box.push(r); });
          if (c.minimum) {
            const core::StakeMark two = brisquel::testing::minimum_mark("Two", "W7", 2);
            if (!core::mark_stake(two)) return 10;
            if (!brisquel::testing::make_read_only(config::data_dir())) return 12;
            rig.eng->queue_side({{"table", "Two"}, {"net", -2.0}, {"bet", 2.0}, {"tc", 1.0}, {"mark", two.id}});
            rig.eng->_drain_side();
            ::_exit(0);  // killed: no destructor, no last save
          }
          bool read_only = false;
          rig.clock->every([&] {
            if (!read_only && rig.casino->count("bet") == 1) {
              read_only = true;
              if (!brisquel::testing::make_read_only(config::data_dir())) ::_exit(12);
            }
            if (rig.eng->status()["played"] == 1) ::_exit(0);  // killed once the hand is booked
          });
          rig.run(600);
          return 13;  // the hand never settled
        },
        120);
    fs::permissions(config::data_dir(), fs::perms::owner_all, fs::perm_options::add, ec);
    ASSERT_EQ(rc, 0);

    EXPECT_EQ(restart_and_send(), std::multiset<int>{1});  // the hand's record, once
    const auto rows = brisquel::testing::bj_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], c.kind);
    EXPECT_NE(rows[0][5], "unsettled");
    EXPECT_TRUE(core::standing_stakes().empty());
  }
}

TEST_F(RecordsLastCorners, ARowThatWaitedForItsFileIsWrittenOnTheRetryAndAKillLeavesItSettled) {
  struct Case {
    const char* name;
    bool before_record;  // the disk filled before the record was pushed (else between the record and the row)
    const char* logged;  // error.log's line, written once there is room
  } cases[] = {
      {"the disk filled while the stake stood: record and row wait", true, core::RECORD_UNKEPT},
      {"the disk filled between the record and the row: the row waits", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove_run_files();
    std::error_code ec;
    auto rc = brisquel::testing::run_in_child(
        [&] {
          brisquel::testing::NoDiskSync quick;
          BetOutbox::Options opt = refused();
          opt.clock = clk.get();
          BetOutbox box([] { return std::string(); }, opt);
          bool fill_after_record = false;
          auto e = make({{"room_mode", "fixed"}}, [&](const json& r) {
            const bool kept = box.push(r);
            if (fill_after_record) brisquel::testing::limit_file_size(0);
            return kept;
          });
          e->set_record_sess("a1b2c3d4e5f6");
          if (!e->_mark_stake("Player", 100, 0)) return 10;
          e->_settle("P", "Player", 100);
          if (!e->_mark_stake("Banker", 200, 0)) return 11;
          // No room from here: while the chips lie, or once the record is in.
          if (c.before_record) brisquel::testing::limit_file_size(0);
          fill_after_record = !c.before_record;
          e->_settle("B", "Banker", 200);
          if (!core::writes_waiting() || brisquel::testing::journal_rows().size() != 1) return 13;  // the row waits
          // Room again: the outbox's sender, on its own beat, writes what waited.
          brisquel::testing::limit_file_size(RLIM_INFINITY);
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (brisquel::testing::journal_rows().size() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          ::_exit(brisquel::testing::journal_rows().size() == 2 ? 0 : 14);  // killed once it is written
          return 1;
        },
        60);
    ASSERT_EQ(rc, 0) << "the waiting row was not written once the room came back";

    // What the run said while the record was in memory only reached the
    // file with the room, before the kill.
    const std::string log = core::read_file(config::data_path("error.log")).value_or("");
    if (c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }

    const std::multiset<int> sent = restart_and_send();
    EXPECT_EQ(sent, (std::multiset<int>{1, 2}));
    EXPECT_EQ(results(), (std::vector<std::string>{"P", "B"}));  // settled, not "unsettled"
    EXPECT_TRUE(core::standing_stakes().empty());
  }
}
#endif

}  // namespace
}  // namespace brisquel::engine::testing
