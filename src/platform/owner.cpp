#include "platform/owner.h"

#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <aclapi.h>
#include <iphlpapi.h>
#include <sddl.h>
// clang-format on
#else
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#endif

#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/process.h"
#endif

namespace fs = std::filesystem;

namespace brisquel::platform {

#ifdef _WIN32

namespace {

// A token's TOKEN_USER or TOKEN_OWNER, as the bytes the system gives.
std::vector<unsigned char> token_info(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD n = 0;
  GetTokenInformation(token, what, nullptr, 0, &n);
  std::vector<unsigned char> buf(n);
  if (n == 0 || !GetTokenInformation(token, what, buf.data(), n, &n)) buf.clear();
  return buf;
}

// The user of the process `h` (and the default owner of what it makes, which
// for an administrator may be the Administrators group); false when unread.
struct Sids {
  std::vector<unsigned char> user, owner;
};
bool sids_of(HANDLE process, Sids& out) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
  out.user = token_info(token, TokenUser);
  out.owner = token_info(token, TokenOwner);
  CloseHandle(token);
  return !out.user.empty();
}

PSID user_sid(const Sids& s) { return reinterpret_cast<const TOKEN_USER*>(s.user.data())->User.Sid; }
PSID owner_sid(const Sids& s) {
  return s.owner.empty() ? nullptr : reinterpret_cast<const TOKEN_OWNER*>(s.owner.data())->Owner;
}

const Sids* own_sids() {
  static const Sids sids = [] {
    Sids s;
    if (!sids_of(GetCurrentProcess(), s)) s.user.clear();
    return s;
  }();
  return sids.user.empty() ? nullptr : &sids;
}

}  // namespace

bool owned_by_user(const fs::path& p) {
  const Sids* mine = own_sids();
  if (!mine) return false;
  const DWORD attrs = GetFileAttributesW(p.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                            &sd) != ERROR_SUCCESS)
    return false;
  const PSID made_by = owner_sid(*mine);
  const bool ours = owner && IsValidSid(owner) &&
                    (EqualSid(owner, user_sid(*mine)) || (made_by && EqualSid(owner, made_by)));
  LocalFree(sd);
  return ours;
}

bool process_is_users(long pid) {
  const Sids* mine = own_sids();
  if (!mine || pid <= 0) return false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;  // another user's process is closed to us
  Sids theirs;
  const bool read = sids_of(h, theirs);
  CloseHandle(h);
  return read && EqualSid(user_sid(theirs), user_sid(*mine));
}

std::optional<std::vector<long>> listening_pids(int port) {
  const u_short want = htons(static_cast<u_short>(port));
  std::set<long> pids;
  auto scan = [&](ULONG family) {
    DWORD n = 0;
    GetExtendedTcpTable(nullptr, &n, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    std::vector<unsigned char> buf(n);
    if (n == 0 || GetExtendedTcpTable(buf.data(), &n, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0) != NO_ERROR)
      return false;
    if (family == AF_INET) {
      const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
      for (DWORD i = 0; i < t->dwNumEntries; ++i)
        if (static_cast<u_short>(t->table[i].dwLocalPort) == want) pids.insert(static_cast<long>(t->table[i].dwOwningPid));
    } else {
      const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buf.data());
      for (DWORD i = 0; i < t->dwNumEntries; ++i)
        if (static_cast<u_short>(t->table[i].dwLocalPort) == want) pids.insert(static_cast<long>(t->table[i].dwOwningPid));
    }
    return true;
  };
  if (!scan(AF_INET)) return std::vector<long>{};  // cannot be told
  scan(AF_INET6);  // a system without IPv6 may not list it
  if (pids.empty()) return std::nullopt;
  return std::vector<long>(pids.begin(), pids.end());
}

#else  // POSIX

bool owned_by_user(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  return st.st_uid == ::geteuid();
}

