#include "core/journal_file.h"

#include <cstdio>
#include <mutex>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/config.h"
#include "core/text.h"

namespace brisquel::core {

std::string csv_field(std::string_view s) {
  if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
  return "\"" + replace_all(s, "\"", "\"\"") + "\"";
}

namespace {
std::mutex& journal_lock() {
  static std::mutex m;
  return m;
}
}  // namespace

JournalFile::~JournalFile() {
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
  struct stat at_path {}, held {};
  if (::stat(path_.c_str(), &at_path) != 0 || ::fstat(fileno(file_), &held) != 0) return false;
  if (at_path.st_dev != held.st_dev || at_path.st_ino != held.st_ino) return false;
  size = static_cast<long long>(held.st_size);
  return true;
#endif
}

bool JournalFile::append(std::string_view row) {
  try {
    std::lock_guard g(journal_lock());
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (path_.empty() || attempt > 0) path_ = config::data_path(name_);
      long long size = -1;
      if (!still_open(size)) {
        shut();
#ifdef _WIN32
        file_ = _wfopen(path_.c_str(), L"ab");
#else
        file_ = std::fopen(path_.c_str(), "ab");
#endif
        if (!file_) continue;
        if (std::fseek(file_, 0, SEEK_END) == 0) size = std::ftell(file_);
      }
      std::string bytes;
      if (size == 0) bytes = header_;
      bytes += row;
      bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
      ok = std::fflush(file_) == 0 && ok;
#ifdef _WIN32
      ok = std::fclose(file_) == 0 && ok;
      file_ = nullptr;
#endif
      if (ok) return true;
      shut();  // the next row opens the file again
    }
  } catch (const std::exception&) {
    // an unwritable journal answers false
  }
  return false;
}

}  // namespace brisquel::core
