// Who owns a file or a process, and which process listens on a port: what
// tells this user's things from things another account put beside them.
// POSIX compares user ids (st_uid, /proc); Windows compares the owner's SID
// with the user of this process's token and asks the TCP table for the
// listener. Every answer fails closed: what cannot be read is not ours.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace brisquel::platform {

// Whether `p` itself (a symbolic link or junction is never followed, and is
// never ours) belongs to the user this program runs as.
bool owned_by_user(const std::filesystem::path& p);

// Whether the process `pid` runs as the user this program runs as.
bool process_is_users(long pid);

// The processes holding a socket that listens for TCP connections on `port`
// (a child may hold one it inherited), in rising order. Nothing when
// nothing listens there; an empty list when something does but no holder
// can be seen (another user's process, to all but root) or the system's
// tables cannot be read.
std::optional<std::vector<long>> listening_pids(int port);

}  // namespace brisquel::platform
