// The apply stage and the start-up repair, in this process: a dead (or
// never-ending) old process, a clock that moves only when slept on, and an
// antivirus imitated by removing the fresh executable during a wait.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>

#include "core/clock.h"
#include "core/config.h"
#include "core/fileio.h"
#include "platform/os.h"
#include "service/updater.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace brisquel;
using namespace brisquel::testing;
namespace up = brisquel::service::updater;

namespace {

// A fake clock that lets the test act while the stage waits.
class HookClock final : public core::Clock {
 public:
  double now() override { return inner.now(); }
  double wall_now() override { return inner.wall_now(); }
  // The hook is copied under the lock and called after it is released, so a hook may block for
  // long or a test may call set_hook meanwhile without a deadlock. It runs before the inner clock
  // moves: a file it removes is already gone when the sleeper wakes.
  bool sleep_for(core::Seconds d, const core::StopEvent* stop) override {
    std::function<void(double)> hook;
    {
      std::lock_guard g(m);
      hook = on_sleep;
    }
    if (hook) hook(d.count());
    return inner.sleep_for(d, stop);
  }
  // An empty function switches the hook off. A sleep that has already taken its copy still runs
  // the old one.
  void set_hook(std::function<void(double)> h) {
    std::lock_guard g(m);
    on_sleep = std::move(h);
  }
  core::FakeClock inner;

 private:
  std::mutex m;
  std::function<void(double)> on_sleep;
};

// One call of the spawn seam, kept for the checks; no real program is started.
struct Launch {
  fs::path exe, cwd;
  std::vector<std::string> args;
  bool hidden;
};

// A file that cannot be read gives "<missing>", so a test can expect absence with the same
// comparison as contents.
std::string text(const fs::path& p) { return core::read_file(p).value_or("<missing>"); }

// Relative names of every file below `dir`, with their contents.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  // A folder that cannot be opened gives an empty map instead of an exception. The keys use
  // forward slashes on every platform, so they compare equal to literals such as
  // "sub/new_only.txt".
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out[it->path().lexically_relative(dir).generic_string()] = text(it->path());
  return out;
}

// Both trees hold a.txt with different contents, and each has one file the other lacks. Comparing
// whole maps therefore tells a replaced folder (two entries) from a merged one (three).
const std::map<std::string, std::string> OLD_INTERNAL{{"a.txt", "old a"}, {"old_only.txt", "old"}};
const std::map<std::string, std::string> NEW_INTERNAL{{"a.txt", "new a"}, {"sub/new_only.txt", "new"}};

class UpdateApply : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<HookClock>();
    core::set_clock(clock);
    config::set_base_dir(base.path());
    lay_out();
    // The apply stage runs from the unpacked new version, so its own path names the source of the
    // copy. The path is read at each call and follows whatever lay_out last set.
    seams.own_exe = [this] { return payload / "Brisquel.exe"; };
    seams.pid_alive = [](long) { return false; };
    seams.spawn = [this](const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd, bool hidden) {
      // A missing executable counts as a failed start and is not recorded, so `launches` holds
      // successful starts only.
      if (!fs::exists(exe)) return std::optional<long>();
      std::lock_guard g(m);
      launches.push_back({exe, cwd, args, hidden});
      return std::optional<long>(77);
    };
    up::set_seams(seams);
  }
  // A fresh install with a payload unpacked beside it.
  void lay_out() {
    // Everything below the base goes, data/update.log included, so each call also begins a new
    // log.
    for (const auto& e : fs::directory_iterator(base.path())) fs::remove_all(e.path());
    launches.clear();
    base.write("Brisquel.exe", "old exe");
    for (const auto& [k, v] : OLD_INTERNAL) base.write("_internal/" + k, v);
    payload = base.path() / "update_tmp" / "x" / "Brisquel";
    // These 15 characters are the "exe 15 bytes" of the log line; "old exe" has 7, so the two
    // versions differ in size as well as in contents.
    base.write("update_tmp/x/Brisquel/Brisquel.exe", "new exe, longer");
    for (const auto& [k, v] : NEW_INTERNAL) base.write("update_tmp/x/Brisquel/_internal/" + k, v);
  }
  void TearDown() override {
    // The workers end first, because they may still use the clock and the seams, whose lambdas
    // point into this fixture.
    up::join_workers();
    up::set_seams({});
    up::set_log_path({});
    core::set_clock(nullptr);
  }
  std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    std::string all = core::read_file(base.path() / "data" / "update.log").value_or("");
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      // The stamp and its separator take 20 characters. For a line of 28 before its newline, the 8
      // after the stamp are kept, as in "apply ok".
      out.push_back(all.substr(start + 20, end - start - 20));  // without the time stamp
      start = end + 1;
    }
    return out;
  }
  // Whether the log holds lines beginning with `starts`, in this order.
  ::testing::AssertionResult logged_in_order(const std::vector<std::string>& starts) {
    auto lines = log_lines();
    size_t at = 0;
    for (const auto& s : starts) {
      while (at < lines.size() && lines[at].rfind(s, 0) != 0) ++at;
      if (at == lines.size()) {
        std::string all;
        for (const auto& l : lines) all += "\n  " + l;
        return ::testing::AssertionFailure() << "no \"" << s << "\" in order in:" << all;
      }
      // A matched line is used up, so two equal starts need two lines. Other lines may stand
      // between the matches.
      ++at;
    }
    return ::testing::AssertionSuccess();
  }
  fs::path exe() const { return base.path() / "Brisquel.exe"; }

  TempDir base;
  fs::path payload;
  std::shared_ptr<HookClock> clock;
  up::Seams seams;
  std::mutex m;
  std::vector<Launch> launches;
};

