// The big road written over the columns of an earlier road equals the big
// road written afresh, whatever the two roads share.
#include <gtest/gtest.h>

#include <string>

#include "providers/row_fields.h"

namespace brisquel::providers {
namespace {

TEST(RowFields, ABigRoadWrittenOverAnotherEqualsOneWrittenAfresh) {
  const std::string shoe = "BBPPPBTBPPBBBBBBPBPBPTTBPPPPBBPBTPBBPBBPPPPPPBPBPBBTBPPB";
  struct Case {
    const char* what;
    std::string before, road;
  } cases[] = {
      {"a hand on the last column", shoe, shoe + "B"},
      {"a hand opening a column", shoe, shoe + "P"},
      {"a tie after the last hand", shoe, shoe + "T"},
      {"two hands", shoe, shoe + "PB"},
      {"leading ties kept", "TTPPB", "TTPPBB"},
      {"leading ties gained", "PPB", "TPPB"},
      {"a hand lost at the start", shoe, shoe.substr(1) + "P"},
      {"three hands lost at the start", shoe, shoe.substr(3) + "B"},
      // the road lost two hands, yet its start still reads like the old one
      {"a repeating road lost its start", "PBPBPBPBPBPB", "PBPBPBPBPBP"},
      {"a new shoe", shoe, "P"},
      {"the road emptied", shoe, ""},
      {"a first road", "", shoe},
      {"a letter changed in the middle", "PPBBPPBB", "PPBPPPBB"},
      // one long column gaining and losing hands and ties at either end
      {"a long column grew", "PPTPPPP", "PPTPPPPP"},
      {"a long column gained a tie", "PPTPPPP", "PPTPPPPT"},
      {"a long column lost its first hand", "PTPPTPPP", "TPPTPPPP"},
      {"a long column lost two hands and grew", "PPPTPPP", "PTPPPP"},
      {"a long column lost its leading ties", "TTPPPP", "PPPP"},
      {"the same road", shoe, shoe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json fresh;
    put_big_road(fresh, c.road);
    json slot;
    put_big_road(slot, c.before);
    put_big_road(slot, c.road, c.before);
    EXPECT_EQ(slot.dump(), fresh.dump());
    // a slot not written from `before` is written whole
    json other = json::array({json::array()});
    put_big_road(other, c.road, c.before);
    EXPECT_EQ(other.dump(), fresh.dump());
  }
}

}  // namespace
}  // namespace brisquel::providers
