/*
 * Turns the text of the hand journals back into rows keyed by column name and picks out the
 * unsettled stakes the user has not been told about. Text goes through csv_records into
 * journal_rows_of; untold_unsettled then drops the rows whose key is in the told file, and
 * mark_told adds keys to that file. A file that cannot be read counts as empty.
 */
#include "core/journal_read.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "core/canonical.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/journal_file.h"

namespace brisquel::core {

namespace {

constexpr std::string_view TOLD_FILE = "unsettled_told.txt";
constexpr std::string_view UNSETTLED = "unsettled";

// CSV records: fields split at commas outside double quotes, records at
// every line end; "" inside quotes is one double quote. A quote still open
// at a line end (a row cut inside one) ends there.
std::vector<std::vector<std::string>> csv_records(std::string_view text) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> rec;
  std::string field;
  bool quoted = false, any = false;
  auto end_record = [&] {
    // A blank line, or the \n of a \r\n, arrives with nothing collected and adds no record; `any`
    // still keeps a line that is only "".
    if (any || !field.empty() || !rec.empty()) {
      rec.push_back(std::move(field));
      out.push_back(std::move(rec));
    }
    rec.clear();
    field.clear();
    any = false;
    quoted = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      end_record();
    } else if (quoted) {
      // The second quote of a pair is skipped here, so "a""b" reads as a"b and the field stays
      // open.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
      any = true;
    } else if (c == ',') {
      rec.push_back(std::move(field));
      field.clear();
      any = true;
    } else {
      field += c;
    }
  }
  // The last line may lack its line end; its record is closed here.
  end_record();
  return out;
}

// Quotes again by csv_field's rule, so "a",b and a,b give the same line. Stake keys are made from
// this text: a change in its form would have told stakes shown again.
std::string csv_line_of(const std::vector<std::string>& rec) {
  std::string s;
  for (std::size_t i = 0; i < rec.size(); ++i) s += (i ? "," : "") + csv_field(rec[i]);
  return s;
}

}  // namespace

const std::string& JournalRow::at(const std::string& name) const {
  // Static, so the reference returned for a missing column stays valid.
  static const std::string none;
  auto it = fields.find(name);
  return it == fields.end() ? none : it->second;
}

std::vector<JournalRow> journal_rows_of(std::string_view text) {
  // Left in, the byte-order mark would become part of the first column's name.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  auto recs = csv_records(text);
  std::vector<JournalRow> rows;
  if (recs.empty()) return rows;
  const std::vector<std::string>& head = recs.front();
  const bool tail_in_head = std::find(head.begin(), head.end(), std::string(JOURNAL_TAIL[0])) != head.end();
  for (std::size_t r = 1; r < recs.size(); ++r) {
    if (recs[r] == head) continue;  // a header written again after the file was emptied
    JournalRow row;
    for (std::size_t i = 0; i < recs[r].size(); ++i) {
      // Under a 5-column header without the tail names, fields 5 and 6 of a longer row become
      // `mark` and `note`; further ones are dropped.
      if (i < head.size()) {
        row.fields[head[i]] = recs[r][i];
      } else if (i - head.size() < std::size(JOURNAL_TAIL) && !tail_in_head) {
        row.fields[std::string(JOURNAL_TAIL[i - head.size()])] = recs[r][i];
      }
    }
    row.line = csv_line_of(recs[r]);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<JournalRow> read_journal(const std::string& name) {
  try {
    auto text = read_file(config::data_path(name));
    return text ? journal_rows_of(*text) : std::vector<JournalRow>{};
  } catch (...) {
    return {};
  }
}

namespace {
std::set<std::string> told_keys() {
  std::set<std::string> keys;
  try {
    auto text = read_file(config::data_path(TOLD_FILE));
    if (!text) return keys;
    std::size_t at = 0;
    while (at < text->size()) {
      std::size_t end = text->find('\n', at);
      if (end == std::string::npos) end = text->size();
      std::string k = text->substr(at, end - at);
      // Keys still match when the file was saved with \r\n line ends.
      if (!k.empty() && k.back() == '\r') k.pop_back();
      if (!k.empty()) keys.insert(k);
      at = end + 1;
    }
  } catch (...) {
  }
  return keys;
}
}  // namespace

std::vector<UnsettledStake> untold_unsettled() {
  std::vector<UnsettledStake> out;
  const std::set<std::string> told = told_keys();
  for (const char* name : {"bets.csv", "bj_bets.csv"}) {
    for (auto& row : read_journal(name)) {
      if (row.at("result") != UNSETTLED) continue;
      // The journal's name is part of the key, so equal lines in the two journals stay apart.
      std::string key = fingerprint16(std::string(name) + "\x1f" + row.line);
      if (told.count(key)) continue;
      out.push_back(UnsettledStake{name, std::move(row), std::move(key)});
    }
  }
  return out;
}

bool mark_told(const std::vector<UnsettledStake>& told) {
  try {
    // The write replaces the whole file, so the keys already there are carried over; the set drops
    // repeats.
    std::set<std::string> keys = told_keys();
    for (const auto& u : told) keys.insert(u.key);
    std::string text;
    for (const auto& k : keys) text += k + "\n";
    return atomic_write(config::data_path(TOLD_FILE), text);
  } catch (...) {
    return false;
  }
}

}  // namespace brisquel::core