TEST_F(UpdateApply, CleanApplyInstallsExactlyTheNewVersion) {
  // An old time and unusual permissions on the source, since a freshly written file could match
  // the installed one without either having been carried over.
  fs::last_write_time(payload / "_internal" / "a.txt", fs::file_time_type::clock::now() - std::chrono::hours(50));
  fs::permissions(payload / "_internal" / "a.txt", fs::perms(0750), fs::perm_options::replace);
  double t0 = clock->now();
  up::apply(base.path(), 123);
  EXPECT_EQ(text(exe()), "new exe, longer");
  EXPECT_EQ(text(base.path() / "Brisquel_backup.exe"), "old exe");
  EXPECT_EQ(tree(base.path() / "_internal"), NEW_INTERNAL);
  // The replaced folder is still in the work folder after a successful apply; it goes when cleanup
  // removes update_tmp.
  EXPECT_EQ(tree(base.path() / "update_tmp" / "old_internal"), OLD_INTERNAL);
  EXPECT_FALSE(fs::exists(base.path() / "Brisquel.exe.new"));
  EXPECT_EQ(fs::last_write_time(base.path() / "_internal" / "a.txt"),
            fs::last_write_time(payload / "_internal" / "a.txt"));
  // (0750 on POSIX; Windows keeps only a read-only flag)
  EXPECT_EQ(fs::status(base.path() / "_internal" / "a.txt").permissions(),
            fs::status(payload / "_internal" / "a.txt").permissions());
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].exe, exe());
  EXPECT_EQ(launches[0].cwd, base.path());
  EXPECT_TRUE(launches[0].args.empty());
  EXPECT_FALSE(launches[0].hidden);
  EXPECT_TRUE(logged_in_order({"apply start base=" + base.path().string() + " pid=123 from=" + payload.string(),
                               "backup exe ok " + (base.path() / "Brisquel_backup.exe").string(),
                               "backup _internal ok", "apply copied (exe 15 bytes)", "apply ok (verified after 5s)",
                               "relaunch ok " + exe().string()}));
  // 1 s after the dead process, 5 s verification, 3 s after the restart.
  EXPECT_NEAR(clock->now() - t0, 9.0, 0.01);
}

