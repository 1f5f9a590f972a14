#include "platform/os.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#ifndef _WIN32
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/env.h"
#include "support/build_paths.h"

using namespace brisquel::platform;

TEST(Platform, ExecutableFolderHoldsTheRunningProgram) {
  auto exe = exe_path();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(std::filesystem::exists(exe));
  EXPECT_EQ(exe_dir(), exe.parent_path());
}

TEST(Platform, LocaleNamesMapToWindowsLanguageIds) {
  struct Case {
    const char* locale;
    std::optional<std::uint16_t> want;
  } cases[] = {
      {"ko_KR.UTF-8", 0x0412}, {"en_US", 0x0409},  {"ja_JP.eucJP", 0x0411}, {"zh_TW.UTF-8", 0x0404},
      {"zh_HK", 0x0C04},       {"zh_CN.UTF-8", 0x0804}, {"zh_SG", 0x1004},   {"zh", 0x0804},
      {"de_DE@euro", 0x0407},  {"C", std::nullopt}, {"POSIX", std::nullopt}, {"", std::nullopt},
      {"xx_YY", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(langid_from_locale(c.locale), c.want) << c.locale;
}

#ifdef _WIN32
TEST(Platform, UiLanguageAndDesktopComeFromWindows) {
  // The user's UI language and the shell's desktop folder, whatever the
  // environment says.
  brisquel::testing::set_env("LANG", "th_TH.UTF-8");
  EXPECT_TRUE(ui_language_id().has_value());
  brisquel::testing::unset_env("LANG");
  auto desk = desktop_dir();
  EXPECT_TRUE(desk.is_absolute()) << desk;
  EXPECT_FALSE(desk.filename().empty());
}
#else
TEST(Platform, UiLanguageFollowsTheLocaleVariables) {
  for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) brisquel::testing::unset_env(v);
  EXPECT_EQ(ui_language_id(), std::nullopt);
  brisquel::testing::set_env("LANG", "th_TH.UTF-8");
  EXPECT_EQ(ui_language_id(), 0x041E);
  brisquel::testing::set_env("LANGUAGE", "vi:en");
  EXPECT_EQ(ui_language_id(), 0x042A);
  brisquel::testing::unset_env("LANGUAGE");
  brisquel::testing::unset_env("LANG");
}

TEST(Platform, DesktopFolderFallsBackToHome) {
  brisquel::testing::unset_env("XDG_DESKTOP_DIR");
  brisquel::testing::set_env("HOME", "/home/someone");
  EXPECT_EQ(desktop_dir(), std::filesystem::path("/home/someone/Desktop"));
}
#endif

// A thread still using OpenSSL while the process ends must find it whole:
// OpenSSL's own exit clean-up once crashed a lobby feed winding down.
TEST(Platform, OpenSslOutlivesTheExitHandlers) {
  auto rc = run_hidden(brisquel::build_paths::openssl_exit_probe_exe, {}, {}, 30000);
  ASSERT_TRUE(rc.has_value()) << "the probe did not end";
  EXPECT_EQ(*rc, 0);
}

#ifndef _WIN32
// A process that ends between the open and the read of its /proc file fails
// the read; a folder fails it the same way, every time. Nothing may throw
// out of the listing of a closing browser's processes.
TEST(Platform, AProcFileWhoseReadFailsReadsAsEmpty) {
  EXPECT_EQ(read_proc("/proc/self"), "");
  EXPECT_EQ(read_proc("/proc/no-such-process/cmdline"), "");
  EXPECT_NE(read_proc("/proc/self/cmdline").find("test_platform"), std::string::npos);
}
#endif

// The old program is held by more than its number: a number that names no
// process, or a process that started after us (a stranger that took a
// finished process's number), is never held, so nobody waits on it.
TEST(Platform, AnElderProcessIsHeldAndAStrangerNever) {
  struct Case {
    const char* what;
    long pid;
    bool held;  // and alive, for as long as it runs
  } cases[] = {
      {"no process", 0, false},
      {"a number no process has", 999999999, false},
      {"this process (started with itself)", own_pid(), true},
#ifdef _WIN32
      // Windows reads 4n+1 as 4n: the number given is not the process's.
      {"this process's number with a low bit set", own_pid() | 1, (own_pid() | 1) == own_pid()},
#else
      {"the process that started us", static_cast<long>(getppid()), true},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ElderProcess p(c.pid);
    EXPECT_EQ(p.held(), c.held);
    EXPECT_EQ(p.alive(), c.held);
  }
}

#ifndef _WIN32
// A program we start (the restart after an update, say) must not keep a
// pipe of ours open: whoever reads the other end (a test runner reading our
// output) would wait for that program to end.
TEST(Platform, AStartedProgramHoldsNoPipeOfOurs) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // inheritable on purpose
  auto child = spawn_process("/bin/sleep", {"30"}, {}, false);
  ASSERT_TRUE(child);
  close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  // The end of the pipe shows at once when only we held its writing end.
  const int ready = poll(&p, 1, 10000);
  char c;
  const auto got = ready == 1 ? read(fds[0], &c, 1) : -1;
  EXPECT_TRUE(process_alive(*child));
  kill_process(*child);
  close(fds[0]);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(got, 0);
}

TEST(Platform, AProcessStartedAfterUsIsNotAnElder) {
  auto child = spawn_process("/bin/sleep", {"30"}, {}, true);
  ASSERT_TRUE(child);
  EXPECT_TRUE(process_alive(*child));
  ElderProcess p(*child);
  EXPECT_FALSE(p.held());
  EXPECT_FALSE(p.alive());
  kill_process(*child);
}

// The other side of the same clock tick: a process started a moment ago by
// one just started itself shares its start time with it, and its parent
// is still its elder. Each round forks a parent that forks at once.
TEST(Platform, TheProcessThatStartedUsInOurOwnTickIsAnElder) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
      const pid_t child = fork();
      if (child < 0) _exit(2);
      if (child == 0) {
        ElderProcess p(static_cast<long>(getppid()));
        _exit(p.held() && p.alive() ? 0 : 1);
      }
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
    }
    int status = 0;
    while (waitpid(parent, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}
#endif
