#pragma once

#include <string>
#include <vector>

namespace brisquel::testing {

// The data rows of data/bets.csv (header left out), trimmed; none when the
// journal does not exist.
std::vector<std::string> journal_rows();

}  // namespace brisquel::testing
