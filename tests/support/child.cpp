/*
 * Forks a test body and polls for its end; the other two functions make file writes fail inside
 * such a child. They change the whole calling process, so call them from the body.
 */
#include "support/child.h"

#ifndef _WIN32
#include <chrono>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brisquel::testing {

void limit_file_size(unsigned long long bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit r{};
  ::getrlimit(RLIMIT_FSIZE, &r);
  // Only the soft limit moves; the hard one stays, so a later call can raise it again.
  r.rlim_cur = static_cast<rlim_t>(bytes);
  ::setrlimit(RLIMIT_FSIZE, &r);
}

bool make_read_only(const std::filesystem::path& dir) {
  if (::chmod(dir.c_str(), 0555) != 0) return false;
  // The group goes first: after setuid gives up root, setgid would be refused.
  return ::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0);
}

std::optional<int> run_in_child(const std::function<int()>& body, double seconds) {
  pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    int rc = 1;
    try {
      rc = body();
    } catch (...) {
    }
    ::_exit(rc);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!WIFEXITED(status)) return std::nullopt;
  // Only the low 8 bits survive: a body returning 256 reads as 0.
  return WEXITSTATUS(status);
}

}  // namespace brisquel::testing
#endif
