#pragma once
// One running program per data folder: an exclusive OS lock on a file in the
// folder, held as long as the FolderLock lives and freed by the OS however the
// process ends (a crash or a kill included). Windows: LockFileEx; POSIX:
// flock. Taking it neither writes the file nor changes it when it exists.

#include <filesystem>

namespace brisquel::platform {

class FolderLock {
 public:
  // The lock file's name inside the data folder.
  static constexpr const char* FILE_NAME = "brisquel.lock";

  enum class State {
    held,         // ours until this object goes
    busy,         // another process holds it
    unavailable,  // the file cannot be opened or locked (read-only folder, no regular file)
  };

  // Tries once, without waiting, to lock `dir`/FILE_NAME.
  explicit FolderLock(const std::filesystem::path& dir);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  State state() const { return state_; }

 private:
  State state_ = State::unavailable;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace brisquel::platform
