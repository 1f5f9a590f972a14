/*
 * Decides whether this run is an installed copy, from the executable's name and the folder beside
 * it, unless a stored override answers first.
 */
#include "core/install.h"

#include <atomic>
#include <cctype>
#include <system_error>

#include "platform/os.h"

namespace fs = std::filesystem;

namespace brisquel::core::install {

namespace {
// -1: no override; 0/1: the fixed answer.
std::atomic<int> override_answer{-1};
}  // namespace

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // tolower is undefined for negative values, so each char is made unsigned before it is folded.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool packaged() {
  int o = override_answer.load();
  if (o >= 0) return o == 1;
  fs::path exe = platform::exe_path();
  if (exe.empty()) return false;
  std::string name = exe.filename().string();
  if (!same_name(name, EXE_NAME) && !same_name(name, BACKUP_NAME)) return false;
  std::error_code ec;
  // With the error_code overload, a missing or unreadable folder answers false instead of
  // throwing.
  return fs::is_directory(exe.parent_path() / INTERNAL_DIR, ec);
}

void set_packaged_override(std::optional<bool> answer) { override_answer = answer ? (*answer ? 1 : 0) : -1; }

}  // namespace brisquel::core::install
