/*
 * Finds, starts, stops and watches processes, with one half built on the Win32 API and the other
 * on /proc, signals and fork or posix_spawn. Searches collect raw process text, PowerShell output
 * or cmdline files, and turn it into id and command line pairs. Launchers first build argument and
 * environment buffers that must stay alive and unmoved until the system call has used them, then
 * return an id or an exit code. Failures come back as an empty optional, false or zero, not as an
 * exception of this code's own. An id alone proves little once its process ends, so ElderProcess
 * pins identity with an open handle or a start time.
 */
#include "platform/process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <iterator>
#include <thread>
#else
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

// POSIX leaves this declaration to the program. It is the environment handed to children,
// unchanged by spawn_process and merged with extra names by run_hidden.
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace brisquel::platform {

// Works on bytes, so other UTF-8 text passes through untouched. For example, it's becomes 'it''s',
// and an empty input becomes '', still a valid string in the script.
std::string ps_quote(std::string_view s) {
  std::string out = "'";
  for (std::size_t i = 0; i < s.size(); ++i) {
    // U+2018..U+201B, in UTF-8 E2 80 98..9B
    const bool curly = i + 2 < s.size() && s[i] == '\xE2' && s[i + 1] == '\x80' &&
                       static_cast<unsigned char>(s[i + 2]) >= 0x98 && static_cast<unsigned char>(s[i + 2]) <= 0x9B;
    if (curly) {
      // The whole three-byte character is doubled, since doubling single bytes would break the
      // UTF-8. The loop's own ++i moves past the third byte, so only 2 is added here.
      const std::string_view q = s.substr(i, 3);
      out.append(q).append(q);
      i += 2;
    } else if (s[i] == '\'') {
      out += "''";
    } else {
      out.push_back(s[i]);
    }
  }
  return out + "'";
}

#ifdef _WIN32

namespace {

// The first call only measures and the second fills. An empty input returns early because the
// conversion call treats a length of 0 as an error. As the length is passed explicitly, no
// terminator is counted in the result.
std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// One argument quoted the way CommandLineToArgvW reads it back.
std::wstring quote_arg(const std::wstring& a) {
  // An empty argument must still be quoted, or it would vanish from the command line and shift
  // those after it.
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
    } else if (c == L'"') {
      out.append(slashes * 2 + 1, L'\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    out.push_back(c);
  }
  out.append(slashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// Runs PowerShell without a window; its standard output, or nothing after
// `limit_ms` or on any failure.
std::optional<std::string> run_powershell(const std::string& script, DWORD limit_ms) {
  // TRUE makes both pipe ends inheritable, which the child needs for the write end. The read end
  // is taken back out below, so the child holds no copy of it.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  if (!CreatePipe(&rd, &wr, &sa, 0)) return std::nullopt;
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = wr;
  // Error text shares the pipe with the output. find_processes copes by dropping lines that do not
  // start with a number followed by a tab.
  si.hStdError = wr;
  si.hStdInput = nullptr;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"powershell -NoProfile -Command " + quote_arg(widen(script));
  // The command goes in as a mutable buffer because CreateProcessW may write to it. Handle
  // inheritance has to be on here for the pipe's write end to reach the child.
  BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  // Our copy of the write end must go before reading starts: while it is open, ReadFile would
  // never see the end of the pipe and the join below would hang.
  CloseHandle(wr);
  if (!ok) {
    CloseHandle(rd);
    return std::nullopt;
  }
  std::string out;
  // Reads while we wait. A child with more output than the pipe holds would otherwise block on its
  // write, never exit, and run into the time limit.
  std::thread reader([&] {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(rd, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  });
  bool done = WaitForSingleObject(pi.hProcess, limit_ms) == WAIT_OBJECT_0;
  if (!done) TerminateProcess(pi.hProcess, 1);
  // Joined before `rd` is closed and `out` is used, as the thread works on both by reference.
  reader.join();
  CloseHandle(rd);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // Output gathered before a timeout is thrown away, so a caller never takes a cut-off list for a
  // full one.
  if (!done) return std::nullopt;
  return out;
}

}  // namespace

// The script filters by image name in the query, then by plain text on the command line, and
// prints one id, tab, command line row per match. The name filter also keeps out the PowerShell
// process itself, whose own command line holds the needle, unless `image` names it.
std::optional<std::vector<ProcessEntry>> find_processes(std::string_view image, std::string_view needle) {
  std::string script =
      "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; $n = " + ps_quote(needle) +
      "; Get-CimInstance Win32_Process -Filter \"Name=" + ps_quote(image) +
      "\" | Where-Object { $_.CommandLine -and $_.CommandLine.Contains($n) }"
      " | ForEach-Object { \"$($_.ProcessId)`t$($_.CommandLine)\" }";
  auto out = run_powershell(script, 20000);
  if (!out) return std::nullopt;
  std::vector<ProcessEntry> list;
  size_t start = 0;
  while (start < out->size()) {
    size_t end = out->find('\n', start);
    // A last line without a newline still counts; `start` then lands past the end and stops the
    // loop.
    if (end == std::string::npos) end = out->size();
    std::string line = out->substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    char* stop = nullptr;
    long pid = std::strtol(line.c_str(), &stop, 10);
    // The number must run right up to the tab. In "1234<tab>app.exe" the tab is at 4 and strtol
    // stops at 4, so the row is kept; "12 x<tab>y" stops at 2 with the tab at 4 and is dropped.
    if (pid <= 0 || stop != line.c_str() + tab) continue;
    list.push_back({pid, line.substr(tab + 1)});
  }
  return list;
}

bool kill_process(long pid) {
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  BOOL ok = TerminateProcess(h, 1);
  CloseHandle(h);
  return ok != FALSE;
}

// Opening the id is not enough, because a finished process can still be opened while someone holds
// a handle to it. A process handle is signalled on exit, so a zero wait that times out means it is
// running. A process we may not open reads as not alive.
bool process_alive(long pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
}

namespace {
// Joins the two 32-bit halves into one number so that times compare with a plain <. High 1 and low
// 5 give 4294967301. 0 stands for a failed read, which the constructor refuses.
unsigned long long creation_of(HANDLE h) {
  FILETIME created{}, ended{}, kernel{}, user{};
  if (!GetProcessTimes(h, &created, &ended, &kernel, &user)) return 0;
  return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}
}  // namespace

ElderProcess::ElderProcess(long pid) {
  if (pid <= 0) return;
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return;
  // Windows ignores an id's two low bits: 424242 opens 424240. Only the
  // number itself names the process meant.
  const unsigned long long theirs = creation_of(h), ours = creation_of(GetCurrentProcess());
  // Creation times share the clock's tick: a process we started a moment
  // ago may read like us. Only an earlier time proves it came first.
  const bool self = static_cast<DWORD>(pid) == GetCurrentProcessId();
  if (GetProcessId(h) != static_cast<DWORD>(pid) || theirs == 0 || ours == 0 || (theirs >= ours && !self)) {
    CloseHandle(h);
    return;
  }
  // The open handle keeps Windows from giving the id to another process, so alive() needs no
  // second look at the creation time.
  handle_ = h;
}

ElderProcess::~ElderProcess() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

bool ElderProcess::held() const { return handle_ != nullptr; }

bool ElderProcess::alive() const {
  return handle_ && WaitForSingleObject(static_cast<HANDLE>(handle_), 0) == WAIT_TIMEOUT;
}

// The unnamed last parameter is the error file, which has no effect on Windows. The executable is
// passed both as the program to start, so no search takes place, and as the first word of the
// command line, which the child sees as its argument 0.
std::optional<long> spawn_detached(const fs::path& exe, const std::vector<std::string>& args, const fs::path&) {
  std::wstring cmd = quote_arg(exe.wstring());
  for (const auto& a : args) cmd += L" " + quote_arg(widen(a));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.wstring().c_str(), cmd.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi))
    return std::nullopt;
  long pid = static_cast<long>(pi.dwProcessId);
  // Closing these handles does not stop the child; it only gives up our hold, after which the id
  // may be reused once the child ends.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pid;
}

std::optional<long> spawn_process(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd,
                                  bool hidden) {
  std::wstring cmd = quote_arg(exe.wstring());
  for (const auto& a : args) cmd += L" " + quote_arg(widen(a));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // Kept in a variable because the pointer passed below must stay valid through the call. An empty
  // folder becomes a null pointer, which lets the child start in our current folder.
  std::wstring dir = cwd.wstring();
  if (!CreateProcessW(exe.wstring().c_str(), cmd.data(), nullptr, nullptr, FALSE, hidden ? CREATE_NO_WINDOW : 0,
                      nullptr, dir.empty() ? nullptr : dir.c_str(), &si, &pi))
    return std::nullopt;
  long pid = static_cast<long>(pi.dwProcessId);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pid;
}

std::optional<int> run_hidden(const fs::path& exe, const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::string>>& env, int limit_ms) {
  // Our environment with `env` laid over it, as the sorted block Windows wants.
  std::vector<std::wstring> vars;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) vars.emplace_back(p);
    FreeEnvironmentStringsW(block);
  }
  // The search for = starts at 1 because Windows keeps entries such as =C:=C:\dir, whose name
  // itself begins with =; this one yields =C:. Upper case is used because Windows ignores case in
  // variable names, so Path and PATH are the same.
  auto name_of = [](const std::wstring& v) {
    std::wstring n = v.substr(0, v.find(L'=', 1));
    for (auto& c : n) c = static_cast<wchar_t>(towupper(c));
    return n;
  };
  for (const auto& [k, v] : env) {
    std::wstring key = widen(k);
    std::wstring upper = name_of(key + L"=");
    // Old entries go before the new one is added, since a name must not appear twice. If `env`
    // repeats a name, its last value wins.
    std::erase_if(vars, [&](const std::wstring& x) { return name_of(x) == upper; });
    vars.push_back(key + L"=" + widen(v));
  }
  std::sort(vars.begin(), vars.end(), [&](const std::wstring& a, const std::wstring& b) { return name_of(a) < name_of(b); });
  // Each entry ends in a null character and one more closes the block: A=1 and B=2 become A=1,
  // null, B=2, null, null.
  std::wstring block;
  for (const auto& v : vars) block += v + L'\0';
  block += L'\0';

  std::wstring cmd = quote_arg(exe.wstring());
  for (const auto& a : args) cmd += L" " + quote_arg(widen(a));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  // With no separate program name, Windows takes it from the first word of the command line and
  // searches for it, so a bare name works here. The Unicode flag is required because the block
  // holds wide characters.
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                      block.data(), nullptr, &si, &pi))
    return std::nullopt;
  bool done = WaitForSingleObject(pi.hProcess, static_cast<DWORD>(limit_ms)) == WAIT_OBJECT_0;
  // The 1 remains only if the process ended but its exit code could not be read.
  DWORD code = 1;
  if (done) GetExitCodeProcess(pi.hProcess, &code);
  else TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (!done) return std::nullopt;
  return static_cast<int>(code);
}

