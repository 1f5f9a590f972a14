#include "core/journal_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/config.h"
#include "core/fileio.h"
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
std::mutex& journal_lock() {
  static std::mutex m;
  return m;
}
}  // namespace

JournalFile::~JournalFile() {
  if (waiting() > 0) append("");  // a last try for rows a failed write kept
  std::lock_guard g(journal_lock());
  shut();
}

void JournalFile::shut() noexcept {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

bool JournalFile::still_open(long long& size) const {
  if (!file_) return false;
#ifdef _WIN32
  // Never kept: an open journal would stand in the way of the user moving
  // or deleting it.
  return false;
#else
  // One call a row: the identity of the open file was taken when it was
  // opened, and the file at the path, when it is that one, has its length.
  struct stat at_path {};
  if (::stat(path_.c_str(), &at_path) != 0) return false;
  if (at_path.st_dev != held_dev_ || at_path.st_ino != held_ino_) return false;
  size = static_cast<long long>(at_path.st_size);
  return true;
#endif
}

bool JournalFile::open_locked(long long& size) {
  if (still_open(size)) return true;
  shut();
#ifdef _WIN32
  file_ = _wfopen(path_.c_str(), L"a+b");
#else
  file_ = std::fopen(path_.c_str(), "a+b");
  if (file_) {
    struct stat held {};
    if (::fstat(fileno(file_), &held) != 0) {
      shut();
      return false;
    }
    held_dev_ = static_cast<unsigned long long>(held.st_dev);
    held_ino_ = static_cast<unsigned long long>(held.st_ino);
  }
#endif
  if (!file_) return false;
  size = std::fseek(file_, 0, SEEK_END) == 0 ? std::ftell(file_) : -1;
  if (size < 0) {
    shut();
    return false;
  }
  return true;
}

namespace {
// Whether the last byte of an open file of `size` bytes is a line end.
bool ends_in_line_end(std::FILE* f, long long size) {
  if (std::fseek(f, static_cast<long>(size - 1), SEEK_SET) != 0) return false;
  int c = std::fgetc(f);
  std::fseek(f, 0, SEEK_END);  // a read and a write need a seek between them
  return c == '\n';
}
}  // namespace

bool JournalFile::append(std::string_view row, long long* found) {
  try {
    std::lock_guard g(journal_lock());
    if (!row.empty()) waiting_.emplace_back(row);
    if (waiting_.empty()) return true;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (path_.empty() || attempt > 0) path_ = config::data_path(name_);
      long long size = -1;
      if (!open_locked(size)) continue;
      std::string bytes;
      if (size == 0) bytes = header_;
      // A file still as long as our last row left it ends with that row's
      // line end: no need to read it back.
      else if (size != ended_at_ && !ends_in_line_end(file_, size)) bytes = "\r\n";
      for (const auto& w : waiting_) bytes += w;
      bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
      ok = std::fflush(file_) == 0 && ok;
      if (ok && kind_ == Kind::log) ok = sync_to_disk(file_);
#ifdef _WIN32
      ok = std::fclose(file_) == 0 && ok;
      file_ = nullptr;
#endif
      if (ok) {
        if (found) *found = size;
        const bool line_end = !bytes.empty() && bytes.back() == '\n';
        ended_at_ = line_end ? size + static_cast<long long>(bytes.size()) : -1;
        waiting_.clear();
        return true;
      }
      ended_at_ = -1;
      // Whatever part of it reached the file goes: a cut row would glue the
      // next one to its bytes. The next row opens the file again.
      shut();
      std::error_code ec;
      if (std::filesystem::file_size(path_, ec) > static_cast<std::uintmax_t>(size) && !ec)
        std::filesystem::resize_file(path_, static_cast<std::uintmax_t>(size), ec);
    }
    if (kind_ == Kind::log) waiting_.clear();
  } catch (const std::exception&) {
    // an unwritable journal answers false
    if (kind_ == Kind::log) {
      std::lock_guard g(journal_lock());
      waiting_.clear();
    }
  }
  return false;
}

bool JournalFile::writable() {
  try {
    std::lock_guard g(journal_lock());
    if (!waiting_.empty()) return false;
    long long size = -1;
    // Asked before every stake: the file held open at the data folder's
    // path answers with one call; anything else looks the folder up again.
    bool ok = !path_.empty() && path_ == config::data_dir() / std::filesystem::u8path(name_) && still_open(size);
    if (!ok) {
      path_ = config::data_path(name_);
      ok = open_locked(size);
    }
#ifdef _WIN32
    shut();
#endif
    return ok;
  } catch (const std::exception&) {
    return false;
  }
}

std::size_t JournalFile::waiting() const {
  std::lock_guard g(journal_lock());
  return waiting_.size();
}

}  // namespace brisquel::core
