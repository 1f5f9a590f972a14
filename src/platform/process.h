#pragma once
// Process list, stop and detached start. Windows reads command lines through
// PowerShell's CIM query; POSIX reads /proc. Both match plain text, never a
// wildcard pattern, so a folder name with brackets or asterisks matches only
// itself.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brisquel::platform {

struct ProcessEntry {
  long pid = 0;
  std::string command_line;  // arguments joined by blanks (POSIX), as given (Windows)
};

// Processes whose command line contains `needle`. Windows looks only at
// processes whose image name is `image` (e.g. "chrome.exe") and gives up
// after 20 s; POSIX looks at every process but this one. Nothing when the
// list cannot be read.
std::optional<std::vector<ProcessEntry>> find_processes(std::string_view image, std::string_view needle);

#ifndef _WIN32
// A /proc file read whole; empty when it cannot be read (the process ended).
std::string read_proc(const std::string& path);
#endif

// `s` as one single-quoted PowerShell string. PowerShell ends such a string
// at any of ' and U+2018..U+201B (a folder may be named "D’Angelo"); each is
// written twice, which PowerShell reads back as that one character.
std::string ps_quote(std::string_view s);

// Stops the process at once (no chance to clean up). False when it could not.
bool kill_process(long pid);

// Whether a process with this id still runs (a zombie counts as gone).
bool process_alive(long pid);

// A hold on one process that was running before this one started (the
// program that started us, say). An id alone can name another process once
// its own has ended: Windows hands numbers out again at once, and POSIX
// does after a wrap. The hold is taken once and tells that process apart
// from any later holder of its number: a handle on Windows, the id with
// its start time on POSIX.
class ElderProcess {
 public:
  // Nothing held when `pid` names no live process, or one that started
  // after us: only a stranger that took a finished process's number can.
  explicit ElderProcess(long pid);
  ~ElderProcess();
  ElderProcess(const ElderProcess&) = delete;
  ElderProcess& operator=(const ElderProcess&) = delete;
  bool held() const;
  // Whether the held process still runs; false when nothing is held.
  bool alive() const;

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  long pid_ = 0;
  unsigned long long started_ = 0;  // clock ticks after boot
#endif
};

// Starts `exe` with `args`, not waited for, without a console window (own
// session on POSIX, standard streams on the null device). `err_file`
// (POSIX; empty: none) takes its standard error instead, emptied first, so
// a process that dies at once leaves its reason there. The process id, or
// nothing when it could not be started.
std::optional<long> spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                   const std::filesystem::path& err_file = {});

// Starts `exe` with `args` in the working folder `cwd`, not waited for. No
// handle or descriptor of ours is inherited. `hidden`: no console window
// (Windows CREATE_NO_WINDOW); else a normal window. The process id, or
// nothing when it could not be started. POSIX reaps the child on a thread of
// its own, so process_alive() turns false once it has ended.
std::optional<long> spawn_process(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                  const std::filesystem::path& cwd, bool hidden);

// Runs `exe` with `args` hidden, with `env` added to (or replacing names in)
// our environment, output dropped; waits at most `limit_ms` and stops it
// after that. Its exit code, or nothing when it could not start or hung.
std::optional<int> run_hidden(const std::filesystem::path& exe, const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::string>>& env, int limit_ms);

// The process id of this program.
long own_pid();

// The first file called `name` in a folder of the search path that we may run.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// Screen size in device pixels and the system DPI; nothing where there is no
// such notion (POSIX without a desktop query).
struct ScreenMetrics {
  int dpi = 96;
  int width = 0;
  int height = 0;
};
std::optional<ScreenMetrics> screen_metrics();

}  // namespace brisquel::platform
