#include "core/fileio.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace brisquel::core {

namespace {

std::mutex& lock_for(const fs::path& target) {
  static std::mutex registry_lock;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::error_code ec;
  fs::path key = fs::absolute(target, ec);
  std::lock_guard g(registry_lock);
  auto& slot = locks[(ec ? target : key).lexically_normal().string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

bool write_synced(const fs::path& path, std::string_view bytes) {
#ifdef _WIN32
  FILE* f = _wfopen(path.c_str(), L"wb");
#else
  FILE* f = std::fopen(path.c_str(), "wb");
#endif
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fflush(f) == 0 && ok;
#ifdef _WIN32
  ok = _commit(_fileno(f)) == 0 && ok;
#else
  ok = ::fsync(fileno(f)) == 0 && ok;
#endif
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace

bool atomic_write(const fs::path& target, std::string_view bytes) {
  try {
    std::lock_guard g(lock_for(target));
    fs::path tmp = target;
    tmp += ".tmp";
    if (!write_synced(tmp, bytes)) return false;
    std::error_code ec;
    fs::rename(tmp, target, ec);  // replaces on both POSIX and Windows
    return !ec;
  } catch (...) {
    return false;
  }
}

std::optional<std::string> read_file(const fs::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

bool append_file(const fs::path& path, std::string_view bytes) {
  try {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
  } catch (...) {
    return false;
  }
}

}  // namespace brisquel::core
