#pragma once
// Reading the hand journals back (bets.csv, bj_bets.csv): rows by their
// header's column names, quoted fields, a byte-order mark, a cut last line
// and a row glued to a cut one all taken as they come. A quote never runs
// past its line's end (the writer puts no line break inside a field), so a
// row cut inside a quote hides none of the rows after it. A row whose `result` is `unsettled` is
// a stake that stood and was never settled: its money-change column
// (`change` or `net`) is empty and its `pnl`/`balance` are the last known.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brisquel::core {

// The columns both journals gained at their end (the id of the stake's
// mark, and what became of an unsettled stake). A file begun under the
// older header has rows longer than its header: their extra fields are
// these.
inline constexpr std::string_view JOURNAL_TAIL[] = {"mark", "note"};

struct JournalRow {
  std::map<std::string, std::string> fields;  // by header name; a missing field reads ""
  std::string line;                           // the row as written (its fields joined again)
  const std::string& at(const std::string& name) const;
};

// The data rows of a journal's text (header left out).
std::vector<JournalRow> journal_rows_of(std::string_view text);

// The rows of a journal file in the data folder; none when it cannot be read.
std::vector<JournalRow> read_journal(const std::string& name);

// One stake written down as unsettled, not yet shown to the user.
struct UnsettledStake {
  std::string journal;  // "bets.csv" or "bj_bets.csv"
  JournalRow row;
  std::string key;      // stays the same for the row across starts
};

// Unsettled rows of both journals that the user has not been told about.
std::vector<UnsettledStake> untold_unsettled();
// Remembers them as told (data/unsettled_told.txt); false when that file
// could not be written (they are told again next start).
bool mark_told(const std::vector<UnsettledStake>& told);

}  // namespace brisquel::core