long own_pid() { return static_cast<long>(GetCurrentProcessId()); }

std::optional<fs::path> find_on_path(std::string_view name) {
  wchar_t buf[MAX_PATH * 4];
  std::wstring n = widen(name);
  DWORD len = SearchPathW(nullptr, n.c_str(), nullptr, static_cast<DWORD>(std::size(buf)), buf, nullptr);
  // When the buffer is too small, the call returns the size it needs instead of 0, so both cases
  // must be refused. No extension is supplied to the search, so `name` has to carry its own, such
  // as .exe.
  if (len == 0 || len >= std::size(buf)) return std::nullopt;
  return fs::path(buf);
}

std::optional<ScreenMetrics> screen_metrics() {
  ScreenMetrics m;
  using GetDpiForSystemFn = UINT(WINAPI*)();
  // Looked up at run time because older Windows lacks this function, and a direct import would
  // keep the program from loading there. Without it the default of 96 stays.
  if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
    auto fn = reinterpret_cast<GetDpiForSystemFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(user32, "GetDpiForSystem")));
    if (fn) m.dpi = static_cast<int>(fn());
  }
  m.width = GetSystemMetrics(SM_CXSCREEN);
  m.height = GetSystemMetrics(SM_CYSCREEN);
  if (m.width <= 0 || m.height <= 0) return std::nullopt;
  return m;
}

