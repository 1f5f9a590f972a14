// A hand journal kept open between rows still writes every row to the file
// found at its path: one moved, deleted, replaced or emptied in between
// gets the next row, with the header where the file starts anew.

#include "core/journal_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/config.h"
#include "core/fileio.h"
#include "support/temp_dir.h"

namespace brisquel::testing {
namespace {

namespace fs = std::filesystem;

TEST(JournalFile, EveryRowReachesTheFileAtItsPath) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> between;  // done to the journal between the two rows
    const char* expected;                          // the file at the path afterwards
  } cases[] = {
      {"left alone", [](const fs::path&) {}, "H\nrow1\nrow2\n"},
      {"deleted", [](const fs::path& p) { fs::remove(p); }, "H\nrow2\n"},
      {"moved away", [](const fs::path& p) { fs::rename(p, p.string() + ".old"); }, "H\nrow2\n"},
      {"replaced whole",
       [](const fs::path& p) { ASSERT_TRUE(core::atomic_write(p, "H\nkept\n")); },
       "H\nkept\nrow2\n"},
      {"emptied", [](const fs::path& p) { fs::resize_file(p, 0); }, "H\nrow2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedBase base;
    fs::create_directories(config::data_dir());
    const fs::path path = config::data_path("j.csv");
    core::JournalFile journal("j.csv", "H\n");
    ASSERT_TRUE(journal.append("row1\n"));
    c.between(path);
    ASSERT_TRUE(journal.append("row2\n"));
    EXPECT_EQ(core::read_file(path).value_or("<none>"), c.expected);
  }
}

}  // namespace
}  // namespace brisquel::testing
