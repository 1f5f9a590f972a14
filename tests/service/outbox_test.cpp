// The bet upload queue: batches, back-off, the outbox file and crashes.
#include "service/outbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/config.h"
#include "core/fileio.h"
#include "support/child.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
// Each test keeps its outbox on the heap: freed memory tells the thread
// checker the object's locks are gone, where a reused stack slot would look
// like one lock taken in two orders.
using brisquel::core::FakeClock;
using brisquel::core::StopEvent;
using brisquel::service::BetOutbox;
using brisquel::testing::ScopedBase;
using nlohmann::json;

namespace {

// A scripted /api/bets: answers in turn, records each body and the time.
struct FakeBets {
  std::mutex m;
  std::condition_variable cv;
  std::vector<json> bodies;
  std::vector<double> at;
  std::function<bool(std::size_t call)> accept = [](std::size_t) { return true; };
  brisquel::core::Clock* clock = nullptr;

  BetOutbox::Poster poster() {
    return [this](const json& body, double) {
      std::size_t n;
      {
        std::lock_guard g(m);
        bodies.push_back(body);
        at.push_back(clock ? clock->now() : 0);
        n = bodies.size();
      }
      cv.notify_all();
      return json{{"ok", accept(n)}};
    };
  }
  bool wait_calls(std::size_t n, double seconds = 10) {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::duration<double>(seconds), [&] { return bodies.size() >= n; });
  }
};

json rows_of(const json& body) { return body.at("bets"); }

std::optional<json> outbox_file() {
  auto text = brisquel::core::read_file(brisquel::config::data_path("bets_outbox.json"));
  if (!text) return std::nullopt;
  return json::parse(*text);
}

void write_outbox(const json& arr) {
  brisquel::core::atomic_write(brisquel::config::data_path("bets_outbox.json"), arr.dump());
}

BetOutbox::Options by_hand(FakeBets& svc) {
  BetOutbox::Options o;
  o.post = svc.poster();
  o.run_thread = false;
  return o;
}

TEST(BetOutbox, SendsBatchesOf300AndKeepsTheRestInTheFile) {
  ScopedBase base;
  FakeBets svc;
  auto box_owner = std::make_unique<BetOutbox>([] { return "tok"; }, by_hand(svc));
  BetOutbox& box = *box_owner;
  for (int i = 0; i < 301; ++i) box.push({{"i", i}});

  EXPECT_TRUE(box.send_head("tok"));
  ASSERT_EQ(svc.bodies.size(), 1u);
  EXPECT_EQ(svc.bodies[0]["token"], "tok");
  ASSERT_EQ(rows_of(svc.bodies[0]).size(), 300u);
  EXPECT_EQ(rows_of(svc.bodies[0])[0]["i"], 0);
  EXPECT_EQ(rows_of(svc.bodies[0])[299]["i"], 299);
  EXPECT_EQ(outbox_file(), json::array({{{"i", 300}}}));

  EXPECT_TRUE(box.send_head("tok"));
  EXPECT_EQ(rows_of(svc.bodies[1]), json::array({{{"i", 300}}}));
  EXPECT_EQ(outbox_file(), std::nullopt);  // an empty queue deletes the file
  EXPECT_TRUE(box.send_head("tok"));       // nothing to send is no failure
  EXPECT_EQ(svc.bodies.size(), 2u);
}

TEST(BetOutbox, ARefusedBatchStaysAtTheHead) {
  ScopedBase base;
  FakeBets svc;
  svc.accept = [](std::size_t n) { return n > 1; };
  auto box_owner = std::make_unique<BetOutbox>([] { return "tok"; }, by_hand(svc));
  BetOutbox& box = *box_owner;
  box.push({{"i", 0}});
  box.push({{"i", 1}});
  EXPECT_FALSE(box.send_head("tok"));
  EXPECT_EQ(box.queued().size(), 2u);
  EXPECT_EQ(outbox_file()->size(), 2u);
  EXPECT_TRUE(box.send_head("tok"));
  EXPECT_EQ(rows_of(svc.bodies[1]), rows_of(svc.bodies[0]));
  EXPECT_TRUE(box.queued().empty());
}