#else  // POSIX

// Not through a stream: a process that ends between the open and the read
// fails the read with ESRCH, which a stream buffer throws past its
// iterators (it ended a test program that listed a closing browser).
std::string read_proc(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  // Reads until end of file, as /proc files do not report a usable size up front.
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) out.clear();  // gone mid-read: nothing to go by
    break;
  }
  ::close(fd);
  return out;
}

std::optional<std::vector<ProcessEntry>> find_processes(std::string_view /*image*/, std::string_view needle) {
  DIR* d = opendir("/proc");
  if (!d) return std::nullopt;
  std::vector<ProcessEntry> list;
  const long self = static_cast<long>(getpid());
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Skips entries that are not plain numbers, such as "self", which parses as 0. Our own process
    // is left out because its arguments may contain the needle.
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    std::string cmd = read_proc(std::string("/proc/") + e->d_name + "/cmdline");
    while (!cmd.empty() && cmd.back() == '\0') cmd.pop_back();
    if (cmd.empty()) continue;  // kernel thread or zombie
    for (char& c : cmd)
      if (c == '\0') c = ' ';
    if (cmd.find(needle) != std::string::npos) list.push_back({pid, std::move(cmd)});
  }
  closedir(d);
  return list;
}

// The check on `pid` matters: kill() takes 0 and negative numbers as process groups, and -1 as
// every process we may signal. True means the signal was sent, not that the process is already
// gone.
bool kill_process(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0; }

