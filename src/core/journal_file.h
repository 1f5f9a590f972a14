#pragma once
// The hand journals of the data folder (bets.csv, bj_bets.csv): CSV fields
// quoted only when they must be, one open-append-close per row so a crash
// loses at most the row being written, and a header at the top of a new
// file. Writers never throw and never stop a run.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brisquel::core {

// A field in double quotes only when it holds a comma, a double quote or a
// line break; inner double quotes doubled.
std::string csv_field(std::string_view s);

// One journal file: `name` in the data folder, `header` (with its line end)
// written first when the file is empty. Thread-safe; the folder is looked up
// again when a write fails.
class JournalFile {
 public:
  JournalFile(std::string name, std::string header) : name_(std::move(name)), header_(std::move(header)) {}
  // False when the row could not be written (the caller goes on).
  bool append(std::string_view row);

 private:
  std::string name_;
  std::string header_;
  std::filesystem::path path_;  // looked up at the first row
};

// The record of one settled bet handed to the bet sink (format shared by
// baccarat and blackjack).
using BetRecord = nlohmann::json;
using BetSink = std::function<void(const BetRecord&)>;

}  // namespace brisquel::core