TEST(BetOutbox, RecordsPushedDuringAnUploadStayBehindIt) {
  ScopedBase base;
  FakeBets svc;
  BetOutbox* self = nullptr;
  auto inner = svc.poster();
  BetOutbox::Options o = by_hand(svc);
  o.post = [&](const json& body, double t) {
    self->push({{"late", 1}});
    self->push({{"late", 2}});
    return inner(body, t);
  };
  auto box_owner = std::make_unique<BetOutbox>([] { return "tok"; }, o);
  BetOutbox& box = *box_owner;
  self = &box;
  box.push({{"i", 0}});
  EXPECT_TRUE(box.send_head("tok"));
  EXPECT_EQ(box.queued(), (std::vector<json>{{{"late", 1}}, {{"late", 2}}}));
  EXPECT_EQ(outbox_file()->size(), 2u);
}

TEST(BetOutbox, KeepsTheNewest20000) {
  ScopedBase base;
  FakeBets svc;
  // Most of them come from an earlier run's file: every push is written to
  // the disk before it returns, twenty thousand of them would take minutes.
  json earlier = json::array();
  for (int i = 0; i < 19995; ++i) earlier.push_back({{"i", i}});
  write_outbox(earlier);
  auto box_owner = std::make_unique<BetOutbox>([] { return "tok"; }, by_hand(svc));
  BetOutbox& box = *box_owner;
  for (int i = 19995; i < 20005; ++i) box.push({{"i", i}});
  auto q = box.queued();
  ASSERT_EQ(q.size(), 20000u);
  EXPECT_EQ(q.front()["i"], 5);
  EXPECT_EQ(q.back()["i"], 20004);
}

TEST(BetOutbox, PushesDuringACompactionAreAllInTheFileAfterIt) {
  // A full queue whose file holds more records dropped for room than it
  // may: the sender's next save makes the file anew. The engine pushes all
  // the while; every record it pushed is in the file afterwards, which a
  // rewrite from a copy of the queue taken before them would lose.
  ScopedBase base;
  json earlier = json::array();
  const std::size_t in_file = BetOutbox::MAX + BetOutbox::COMPACT_AFTER + 1;
  for (std::size_t i = 0; i < in_file; ++i) earlier.push_back({{"i", i}});
  write_outbox(earlier);
  FakeBets svc;
  std::atomic<bool> asked{false}, compacted{false};
  BetOutbox::Options o = by_hand(svc);
  auto refuse = svc.poster();
  svc.accept = [](std::size_t) { return false; };  // the service away: the save after it compacts
  o.post = [&](const json& body, double t) {
    asked = true;  // the compaction follows this answer at once
    return refuse(body, t);
  };
  auto box_owner = std::make_unique<BetOutbox>([] { return "tok"; }, o);
  BetOutbox& box = *box_owner;
  box.sender_start();  // the file taken up: its oldest records are the dropped ones

  int pushed = 0;
  std::thread engine([&] {
    while (!asked) std::this_thread::yield();
    // Until the compaction is over, and a few more after it.
    for (int after = 0; after < 3 && pushed < 5000; ++pushed) {
      if (compacted) ++after;
      box.push({{"p", pushed}});
    }
  });
  EXPECT_FALSE(box.send_head("tok"));
  compacted = true;
  engine.join();

  const auto q = box.queued();
  ASSERT_EQ(q.size(), BetOutbox::MAX);
  for (int i = 0; i < pushed; ++i) ASSERT_EQ(q[BetOutbox::MAX - pushed + i], (json{{"p", i}})) << i;
  auto f = outbox_file();
  ASSERT_TRUE(f);
  EXPECT_LT(f->size(), in_file) << "no compaction happened";
  // What a start after a kill here would take up: the queue, every push in it.
  auto next_run = std::make_unique<BetOutbox>([] { return "tok"; }, by_hand(svc));
  next_run->sender_start();
  EXPECT_EQ(next_run->queued(), q);
}

TEST(BetOutbox, AnEarlierRunsOutboxGoesOutFirst) {
  ScopedBase base;
  json old = json::array();
  for (int i = 0; i < 500; ++i) old.push_back({{"old", i}});
  write_outbox(old);
  FakeBets svc;
  auto box_owner = std::make_unique<BetOutbox>([] { return "tok"; }, by_hand(svc));
  BetOutbox& box = *box_owner;
  box.push({{"new", 0}});  // the first push takes up the file
  box.push({{"new", 1}});
  EXPECT_TRUE(box.send_head("tok"));
  EXPECT_TRUE(box.send_head("tok"));
  json first = rows_of(svc.bodies[0]), second = rows_of(svc.bodies[1]);
  ASSERT_EQ(first.size(), 300u);
  ASSERT_EQ(second.size(), 202u);
  EXPECT_EQ(first[0], (json{{"old", 0}}));
  EXPECT_EQ(second[199], (json{{"old", 499}}));
  EXPECT_EQ(second[200], (json{{"new", 0}}));
  EXPECT_EQ(second[201], (json{{"new", 1}}));
}

