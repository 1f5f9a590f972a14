#pragma once
// The hand journals of the data folder (bets.csv, bj_bets.csv): CSV fields
// quoted only when they must be, every row handed to the system as soon as
// it is written, and a header at the top of a new file. A row always starts
// on a line of its own, whatever the file ends with (a crash mid-write, a
// spreadsheet that saved it without a last line end). A write that fails
// part-way is cut back to the length the file had before it, so no row is
// ever glued to another; the rows it held stay in memory and go first with
// the next write, or sooner with the next retry (retry_waiting_writes, which
// the outbox's sender runs while anything waits). A row whose hand's record
// is held in memory only waits until the record is on disk: no row is in a
// journal before its record. The file stays open between rows while it is
// still the one at its path (a file moved, deleted or replaced gets the next
// row in a new file). Writers never throw.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fileio.h"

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
  JournalFile(std::string name, std::string header, Kind kind = Kind::rows);
  ~JournalFile();
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;
  // Writes the rows kept from failed writes, then `row` (one line with its
  // line end). False when they could not be written: the file is as it was
  // before and the rows wait for the next call or retry. `found`: the file's
  // length as this write found it.
  bool append(std::string_view row, long long* found = nullptr);
  // The same for the row of a marked stake. A row written now leaves its
  // `mark` to the caller; one that waits has it crossed off once it is in the
  // file. `after_record`: its hand's record is not known to be on disk, so
  // the row waits while records_unkept().
  bool append_row(std::string_view row, const std::string& mark, bool after_record = false);
  // True when the file can be opened for appending and no row waits: a run
  // asks before it places money it could not write down.
  bool writable();
  // Rows kept from failed writes.
  std::size_t waiting() const;
  const std::string& name() const { return name_; }
  const std::string& header() const { return header_; }

  friend bool retry_waiting_writes();
  friend bool writes_waiting();

 private:
  struct Row {
    std::string text;
    std::string mark;           // crossed off once the row is in the file
    bool after_record = false;  // waits while a record is held in memory only
  };
  // Writes the waiting rows (journal lock held); the marks of the rows
  // written go into `written`, to be crossed off after the lock.
  bool write_locked(long long* found, std::vector<std::string>& written);

  std::string name_;
  std::string header_;
  Kind kind_;
  // The file's path in the data folder (journal lock held).
  void look_up_path();

  std::filesystem::path path_;  // looked up at the first row
  unsigned epoch_ = 0;          // the data folder's epoch (config::data_dir_epoch) path_ was taken at
  HeldFile file_;
  std::vector<Row> waiting_;
  long long ended_at_ = -1;  // the file's length after our last write, when that ended a line
};

// error.log's line when a journal stops a run: it names the file and the
// rows that wait for it.
void log_journal_stopped(const JournalFile& journal);

// Every journal's waiting rows written now where they can be, and
// error.log's waiting entries; true when nothing waits any more.
bool retry_waiting_writes();
// Whether a journal row or an error.log entry waits for its file.
bool writes_waiting();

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
// Whether some outbox holds a settled hand's record in memory only (its
// file could not take it); each outbox tells its own change of state.
bool records_unkept();
void set_records_unkept(const void* outbox, bool unkept);

}  // namespace brisquel::core
