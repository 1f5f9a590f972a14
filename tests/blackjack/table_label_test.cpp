// The table label on the blackjack screen is the table's name: an infinite
// table does not name itself on screen, so the lobby's name for the table
// id is shown, and never the raw id.

#include <gtest/gtest.h>

#include <string>

#include "bj_fixture.h"
#include "blackjack/bj_engine.h"

namespace brisquel::testing {

TEST(BjTableLabel, TheLabelIsTheTablesNameNeverItsId) {
  struct Case {
    const char* name;
    bool shown;         // the table screen names the table
    const char* lobby;  // the lobby's name for the table
    const char* label;  // the status label ("" lets the screen say the kind)
  } cases[] = {
      {"named on screen", true, "Table One", "Table One"},
      {"named only in the lobby", false, "Table One", "Table One"},
      {"named nowhere", false, "", ""},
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
  }
}

}  // namespace brisquel::testing