TEST(BetOutbox, AnUploadBeforeTheStartTakesUpTheFileOnce) {
  ScopedBase base;
  write_outbox(json::array({{{"old", 0}}, {{"old", 1}}}));
  FakeBets svc;
  svc.accept = [](std::size_t) { return false; };
  auto box_owner = std::make_unique<BetOutbox>([] { return "tok"; }, by_hand(svc));
  BetOutbox& box = *box_owner;
  EXPECT_FALSE(box.send_head("tok"));
  EXPECT_EQ(rows_of(svc.bodies[0]).size(), 2u);
  box.sender_start();  // the file now mirrors the queue: nothing doubles
  EXPECT_EQ(box.queued().size(), 2u);
  EXPECT_EQ(outbox_file()->size(), 2u);
}

TEST(BetOutbox, AnOutboxFileThatIsNoListIsIgnoredAndReplaced) {
  struct Case {
    const char* name;
    std::string file;
    std::size_t taken;
  };
  const Case cases[] = {
      {"object", R"({"i": 1})", 0},
      {"cut after the first record", "[{\"i\": 1},", 1},
      {"list with strays", R"([1, {"i": 7}, "x", null, {"i": 8}])", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedBase base;
    brisquel::core::atomic_write(brisquel::config::data_path("bets_outbox.json"), c.file);
    FakeBets svc;
    svc.accept = [](std::size_t) { return false; };
    auto box_owner = std::make_unique<BetOutbox>([] { return "tok"; }, by_hand(svc));
  BetOutbox& box = *box_owner;
    box.sender_start();
    EXPECT_EQ(box.queued().size(), c.taken);
    box.push({{"i", 9}});
    EXPECT_FALSE(box.send_head("tok"));
    auto f = outbox_file();
    ASSERT_TRUE(f.has_value());
    ASSERT_TRUE(f->is_array());
    EXPECT_EQ(f->size(), c.taken + 1);
    EXPECT_EQ(f->back(), (json{{"i", 9}}));
  }
}

TEST(BetOutbox, ADamagedOutboxIsKeptAsideAndItsWholeRecordsGoOutOnce) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<int> taken;  // "i" of the records taken up, in order
  };
  const std::string three = R"({"i":0,"s":"a"},{"i":1,"s":"b,]"},{"i":2,"s":"c"})";
  const Case cases[] = {
      {"cut inside the fourth record", "[" + three + R"(,{"i":3,"s":"d)", {0, 1, 2}},
      {"garbage after the list", "[" + three + "]\x01\xff junk", {0, 1, 2}},
      {"a stray value stops the head", "[" + three + R"(, nope, {"i":4}])", {0, 1, 2}},
      {"wrong type", R"({"i": 0})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedBase base;
    const fs::path file = brisquel::config::data_path("bets_outbox.json");
    const fs::path bad = brisquel::config::data_path("bets_outbox.json.bad");
    brisquel::core::atomic_write(bad, "an older damaged file");
    brisquel::core::atomic_write(file, c.file);
    FakeBets svc;
    {
      auto box = std::make_unique<BetOutbox>([] { return "tok"; }, by_hand(svc));
      box->sender_start();
      // Kept aside before anything could overwrite it, byte for byte.
      EXPECT_EQ(brisquel::core::read_file(bad), c.file);
      std::vector<int> taken;
      for (const auto& r : box->queued()) taken.push_back(r["i"].get<int>());
      EXPECT_EQ(taken, c.taken);
      box->push({{"i", 9}});
      EXPECT_TRUE(box->send_head("tok"));
      EXPECT_EQ(outbox_file(), std::nullopt);  // the save replaced the damaged file
      auto log = brisquel::core::read_file(brisquel::config::data_path("error.log"));
      ASSERT_TRUE(log.has_value());
      EXPECT_NE(log->find("bets_outbox.json.bad"), std::string::npos) << *log;
    }
    // The next run finds nothing to send again.
    auto next = std::make_unique<BetOutbox>([] { return "tok"; }, by_hand(svc));
    next->sender_start();
    EXPECT_TRUE(next->queued().empty());
    std::size_t sent = 0;
    for (const auto& b : svc.bodies) sent += rows_of(b).size();
    EXPECT_EQ(sent, c.taken.size() + 1);
    EXPECT_EQ(brisquel::core::read_file(bad), c.file);
  }
}