// The fresh executable disappears during one of the waits.
TEST_F(UpdateApply, VanishedExecutableBringsTheOldVersionBack) {
  // The launch counts follow the moment of loss. Lost before the restart, only the restored old
  // version starts (1); lost after it, the new one and then the old one have started (2); with no
  // backup, spawn finds no file (0).
  struct Case {
    const char* name;
    double wait;                 // the wait during which it vanishes
    bool with_backup;            // an executable was installed before
    std::vector<std::string> log;  // lines expected, in order
    std::string exe_after;       // the installed executable afterwards
    size_t launches;             // programs started
  } cases[] = {
      {"within 5 s of the copy", 5.0, true,
       {"apply fail Error: new exe vanished after copy (antivirus?)", "RESTORE start — 새 Brisquel.exe 가 없어졌거나",
        "RESTORE _internal ok", "RESTORE exe ok", "RESTORE relaunch ok"},
       "old exe", 1},
      {"3 s after the restart", 3.0, true,
       {"relaunch ok", "relaunch fail Error: exe vanished after relaunch (antivirus?)", "RESTORE start",
        "RESTORE _internal ok", "RESTORE exe ok", "RESTORE relaunch ok"},
       "old exe", 2},
      {"with no backup", 5.0, false,
       {"backup exe skip — ", "apply fail Error: new exe vanished", "relaunch fail (no restore) Error: could not start",
        }, "<missing>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out();
    // With nothing installed there is nothing to back up, so the later failure has no old version
    // to return to.
    if (!c.with_backup) fs::remove(exe());
    clock->set_hook([&, wait = c.wait](double d) {
      // The wait is known by its exact length: 5 s is the check after the copy, 3 s the one after
      // the restart. Both values are exact in a double, so == is reliable here.
      if (d == wait) fs::remove(exe());
    });
    up::apply(base.path(), 9);
    clock->set_hook({});
    EXPECT_TRUE(logged_in_order(c.log));
    EXPECT_EQ(text(exe()), c.exe_after);
    EXPECT_EQ(launches.size(), c.launches);
    if (c.with_backup) {
      EXPECT_EQ(tree(base.path() / "_internal"), OLD_INTERNAL);
    }
  }
  // lay_out cleared the log before each case, so this reads the last one only; the case with no
  // backup must stay last in the table.
  auto lines = log_lines();
  EXPECT_EQ(lines.back(), "relaunch fail (no restore) Error: could not start " + exe().string() +
                              " — 손님이 zip 을 다시 받아야 함");
}

TEST_F(UpdateApply, LockedFilesAreWaitedForAndALiveOldProcessFor180s) {
  int failures = 0;
  double first_copy_at = -1;
  double t0 = clock->now();
  seams.copy_file = [&](const fs::path& from, const fs::path& to) {
    if (first_copy_at < 0) first_copy_at = clock->now();
    // Only the copy of the payload's executable to its temporary name is refused, four times; the
    // fifth try goes through.
    if (to.filename() == "Brisquel.exe.new" && from.parent_path() == payload && failures < 4) {
      ++failures;
      throw fs::filesystem_error("locked", to, std::make_error_code(std::errc::device_or_resource_busy));
    }
    std::error_code ec;
    // The seam reports failure by throwing, so the error code is turned into the same exception
    // type as the imitated lock.
    if (!platform::copy_file_over(from, to, ec)) throw fs::filesystem_error("copy", from, to, ec);
  };
  seams.pid_alive = [](long) { return true; };
  up::set_seams(seams);
  up::apply(base.path(), 5);
  EXPECT_EQ(failures, 4);
  // 180 s of waiting for a process that never ends, then the 1 s pause that a clean apply makes
  // too. The apply then goes on although the process is still alive.
  EXPECT_NEAR(first_copy_at - t0, 181.0, 0.01);
  EXPECT_EQ(text(exe()), "new exe, longer");
  EXPECT_TRUE(logged_in_order({"apply copied", "apply ok", "relaunch ok"}));
  for (const auto& l : log_lines()) EXPECT_EQ(l.find("fail"), std::string::npos) << l;
}

TEST_F(UpdateApply, StartupRepairAndCleanup) {
  config::set_base_dir(base.path());
  up::set_log_path({});
  // The copy back needs both a missing main executable and a running name that is the backup's,
  // whatever its case: row 3 is repaired, row 4 is only logged. Row 1, the normal start, logs
  // nothing.
  struct Case {
    const char* own;      // the running executable, below the install folder
    bool main_present;    // Brisquel.exe is there
    const char* logged;   // start of the start-up line, "" for none
    bool copied;          // the backup was copied to the main name
  } cases[] = {
      {"Brisquel.exe", true, "", false},
      {"Brisquel_backup.exe", true, "startup: running as Brisquel_backup.exe, Brisquel.exe present", false},
      {"BRISQUEL_BACKUP.EXE", false, "startup: running as BRISQUEL_BACKUP.EXE, Brisquel.exe MISSING (antivirus?)", true},
      {"other/Brisquel.exe", false, "startup: running as Brisquel.exe, Brisquel.exe MISSING (antivirus?)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own);
    fs::remove(base.path() / "data" / "update.log");
    fs::remove(exe());
    if (c.main_present) base.write("Brisquel.exe", "main");
    // In row 1 this is the main executable itself and overwrites "main". In the others the
    // differing contents show whether the backup was copied.
    fs::path own = base.write(c.own, "backup bytes");
    seams.own_exe = [own] { return own; };
    up::set_seams(seams);
    up::check_startup();
    // Joined before the log and the folder are read, so that work still running on a worker is not
    // missed.
    up::join_workers();
    auto lines = log_lines();
    if (*c.logged) EXPECT_TRUE(logged_in_order({c.logged}));
    else EXPECT_TRUE(lines.empty());
    if (c.copied) {
      EXPECT_EQ(text(exe()), "backup bytes");
      EXPECT_TRUE(logged_in_order({c.logged, "startup: copied backup back to " + exe().string()}));
    }
    // The main name is cleared at the top of the loop; any other name must go here, or the next
    // row would start with a leftover executable.
    if (c.own != std::string("Brisquel.exe")) fs::remove(own);
  }

  // The work folder goes after the apply process has had 10 s to end.
  fs::remove(base.path() / "data" / "update.log");
  double t0 = clock->now();
  up::cleanup();
  up::join_workers();
  EXPECT_FALSE(fs::exists(base.path() / "update_tmp"));
  EXPECT_TRUE(logged_in_order({"cleanup ok"}));
  // The fake clock moves only in sleeps, so this shows that the wait was really made.
  EXPECT_GE(clock->now() - t0, 10.0);
  fs::remove(base.path() / "data" / "update.log");
  up::cleanup();  // nothing to clean: no thread, no line
  up::join_workers();
  EXPECT_FALSE(fs::exists(base.path() / "data" / "update.log"));
}

// A start while a clean-up still runs leaves the folder to it: two removers
// of one folder hold each other's listings open and, on Windows, can keep
// each other from ever finishing.
TEST_F(UpdateApply, OneCleanupAtATime) {
  std::promise<void> second_asked;
  std::shared_future<void> asked = second_asked.get_future().share();
  // Holds the first clean-up in its wait until the second has been asked for, so the two overlap
  // on every run. Later sleeps pass at once, as the future stays ready.
  clock->set_hook([asked](double) { asked.wait(); });
  up::cleanup();
  up::cleanup();
  // Must come before the join, which would otherwise wait for a worker that is itself waiting for
  // this.
  second_asked.set_value();
  up::join_workers();
  clock->set_hook({});
  EXPECT_FALSE(fs::exists(base.path() / "update_tmp"));
  auto lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "cleanup ok"), 1);
}

TEST_F(UpdateApply, MainHookRunsTheApplyStageOnlyWhenAsked) {
  // The folder and process id come from the arguments, and the log line shows both arriving. True
  // means that the apply stage was run.
  EXPECT_TRUE(up::main_hook({"Brisquel.exe", "--apply-update", base.path().string(), "424242"}));
  EXPECT_EQ(text(exe()), "new exe, longer");
  EXPECT_TRUE(logged_in_order({"apply start base=" + base.path().string() + " pid=424242"}));
  up::set_log_path({});
  // The flag without a folder and process id is treated like no flag at all.
  EXPECT_FALSE(up::main_hook({"Brisquel.exe", "--apply-update"}));
  EXPECT_FALSE(up::main_hook({"Brisquel.exe"}));
}

}  // namespace
