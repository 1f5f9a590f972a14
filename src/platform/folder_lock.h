#pragma once
// One running program per data folder: an exclusive OS lock on a file in the
// folder, held as long as the FolderLock lives and freed by the OS however the
// process ends (a crash or a kill included). Windows: LockFileEx; POSIX:
// flock. Taking it neither writes the file nor changes it when it exists.
//
// The same kind of lock on a second file (WINDOW_FILE) is held only while
// the program's window is open, so a second start can tell a copy that is
// running from one that has closed its window and is ending.

#include <filesystem>

namespace brisquel::platform {

class FolderLock {
 public:
  // The lock file's name inside the data folder.
  static constexpr const char* FILE_NAME = "brisquel.lock";
  // Held from start-up until the window has closed.
  static constexpr const char* WINDOW_FILE = "brisquel.window.lock";

  enum class State {
    held,         // ours until this object goes
    busy,         // another process holds it
    unavailable,  // the file cannot be opened or locked (read-only folder, no regular file)
  };

  // Tries once, without waiting, to lock `dir`/`name`.
  explicit FolderLock(const std::filesystem::path& dir, const char* name = FILE_NAME);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  State state() const { return state_; }
  // While busy, tries again every few milliseconds for up to `seconds`;
  // answers whether the lock is ours now.
  bool wait_for(double seconds);
  // True when `dir`/`name` exists and no process holds its lock. Creates
  // nothing and leaves the file as it was.
  static bool is_free(const std::filesystem::path& dir, const char* name);

 private:
  void take();
  std::filesystem::path file_;
  State state_ = State::unavailable;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace brisquel::platform