TEST(BetOutbox, AWholeOutboxIsNotKeptAside) {
  ScopedBase base;
  write_outbox(json::array({{{"i", 0}}}));
  FakeBets svc;
  auto box = std::make_unique<BetOutbox>([] { return "tok"; }, by_hand(svc));
  box->sender_start();
  EXPECT_EQ(box->queued().size(), 1u);
  EXPECT_FALSE(fs::exists(brisquel::config::data_path("bets_outbox.json.bad")));
}

// A FIFO and a killed process: POSIX (Windows has neither mkfifo nor fork).
#ifndef _WIN32
TEST(BetOutboxCrash, AFifoAtTheOutboxPathIsNoOutboxAndNeverWaitedOn) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "threads after fork are not supported under ThreadSanitizer";
#endif
  ScopedBase base;
  const fs::path file = brisquel::config::data_path("bets_outbox.json");
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // The start-up of the queue comes back at once, with nothing queued.
  auto rc = brisquel::testing::run_in_child(
      [] {
        BetOutbox::Options o;
        o.run_thread = false;
        o.post = [](const json&, double) { return json{{"ok", true}}; };
        auto box = std::make_unique<BetOutbox>([] { return "tok"; }, o);
        box->sender_start();
        return box->queued().empty() ? 0 : 1;
      },
      30.0);  // a start that opens the FIFO never comes back: no writer opens it
  EXPECT_EQ(rc, 0) << "the start-up hung on the FIFO or failed";
}
#endif

TEST(BetOutbox, BackOffDoublesToTwoMinutesAndASuccessResetsIt) {
  ScopedBase base;
  FakeClock clock;
  FakeBets svc;
  svc.clock = &clock;
  StopEvent release;
  auto inner = svc.poster();
  svc.accept = [](std::size_t n) { return n == 8; };
  BetOutbox::Options o;
  o.clock = &clock;
  o.post = [&](const json& body, double t) {
    json r = inner(body, t);
    if (svc.bodies.size() >= 9) release.wait_for(brisquel::core::Seconds(10));
    return r;
  };
  // 301 records so that one is left after the accepted batch.
  json old = json::array();
  for (int i = 0; i < 301; ++i) old.push_back({{"i", i}});
  write_outbox(old);
  auto box_owner = std::make_unique<BetOutbox>([] { return "tok"; }, o);
  BetOutbox& box = *box_owner;
  double t0 = clock.now();
  box.sender_start();
  ASSERT_TRUE(svc.wait_calls(9));
  release.set();
  box.stop();

  std::vector<double> gaps;
  double prev = t0;
  for (std::size_t i = 0; i < 9; ++i) {
    gaps.push_back(svc.at[i] - prev);
    prev = svc.at[i];
  }
  EXPECT_EQ(gaps, (std::vector<double>{4, 8, 16, 32, 64, 120, 120, 120, 4}));
  EXPECT_EQ(rows_of(svc.bodies[8]).size(), 1u);
}

