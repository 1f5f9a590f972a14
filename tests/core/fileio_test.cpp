/*
 * Checks on real files in a temporary folder that a whole-file write either replaces the content
 * or leaves the old bytes in place, and that reading and appending cope with a file that is not
 * there yet.
 */
#include "core/fileio.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace brisquel::core;
using brisquel::testing::TempDir;

TEST(AtomicWrite, ReplacesTheFileAndLeavesNoTemporary) {
  TempDir d;
  fs::path f = d.write("a.json", "old");
  ASSERT_TRUE(atomic_write(f, "new"));
  EXPECT_EQ(read_file(f).value(), "new");
  EXPECT_FALSE(fs::exists(d.path() / "a.json.tmp"));
}

TEST(AtomicWrite, FailureKeepsTheOldFile) {
  TempDir d;
  fs::path f = d.write("a.json", "old");
  // The temporary cannot be created where a folder of that name stands.
  fs::create_directory(d.path() / "a.json.tmp");
  EXPECT_FALSE(atomic_write(f, "new"));
  EXPECT_EQ(read_file(f).value(), "old");
  // Missing parent folders make the write fail as well: atomic_write does not create them.
  EXPECT_FALSE(atomic_write(d.path() / "no" / "such" / "dir.json", "x"));
}

TEST(ReadAppend, MissingFileReadsAsNothingAndAppendCreates) {
  TempDir d;
  EXPECT_FALSE(read_file(d.path() / "none"));
  EXPECT_TRUE(append_file(d.path() / "log", "a\n"));
  EXPECT_TRUE(append_file(d.path() / "log", "b\n"));
  EXPECT_EQ(read_file(d.path() / "log").value(), "a\nb\n");
}
