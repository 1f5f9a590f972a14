/*
 * Picks the Windows or POSIX call at compile time; on both, setting replaces an existing value,
 * and the time conversion ignores the local time zone.
 */
#include "support/env.h"

#include <cstdlib>

namespace brisquel::testing {

void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

void unset_env(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  ::unsetenv(name);
#endif
}

std::time_t utc_seconds(std::tm t) {
#ifdef _WIN32
  return _mkgmtime(&t);
#else
  return ::timegm(&t);
#endif
}

}  // namespace brisquel::testing
