#pragma once
// The hand journals of the data folder (bets.csv, bj_bets.csv): CSV fields
// quoted only when they must be, every row handed to the system as soon as
// it is written, and a header at the top of a new file. A row always starts
// on a line of its own, whatever the file ends with (a crash mid-write, a
// spreadsheet that saved it without a last line end). A write that fails
// part-way is cut back to the length the file had before it, so no row is
// ever glued to another; the rows it held stay in memory and go first with
// the next write. The file stays open between rows while it is still the
// one at its path (a file moved, deleted or replaced gets the next row in a
// new file). Writers never throw.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brisquel::core {

// A field in double quotes only when it holds a comma, a double quote or a
// line break; inner double quotes doubled, a line break made a space (a row
// is one line: the readers end a quote at the line's end).
std::string csv_field(std::string_view s);

// One journal file: `name` in the data folder, `header` (with its line end)
// written first when the file is empty. Thread-safe; the folder is looked up
// again when a write fails.
class JournalFile {
 public:
  enum class Kind {
    rows,  // flushed to the system; a failed row waits for the next write
    log,   // synced to the disk before append() answers; a failed line is
           // dropped (the caller was told and acts on it)
  };
  JournalFile(std::string name, std::string header, Kind kind = Kind::rows)
      : name_(std::move(name)), header_(std::move(header)), kind_(kind) {}
  ~JournalFile();
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;
  // Writes the rows kept from failed writes, then `row` (one line with its
  // line end). False when they could not be written: the file is as it was
  // before and the rows wait for the next call. `found`: the file's length
  // as this write found it.
  bool append(std::string_view row, long long* found = nullptr);
  // True when the file can be opened for appending and no row waits: a run
  // asks before it places money it could not write down.
  bool writable();
  // Rows kept from failed writes.
  std::size_t waiting() const;
  const std::string& name() const { return name_; }
  const std::string& header() const { return header_; }

 private:
  // The open file when it is still the one at path_; its size in `size`.
  bool still_open(long long& size) const;
  // Opens path_ for appending when it is not open; its size in `size`.
  bool open_locked(long long& size);
  void shut() noexcept;

  std::string name_;
  std::string header_;
  Kind kind_;
  std::filesystem::path path_;  // looked up at the first row
  std::FILE* file_ = nullptr;   // open between rows (on Windows only during one)
#ifndef _WIN32
  // The open file's identity: a file at path_ that is the same one is ours.
  unsigned long long held_dev_ = 0, held_ino_ = 0;
#endif
  std::vector<std::string> waiting_;
  long long ended_at_ = -1;  // the file's length after our last write, when that ended a line
};

// The record of one settled bet handed to the bet sink (format shared by
// baccarat and blackjack).
using BetRecord = nlohmann::json;
// Answers whether the record is on disk (the outbox file): an engine whose
// record could not be kept stops before its next stake.
using BetSink = std::function<bool(const BetRecord&)>;
// Where the sink keeps the records the service has not taken yet.
inline constexpr const char* OUTBOX_FILE = "bets_outbox.json";
// error.log's line when a record could not be put there.
inline constexpr const char* RECORD_UNKEPT =
    "bets_outbox.json cannot be written; a settled hand's record is held in memory only; betting stopped";

}  // namespace brisquel::core