// With nothing queued the sender sleeps until a push: no look at the
// token, no upload attempt while the clock moves on; a push is sent the
// usual four seconds after it.
TEST(BetOutbox, AnEmptyQueueSleepsUntilAPush) {
  ScopedBase base;
  brisquel::testing::ManualClock clock;
  FakeBets svc;
  svc.clock = &clock;
  std::atomic<int> looks{0};
  BetOutbox::Options o;
  o.clock = &clock;
  o.post = svc.poster();
  auto box = std::make_unique<BetOutbox>(
      [&] {
        ++looks;
        return std::string("tok");
      },
      o);
  box->sender_start();
  ASSERT_TRUE(clock.wait_asleep(1));
  ASSERT_TRUE(clock.step_seconds(60));
  EXPECT_EQ(looks.load(), 0);
  const double pushed = clock.now(), idle_until = clock.last_deadline();
  box->push({{"i", 0}});
  // The push wakes the sender without the clock moving: it sleeps again,
  // now until its upload.
  auto asleep_again = [&] {
    const double d = clock.last_deadline();  // now() while it is awake
    return d != idle_until && d > pushed;
  };
  for (int i = 0; i < 30000 && !asleep_again(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(clock.step_until([&] { return svc.wait_calls(1, 0); }, 10));
  EXPECT_EQ(svc.at.at(0) - pushed, 4);
  // Sent, the queue is empty again: the sender goes back to sleep.
  const int after = looks.load();
  ASSERT_TRUE(clock.step_seconds(60));
  EXPECT_EQ(looks.load(), after);
  box->stop();
}

TEST(BetOutbox, SignedOutSendsNothingButTheFileFollowsThePushes) {
  ScopedBase base;
  FakeBets svc;
  BetOutbox::Options o;
  o.post = svc.poster();
  auto box_owner = std::make_unique<BetOutbox>([] { return ""; }, o);
  BetOutbox& box = *box_owner;
  for (int i = 0; i < 10; ++i) box.push({{"i", i}});
  std::optional<json> f;
  for (int i = 0; i < 6000 && !(f && f->size() == 10); ++i) {  // ends as soon as the file is right
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    f = outbox_file();
  }
  box.stop();
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->size(), 10u);
  EXPECT_TRUE(svc.bodies.empty());
}

// Time stands still: a save that waits for its half second never comes by
// itself, only a wake does.
class FrozenClock final : public brisquel::core::Clock {
 public:
  double now() override { return 1000.0; }
  double wall_now() override { return 1'700'000'000.0; }
  bool sleep_for(brisquel::core::Seconds d, const StopEvent* stop) override {
    return stop ? stop->wait_for(std::min(d, brisquel::core::Seconds(5))) : false;
  }
};

TEST(BetOutbox, StoppingSavesWhatWasPushedSinceTheLastSave) {
  ScopedBase base;
  FrozenClock clock;
  BetOutbox::Options o;
  o.clock = &clock;
  o.post = [](const json&, double) { return json{{"ok", false}}; };
  auto box = std::make_unique<BetOutbox>([] { return ""; }, o);
  box->push({{"i", 0}});
  std::optional<json> f;
  for (int i = 0; i < 6000 && !f; ++i) {  // a minute at most on a busy machine
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    f = outbox_file();
  }
  ASSERT_TRUE(f.has_value());
  box->push({{"i", 1}});  // within the half second of the first save
  box->stop();
  EXPECT_EQ(outbox_file(), (json{{{"i", 0}}, {{"i", 1}}}));
}

#ifndef _WIN32
TEST(BetOutboxCrash, SettledRecordsSurviveSigkillAndGoOutAtTheNextStart) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "threads after fork are not supported under ThreadSanitizer";
#endif
  ScopedBase base;
  brisquel::config::data_path("x");  // the data folder, as at start-up
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The program: signed in, the service away; records settle, then it dies.
    BetOutbox::Options o;
    o.post = [](const json&, double) { return json{{"ok", false}, {"reason", "offline"}}; };
    auto box_owner = std::make_unique<BetOutbox>([] { return "tok"; }, o);
  BetOutbox& box = *box_owner;
    for (int i = 0; i < 50; ++i) {
      box.push({{"i", i}, {"sess", "abc"}});
      if (i % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  char c;
  (void)!::read(ready[0], &c, 1);
  // Killed once the last push is on disk (a save follows pushes within
  // half a second; a busy machine only makes that later).
  for (int i = 0; i < 6000; ++i) {
    if (auto on_disk = outbox_file(); on_disk && on_disk->size() == 50) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto f = outbox_file();
  ASSERT_TRUE(f.has_value());
  ASSERT_EQ(f->size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ((*f)[i]["i"], i);

  // The next start sends them.
  FakeBets svc;
  auto box_owner = std::make_unique<BetOutbox>([] { return "tok"; }, by_hand(svc));
  BetOutbox& box = *box_owner;
  box.sender_start();
  EXPECT_TRUE(box.send_head("tok"));
  ASSERT_EQ(svc.bodies.size(), 1u);
  EXPECT_EQ(rows_of(svc.bodies[0]), *f);
  EXPECT_EQ(outbox_file(), std::nullopt);
}
#endif

}  // namespace