bool process_is_users(long pid) {
  struct stat st {};
  if (pid <= 0 || ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return false;
  return st.st_uid == ::geteuid();
}

namespace {

// The socket inodes listening on `port` in one /proc/net table.
bool table_inodes(const std::string& table, int port, std::set<unsigned long>& out) {
  std::istringstream in(read_proc(table));
  std::string line;
  if (!std::getline(in, line)) return false;  // the column heads
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout;
    unsigned long inode = 0;
    if (!(f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
    const auto colon = local.rfind(':');
    if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port && inode != 0) out.insert(inode);
  }
  return true;
}

#ifdef __linux__
// The same through the kernel's socket query: only listening sockets are
// walked, where the table files list every connection (thousands on a busy
// machine, tens of milliseconds a read). False when it cannot be asked.
bool diag_inodes(int family, int port, std::set<unsigned long>& out) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return false;
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } ask{};
  ask.head.nlmsg_len = sizeof ask;
  ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.req.sdiag_family = static_cast<__u8>(family);
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = 1u << 10;  // TCP_LISTEN
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool whole = ::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
               static_cast<ssize_t>(sizeof ask);
  alignas(nlmsghdr) char buf[16384];
  for (bool done = !whole; !done;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      whole = false;
      break;
    }
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) {
        done = true;
        break;
      }
      if (h->nlmsg_type == NLMSG_ERROR) {
        whole = false;
        done = true;
        break;
      }
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      if (ntohs(m->id.idiag_sport) == port && m->idiag_inode != 0) out.insert(m->idiag_inode);
    }
  }
  ::close(fd);
  return whole;
}
#endif

// Nothing when neither the kernel nor the table files answer.
std::optional<std::set<unsigned long>> listening_inodes(int port) {
  std::set<unsigned long> inodes;
#ifdef __linux__
  std::set<unsigned long> v4, v6;
  if (diag_inodes(AF_INET, port, v4) && diag_inodes(AF_INET6, port, v6)) {
    inodes.insert(v4.begin(), v4.end());
    inodes.insert(v6.begin(), v6.end());
    return inodes;
  }
#endif
  if (!table_inodes("/proc/net/tcp", port, inodes)) return std::nullopt;
  table_inodes("/proc/net/tcp6", port, inodes);
  return inodes;
}

// The holders found for each port's listening sockets last time. A socket
// keeps its inode while it lives, and only a holder can hand it on (to a
// child, or over a socket): the same sockets have holders of the same kind.
std::mutex holders_lock;
std::map<int, std::pair<std::set<unsigned long>, std::vector<long>>>& holders_locked() {
  static std::map<int, std::pair<std::set<unsigned long>, std::vector<long>>> m;
  return m;
}

}  // namespace

std::optional<std::vector<long>> listening_pids(int port) {
  const auto found = listening_inodes(port);
  if (!found) return std::vector<long>{};  // cannot be told
  if (found->empty()) return std::nullopt;
  const std::set<unsigned long>& inodes = *found;
  {
    std::lock_guard g(holders_lock);
    auto it = holders_locked().find(port);
    if (it != holders_locked().end() && it->second.first == inodes) {
      bool alive = true;
      for (long pid : it->second.second) alive = alive && ::kill(static_cast<pid_t>(pid), 0) == 0;
      if (alive) return it->second.second;
    }
  }
  std::set<long> pids;
  DIR* d = ::opendir("/proc");
  if (!d) return std::vector<long>{};
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    // Another user's descriptors are closed to us (unless we are root): such
    // a listener is never found, and so never taken for ours.
    const std::string fds = std::string("/proc/") + e->d_name + "/fd";
    DIR* fd = ::opendir(fds.c_str());
    if (!fd) continue;
    while (dirent* f = ::readdir(fd)) {
      char target[64];
      const ssize_t n = ::readlinkat(::dirfd(fd), f->d_name, target, sizeof target - 1);
      if (n <= 9) continue;
      const std::string link(target, static_cast<size_t>(n));
      if (link.rfind("socket:[", 0) == 0 && inodes.count(std::strtoul(link.c_str() + 8, nullptr, 10))) {
        pids.insert(pid);
        break;
      }
    }
    ::closedir(fd);
  }
  ::closedir(d);
  std::vector<long> out(pids.begin(), pids.end());
  if (out.empty()) return out;
  std::lock_guard g(holders_lock);
  holders_locked()[port] = {inodes, out};
  return out;
}

#endif

}  // namespace brisquel::platform
