/*
 * Reads a journal from the data folder into trimmed lines; blank lines go first, so the header
 * removed is the first line with text.
 */
#include "support/journal_rows.h"

#include "core/config.h"
#include "core/fileio.h"
#include "core/text.h"

namespace brisquel::testing {

std::vector<std::string> journal_rows(const std::string& file) {
  std::vector<std::string> rows;
  auto text = core::read_file(config::data_path(file));
  if (!text) return rows;
  for (auto& line : core::split(*text, '\n')) {
    line = core::trim(line);
    if (!line.empty()) rows.push_back(line);
  }
  if (!rows.empty()) rows.erase(rows.begin());  // header
  return rows;
}

}  // namespace brisquel::testing
