#pragma once
// The root certificates the operating system trusts, for TLS code that does
// not read them itself (OpenSSL's own default on Windows names a folder of
// the machine the program was built on).

#include <string>
#include <vector>

namespace brisquel::platform {

// Each certificate of the system's root store as DER bytes: Windows's ROOT
// store. Empty on POSIX, where OpenSSL's default paths are the system's own
// bundle. Never throws; an unreadable store gives nothing.
std::vector<std::string> system_root_certs();

}  // namespace brisquel::platform
