#pragma once

#include <string>
#include <vector>

namespace brisquel::testing {

// The data rows of a journal in the data folder (header left out), trimmed;
// none when the journal does not exist.
std::vector<std::string> journal_rows(const std::string& file = "bets.csv");

}  // namespace brisquel::testing
