/*
 * Asks the OS for a non-blocking exclusive lock on a file and turns the answer into one of three
 * states. The constructor makes the first attempt through take(), and wait_for() repeats it only
 * while the state is busy, so held and unavailable are final. A failed attempt closes its own
 * handle, which leaves the object storing a handle only when that handle owns the lock; the
 * destructor relies on this. is_free() stands apart and probes with a short-lived shared lock.
 */
#include "platform/folder_lock.h"

#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace brisquel::platform {

FolderLock::FolderLock(const std::filesystem::path& dir, const char* name) : file_(dir / name) { take(); }

bool FolderLock::wait_for(double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The deadline is checked before each sleep, so the last try can land after it: 0.12 seconds
  // gives tries at about 50, 100 and 150 ms. Zero seconds makes no new try.
  while (state_ == State::busy && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    take();
  }
  return state_ == State::held;
}

#ifdef _WIN32

namespace {
// Opens the lock file; INVALID_HANDLE_VALUE when it cannot be opened or is no disk file.
HANDLE open_lock_file(const std::filesystem::path& file, DWORD disposition) {
  HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}
}  // namespace

void FolderLock::take() {
  HANDLE h = open_lock_file(file_, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) {
    state_ = State::unavailable;
    return;
  }
  OVERLAPPED ov{};
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
    // The error is read before CloseHandle, which may replace it.
    state_ = ::GetLastError() == ERROR_LOCK_VIOLATION ? State::busy : State::unavailable;
    ::CloseHandle(h);
    return;
  }
  handle_ = h;
  state_ = State::held;
}

bool FolderLock::is_free(const std::filesystem::path& dir, const char* name) {
  HANDLE h = open_lock_file(dir / name, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED ov{};
  // A shared request fails against an exclusive holder, yet two probes at once do not block each
  // other.
  const bool free = ::LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov);
  if (free) ::UnlockFileEx(h, 0, 1, 0, &ov);
  ::CloseHandle(h);
  return free;
}

FolderLock::~FolderLock() {
  if (!handle_) return;
  OVERLAPPED ov{};
  ::UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &ov);
  ::CloseHandle(static_cast<HANDLE>(handle_));
}

#else

namespace {
// Opens the lock file (close-on-exec: the browser we start must not inherit
// the lock and keep the folder held after we are gone); -1 when it cannot
// be opened or is no regular file.
int open_lock_file(const std::filesystem::path& file, int flags) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the file type check below then
  // rejects; O_NOFOLLOW refuses a symbolic link as the last path component.
  int fd = ::open(file.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int flock_now(int fd, int how) {
  int rc;
  // A signal can interrupt even this call, so EINTR alone is retried; any other errno is left for
  // the caller to read.
  do rc = ::flock(fd, how | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  return rc;
}
}  // namespace

void FolderLock::take() {
  int fd = open_lock_file(file_, O_RDWR | O_CREAT);
  if (fd < 0) {
    state_ = State::unavailable;
    return;
  }
  if (flock_now(fd, LOCK_EX) != 0) {
    state_ = errno == EWOULDBLOCK ? State::busy : State::unavailable;
    ::close(fd);
    return;
  }
  fd_ = fd;
  state_ = State::held;
}

bool FolderLock::is_free(const std::filesystem::path& dir, const char* name) {
  int fd = open_lock_file(dir / name, O_RDONLY);
  if (fd < 0) return false;
  const bool free = flock_now(fd, LOCK_SH) == 0;
  ::close(fd);  // frees the shared lock when it was taken
  return free;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing frees the lock
}

#endif

}  // namespace brisquel::platform
