#pragma once
// What an installed copy of the program looks like, and whether this run is
// one. An installed copy is a folder holding Brisquel.exe and _internal/; a
// development run (the build tree) is not, and never updates itself, makes
// no desktop shortcut and runs no start-up repair.

#include <filesystem>
#include <optional>
#include <string_view>

namespace brisquel::core::install {

// The names keep the Windows spelling on every platform.
inline constexpr std::string_view EXE_NAME = "Brisquel.exe";
inline constexpr std::string_view BACKUP_NAME = "Brisquel_backup.exe";
inline constexpr std::string_view INTERNAL_DIR = "_internal";

// True when the running executable is the installed one (named EXE_NAME, or
// BACKUP_NAME after an update that lost the main file, any case) with
// INTERNAL_DIR beside it.
bool packaged();

// Tests: a fixed answer for packaged(); nothing restores the real test.
void set_packaged_override(std::optional<bool> answer);

// Case-insensitive comparison of ASCII file names.
bool same_name(std::string_view a, std::string_view b);

}  // namespace brisquel::core::install
