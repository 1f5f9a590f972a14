// The table is called by its name on the blackjack screen, in the run log,
// the journal and the service's records: an infinite table does not name
// itself on screen, so the lobby's name for the table id stands in; the id
// only where no name exists anywhere.

#include <gtest/gtest.h>

#include <string>

#include "bj_fixture.h"
#include "blackjack/bj_engine.h"

namespace brisquel::testing {

TEST(BjTableLabel, EveryLineRowAndRecordNamesTheTableItsIdOnlyWhenNoneIsKnown) {
  struct Case {
    const char* name;
    bool shown;         // the table screen names the table
    const char* lobby;  // the lobby's name for the table
    const char* label;  // the status label ("" lets the screen say the kind)
    const char* row;    // the table in the run log, the journal row and the record
  } cases[] = {
      {"named on screen", true, "Table One", "Table One", "Table One"},
      {"named only in the lobby", false, "Table One", "Table One", "Table One"},
      {"named nowhere", false, "", "", "t1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = short_rounds();
    o.name_shown = c.shown;
    o.tables = {{"t1", c.lobby, 0, 7, {}, true}};
    BjRig rig(o, {{"max_hands", 1}, {"table_id", "t1"}});
    rig.run(60);
    ASSERT_EQ(rig.eng->status()["played"], 1);
    EXPECT_EQ(rig.eng->status()["table"], c.label);
    const auto started = rig.events_of("engine_start");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].vals["table"], c.row);
    const auto rows = bj_rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back()[2], c.row);
    const auto recs = rig.recs();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]["room"], c.row);
  }
}

}  // namespace brisquel::testing
