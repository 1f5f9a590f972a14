#include "core/fileio.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace brisquel::core {

namespace {

std::mutex& lock_for(const fs::path& target) {
  struct Registry {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<std::mutex>> locks;
  };
  // Never destroyed, for the clock's reason (core/clock.cpp): a thread may
  // write its first file while the program ends.
  static auto& r = *new Registry;
  std::error_code ec;
  fs::path key = fs::absolute(target, ec);
  std::lock_guard g(r.lock);
  auto& slot = r.locks[(ec ? target : key).lexically_normal().string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

FILE* open_c(const fs::path& path, const wchar_t* wmode, const char* mode) {
#ifdef _WIN32
  (void)mode;
  return _wfopen(path.c_str(), wmode);
#else
  (void)wmode;
  return std::fopen(path.c_str(), mode);
#endif
}

std::atomic<bool> disk_sync{true};

bool sync_flushed(FILE* f) {
  if (!disk_sync.load(std::memory_order_relaxed)) return true;
#ifdef _WIN32
  return _commit(_fileno(f)) == 0;
#else
  return ::fsync(fileno(f)) == 0;
#endif
}

// Writes `bytes` at the stream's position and flushes them to the disk.
bool write_through(FILE* f, std::string_view bytes) {
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fflush(f) == 0 && ok;
  return sync_flushed(f) && ok;
}

bool write_synced(const fs::path& path, std::string_view bytes) {
  FILE* f = open_c(path, L"wb", "wb");
  if (!f) return false;
  bool ok = write_through(f, bytes);
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace

void set_disk_sync(bool on) { disk_sync.store(on); }

bool sync_to_disk(std::FILE* f) { return sync_flushed(f); }

bool atomic_write(const fs::path& target, std::string_view bytes) {
  try {
    std::lock_guard g(lock_for(target));
    fs::path tmp = target;
    tmp += ".tmp";
    std::error_code ec;
    if (!write_synced(tmp, bytes)) {
      fs::remove(tmp, ec);  // a cut copy (a full disk) is no use to anyone
      return false;
    }
    fs::rename(tmp, target, ec);  // replaces on both POSIX and Windows
    if (ec) {
      std::error_code gone;
      fs::remove(tmp, gone);
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

std::optional<std::string> read_file(const fs::path& path) {
  try {
    // Opened without waiting and taken only when the open file is a regular
    // one: a FIFO or a device at the path would otherwise hang the start.
#ifdef _WIN32
    int fd = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return std::nullopt;
    struct _stat64 st {};
    bool regular = ::_fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
#endif
    std::optional<std::string> out;
    if (regular) {
      std::string bytes;
      char buf[65536];
      for (;;) {
#ifdef _WIN32
        int n = ::_read(fd, buf, sizeof buf);
#else
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n < 0) break;
        if (n == 0) {
          out = std::move(bytes);
          break;
        }
        bytes.append(buf, static_cast<std::size_t>(n));
      }
    }
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

bool replace_last_byte(const fs::path& path, char expected, std::string_view bytes) {
  try {
    std::lock_guard g(lock_for(path));
    FILE* f = open_c(path, L"r+b", "r+b");
    if (!f) return false;
    std::setvbuf(f, nullptr, _IONBF, 0);  // nothing of a failed write is left to go later
    const long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
    const bool wrote = replace_last_byte(f, path, size, expected, bytes, /*last_known=*/false);
    std::fclose(f);
    return wrote;
  } catch (...) {
    return false;
  }
}

bool replace_last_byte(std::FILE* f, const fs::path& path, long long size, char expected, std::string_view bytes,
                       bool last_known) {
  try {
    bool ok = size > 0;
    if (ok && !last_known)
      ok = std::fseek(f, static_cast<long>(size - 1), SEEK_SET) == 0 &&
           std::fgetc(f) == static_cast<unsigned char>(expected);
    ok = ok && std::fseek(f, static_cast<long>(size - 1), SEEK_SET) == 0;
    const bool wrote = ok && write_through(f, bytes);
    if (ok && !wrote) {
      // Back to the file as it was: cut to its old length, its last byte
      // put back in place (no room on the disk is needed for that).
      std::error_code ec;
      fs::resize_file(path, static_cast<std::uintmax_t>(size), ec);
      if (std::fseek(f, static_cast<long>(size - 1), SEEK_SET) == 0)
        write_through(f, std::string_view(&expected, 1));
    }
    return wrote;
  } catch (...) {
    return false;
  }
}

bool folder_writable(const fs::path& dir) {
  try {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) return false;
    // A real write, flushed to the disk: a folder the permissions allow can
    // still sit on a full disk.
    fs::path probe = dir / ".write_check.tmp";
    bool ok = write_synced(probe, "ok\n");
    fs::remove(probe, ec);
    return ok;
  } catch (...) {
    return false;
  }
}

bool append_file(const fs::path& path, std::string_view bytes) {
  try {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The chunk may sit in the stream's buffer until the close writes it.
    out.close();
    return !out.fail();
  } catch (...) {
    return false;
  }
}

namespace {
// The wakers, by owner; the lock is held while they run, so none runs
// after its owner removed it.
std::mutex& wake_lock() {
  static std::mutex m;
  return m;
}
std::vector<std::pair<const void*, std::function<void()>>>& wakers() {
  // Never destroyed, for the clock's reason (core/clock.cpp).
  static auto& all = *new std::vector<std::pair<const void*, std::function<void()>>>;
  return all;
}
}  // namespace

void write_waits() {
  std::lock_guard g(wake_lock());
  for (const auto& [owner, wake] : wakers())
    if (wake) wake();
}

void add_write_waker(const void* owner, std::function<void()> wake) {
  std::lock_guard g(wake_lock());
  wakers().emplace_back(owner, std::move(wake));
}

void remove_write_waker(const void* owner) {
  std::lock_guard g(wake_lock());
  std::erase_if(wakers(), [&](const auto& w) { return w.first == owner; });
}

std::FILE* HeldFile::current(const fs::path& path, long long& size) const {
  if (!file_ || path.native() != path_.native()) return nullptr;  // the same text: no parse of either
#ifdef _WIN32
  (void)size;
  return nullptr;
#else
  // One call: the identity of the open file was taken when it was opened,
  // and the file at the path, when it is that one, has its length.
  struct stat at_path {};
  if (::stat(path.c_str(), &at_path) != 0) return nullptr;
  if (static_cast<unsigned long long>(at_path.st_dev) != dev_ || static_cast<unsigned long long>(at_path.st_ino) != ino_)
    return nullptr;
  size = static_cast<long long>(at_path.st_size);
  return file_;
#endif
}

std::FILE* HeldFile::open(const fs::path& path, const char* mode, long long& size, bool unbuffered) {
  if (std::FILE* f = current(path, size)) return f;
  shut();
#ifdef _WIN32
  const std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
  file_ = _wfopen(path.c_str(), wmode.c_str());
#else
  file_ = std::fopen(path.c_str(), mode);
  if (file_) {
    struct stat held {};
    if (::fstat(fileno(file_), &held) != 0) {
      shut();
      return nullptr;
    }
    dev_ = static_cast<unsigned long long>(held.st_dev);
    ino_ = static_cast<unsigned long long>(held.st_ino);
  }
#endif
  if (!file_) return nullptr;
  if (unbuffered) std::setvbuf(file_, nullptr, _IONBF, 0);
  path_ = path;
  size = std::fseek(file_, 0, SEEK_END) == 0 ? std::ftell(file_) : -1;
  if (size < 0) {
    shut();
    return nullptr;
  }
  return file_;
}

bool HeldFile::release() {
#ifdef _WIN32
  const bool ok = !file_ || std::fclose(file_) == 0;
  file_ = nullptr;
  return ok;
#else
  return true;
#endif
}

void HeldFile::shut() noexcept {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace brisquel::core
