#pragma once
// Reads of a live lobby's rows checked against the rows of a lobby built
// afresh, by a reader that keeps some reads a while: kept rows must never
// change under it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/site_adapter.h"

namespace brisquel::testing {

class LobbyReads {
 public:
  // `got` (the live lobby's rows) equal `want` field by field; every kept
  // read is as it was; then `got` is kept: the last read always, and every
  // third read a while longer.
  void check(const std::vector<LobbyRow>& got, const std::vector<LobbyRow>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t r = 0; r < got.size(); ++r) {
      EXPECT_EQ(got[r].name, want[r].name);
      EXPECT_EQ(got[r].seq, want[r].seq);
      EXPECT_EQ(got[r].min_bet, want[r].min_bet);
      EXPECT_EQ(got[r].max_bet, want[r].max_bet);
      EXPECT_EQ(got[r].since, want[r].since);
      EXPECT_EQ(got[r].extra->dump(), want[r].extra->dump());
    }
    for (const Read& r : held_) EXPECT_EQ(fields(r.rows), r.seen);
    held_.push_back({got, fields(got)});
    if (held_.size() > 3) held_.erase(held_.begin() + (reads_ % 3 == 0 ? 1 : 0));
    ++reads_;
  }

 private:
  struct Read {
    std::vector<LobbyRow> rows;
    std::string seen;  // their fields when read
  };
  static std::string fields(const std::vector<LobbyRow>& rows) {
    std::string all;
    for (const auto& r : rows) all += r.extra->dump() + "\n";
    return all;
  }
  std::vector<Read> held_;
  std::size_t reads_ = 0;
};

}  // namespace brisquel::testing
