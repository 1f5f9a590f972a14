#pragma once
// Seals small secrets (the saved password, the session token) for the
// current OS user. Windows: DPAPI bound to the Windows user. POSIX: AES-256-GCM
// under a random key kept in a file only that user can read. Both fail
// closed: a blob from another user, a damaged blob or a missing key answers
// nothing, never a guess and never the clear text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brisquel::platform {

// The sealed bytes of `plain` (binary); nothing on any failure.
std::optional<std::string> protect_for_user(std::string_view plain);

// The bytes sealed by protect_for_user for this user; nothing on any failure.
std::optional<std::string> unprotect_for_user(std::string_view sealed);

#ifndef _WIN32
// The POSIX key file: $XDG_CONFIG_HOME/brisquel/protect.key, else
// ~/.config/brisquel/protect.key. Created on first use with mode 0600 in a
// 0700 folder; a file that others may read, or that another user owns, is
// refused.
std::filesystem::path protect_key_file();
#endif

// Points the POSIX stand-in at another key file (tests); empty restores the
// default. Nothing on Windows, where DPAPI keeps the key.
void set_protect_key_file(const std::filesystem::path& file);

}  // namespace brisquel::platform
