#pragma once
// Thin OS layer. Windows implementations sit behind _WIN32; the POSIX ones
// beside them answer the same way from the caller's side.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace brisquel::platform {

// Full path of the running executable; empty when it cannot be read.
std::filesystem::path exe_path();

// Folder of the running executable; the current folder when unknown.
std::filesystem::path exe_dir();

// The user's desktop folder: what the shell says, else <home>/Desktop.
std::filesystem::path desktop_dir();

// The user's UI language as a Windows language id (primary language in the
// low ten bits, sub-language above). POSIX derives it from the locale
// variables. Nothing when it cannot be read.
std::optional<std::uint16_t> ui_language_id();

// The primary screen's size in pixels (GetSystemMetrics on Windows); POSIX
// has no such question and answers nothing, so callers use their default.
std::optional<std::pair<int, int>> screen_size();

// Maps a POSIX locale name ("ko_KR.UTF-8", "zh_TW", "C") to a Windows
// language id; nothing for "C", "POSIX" and empty names.
std::optional<std::uint16_t> langid_from_locale(const std::string& locale);

// Copies the file `from` over `to` (replaced when it exists) with its
// last-write time and permissions. On Windows the system copies it:
// MinGW's std::filesystem::copy_file refuses to overwrite there, since its
// stat has no inode numbers and any two files on one drive look the same.
// False with `ec` set on failure.
bool copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

}  // namespace brisquel::platform
