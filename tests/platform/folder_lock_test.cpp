// One program per data folder: the lock holds against other processes,
// frees itself with its holder, and never waits or writes.
#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <signal.h>
#include <sys/stat.h>

#include "support/child.h"
#include "support/temp_dir.h"

using brisquel::platform::FolderLock;
using brisquel::testing::run_in_child;
using brisquel::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// The lock's state as another process sees it; a child that waits on the
// lock never answers, and a loaded machine may take seconds to start one.
std::optional<FolderLock::State> state_elsewhere(const fs::path& dir) {
  auto rc = run_in_child([&] { return static_cast<int>(FolderLock(dir).state()); }, 30.0);
  if (!rc) return std::nullopt;
  return static_cast<FolderLock::State>(*rc);
}

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FolderLock, HeldAgainstOtherProcessesUntilItsHolderGoes) {
  TempDir dir;
  {
    FolderLock lock(dir.path());
    ASSERT_EQ(lock.state(), FolderLock::State::held);
    EXPECT_EQ(state_elsewhere(dir.path()), FolderLock::State::busy);
    // Another folder is another program's.
    TempDir other;
    EXPECT_EQ(state_elsewhere(other.path()), FolderLock::State::held);
  }
  EXPECT_EQ(state_elsewhere(dir.path()), FolderLock::State::held);
}

TEST(FolderLock, ADeadHoldersLockIsFree) {
  TempDir dir;
  // The child takes the lock and dies holding it.
  auto rc = run_in_child(
      [&] {
        auto* lock = new FolderLock(dir.path());  // never freed: the process ends holding it
        if (lock->state() != FolderLock::State::held) return 1;
        ::raise(SIGKILL);
        return 0;
      },
      1.0);
  EXPECT_EQ(rc, std::nullopt);  // killed
  EXPECT_EQ(FolderLock(dir.path()).state(), FolderLock::State::held);
}

TEST(FolderLock, TakingItLeavesTheFileAsItWas) {
  TempDir dir;
  fs::path file = dir.write(FolderLock::FILE_NAME, "left by an older run");
  FolderLock lock(dir.path());
  EXPECT_EQ(lock.state(), FolderLock::State::held);
  EXPECT_EQ(bytes_of(file), "left by an older run");
  EXPECT_EQ(state_elsewhere(dir.path()), FolderLock::State::busy);
  EXPECT_EQ(bytes_of(file), "left by an older run");
}

TEST(FolderLock, ANonRegularFileAtThePathIsUnavailableWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / FolderLock::FILE_NAME).c_str(), 0600), 0);
  EXPECT_EQ(state_elsewhere(dir.path()), FolderLock::State::unavailable);
  TempDir dir2;
  fs::create_directory(dir2.path() / FolderLock::FILE_NAME);
  EXPECT_EQ(state_elsewhere(dir2.path()), FolderLock::State::unavailable);
}

}  // namespace
