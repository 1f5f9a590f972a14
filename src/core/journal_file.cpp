#include "core/journal_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "core/config.h"
#include "core/error_log.h"
#include "core/fileio.h"
#include "core/stake_marks.h"
#include "core/text.h"

namespace brisquel::core {

std::string csv_field(std::string_view s) {
  if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
  std::string one_line(s);
  std::replace(one_line.begin(), one_line.end(), '\r', ' ');
  std::replace(one_line.begin(), one_line.end(), '\n', ' ');
  return "\"" + replace_all(one_line, "\"", "\"\"") + "\"";
}

namespace {
// One lock for every journal: the registry below and each file's rows.
std::mutex& journal_lock() {
  static std::mutex m;
  return m;
}

// Every journal alive, for the retry; guarded by journal_lock(). Never
// destroyed, for the clock's reason (core/clock.cpp).
std::vector<JournalFile*>& journals() {
  static auto& all = *new std::vector<JournalFile*>;
  return all;
}

std::mutex& unkept_lock() {
  static std::mutex m;
  return m;
}
std::vector<const void*>& unkept_outboxes() {
  static auto& all = *new std::vector<const void*>;
  return all;
}

void cross_off(const std::vector<std::string>& marks) {
  for (const auto& m : marks)
    if (!m.empty()) clear_stake(m);
}

// Whether the last byte of an open file of `size` bytes is a line end.
bool ends_in_line_end(std::FILE* f, long long size) {
  if (std::fseek(f, static_cast<long>(size - 1), SEEK_SET) != 0) return false;
  int c = std::fgetc(f);
  std::fseek(f, 0, SEEK_END);  // a read and a write need a seek between them
  return c == '\n';
}
}  // namespace

bool records_unkept() {
  std::lock_guard g(unkept_lock());
  return !unkept_outboxes().empty();
}

void set_records_unkept(const void* outbox, bool unkept) {
  bool now_kept = false;
  {
    std::lock_guard g(unkept_lock());
    auto& all = unkept_outboxes();
    auto it = std::find(all.begin(), all.end(), outbox);
    if (unkept && it == all.end()) all.push_back(outbox);
    if (!unkept && it != all.end()) {
      all.erase(it);
      now_kept = all.empty();
    }
  }
  // Rows that waited for their records may go now.
  if (now_kept) write_waits();
}

JournalFile::JournalFile(std::string name, std::string header, Kind kind)
    : name_(std::move(name)), header_(std::move(header)), kind_(kind) {
  std::lock_guard g(journal_lock());
  journals().push_back(this);
}

JournalFile::~JournalFile() {
  if (waiting() > 0) append("");  // a last try for rows a failed write kept
  std::lock_guard g(journal_lock());
  auto& all = journals();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
  file_.shut();
}

bool JournalFile::write_locked(long long* found, std::vector<std::string>& written) {
  if (waiting_.empty()) return true;
  // Order is kept: nothing goes past a row whose record is not on disk.
  for (const auto& w : waiting_)
    if (w.after_record && records_unkept()) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (path_.empty() || attempt > 0) look_up_path();
    long long size = -1;
    std::FILE* f = file_.open(path_, "a+b", size);
    if (!f) continue;
    std::string bytes;
    if (size == 0) bytes = header_;
    // A file still as long as our last row left it ends with that row's
    // line end: no need to read it back.
    else if (size != ended_at_ && !ends_in_line_end(f, size)) bytes = "\r\n";
    for (const auto& w : waiting_) bytes += w.text;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fflush(f) == 0 && ok;
    if (ok && kind_ == Kind::log) ok = sync_to_disk(f);
    ok = file_.release() && ok;
    if (ok) {
      if (found) *found = size;
      const bool line_end = !bytes.empty() && bytes.back() == '\n';
      ended_at_ = line_end ? size + static_cast<long long>(bytes.size()) : -1;
      for (auto& w : waiting_) written.push_back(std::move(w.mark));
      waiting_.clear();
      return true;
    }
    ended_at_ = -1;
    // Whatever part of it reached the file goes: a cut row would glue the
    // next one to its bytes. The next row opens the file again.
    file_.shut();
    std::error_code ec;
    if (std::filesystem::file_size(path_, ec) > static_cast<std::uintmax_t>(size) && !ec)
      std::filesystem::resize_file(path_, static_cast<std::uintmax_t>(size), ec);
  }
  if (kind_ == Kind::log) waiting_.clear();
  return false;
}

bool JournalFile::append(std::string_view row, long long* found) {
  std::vector<std::string> written;
  bool ok = false, waits = false;
  try {
    std::lock_guard g(journal_lock());
    if (!row.empty()) waiting_.push_back(Row{std::string(row), {}, false});
    ok = write_locked(found, written);
    waits = !waiting_.empty();
  } catch (const std::exception&) {
    // an unwritable journal answers false
    std::lock_guard g(journal_lock());
    if (kind_ == Kind::log) waiting_.clear();
    waits = !waiting_.empty();
  }
  cross_off(written);
  if (waits) write_waits();
  return ok;
}

bool JournalFile::append_row(std::string_view row, const std::string& mark, bool after_record) {
  std::vector<std::string> written;
  bool ok = false, waits = false;
  try {
    std::lock_guard g(journal_lock());
    waiting_.push_back(Row{std::string(row), mark, after_record});
    ok = write_locked(nullptr, written);
    // This row's own mark is its caller's to cross off; those of rows that
    // waited are crossed off here.
    if (ok && !written.empty()) written.pop_back();
    waits = !waiting_.empty();
  } catch (const std::exception&) {
    // an unwritable journal answers false; the row waits
    waits = true;
  }
  cross_off(written);
  if (waits) write_waits();
  return ok;
}

void log_journal_stopped(const JournalFile& journal) {
  log_error("journal", journal.name() + " cannot be written (" + std::to_string(journal.waiting()) +
                           " rows waiting); betting stopped");
}

bool retry_waiting_writes() {
  std::vector<std::string> written;
  bool none = true;
  try {
    std::lock_guard g(journal_lock());
    for (JournalFile* j : journals()) {
      if (j->waiting_.empty()) continue;
      if (!j->write_locked(nullptr, written)) none = false;
    }
  } catch (const std::exception&) {
    none = false;  // tried again at the next retry
  }
  cross_off(written);
  return retry_error_log() && none;
}

bool writes_waiting() {
  if (error_log_waiting()) return true;
  std::lock_guard g(journal_lock());
  for (const JournalFile* j : journals())
    if (!j->waiting_.empty()) return true;
  return false;
}

bool JournalFile::writable() {
  try {
    std::lock_guard g(journal_lock());
    if (!waiting_.empty()) return false;
    long long size = -1;
    // Asked before every stake: the file held open at the data folder's
    // path answers with one call; anything else looks the folder up again.
    bool ok = !path_.empty() && epoch_ == config::data_dir_epoch() && file_.current(path_, size);
    if (!ok) {
      look_up_path();
      ok = file_.open(path_, "a+b", size) != nullptr;
    }
    ok = file_.release() && ok;
    return ok;
  } catch (const std::exception&) {
    return false;
  }
}

void JournalFile::look_up_path() {
  epoch_ = config::data_dir_epoch();  // before the path: a re-rooting between looks again
  path_ = config::data_path(name_);
}

std::size_t JournalFile::waiting() const {
  std::lock_guard g(journal_lock());
  return waiting_.size();
}

}  // namespace brisquel::core