bool process_alive(long pid) {
  // Signal 0 delivers nothing and only tests whether we could signal the process, so one we have
  // no right to signal also reads as not alive.
  if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  const std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
  // The state letter sits two places after the last ")", since the name in brackets may contain
  // brackets itself: in "12 (a) b) Z 1" it is Z. If the file cannot be read, the successful kill()
  // above decides and the answer is alive.
  size_t p = stat.rfind(')');
  return !(p != std::string::npos && p + 2 < stat.size() && stat[p + 2] == 'Z');
}

namespace {
// Field `n` (3 on) of /proc/<which>/stat as a number; 0 when unreadable.
unsigned long long stat_field(const std::string& which, int n) {
  const std::string stat = read_proc("/proc/" + which + "/stat");
  size_t p = stat.rfind(')');  // the command name may hold blanks and brackets
  if (p == std::string::npos) return 0;
  // After ")" come field 3 (the state) on.
  const char* at = stat.c_str() + p + 1;
  // Each step moves to the blank before the next field. For field 4, the parent id, one step is
  // taken from the state; for field 22 it takes 19.
  for (int field = 3; field < n; ++field) {
    at = std::strchr(at + 1, ' ');
    if (!at) return 0;
  }
  return std::strtoull(at + 1, nullptr, 10);
}

// Start time in clock ticks after boot (field 22).
unsigned long long started_at(const std::string& which) { return stat_field(which, 22); }

// Whether `pid` is this process or one of its ancestors: those started
// before us, even within the same clock tick.
bool is_self_or_ancestor(long pid) {
  long at = static_cast<long>(getpid());
  // Climbs from parent to parent until the id is found or the parent is 0, which is also what an
  // unreadable stat gives. The depth limit guarantees an end even if ids change hands during the
  // climb.
  for (int depth = 0; at > 0 && depth < 4096; ++depth) {
    if (at == pid) return true;
    at = static_cast<long>(stat_field(std::to_string(at), 4));
  }
  return false;
}
}  // namespace

