#include "core/journal_file.h"

#include <cstdio>
#include <mutex>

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

bool JournalFile::append(std::string_view row) {
  try {
    std::lock_guard g(journal_lock());
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (path_.empty() || attempt > 0) path_ = config::data_path(name_);
#ifdef _WIN32
      std::FILE* f = _wfopen(path_.c_str(), L"ab");
#else
      std::FILE* f = std::fopen(path_.c_str(), "ab");
#endif
      if (!f) continue;
      std::string bytes;
      if (std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) == 0) bytes = header_;
      bytes += row;
      bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
      ok = std::fclose(f) == 0 && ok;
      if (ok) return true;
    }
  } catch (const std::exception&) {
    // an unwritable journal answers false
  }
  return false;
}

}  // namespace brisquel::core
