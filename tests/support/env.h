#pragma once
// The process environment and UTC time conversion, the same on POSIX and on
// Windows (which spell them _putenv_s and _mkgmtime).

#include <ctime>
#include <string>

namespace brisquel::testing {

// Sets the variable; an empty value removes it on Windows, so tests that
// mean "absent" call unset_env.
void set_env(const char* name, const std::string& value);
void unset_env(const char* name);

// Seconds since the epoch of a broken-down UTC time (timegm).
std::time_t utc_seconds(std::tm t);

}  // namespace brisquel::testing
