#pragma once
// The hand journals of the data folder (bets.csv, bj_bets.csv): CSV fields
// quoted only when they must be, every row handed to the system as soon as
// it is written so a crash loses at most the row being written, and a
// header at the top of a new file. The file stays open between rows while
// it is still the one at its path (a file moved, deleted or replaced gets
// the next row in a new file); a failed write closes it and the next row
// opens it again. Writers never throw and never stop a run.

#include <cstdio>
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
  ~JournalFile();
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;
  // False when the row could not be written (the caller goes on).
  bool append(std::string_view row);

 private:
  // The open file when it is still the one at path_; its size in `size`.
  bool still_open(long long& size) const;
  void shut() noexcept;

  std::string name_;
  std::string header_;
  std::filesystem::path path_;  // looked up at the first row
  std::FILE* file_ = nullptr;   // open between rows (on Windows only during one)
};

// The record of one settled bet handed to the bet sink (format shared by
// baccarat and blackjack).
using BetRecord = nlohmann::json;
using BetSink = std::function<void(const BetRecord&)>;

}  // namespace brisquel::core
