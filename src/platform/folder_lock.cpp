#include "platform/folder_lock.h"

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

#ifdef _WIN32

FolderLock::FolderLock(const std::filesystem::path& dir) {
  std::filesystem::path file = dir / FILE_NAME;
  HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return;
  }
  OVERLAPPED ov{};
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
    state_ = ::GetLastError() == ERROR_LOCK_VIOLATION ? State::busy : State::unavailable;
    ::CloseHandle(h);
    return;
  }
  handle_ = h;
  state_ = State::held;
}

FolderLock::~FolderLock() {
  if (!handle_) return;
  OVERLAPPED ov{};
  ::UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &ov);
  ::CloseHandle(static_cast<HANDLE>(handle_));
}

#else

FolderLock::FolderLock(const std::filesystem::path& dir) {
  std::filesystem::path file = dir / FILE_NAME;
  // Close-on-exec: the browser we start must not inherit the lock and keep
  // the folder held after we are gone.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    state_ = errno == EWOULDBLOCK ? State::busy : State::unavailable;
    ::close(fd);
    return;
  }
  fd_ = fd;
  state_ = State::held;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing frees the lock
}

#endif

}  // namespace brisquel::platform