ElderProcess::ElderProcess(long pid) {
  if (!process_alive(pid)) return;
  const unsigned long long theirs = started_at(std::to_string(pid)), ours = started_at("self");
  if (theirs == 0 || ours == 0) return;
  // Start times count clock ticks: a process we started a moment ago may
  // share our tick. Only an earlier tick, or our own line of descent,
  // proves it came first. The second read catches the number changing
  // hands while we looked.
  if (!(theirs < ours || is_self_or_ancestor(pid)) || started_at(std::to_string(pid)) != theirs) return;
  pid_ = pid;
  started_ = theirs;
}

ElderProcess::~ElderProcess() = default;

bool ElderProcess::held() const { return pid_ > 0; }

bool ElderProcess::alive() const {
  // A later process with the same number has a different start tick and fails the comparison. An
  // unreadable stat gives 0, which never matches, because the constructor does not store a 0.
  return pid_ > 0 && process_alive(pid_) && started_at(std::to_string(pid_)) == started_;
}

std::optional<long> spawn_detached(const fs::path& exe, const std::vector<std::string>& args, const fs::path& err_file) {
  // Everything the children need is built before fork: after it only
  // async-signal-safe calls are allowed.
  std::string exe_s = exe.string();
  int err_fd = -1;
  // If the file cannot be opened the start goes ahead anyway, and standard error stays on the null
  // device.
  if (!err_file.empty()) err_fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<char*> argv;
  argv.push_back(exe_s.data());
  // execv wants mutable pointers, so the arguments are copied. `argv` points into these strings,
  // which must not be changed or moved from here on.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  // Close-on-exec is the success signal: a working exec closes the grandchild's write end without
  // a byte written.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    if (err_fd >= 0) close(err_fd);
    return std::nullopt;
  }
  pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    if (err_fd >= 0) close(err_fd);
    return std::nullopt;
  }
  if (child == 0) {
    // A double fork: the browser is adopted by init and never becomes our
    // zombie, and its own session keeps it out of our terminal's signals.
    close(fds[0]);
    setsid();
    pid_t g = fork();
    if (g < 0) _exit(127);
    if (g > 0) {
      // Only the middle process knows the grandchild's id, so it sends it through the pipe and
      // exits. If the second fork fails, nothing is written and the caller gets nothing.
      long id = g;
      ssize_t w = write(fds[1], &id, sizeof id);
      (void)w;
      _exit(0);
    }
    int nul = open("/dev/null", O_RDWR);
    if (nul >= 0) {
      dup2(nul, 0);
      dup2(nul, 1);
      dup2(nul, 2);
      if (nul > 2) close(nul);
    }
    if (err_fd >= 0) dup2(err_fd, 2);  // the copy on 2 stays open across exec
    execv(exe_s.c_str(), argv.data());
    int err = errno;
    ssize_t w = write(fds[1], &err, sizeof err);
    (void)w;
    _exit(127);
  }
  // The parent's write end must be closed, or the second read below would wait forever.
  close(fds[1]);
  if (err_fd >= 0) close(err_fd);
  int status = 0;
  // Waiting for the middle process reaps it and makes sure its id is already in the pipe before
  // the first read.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  long id = 0;
  ssize_t n;
  while ((n = read(fds[0], &id, sizeof id)) < 0 && errno == EINTR) {
  }
  bool got_pid = n == static_cast<ssize_t>(sizeof id);
  // The pipe closes at the grandchild's exec; any bytes mean exec failed.
  int err = 0;
  while ((n = read(fds[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(fds[0]);
  // The order of the two writes does not matter. With an 8-byte long and a 4-byte int, a failed
  // exec leaves 12 bytes; the first read takes 8, the second finds 4, and the result is nothing
  // even if the id was read garbled.
  if (!got_pid || n > 0) return std::nullopt;
  return id;
}

namespace {

// Standard streams on the null device, every other descriptor closed, a
// session of its own, the working folder set: the child sees nothing of ours.
struct SpawnSetup {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  SpawnSetup(const fs::path& cwd) {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    // The child carries these actions out in the order they are added: streams first, then closing
    // from 3 up, then the folder change. As that change comes before the exec, a relative program
    // path is resolved from `cwd`.
    for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  // A copy would destroy the same spawn objects twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Takes its strings by reference because the result only points into them; both must outlive the
// spawn call and stay unmodified.
std::vector<char*> argv_of(std::string& exe, std::vector<std::string>& args) {
  std::vector<char*> argv{exe.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

std::optional<long> spawn_process(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd,
                                  bool /*hidden*/) {
  std::string exe_s = exe.string();
  std::vector<std::string> copy = args;
  auto argv = argv_of(exe_s, copy);
  SpawnSetup setup(cwd);
  pid_t pid = 0;
  if (posix_spawn(&pid, exe_s.c_str(), &setup.fa, &setup.attr, argv.data(), environ) != 0) return std::nullopt;
  // Reaped here so it never lingers as our zombie once it ends.
  std::thread([pid] {
    int st = 0;
    // Retries only when a signal interrupts the wait; any other error ends the thread. It waits
    // for this one id, so other children are left alone.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return static_cast<long>(pid);
}

std::optional<int> run_hidden(const fs::path& exe, const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::string>>& env, int limit_ms) {
  std::vector<std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    std::string v = *e;
    std::string name = v.substr(0, v.find('='));
    bool replaced = false;
    // Names compare exactly here, as case matters on POSIX. An inherited entry is dropped if `env`
    // sets the same name, so the child does not see the old value.
    for (const auto& kv : env) replaced = replaced || kv.first == name;
    if (!replaced) vars.push_back(std::move(v));
  }
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  // Pointers are taken only once `vars` is complete, since growing the vector could move the
  // strings and leave them dangling.
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string exe_s = exe.string();
  std::vector<std::string> copy = args;
  auto argv = argv_of(exe_s, copy);
  SpawnSetup setup({});
  pid_t pid = 0;
  // Unlike spawn_process, this variant searches PATH when `exe` has no slash.
  if (posix_spawnp(&pid, exe_s.c_str(), &setup.fa, &setup.attr, argv.data(), envp.data()) != 0) return std::nullopt;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  int st = 0;
  for (;;) {
    pid_t r = waitpid(pid, &st, WNOHANG);
    // A child ended by a signal is reported the way shells do, as 128 plus the signal number: exit
    // code 3 gives 3, and SIGKILL, signal 9, gives 137.
    if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid, SIGKILL);
      // SIGKILL cannot be ignored, so this blocking wait ends soon, and it keeps the stopped child
      // from staying behind as a zombie.
      while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

long own_pid() { return static_cast<long>(getpid()); }

std::optional<fs::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path || name.empty()) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    size_t colon = rest.find(':');
    // With no colon left, substr takes all that remains, so the last folder is tried before the
    // loop breaks. "/usr/bin::/bin" gives /usr/bin, an empty entry that is skipped, and /bin.
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      fs::path p = fs::path(std::string(dir)) / std::string(name);
      struct stat st {};
      // The regular file test is needed because folders usually carry the execute bit too. stat
      // follows symbolic links, so a link to a program counts.
      if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0) return p;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<ScreenMetrics> screen_metrics() { return std::nullopt; }

#endif

}  // namespace brisquel::platform
